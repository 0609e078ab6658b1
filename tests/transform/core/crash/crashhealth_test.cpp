// Crash-health record: stored format, validation, load/save under ZdrHealth, counting.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/registry.h>
#include <windows.h>

#include "runtime/crashhealth.h"
#include "runtime/registry.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "runtime/systemfacts.h"

using testsupport::RegistryLogCapture;
using testsupport::TempRegistry;

namespace
{

constexpr uint64_t kNow = 133500000000000000ull; // 2024-01-20 (FILETIME)

// Returns kNow on every call, so every time the manager writes into headers and records is
// predictable and can be compared exactly.
class FixedClock : public platform::Clock
{
  public:
    int64_t SystemTime100ns() override { return int64_t(kNow); }
};

// Reads a little-endian 32-bit value at byte offset at; the stored format is checked byte by byte
// with this rather than through the library's structs.
uint32_t Le32(const std::vector<BYTE> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void SetLe32(std::vector<BYTE> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = BYTE(v >> (8 * i));
}
// Recomputes the checksum over the bytes the header's count covers.
void FixCrc(std::vector<BYTE> &b)
{
    // Covers the 66-byte header plus 540 bytes for each record the count at offset 46 claims,
    // clipped to the blob; a count of 2 gives 1146 bytes. The 540ull keeps the product in 64 bits,
    // so a huge count cannot wrap here.
    size_t covered = std::min<size_t>(b.size(), 66 + 540ull * Le32(b, 46));
    // The checksum field at 62 is zeroed before hashing because the stored checksum is computed
    // with its own field set to zero, as the fresh-record test confirms.
    SetLe32(b, 62, 0);
    SetLe32(b, 62, Crc32c(b.data(), covered));
}

void SetVersions(uint32_t build, uint32_t rev, uint32_t driver4)
{
    g_systemVersion.os[0] = 10;
    g_systemVersion.os[1] = 0;
    g_systemVersion.os[2] = build;
    g_systemVersion.os[3] = rev;
    g_systemVersion.driver[0] = 1;
    g_systemVersion.driver[1] = 2;
    g_systemVersion.driver[2] = 3;
    g_systemVersion.driver[3] = driver4;
}

class Crash : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Installed before any manager exists, since the header time written out is expected to
        // equal kNow.
        platform::SetClock(&clock);
        SetVersions(22631, 4169, 10);
    }
    void TearDown() override
    {
        platform::SetClock(nullptr);
        SetVersions(0, 0, 0);
        // SetVersions always writes 10 for the first OS part and 1, 2, 3 for the driver, so these
        // two lines zero what it cannot.
        g_systemVersion.os[0] = 0;
        g_systemVersion.driver[0] = g_systemVersion.driver[1] = g_systemVersion.driver[2] = 0;
    }
    // A manager holding two records of one module and one of another, not saved.
    static void Fill(CrashDataManager &m)
    {
        m.InitializeCrashData();
        m.AddExceptionRecord(L"VP_PTZ", 0xC0000005);
        m.AddExceptionRecord(L"VP_PTZ", 0xC0000094);
        m.AddExceptionRecord(L"VP_Denoise", 0xC0000005);
    }
    static std::vector<BYTE> Bytes(CrashDataManager &m)
    {
        std::vector<BYTE> out;
        // Serialises straight from the manager's header and record vector without touching the
        // registry; EXPECT is used because ASSERT cannot appear in a function that returns a
        // value.
        EXPECT_TRUE(CrashDataManager::SerializeCrashData(m.m_header, m.m_records, &out));
        return out;
    }
    FixedClock clock;
};

