/*
 * Keeps per-module crash counts and persists them as one binary registry value. Records are keyed
 * by exception code and stored module name. The public methods each take m_lock, while the
 * Internal methods run under a lock their callers already hold. SerializeCrashData writes a fixed
 * little-endian layout, a header followed by fixed-size records with UTF-16 names, sealed by a
 * CRC-32C taken with the checksum field zeroed. DeserializeCrashData checks magic, version, size
 * and checksum before anything is replaced. StartCrashDetect opens the key and loads the value;
 * loading resets the store when the value is missing or damaged, or when the OS or driver was
 * upgraded.
 */
#include "runtime/crashhealth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <stdexcept>

#include "runtime/registry.h"
#include "runtime/systemfacts.h"

namespace
{

constexpr char kMagic[10] = {'Z', 'D', 'R', 'H', 'e', 'a', 'l', 't', 'h', 0};
// Header layout in bytes: magic 0-9, version 10, OS version 14-29, driver version 30-45, record
// count 46, last update 50 (8 bytes), total crash count 58, checksum 62.
constexpr size_t kChecksumOffset = 62;
constexpr size_t kRecordCountOffset = 46;

// Table for the reflected CRC-32C polynomial, built at compile time: entry i is byte i run through
// eight shift-and-xor steps.
constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Fields are stored little-endian whatever the host order, one byte at a time.
void Put32(BYTE *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (8 * i));
}
void Put64(BYTE *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = BYTE(v >> (8 * i));
}
// Reads back what Put32 wrote: byte 0 is the lowest, so the stored form is the same on any host.
uint32_t Get32(const BYTE *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const BYTE *p)
{
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

size_t Utf16Units(wchar_t c)
{
    // With a 32-bit wchar_t, a code point above 0xFFFF needs a surrogate pair in the stored UTF-16
    // form. With a 16-bit wchar_t every unit counts as one.
    return uint32_t(c) > 0xFFFF ? 2 : 1;
}

// The name as it is stored: the longest prefix that fits 259 UTF-16 units. Lookups use the
// same form so a long name matches its own stored record.
std::wstring StoredName(const WCHAR *name)
{
    std::wstring out;
    size_t units = 0;
    for (const WCHAR *p = name; *p; ++p) {
        size_t n = Utf16Units(*p);
        // Stops before any character whose units would pass 259, so a pair is never split: with
        // 258 units used, a two-unit character ends the name at 258.
        if (units + n > kCrashModuleNameUnits - 1) break;
        units += n;
        out.push_back(*p);
    }
    return out;
}

// 260 UTF-16 units, zero-terminated and zero-filled.
void PutName(BYTE *p, const std::wstring &name)
{
    std::memset(p, 0, kCrashModuleNameUnits * 2);
    size_t unit = 0;
    auto put = [&](uint32_t u) {
        p[2 * unit] = BYTE(u);
        p[2 * unit + 1] = BYTE(u >> 8);
        ++unit;
    };
    for (wchar_t c : name) {
        uint32_t cp = uint32_t(c);
        size_t n = Utf16Units(c);
        if (unit + n > kCrashModuleNameUnits - 1) break;
        if (n == 2) {
            // Example: U+1F600 becomes 0xF600 after the subtraction, giving the units 0xD83D and
            // then 0xDE00.
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
}

// Reads at most 260 units; a name without a terminator ends at the field's end.
std::wstring GetName(const BYTE *p)
{
    std::wstring out;
    for (size_t i = 0; i < kCrashModuleNameUnits; ++i) {
        uint32_t u = uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8;
        if (u == 0) break;
        // A high surrogate is joined only with a following low surrogate inside the field. An
        // unpaired surrogate, or one in the last unit, is kept as a single value.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < kCrashModuleNameUnits) {
            uint32_t low = uint32_t(p[2 * i + 2]) | uint32_t(p[2 * i + 3]) << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(wchar_t(u));
    }
    // Leave room for the terminator the stored form always has.
    size_t units = 0, keep = 0;
    // Recounting in units trims a name that filled all 260 units, so the result matches what
    // StoredName would keep for the same text.
    for (; keep < out.size(); ++keep) {
        units += Utf16Units(out[keep]);
        if (units > kCrashModuleNameUnits - 1) break;
    }
    out.resize(keep);
    return out;
}

uint64_t NowFileTime()
{
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // The two 32-bit halves are joined into one count of 100 ns ticks.
    return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// FILETIME (100 ns since 1601-01-01 UTC) as calendar time.
SYSTEMTIME FileTimeToUtc(uint64_t ft)
{
    SYSTEMTIME st{};
    uint64_t ms = ft / 10000;
    int64_t days = int64_t(ms / 86400000ull) - 134774; // days from 1970-01-01
    uint64_t msOfDay = ms % 86400000ull;
    // Civil date from a day count (Howard Hinnant's algorithm).
    int64_t z = days + 719468;
    // Days are shifted so that each 146097-day era of 400 years starts in March, which puts the
    // leap day at the end of the year. The floor division for negative z keeps days before the
    // zero point in the right era.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0 is March, 11 is February). Day-of-year 306 gives mp 10 and
    // day 1, which maps to month 1. Months 1 and 2 fall in the next civil year, hence the year + 1
    // below.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    st.wYear = WORD(y + (m <= 2));
    st.wMonth = WORD(m);
    st.wDay = WORD(d);
    st.wHour = WORD(msOfDay / 3600000);
    st.wMinute = WORD(msOfDay / 60000 % 60);
    st.wSecond = WORD(msOfDay / 1000 % 60);
    st.wMilliseconds = WORD(msOfDay % 1000);
    return st;
}

} // namespace

uint32_t Crc32c(const void *data, size_t size, uint32_t crc)
{
    const auto *p = static_cast<const BYTE *>(data);
    // The complement on entry and exit lets one result be passed back as crc to continue over more
    // data, giving the same value as a single call over the joined bytes.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

const char *ExceptionCodeName(DWORD code)
{
    static const struct {
        DWORD code;
        const char *name;
    } kNames[] = {
        {0x80000002, "DATATYPE_MISALIGNMENT"}, {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},           {0xC0000005, "ACCESS_VIOLATION"},
        {0xC0000006, "IN_PAGE_ERROR"},         {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},   {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},  {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},    {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},          {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},         {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},          {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
    };
    // Linear search; a code not in the table gives UNKNOWN_EXCEPTION.
    for (const auto &n : kNames)
        if (n.code == code) return n.name;
    return "UNKNOWN_EXCEPTION";
}

CrashDataManager::CrashDataManager() = default;
CrashDataManager::~CrashDataManager() = default;

BOOL CrashDataManager::SerializeCrashData(const CrashHealthHeader &header,
                                          const std::vector<CrashHealthRecord> &records, std::vector<BYTE> *out)
{
    if (!out) return FALSE;
    // The header's count is what gets written at offset 46, so it must agree with the vector, or a
    // reader would expect more or fewer records than actually follow.
    if (header.recordCount != records.size()) {
        LOG_PREFIXED("SerializeCrashData: Record count mismatch: header=%u, vector=%zu", header.recordCount,
                     records.size());
        return FALSE;
    }
    try {
        uint64_t size = kCrashHealthHeaderSize + uint64_t(kCrashHealthRecordSize) * records.size();
        // The value's size travels as a DWORD.
        if (size > 0xFFFFFFFFull) throw std::length_error("record data too large");
        out->assign(size_t(size), 0);
        BYTE *p = out->data();
        std::memcpy(p, header.magic, sizeof(header.magic));
        Put32(p + 10, header.version);
        Put32(p + 14, header.osMajor);
        Put32(p + 18, header.osMinor);
        Put32(p + 22, header.osBuild);
        Put32(p + 26, header.osRevision);
        for (int i = 0; i < 4; ++i)
            Put32(p + 30 + 4 * i, header.driverVersion[i]);
        Put32(p + kRecordCountOffset, header.recordCount);
        Put64(p + 50, header.lastUpdate);
        Put32(p + 58, header.totalCrashCount);
        // The checksum field holds zero while the CRC is taken over the whole buffer, and the
        // result is then written into it. DeserializeCrashData reproduces this by feeding four
        // zero bytes in its place.
        Put32(p + kChecksumOffset, 0);
        BYTE *r = p + kCrashHealthHeaderSize;
        for (const CrashHealthRecord &rec : records) {
            Put32(r, rec.exceptionCode);
            Put32(r + 4, rec.count);
            Put64(r + 8, rec.lastOccurrence);
            // Record layout: code at 0, count at 4, last occurrence at 8, the 520-byte name at 16
            // and the disabled flag at 536.
            PutName(r + 16, rec.moduleName);
            Put32(r + 536, rec.disabled);
            r += kCrashHealthRecordSize;
        }
        uint32_t crc = Crc32c(p, out->size());
        Put32(p + kChecksumOffset, crc);
        LOG_PREFIXED("SerializeCrashData: Calculated CRC32C = 0x%08X, size = %u", crc, unsigned(out->size()));
        return TRUE;
    } catch (const std::exception &e) {
        LOG_PREFIXED("SerializeCrashData: Exception occurred: %s", e.what());
    } catch (...) {
        LOG_PREFIXED("SerializeCrashData: Unknown exception occurred");
    }
    // On failure the output is emptied rather than left half-filled.
    out->clear();
    return FALSE;
}

BOOL CrashDataManager::DeserializeCrashData(const BYTE *data, size_t size, CrashHealthHeader *header,
                                            std::vector<CrashHealthRecord> *records)
{
    if (!header || !records) return FALSE;
    if (!data || size < kCrashHealthHeaderSize) {
        LOG_PREFIXED("Size too small for header");
        return FALSE;
    }
    CrashHealthHeader h;
    std::memcpy(h.magic, data, sizeof(h.magic));
    h.version = Get32(data + 10);
    // Only a version newer than this build's is rejected; an older one is read with the current
    // layout.
    if (std::memcmp(h.magic, kMagic, sizeof(kMagic)) != 0 || h.version > kCrashHealthVersion) {
        LOG_PREFIXED("Validate Header Fail");
        return FALSE;
    }
    h.recordCount = Get32(data + kRecordCountOffset);
    // 64-bit: a count near 2^32 must not wrap into a small size.
    uint64_t expected = kCrashHealthHeaderSize + uint64_t(kCrashHealthRecordSize) * h.recordCount;
    // A larger buffer is accepted; bytes after the last record are neither checksummed nor read.
    if (uint64_t(size) < expected) {
        LOG_PREFIXED("Validate data size fail. Expected: %llu, Actual: %llu", (unsigned long long)expected,
                     (unsigned long long)size);
        return FALSE;
    }
    h.checksum = Get32(data + kChecksumOffset);
    static const BYTE zero[4] = {};
    // The checksum is recomputed in three pieces chained through Crc32c's crc argument: the bytes
    // before the field, four zeros in its place, then the records.
    uint32_t crc = Crc32c(data, kChecksumOffset);
    crc = Crc32c(zero, sizeof(zero), crc);
    crc = Crc32c(data + kCrashHealthHeaderSize, size_t(expected) - kCrashHealthHeaderSize, crc);
    LOG_PREFIXED("Calculated CRC32C = 0x%08X", crc);
    if (crc != h.checksum) {
        LOG_PREFIXED("CRC32C validation failed! Stored:0x%08X, Calculated:0x%08X", h.checksum, crc);
        return FALSE;
    }
    LOG_PREFIXED("CRC32C validation succeeded");
    h.osMajor = Get32(data + 14);
    h.osMinor = Get32(data + 18);
    h.osBuild = Get32(data + 22);
    h.osRevision = Get32(data + 26);
    for (int i = 0; i < 4; ++i)
        h.driverVersion[i] = Get32(data + 30 + 4 * i);
    h.lastUpdate = Get64(data + 50);
    h.totalCrashCount = Get32(data + 58);

    // Records are parsed into a local vector and the header is copied out only at the end, so the
    // caller's header and records change only after every check has passed. recordCount is already
    // bounded by the size check, so the reservation matches data that is really present.
    std::vector<CrashHealthRecord> parsed;
    parsed.reserve(h.recordCount);
    const BYTE *r = data + kCrashHealthHeaderSize;
    for (uint32_t i = 0; i < h.recordCount; ++i, r += kCrashHealthRecordSize) {
        CrashHealthRecord rec;
        rec.exceptionCode = Get32(r);
        rec.count = Get32(r + 4);
        rec.lastOccurrence = Get64(r + 8);
        rec.moduleName = GetName(r + 16);
        rec.disabled = Get32(r + 536);
        parsed.push_back(std::move(rec));
    }
    *header = h;
    records->swap(parsed);
    return TRUE;
}

void CrashDataManager::InitializeCrashDataInternal()
{
    FunctionTrace trace("CrashDataManager::InitializeCrashDataInternal");
    // Resets to an empty store stamped with the current OS and driver version, which
    // CheckVersionUpgrade later compares against.
    m_header = CrashHealthHeader{};
    std::memcpy(m_header.magic, kMagic, sizeof(kMagic));
    m_header.version = kCrashHealthVersion;
    m_header.osMajor = g_systemVersion.os[0].load();
    m_header.osMinor = g_systemVersion.os[1].load();
    m_header.osBuild = g_systemVersion.os[2].load();
    m_header.osRevision = g_systemVersion.os[3].load();
    for (int i = 0; i < 4; ++i)
        m_header.driverVersion[i] = g_systemVersion.driver[i].load();
    m_header.lastUpdate = NowFileTime();
    m_records.clear();
}

BOOL CrashDataManager::SaveCrashDataToRegistryInternal()
{
    // Without an open key, as in SelfTest, nothing is written and FALSE is returned.
    if (!m_hKey) return FALSE;
    std::vector<BYTE> bytes;
    if (!SerializeCrashData(m_header, m_records, &bytes)) {
        LOG_PREFIXED("Serialize Crash Data Fail");
        return FALSE;
    }
    // A failed write is logged by the helper and reported to the caller, never as success.
    if (!WriteRegistryBinary(m_hKey, ZDR_HEALTH_VALUE, bytes.data(), DWORD(bytes.size()))) return FALSE;
    LOG_PREFIXED("Save Crash Data To Registry Succeed");
    return TRUE;
}

void CrashDataManager::InitializeCrashData()
{
    CAutoLock lock(m_lock);
    InitializeCrashDataInternal();
}

// The public form takes m_lock around the internal one. ModuleFilter instead takes the store's
// lock itself and calls the internal form.
BOOL CrashDataManager::SaveCrashDataToRegistry()
{
    CAutoLock lock(m_lock);
    return SaveCrashDataToRegistryInternal();
}

BOOL CrashDataManager::LoadCrashDataFromRegistry()
{
    CAutoLock lock(m_lock);
    FunctionTrace trace("CrashDataManager::LoadCrashDataFromRegistry");
    if (!m_hKey) return FALSE;
    DWORD size = 0;
    // When the size cannot be read, the value is treated as absent: a fresh store is created and
    // saved.
    if (!GetRegistryBinarySize(m_hKey, ZDR_HEALTH_VALUE, &size)) {
        InitializeCrashDataInternal();
        const BOOL saved = SaveCrashDataToRegistryInternal();
        DumpCrashData();
        return saved; // TRUE only when the fresh record was written
    }
    // An empty value (or one larger than any record) would stay as it is for good, leaving crash
    // detection off on every start: it is replaced like a corrupt one.
    if (size == 0 || size > kMaxCrashHealthBytes) {
        LOG_PREFIXED("Parsing crash data fail. Clear crash data.");
        InitializeCrashDataInternal();
        SaveCrashDataToRegistryInternal();
        // FALSE tells the caller the stored data was discarded, even when the fresh store was
        // saved.
        return FALSE;
    }
    std::vector<BYTE> bytes;
    try {
        bytes.assign(size, 0);
    } catch (const std::bad_alloc &) {
        LOG_FAILED(E_OUTOFMEMORY);
        return FALSE;
    }
    // The read reports the bytes it returned; only those are parsed.
    DWORD read = size;
    if (!ReadRegistryBinary(m_hKey, ZDR_HEALTH_VALUE, bytes.data(), &read)) return FALSE;
    // The smaller of the reported and allocated sizes is parsed, so the parse stays inside the
    // buffer whatever the read reports.
    if (!DeserializeCrashData(bytes.data(), std::min<size_t>(read, bytes.size()), &m_header, &m_records)) {
        LOG_PREFIXED("Parsing crash data fail. Clear crash data.");
        // A damaged value is replaced by an empty store, so the next start loads cleanly.
        InitializeCrashDataInternal();
        SaveCrashDataToRegistryInternal();
        return FALSE;
    }
    // Only an upgrade resets the store; a downgrade is logged and the counts are kept. Either way
    // the load answers TRUE.
    if (CheckVersionUpgrade()) {
        LOG_PREFIXED("Version changed detected. Clear crash data.\n");
        InitializeCrashDataInternal();
        SaveCrashDataToRegistryInternal();
    }
    DumpCrashData();
    return TRUE;
}

DWORD CrashDataManager::AddExceptionRecord(const WCHAR *moduleName, DWORD exceptionCode)
{
    if (!moduleName || !*moduleName) return 0;
    CAutoLock lock(m_lock);
    // Names are matched in their stored, truncated form, so two long names that share their first
    // 259 units count as one module.
    std::wstring name = StoredName(moduleName);
    uint64_t now = NowFileTime();
    for (CrashHealthRecord &rec : m_records) {
        // A record is keyed by code and name together: the same module crashing with another code
        // gets its own record and count.
        if (rec.exceptionCode == exceptionCode && rec.moduleName == name) {
            ++rec.count;
            rec.lastOccurrence = now;
            ++m_header.totalCrashCount;
            m_header.lastUpdate = now;
            LOG_PREFIXED("Updated existing module:%ls record, ExceptionCode:%#x", name.c_str(), exceptionCode);
            return rec.count;
        }
    }
    CrashHealthRecord rec;
    rec.exceptionCode = exceptionCode;
    rec.count = 1;
    rec.lastOccurrence = now;
    rec.moduleName = name;
    m_records.push_back(std::move(rec));
    // recordCount follows each new record, so SerializeCrashData's count check holds.
    m_header.recordCount = uint32_t(m_records.size());
    ++m_header.totalCrashCount;
    m_header.lastUpdate = now;
    LOG_PREFIXED("Added module:%ls new record, ExceptionCode:%#x", name.c_str(), exceptionCode);
    return 1;
}

DWORD CrashDataManager::GetModuleCrashCount(const WCHAR *moduleName)
{
    if (!moduleName || !*moduleName) return 0;
    CAutoLock lock(m_lock);
    std::wstring name = StoredName(moduleName);
    DWORD total = 0;
    // Sums the counts of every code for the module; this is the total ModuleFilter compares with
    // its threshold.
    for (const CrashHealthRecord &rec : m_records)
        if (rec.moduleName == name) total += rec.count;
    LOG_PREFIXED("GetModuleCrashCount for %ls: %u", name.c_str(), total);
    return total;
}

BOOL CrashDataManager::SetModuleDisabled(const WCHAR *moduleName)
{
    if (!moduleName) return FALSE;
    CAutoLock lock(m_lock);
    std::wstring name = StoredName(moduleName);
    BOOL found = FALSE;
    // Every record of the module is flagged, so IsModuleDisabled finds it through any of its
    // codes. A module with no record yet gives FALSE.
    for (CrashHealthRecord &rec : m_records) {
        if (rec.moduleName != name) continue;
        rec.disabled = 1;
        found = TRUE;
        LOG_PREFIXED("SetModule: %ls record (ExceptionCode: 0x%08X) %s", name.c_str(), rec.exceptionCode, "DISABLED");
    }
    if (!found) LOG_PREFIXED("No records found for module %ls", name.c_str());
    return found;
}

BOOL CrashDataManager::IsModuleDisabled(const WCHAR *moduleName)
{
    if (!moduleName || !*moduleName) return FALSE;
    CAutoLock lock(m_lock);
    std::wstring name = StoredName(moduleName);
    for (const CrashHealthRecord &rec : m_records) {
        if (rec.moduleName == name && rec.disabled) {
            LOG_PREFIXED("IsModuleDisabled: Module %ls is DISABLED (found in exception record 0x%08X)", name.c_str(),
                         rec.exceptionCode);
            return TRUE;
        }
    }
    LOG_PREFIXED("IsModuleDisabled: Module %ls is NOT disabled", name.c_str());
    return FALSE;
}

uint32_t CrashDataManager::RecordCount()
{
    CAutoLock lock(m_lock);
    // recordCount is kept equal to the records by AddExceptionRecord and by loading.
    return m_header.recordCount;
}

BOOL CrashDataManager::CheckVersionUpgrade()
{
    CAutoLock lock(m_lock);
    // Only the OS build and revision and the last driver version part are compared; the other
    // parts are stored but play no part here.
    uint32_t curBuild = g_systemVersion.os[2].load(), curRev = g_systemVersion.os[3].load();
    uint32_t curDriver = g_systemVersion.driver[3].load();
    uint32_t stBuild = m_header.osBuild, stRev = m_header.osRevision, stDriver = m_header.driverVersion[3];
    BOOL upgraded = FALSE;
    bool changed = false;
    // The build decides first and the revision breaks a tie. Against stored build 100 rev 5,
    // current build 100 rev 7 is an upgrade and current build 99 rev 9 is a downgrade.
    if (curBuild > stBuild || (curBuild == stBuild && curRev > stRev)) {
        LOG_PREFIXED("OS version upgraded: stored Build.%d Rev.%d -> current Build.%d Rev.%d\n", int(stBuild),
                     int(stRev), int(curBuild), int(curRev));
        upgraded = TRUE;
        changed = true;
    } else if (curBuild < stBuild || (curBuild == stBuild && curRev < stRev)) {
        LOG_PREFIXED("OS version downgraded: stored Build.%d Rev.%d -> current Build.%d Rev.%d\n", int(stBuild),
                     int(stRev), int(curBuild), int(curRev));
        changed = true;
    }
    // The driver is judged on its own, so an OS downgrade together with a driver upgrade still
    // answers TRUE.
    if (curDriver > stDriver) {
        LOG_PREFIXED("Driver version upgraded: stored Rev.%d -> current Rev.%d\n", int(stDriver), int(curDriver));
        upgraded = TRUE;
        changed = true;
    } else if (curDriver < stDriver) {
        LOG_PREFIXED("Driver version downgraded: stored Rev.%d -> current Rev.%d\n", int(stDriver), int(curDriver));
        changed = true;
    }
    if (!changed) LOG_PREFIXED("System and driver version not changed.\n");
    return upgraded;
}

void CrashDataManager::DumpCrashData()
{
    CAutoLock lock(m_lock);
    FunctionTrace trace("CrashDataManager::DumpCrashData");
    const CrashHealthHeader &h = m_header;
    LOG_PREFIXED("Header Information:");
    LOG_PREFIXED("Magic: %.10s, Version: %u", h.magic, h.version);
    LOG_PREFIXED("OS Build: %u.%u.%u.%u", h.osMajor, h.osMinor, h.osBuild, h.osRevision);
    LOG_PREFIXED("Driver Version: %u.%u.%u.%u", h.driverVersion[0], h.driverVersion[1], h.driverVersion[2],
                 h.driverVersion[3]);
    LOG_PREFIXED("Record Count: %u", h.recordCount);
    SYSTEMTIME st = FileTimeToUtc(h.lastUpdate);
    LOG_PREFIXED("Last Update: %04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                 st.wSecond, st.wMilliseconds);
    LOG_PREFIXED("Total Crash Count: %u", h.totalCrashCount);
    // The checksum shown is the header's own field. It is set by loading; saving writes the CRC
    // only into the serialized bytes.
    LOG_PREFIXED("Checksum: 0x%08X", h.checksum);
    if (m_records.empty()) {
        LOG_PREFIXED("No exception records found.\n");
        return;
    }
    LOG_PREFIXED("Exception Records (%zu):", m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i) {
        const CrashHealthRecord &rec = m_records[i];
        LOG_PREFIXED("Record #%zu:", i + 1);
        LOG_PREFIXED("Module Name: %ls", rec.moduleName.c_str());
        LOG_PREFIXED("Exception Code: 0x%08X (%s)", rec.exceptionCode, ExceptionCodeName(rec.exceptionCode));
        LOG_PREFIXED("Exception Count: %u", rec.count);
        LOG_PREFIXED("Disabled: %d", int(rec.disabled));
        SYSTEMTIME t = FileTimeToUtc(rec.lastOccurrence);
        LOG_PREFIXED("Last Occurrence: %04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond, t.wMilliseconds);
    }
}

// Resets and saves under one hold of m_lock; a failed save still leaves the store cleared in
// memory.
void CrashDataManager::ClearCrashData()
{
    CAutoLock lock(m_lock);
    FunctionTrace trace("CrashDataManager::ClearCrashData");
    InitializeCrashDataInternal();
    SaveCrashDataToRegistryInternal();
}

std::vector<std::wstring> CrashDataManager::GetDisabledModules()
{
    CAutoLock lock(m_lock);
    std::vector<std::wstring> names;
    for (const CrashHealthRecord &rec : m_records)
        if (rec.disabled) names.push_back(rec.moduleName);
    // Sorted and deduplicated, since a disabled module has one flagged record per exception code.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    LOG_PREFIXED("GetDisabledModules: Found %zu disabled modules", names.size());
    return names;
}

void CrashDataManager::SelfTest()
{
    // Uses a local manager with no key, so only the in-memory counting is exercised; both registry
    // calls refuse and change nothing.
    CrashDataManager manager;
    manager.InitializeCrashData();
    manager.AddExceptionRecord(L"VP_PTZ", 0xC0000005);
    manager.AddExceptionRecord(L"VP_Denoise", 0xC0000094);
    manager.AddExceptionRecord(L"ntdll.dll", 0xC0000005);
    manager.SaveCrashDataToRegistry();   // no key: refused
    manager.LoadCrashDataFromRegistry(); // no key: refused
    CAutoLock lock(manager.m_lock);
    for (const CrashHealthRecord &rec : manager.m_records) {
        if (rec.moduleName == L"ntdll.dll") continue;
        LOG_PREFIXED("Module Name: %ls", rec.moduleName.c_str());
        LOG_PREFIXED("Exception Code: 0x%08X (%s)", rec.exceptionCode, ExceptionCodeName(rec.exceptionCode));
        LOG_PREFIXED("Exception Count: %u", rec.count);
    }
}

void StartCrashDetect(int32_t disableCrashDetect, std::atomic<int32_t> *enableCrashDetect, WCHAR *devicePath,
                      HKEY *crashKey, CrashDataManager *data)
{
    if (!enableCrashDetect || !crashKey || !data) return;
    // A disable request clears the shared flag before it is read, so crash detection stays off
    // even when the flag was set.
    if (disableCrashDetect) {
        enableCrashDetect->store(0);
        LogPrint("Disable Crash Detect\n");
    }
    if (!enableCrashDetect->load()) return;
    BOOL opened = FALSE;
    {
        FunctionTrace trace("InitCrashDetectKey");
        opened = InitCrashDetectKey(devicePath, crashKey);
    }
    // Without an opened key, the manager's m_hKey and m_bLoaded are left as they were.
    if (!opened) return;
    data->m_hKey = *crashKey;
    BOOL loaded = data->LoadCrashDataFromRegistry();
    LogPrint("<CrashDetect> Loaded crash data from registry %s\n", loaded ? "succeed" : "fail");
    // Loading answers TRUE for a parsed value (including one reset after an upgrade) and for a
    // saved first-run store. A damaged value, a failed read or a failed first save leaves 0.
    data->m_bLoaded.store(loaded ? 1 : 0);
}
