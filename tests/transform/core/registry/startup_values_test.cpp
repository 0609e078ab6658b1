// Start-up values: device configuration defaults, debug switches, device-interface values.
#include <string>
#include <vector>

#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <platform/devices.h>
#include <platform/handles.h>
#include <windows.h>

#include "runtime/customerclass.h"
#include "runtime/debugoptions.h"
#include "core/deviceconfig.h"
#include "runtime/deviceinterface.h"
#include "runtime/registry.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"

using testsupport::RegistryLogCapture;
using testsupport::TempRegistry;

namespace
{

const wchar_t kSaveKey[] = L"Cam\\ZdrSaveProperty";

using Key = platform::UniqueKey;

HKEY OpenSaveKey(Key &k)
{
    RegCreateKeyExW(HKEY_USERS, kSaveKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr);
    return k.Get();
}

} // namespace

// With an empty save key, InitDeviceConfig fills the defaults checked below, logs each read that
// found nothing, and writes BlurControlMode back into the key.
TEST(DeviceConfigDefaults, NoSavedValues)
{
    TempRegistry reg;
    RegistryLogCapture log;
    Key k;
    DeviceConfig config = {};
    config.LedMode = 2; // set before by nobody but kept: not reset
    // NV12Output and ResolutionMap.Count start nonzero so the zero expectations below show the
    // call clears them, rather than the zero-initialised struct leaving them at zero.
    config.NV12Output = 1;
    config.ResolutionMap.Count = 8;
    DeviceConfigState state;
    TnrSetting tnr;
    InitDeviceConfig(OpenSaveKey(k), &config, &state, &tnr);
    EXPECT_EQ(config.TNRLevel, 8u);
    EXPECT_EQ(config.AddPhotoPin, 1u);
    EXPECT_EQ(config.Reserved2, 1u);
    EXPECT_EQ(config.NV12Output, 0u);
    EXPECT_EQ(config.ResolutionMap.Count, 0u);
    EXPECT_EQ(config.LedMode, 2u);
    EXPECT_EQ(tnr.Level, 8u);
    // The TNR level reaches both config.TNRLevel and tnr.Level, and state.m_tnrParams is filled in
    // the same call.
    EXPECT_EQ(state.m_tnrParams[3], 316u);
    EXPECT_EQ(state.m_extFocusMode, 0x40100u);
    EXPECT_EQ(state.m_extWhiteBalanceMode, 1u);
    EXPECT_EQ(state.m_extExposureMode, 1u);
    EXPECT_EQ(state.m_bShutterOffPending, 0u);
    EXPECT_EQ(config.EnableFaceAE, 0u);
    // BlurControlMode was absent, so the call creates it with 1. The "Reset BlurControlMode to
    // BlurMode" line below is logged with that write.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_USERS, kSaveKey, L"BlurControlMode"), 1u);
    // Every listed line must appear. Streaming the line makes a failure name the missing message.
    for (const char *line : {"read wb failed ", "read exposure failed ", "<DMFT>read LastShutterOnMode failed ",
                             "<DMFT>LastShutterOnMode is 0 ", "<DMFT> EnableFaceAE is 0 ",
                             "WriterRegistryWord BlurControlMode: 1", "<DMFT>Reset BlurControlMode to BlurMode "})
        EXPECT_TRUE(log.Has(line)) << line;
}