// A fresh ZdrHealth key in a temporary store.
class CrashStore : public Crash
{
  protected:
    void SetUp() override
    {
        Crash::SetUp();
        // The key is opened with full access and handed straight to the manager's m_hKey, so load
        // and save work on it without going through start-up.
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\Test\\ZdrHealth", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        manager.m_hKey = key;
    }
    void TearDown() override
    {
        // Clears any injected registry failure a test did not consume, so it cannot carry into the
        // next test.
        platform::ResetRegistryFaults();
        if (key) RegCloseKey(key);
        Crash::TearDown();
    }
    void Store(const std::vector<BYTE> &b)
    {
        ASSERT_EQ(RegSetValueExW(key, L"HealthData", 0, REG_BINARY, b.data(), DWORD(b.size())), ERROR_SUCCESS);
    }
    std::vector<BYTE> Stored()
    {
        // Two-step read: the first query gets only the size, and a missing value yields an empty
        // vector, which tests use to mean nothing was stored.
        DWORD size = 0;
        if (RegQueryValueExW(key, L"HealthData", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
        std::vector<BYTE> b(size);
        EXPECT_EQ(RegQueryValueExW(key, L"HealthData", nullptr, nullptr, b.data(), &size), ERROR_SUCCESS);
        // Trims to the size the second query reports.
        b.resize(size);
        return b;
    }
    TempRegistry registry;
    HKEY key = nullptr;
    CrashDataManager manager;
};

} // namespace

TEST(Crc32c, StandardCheckValue)
{
    EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
    // An empty input leaves the initial value, so the result is zero.
    EXPECT_EQ(Crc32c("", 0), 0u);
    // Feeding the data in pieces gives the same value.
    EXPECT_EQ(Crc32c("6789", 4, Crc32c("12345", 5)), 0xE3069283u);
}

TEST_F(Crash, FreshRecordIsSixtySixBytesInTheFixedLayout)
{
    CrashDataManager m;
    m.InitializeCrashData();
    std::vector<BYTE> b = Bytes(m);
    // The header is 66 bytes: a 10-byte magic, version at 10, OS parts at 14 to 26, driver parts
    // at 30 to 42, record count at 46, a 64-bit time at 50, the total crash count at 58 and the
    // checksum at 62.
    ASSERT_EQ(b.size(), 66u);
    EXPECT_EQ(std::memcmp(b.data(), "ZDRHealth\0", 10), 0);
    EXPECT_EQ(Le32(b, 10), 1u);
    EXPECT_EQ(Le32(b, 14), 10u);
    EXPECT_EQ(Le32(b, 18), 0u);
    EXPECT_EQ(Le32(b, 22), 22631u);
    EXPECT_EQ(Le32(b, 26), 4169u);
    EXPECT_EQ(Le32(b, 30), 1u);
    EXPECT_EQ(Le32(b, 34), 2u);
    EXPECT_EQ(Le32(b, 38), 3u);
    EXPECT_EQ(Le32(b, 42), 10u);
    EXPECT_EQ(Le32(b, 46), 0u);
    EXPECT_EQ(Le32(b, 50) | uint64_t(Le32(b, 54)) << 32, kNow);
    EXPECT_EQ(Le32(b, 58), 0u);
    std::vector<BYTE> zeroed = b;
    SetLe32(zeroed, 62, 0);
    // Here the blob is the header alone, so the checksum covers all 66 bytes with its own field
    // zeroed.
    EXPECT_EQ(Le32(b, 62), Crc32c(zeroed.data(), zeroed.size()));
    EXPECT_EQ(m.m_header.checksum, 0u); // the in-memory copy keeps the loaded value
}

TEST_F(Crash, RecordLayoutAndRoundTrip)
{
    CrashDataManager m;
    Fill(m);
    m.SetModuleDisabled(L"VP_Denoise");
    // A name outside the BMP is stored as a surrogate pair.
    m.AddExceptionRecord(L"VP_\U0001F4F7", 0xC00000FD);
    std::vector<BYTE> b = Bytes(m);
    // Each record is 540 bytes: code at 0, count at 4, 64-bit last time at 8, a 260-unit UTF-16
    // name from 16 to 536 and the disabled flag at 536.
    ASSERT_EQ(b.size(), 66u + 4 * 540);
    EXPECT_EQ(Le32(b, 46), 4u);
    // Offset 58 holds the sum of all counts, here 1 + 1 + 1 + 1 = 4, while offset 46 holds the
    // number of records.
    EXPECT_EQ(Le32(b, 58), 4u);
    const size_t r0 = 66, r2 = 66 + 2 * 540, r3 = 66 + 3 * 540;
    EXPECT_EQ(Le32(b, r0), 0xC0000005u);
    EXPECT_EQ(Le32(b, r0 + 4), 1u);
    EXPECT_EQ(Le32(b, r0 + 8) | uint64_t(Le32(b, r0 + 12)) << 32, kNow);
    const char16_t expect[] = u"VP_PTZ";
    // Seven units, the six letters and their terminator, each written low byte first.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(b[r0 + 16 + 2 * i], BYTE(expect[i]));
        EXPECT_EQ(b[r0 + 17 + 2 * i], BYTE(expect[i] >> 8));
    }
    // The rest of the name field is zero-filled, so the bytes do not depend on what was in memory.
    for (size_t at = r0 + 16 + 14; at < r0 + 536; ++at)
        ASSERT_EQ(b[at], 0) << at;
    EXPECT_EQ(Le32(b, r0 + 536), 0u);
    // Record 2 is VP_Denoise, the only one disabled.
    EXPECT_EQ(Le32(b, r2 + 536), 1u);
    // The name starts with the three units of "VP_", so units 3 and 4, at byte offsets 6 and 8 in
    // the field, hold the high and low surrogates.
    EXPECT_EQ(b[r3 + 16 + 6] | b[r3 + 17 + 6] << 8, 0xD83D);
    EXPECT_EQ(b[r3 + 16 + 8] | b[r3 + 17 + 8] << 8, 0xDCF7);

