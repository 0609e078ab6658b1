/*
 * Sets up a camera's device configuration and customer state at plug-in from its customer word,
 * its identity, the BIOS results and saved registry values. RunCustomerStartup looks up the word
 * and builds one Run context around the config, the state and the subclass bits. It then calls, in
 * a fixed order, one class branch, CameraRules, FinalConfiguration, ApplyDeviceProfile and
 * RestoreBlurState, and each later step can overwrite what an earlier one set. The Run helpers
 * write TNR and rotation both into the config and, when the target has them, into its live
 * settings. DescribeStartup renders the outcome as one diagnostic line.
 */
#include "customize/startup.h"

#include <span>

#include "customize/cameralists.h"
#include "runtime/customerclass.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// The pieces of the start-up share one context; each class branch is one function.
struct Run {
    const StartupContext &ctx;
    const StartupTarget &t;
    DeviceConfig &cfg;
    CustomerState &s;
    // The subclass bits are taken from the customer word once, before any branch runs, so later
    // edits to *t.subscriberWord do not change what Bit() reports.
    DWORD sub;

    // True when any bit of mask is set, so a mask of two flags, as ClassShanghai passes, matches
    // either one.
    bool Bit(DWORD mask) const { return (sub & mask) != 0; }
    bool Is(WORD v, WORD p) const { return IsCamera(ctx.vid, ctx.pid, v, p); }
    bool In(CameraList list) const { return InCameraList(list, ctx.vid, ctx.pid); }
    // Sets the level in both the config and the live TNR setting; ProcessTnr alone changes only
    // the live setting and leaves cfg.TNRLevel as it was.
    void Tnr(UINT32 level)
    {
        cfg.TNRLevel = level;
        ProcessTnr(level);
    }
    void ProcessTnr(UINT32 level)
    {
        // Without a live TNR setting in the target this does nothing.
        if (t.tnr) t.tnr->Level.store(level);
    }
    // The value counts quarter turns, as the callers' log lines show: 1 for 90 degrees, 3 for 270.
    void Rotate(UINT32 quarters)
    {
        cfg.RotateDegreeValue = quarters;
        if (t.rotation) *t.rotation = quarters;
    }
    // Matches on the product id alone; the vendor id is not compared.
    bool IsVgaPid() const { return ctx.pid == 0x5801 || ctx.pid == 0x5803 || ctx.pid == 0x5806; }
};

void ClassQj(Run &r)
{
    LogPrint("<DMFT> QJ_MARQUEL_CLASS device plug in.\n");
    // The OR on the stored customer word that follows does not affect this run, because r.sub was
    // derived before it. AddPhotoPin is written in both branches below, so this class never keeps
    // the earlier value.
    r.cfg.FlipCapable = 1;
    *r.t.subscriberWord |= 0x8;
    if (r.Bit(SUB_AddPhotoPin)) {
        r.cfg.AddPhotoPin = 1;
        LogPrint("<DMFT> QJ_MARQUEL_CLASS SUB_AddPhotoPin device plug in.\n");
    } else {
        r.cfg.AddPhotoPin = 0;
        LogPrint("<DMFT> QJ_MARQUEL_CLASS SUB_NoPhotoPin device plug in.\n");
    }
    if (r.Bit(SUB_TNR18)) {
        r.Tnr(18);
        LogPrint("<DMFT> QJ_MARQUEL_CLASS SUB_TNR18 device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> QJ_MARQUEL_CLASS SUB_HideIR device plug in.\n");
    }
    // Sensor IQ and video HDR are turned on only while HLK is not running; the lists are not
    // consulted otherwise.
    if (!r.s.m_bHLKRunning) {
        if (r.In(kQjIqList)) {
            r.s.m_bSensorIQ = 1;
            LogPrint("<DMFT> QJ support sensor IQ\n");
        }
        if (r.In(kQjHdrList)) r.s.m_bVideoHdr = 1;
    }
}

// AddPhotoPin is touched only when SUB_NoPhotoPin is set, so otherwise the value the config
// already held is kept here.
void ClassRw(Run &r)
{
    LogPrint("<DMFT> RW_MARQUEL_CLASS device plug in.\n");
    if (r.Bit(SUB_NoPhotoPin)) {
        LogPrint("<DMFT> RW_MARQUEL_CLASS SUB_NoPhotoPin device plug in.\n");
        r.cfg.AddPhotoPin = 0;
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> RW_MARQUEL_CLASS SUB_HideIR device plug in.\n");
    }
}