// Each case rebuilds the save key and checks how EXT_WB and EXT_PHOTOMODE set the white-balance
// fields. The other saved values must come back unchanged in every case, and the present
// BlurControlMode must not be rewritten.
TEST(DeviceConfigDefaults, SavedValues)
{
    TempRegistry reg;
    // photoMode packs a mode in its high 32 bits and a value in its low 32. Traced: "photo mode 1"
    // is (1<<32)|5000, giving mode 1 and temperature 5000 with preset left at 1. "photo mode 2" is
    // (2<<32)|7, giving mode 2 and preset 7 with temperature left at 2800. When wb is 1, the photo
    // value is ignored and mode stays 1.
    struct Case {
        const char *name;
        ULONGLONG wb;
        bool photo;
        ULONGLONG photoMode;
        UINT32 mode, preset, temperature;
    } cases[] = {
        // Fields a case does not reload keep the transform's start values (mode 1, preset 1, 2800 K).
        {"wb 2 without photo mode", 2, false, 0, 2, 4, 2800},
        {"photo mode 1", 2, true, (1ull << 32) | 5000, 1, 1, 5000},
        {"photo mode 2", 2, true, (2ull << 32) | 7, 2, 7, 2800},
        {"wb 1 leaves the mode alone", 1, true, (2ull << 32) | 7, 1, 1, 2800},
    };
    for (const Case &c : cases) {
        // Deleting the whole Cam tree keeps one case's saved values from leaking into the next.
        RegDeleteTreeW(HKEY_USERS, L"Cam");
        TempRegistry::SetQword(HKEY_USERS, kSaveKey, L"EXT_WB", c.wb);
        if (c.photo) TempRegistry::SetQword(HKEY_USERS, kSaveKey, L"EXT_PHOTOMODE", c.photoMode);
        // 0x123456789 needs more than 32 bits, so the check on m_extFocusMode proves the full
        // QWORD is carried into state.
        TempRegistry::SetQword(HKEY_USERS, kSaveKey, L"EXT_FOCUSMODE", 0x123456789ull);
        TempRegistry::SetDword(HKEY_USERS, kSaveKey, L"LastShutterOnMode", 1);
        TempRegistry::SetDword(HKEY_USERS, kSaveKey, L"EnableFaceAE", 1);
        TempRegistry::SetDword(HKEY_USERS, kSaveKey, L"BlurControlMode", 3);
        Key k;
        DeviceConfig config = {};
        DeviceConfigState state;
        TnrSetting tnr;
        InitDeviceConfig(OpenSaveKey(k), &config, &state, &tnr);
        EXPECT_EQ(state.m_wbMode, c.mode) << c.name;
        EXPECT_EQ(state.m_wbPreset, c.preset) << c.name;
        EXPECT_EQ(state.m_wbTemperature, c.temperature) << c.name;
        EXPECT_EQ(state.m_extFocusMode, 0x123456789ull);
        EXPECT_EQ(state.m_bShutterOffPending, 1u);
        EXPECT_EQ(config.EnableFaceAE, 1u);
        EXPECT_EQ(TempRegistry::GetDword(HKEY_USERS, kSaveKey, L"BlurControlMode"), 3u) << "present: kept";
    }
}

// A null key still yields the defaults, and no HKEY_USERS\Cam key appears, so nothing is written
// without a handle.
TEST(DeviceConfigDefaults, NoKeyWritesNothing)
{
    TempRegistry reg;
    DeviceConfig config = {};
    DeviceConfigState state;
    TnrSetting tnr;
    InitDeviceConfig(nullptr, &config, &state, &tnr);
    EXPECT_EQ(state.m_extFocusMode, 0x40100u);
    EXPECT_EQ(state.m_extWhiteBalanceMode, 1u);
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_USERS, L"Cam"));
}

namespace
{

// The first two fields of each row equal the vid and pid passed in the cases below: 0x1111/0x0001
// for the class 1 row and 0x2222/0x0002 for the class 3 row.
const CustomerClassRow kTestTable[] = {
    {0x1111, 0x0001, 0x0000000100000001ull}, // test row: class 1
    {0x2222, 0x0002, 0x0000000300000001ull}, // test row: class 3
};

// Switches go under the HKLM DMFT software key, which is where InitDMFTDebugOptions is shown to
// pick them up.
void SetDebug(const wchar_t *name, DWORD value)
{
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", name, value);
}

} // namespace

