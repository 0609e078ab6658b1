/*
 * Maps camera-control, proc-amp and extended camera control ids to rows of a fixed 100-row name
 * table, and uses each row's name as a registry value name. Each value is a REG_QWORD that packs
 * the control value and the KS flags. Saving is limited to camera-control and proc-amp properties.
 * Reading and restoring accept any control that has a non-empty row. RestoreSavedControls reads
 * each listed control through ReadSavedControlValue and sends it back as a SET through IKsControl.
 */
#include "controls/savedvalues.h"

#include <ksmedia.h>

#include "runtime/logging.h"
#include "runtime/registry.h"

// Rows are stored data: names (misspellings and the repeated row included) must not change.
const WCHAR g_SavedValueNames[kSavedValueRows][kSavedValueNameChars] = {
    L"CAMERA_PAN",
    L"CAMERA_TILT",
    L"CAMERA_ROOL",
    L"CAMERA_ZOOM",
    L"CAMERA_EXPOSURE",
    L"CAMERA_IRIS",
    L"CAMERA_FOCUS",
    L"CAMERA_SCANMODE",
    L"CAMERA_PRIVACY",
    L"CAMERA_PANTILT",
    L"CAMERA_PAN_RELATIVE",
    L"CAMERA_TILT_RELATIVE",
    L"CAMERA_ROLL_RELATIVE",
    L"CAMERA_ZOOM_RELATIVE",
    L"CAMERA_EXPOSURE_RELATIVE",
    L"CAMERA_IRIS_RELATIVE",
    L"CAMERA_FOCUS_RELATIVE",
    L"CAMERA_PANTILT_RELATIVE",
    L"CAMERA_FOCAL_LENGTH",
    L"CAMERA_AUTO_EXPOSURE_PRIORITY",
    // 20-29
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"NS_CAMERA_LED",
    L"NS_CAMERA_DENOISE",
    // 32: proc amp
    L"PROC_BRIGHTNESS",
    L"PROC_CONTRAST",
    L"PROC_HUE",
    L"PROC_SATURATION",
    L"PROC_SHARPNESS",
    L"PROC_GAMMA",
    L"PROC_COLORENABLE",
    L"PROC_WHITEBALANCE",
    L"PROC_BACKLIGHT",
    L"PROC_GAIN",
    L"PROC_MULTIPLIER",
    L"PROC_MULTIPLIER_LIMIT",
    L"PROC_COMPONENT",
    L"PROC_POWERLINE",
    L"R1",
    L"R2",
    L"R3",
    L"R4",
    L"R5",
    L"R6",
    L"PROC_ZDS_WB",
    L"PROC_ZDS_OD",
    L"NS_PROC_EFFECT",
    // 55-63
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    L"",
    // 64: extended camera controls
    L"EXT_PHOTOMODE",
    L"EXT_PHOTOFPS",
    L"EXT_MAXFRAMERATE",
    L"EXT_TRIGGER",
    L"EXT_WARMSTART",
    L"EXT_MVP",
    L"EXT_THUMB",
    L"EXT_SCENMODE",
    L"EXT_TORCHMODE",
    L"EXT_FLASHMODE",
    L"EXT_OPHINT",
    L"EXT_WB",
    L"EXT_EXPOSURE",
    L"EXT_FOCUSMODE",
    L"EXT_ISO",
    L"EXT_FIELDOFVIEW",
    L"EXT_EVCOM",
    L"EXT_ANGLEOFFSET",
    L"EXT_METADATA",
    L"EXT_FOCUSPRIORITY",
    L"EXT_FOCUSSTATE",
    L"EXT_ANGLEOFFSET",
    L"EXT_ROICONFIGCAPS",
    L"EXT_PHOTOCONFIRMATION",
    L"EXT_ZOOM",
    L"EXT_MCC",
    L"EXT_ISOASV",
    L"EXT_VIDEOSTABILIZATION",
    L"EXT_VFR",
    L"EXT_FACEDETECTION",
    L"EXT_VIDEOHDR",
    L"EXT_HISTOGRAM",
    L"EXT_OIS",
    L"EXT_ADVANCEDPHOTO",
    L"EXT_PROFILE",
    L"EXT_FACEAUTHMODE",
};

