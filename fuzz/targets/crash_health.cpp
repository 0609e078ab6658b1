// The crash-health record: the value's bytes parsed and, when they parse, written back and parsed
// again unchanged; then the same bytes as the stored value the start-up load reads.
#include <cstring>
#include <vector>

#include <windows.h>

#include "runtime/crashhealth.h"
#include "fuzz_support.h"
#include "runtime/registry.h"

namespace
{

// Writes three seeds: a header with no records, the same header with two records, and a
// zero-length value. The second serialization goes into the same `bytes` vector as the first.
void Seeds(const fuzzsupport::SeedSink &add)
{
    CrashHealthHeader header;
    // Nine letters plus their terminating NUL make the 10 copied bytes.
    std::memcpy(header.magic, "ZDRHealth", 10);
    header.version = kCrashHealthVersion;
    std::vector<CrashHealthRecord> records;
    std::vector<BYTE> bytes;
    CrashDataManager::SerializeCrashData(header, records, &bytes);
    add("empty", bytes);
    records.push_back({0xC0000005, 3, 0, L"VP_PTZ", 0});
    records.push_back({0xC0000094, 10, 0, L"VP_Privacy", 1});
    // The counts match the two records pushed above: 2 records, and a total of 13, the sum of
    // their second fields (3 + 10).
    header.recordCount = 2;
    header.totalCrashCount = 13;
    CrashDataManager::SerializeCrashData(header, records, &bytes);
    add("two-records", bytes);
    add("zero-length", {});
}

// The key is created on the first call and reused by every later input. If creation fails it stays
// null, and each input then skips the registry half.
HKEY HealthKey()
{
    static HKEY key = [] {
        HKEY k = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Fuzz\\ZdrHealth", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        return k;
    }();
    return key;
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CrashHealthHeader header;
    std::vector<CrashHealthRecord> records;
    // The round trip runs only for bytes that parse. Only success and the record count are
    // compared, not the fields.
    if (CrashDataManager::DeserializeCrashData(data, size, &header, &records)) {
        std::vector<BYTE> again;
        fuzzsupport::Check(CrashDataManager::SerializeCrashData(header, records, &again), "parsed record not writable");
        CrashHealthHeader header2;
        std::vector<CrashHealthRecord> records2;
        fuzzsupport::Check(CrashDataManager::DeserializeCrashData(again.data(), again.size(), &header2, &records2) &&
                               records2.size() == records.size(),
                           "written record does not parse back");
    }

    HKEY key = HealthKey();
    if (!key) return 0;
    // The fuzzer's bytes, including an empty input, become the stored value exactly as the
    // start-up load would find it.
    RegSetValueExW(key, ZDR_HEALTH_VALUE, 0, REG_BINARY, data, DWORD(size));
    CrashDataManager store;
    // The manager is handed the open key directly rather than opening one of its own.
    store.m_hKey = key;
    store.LoadCrashDataFromRegistry();
    // Whatever was stored, the load leaves a value a later load can use.
    CrashDataManager later;
    later.m_hKey = key;
    fuzzsupport::Check(later.LoadCrashDataFromRegistry() == TRUE, "crash-health value left unusable by a load");
    // A module's count is read only after adding a record for it succeeds.
    if (store.AddExceptionRecord(L"VP_PTZ", 0xC0000005)) store.GetModuleCrashCount(L"VP_PTZ");
    return 0;
}