TEST(DebugSwitches, Table)
{
    // The table stays installed for all cases and is removed at the end, so other tests see no
    // rows.
    SetCustomerClassTable(kTestTable, 2);
    struct Case {
        const char *name;
        std::vector<std::pair<const wchar_t *, DWORD>> values;
        DWORD vid, pid;
        // expect lists the fields in the order the checks below read them: save input, save
        // output, draw ROI, disable crash detect, check ROI type, delay ms, delay flag, replace
        // HWID.
        DebugOptions expect;
        DWORD vidAfter, pidAfter;
    } cases[] = {
        {"all on",
         {{L"SaveInputSample", 1},
          {L"SaveOutputSample", 2},
          {L"DrawRoiFromFW", 1},
          {L"DisableZDRHealth", 1},
          {L"CheckRoiType", 1},
          {L"DelayPreview", 300}},
         0x2222,
         0x0002,
         {1, 1, 1, 1, 1, 300, 1, 0},
         0x2222,
         0x0002},
        {"class 1 reads nothing",
         {{L"SaveInputSample", 1}, {L"DisableZDRHealth", 1}, {L"VID", 0x0BDA}, {L"PID", 0x5555}},
         0x1111,
         0x0001,
         {},
         0x1111,
         0x0001},
        {"VID without PID", {{L"VID", 0x0BDA}}, 0x2222, 0x0002, {}, 0x2222, 0x0002},
        {"PID 0", {{L"VID", 0x0BDA}, {L"PID", 0}}, 0x2222, 0x0002, {}, 0x2222, 0x0002},
        {"low 16 bits",
         {{L"VID", 0x10046}, {L"PID", 0x1234}},
         0x2222,
         0x0002,
         {0, 0, 0, 0, 0, 0, 0, 1},
         0x0046,
         0x1234},
        {"delay 0", {{L"DelayPreview", 0}}, 0x2222, 0x0002, {}, 0x2222, 0x0002},
        {"zeros stay off", {{L"SaveInputSample", 0}, {L"DrawRoiFromFW", 0}}, 0x2222, 0x0002, {}, 0x2222, 0x0002},
    };
    // In "all on", SaveOutputSample 2 still reads back as 1, and DisableZDRHealth drives
    // m_bDisableCrashDetect. In "class 1 reads nothing", the class 1 device ignores every switch,
    // and its vid and pid stay as passed. VID alone or PID 0 leaves the HWID unchanged. In "low 16
    // bits", VID 0x10046 becomes 0x0046 and m_bReplaceHwid becomes 1.
    for (const Case &c : cases) {
        // A fresh registry per case keeps switches from one case out of the next.
        TempRegistry reg;
        for (auto &[name, value] : c.values)
            SetDebug(name, value);
        // The call can rewrite vid and pid through the pointers, so each case works on copies of
        // its inputs.
        DWORD vid = c.vid, pid = c.pid;
        DebugOptions o;
        InitDMFTDebugOptions(&vid, &pid, &o);
        EXPECT_EQ(o.m_bSaveInputSample, c.expect.m_bSaveInputSample) << c.name;
        EXPECT_EQ(o.m_bSaveOutputSample, c.expect.m_bSaveOutputSample) << c.name;
        EXPECT_EQ(o.m_bDrawRoiFromFW, c.expect.m_bDrawRoiFromFW) << c.name;
        EXPECT_EQ(o.m_bDisableCrashDetect, c.expect.m_bDisableCrashDetect) << c.name;
        EXPECT_EQ(o.m_bCheckRoiType, c.expect.m_bCheckRoiType) << c.name;
        EXPECT_EQ(o.m_delayPreviewMs, c.expect.m_delayPreviewMs) << c.name;
        EXPECT_EQ(o.m_bDelayPreview, c.expect.m_bDelayPreview) << c.name;
        EXPECT_EQ(o.m_bReplaceHwid, c.expect.m_bReplaceHwid) << c.name;
        EXPECT_EQ(vid, c.vidAfter) << c.name;
        EXPECT_EQ(pid, c.pidAfter) << c.name;
    }
    // Passing null with count 0 removes the test rows again.
    SetCustomerClassTable(nullptr, 0);
}

