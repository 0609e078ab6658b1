/*
 * Resets a device's configuration to its defaults and restores the camera modes last saved under a
 * registry key. kDeviceProfileSwitches pairs seven switch names with DeviceConfig members.
 * InitDeviceConfig first resets the config flags, the TNR level and the TNR parameters. It then
 * reads the focus, white-balance, exposure, shutter and face-AE values from saveKey, using a fixed
 * default wherever a read fails. Last, it writes a default BlurControlMode if none is stored.
 */
#include "core/deviceconfig.h"

#include "runtime/logging.h"
#include "runtime/registry.h"

const DeviceSwitchName kDeviceProfileSwitches[7] = {
    {"NV12Output", &DeviceConfig::NV12Output},
    {"OutputYuvFromMjpg", &DeviceConfig::OutputYuvFromMjpg},
    {"ExpandTo1080p", &DeviceConfig::ExpandTo1080p},
    {"Offer12MP", &DeviceConfig::Offer12MP},
    {"SuperResolution", &DeviceConfig::SuperResolution},
    {"DecodeToNV12", &DeviceConfig::DecodeToNV12},
    {"Yuy2First", &DeviceConfig::Yuy2First},
};

void InitDeviceConfig(HKEY saveKey, DeviceConfig *c, DeviceConfigState *s, TnrSetting *tnr)
{
    FunctionTrace trace("CZdDMFT::InitDeviceConfig");
    // If any pointer is null, the function returns without touching any of them.
    if (!c || !s || !tnr) return;

    // 1. Reset values; the words the start-up owns without a reset keep theirs.
    c->TNRLevel = 8;
    c->Reserved1 = 0;
    c->Reserved2 = 1;
    c->SensorRotated = c->MirrorFlipDefault = c->FlipCapable = c->Reserved3 = c->Reserved4 = 0;
    c->AddPhotoPin = 1;
    c->Reserved7 = 0;
    c->DisableStillPin = 0;
    c->Reserved8 = 0;
    c->Reserved9 = 1;
    c->Reserved10 = c->Reserved11 = c->Reserved12 = 0;
    c->EnableRGB24Output = c->NV12Output = c->OutputYuvFromMjpg = 0;
    c->Reserved13 = 1;
    c->Reserved14 = 0;
    c->EnableTNR = c->SwAutoFlicker = 0;
    c->Reserved15 = 0;
    c->Reserved16 = 1;
    c->RotateDegreeValue = 0;
    // Setting Count to 0 empties the resolution map without clearing its entries.
    c->ResolutionMap.Count = 0;
    c->Reserved17 = 0;
    c->Reserved18 = c->Reserved19 = c->Reserved20 = c->Reserved21 = 0;
    c->EnableFaceAE = c->DisableExtendedRoi = 0;
    c->RGB24FromDecodedYuy2 = c->ShowFaceROI = c->ExpandTo1080p = c->Offer12MP = c->SuperResolution = 0;
    c->DecodeToNV12 = c->Yuy2First = c->AlwaysUpdateBy2DBuffer = 0;
    tnr->Level = 8;
    const UINT32 params[6] = {1, 30, 208, 316, 128, 196};
    for (int i = 0; i < 6; ++i)
        s->m_tnrParams[i] = params[i];

    // 2-5. The extended focus, white-balance and exposure modes last set.
    ULONGLONG q = 0;
    s->m_extFocusMode = ReadRegistryQWord(saveKey, L"EXT_FOCUSMODE", &q) ? q : 0x40100;
    if (ReadRegistryQWord(saveKey, L"EXT_WB", &q)) {
        s->m_extWhiteBalanceMode = q;
    } else {
        LogPrint("read wb failed \n");
        s->m_extWhiteBalanceMode = 1;
    }
    // EXT_PHOTOMODE is read only in white-balance mode 2. Its upper 32 bits select the mode and
    // its lower 32 bits hold the value: q = 0x0000000200000004 gives m_wbMode 2 and m_wbPreset 4,
    // while any other mode sends the lower half to m_wbTemperature.
    if (s->m_extWhiteBalanceMode == 2) {
        if (ReadRegistryQWord(saveKey, L"EXT_PHOTOMODE", &q)) {
            s->m_wbMode = UINT32(q >> 32);
            if (s->m_wbMode == 2)
                s->m_wbPreset = UINT32(q);
            else
                s->m_wbTemperature = UINT32(q);
        } else {
            s->m_wbPreset = 4;
            s->m_wbMode = 2;
            s->m_wbTemperature = 2800;
        }
    }
    if (ReadRegistryQWord(saveKey, L"EXT_EXPOSURE", &q)) {
        s->m_extExposureMode = q;
    } else {
        LogPrint("read exposure failed \n");
        s->m_extExposureMode = 1;
    }

    // 6-8. Shutter, face AE and blur.
    DWORD d = 0;
    // On a failed read, d is set to 0 so that m_bShutterOffPending gets a known value.
    if (!ReadRegistryWord(saveKey, L"LastShutterOnMode", &d)) {
        d = 0;
        LogPrint("<DMFT>read LastShutterOnMode failed \n");
    }
    s->m_bShutterOffPending = d;
    LogPrint("<DMFT>LastShutterOnMode is %d \n", int(d));
    // A failed read leaves EnableFaceAE at the 0 set in step 1.
    if (ReadRegistryWord(saveKey, L"EnableFaceAE", &d)) c->EnableFaceAE = d;
    LogPrint("<DMFT> EnableFaceAE is %d \n", int(c->EnableFaceAE));
    // Runs only with a non-null key. A missing value gets 1 written back, so later start-ups find
    // it stored.
    if (saveKey && !ReadRegistryWord(saveKey, L"BlurControlMode", &d)) {
        WriterRegistryWord(saveKey, L"BlurControlMode", 1);
        LogPrint("<DMFT>Reset BlurControlMode to BlurMode \n");
    }
}