    CrashHealthHeader h;
    std::vector<CrashHealthRecord> recs;
    // Parsing the same bytes must reproduce every field; lastOccurrence is kNow for all records
    // because the clock never moves.
    ASSERT_TRUE(CrashDataManager::DeserializeCrashData(b.data(), b.size(), &h, &recs));
    EXPECT_EQ(h.recordCount, 4u);
    EXPECT_EQ(h.totalCrashCount, 4u);
    EXPECT_EQ(h.osBuild, 22631u);
    EXPECT_EQ(h.driverVersion[3], 10u);
    EXPECT_EQ(h.checksum, Le32(b, 62));
    ASSERT_EQ(recs.size(), 4u);
    for (size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].moduleName, m.m_records[i].moduleName);
        EXPECT_EQ(recs[i].exceptionCode, m.m_records[i].exceptionCode);
        EXPECT_EQ(recs[i].count, m.m_records[i].count);
        EXPECT_EQ(recs[i].lastOccurrence, kNow);
        EXPECT_EQ(recs[i].disabled, m.m_records[i].disabled);
    }
}

TEST_F(Crash, CountMismatchIsNotSerialised)
{
    CrashDataManager m;
    Fill(m);
    m.m_header.recordCount = 2;
    std::vector<BYTE> out;
    // The header's recordCount must match the vector's size; with 2 against 3 records the
    // serialiser returns false.
    EXPECT_FALSE(CrashDataManager::SerializeCrashData(m.m_header, m.m_records, &out));
}

