// Crash-health record: per camera, how often each video processor raised a hardware exception,
// kept in the REG_BINARY value "HealthData" of the camera's ZdrHealth key, and the in-memory
// store the transform embeds (CrashDataManager).
//
// Stored layout (little-endian, no padding): a 66-byte header, then `recordCount` records of
// 540 bytes each. Module names are stored as 260 UTF-16 units. The header's checksum is the
// CRC-32C of the whole value taken with the checksum field as zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "runtime/logging.h"

#define ZDR_HEALTH_VALUE L"HealthData"

constexpr size_t kCrashHealthHeaderSize = 66;
constexpr size_t kCrashHealthRecordSize = 540;
constexpr size_t kCrashModuleNameUnits = 260; // UTF-16 units, terminator included
constexpr uint32_t kCrashHealthVersion = 1;
// A stored value above this size is not read: far more records than modules and codes exist.
constexpr size_t kMaxCrashHealthBytes = kCrashHealthHeaderSize + kCrashHealthRecordSize * 1024;
// A module whose crashes (over all its exception codes) reach this many is switched off.
constexpr DWORD kModuleCrashThreshold = 10;

// CRC-32C (Castagnoli, reflected 0x82F63B78, init and final XOR 0xFFFFFFFF).
uint32_t Crc32c(const void *data, size_t size, uint32_t crc = 0);

// Fixed text for a hardware exception code ("UNKNOWN_EXCEPTION" for codes without one).
const char *ExceptionCodeName(DWORD code);

struct CrashHealthHeader {
    char magic[10] = {};
    uint32_t version = 0;
    uint32_t osMajor = 0;
    uint32_t osMinor = 0;
    uint32_t osBuild = 0;
    uint32_t osRevision = 0;
    uint32_t driverVersion[4] = {}; // major first; part 4 is the revision compared on load
    uint32_t recordCount = 0;
    uint64_t lastUpdate = 0; // FILETIME (UTC)
    uint32_t totalCrashCount = 0;
    uint32_t checksum = 0; // as last loaded; serialisation computes it afresh
};

struct CrashHealthRecord {
    uint32_t exceptionCode = 0;
    uint32_t count = 0;
    uint64_t lastOccurrence = 0; // FILETIME (UTC)
    std::wstring moduleName;     // fits 259 UTF-16 units
    uint32_t disabled = 0;
};

class CrashDataManager
{
  public:
    CrashDataManager();
    ~CrashDataManager();
    CrashDataManager(const CrashDataManager &) = delete;
    CrashDataManager &operator=(const CrashDataManager &) = delete;

    // The value's bytes: 66 + 540 x n. FALSE when the header's count differs from the records.
    static BOOL SerializeCrashData(const CrashHealthHeader &header, const std::vector<CrashHealthRecord> &records,
                                   std::vector<BYTE> *out);
    // Validates and parses `size` bytes; the outputs change only on success.
    static BOOL DeserializeCrashData(const BYTE *data, size_t size, CrashHealthHeader *header,
                                     std::vector<CrashHealthRecord> *records);

    // Called once at start-up. FALSE means the store holds no usable record afterwards.
    BOOL LoadCrashDataFromRegistry();
    // Counts one more crash of the module; unnamed modules are not counted (0).
    DWORD AddExceptionRecord(const WCHAR *moduleName, DWORD exceptionCode);
    // Sum of the counts of every record of the module.
    DWORD GetModuleCrashCount(const WCHAR *moduleName);
    BOOL SetModuleDisabled(const WCHAR *moduleName);
    BOOL IsModuleDisabled(const WCHAR *moduleName);
    BOOL CheckVersionUpgrade();
    void DumpCrashData();
    uint32_t RecordCount();

    // Present for tools; nothing in the library calls them.
    void ClearCrashData();
    std::vector<std::wstring> GetDisabledModules();
    void InitializeCrashData();
    BOOL SaveCrashDataToRegistry();
    static void SelfTest();

    // The caller holds m_lock.
    void InitializeCrashDataInternal();
    BOOL SaveCrashDataToRegistryInternal();

    HKEY m_hKey = nullptr; // not owned: the transform closes it
    CrashHealthHeader m_header;
    std::vector<CrashHealthRecord> m_records;
    CriticalSection m_lock;
    std::atomic<int32_t> m_bLoaded{0};
};

// Crash-detection start-up of the transform: honours the debug switch, opens the camera's
// ZdrHealth key into `crashKey` (owned by the caller) and loads the record into `data`.
void StartCrashDetect(int32_t disableCrashDetect, std::atomic<int32_t> *enableCrashDetect, WCHAR *devicePath,
                      HKEY *crashKey, CrashDataManager *data);