// Class 3, step 4: the subclass bits.
bool JapanBits(Run &r)
{
    // Reports true only when the TNR40 bit took effect, and the caller folds that into its decode
    // line.
    bool tnr40 = false;
    if (r.Bit(SUB_AutoFlicker)) {
        r.cfg.SwAutoFlicker = 1;
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_AutoFlicker device plug in.\n");
    }
    // A BIOS id block suppresses both TNR bits; the other bits apply regardless.
    if (r.Bit(SUB_TNR40) && !r.s.m_biosIdBlock) {
        r.Tnr(40);
        r.cfg.RGB24FromDecodedYuy2 = 1;
        tnr40 = true;
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_TNR40 device plug in.\n");
    }
    if (r.Bit(SUB_TmResMap)) {
        FillTamselResolutionMap(&r.cfg.ResolutionMap);
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_TmResMap device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_HideIR device plug in.\n");
    }
    // Changes only the live level. With both TNR40 and TNR10 set, cfg.TNRLevel stays 40 while the
    // live setting ends at 10.
    if (r.Bit(SUB_TNR10) && !r.s.m_biosIdBlock) {
        r.ProcessTnr(10);
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_TNR10 device plug in.\n");
    }
    return tnr40;
}

// True when the camera's firmware revision is below its threshold. Each camera compares either
// fwRev2 or fwRev, some with < and some with <=. For example, 04F2:B6BE with fwRev2 69 gives true,
// and 13D3:56FB with fwRev exactly 0x9800 also gives true. Unlisted cameras give false.
bool OldFirmware(const Run &r)
{
    const StartupContext &c = r.ctx;
    if (r.Is(0x04F2, 0xB6DF)) return c.fwRev2 < 19;
    if (r.Is(0x04F2, 0xB6BE)) return c.fwRev2 < 70;
    if (r.Is(0x04F2, 0xB6CB) || r.Is(0x04F2, 0xB7BB)) return c.fwRev2 < 69;
    if (r.Is(0x13D3, 0x56FB)) return c.fwRev <= 0x9800;
    if (r.Is(0x13D3, 0x5419) || r.Is(0x13D3, 0x541A)) return c.fwRev < 0x2002;
    if (r.Is(0x13D3, 0x54B2)) return c.fwRev <= 0x2001;
    return false;
}

// Class 3, step 13: whether MJPEG is decoded on the road of the media-type change.
bool JapanFallbackDecode(const Run &r)
{
    const BiosCustomFlags &f = r.s.BiosFlags();
    // This runs inside the class branch, before CameraRules may set m_bBlurControlSupported for
    // its cameras, so only a value already in the state excludes the camera here.
    if (r.Bit(SUB_VGA) || r.s.m_bBlurControlSupported || r.In(kD0List)) return false;
    // A camera on the D1 list goes on only with one of these BIOS answers, or with HLK running and
    // a privacy BIOS match.
    if (r.In(kD1List) && !(f.supportBIOSBlack || f.supportAIBlack || (r.s.m_bHLKRunning && r.s.m_bPrivacyBiosMatch)))
        return false;
    if (r.In(kDkList) && !f.supportTNRBlack) return false;
    return true;
}

