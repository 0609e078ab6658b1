// The settings key: trace switch and version stamp.
#include <algorithm>
#include <support/svc_fixture.h>

using namespace svctest;
using namespace tiltwatch;

namespace
{

// Writes the trace switch value under the kit key in the 64-bit registry view, whatever type and
// bytes are passed, creating the key when it is absent. A failing ASSERT here returns from this
// helper only, so the calling test carries on.
class SettingsTest : public SvcTest
{
  protected:
    void SetRaw(DWORD type, std::vector<BYTE> data)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, kTraceSwitchValue, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Reads any named value under the kit key through a 512-byte buffer. It returns the value's
    // bytes, or an empty vector when the key cannot be opened or the value cannot be read. When
    // the key fails to open, *type is left untouched, so callers set it to 0 first.
    std::vector<BYTE> Raw(const wchar_t *name, DWORD *type = nullptr)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return {};
        BYTE data[512];
        DWORD size = sizeof(data), t = 0;
        std::vector<BYTE> out;
        if (RegQueryValueExW(key, name, nullptr, &t, data, &size) == ERROR_SUCCESS) out.assign(data, data + size);
        if (type) *type = t;
        RegCloseKey(key);
        return out;
    }
};

// The first trace point finds no switch and creates it as two zero bytes of REG_BINARY. Since that
// reads as off, nothing is written for the line itself.
TEST_F(SettingsTest, FirstTracePointCreatesTheSwitchOff)
{
    TraceLine(L"hello\r\n");
    DWORD type = 0;
    EXPECT_EQ(Raw(kTraceSwitchValue, &type), (std::vector<BYTE>{0, 0}));
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_TRUE(Lines().empty());
}

struct SwitchCase {
    DWORD type;
    std::vector<BYTE> data;
    bool traces;
};

// Only the first byte of the switch decides. {0, 1} and {0, 0, 0, 0, 9} stay off whatever their
// later bytes hold, {7, 0, 0, 0, 0} is on, and a REG_DWORD of 1 counts the same as binary 1.
TEST_F(SettingsTest, SwitchValuesDecideByTheirFirstByteAndAreKept)
{
    const SwitchCase cases[] = {
        {REG_BINARY, {1}, true},
        {REG_BINARY, {0}, false},
        {REG_BINARY, {1, 0}, true},
        {REG_BINARY, {0, 1}, false},
        {REG_DWORD, {1, 0, 0, 0}, true},
        {REG_BINARY, {7, 0, 0, 0, 0}, true},
        {REG_BINARY, {0, 0, 0, 0, 9}, false},
    };
    for (const auto &c : cases) {
        SetRaw(c.type, c.data);
        {
            std::lock_guard l(linesLock);
            lines.clear();
        }
        TraceLine(L"line\r\n");
        EXPECT_EQ(HasLine(L"line\r\n"), c.traces) << "size " << c.data.size();
        DWORD type = 0;
        // Reading back both bytes and type shows that the trace point left an existing switch
        // exactly as it was, whatever its length or type.
        EXPECT_EQ(Raw(kTraceSwitchValue, &type), c.data) << "a present switch is never overwritten";
        EXPECT_EQ(type, c.type);
    }
}

// The switch is read again at each line. "a" comes before tracing is on and "c" after the switch
// is set back to zero, so only "b" is captured.
TEST_F(SettingsTest, SwitchChangeTakesEffectAtTheNextLine)
{
    TraceLine(L"a\r\n");
    EnableTrace();
    TraceLine(L"b\r\n");
    SetRaw(REG_BINARY, {0, 0});
    TraceLine(L"c\r\n");
    EXPECT_EQ(Lines(), std::vector<std::wstring>{L"b\r\n"});
}

// TraceIn and TraceOut frame the given name in IN and OUT banner lines. TraceFormat takes
// printf-style arguments, so 13u through %X gives "D".
TEST_F(SettingsTest, EntryAndExitLinesAndFormatting)
{
    EnableTrace();
    TraceIn("TiltwatchService::ServiceMain");
    TraceFormat(L"dwOpcode: 0x%X\r\n", 13u);
    TraceOut("TiltwatchService::ServiceMain");
    EXPECT_EQ(Lines(),
              (std::vector<std::wstring>{L"===== IN TiltwatchService::ServiceMain =====\r\n", L"dwOpcode: 0xD\r\n",
                                         L"===== OUT TiltwatchService::ServiceMain =====\r\n"}));
}

// A write the store refuses after start (here a full disk) names the store's problem on standard
// error once a run: the trace switch refused after the version stamp adds no second line.
TEST_F(SettingsTest, AStoreThatRefusesAWriteAfterStartIsNamedOnce)
{
    testing::internal::CaptureStderr();
    // Set calls are made to fail with ERROR_DISK_FULL, with a count of 2, so that the version
    // stamp and the trace switch write that follows are both refused.
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_DISK_FULL, 2);
    WriteVersionStamp();
    TraceLine(L"refused\r\n");
    platform::ResetRegistryFaults();
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 checks that the output starts with the prefix. The message must also
    // name a full store and the stamp that was not kept.
    EXPECT_EQ(err.rfind("Tiltwatch: registry store ", 0), 0u) << err;
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    EXPECT_NE(err.find("(the version stamp is not kept)\n"), std::string::npos) << err;
    // Exactly one newline is allowed: the second refusal, from the trace point, must not print
    // another line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(Raw(kVersionStampValue).empty()) << "refused, so not there";
}

TEST_F(SettingsTest, VersionStamp)
{
    // The stamp is 255 bytes of REG_BINARY with only its first four bytes set and the rest zero.
    WriteVersionStamp();
    DWORD type = 0;
    std::vector<BYTE> expected(255, 0);
    expected[0] = 0x01;
    expected[1] = 0x11;
    expected[2] = 0x09;
    expected[3] = 0x25;
    EXPECT_EQ(Raw(kVersionStampValue, &type), expected);
    EXPECT_EQ(type, DWORD(REG_BINARY));
}

TEST_F(SettingsTest, UnreadableKeyWritesNothingAndDoesNotFail)
{
    // With all access to the kit key denied, the trace point can neither read nor create the
    // switch, so it traces nothing and the test runs on. Faults are reset afterwards so the tests
    // that follow see a normal registry.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, kKitKeyPath, KEY_ALL_ACCESS);
    TraceLine(L"x\r\n");
    EXPECT_TRUE(Lines().empty());
    platform::ResetRegistryFaults();
}

} // namespace
