/*
 * Input hands out a fuzzer's byte buffer as integers, bounded values and length-prefixed blocks,
 * returning zeros and empty blocks once the bytes run out. Output builds buffers in the same
 * widths and prefix layout, low byte first. Initialize must run before the scratch helpers: it
 * makes a private folder, points the registry store into it and removes it at exit. ScratchDir,
 * WriteScratchFile and RegistryChangeStamp all work inside that folder, and StoreWatch::Dirty
 * compares the store's change stamp with a saved one.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <platform/registry.h>

namespace fuzzsupport
{

uint8_t Input::U8()
{
    // Past the end every read yields 0, so a short input still decodes to defined values.
    return m_at < m_size ? m_data[m_at++] : 0;
}

uint16_t Input::U16()
{
    return uint16_t(U8() | U8() << 8);
}

uint32_t Input::U32()
{
    return uint32_t(U16()) | uint32_t(U16()) << 16;
}

uint64_t Input::U64()
{
    return uint64_t(U32()) | uint64_t(U32()) << 32;
}

uint32_t Input::Range(uint32_t lo, uint32_t hi)
{
    // The span is computed in 64 bits so Range(0, 0xFFFFFFFF) gives 2^32 instead of wrapping to 0;
    // Range(3, 5) with U32() = 10 gives 3 + 10 % 3 = 4, and an exhausted input gives lo.
    const uint64_t span = uint64_t(hi) - lo + 1;
    return uint32_t(lo + U32() % span);
}

Bytes Input::Block(size_t max)
{
    // A 16-bit length prefix, clipped first to max and then to the bytes left: prefix 500, max
    // 100, 40 left gives a 40-byte block.
    size_t n = U16();
    if (n > max) n = max;
    if (n > Left()) n = Left();
    Bytes b(m_data + m_at, m_data + m_at + n);
    m_at += n;
    return b;
}

std::string Input::Text(size_t max)
{
    Bytes b = Block(max);
    return std::string(b.begin(), b.end());
}

Bytes Input::Rest()
{
    Bytes b(m_data + m_at, m_data + m_size);
    m_at = m_size;
    return b;
}

Output &Output::U8(uint8_t v)
{
    m_bytes.push_back(v);
    return *this;
}

Output &Output::U16(uint16_t v)
{
    return U8(uint8_t(v)).U8(uint8_t(v >> 8));
}

Output &Output::U32(uint32_t v)
{
    return U16(uint16_t(v)).U16(uint16_t(v >> 16));
}

Output &Output::U64(uint64_t v)
{
    return U32(uint32_t(v)).U32(uint32_t(v >> 32));
}

Output &Output::Block(const void *data, size_t size)
{
    // Capped so the length fits the 16-bit prefix; bytes past 65535 are dropped.
    if (size > 0xFFFF) size = 0xFFFF;
    U16(uint16_t(size));
    const auto *p = static_cast<const uint8_t *>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return *this;
}

// Writes no prefix, the counterpart of Input::Rest.
Output &Output::Raw(const Bytes &b)
{
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    return *this;
}

namespace
{

std::string g_scratch;

void RemoveScratch()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal at exit from throwing, and nothing is removed
    // before Initialize has set the folder.
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

void WriteSeeds(SeedMaker seeds, const std::string &dir)
{
    std::filesystem::create_directories(dir);
    int n = 0;
    seeds([&](const std::string &name, const Bytes &bytes) {
        std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s/%s\n", dir.c_str(), name.c_str());
            std::exit(1);
        }
        ++n;
    });
    std::fprintf(stderr, "%d seeds written to %s\n", n, dir.c_str());
}

} // namespace

const std::string &ScratchDir()
{
    return g_scratch;
}

std::string WriteScratchFile(const std::string &name, const Bytes &bytes)
{
    // The stream closes when out goes out of scope at return, so the file is complete before the
    // caller opens the path.
    std::string path = g_scratch + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string RegistryChangeStamp()
{
    // Opened once the store has made it; until then every call answers "" (never equal to a
    // stamp taken later, so the first reset always runs).
    static int fd = -1;
    // Once opened, the descriptor stays open for the rest of the process.
    if (fd < 0) fd = open((g_scratch + "/registry.db-changes").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char bytes[64];
    // pread at offset 0 reads up to 64 bytes without moving the file offset, so each call sees the
    // stamp from its start.
    const ssize_t n = pread(fd, bytes, sizeof(bytes), 0);
    return n > 0 ? std::string(bytes, size_t(n)) : std::string();
}

bool StoreWatch::Dirty() const
{
    const std::string now = RegistryChangeStamp();
    // With no saved stamp the store always counts as changed.
    return m_stamp.empty() || now != m_stamp;
}

void Check(bool ok, const char *what)
{
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

int Initialize(SeedMaker seeds)
{
    // A private store and scratch folder per process: parallel runs never share files.
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/camlumen-fuzz-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the folder's real path.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_scratch = pattern;
    // Registered only after g_scratch is set; the std::exit calls below also run it, so seed mode
    // leaves no folder behind.
    std::atexit(RemoveScratch);
    platform::SetRegistryPath(g_scratch + "/registry.db");
    // Seed mode writes the seeds (none when seeds is empty) into the named folder and ends the
    // process with status 0 without fuzzing.
    if (const char *dir = std::getenv("CAMLUMEN_FUZZ_SEEDS")) {
        if (seeds) WriteSeeds(seeds, dir);
        std::exit(0);
    }
    return 0;
}

} // namespace fuzzsupport