// decodeLine records whether any path chose TNR 40 or the blur module. At the end it only logs,
// and for VGA it clears RGB24FromDecodedYuy2.
void ClassJapan(Run &r)
{
    const BiosCustomFlags &f = r.s.BiosFlags();
    r.cfg.FlipCapable = 1;
    r.cfg.AddPhotoPin = 0;
    r.s.m_bPerFrameHook = 1;
    bool decodeLine = false;
    // supportTNRBlack from the BIOS keeps listed cameras from the automatic TNR 40.
    if (r.In(kT40List) && !f.supportTNRBlack) {
        r.Tnr(40);
        r.cfg.RGB24FromDecodedYuy2 = 1;
        decodeLine = true;
    }
    // These cameras get RGB24 without joining decodeLine, so the VGA clearing below does not undo
    // it.
    if (r.In(kRgbTList)) r.cfg.RGB24FromDecodedYuy2 = 1;
    if (r.In(kRoiTList)) r.s.m_bRoiRememberPoint = 1;
    // JapanBits is called first so that it always runs; with decodeLine first, a true value would
    // short-circuit the call and skip every subclass bit.
    decodeLine = JapanBits(r) || decodeLine;
    if (r.Bit(SUB_VGA) || r.IsVgaPid()) LogPrint("<DMFT> AddRegistryForVGA for VGA.\n");
    if (r.Is(0x5986, 0x114D)) {
        r.s.m_bBlurModule = 1;
        r.cfg.RGB24FromDecodedYuy2 = 1;
        decodeLine = true;
    }
    // Seeds PROC_POWERLINE with 0 only when no value is saved yet and leaves an existing value
    // alone; VGA devices skip this.
    if (!r.Bit(SUB_VGA)) {
        ULONGLONG powerLine = 0;
        if (!ReadRegistryQWord(r.ctx.saveKey, L"PROC_POWERLINE", &powerLine))
            WriterRegistryQWord(r.ctx.saveKey, L"PROC_POWERLINE", 0);
    }
    // A BIOS id match forces TNR 40 after the subclass bits, so it wins over SUB_TNR10's live
    // level; RGB24 is kept off for VGA.
    if (r.s.m_biosIdMatched) {
        r.Tnr(40);
        r.cfg.RGB24FromDecodedYuy2 = r.Bit(SUB_VGA) ? 0 : 1;
        decodeLine = true;
        LogPrint("<DMFT> TAMSEL_JAPAN_CLASS SUB_TNR40 device plug in by BIOS ID enable.\n");
    }
    // For VGA this clears the RGB24 set by the T40 list, JapanBits or the 114D camera; CameraRules
    // runs afterwards and may set it again.
    if (decodeLine) {
        LogPrint("<DMFT> m_bSupportHWMjpegDecode is TRUE\n");
        if (r.Bit(SUB_VGA)) r.cfg.RGB24FromDecodedYuy2 = 0;
    }
    if (r.Is(0x5986, 0x119B)) {
        r.Rotate(3);
        LogPrint("Set RotateDegreeValue=0n%d, need rotate 270\n", 3);
    }
    if (r.In(kDtaTList)) r.s.m_DisableTouchAE = 1;
    if (r.In(kEvTList)) r.s.m_bNoEvCompensation = 1;
    // Only logs; no setting changes with the firmware age here.
    if (OldFirmware(r)) {
        LogPrint("<DMFT> m_bSupportHWMjpegDecode is false because old FW\n");
        LogPrint("<DMFT> m_dwVID = %04x, m_dwPID=%04x, m_dwPID is %04X, m_dwFWRev2 is %04X\n", r.ctx.icVid, r.ctx.icPid,
                 r.ctx.fwRev, r.ctx.fwRev2);
    }
    if (JapanFallbackDecode(r)) r.s.m_bMjpegFallbackDecode = 1;
    if (f.supportHWDecoderBlack) LogPrint("<DMFT> Disable HW decoder by BIOS ID\n");
}

// For vendor 0x17EF the BIOS id match is cleared in the shared state. Every other vendor gets a
// live TNR of 8 without any change to cfg.TNRLevel.
void ClassAio(Run &r)
{
    if (r.ctx.vid == 0x17EF)
        r.s.m_biosIdMatched = 0;
    else
        r.ProcessTnr(8);
    r.cfg.AddPhotoPin = 0;
    r.s.m_bPerFrameHook = 1;
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> TAMSEL_JAPAN_AIO_CLASS SUB_HideIR device plug in.\n");
    }
    if (r.Bit(SUB_SkinBeautify)) {
        r.cfg.SkinBeautify = 1;
        LogPrint("<DMFT> TAMSEL_JAPAN_AIO_CLASS SUB_SkinBeautify device plug in.\n");
    }
    if (r.In(kAioBlurList)) r.s.m_bBlurControlSupported = 1;
}