// With no DMFT key at all, every logged line must be one of the four known kinds, so a missing key
// adds no read-failure messages. Once switches exist, the replaced VID and PID are logged as
// four-digit upper-case hex: 0x4F2 shows as 0x04F2.
TEST(DebugSwitches, LogsAndMissingKey)
{
    TempRegistry reg;
    RegistryLogCapture log;
    DWORD vid = 0x2222, pid = 2;
    DebugOptions o;
    InitDMFTDebugOptions(&vid, &pid, &o);
    for (const std::string &line : log.Lines())
        EXPECT_TRUE(line.rfind("Current process", 0) == 0 || line.rfind("Current Process SID: ", 0) == 0 ||
                    line.find("<Debug> m_bSaveInputSample: 0, m_bSaveOutputSample: 0") != std::string::npos ||
                    line.find("CZdDMFT::InitDMFTDebugOptions") != std::string::npos)
            << line;
    SetDebug(L"DrawRoiFromFW", 1);
    SetDebug(L"VID", 0x4F2);
    SetDebug(L"PID", 0xB6CB);
    // The log is cleared so the checks below match only the second call.
    log.Clear();
    InitDMFTDebugOptions(&vid, &pid, &o);
    EXPECT_TRUE(log.Has("ReadRegistryWord DrawRoiFromFW: 1"));
    EXPECT_TRUE(log.Has("<Debug> Need Draw Roi From FW"));
    EXPECT_TRUE(log.Has("<Debug> Replace HWID with VID=0x04F2, PID=0xB6CB"));
}

// ---- device-interface values ----

namespace
{

// kCategory2 is the same USB instance as kPath under a second interface class GUID. It lets the
// tests see whether values on another interface of the device are touched.
const std::wstring kPath =
    L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
const std::wstring kCategory2 =
    L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL";
// kEnumParams is the hardware key of the instance in kPath: the same VID_04F2&PID_B6CB&MI_00 and
// 6&1A2B3C4D&0&0000 parts.
const wchar_t kEnumParams[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000\\"
                              L"Device Parameters";
const std::wstring kPlatform = PLATFORM_DMFT_CLSID_STRING;

// The platform layer maps the interface path to its registry key, and Device Parameters is
// appended. All helpers below go through this, so setup and checks use the key the functions under
// test read and write.
std::wstring InterfaceKey(const std::wstring &path)
{
    std::wstring key;
    platform::DeviceInterfaceKeyPath(path, &key);
    return key + L"\\Device Parameters";
}

void SetInterfaceDword(const std::wstring &path, const wchar_t *name, DWORD value)
{
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, InterfaceKey(path).c_str(), name, value);
}

bool InterfaceHas(const std::wstring &path, const wchar_t *name)
{
    return TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, InterfaceKey(path).c_str(), name);
}

// Each entry gets its own NUL, and one more NUL ends the list. {"A","B"} becomes A\0B\0\0, five
// WCHARs or 10 bytes, while {} becomes a single NUL. The type parameter lets a test store the same
// bytes as REG_SZ.
void SetChain(const std::vector<std::wstring> &entries, DWORD type = REG_MULTI_SZ)
{
    std::wstring text;
    for (const std::wstring &e : entries)
        text += e + L'\0';
    text += L'\0';
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                    nullptr);
    RegSetValueExW(k, L"CameraDeviceMftClsidChain", 0, type, reinterpret_cast<const BYTE *>(text.data()),
                   DWORD(text.size() * sizeof(WCHAR)));
    RegCloseKey(k);
}

} // namespace

