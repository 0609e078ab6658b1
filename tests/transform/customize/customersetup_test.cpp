// The controller's customer set-up per class against a recording controller and pin.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "customize/customersetup.h"
#include "support/registry_fixture.h"

namespace
{

// Maps each processor kind to the name recorded in processors. The default branch covers FaceROI
// and any other kind.
const char *ProcessorName(SetupProcessor p)
{
    switch (p) {
    case SetupProcessor::PTZ:
        return "VP_PTZ";
    case SetupProcessor::Rotate:
        return "VP_Rotate";
    case SetupProcessor::Privacy:
        return "VP_Privacy";
    case SetupProcessor::SwShutter:
        return "VP_SwShutter";
    default:
        return "VP_FaceROI";
    }
}

// Records every processor, property and device write; device answers are set per test.
class RecordingSetup : public ISetupTarget
{
  public:
    // One AddLegacyProperty call: the property set, id, range, listener handle and callbacks.
    struct Property {
        SetupSet set;
        ULONG id;
        PropertyRange range;
        int listener;
        SetupCallbacks callbacks;
    };
    // Processors are kept in attach order. A processor's handle is its index here, so thresholds
    // and listeners can be matched back to it.
    std::vector<std::string> processors;
    std::map<int, int> thresholds;
    std::vector<Property> properties;
    // Holds each extended id once, in first-add order, because AddExtendedProperty drops repeats.
    std::vector<ULONG> extended;
    std::vector<std::tuple<USHORT, USHORT, BYTE>> chipWrites;
    std::vector<std::pair<ULONG, LONG>> procAmpSends, procAmpSets, cameraSets;
    std::set<ULONG> unitControls;
    bool unit = true, cameraControl = true, procAmp = true, failPrivacy = false;
    HRESULT exposureProbe = S_OK, roiProbe = E_NOTIMPL, focusGet = S_OK, wbGet = S_OK, exposureGet = S_OK;
    LONG powerLineDefault = 2, privacyMin = 0, privacyMax = 1;
    uint32_t rotateCustom = 0, rotateTurn = 0;
    HRESULT blurResult = S_OK;
    int blurCalls = 0;

    // A failed Privacy attach returns -1 and is not recorded, so no handle is wasted.
    int AttachProcessor(SetupProcessor kind, SetupSet, ULONG, uint32_t) override
    {
        if (kind == SetupProcessor::Privacy && failPrivacy) return -1;
        processors.push_back(ProcessorName(kind));
        return int(processors.size() - 1);
    }
    void SetBlackThreshold(int handle, int threshold) override { thresholds[handle] = threshold; }
    void SetRotateCustomValue(uint32_t v) override { rotateCustom = v; }
    void TurnRotateProcessor(uint32_t q) override { rotateTurn = q; }
    void AddLegacyProperty(SetupSet set, ULONG id, PropertyRange r, int l, SetupCallbacks c) override
    {
        properties.push_back({set, id, r, l, c});
    }
    void AddExtendedProperty(ULONG id, SetupHandler) override
    {
        if (std::find(extended.begin(), extended.end(), id) == extended.end()) extended.push_back(id);
    }
    HRESULT ProbeExposure() override { return exposureProbe; }
    HRESULT ProbeStandardRoi() override { return roiProbe; }
    // A control counts only if the unit exists and its selector is in unitControls.
    bool UnitHasControl(ULONG s) override { return unit && unitControls.count(s); }
    bool HasUnit() override { return unit; }
    HRESULT UnitSetValue(ULONG, LONGLONG) override { return S_OK; }
    bool HasCameraControl() override { return cameraControl; }
    bool HasProcAmp() override { return procAmp; }
    // Property 6 answers with focusGet and every other property with exposureGet, so the two
    // probes can be failed separately.
    HRESULT CameraGet(LONG p, LONG *, LONG *) override { return p == 6 ? focusGet : exposureGet; }
    // Every camera control reports the same privacyMin..privacyMax range with step 1, and the
    // default is left unset.
    HRESULT CameraGetRange(LONG, LONG *mn, LONG *mx, LONG *st, LONG *) override
    {
        *mn = privacyMin, *mx = privacyMax, *st = 1;
        return S_OK;
    }
    HRESULT CameraSet(LONG p, LONG v, LONG) override
    {
        cameraSets.emplace_back(p, v);
        return S_OK;
    }
    HRESULT ProcAmpGet(LONG, LONG *, LONG *) override { return wbGet; }
    // Property 13 reports 0..2 with powerLineDefault as its default. All other properties report
    // -10..10 with default 0.
    HRESULT ProcAmpGetRange(LONG p, LONG *mn, LONG *mx, LONG *st, LONG *def) override
    {
        *mn = p == 13 ? 0 : -10, *mx = p == 13 ? 2 : 10, *st = 1, *def = p == 13 ? powerLineDefault : 0;
        return S_OK;
    }
    HRESULT ProcAmpSet(LONG p, LONG v, LONG) override
    {
        procAmpSets.emplace_back(p, v);
        return S_OK;
    }
    HRESULT ChipWriteByte(USHORT h, USHORT l, BYTE v) override
    {
        chipWrites.emplace_back(h, l, v);
        return S_OK;
    }
    HRESULT SendProcAmpSet(ULONG id, LONG v) override
    {
        procAmpSends.emplace_back(id, v);
        return S_OK;
    }
    void SetMirrorFlip(DWORD) override {}
    void RestoreControllerValues() override { ++controllerRestores; }
    // Counts the call, then returns the configured answer.
    HRESULT SetBGSeg(INT32) override { return ++blurCalls, blurResult; }
    // The transform's restore, bound by the run.
    void RestoreTransformValues() override
    {
        // Does nothing until SetupRun::Go binds restore, so a bare target has no transform
        // restore.
        if (restore) restore();
    }
    std::function<void()> restore;
    int controllerRestores = 0;