TEST_F(Crash, BlobValidationTable)
{
    CrashDataManager m;
    m.InitializeCrashData();
    m.AddExceptionRecord(L"VP_PTZ", 0xC0000005);
    m.AddExceptionRecord(L"VP_Denoise", 0xC0000094);
    const std::vector<BYTE> good = Bytes(m); // 66 + 2 x 540

    struct Case {
        const char *name;
        std::vector<BYTE> bytes;
        bool ok;
        size_t records = 0;
    };
    // Copies the valid blob and applies fn; fixCrc recomputes the checksum so a case fails only
    // for the reason it names, while cases without it test the checksum itself.
    auto edit = [&](auto fn, bool fixCrc = false) {
        std::vector<BYTE> b = good;
        fn(b);
        if (fixCrc) FixCrc(b);
        return b;
    };
    // A header with a count of zero and a checksum over its 66 bytes is a valid empty record.
    std::vector<BYTE> headerOnly = good;
    headerOnly.resize(66);
    SetLe32(headerOnly, 46, 0);
    FixCrc(headerOnly);

    // "one byte short" is 1145 bytes against the 1146 two records need; "trailing bytes ignored"
    // passes unfixed because the checksum covers only counted bytes; "smaller count reads fewer"
    // turns the second record into ignored trailing bytes. Versions 0 and 1 load, 2 does not.
    std::vector<Case> cases = {
        {"empty", {}, false},
        {"short of a header", std::vector<BYTE>(good.begin(), good.begin() + 65), false},
        {"header only", headerOnly, true, 0},
        {"one record short", std::vector<BYTE>(good.begin(), good.end() - 540), false},
        {"one byte short", std::vector<BYTE>(good.begin(), good.end() - 1), false},
        {"trailing bytes ignored", edit([](auto &b) { b.resize(b.size() + 100, 0xAB); }), true, 2},
        {"count past the blob", edit([](auto &b) { SetLe32(b, 46, 3); }, true), false},
        {"count near 2^32 does not wrap", edit([](auto &b) { SetLe32(b, 46, 0xFFFFFFFF); }, true), false},
        {"count 2^30 wraps 32 bits", edit([](auto &b) { SetLe32(b, 46, 0x40000000); }, true), false},
        {"smaller count reads fewer", edit([](auto &b) { SetLe32(b, 46, 1); }, true), true, 1},
        {"magic first byte", edit([](auto &b) { b[0] = 'z'; }, true), false},
        {"magic terminator", edit([](auto &b) { b[9] = '!'; }, true), false},
        {"version 2", edit([](auto &b) { SetLe32(b, 10, 2); }, true), false},
        {"version 0 accepted", edit([](auto &b) { SetLe32(b, 10, 0); }, true), true, 2},
        {"checksum byte altered", edit([](auto &b) { b[63] ^= 1; }), false},
        {"header byte altered", edit([](auto &b) { b[30] ^= 1; }), false},
        {"record byte altered", edit([](auto &b) { b[66 + 540 + 20] ^= 0x40; }), false},
    };
    for (const Case &c : cases) {
        CrashHealthHeader h;
        // Failure must leave both outputs as they were; the sentinel 77 and the five placeholder
        // records are checked below.
        h.totalCrashCount = 77; // untouched on failure
        std::vector<CrashHealthRecord> recs(5);
        BOOL ok = CrashDataManager::DeserializeCrashData(c.bytes.data(), c.bytes.size(), &h, &recs);
        EXPECT_EQ(bool(ok), c.ok) << c.name;
        if (c.ok) {
            // On success the vector is replaced, not appended to, and h.recordCount matches it.
            EXPECT_EQ(recs.size(), c.records) << c.name;
            EXPECT_EQ(h.recordCount, c.records) << c.name;
        } else {
            EXPECT_EQ(recs.size(), 5u) << c.name;
            EXPECT_EQ(h.totalCrashCount, 77u) << c.name;
        }
    }
    // 2^30 x 540 + 66 is 66 in 32 bits; the blob is a heap block of exactly 66 bytes.
    std::vector<BYTE> tight(good.begin(), good.begin() + 66);
    SetLe32(tight, 46, 0x40000000);
    FixCrc(tight);
    CrashHealthHeader h;
    std::vector<CrashHealthRecord> recs;
    // Expected to be rejected even though the count's size taken in 32 bits equals the blob's
    // length.
    EXPECT_FALSE(CrashDataManager::DeserializeCrashData(tight.data(), tight.size(), &h, &recs));
}

TEST_F(Crash, UnterminatedAndLongNames)
{
    CrashDataManager m;
    m.InitializeCrashData();
    std::wstring longName(300, L'a');
    EXPECT_EQ(m.AddExceptionRecord(longName.c_str(), 1), 1u);
    // The 300-unit name was cut to 259 units when stored; the second call cuts the same way and
    // finds that record, so its count goes to 2.
    EXPECT_EQ(m.AddExceptionRecord(longName.c_str(), 1), 2u); // matches its own stored record
    ASSERT_EQ(m.m_records.size(), 1u);
    EXPECT_EQ(m.m_records[0].moduleName.size(), 259u);
    EXPECT_EQ(m.GetModuleCrashCount(longName.c_str()), 2u);

    // A stored name with no terminator in its 260 units ends inside the field.
    std::vector<BYTE> b = Bytes(m);
    // Fills all 260 name units with 'b' so no terminator remains, then re-signs the blob.
    for (size_t i = 0; i < 260; ++i) {
        b[66 + 16 + 2 * i] = 'b';
        b[66 + 17 + 2 * i] = 0;
    }
    FixCrc(b);
    CrashHealthHeader h;
    std::vector<CrashHealthRecord> recs;
    ASSERT_TRUE(CrashDataManager::DeserializeCrashData(b.data(), b.size(), &h, &recs));
    // Parsing keeps at most 259 units, dropping the last so a terminator always fits.
    EXPECT_EQ(recs[0].moduleName, std::wstring(259, L'b'));
    std::vector<BYTE> again;
    h.recordCount = 1;
    ASSERT_TRUE(CrashDataManager::SerializeCrashData(h, recs, &again));
    // Writing the name out again puts a zero in the last unit, index 259.
    EXPECT_EQ(again[66 + 16 + 2 * 259], 0);
}