TEST(DeviceInterfaceValues, ChainType)
{
    const std::wstring own = OwnDmftClsidString();
    EXPECT_EQ(own, L"{9DF42396-2789-44F7-803B-10299788AF04}");
    // A lower-cased platform CLSID must not match, which shows the comparison is case-sensitive.
    std::wstring lower = kPlatform;
    for (wchar_t &c : lower)
        c = wchar_t(towlower(c));
    // Type 1 means platform then own, type 2 means own then platform, type 3 means platform on
    // both sides of own, and 0 covers everything else. {own, {X}, kPlatform} gives 2, so the
    // entries need not be adjacent. With the platform CLSID fourth, the result is 0.
    struct Case {
        std::vector<std::wstring> entries;
        UINT32 type;
    } cases[] = {
        {{kPlatform, own}, 1},
        {{own, kPlatform}, 2},
        {{kPlatform, own, kPlatform}, 3},
        {{kPlatform}, 0},
        {{lower, own}, 0},
        {{}, 0},
        {{own, L"{X}", kPlatform}, 2},
        {{own, L"{X}", L"{Y}", kPlatform}, 0}, // only the first three count
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetDMFTChainType(c.entries, own), c.type);

    // With the interface missing, the value missing or the value not REG_MULTI_SZ, the call falls
    // back to 3 and m_bPlatformDMFTExist stays 0.
    TempRegistry reg;
    DeviceInterfaceState state;
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 3u) << "interface missing";
    platform::AddDeviceInterface(kPath);
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 3u) << "value missing";
    SetChain({kPlatform, own}, REG_SZ);
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 3u) << "not REG_MULTI_SZ";
    EXPECT_EQ(state.m_bPlatformDMFTExist, 0u);
    SetChain({kPlatform, own});
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 1u);
    EXPECT_EQ(state.m_bPlatformDMFTExist, 1u);
    // An empty REG_MULTI_SZ is read, and gives 0 rather than the fallback 3.
    SetChain({});
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 0u) << "empty REG_MULTI_SZ";
    // A chain without its final NUL still splits inside the bytes returned.
    std::wstring raw = kPlatform + L'\0' + own;
    // The value is first written as an empty string so the key exists before RegOpenKeyExW. raw
    // then replaces it with kPlatform, one NUL and own, with no closing NUL.
    TempRegistry::SetString(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), L"CameraDeviceMftClsidChain", L"");
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), 0, KEY_ALL_ACCESS, &k);
    RegSetValueExW(k, L"CameraDeviceMftClsidChain", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(raw.data()),
                   DWORD(raw.size() * sizeof(WCHAR)));
    RegCloseKey(k);
    CheckPlatformDMFTExist(kPath, &state);
    EXPECT_EQ(state.m_dmftChainType, 1u);
}

TEST(DeviceInterfaceValues, ColourAndTranslationDecisions)
{
    // The checks only depend on kOld being below k24H2.
    const DWORD kOld = 22631, k24H2 = 26100;
    struct Case {
        const char *name;
        bool ir;
        DWORD build;
        WORD vid, pid;
        UINT32 chainType;
        bool overrideBefore, mjpgBefore, categoryBefore, enumBefore;
        // override is FSColorInfoOverride on kPath, mjpg is MJPGTranslationSubType on kPath,
        // category is FSColorInfoOverride on kCategory2, and enum is UVC-FSColorInfoOverride in
        // kEnumParams.
        bool overrideAfter, mjpgAfter, categoryAfter, enumAfter;
    } cases[] = {
        {"IR deletes the override only", true, k24H2, 0x04F2, 0xB6CB, 1, true, true, true, true, false, true, false,
         false},
        {"24H2 colour, platform first: write", false, k24H2, 0x04F2, 0xB6CB, 1, false, true, true, true, true, true,
         true, true},
        {"24H2 default chain type: write", false, k24H2, 0x04F2, 0xB6CB, 3, false, false, false, false, true, false,
         false, false},
        {"24H2 chain type 0: delete both", false, k24H2, 0x04F2, 0xB6CB, 0, true, true, true, true, false, false, false,
         false},
        {"24H2 chain type 2: delete both", false, k24H2, 0x04F2, 0xB6CB, 2, true, true, true, true, false, false, false,
         false},
        {"24H2 listed module: delete both", false, k24H2, 0x5959, 0x0118, 1, true, true, true, true, false, false,
         false, false},
        {"older build: delete override", false, kOld, 0x04F2, 0xB6CB, 1, true, true, true, true, false, true, false,
         false},
        {"older build, listed: delete both", false, kOld, 0x3277, 0x009D, 1, true, true, false, false, false, false,
         false, false},
        {"delete with no override stops early", false, kOld, 0x04F2, 0xB6CB, 1, false, true, true, true, false, true,
         true, true},
    };
    // IR removes all three overrides but keeps MJPGTranslationSubType. On k24H2, chain types 1 and
    // 3 write the override, while types 0 and 2 remove all four values. The two listed VID/PID
    // pairs remove all four even with type 1. On kOld, only the overrides go unless the module is
    // listed. With no override on kPath, the removal stops before the other values are touched.
    for (const Case &c : cases) {
        TempRegistry reg;
        platform::AddDeviceInterface(kPath);
        platform::AddDeviceInterface(kCategory2);
        if (c.overrideBefore) SetInterfaceDword(kPath, L"FSColorInfoOverride", 7);
        if (c.mjpgBefore)
            TempRegistry::SetString(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), L"MJPGTranslationSubType",
                                    L"NV12");
        if (c.categoryBefore) SetInterfaceDword(kCategory2, L"FSColorInfoOverride", 7);
        // Both branches write to kEnumParams, so the key exists in every case and enumAfter checks
        // only the value.
        if (c.enumBefore)
            TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kEnumParams, L"UVC-FSColorInfoOverride", 7);
        else
            TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kEnumParams, L"Other", 7);

        UpdateColorInfoValues(kPath, c.ir, c.build, c.vid, c.pid, c.chainType);

        EXPECT_EQ(InterfaceHas(kPath, L"FSColorInfoOverride"), c.overrideAfter) << c.name;
        if (c.overrideAfter) {
            // Every writing case stores 0x01050102.
            EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), L"FSColorInfoOverride"),
                      0x01050102u)
                << c.name;
        }
        EXPECT_EQ(InterfaceHas(kPath, L"MJPGTranslationSubType"), c.mjpgAfter) << c.name;
        EXPECT_EQ(InterfaceHas(kCategory2, L"FSColorInfoOverride"), c.categoryAfter) << c.name;
        EXPECT_EQ(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, kEnumParams, L"UVC-FSColorInfoOverride"), c.enumAfter)
            << c.name;
    }
}