    // Returns the first property added with this set and id, or null.
    const Property *Find(SetupSet set, ULONG id) const
    {
        for (const Property &p : properties)
            if (p.set == set && p.id == id) return &p;
        return nullptr;
    }
};

// One set-up call with its inputs, state and the exposure values it writes back.
struct SetupRun {
    CustomerState state;
    uint64_t word = 0, controllerWord = 0;
    SetupInputs in;
    int32_t autoAE = 1, manual = 0;
    std::atomic<int32_t> vendorColour{0};

    SetupRun(BYTE cls, DWORD sub, WORD vid, WORD pid)
    {
        // Both words start equal. The set-up gets pointers to each, so the tests can see a bit
        // cleared from the transform word and from the controller word separately.
        word = controllerWord = MakeSubscriberWord(cls, sub);
        in.vid = vid;
        in.pid = pid;
    }
    void Go(RecordingSetup &t)
    {
        uint64_t *const words[2] = {&word, &controllerWord};
        // The exposure outputs point at this run's fields, so the tests read autoAE, manual and
        // vendorColour after Go.
        const SetupExposureState exposure{&autoAE, &manual, &vendorColour};
        // The lambda captures this run and t by reference, so it is valid only while both live.
        t.restore = [&] { RestoreSavedValues(in, state, word, t, exposure); };
        RunCustomerSetup(in, state, words, t, exposure);
    }
    // Uses the same layout as the table's words, with the class shifted to bit 32 above the
    // subclass bits.
    static ULONGLONG MakeSubscriberWord(BYTE c, DWORD s) { return (ULONGLONG(c) << 32) | s; }
};

// A missing property yields false, so a range check also fails when the property was never added.
bool RangeIs(const RecordingSetup::Property *p, LONGLONG mn, LONGLONG mx, LONGLONG def, LONGLONG step)
{
    return p && p->range.minimum == mn && p->range.maximum == mx && p->range.defaultValue == def &&
           p->range.step == step;
}

// With no unit, class 8 attaches only FaceROI and adds no legacy or extended properties.
TEST(CustomerSetup, KruvCameraGetsOnlyFaceRoi)
{
    RecordingSetup t;
    t.unit = false;
    SetupRun r(8, 0, 0x0BDA, 0x5500);
    r.Go(t);
    EXPECT_EQ(t.processors, (std::vector<std::string>{"VP_FaceROI"}));
    EXPECT_TRUE(t.properties.empty());
    EXPECT_TRUE(t.extended.empty());
}

TEST(CustomerSetup, QjPowerLineByDeviceDefault)
{
    // Each tuple is the device's default, the expected range default and the chosen value. A
    // device default of 2 is kept, while 0 and 3 fall outside the 1..2 range and become 1.
    for (auto [d, def, chosen] : {std::tuple<LONG, LONGLONG, uint32_t>{2, 2, 2}, {0, 1, 1}, {3, 1, 1}}) {
        RecordingSetup t;
        t.powerLineDefault = d;
        SetupRun r(1, 0x8, 0x1111, 1);
        r.Go(t);
        EXPECT_TRUE(RangeIs(t.Find(SetupSet::ProcAmp, 13), 1, 2, def, 1)) << d;
        EXPECT_EQ(r.state.m_defaultPowerLine, chosen);
        EXPECT_EQ(t.processors, (std::vector<std::string>{"VP_FaceROI", "VP_PTZ", "VP_Rotate"}));
        EXPECT_TRUE(RangeIs(t.Find(SetupSet::CameraControl, 3), 100, 400, 100, 10));
    }
}

// Subclass 0x800000 limits class 3 to the two small camera controls 0 (-1..1) and 3 (0..10). None
// of the other listed controls is added.
TEST(CustomerSetup, JapanSmallPtzOnly)
{
    RecordingSetup t;
    SetupRun r(3, 0x800000, 0x04F2, 0xB327);
    r.Go(t);
    EXPECT_TRUE(RangeIs(t.Find(SetupSet::CameraControl, 0), -1, 1, 0, 1));
    EXPECT_TRUE(RangeIs(t.Find(SetupSet::CameraControl, 3), 0, 10, 0, 1));
    EXPECT_EQ(t.Find(SetupSet::CameraControl, 8), nullptr);
    EXPECT_EQ(t.Find(SetupSet::CameraControl, 2), nullptr);
    EXPECT_EQ(t.Find(SetupSet::ProcAmp, 6), nullptr);
    EXPECT_EQ(t.Find(SetupSet::ProcAmp, 13), nullptr);
}

// Bit 0x100 is cleared from both words. Privacy's listener is 2 because VP_Privacy is the third
// processor attached. rotation 1 reaches the rotate processor as its custom value.
TEST(CustomerSetup, JapanFullChainAndWorkarounds)
{
    RecordingSetup t;
    SetupRun r(3, 0x100, 0x04F2, 0xB67C);
    r.in.fwRev = 0x7101;
    r.in.rotation = 1;
    r.Go(t);
    EXPECT_EQ(r.word & 0x100, 0u);
    EXPECT_EQ(r.controllerWord & 0x100, 0u);
    EXPECT_EQ(t.processors, (std::vector<std::string>{"VP_FaceROI", "VP_PTZ", "VP_Privacy", "VP_Rotate"}));
    const auto *privacy = t.Find(SetupSet::CameraControl, 8);
    ASSERT_NE(privacy, nullptr);
    EXPECT_EQ(privacy->listener, 2);
    EXPECT_EQ(t.rotateCustom, 1u);
    EXPECT_TRUE(RangeIs(t.Find(SetupSet::ProcAmp, 13), 0, 3, 3, 1));
    EXPECT_TRUE(RangeIs(t.Find(SetupSet::ProcAmp, 6), 0, 1, 1, 1));
}

// With privacy type 4, class 3 adds no camera control 8.
TEST(CustomerSetup, JapanModulePrivacyHasNoPrivacyControl)
{
    RecordingSetup t;
    SetupRun r(3, 0, 0x1111, 1);
    r.state.m_privacyType = 4;
    r.Go(t);
    EXPECT_EQ(t.Find(SetupSet::CameraControl, 8), nullptr);
}

TEST(CustomerSetup, JapanGarbageWorkaroundSwitch)
{
    // fwRev2 0x5803 arms the privacy garbage workaround, and 0x5804 does not.
    for (auto [fw2, set] : {std::pair<USHORT, uint32_t>{0x5803, 1}, {0x5804, 0}}) {
        RecordingSetup t;
        SetupRun r(3, 0, 0x04F2, 0xB875);
        r.in.fwRev2 = fw2;
        r.Go(t);
        EXPECT_EQ(r.state.m_bPrivacyGarbageWorkaround, set);
    }
}

// The two firmwares of 04F2:B6CB that need WorkAround2 also arm its one register fix of the
// hardware-decode road; other firmwares arm nothing.
TEST(CustomerSetup, JapanB6cbWorkaround2ArmsTheDecodeRoadFix)
{
    for (auto [fw, armed] : {std::pair<USHORT, uint32_t>{0x7618, 1}, {0x8318, 1}, {0x7619, 0}}) {
        SCOPED_TRACE(fw);
        RecordingSetup t;
        SetupRun r(3, 0, 0x04F2, 0xB6CB);
        r.in.fwRev = fw;
        r.Go(t);
        EXPECT_EQ(r.state.m_bB6CBWorkaround2.load(), armed);
        // Exactly one of the two per-firmware flags is set when armed, so their sum equals armed.
        EXPECT_EQ(r.state.m_bB6cbWorkaround2Fw7618 + r.state.m_bB6cbWorkaround2Fw8318, armed);
    }
}

TEST(CustomerSetup, SoftwareShutterThresholdByModule)
{
    struct Case {
        WORD vid, pid;
        int threshold; // -1: no shutter
    };
    // The threshold comes from the module. A threshold of -1 means no VP_SwShutter is attached at
    // all.
    for (const Case &c : {Case{0x04F2, 0xB725, 35}, Case{0x04F2, 0xB7BA, 20}, Case{0x174F, 0x1827, 8},
                          Case{0x1111, 0x0001, 45}, Case{0x174F, 0x245D, -1}}) {
        RecordingSetup t;
        SetupRun r(8, 0, c.vid, c.pid);
        r.state.m_bShutterDetect = 1;
        r.Go(t);
        if (c.threshold < 0) {
            EXPECT_EQ(std::count(t.processors.begin(), t.processors.end(), "VP_SwShutter"), 0);
            continue;
        }
        // One threshold means exactly one shutter processor got a handle.
        ASSERT_EQ(t.thresholds.size(), 1u);
        EXPECT_EQ(t.thresholds.begin()->second, c.threshold) << std::hex << c.pid;
    }
}

// A set-up with a saved-values key of its own.
class SavedValuesTest : public ::testing::Test
{
  protected:
    // The saved values live under a test key in HKEY_CURRENT_USER. Writing Marker first makes the
    // key exist before it is opened.
    testsupport::TempRegistry registry;
    const wchar_t *path = L"SOFTWARE\\CamlumenTest\\Save";
    HKEY key = nullptr;
    void SetUp() override
    {
        testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, path, L"Marker", 1);
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    }
    void TearDown() override { RegCloseKey(key); }
    void Qword(const wchar_t *name, ULONGLONG v)
    {
        testsupport::TempRegistry::SetQword(HKEY_CURRENT_USER, path, name, v);
    }
    // Runs the set-up with the test's saved values.
    void Go(SetupRun &r, RecordingSetup &t)
    {
        // Points the set-up at this key, so the saved values are read from and written to it.
        r.in.saveKey = key;
        r.Go(t);
    }
};

