// Customer start-up as one table: customer class and word, camera and firmware, BIOS results,
// certification run and privacy inputs -> device configuration and start-up switches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "customize/cameralists.h"
#include "customize/startup.h"
#include "support/core_trace.h"
#include "support/registry_fixture.h"

namespace
{

using Check =
    std::function<void(const DeviceConfig &, const CustomerState &, uint64_t word, uint32_t rotation, UINT32 tnr)>;

// One table row. `arrange` runs after the fixture has filled the context and state and before
// start-up, so it can set BIOS results, certification or privacy inputs, or swap `ctx.data`.
// `check` then receives the configuration, the state, the word, the rotation and the TNR level
// that start-up left behind.
struct StartupCase {
    const char *name;
    WORD vid, pid;
    BYTE cls;       // customer class of the test row (255: no row)
    DWORD subclass; // subclass bits of the test row
    std::function<void(StartupContext &, CustomerState &)> arrange;
    Check check;
    const char *logLine = nullptr; // a line the start-up must log
};

// Leaves the context and state exactly as the test body built them, so only the row's class and
// subclass drive start-up.
void NoArrange(StartupContext &, CustomerState &) {}

// Replaces `ctx.data`, which the test body set before `arrange`. The row's own customer row, if
// any, is therefore no longer seen, and only the parsed device line for 2222:0001 counts.
void WithProfileOf2222_0001(StartupContext &ctx, CustomerState &)
{
    // Static because `ctx` keeps only a pointer that start-up reads after this function returns; a
    // local would be gone by then. It is parsed once and shared by every row that uses this
    // arrange.
    static const CustomerData data = [] {
        CustomerData d;
        // The parse result is not checked; the expectations in the rows that use it show whether
        // the line was taken.
        ParseCustomerData("device 2222 0001 OutputYuvFromMjpg=0 NV12Output=1 DecodeToNV12=1\n", &d);
        return d;
    }();
    ctx.data = &data;
}

// Built when the suite is instantiated; each row is copied into its own parameterised test.
std::vector<StartupCase> Cases()
{
    return {
        {"UnknownCameraTakesGeneralBranch", 0x1234, 0x5678, 255, 0, NoArrange,
         [](auto &c, auto &s, uint64_t w, uint32_t, UINT32 tnr) {
             // With no customer row (class 255) the word ends as exactly 1. `AddPhotoPin` starts
             // at 1 in the test body, so expecting 0 shows that start-up clears it. The TNR level
             // starts at 8 and must stay 8.
             EXPECT_EQ(w, 1u);
             EXPECT_EQ(c.AddPhotoPin, 0u);
             EXPECT_EQ(c.OutputYuvFromMjpg, 1u);
             EXPECT_EQ(s.m_bSupportHWMjpegDecode, 1);
             EXPECT_EQ(c.EnableRGB24Output, 0u);
             EXPECT_EQ(c.EnableTNR, 0u);
             EXPECT_EQ(c.EnableFaceAE, 0u);
             EXPECT_EQ(s.m_bCheckFaceAuthMode, 1u);
             EXPECT_EQ(tnr, 8u);
         },
         "<DMFT> GENERAL_SUBSCRIBER device plug in."},
        {"QjAddsBit8AndTnr18", 0x1111, 0x0001, 1, 0x100000 | 0x2 | 0x10, NoArrange,
         [](auto &c, auto &, uint64_t w, uint32_t, UINT32 tnr) {
             // Subclass 0x100000 | 0x2 | 0x10 must set bit 0x8 of the word, keep the photo pin and
             // raise the level in both the configuration and the TNR setting from 8 to 18.
             EXPECT_EQ(w & 0x8, 0x8u);
             EXPECT_EQ(c.AddPhotoPin, 1u);
             EXPECT_EQ(c.FlipCapable, 1u);
             EXPECT_EQ(c.HideIR, 1u);
             EXPECT_EQ(c.TNRLevel, 18u);
             EXPECT_EQ(tnr, 18u);
         },
         "<DMFT> QJ_MARQUEL_CLASS SUB_TNR18 device plug in."},
        {"QjSensorIqFirstOfList", 0x0408, 0x545F, 1, 0, NoArrange,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // The first camera of the sensor-IQ list turns sensor IQ on and leaves HDR off; the
             // photo pin is cleared even with subclass 0.
             EXPECT_EQ(c.AddPhotoPin, 0u);
             EXPECT_EQ(s.m_bSensorIQ, 1u);
             EXPECT_EQ(s.m_bVideoHdr, 0u);
         },
         "<DMFT> QJ support sensor IQ"},
        {"QjSensorIqLastOfListAndHdr", 0x3277, 0x00D5, 1, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             // The last camera of the list expects sensor IQ off and video HDR on.
             EXPECT_EQ(s.m_bSensorIQ, 0u);
             EXPECT_EQ(s.m_bVideoHdr, 1u);
         }},
        {"QjNoSensorIqUnderHlk", 0x50C8, 0x0616, 1, 0, [](auto &, auto &s) { s.m_bHLKRunning = 1; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bSensorIQ, 0u); }},
        {"RwWithoutBit4KeepsPhotoPin", 0x2222, 0x0001, 2, 0x10, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             // `AddPhotoPin` was already 1 on entry, so this checks that this class and subclass
             // do not clear it.
             EXPECT_EQ(c.AddPhotoPin, 1u);
             EXPECT_EQ(c.HideIR, 1u);
         }},
        {"KruvNoAndAddPhotoPinEndsWithPhotoPin", 0x3333, 0x0001, 8, 0x4 | 0x2, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32 tnr) {
             // The photo pin must survive, and the TNR setting must end at 20 although the
             // configuration started at 8.
             EXPECT_EQ(c.AddPhotoPin, 1u);
             EXPECT_EQ(tnr, 20u);
         }},
        {"ShanghaiQlixWinsOverSarnKo", 0x4444, 0x0001, 6, 0x1000 | 0x2000 | 0x80, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32 tnr) {
             // Both competing subclass bits are set; a level of 40 in both places shows which
             // branch decides.
             EXPECT_EQ(c.TNRLevel, 40u);
             EXPECT_EQ(tnr, 40u);
         },
         "<DMFT> TAMSEL_SHANGHAI_CLASS QLIX-AVC device plug in."},
        {"JapanTnr40BlockedByBiosId", 0x5555, 0x0001, 3, 0x80 | 0x20, [](auto &, auto &s) { s.m_biosIdBlock = 1; },
         [](auto &c, auto &, uint64_t, uint32_t, UINT32 tnr) {
             // With `m_biosIdBlock` set, the level stays at the starting 8 and RGB24 from decoded
             // YUY2 stays off.
             EXPECT_EQ(c.TNRLevel, 8u);
             EXPECT_EQ(tnr, 8u);
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 0u);
         }},
        {"JapanT40BlockedBySupportTnrBlack", 0x04F2, 0xB6C2, 3, 0,
         [](auto &, auto &s) { s.BiosFlags().supportTNRBlack = 1; },
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // `supportTNRBlack` from the BIOS flags holds the level at 8 and turns the MJPEG
             // fallback decode on.
             EXPECT_EQ(c.TNRLevel, 8u);
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 0u);
             EXPECT_EQ(s.m_bMjpegFallbackDecode, 1);
         }},
        {"JapanT40FirstOfList", 0x04F2, 0xB6C2, 3, 0, NoArrange,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // The same camera without that BIOS flag: level 40 and RGB24 on.
             EXPECT_EQ(c.TNRLevel, 40u);
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 1u);
             EXPECT_EQ(s.m_bMjpegFallbackDecode, 0); // list DK without supportTNRBlack
         },
         "<DMFT> m_bSupportHWMjpegDecode is TRUE"},
        {"JapanD1WithoutBiosFlags", 0x04F2, 0xB6EA, 3, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bMjpegFallbackDecode, 0); }},
        {"JapanD1WithSupportAIBlack", 0x04F2, 0xB6EA, 3, 0, [](auto &, auto &s) { s.BiosFlags().supportAIBlack = 1; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bMjpegFallbackDecode, 1); }},
        {"JapanD1WithHlkAndPrivacyBios", 0x5986, 0x11CE, 3, 0,
         [](auto &, auto &s) { s.m_bHLKRunning = 1, s.m_bPrivacyBiosMatch = 1; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bMjpegFallbackDecode, 1); }},
        {"JapanVgaBitKeepsRgbT", 0x04F2, 0xB6EE, 3, 0x8, NoArrange,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // Subclass bit 0x8 on a camera outside the blur module list keeps RGB24 on and logs
             // the VGA line.
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 1u);
             EXPECT_EQ(s.m_bMjpegFallbackDecode, 0);
         },
         "<DMFT> AddRegistryForVGA for VGA."},
        {"JapanVgaBitClearsRgbOfBlurModule", 0x5986, 0x114D, 3, 0x8, NoArrange,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // The same 0x8 bit on a blur module marks it as such and turns RGB24 off.
             EXPECT_EQ(s.m_bBlurModule, 1u);
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 0u);
         }},
        {"JapanBiosIdMatchedTnr40", 0x5555, 0x0002, 3, 0, [](auto &, auto &s) { s.m_biosIdMatched = 1; },
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             // No subclass bits at all; only `m_biosIdMatched` from `arrange` brings level 40.
             EXPECT_EQ(c.TNRLevel, 40u);
             EXPECT_EQ(c.RGB24FromDecodedYuy2, 1u);
         },
         "<DMFT> TAMSEL_JAPAN_CLASS SUB_TNR40 device plug in by BIOS ID enable."},
        {"JapanRotate270", 0x5986, 0x119B, 3, 0, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t rotation, UINT32) {
             // The rotation value 3 must appear both in the configuration and in the separate
             // rotation output.
             EXPECT_EQ(c.RotateDegreeValue, 3u);
             EXPECT_EQ(rotation, 3u);
         }},
        {"JapanOldFirmwareStillDecodesInHardware", 0x04F2, 0xB6BE, 3, 0, [](auto &ctx, auto &) { ctx.fwRev2 = 69; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bSupportHWMjpegDecode, 1); },
         "<DMFT> m_bSupportHWMjpegDecode is false because old FW"},
        {"JapanDtaTLastOfList", 0x5986, 0x11E1, 3, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_DisableTouchAE, 1u); }},
        {"JapanDtaTNeighbourOutside", 0x5986, 0x11E2, 3, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_DisableTouchAE, 0u); }},
        {"AioLenovoVidClearsBiosId", 0x17EF, 0x0001, 5, 0x10 | 0x400, [](auto &, auto &s) { s.m_biosIdMatched = 1; },
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // `m_biosIdMatched` is set on entry; vendor 0x17EF must clear it while subclass 0x10
             // | 0x400 sets the other switches.
             EXPECT_EQ(s.m_biosIdMatched, 0u);
             EXPECT_EQ(c.HideIR, 1u);
             EXPECT_EQ(c.SkinBeautify, 1u);
             EXPECT_EQ(s.m_bPerFrameHook, 1u);
         }},
        {"FenmoLedMode", 0x6666, 0x0001, 7, 0x10000, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             EXPECT_EQ(c.LedMode, 2u);
             EXPECT_EQ(c.FlipCapable, 1u);
         }},
        {"ParvelResolutionMap", 0x7777, 0x0001, 10, 0x8000 | 0x8, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             // The map must hold 8 entries; only the last one, index 7, is checked for its format
             // code and height.
             EXPECT_EQ(c.ResolutionMap.Count, 8u);
             EXPECT_EQ(c.ResolutionMap.Entries[7].VideoFormatCode, 259u);
             EXPECT_EQ(c.ResolutionMap.Entries[7].Height, 180u);
             EXPECT_EQ(c.SwAutoFlicker, 1u);
         }},
        {"Class11ReadsGeneralBits", 0x8888, 0x0001, 11, 0x20000, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             EXPECT_EQ(c.EnableCustomRotation, 1u);
             EXPECT_EQ(c.AddPhotoPin, 1u);
         }},
        {"OvikRangeFirstWithShutter", 0x0408, 0x4071, 255, 0, [](auto &, auto &s) { s.m_bPrivacyShutter = 1; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             // With a privacy shutter reported, the first PID of the range gives privacy type 3.
             EXPECT_EQ(s.m_bOvikCamera, 1u);
             EXPECT_EQ(s.m_privacyType, 3u);
         }},
        {"OvikRangeLastWithoutShutter", 0x0408, 0x407F, 255, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             // Without a shutter, the last PID of the range gives privacy type 1.
             EXPECT_EQ(s.m_bOvikCamera, 1u);
             EXPECT_EQ(s.m_privacyType, 1u);
         }},
        {"OvikRangeNeighbourOutside", 0x0408, 0x4080, 255, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_bOvikCamera, 0u); }},
        {"WevoPreset", 0x0408, 0x3084, 255, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             EXPECT_EQ(s.m_bWevoCamera, 1u);
             EXPECT_EQ(s.m_privacyType, 3u);
             EXPECT_EQ(s.m_privacyPictureKind, 6u);
         }},
        {"PictureModulePreset", 0x5858, 0x1008, 255, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             EXPECT_EQ(s.m_bPrivacyPictureModule, 1u);
             EXPECT_EQ(s.m_privacyType, 1u);
             EXPECT_EQ(s.m_privacyPictureKind, 7u);
         }},
        {"FormatFilterOffPresetType0", 0x04F2, 0xB6F0, 255, 0, [](auto &, auto &s) { s.m_privacyType = 5; },
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             // The privacy type starts at 5 through `arrange`, and this camera must reset it to 0.
             EXPECT_EQ(s.m_bFormatFilterOff, 1u);
             EXPECT_EQ(s.m_privacyType, 0u);
         }},
        {"PrivacyRangeBitThenB776Kind5", 0x04F2, 0xB776, 0, 0x4000000, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_privacyPictureKind, 5u); }},
        {"PrivacyRangeBitKind1", 0x9999, 0x0001, 0, 0x4000000, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) { EXPECT_EQ(s.m_privacyPictureKind, 1u); }},
        {"StillPinOffAndMaxWindow", 0x13D3, 0x56A6, 255, 0, NoArrange,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // Besides the two switches, start-up must log the still-pin line.
             EXPECT_EQ(c.DisableStillPin, 1u);
             EXPECT_EQ(s.m_bRoiMaxWindow, 1u);
         },
         "Set DisableStillPin = 1"},
        {"IrMjpegPatch", 0x0408, 0x70A0, 255, 0, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) { EXPECT_EQ(c.IrMjpegPatch, 1u); }},
        {"Rotate90", 0x5986, 0x0546, 255, 0, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t rotation, UINT32) {
             EXPECT_EQ(c.RotateDegreeValue, 1u);
             EXPECT_EQ(rotation, 1u);
         }},
        {"FrameRateAndDarkFrame", 0x5986, 0x11A6, 255, 0, NoArrange,
         [](auto &, auto &s, uint64_t, uint32_t, UINT32) {
             EXPECT_EQ(s.m_bFrameRateControl, 1u);
             EXPECT_EQ(s.m_bDarkFrameControl, 1u);
         }},
        {"Tnr40ByCameraRule", 0x5986, 0x11C9, 255, 0, NoArrange,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32 tnr) {
             EXPECT_EQ(c.TNRLevel, 40u);
             EXPECT_EQ(tnr, 40u);
         }},
        {"MepSupportLogged", 0x1234, 0x0002, 255, 0, [](auto &ctx, auto &) { ctx.mepSupported = 1; },
         [](auto &, auto &, uint64_t, uint32_t, UINT32) {}, "Detect MEP support so disable Zendari AI"},
        // An integrator's device profile overrides the final block; the next PID keeps it.
        {"DeviceProfileHasTheLastWord", 0x2222, 0x0001, 255, 0, WithProfileOf2222_0001,
         [](auto &c, auto &s, uint64_t, uint32_t, UINT32) {
             // The device profile's values must win over what the earlier blocks decided.
             // `ExpandTo1080p` stays 0, while hardware MJPEG decode stays on.
             EXPECT_EQ(c.OutputYuvFromMjpg, 0u);
             EXPECT_EQ(c.NV12Output, 1u);
             EXPECT_EQ(c.DecodeToNV12, 1u);
             EXPECT_EQ(c.ExpandTo1080p, 0u);
             EXPECT_EQ(s.m_bSupportHWMjpegDecode, 1);
         },
         "<DMFT> device profile sets OutputYuvFromMjpg = 0"},
        {"DeviceProfileOfAnotherCameraIgnored", 0x2222, 0x0002, 255, 0, WithProfileOf2222_0001,
         [](auto &c, auto &, uint64_t, uint32_t, UINT32) {
             // The profile names PID 0001 only, so PID 0002 keeps the general-branch values, for
             // example `OutputYuvFromMjpg` = 1.
             EXPECT_EQ(c.OutputYuvFromMjpg, 1u);
             EXPECT_EQ(c.NV12Output, 0u);
             EXPECT_EQ(c.DecodeToNV12, 0u);
         }},
    };
}