// On an MI_02 path, the Enum value keeps its 7 and "not MI_00" is logged. On MI_00, a missing
// value is not created and a present one is overwritten with 0x01050102.
TEST(DeviceInterfaceValues, EnumValueOnlyForFirstInterface)
{
    TempRegistry reg;
    RegistryLogCapture log;
    const wchar_t second[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04F2&PID_B6CB&MI_02\\6&1A2B3C4D&0&0002\\"
                             L"Device Parameters";
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, second, L"UVC-FSColorInfoOverride", 7);
    ChangeHardwareKeyColorInfo(L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_02#6&1A2B3C4D&0&0002#{X}\\GLOBAL", FALSE);
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, second, L"UVC-FSColorInfoOverride"), 7u);
    EXPECT_TRUE(log.Has("not MI_00"));
    // Missing on the first interface: nothing is created.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kEnumParams, L"Other", 1);
    ChangeHardwareKeyColorInfo(kPath, FALSE);
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, kEnumParams, L"UVC-FSColorInfoOverride"));
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kEnumParams, L"UVC-FSColorInfoOverride", 7);
    ChangeHardwareKeyColorInfo(kPath, FALSE);
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, kEnumParams, L"UVC-FSColorInfoOverride"), 0x01050102u);
}

// Without the interface the call returns false and logs CR = 55. The first call on an existing
// interface writes ResetBasicSettings = 1 and returns true. The second call finds the marker and
// returns false.
TEST(DeviceInterfaceValues, ResetMarkerOnce)
{
    TempRegistry reg;
    RegistryLogCapture log;
    EXPECT_FALSE(CheckResetBasicSettings(kPath)) << "no interface";
    EXPECT_TRUE(log.Has("<DMFT>Open device interface registry key for Query value fail, CR = 55"));
    platform::AddDeviceInterface(kPath);
    EXPECT_TRUE(CheckResetBasicSettings(kPath));
    EXPECT_TRUE(log.Has("<DMFT>Open device interface registry key for Query value OK"));
    EXPECT_TRUE(log.Has("First Initialization, Write ResetBasicSettings Registry"));
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), L"ResetBasicSettings"), 1u);
    EXPECT_FALSE(CheckResetBasicSettings(kPath));
}