// Class 5 with BIOS black support gets a power-line range of 0..3 with default 3 and the auto
// flag. It also stores PROC_POWERLINE = 3, which is read back here as a 64-bit value.
TEST_F(SavedValuesTest, AioBiosBlackPowerLineAndPtz)
{
    RecordingSetup t;
    SetupRun r(5, 0, 0x5986, 0x116D);
    r.state.BiosFlags().supportBIOSBlack = 1;
    Go(r, t);
    EXPECT_TRUE(RangeIs(t.Find(SetupSet::ProcAmp, 13), 0, 3, 3, 1));
    EXPECT_EQ(r.state.m_bPowerLineDefaultAuto, 1u);
    ULONGLONG saved = 0;
    DWORD size = sizeof(saved);
    EXPECT_EQ(RegQueryValueExW(key, L"PROC_POWERLINE", nullptr, nullptr, reinterpret_cast<BYTE *>(&saved), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(saved, 3u);
    EXPECT_NE(std::find(t.processors.begin(), t.processors.end(), "VP_PTZ"), t.processors.end());
}

// Class 0 on 5986:1138 turns the rotate processor by 1 without adding camera control 2.
TEST(CustomerSetup, GeneralRotationWithoutProperty)
{
    RecordingSetup t;
    SetupRun r(0, 0, 0x5986, 0x1138);
    r.Go(t);
    EXPECT_EQ(t.rotateTurn, 1u);
    EXPECT_EQ(t.Find(SetupSet::CameraControl, 2), nullptr);
}

TEST(CustomerSetup, GeneralPrivacyRangeCheck)
{
    // On 13D3:0001, privacy attaches only when the device's range maximum is 0. On 13D3:54A2 it
    // attaches even when the maximum is 1.
    for (auto [pid, max, attached] :
         {std::tuple<WORD, LONG, bool>{0x0001, 1, false}, {0x0001, 0, true}, {0x54A2, 1, true}}) {
        RecordingSetup t;
        t.privacyMax = max;
        SetupRun r(0, 0x4000000, 0x13D3, pid);
        r.Go(t);
        EXPECT_EQ(std::count(t.processors.begin(), t.processors.end(), "VP_Privacy"), attached ? 1 : 0);
    }
}

// Two conditions here would each attach privacy, the picture module and maximum 0, but only one
// VP_Privacy may result.
TEST(CustomerSetup, PrivacyPictureAtMostOnce)
{
    RecordingSetup t;
    SetupRun r(0, 0x4000000, 0x04F2, 0xB776);
    r.state.m_bPrivacyPictureModule = 1;
    t.privacyMax = 0;
    r.Go(t);
    EXPECT_EQ(std::count(t.processors.begin(), t.processors.end(), "VP_Privacy"), 1);
}

// When the privacy attach fails, only its control is skipped and the rest of the set-up still
// runs, as the power-line property shows.
TEST(CustomerSetup, PrivacyPictureOutOfMemorySkipsItsControl)
{
    RecordingSetup t;
    t.failPrivacy = true;
    SetupRun r(6, 0, 0x1111, 1);
    r.Go(t);
    EXPECT_EQ(t.Find(SetupSet::CameraControl, 8), nullptr);
    EXPECT_NE(t.Find(SetupSet::ProcAmp, 13), nullptr);
}

TEST_F(SavedValuesTest, VideoHdrModuleAndSwitchWriteOnce)
{
    // The saved LightCorrectControl value of 1 leads to a single chip write of 1 at 0x2000/0x014C,
    // and extended id 30 is added once.
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, path, L"LightCorrectControl", 1);
    RecordingSetup t;
    SetupRun r(8, 0, 0x04F2, 0xB87A);
    r.state.m_bVideoHdr = 1;
    Go(r, t);
    EXPECT_EQ(std::count(t.extended.begin(), t.extended.end(), 30u), 1);
    EXPECT_EQ(t.chipWrites, (std::vector<std::tuple<USHORT, USHORT, BYTE>>{{0x2000, 0x014C, 1}}));
}

TEST(CustomerSetup, ExtendedControlsEachProbeOnItsOwn)
{
    RecordingSetup t;
    t.unitControls = {20, 6, 8, 7, 10, 4};
    t.cameraControl = false; // focus and exposure probes fail, white balance still answers
    SetupRun r(0, 0, 0x1111, 1);
    r.Go(t);
    // The expected ids are in add order. Each appears once because the fake drops repeats.
    EXPECT_EQ(t.extended, (std::vector<ULONG>{21, 22, 9, 8, 7, 11}));
}

TEST(CustomerSetup, ExtendedRoiNotUnderHlkOrBiosBlock)
{
    for (int variant = 0; variant < 2; ++variant) {
        RecordingSetup t;
        t.unitControls = {20};
        SetupRun r(0, 0, 0x1111, 1);
        (variant ? r.state.m_biosIdBlock : reinterpret_cast<uint32_t &>(r.state.m_bHLKRunning)) = 1;
        r.Go(t);
        EXPECT_EQ(std::count(t.extended.begin(), t.extended.end(), 21u), 0);
    }
}

TEST(CustomerSetup, RoiControlType)
{
    struct Case {
        uint32_t faceAE;
        HRESULT probe;
        bool unit20;
        int32_t type;
    };
    for (const Case &c :
         {Case{0, S_OK, true, 2}, Case{0, S_OK, false, 1}, Case{1, S_OK, true, 1}, Case{1, E_FAIL, true, 2}}) {
        RecordingSetup t;
        t.roiProbe = c.probe;
        if (c.unit20) t.unitControls = {20};
        SetupRun r(8, 0, 0x1111, 1);
        r.in.enableFaceAE = c.faceAE;
        r.Go(t);
        EXPECT_EQ(r.state.m_ROIControlType, c.type);
    }
}

TEST_F(SavedValuesTest, ExposureFlagsOn7073)
{
    for (auto [flags, autoAE, manual] : {std::tuple<ULONGLONG, int32_t, int32_t>{1, 1, 0}, {2, 0, 1}}) {
        // The saved exposure holds flags in the high 32 bits and the value 5 in the low bits. Flag
        // 1 means auto, and flag 2 means manual.
        Qword(L"CAMERA_EXPOSURE", (flags << 32) | 5);
        RecordingSetup t;
        SetupRun r(8, 0, 0x04CA, 0x7073);
        Go(r, t);
        EXPECT_EQ(r.autoAE, autoAE);
        EXPECT_EQ(r.manual, manual);
    }
}

TEST_F(SavedValuesTest, PowerLineThreeSentAsZeroOrOne)
{
    Qword(L"PROC_POWERLINE", 3);
    // A saved power line of 3 is sent as 0 without subclass bit 0x8 and as 1 with it.
    for (auto [sub, sent] : {std::pair<DWORD, LONG>{0, 0}, {0x8, 1}}) {
        RecordingSetup t;
        SetupRun r(8, sub, 0x1111, 1);
        Go(r, t);
        EXPECT_EQ(t.procAmpSets, (std::vector<std::pair<ULONG, LONG>>{{13, sent}}));
    }
}

TEST_F(SavedValuesTest, ModulePrivacyKeepsSavedPrivacyAway)
{
    Qword(L"CAMERA_PRIVACY", 1);
    RecordingSetup t;
    SetupRun r(8, 0, 0x1111, 1);
    r.state.m_privacyType = 4;
    Go(r, t);
    // With privacy type 4, the saved privacy is never written back to the camera.
    EXPECT_TRUE(t.cameraSets.empty());
}

TEST_F(SavedValuesTest, SetupEndsWithOneRestore)
{
    RecordingSetup t;
    SetupRun r(3, 0, 0x04F2, 0xB6CB);
    Go(r, t);
    // The whole set-up ends with exactly one controller restore.
    EXPECT_EQ(t.controllerRestores, 1);
}

TEST_F(SavedValuesTest, PrivacyModeThreeTakesTheSavedPrivacyOnlyWithOwnControl)
{
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, path, L"PrivacyMode", 3);
    Qword(L"CAMERA_PRIVACY", 1);
    // With PrivacyMode 3, the saved privacy turns the shutter on only when the module has its own
    // privacy control.
    for (uint32_t noOwn : {0u, 1u}) {
        RecordingSetup t;
        SetupRun r(8, 0, 0x1111, 1);
        r.in.noOwnPrivacyControl = noOwn;
        Go(r, t);
        EXPECT_EQ(r.state.m_bPrivacyShutterOn.load(), noOwn ? 0u : 1u) << noOwn;
    }
}

