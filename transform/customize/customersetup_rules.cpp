// The class rules and the restore of the controller's customer set-up.
#include <ksmedia.h>

#include "controls/savedvalues.h"
#include "customize/customersetup_detail.h"

namespace customer_setup
{
namespace
{

// Bits of u.Sub(): kSubVga limits power line to 1..2, kSubSmallPtz turns on the small PTZ path and
// skips most other set-up, and kSubPrivacyCheck runs PrivacyRangeCheck in the default class.
constexpr DWORD kSubVga = 0x8;
constexpr DWORD kSubSmallPtz = 0x800000;
constexpr DWORD kSubPrivacyCheck = 0x4000000;

void JapanWorkarounds(Setup &u)
{
    // The firmware revision picks which per-firmware flag is set, so 0x7618 raises
    // m_bB6cbWorkaround2Fw7618 and 0x8318 raises the other. Any other revision gets none of this.
    const bool b6cb = u.AnyOf({{0x04F2, 0xB6CB}, {0x04F2, 0xB7BB}});
    if (b6cb && (u.in.fwRev == 0x7618 || u.in.fwRev == 0x8318)) {
        LogPrint("<DMFT> This module need to apply 04F2_B6CB WorkAround2\n");
        (u.in.fwRev == 0x7618 ? u.s.m_bB6cbWorkaround2Fw7618 : u.s.m_bB6cbWorkaround2Fw8318) = 1;
        // The recorded answer is cleared before the atomic flag is raised, so the frame path,
        // which acts once it sees the flag, never meets an answer left from an earlier try.
        u.s.m_b6cbFixAnswer.Forget();
        u.s.m_bB6CBWorkaround2.store(1);
    }
    if (u.Is(0x04F2, 0xB6D3)) {
        LogPrint("<DMFT> This module need to apply 04F2_B6D3 WorkAround\n");
        u.s.m_bB6d3Workaround = 1;
    }
    if ((u.Is(0x04F2, 0xB875) && (u.in.fwRev2 == 0x0803 || u.in.fwRev2 == 0x5803)) ||
        (u.Is(0x174F, 0x182B) && (u.in.fwRev2 == 0x0011 || u.in.fwRev2 == 0x1011))) {
        LogPrint("<DMFT> This module need to apply Privacy Garbage WorkAround\n");
        LogPrint("Vid = %x, Pid= %x, m_dwFWRev = %x, m_dwFWRev2 = %x \n", u.in.vid, u.in.pid, u.in.fwRev, u.in.fwRev2);
        u.s.m_bPrivacyGarbageWorkaround = 1;
    }
    // Clears bit 0x100 in each non-null word; the log names it as the software deflicker. Through
    // RestoreSavedValues only the first word exists, so the null check skips the second.
    if (u.Is(0x04F2, 0xB67C) && u.in.fwRev == 0x7101) {
        LogPrint("<DMFT> 04F2_B67C FW9926, no need SW deflicker\n");
        for (int i = 0; i < 2; ++i)
            if (u.words[i]) *u.words[i] &= ~uint64_t(0x100);
    }
}

// Keeps a device default of 1 or 2 and turns anything else into 1; for example d = 3 or d = 0
// gives 1.
void BitVgaPowerLine(Setup &u, LONG d)
{
    u.s.m_defaultPowerLine = (d == 1 || d == 2) ? uint32_t(d) : 1;
}

void ClassQj(Setup &u)
{
    // Zoom is registered as extended property 24 before the PTZ and rotation set-up.
    u.t.AddExtendedProperty(24, SetupHandler::Zoom);
    u.Ptz(false);
    u.Rotation();
    const LONG d = u.DevicePowerLineDefault();
    // On VGA the range is 1..2 with the chosen default, so a device default of 3 shows as 1.
    // Otherwise the full 0..3 range keeps the device default as it is.
    if (u.Sub() & kSubVga) {
        BitVgaPowerLine(u, d);
        // A device default outside the range would be refused: the chosen default stands in.
        u.PowerLine({1, 2, LONGLONG(u.s.m_defaultPowerLine), 1});
    } else {
        u.PowerLine({0, 3, d, 1});
    }
}

void ClassJapan(Setup &u)
{
    JapanWorkarounds(u);
    // Small-PTZ devices get only PTZ, and the power line, privacy and rotation steps are skipped.
    // The hue and saturation defaults below still apply in both branches.
    if (u.Sub() & kSubSmallPtz) {
        u.Ptz(true);
    } else {
        u.Ptz(false);
        // Privacy set-up is skipped only while HLK runs with a BIOS privacy match. The privacy
        // control also needs shutter-detect control, module privacy and the no-control switch all
        // to be off.
        if (!(u.s.m_bHLKRunning && u.s.m_bPrivacyBiosMatch)) {
            u.PrivacyPicture();
            if (!u.s.m_bShutterDetectNoControl && !u.s.ModulePrivacy() && !u.s.m_bNoPrivacyControl) u.PrivacyControl();
        }
        u.Rotation();
        // A rotation of zero leaves the rotate property at its own default.
        if (u.in.rotation) u.t.SetRotateCustomValue(u.in.rotation);
        u.t.AddLegacyProperty(SetupSet::ProcAmp, 6, {0, 1, 1, 1}, -1, SetupCallbacks::None);
        if (u.Sub() & kSubVga) {
            // The device default is recorded in m_defaultPowerLine, but the advertised range still
            // defaults to 1.
            BitVgaPowerLine(u, u.DevicePowerLineDefault());
            u.PowerLine({1, 2, 1, 1});
        } else {
            u.PowerLine({0, 3, 3, 1});
        }
    }
    if (u.s.m_bHueSatDefaults) u.HueSatDefaults();
}

// Marks the power line as automatic with range 0..3 and default 3. A non-negative argument then
// overrides that default, so AutoPowerLine(u, 0) ends with default 0 and -1 keeps 3.
void AutoPowerLine(Setup &u, int defaultValue)
{
    u.s.m_bPowerLineDefaultAuto = 1;
    u.PowerLine({0, 3, 3, 1});
    if (defaultValue >= 0) u.PowerLineDefault(ULONGLONG(defaultValue));
}

void ClassAio(Setup &u)
{
    const BiosCustomFlags &f = u.s.BiosFlags();
    u.PrivacyPicture();
    if (!u.s.m_bShutterDetectNoControl && !u.s.ModulePrivacy()) u.PrivacyControl();
    const std::initializer_list<CameraRange> lenovo = {{0x17EF, 0x1138}, {0x17EF, 0x1141}, {0x17EF, 0x1148},
                                                       {0x17EF, 0x11B2}, {0x17EF, 0x11B9}, {0x17EF, 0x11BB}};
    if (u.AnyOf(lenovo) || u.AnyOf({{0x17EF, 0x483B},
                                    {0x17EF, 0x483C},
                                    {0x17EF, 0x483D},
                                    {0x174F, 0x245D},
                                    {0x174F, 0x11A4},
                                    {0x174F, 0x181B}}))
        AutoPowerLine(u, -1);
    // The comma operator runs Ptz(false) and then AutoPowerLine under the same condition.
    if (u.Is(0x5986, 0x11C3)) u.Ptz(false), AutoPowerLine(u, 0);
    // These models get PTZ and an automatic power line defaulting to 0 only when the BIOS flag
    // supportAIOBIOSAI is set.
    if (f.supportAIOBIOSAI && u.AnyOf({{0x04F2, 0xB801},
                                       {0x04F2, 0xB812},
                                       {0x04F2, 0xB834},
                                       {0x04F2, 0xB848},
                                       {0x04F2, 0xB86C},
                                       {0x04F2, 0xB88E},
                                       {0x04F2, 0xB88F},
                                       {0x04F2, 0xB8B0},
                                       {0x30C9, 0x0117},
                                       {0x2EF4, 0x5200},
                                       {0x2EF4, 0x5201},
                                       {0x2EF4, 0x5260},
                                       {0x5986, 0x11C9},
                                       {0x5986, 0x11DB}}))
        u.Ptz(false), AutoPowerLine(u, 0);
    if (u.Is(0x5986, 0x116D) && f.supportBIOSBlack) AutoPowerLine(u, 3);
    if ((u.Is(0x5986, 0x116D) && !f.supportBIOSBlack) || u.Is(0x174F, 0x243E)) {
        u.PowerLine({1, 2, 1, 1});
        u.PowerLineDefault(1);
    }
    if (u.AnyOf({{0x174F, 0x1814}, {0x5986, 0x116D}}) && !f.supportBIOSBlack2) u.Ptz(false);
    if (u.AnyOf(lenovo) || u.AnyOf({{0x17EF, 0x483B},
                                    {0x17EF, 0x483C},
                                    {0x17EF, 0x483D},
                                    {0x17EF, 0x4848},
                                    {0x17EF, 0x4846},
                                    {0x17EF, 0x7FBE},
                                    {0x17EF, 0x7FBF},
                                    {0x17EF, 0x7FC2},
                                    {0x17EF, 0x7FC3},
                                    {0x17EF, 0x7FC4},
                                    {0x17EF, 0x7FC7},
                                    {0x17EF, 0x7FC8}}))
        u.Ptz(false);
    if (u.AnyOf(lenovo)) u.Rotation();
}

// Reads the range of camera control 8, the privacy control in ksmedia. With no camera control, or
// if the query fails, the range stays 0, so the check goes on to the privacy picture.
void PrivacyRangeCheck(Setup &u)
{
    LONG mn = 0, mx = 0, step = 0, def = 0;
    if (u.t.HasCameraControl() && FAILED(u.t.CameraGetRange(8, &mn, &mx, &step, &def))) mn = mx = step = 0;
    LogPrint("<DMFT> YWEX Privacy check : valueMin = %d, valueMax = %d, valuestep = %d\n", int(mn), int(mx), int(step));
    // A device that already reports a 0..1 privacy range is left alone, except 0x13D3/0x54A2.
    if (mn == 0 && mx == 1 && !u.Is(0x13D3, 0x54A2)) return;
    // The privacy control is added only when PrivacyPicture reports success.
    if (u.PrivacyPicture()) u.PrivacyControl();
}

// Each check here is independent, so a device can match several. For example, 0x04F2/0xB7A2 gets
// both rotation and PTZ.
void ClassGeneral(Setup &u)
{
    LogPrint("<DMFT>default class\r\n");
    if (u.AnyOf({{0x05C8, 0x0700},
                 {0x04F2, 0x6969},
                 {0x04F2, 0xB7E4},
                 {0x13D3, 0x5815},
                 {0x13D3, 0x5755},
                 {0x174F, 0x11A4}}))
        u.Ptz(false), u.Rotation();
    // Both models attach the rotate processor to camera control 2, turned by 3 for 0x116B and by 1
    // for 0x1138.
    if (u.Is(0x5986, 0x116B) || u.Is(0x5986, 0x1138)) {
        if (u.Is(0x5986, 0x1138)) LogPrint("<DMFT> 5986/1138 need rotate 90 degree\n");
        u.t.AttachProcessor(SetupProcessor::Rotate, SetupSet::CameraControl, 2, 0);
        u.t.TurnRotateProcessor(u.Is(0x5986, 0x116B) ? 3 : 1);
    }
    if (u.AnyOf({{0x2B7E, 0xB820}, {0x5959, 0x0094}, {0x5959, 0x0118}, {0x3277, 0x009D}})) AutoPowerLine(u, 0);
    if (u.Is(0x3277, 0x0009)) AutoPowerLine(u, 3);
    if (u.AnyOf({{0x04F2, 0xB570}, {0x04F2, 0xB668}, {0x04F2, 0xB7A2}})) u.Rotation();
    if (u.AnyOf({{0x0BDA, 0x562B},
                 {0x0408, 0x3028},
                 {0x0408, 0x302B},
                 {0x0408, 0x303B},
                 {0x0408, 0x5452},
                 {0x0408, 0x5459},
                 {0x5986, 0x1120},
                 {0x5986, 0x1158},
                 {0x5986, 0x1139},
                 {0x5986, 0x115A},
                 {0x5986, 0x1169},
                 {0x05C8, 0x0609},
                 {0x05C8, 0x060C},
                 {0x04F2, 0xB7A2}}))
        u.Ptz(false);
    if (u.s.m_bPrivacyPictureModule) u.PrivacyPicture();
    if (u.Sub() & kSubPrivacyCheck) PrivacyRangeCheck(u);
    if (u.Is(0x04F2, 0xB776)) u.PrivacyPicture();
}

// Saved controls pack the value and its flags into one 64-bit registry value; the read is logged.
bool ReadSaved(const Setup &u, REFGUID set, ULONG id, const char *line, LONG *value, LONG *flags)
{
    // An id with no saved-value name cannot have a saved value, so it reads as absent. A stored
    // 0x00000001FFFFFFFE splits into value -2 (low half) and flags 1 (high half).
    LPCWSTR name = SavedValueName(set, id);
    ULONGLONG stored = 0;
    if (!name || !ReadQwordValue(u.in.saveKey, name, &stored)) return false;
    LogPrint(line, int(id));
    *value = LONG(stored & 0xFFFFFFFFu);
    *flags = LONG(stored >> 32);
    return true;
}

void RestoreCameraControls(Setup &u)
{
    // Walks ids 0..31 and restores only those with a saved value.
    for (ULONG id = 0; id < 32; ++id) {
        LONG value = 0, flags = 0;
        if (!ReadSaved(u, PROPSETID_VIDCAP_CAMERACONTROL, id, "<DMFT>camera control %d\n", &value, &flags)) continue;
        // Privacy (8) is not restored when the module serves privacy itself.
        if (id == 8 && u.s.ModulePrivacy()) continue;
        // For exposure (4), flags bit 0 is the automatic flag. The exposure state is updated even
        // when the device lacks camera control, because that check comes later.
        if (id == 4) {
            // For 0x04CA/0x7073, flags of exactly 1 clears manualExposure, and any other flags set
            // it to 1.
            if (u.Is(0x04CA, 0x7073) && flags == 1) {
                if (u.exposure.manualExposure) *u.exposure.manualExposure = 0;
            } else if (u.Is(0x04CA, 0x7073) && u.exposure.manualExposure) {
                *u.exposure.manualExposure = 1;
            }
            const int32_t autoAE = flags & 1;
            if (u.exposure.autoAE) *u.exposure.autoAE = autoAE;
            LogPrint(autoAE ? "m_bAutoAE is TRUE\n\n" : "m_bAutoAE is FALSE\n\n");
        }
        if (!u.t.HasCameraControl()) continue;
        if (HRESULT hr = u.t.CameraSet(LONG(id), value, flags); FAILED(hr))
            LogPrint("<DMFT> set camera control hr = 0x%08X\n", unsigned(hr));
    }
}

void RestoreProcAmp(Setup &u)
{
    for (ULONG id = 0; id < 32; ++id) {
        LONG value = 0, flags = 0;
        if (!ReadSaved(u, PROPSETID_VIDCAP_VIDEOPROCAMP, id, "<DMFT>proc control %d\n", &value, &flags)) continue;
        // Value-only names keep the sign extension in their high half, not flags.
        if (id == 2 || id == 3) flags = 0;
        // The order matters. A saved 3 becomes 0 unless off is distinct, and then on VGA any value
        // outside 1..2 becomes 1, so 3 ends as 1.
        if (id == kProcAmpPowerLine) {
            if (value == 3 && !u.s.m_bPowerLineOffDistinct) value = 0;
            if ((u.Sub() & kSubVga) && value != 1 && value != 2) value = 1;
        }
        if (!u.t.HasProcAmp()) continue;
        if (HRESULT hr = u.t.ProcAmpSet(LONG(id), value, flags); FAILED(hr))
            LogPrint("<DMFT> set proc contrtol hr = 0x%08X\n", unsigned(hr));
    }
}

void RestoreColourAndHue(Setup &u)
{
    // Colour enable is restored when the extended unit has control 12, or when word bits 32..33
    // are set on a device without small PTZ.
    const bool extended = u.t.UnitHasControl(12);
    if (extended) LogPrint("<DMFT> Use Extended Color Enable control.\n");
    const bool vendor = (u.Word() & 0x300000000ull) && !(u.Sub() & kSubSmallPtz);
    if (vendor) {
        LogPrint("<DMFT> Use Vendor  Color Enable control.\n");
        if (u.exposure.vendorColorEnable) u.exposure.vendorColorEnable->store(1);
    }
    if (extended || vendor) {
        LogPrint("<DMFT> restore color enable value \n");
        ULONGLONG colour = 0;
        // Only the low 32 bits of EXT_COLORENABLE are sent as proc-amp 6 (colour enable).
        if (ReadQwordValue(u.in.saveKey, L"EXT_COLORENABLE", &colour))
            u.t.SendProcAmpSet(6, LONG(colour & 0xFFFFFFFFu));
    }
    ULONGLONG hue = 0;
    // Only the absence of PROC_HUE is checked. Then, if defaults are wanted, hue 6 and saturation
    // 60 are sent together.
    if (!ReadQwordValue(u.in.saveKey, L"PROC_HUE", &hue) && u.s.m_bHueSatDefaults) {
        u.t.SendProcAmpSet(2, 6);
        u.t.SendProcAmpSet(3, 60);
    }
}

void RestorePrivacyAndBlur(Setup &u)
{
    DWORD mode = 0;
    // A missing PrivacyMode counts as 0, so neither privacy branch runs.
    if (!ReadDwordValue(u.in.saveKey, L"PrivacyMode", &mode)) {
        LogPrint("Read PrivacyMode Fail\n");
        mode = 0;
    }
    if (mode == 3 && !u.s.m_bPrivacyPassThrough && u.in.noOwnPrivacyControl != 1 && !u.s.ModulePrivacy()) {
        ULONGLONG privacy = 0;
        // In mode 3, only a saved low half of exactly 1 turns the privacy shutter on; any other
        // value turns it off.
        if (ReadQwordValue(u.in.saveKey, L"CAMERA_PRIVACY", &privacy))
            u.s.m_bPrivacyShutterOn.store((privacy & 0xFFFFFFFFu) == 1 ? 1 : 0);
    } else if (mode == 2) {
        // Mode 2 starts with the shutter off.
        u.s.m_bShutterOn.store(0);
        DWORD last = 0;
        if (!ReadDwordValue(u.in.saveKey, L"LastShutterOnMode", &last))
            LogPrint("<DMFT>read LastShutterOnMode failed \n");
    }
    if (!u.s.m_bBlurModule) return;
    DWORD blur = 0;
    if (!ReadDwordValue(u.in.saveKey, L"OpenBlurForProperty", &blur)) {
        LogPrint("Read OpenBlurForProperty Fail\n");
        blur = 0;
    }
    // The restored state is kept only when the module took it.
    if (u.t.SetBGSeg(INT32(blur)) == S_OK) {
        LogPrint("<DMFT> restore the blur state %d \n", int(blur));
        LogPrintPrefixed("CZdDMFT::RestoreControl", __LINE__, "set m_bBgBlurProperty_Ctrl TRUE\n");
        u.s.m_bBgBlurProperty_Ctrl.store(blur);
    }
}

} // namespace

void ClassRules(Setup &u)
{
    // The class is chosen from the main subscriber of the word. KRUV does nothing, and any class
    // not listed falls to the general rules.
    switch (HandlingClass(MAIN_SUBSCRIBER(u.Word()))) {
    case QJ_MARQUEL_CLASS:
        ClassQj(u);
        break;
    case TAMSEL_JAPAN_CLASS:
        ClassJapan(u);
        break;
    case TAMSEL_JAPAN_AIO_CLASS:
        ClassAio(u);
        break;
    case TAMSEL_SHANGHAI_CLASS:
        u.PrivacyPicture();
        u.PrivacyControl();
        // Shanghai adds the privacy picture and control unconditionally. Its power line is 1..2 on
        // VGA and 0..3 with default 3 otherwise.
        u.PowerLine((u.Sub() & kSubVga) ? PropertyRange{1, 2, 1, 1} : PropertyRange{0, 3, 3, 1});
        if (u.s.m_bHueSatDefaults) u.HueSatDefaults();
        break;
    case FENMO_CLASS:
        u.Ptz(false);
        u.Rotation();
        break;
    case KRUV_CLASS:
        break;
    case PARVEL_CLASS:
        if (u.Sub() & kSubSmallPtz) {
            u.Ptz(true);
        } else {
            u.Ptz(false);
            u.PrivacyPicture();
            u.PrivacyControl();
            u.Rotation();
        }
        break;
    default:
        ClassGeneral(u);
        break;
    }
}

void Restore(Setup &u)
{
    // Nothing at all is restored for 0x04F2/0xB674.
    if (u.Is(0x04F2, 0xB674)) return;
    FunctionTrace trace("CZdDMFT::RestoreControl");
    ULONGLONG mirrorFlip = 0;
    // Only the low 32 bits of the saved mirror/flip value are applied.
    if (ReadQwordValue(u.in.saveKey, L"MirrorFlipValue", &mirrorFlip)) u.t.SetMirrorFlip(DWORD(mirrorFlip));
    // The steps run in this order: controller values, then camera controls, proc-amp, colour and
    // hue, and last privacy and blur.
    u.t.RestoreControllerValues();
    RestoreCameraControls(u);
    RestoreProcAmp(u);
    RestoreColourAndHue(u);
    RestorePrivacyAndBlur(u);
}

} // namespace customer_setup

void RestoreSavedValues(const SetupInputs &in, CustomerState &state, uint64_t word, ISetupTarget &target,
                        const SetupExposureState &exposure)
{
    // `word` is a by-value parameter, so changes made to it through `words` stay in this call. The
    // second slot is null, which keeps any change to one word.
    uint64_t *const words[2] = {&word, nullptr};
    customer_setup::Setup u{in, state, words, target, exposure};
    customer_setup::Restore(u);
}