// Support is 1 only when the device node exists, the boolean property is nonzero and
// FSMEnableMSEffects is exactly 1. An effects value of 2 or a property of 0 gives 0.
TEST(DeviceInterfaceValues, CameraEffectsSupport)
{
    const DEVPROPKEY mep = {{0x6EDC630D, 0xC2E3, 0x43B7, {0xB2, 0xD1, 0x20, 0x52, 0x5A, 0x1A, 0xF1, 0x20}}, 4};
    const wchar_t instance[] = L"USB\\VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000";
    struct Case {
        const char *name;
        bool node;
        int property; // -1 none
        int effects;  // -1 none
        UINT32 supported;
    } cases[] = {
        {"all there", true, 0xFF, 1, 1},
        {"effects without the package", true, -1, 1, 0},
        {"package without effects", true, 0xFF, -1, 0},
        {"effects value 2", true, 0xFF, 2, 0},
        {"property 0", true, 0, 1, 0},
        {"no device node", false, 0xFF, 1, 0},
    };
    for (const Case &c : cases) {
        TempRegistry reg;
        platform::AddDeviceInterface(kPath);
        if (c.node) platform::AddDeviceNode(instance);
        if (c.property >= 0) {
            BYTE b = BYTE(c.property);
            platform::SetDeviceInterfaceProperty(kPath, mep, DEVPROP_TYPE_BOOLEAN, &b, 1);
        }
        if (c.effects >= 0) SetInterfaceDword(kPath, L"FSMEnableMSEffects", DWORD(c.effects));
        DeviceInterfaceState state;
        RegistryLogCapture log;
        EXPECT_EQ(InitMePSupport(kPath, &state), BOOL(c.supported)) << c.name;
        EXPECT_EQ(state.m_bMepSupported, c.supported) << c.name;
        // The instance ID is expected even in "no device node", so it does not depend on the node
        // existing.
        EXPECT_EQ(state.m_deviceInstanceId, instance) << c.name;
        if (c.property == 0xFF && c.node) {
            // A property byte of 0xFF appears in the log as ffffffff.
            EXPECT_TRUE(log.Has("<DMFT>Get property size = 1, property value = ffffffff")) << c.name;
        }
    }
    DeviceInterfaceState state;
    // A path with no registered interface returns FALSE.
    EXPECT_FALSE(InitMePSupport(L"\\\\?\\HID#VID_1#2#{X}", &state));
}

TEST(DeviceInterfaceValues, UncalledOperations)
{
    TempRegistry reg;
    platform::AddDeviceInterface(kPath);
    UINT32 format = 0;
    // With no MJPGTranslationSubType yet, the read fails. A change to 263 returns true once, then
    // false because the value already matches, and a request for 5 returns false. The stored 263
    // then reads back.
    EXPECT_FALSE(GetOSDecodeFormat(kPath, &format));
    EXPECT_TRUE(ChangeMJPGTranslationSubType(kPath, 263));
    EXPECT_FALSE(ChangeMJPGTranslationSubType(kPath, 263)) << "no change needed";
    EXPECT_FALSE(ChangeMJPGTranslationSubType(kPath, 5));
    EXPECT_TRUE(GetOSDecodeFormat(kPath, &format));
    EXPECT_EQ(format, 263u);
    // A 0 orientation with no value present returns true and creates nothing, while 180 is stored.
    // The delete returns true while the value exists and false once it is gone.
    EXPECT_TRUE(WriteSensorOrientation(kPath, 0)) << "missing counts as 0: nothing to do";
    EXPECT_FALSE(InterfaceHas(kPath, L"FSSensorOrientation"));
    EXPECT_TRUE(WriteSensorOrientation(kPath, 180));
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, InterfaceKey(kPath).c_str(), L"FSSensorOrientation"), 180u);
    EXPECT_TRUE(DeleteMJPGTranslationSubType(kPath));
    EXPECT_FALSE(DeleteMJPGTranslationSubType(kPath));
}