TEST_F(SavedValuesTest, VendorColourEnableRecordedAndSent)
{
    Qword(L"EXT_COLORENABLE", 0);
    RecordingSetup t;
    SetupRun r(1, 0, 0x1111, 1);
    Go(r, t);
    // A saved colour enable of 0 marks vendorColour as 1 and sends ProcAmp 6 with the value 0.
    EXPECT_EQ(r.vendorColour.load(), 1);
    EXPECT_EQ(t.procAmpSends, (std::vector<std::pair<ULONG, LONG>>{{6, 0}}));
}

TEST_F(SavedValuesTest, NothingRestoredOnB674)
{
    Qword(L"PROC_POWERLINE", 1);
    RecordingSetup t;
    SetupRun r(8, 0, 0x04F2, 0xB674);
    Go(r, t);
    // On 04F2:B674, nothing saved is restored and the controller restore is skipped.
    EXPECT_TRUE(t.procAmpSets.empty());
    EXPECT_EQ(t.controllerRestores, 0);
}

TEST_F(SavedValuesTest, BlurStateKeptOnlyWhenTheModuleTookIt)
{
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, path, L"OpenBlurForProperty", 1);
    // SetBGSeg is tried once either way. The blur property state is kept only when the module
    // accepts it.
    for (HRESULT answer : {S_OK, E_FAIL}) {
        RecordingSetup t;
        t.blurResult = answer;
        SetupRun r(8, 0, 0x1111, 1);
        r.state.m_bBlurModule = 1;
        Go(r, t);
        EXPECT_EQ(t.blurCalls, 1);
        EXPECT_EQ(r.state.m_bBgBlurProperty_Ctrl.load(), answer == S_OK ? 1u : 0u);
    }
}

TEST_F(SavedValuesTest, HueSaturationDefaultsWhenNothingSaved)
{
    RecordingSetup t;
    SetupRun r(8, 0, 0x1111, 1);
    r.state.m_bHueSatDefaults = 1;
    Go(r, t);
    // With nothing saved, ProcAmp 2 is sent 6 and ProcAmp 3 is sent 60, in that order.
    EXPECT_EQ(t.procAmpSends, (std::vector<std::pair<ULONG, LONG>>{{2, 6}, {3, 60}}));
}

} // namespace
