// Shared pieces of the fuzz targets: reading typed values from the fuzzer's bytes, writing seed
// inputs in the same layout, and the start-up every target shares (a private registry store,
// a scratch folder, and the seed step).
//
// A target defines LLVMFuzzerTestOneInput and names its seed maker with CAMLUMEN_FUZZ_SEEDS.
// Run with CAMLUMEN_FUZZ_SEEDS=<dir>, the target writes its seed corpus into <dir> and exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport
{

using Bytes = std::vector<uint8_t>;

// Reads the fuzzer's bytes front to back; past the end every read gives zeros.
class Input
{
  public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    bool Bool() { return U8() & 1; }
    // A value in [lo, hi].
    uint32_t Range(uint32_t lo, uint32_t hi);
    // A 16-bit length, then that many bytes (at most `max`, and at most what is left).
    Bytes Block(size_t max = 0xFFFF);
    std::string Text(size_t max = 0xFFFF);
    Bytes Rest();
    size_t Left() const { return m_size - m_at; }

  private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Writes values in the layout Input reads them.
class Output
{
  public:
    Output &U8(uint8_t v);
    Output &U16(uint16_t v);
    Output &U32(uint32_t v);
    Output &U64(uint64_t v);
    Output &Block(const void *data, size_t size);
    Output &Block(const Bytes &b) { return Block(b.data(), b.size()); }
    Output &Text(std::string_view s) { return Block(s.data(), s.size()); }
    Output &Raw(const Bytes &b);
    const Bytes &Get() const { return m_bytes; }

  private:
    Bytes m_bytes;
};

using SeedSink = std::function<void(const std::string &name, const Bytes &bytes)>;
using SeedMaker = void (*)(const SeedSink &);

// Start-up shared by every target; with CAMLUMEN_FUZZ_SEEDS set it runs `seeds` and exits.
int Initialize(SeedMaker seeds);
// A private folder of this process for files a target writes (removed at exit).
const std::string &ScratchDir();
// Writes `bytes` to a file in the scratch folder and answers its path.
std::string WriteScratchFile(const std::string &name, const Bytes &bytes);
// The bytes of the private store's change counter ("" while there is none): they move with
// every write transaction.
std::string RegistryChangeStamp();

// Lets a target reset the private store only after an input that may have written to it: Dirty()
// holds until Clean() is called right after a reset, and again once anything is written.
class StoreWatch
{
  public:
    bool Dirty() const;
    void Clean() { m_stamp = RegistryChangeStamp(); }

  private:
    std::string m_stamp;
};

// Stops the process with a message when `ok` is false: a broken promise the sanitizers do not see.
void Check(bool ok, const char *what);

} // namespace fuzzsupport

#define CAMLUMEN_FUZZ_SEEDS(maker)                                                                                     \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        return fuzzsupport::Initialize(maker);                                                                         \
    }