void ClassShanghai(Run &r)
{
    // The opening log names the first of QlixAvc, SarnKo and Torva that is set.
    if (r.Bit(SUB_QlixAvc))
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS QLIX-AVC device plug in.\n");
    else if (r.Bit(SUB_SarnKo))
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS Sarn-Ko device plug in.\n");
    else if (r.Bit(SUB_Torva))
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS TORVA device plug in.\n");
    else
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS device plug in.\n");
    // The live level starts at 8; SUB_NoTNR below only logs and does not lower it.
    r.ProcessTnr(8);
    if (r.Bit(SUB_NoTNR)) LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_NoTNR, Disable TNR.\n");
    if (r.Bit(SUB_TNR40 | SUB_TNR40Shanghai)) {
        r.Tnr(40);
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_TNR40, Only output YUV.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_HideIR, Only output YUV.\n");
    }
    // This runs after TNR40, so with both bits the live level is 10 and cfg.TNRLevel is 40; a BIOS
    // id match below sets 40 in both again.
    if (r.Bit(SUB_TNR10)) {
        r.ProcessTnr(10);
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_TNR10 .\n");
    }
    if (!r.Bit(SUB_VGA)) LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_VGA, Only output YUV.\n");
    r.cfg.AddPhotoPin = 0;
    if (r.In(kShanghaiNameList)) LogPrint("<DMFT> Override DeviceName for special device ID.\n");
    if (r.Bit(SUB_RGB)) LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_RGB.\n");
    if (r.Bit(SUB_VGA) || r.IsVgaPid()) LogPrint("<DMFT> AddRegistryForVGA for VGA.\n");
    if (r.s.m_biosIdMatched) {
        r.Tnr(40);
        LogPrint("<DMFT> TAMSEL_SHANGHAI_CLASS SUB_TNR40 device plug in by BIOS ID enable.\n");
    }
}

// LedMode is always written: 2 with SUB_LedMode and 1 without.
void ClassFenmo(Run &r)
{
    r.cfg.FlipCapable = 1;
    if (r.Bit(SUB_LedMode)) {
        r.cfg.LedMode = 2;
        LogPrint("<DMFT> FENMO_CLASS SUB_LedMode 2 device plug in.\n");
    } else {
        r.cfg.LedMode = 1;
        LogPrint("<DMFT> FENMO_CLASS SUB_LedMode 1 device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> FENMO_CLASS SUB_HideIR device plug in.\n");
    }
}