// Camera-control ids map to rows 0-31, proc-amp ids to 32-63, and extended ids to 64 plus the id.
// For example, proc-amp id 1 gives row 33 (PROC_CONTRAST), and extended id 35 gives row 99.
// Extended id 36 gives row 100 and is rejected. Extended ids 17 and 21 land on two rows with the
// same name, so they share one stored value.
int SavedValueRow(REFGUID set, ULONG id)
{
    // 64-bit arithmetic keeps 64 + id from wrapping for a large ULONG id before the bound check.
    ULONGLONG row;
    if (IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL) && id < 32)
        row = id;
    else if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP) && id < 32)
        row = 32ull + id;
    else if (IsEqualGUID(set, KSPROPERTYSETID_ExtendedCameraControl))
        row = 64ull + id;
    else
        return -1;
    // Empty rows, such as camera ids 20-29, count as having no name.
    if (row >= kSavedValueRows || g_SavedValueNames[row][0] == L'\0') return -1;
    return static_cast<int>(row);
}

LPCWSTR SavedValueName(REFGUID set, ULONG id)
{
    int row = SavedValueRow(set, id);
    return row < 0 ? nullptr : g_SavedValueNames[row];
}

void SaveControlValue(HKEY key, REFGUID set, ULONG id, LONGLONG value, ULONG flags, bool powerLineOffDistinct)
{
    if (!key) return;
    bool cameraControl = IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL);
    bool procAmp = IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP);
    if (!cameraControl && !procAmp) return;
    // Power-line frequency is skipped unless the caller marks it as stored separately.
    if (procAmp && id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY && !powerLineOffDistinct) return;
    // Hue and saturation are stored as the bare value by their own rule, never with flags.
    if (procAmp && (id == KSPROPERTY_VIDEOPROCAMP_HUE || id == KSPROPERTY_VIDEOPROCAMP_SATURATION)) return;
    LPCWSTR name = SavedValueName(set, id);
    if (!name) return;
    // The value is cut to 32 bits first. For example, value -1 with flags 2 is stored as
    // 0x00000002FFFFFFFF.
    WriterRegistryQWord(key, name, EncodeSavedValue(static_cast<LONG>(value), flags));
}

BOOL ReadSavedControlValue(HKEY key, REFGUID set, ULONG id, LONG *value, ULONG *flags)
{
    LPCWSTR name = SavedValueName(set, id);
    // A missing key or a control without a name gives FALSE, and the outputs are left untouched.
    if (!key || !name) return FALSE;
    ULONGLONG stored = 0;
    if (!ReadRegistryQWord(key, name, &stored)) return FALSE;
    DecodeSavedValue(stored, value, flags);
    return TRUE;
}

int RestoreSavedControls(HKEY key, IKsControl *target, const std::vector<SavedControlId> &ids)
{
    if (!key || !target) return 0;
    int applied = 0;
    for (const auto &c : ids) {
        LONG value = 0;
        ULONG flags = 0;
        if (!ReadSavedControlValue(key, c.set, c.id, &value, &flags)) continue;
        // Both standard payloads share one layout.
        KSPROPERTY_CAMERACONTROL_S request{};
        request.Property.Set = c.set;
        request.Property.Id = c.id;
        request.Property.Flags = KSPROPERTY_TYPE_SET;
        request.Value = value;
        request.Flags = flags;
        ULONG returned = 0;
        // Property and data point into the same struct: the header is sized as a bare KSPROPERTY,
        // and the data is the whole payload.
        HRESULT hr = target->KsProperty(&request.Property, sizeof(KSPROPERTY), &request, sizeof(request), &returned);
        if (FAILED(hr)) {
            LogPrint("<DMFT> restore of %ls refused, value %d, flags %u, hr = 0x%08X\n", SavedValueName(c.set, c.id),
                     static_cast<int>(value), static_cast<unsigned>(flags), static_cast<unsigned>(hr));
            continue;
        }
        // Only accepted SETs are counted; controls with no saved value are skipped without
        // counting.
        ++applied;
    }
    return applied;
}