// Parameterised over `StartupCase`; the class needs no members.
class StartupTable : public ::testing::TestWithParam<StartupCase>
{
};

TEST_P(StartupTable, DecidesConfigurationAndSwitches)
{
    const StartupCase &tc = GetParam();
    // Gives start-up its own registry for this test only.
    testsupport::TempRegistry registry;
    // Opened before start-up so that every line it logs is captured for the `logLine` search.
    ScopedDmftTrace trace;
    CustomerData data; // test rows only
    // Class 255 means no row, so start-up sees an empty customer list for that camera.
    if (tc.cls != 255) data.customerRows.push_back({tc.vid, tc.pid, MakeSubscriberWord(tc.cls, tc.subclass)});
    StartupContext ctx;
    ctx.vid = tc.vid;
    ctx.pid = tc.pid;
    ctx.data = &data;
    // Every unit creation fails with E_NOTIMPL. That is why the Wevo and Ovik units are expected
    // to stay null after start-up.
    ctx.createUnit = [](REFGUID, HRESULT *hr) -> ExtUnitBase * {
        *hr = E_NOTIMPL; // no customer unit on the test camera
        return nullptr;
    };
    // These starting values are what the checks compare against. For example, expecting
    // `AddPhotoPin` = 0 proves start-up cleared it, and expecting TNR 8 proves it left the level
    // alone.
    DeviceConfig config;
    config.TNRLevel = 8;
    config.AddPhotoPin = 1;
    CustomerState state;
    // Runs last, so it can overwrite anything set above, including `ctx.data`.
    tc.arrange(ctx, state);
    uint64_t word = 0;
    uint32_t rotation = 0;
    TnrSetting tnr;
    tnr.Level = 8;
    std::unique_ptr<ExtUnitBase> wevo, ovik;
    // All outputs are passed by address; the word, rotation and TNR level are read back only
    // through these pointers.
    RunCustomerStartup(ctx, {&config, &state, &word, &rotation, &tnr, &wevo, &ovik});
    // `Level` is read with `load()`, the way start-up's result is taken from the TNR setting.
    tc.check(config, state, word, rotation, tnr.Level.load());
    EXPECT_EQ(wevo, nullptr);
    EXPECT_EQ(ovik, nullptr);
    // Substring search, so a row only needs to name a part of the logged line.
    if (tc.logLine) {
        bool found = false;
        for (const std::string &line : trace.Lines())
            found = found || line.find(tc.logLine) != std::string::npos;
        EXPECT_TRUE(found) << tc.logLine;
    }
}