// Starts with no photo pin and TNR 20. SUB_NoPhotoPin only logs because the pin is already off,
// and SUB_AddPhotoPin turns it back on.
void ClassKruv(Run &r)
{
    LogPrint("<DMFT> KRUV_CLASS device plug in.\n");
    r.cfg.AddPhotoPin = 0;
    r.Tnr(20);
    if (r.Bit(SUB_NoPhotoPin)) LogPrint("<DMFT> KRUV_CLASS SUB_NoPhotoPin device plug in.\n");
    if (r.Bit(SUB_AddPhotoPin)) {
        r.cfg.AddPhotoPin = 1;
        LogPrint("<DMFT> KRUV_CLASS SUB_AddPhotoPin device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        LogPrint("<DMFT> KRUV_CLASS SUB_HideIR device plug in.\n");
        r.cfg.HideIR = 1;
    }
}

void ClassParvel(Run &r)
{
    r.cfg.FlipCapable = 1;
    r.cfg.AddPhotoPin = 0;
    // Tests its own SUB_AutoFlickerParvel mask rather than SUB_AutoFlicker.
    if (r.Bit(SUB_AutoFlickerParvel)) {
        r.cfg.SwAutoFlicker = 1;
        LogPrint("<DMFT> PARVEL_CLASS SUB_AutoFlicker device plug in.\n");
    }
    if (r.Bit(SUB_TmResMap)) {
        FillTamselResolutionMap(&r.cfg.ResolutionMap);
        LogPrint("<DMFT> PARVEL_CLASS SUB_TmResMap device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        r.cfg.HideIR = 1;
        LogPrint("<DMFT> PARVEL_CLASS SUB_HideIR device plug in.\n");
    }
}

// Reached for every class that HandlingClass does not map to a named case. SUB_OvikProper and
// SUB_AddPhotoPin both turn the photo pin on after the default clear; SUB_NoRGB only logs.
void ClassGeneral(Run &r)
{
    LogPrint("<DMFT> GENERAL_SUBSCRIBER device plug in.\n");
    r.cfg.AddPhotoPin = 0;
    if (r.Bit(SUB_AutoFlicker)) {
        r.cfg.SwAutoFlicker = 1;
        LogPrint("GENERAL_SUBSCRIBER SUB_AutoFlicker device plug in.\n");
    }
    if (r.Bit(SUB_OvikProper)) {
        r.cfg.EnableCustomRotation = 1;
        r.cfg.FlipCapable = 1;
        r.cfg.AddPhotoPin = 1;
        LogPrint("<DMFT> GENERAL_SUBSCRIBER SUB_OvikProper device plug in.\n");
    }
    if (r.Bit(SUB_AddPhotoPin)) {
        r.cfg.AddPhotoPin = 1;
        LogPrint("<DMFT> GENERAL_SUBSCRIBER SUB_AddPhotoPin device plug in.\n");
    }
    if (r.Bit(SUB_HideIR)) {
        LogPrint("<DMFT> GENERAL_SUBSCRIBER SUB_HideIR device plug in.\n");
        r.cfg.HideIR = 1;
    }
    if (r.Bit(SUB_NoRGB)) LogPrint("<DMFT> GENERAL_SUBSCRIBER SUB_NoRGB device plug in.\n");
    if (r.Bit(SUB_SkinBeautify)) {
        LogPrint("<DMFT> GENERAL_SUBSCRIBER SUB_SkinBeautify device plug in.\n");
        r.cfg.SkinBeautify = 1;
    }
}

// Creates or keeps a customer extension unit; a failed one stays null.
void OpenCustomerUnit(Run &r, REFGUID guid, std::unique_ptr<ExtUnitBase> *unit, const char *name)
{
    LogPrint("<DMFT>  Prepare to get %s externsion control !", name);
    // Without a slot to hold the unit, nothing is made.
    if (!unit) return;
    // An existing unit is kept as is, and with no factory the slot stays as it was.
    if (!*unit && r.ctx.createUnit) {
        HRESULT hr = S_OK;
        // Owning the result at once means that a unit returned together with a failing HRESULT is
        // destroyed on the early return, and the slot stays null.
        std::unique_ptr<ExtUnitBase> created(r.ctx.createUnit(guid, &hr));
        if (hr != S_OK || !created) {
            LogPrint("<DMFT>  %s?\x80"
                     "Extended is not exist  0x%08X !",
                     name, unsigned(hr));
            return;
        }
        *unit = std::move(created);
    }
    if (*unit)
        LogPrint("<DMFT> %s?\x80"
                 "Extended is exist!",
                 name);
}

// Writes the type and the picture kind together; later steps in CameraRules may overwrite either
// one.
void PrivacyPreset(Run &r, uint32_t type, uint32_t kind)
{
    r.s.m_privacyType = type;
    r.s.m_privacyPictureKind = kind;
}

// Runs after the class branch, so its flags override the branch's, and within it the last write
// wins. For a camera on both kOvList and kFilterOffList, m_privacyType ends at 0.
// SUB_PrivacyRangeCheck or 04F2:B776 replace the picture kind a preset chose.
void CameraRules(Run &r)
{
    if (r.Is(0x0BDA, 0x5518) || r.Is(0x13D3, 0x56C6)) r.s.m_bBlurControlSupported = 1;
    if (r.Is(0x13D3, 0x54B0)) r.s.m_bPerFrameHook = 1;
    if (r.Is(0x0408, 0x70A0)) {
        r.cfg.IrMjpegPatch = 1;
        LogPrint("<DMFT> Patch for IR Mjpeg Format \n");
    }
    if (r.Is(0x04F2, 0xB56F) || r.Is(0x5986, 0x1103)) LogPrint("<DMFT> Patch for IR Mjpeg Format \n");
    if (r.Is(0x04F2, 0xB56F) || r.Is(0x5986, 0x0546)) {
        r.Rotate(1);
        LogPrint("Set RotateDegreeValue=0n%d, need rotate 90\n", 1);
    }
    if (r.Is(0x0408, 0x3082) || r.Is(0x0408, 0x3084)) {
        r.s.m_bWevoCamera = 1;
        r.s.m_bRoiRememberPoint = 1;
        PrivacyPreset(r, 3, 6);
        OpenCustomerUnit(r, XU_GUID_WEVO, r.t.wevoUnit, "WEVO");
    }
    if (r.In(kOvList)) {
        r.s.m_bOvikCamera = 1;
        // Ovik cameras take privacy type 3 with a privacy shutter and type 1 without.
        r.s.m_privacyType = r.s.m_bPrivacyShutter ? 3 : 1;
        OpenCustomerUnit(r, XU_GUID_OVIK, r.t.ovikUnit, "OVIK");
    }
    if (r.In(kStillOffList)) {
        r.cfg.DisableStillPin = 1;
        r.s.m_bRoiMaxWindow = 1;
        LogPrint("Set DisableStillPin = 1\n");
    }
    if (r.Is(0x04F2, 0xB616)) {
        r.cfg.DisableStillPin = 1;
        r.cfg.RGB24FromDecodedYuy2 = 1;
        LogPrint("Set DisableStillPin = 1\n");
    }
    if (r.In(kRoiMaxList)) r.s.m_bRoiMaxWindow = 1;
    if (r.In(kRgb24List)) r.cfg.RGB24FromDecodedYuy2 = 1;
    // These lines only log; EnableFaceAE is cleared for every camera in FinalConfiguration.
    if (r.In(kFaceAeOffList) || r.Is(0x04F2, 0xB688)) LogPrint("Set EnableFaceAE = 0\n");
    if (r.In(kSkip3AList) || r.Is(0x04F2, 0xB688)) {
        r.s.m_bSkip3AStatusPolling = 1;
        LogPrint("Skip Polling FW 3A Status\n");
    }
    if (r.In(kGpioFaceList)) LogPrint("Face Tracking control by GPIO!!!\r\n");
    if (r.In(kTouchAeOffList)) r.s.m_DisableTouchAE = 1;
    if (r.In(kNoMetadataList)) r.s.m_bNoCustomMetadata = 1;
    if (r.In(kFilterOffList)) {
        r.s.m_bFormatFilterOff = 1;
        r.s.m_privacyType = 0;
    }
    if (r.In(kPictureModulesList)) {
        r.s.m_bPrivacyPictureModule = 1;
        PrivacyPreset(r, 1, 7);
    }
    if (r.Is(0x3277, 0x0009) || r.Is(0x5986, 0x116D)) r.s.m_bPowerLineOffDistinct = 1;
    if (r.Is(0x5986, 0x117F)) r.s.m_bNoEvCompensation = 1;
    if (r.Is(0x5986, 0x11A0) || r.Is(0x5986, 0x11A6)) {
        r.s.m_bFrameRateControl = 1;
        r.s.m_bDarkFrameControl = 1;
    }
    // Overrides whatever TNR level the class branch chose.
    if (r.In(kTnr40List)) r.Tnr(40);
    // Only logs; no setting changes here.
    if (r.ctx.mepSupported) LogPrint("Detect MEP support so disable Zendari AI\n");
    if (r.Bit(SUB_PrivacyRangeCheck)) r.s.m_privacyPictureKind = 1;
    if (r.Is(0x04F2, 0xB776)) r.s.m_privacyPictureKind = 5;
}

// Writes these fields unconditionally after the class branch and CameraRules, so whatever those
// set for them is replaced. RGB24FromDecodedYuy2, TNRLevel and the photo pin are not touched.
void FinalConfiguration(Run &r)
{
    r.cfg.OutputYuvFromMjpg = 1;
    r.s.m_bSupportHWMjpegDecode = 1;
    r.s.m_bVideoHdrPassThrough = 0;
    r.s.m_bRoiFaceSync = 0;
    r.s.m_bWaitEccCustomize = 0;
    r.cfg.EnableRGB24Output = 0;
    r.cfg.EnableFaceAE = 0;
    r.s.m_bCheckFaceAuthMode = 1;
    r.cfg.EnableTNR = 0;
    r.s.m_capabilityMask = 0;
    r.s.m_capabilityWord = 0;
}

// An integrator's device profile has the last word on the switches it names.
void ApplyDeviceProfile(Run &r, const CustomerData &data)
{
    // With no profile for this vid and pid, the configuration stays as it is.
    const DeviceProfileRow *row = data.DeviceProfile(r.ctx.vid, r.ctx.pid);
    if (!row) return;
    for (const auto &[index, value] : row->switches) {
        // Each index selects an entry of kDeviceProfileSwitches, which names a DeviceConfig
        // member. The index is used as given, so rows must hold only indexes within that table.
        const DeviceSwitchName &sw = kDeviceProfileSwitches[index];
        r.cfg.*sw.member = value;
        LogPrint("<DMFT> device profile sets %s = %u\n", sw.name, unsigned(value));
    }
}

// Only a blur-module camera restores the saved OpenBlurForProperty value; in this file only
// ClassJapan sets m_bBlurModule. With no saved value, the control state is left unchanged.
void RestoreBlurState(Run &r)
{
    if (!r.s.m_bBlurModule) return;
    DWORD blur = 0;
    if (!ReadRegistryWord(r.ctx.saveKey, L"OpenBlurForProperty", &blur)) return;
    LogPrint("<DMFT> restore the blur state %d \n", int(blur));
    LogPrintPrefixed("CZdDMFT::StartCustomize", __LINE__, "set m_bBgBlurProperty_Ctrl %d", int(blur));
    r.s.m_bBgBlurProperty_Ctrl.store(blur);
}

} // namespace

// Overwrites the count with 8 and fills two format codes, each with the same four sizes; a null
// map is left alone.
void FillTamselResolutionMap(ResolutionMapRecord *map)
{
    static const UINT32 kRows[8][3] = {{256, 640, 480}, {256, 640, 360}, {256, 320, 240}, {256, 320, 180},
                                       {259, 640, 480}, {259, 640, 360}, {259, 320, 240}, {259, 320, 180}};
    if (!map) return;
    map->Count = 8;
    for (int i = 0; i < 8; ++i) {
        map->Entries[i].VideoFormatCode = kRows[i][0];
        map->Entries[i].Width = kRows[i][1];
        map->Entries[i].Height = kRows[i][2];
    }
}

void RunCustomerStartup(const StartupContext &ctx, const StartupTarget &t)
{
    // Without a config, state or word target, nothing is written, not even the customer word.
    if (!t.config || !t.state || !t.subscriberWord) return;
    CustomerData defaults;
    // Without customer data, a default-constructed CustomerData supplies the customer table and
    // the device profiles.
    const CustomerData &data = ctx.data ? *ctx.data : defaults;
    const uint64_t word = GetSubscriberFlags(data.CustomerTable(), ctx.vid, ctx.pid);
    *t.subscriberWord = word;
    Run r{ctx, t, *t.config, *t.state, SUBSCRIBER_SUBCLASS(word)};
    LogPrint("<DMFT> vid : 0x%x pid : 0x%x ,%llu \n", ctx.vid, ctx.pid, (unsigned long long)word);
    LogPrint("<DMFT> MAIN_SUBSCRIBER : 0x%x SUBSCRIBER_SUBCLASS : 0x%x  \n", MAIN_SUBSCRIBER(word),
             SUBSCRIBER_SUBCLASS(word));
    DWORD showFaceRoi = 0;
    // ShowFaceROI changes only when the saved value can be read; otherwise the config keeps its
    // value.
    if (ReadRegistryWord(ctx.saveKey, L"ShowFaceROI", &showFaceRoi)) r.cfg.ShowFaceROI = showFaceRoi;
    LogPrint("<DMFT> m_deviceConfig.ShowFaceROI : %d \n", int(r.cfg.ShowFaceROI));

    switch (HandlingClass(MAIN_SUBSCRIBER(word))) {
    case QJ_MARQUEL_CLASS:
        ClassQj(r);
        break;
    case RW_MARQUEL_CLASS:
        ClassRw(r);
        break;
    case TAMSEL_JAPAN_CLASS:
        ClassJapan(r);
        break;
    case TAMSEL_JAPAN_AIO_CLASS:
        ClassAio(r);
        break;
    case TAMSEL_SHANGHAI_CLASS:
        ClassShanghai(r);
        break;
    case FENMO_CLASS:
        ClassFenmo(r);
        break;
    case KRUV_CLASS:
        ClassKruv(r);
        break;
    case PARVEL_CLASS:
        ClassParvel(r);
        break;
    default:
        ClassGeneral(r);
        break;
    }
    CameraRules(r);
    FinalConfiguration(r);
    ApplyDeviceProfile(r, data);
    // Runs last because it reads m_bBlurModule, which the class branch sets.
    RestoreBlurState(r);
}

// The head always carries TNRLevel, even at 0. Config switches from both tables and state flags
// are appended only when non-zero: config switches as name=value and state flags as bare names.
std::string DescribeStartup(const DeviceConfig &config, const CustomerState &state, uint64_t subscriberWord)
{
    // Config switches are printed under these names, which need not match the members;
    // RGB24FromDecodedYuy2 shows as RGB24BesideYuy2.
    static const DeviceSwitchName kConfig[] = {
        {"AddPhotoPin", &DeviceConfig::AddPhotoPin},
        {"DisableStillPin", &DeviceConfig::DisableStillPin},
        {"FlipCapable", &DeviceConfig::FlipCapable},
        {"HideIR", &DeviceConfig::HideIR},
        {"RGB24BesideYuy2", &DeviceConfig::RGB24FromDecodedYuy2},
        {"IRMjpegPatch", &DeviceConfig::IrMjpegPatch},
        {"SwAutoFlicker", &DeviceConfig::SwAutoFlicker},
        {"LedMode", &DeviceConfig::LedMode},
        {"RotateDegreeValue", &DeviceConfig::RotateDegreeValue},
        {"EnableCustomRotation", &DeviceConfig::EnableCustomRotation},
        {"SkinBeautify", &DeviceConfig::SkinBeautify},
        {"ShowFaceROI", &DeviceConfig::ShowFaceROI},
    };
    struct SwitchName {
        const char *name;
        uint32_t StartupSwitches::*member;
    };
    static const SwitchName kSwitches[] = {
        {"m_bVideoHdrPassThrough", &StartupSwitches::m_bVideoHdrPassThrough},
        {"m_bPowerLineOffDistinct", &StartupSwitches::m_bPowerLineOffDistinct},
        {"m_bBlurModule", &StartupSwitches::m_bBlurModule},
        {"m_bBlurControlSupported", &StartupSwitches::m_bBlurControlSupported},
        {"m_bFrameRateControl", &StartupSwitches::m_bFrameRateControl},
        {"m_bDarkFrameControl", &StartupSwitches::m_bDarkFrameControl},
        {"m_bWevoCamera", &StartupSwitches::m_bWevoCamera},
        {"m_bNoCustomMetadata", &StartupSwitches::m_bNoCustomMetadata},
        {"m_bOvikCamera", &StartupSwitches::m_bOvikCamera},
        {"m_bPrivacyPictureModule", &StartupSwitches::m_bPrivacyPictureModule},
        {"m_bRoiRememberPoint", &StartupSwitches::m_bRoiRememberPoint},
        {"m_bSkip3AStatusPolling", &StartupSwitches::m_bSkip3AStatusPolling},
        {"m_bPerFrameHook", &StartupSwitches::m_bPerFrameHook},
        {"m_bVideoHdr", &StartupSwitches::m_bVideoHdr},
        {"m_bSensorIQ", &StartupSwitches::m_bSensorIQ},
        {"m_bFormatFilterOff", &StartupSwitches::m_bFormatFilterOff},
        {"m_bCheckFaceAuthMode", &StartupSwitches::m_bCheckFaceAuthMode},
        {"m_bNoEvCompensation", &StartupSwitches::m_bNoEvCompensation},
        {"m_bRoiMaxWindow", &StartupSwitches::m_bRoiMaxWindow},
    };
    const BYTE cls = MAIN_SUBSCRIBER(subscriberWord);
    char head[160];
    // snprintf cuts the head to 159 characters when the class name is long and keeps it
    // terminated.
    snprintf(head, sizeof(head), "class %u %s, word 0x%llx, privacy type %u, picture kind %u, switches: TNRLevel=%u",
             unsigned(cls), CustomerClassName(cls), (unsigned long long)subscriberWord, unsigned(state.m_privacyType),
             unsigned(state.m_privacyPictureKind), unsigned(config.TNRLevel));
    std::string text = head;
    using Names = std::span<const DeviceSwitchName>;
    for (const Names names : {Names(kConfig), Names(kDeviceProfileSwitches)})
        for (const DeviceSwitchName &c : names)
            if (config.*c.member) text += std::string(" ") + c.name + "=" + std::to_string(config.*c.member);
    if (state.m_bSupportHWMjpegDecode) text += " m_bSupportHWMjpegDecode";
    if (state.m_bMjpegFallbackDecode) text += " m_bMjpegFallbackDecode";
    for (const SwitchName &s : kSwitches)
        if (state.*s.member) text += std::string(" ") + s.name;
    return text;
}