TEST_F(Crash, CountingAndThreshold)
{
    CrashDataManager m;
    m.InitializeCrashData();
    // Null and empty names are ignored: the call returns 0 and neither the records nor the total
    // change.
    EXPECT_EQ(m.AddExceptionRecord(nullptr, 0xC0000005), 0u);
    EXPECT_EQ(m.AddExceptionRecord(L"", 0xC0000005), 0u);
    EXPECT_TRUE(m.m_records.empty());
    EXPECT_EQ(m.m_header.totalCrashCount, 0u);

    // Five of each of two codes: each record counts its own, the module sums both.
    for (DWORD i = 1; i <= 5; ++i) {
        EXPECT_EQ(m.AddExceptionRecord(L"VP_PTZ", 0xC0000005), i);
        EXPECT_EQ(m.AddExceptionRecord(L"VP_PTZ", 0xC0000094), i);
        // After the first add of round i the module total is 2i-1; with i up to 5 this shows the
        // threshold is above 9, and the ASSERT_GE below with 10 pins it at exactly 10.
        EXPECT_LT(i * 2 - 1, kModuleCrashThreshold);
    }
    // A different case makes a new record with its own count of 1.
    EXPECT_EQ(m.AddExceptionRecord(L"vp_ptz", 0xC0000005), 1u); // names are case-sensitive
    EXPECT_EQ(m.m_records.size(), 3u);
    EXPECT_EQ(m.m_header.recordCount, 3u);
    // 5 + 5 + 1 = 11 across all three records, while GetModuleCrashCount sums only records whose
    // name matches exactly.
    EXPECT_EQ(m.m_header.totalCrashCount, 11u);
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_PTZ"), 10u);
    EXPECT_EQ(m.GetModuleCrashCount(L"vp_ptz"), 1u);
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_Other"), 0u);
    EXPECT_EQ(m.GetModuleCrashCount(nullptr), 0u);

    // At the threshold the module's records are all switched off; nothing else is.
    ASSERT_GE(m.GetModuleCrashCount(L"VP_PTZ"), kModuleCrashThreshold);
    // Reaching the threshold disables nothing by itself; only SetModuleDisabled does.
    EXPECT_FALSE(m.IsModuleDisabled(L"VP_PTZ"));
    EXPECT_TRUE(m.SetModuleDisabled(L"VP_PTZ"));
    EXPECT_TRUE(m.IsModuleDisabled(L"VP_PTZ"));
    EXPECT_FALSE(m.IsModuleDisabled(L"vp_ptz"));
    EXPECT_FALSE(m.IsModuleDisabled(nullptr));
    // Returns false when no record carries the name.
    EXPECT_FALSE(m.SetModuleDisabled(L"VP_Other"));
    EXPECT_EQ(m.m_records[0].disabled, 1u);
    EXPECT_EQ(m.m_records[1].disabled, 1u);
    EXPECT_EQ(m.m_records[2].disabled, 0u);
    EXPECT_EQ(m.GetDisabledModules(), std::vector<std::wstring>{L"VP_PTZ"});
}

TEST_F(Crash, ConcurrentCountsAreNotLost)
{
    CrashDataManager m;
    m.InitializeCrashData();
    std::vector<std::thread> threads;
    // Odd threads count VP_A and even ones VP_B, so each module gets 2 x 200 = 400 adds; a lost
    // update would show as a lower total.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 200; ++i)
                m.AddExceptionRecord(t % 2 ? L"VP_A" : L"VP_B", 0xC0000005);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_A"), 400u);
    EXPECT_EQ(m.GetModuleCrashCount(L"VP_B"), 400u);
    EXPECT_EQ(m.m_header.totalCrashCount, 800u);
}

TEST_F(CrashStore, MissingValueWritesAFreshRecord)
{
    // With no HealthData value, loading succeeds by writing a fresh 66-byte header stamped with
    // the current versions.
    EXPECT_TRUE(manager.LoadCrashDataFromRegistry());
    std::vector<BYTE> b = Stored();
    ASSERT_EQ(b.size(), 66u);
    EXPECT_EQ(Le32(b, 22), 22631u);
    CrashHealthHeader h;
    std::vector<CrashHealthRecord> recs;
    EXPECT_TRUE(CrashDataManager::DeserializeCrashData(b.data(), b.size(), &h, &recs));
}