// Each row's `name` becomes its test name, so names must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Customer, StartupTable, ::testing::ValuesIn(Cases()),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// A start-up with a saved-values key of its own and one customer row of the test's.
class StartupWithKey : public ::testing::Test
{
  protected:
    // Constructed before `SetUp` runs, so the key below is created inside the temporary registry.
    testsupport::TempRegistry registry;
    const wchar_t *keyPath = L"SOFTWARE\\CamlumenTest\\Save";
    HKEY key = nullptr;
    DeviceConfig config;
    CustomerState state;
    uint64_t word = 0;

    void SetUp() override
    {
        // The Marker value is written first so that the key path exists before `RegOpenKeyExW`
        // opens it.
        testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, keyPath, L"Marker", 1);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    }
    // Only the handle opened in `SetUp` is closed here; the temporary registry member is destroyed
    // afterwards.
    void TearDown() override { RegCloseKey(key); }
    // One customer row for the given camera, with the open key as the place start-up saves values.
    // Only configuration, state and word are passed, so rotation, TNR and units are left out of
    // this start-up.
    void Run(WORD vid, WORD pid, BYTE cls, DWORD subclass)
    {
        CustomerData data;
        data.customerRows.push_back({vid, pid, MakeSubscriberWord(cls, subclass)});
        StartupContext ctx;
        ctx.vid = vid;
        ctx.pid = pid;
        ctx.saveKey = key;
        ctx.data = &data;
        RunCustomerStartup(ctx, {&config, &state, &word});
    }
    // Looks the value up by path rather than through the handle start-up wrote with.
    bool Saved(const wchar_t *name) const
    {
        return testsupport::TempRegistry::ValueExists(HKEY_CURRENT_USER, keyPath, name);
    }
};

TEST_F(StartupWithKey, JapanWritesPowerLineWhenAbsent)
{
    // A Japan-class camera with no subclass bits must create PROC_POWERLINE in an empty key.
    Run(0x5555, 0x0009, 3, 0);
    EXPECT_TRUE(Saved(L"PROC_POWERLINE"));
}

TEST_F(StartupWithKey, JapanVgaLeavesPowerLineAlone)
{
    // The same camera with subclass bit 0x8 must not write it.
    Run(0x5555, 0x0009, 3, 0x8);
    EXPECT_FALSE(Saved(L"PROC_POWERLINE"));
}

TEST_F(StartupWithKey, BlurModuleRestoresSavedState)
{
    // The saved value is present before start-up, and start-up must carry it into the blur
    // property state.
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, keyPath, L"OpenBlurForProperty", 1);
    Run(0x5986, 0x114D, 3, 0);
    EXPECT_EQ(state.m_bBgBlurProperty_Ctrl.load(), 1u);
}

// One camera and whether it is expected inside the Ovik list.
struct RangeCase {
    WORD vid, pid;
    bool inOvik;
};

// For each range in the list, the cases take the PID just below the start, the start, the end and
// the PID just above. 0x0409:4071 checks that a neighbouring VID stays out, and 0x4039/0x403A
// check the end of a further entry.
TEST(CameraLists, RangeBoundariesAndNeighbours)
{
    const RangeCase cases[] = {
        {0x0408, 0x4070, false}, {0x0408, 0x4071, true}, {0x0408, 0x407F, true},  {0x0408, 0x4080, false},
        {0x04F2, 0xB8A0, false}, {0x04F2, 0xB8A1, true}, {0x04F2, 0xB8AF, true},  {0x04F2, 0xB8B0, false},
        {0x13D3, 0x52E0, false}, {0x13D3, 0x52E1, true}, {0x13D3, 0x52E5, true},  {0x13D3, 0x52E6, false},
        {0x322E, 0x24FF, false}, {0x322E, 0x2500, true}, {0x322E, 0x2509, true},  {0x322E, 0x250A, false},
        {0x0409, 0x4071, false}, {0x0408, 0x4039, true}, {0x0408, 0x403A, false},
    };
    // The hex VID:PID printed with a failure names the case that broke.
    for (const RangeCase &c : cases)
        EXPECT_EQ(InCameraList(kOvList, c.vid, c.pid), c.inOvik) << std::hex << c.vid << ":" << c.pid;
}

} // namespace