TEST_F(CrashStore, FailedWriteIsReportedAsFailure)
{
    testsupport::RegistryLogCapture log;
    // The injected failure hits one write, so load reports false because its fresh record could
    // not be stored.
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(manager.LoadCrashDataFromRegistry()) << "no fresh record was written";
    EXPECT_TRUE(Stored().empty());
    Fill(manager);
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(manager.SaveCrashDataToRegistry());
    // One failure line from the load and one from the save, and neither call may log a success.
    EXPECT_EQ(log.Count("WriteRegistryBinary HealthData Fail, Error:5"), 2u);
    for (const std::string &line : log.Lines())
        EXPECT_EQ(line.find("Save Crash Data To Registry Succeed"), std::string::npos) << line;
    // The injected fault was used up by the earlier save, so this write goes through.
    EXPECT_TRUE(manager.SaveCrashDataToRegistry()) << "the next write goes through";
}

TEST_F(CrashStore, SaveAndLoadKeepCountsAndDisabledFlags)
{
    Fill(manager);
    manager.SetModuleDisabled(L"VP_Denoise");
    ASSERT_TRUE(manager.SaveCrashDataToRegistry());

    CrashDataManager other;
    other.m_hKey = key;
    // A second manager on the same key sees what the first saved, including the stored checksum in
    // its header.
    ASSERT_TRUE(other.LoadCrashDataFromRegistry());
    EXPECT_EQ(other.m_records.size(), 3u);
    EXPECT_EQ(other.GetModuleCrashCount(L"VP_PTZ"), 2u);
    EXPECT_TRUE(other.IsModuleDisabled(L"VP_Denoise"));
    EXPECT_EQ(other.m_header.checksum, Le32(Stored(), 62));
    // Counting goes on from the loaded state.
    EXPECT_EQ(other.AddExceptionRecord(L"VP_PTZ", 0xC0000005), 2u);
    EXPECT_EQ(other.m_header.totalCrashCount, 4u);
}

TEST_F(CrashStore, CorruptValueIsReplacedByAFreshRecord)
{
    Fill(manager);
    std::vector<BYTE> b = Bytes(manager);
    // Offset 100 of the first record lies inside its name, so the checksum no longer matches.
    b[66 + 100] ^= 0xFF;
    Store(b);
    RegistryLogCapture log;
    CrashDataManager other;
    other.m_hKey = key;
    // A leftover record shows that a failed parse empties the vector rather than keeping old data.
    other.m_records.resize(1);
    EXPECT_FALSE(other.LoadCrashDataFromRegistry());
    EXPECT_TRUE(other.m_records.empty());
    // The bad value is overwritten with a fresh header-only record.
    EXPECT_EQ(Stored().size(), 66u);
    bool saw = false;
    // The tag and the message must appear on the same log line.
    for (const std::string &l : log.Lines())
        saw |= l.find("[CrashDataManager::LoadCrashDataFromRegistry@") != std::string::npos &&
               l.find("] Parsing crash data fail. Clear crash data.") != std::string::npos;
    EXPECT_TRUE(saw);
}

TEST_F(CrashStore, LongerValueLoadsAndIsTrimmedOnTheNextSave)
{
    Fill(manager);
    std::vector<BYTE> b = Bytes(manager);
    // 33 bytes past the counted records do not stop the load, and the next save writes only 66 + 3
    // x 540 bytes.
    b.resize(b.size() + 33, 0x5A);
    Store(b);
    CrashDataManager other;
    other.m_hKey = key;
    ASSERT_TRUE(other.LoadCrashDataFromRegistry());
    EXPECT_EQ(other.m_records.size(), 3u);
    ASSERT_TRUE(other.SaveCrashDataToRegistry());
    EXPECT_EQ(Stored().size(), 66u + 3 * 540);
}

// An empty value kept as it was would fail every later load too, leaving crash detection off for good.
TEST_F(CrashStore, EmptyValueIsReplacedByAFreshRecord)
{
    Store({});
    Fill(manager);
    // Load reports false but still clears the records and writes a fresh header, so the next
    // manager loads cleanly.
    EXPECT_FALSE(manager.LoadCrashDataFromRegistry());
    EXPECT_TRUE(manager.m_records.empty());
    EXPECT_EQ(Stored().size(), 66u);

    CrashDataManager next;
    next.m_hKey = key;
    EXPECT_TRUE(next.LoadCrashDataFromRegistry());
    EXPECT_TRUE(next.m_records.empty());
}

TEST_F(CrashStore, UnreadableValueLeavesEverythingAsItWas)
{
    Fill(manager);
    Store(Bytes(manager));
    CrashDataManager other;
    other.m_hKey = key;
    // The size query succeeds, the read fails.
    platform::InjectRegistryFailure(platform::RegistryOp::Query, ERROR_ACCESS_DENIED, 1, 1);
    EXPECT_FALSE(other.LoadCrashDataFromRegistry());
    // After the failed read the header is left at version 0 and the stored value is not replaced.
    EXPECT_EQ(other.m_header.version, 0u);
    EXPECT_EQ(Stored().size(), 66u + 3 * 540);

    CrashDataManager keyless;
    // Without a key, both load and save fail.
    EXPECT_FALSE(keyless.LoadCrashDataFromRegistry());
    EXPECT_FALSE(keyless.SaveCrashDataToRegistry());
}

TEST_F(CrashStore, VersionChangesClearOrKeepTheCounts)
{
    struct Case {
        const char *name;
        uint32_t build, rev, driver4; // current; stored is 22631.4000, driver part 4 = 12
        bool kept;
    } cases[] = {
        {"same", 22631, 4000, 12, true},
        {"OS revision upgraded", 22631, 4169, 12, false},
        {"OS build upgraded", 22635, 1, 12, false},
        {"OS build downgraded", 22621, 9999, 12, true},
        {"OS revision downgraded", 22631, 3999, 12, true},
        {"driver downgraded", 22631, 4000, 10, true},
        {"driver upgraded", 22631, 4000, 13, false},
        {"OS downgraded, driver upgraded", 22621, 4000, 13, false},
        {"OS upgraded, driver downgraded", 22631, 4001, 10, false},
    };
    // Each case first saves three records at 22631.4000 with driver part 4 at 12, so no case sees
    // another's leftovers. Counts are kept only when neither the OS (build, then revision) nor the
    // driver is newer than stored; one upgrade clears them even if the other went down.
    for (const Case &c : cases) {
        SetVersions(22631, 4000, 12);
        CrashDataManager writer;
        writer.m_hKey = key;
        Fill(writer);
        ASSERT_TRUE(writer.SaveCrashDataToRegistry());

        SetVersions(c.build, c.rev, c.driver4);
        CrashDataManager reader;
        reader.m_hKey = key;
        // Load succeeds in both outcomes; clearing the counts is not a failure.
        EXPECT_TRUE(reader.LoadCrashDataFromRegistry()) << c.name;
        EXPECT_EQ(reader.m_records.size(), c.kept ? 3u : 0u) << c.name;
        std::vector<BYTE> b = Stored();
        ASSERT_GE(b.size(), 66u);
        EXPECT_EQ(Le32(b, 46), c.kept ? 3u : 0u) << c.name;
        // A cleared record carries the current versions.
        EXPECT_EQ(Le32(b, 22), c.kept ? 22631u : c.build) << c.name;
        EXPECT_EQ(Le32(b, 42), c.kept ? 12u : c.driver4) << c.name;
    }
}

TEST_F(Crash, StartUpHonoursTheSwitchesAndOpensZdrHealth)
{
    TempRegistry registry;
    WCHAR path[] = L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}";
    // The key repeats the device path's middle segments upper-cased, ending in Device
    // Parameters\ZdrHealth.
    const wchar_t *healthKey =
        L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000\\Device Parameters\\ZdrHealth";

    struct Case {
        int32_t enable, disable;
        bool active;
    } cases[] = {{0, 0, false}, {1, 1, false}, {1, 0, true}};
    // Detection is active only with enable 1 and disable 0; active means the enable flag is still
    // set, the data loaded, a key handed back and HealthData written.
    for (const Case &c : cases) {
        std::atomic<int32_t> enable{c.enable};
        HKEY crashKey = nullptr;
        CrashDataManager data;
        StartCrashDetect(c.disable, &enable, path, &crashKey, &data);
        EXPECT_EQ(enable.load() && data.m_bLoaded.load(), c.active);
        EXPECT_EQ(crashKey != nullptr, c.active);
        EXPECT_EQ(TempRegistry::ValueExists(HKEY_USERS, healthKey, L"HealthData"), c.active);
        // The caller owns the returned key and must close it.
        if (crashKey) RegCloseKey(crashKey);
    }
}
