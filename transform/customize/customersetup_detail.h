// The set-up's shared working state, for its two source files.
#pragma once

#include "customize/cameralists.h"
#include "customize/customersetup.h"
#include "runtime/customerclass.h"
#include "customize/regvalues.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace customer_setup
{

// Property ids shared by the set-up's steps: the camera-control privacy id and the proc-amp
// power-line id.
constexpr ULONG kCameraPrivacy = 8;
constexpr ULONG kProcAmpPowerLine = 13;

// Holds references only, so a Setup must not outlive the inputs, state, words and target passed to
// RunCustomerSetup.
struct Setup {
    const SetupInputs &in;
    CustomerState &s;
    uint64_t *const *words;
    ISetupTarget &t;
    const SetupExposureState &exposure;
    int privacyHandle = -1; // at most one privacy picture per pin
    // Makes PrivacyPicture attach at most once; later calls return the first outcome.
    bool privacyAttached = false;

    // Reads words[0], which RunCustomerSetup has checked is not null.
    uint64_t Word() const { return *words[0]; }
    DWORD Sub() const { return SUBSCRIBER_SUBCLASS(Word()); }
    bool Is(WORD v, WORD p) const { return IsCamera(in.vid, in.pid, v, p); }
    bool AnyOf(std::initializer_list<CameraRange> list) const
    {
        return InCameraList(CameraList(list.begin(), list.size()), in.vid, in.pid);
    }

    void Ptz(bool small)
    {
        const int h = t.AttachProcessor(SetupProcessor::PTZ, SetupSet::CameraControl, 0, 0);
        // Pan and tilt share one range; the small form is -1..1 and the large one -16..16.
        const PropertyRange panTilt = small ? PropertyRange{-1, 1, 0, 1} : PropertyRange{-16, 16, 0, 1};
        t.AddLegacyProperty(SetupSet::CameraControl, 0, panTilt, h, SetupCallbacks::None);
        t.AddLegacyProperty(SetupSet::CameraControl, 1, panTilt, h, SetupCallbacks::None);
        // Zoom is 0..10 in the small form and 100..400 in steps of 10 otherwise.
        t.AddLegacyProperty(SetupSet::CameraControl, 3,
                            small ? PropertyRange{0, 10, 0, 1} : PropertyRange{100, 400, 100, 10}, h,
                            SetupCallbacks::None);
    }
    void Rotation()
    {
        const int h = t.AttachProcessor(SetupProcessor::Rotate, SetupSet::CameraControl, 2, 0);
        // Rotation property range 0..3.
        t.AddLegacyProperty(SetupSet::CameraControl, 2, {0, 3, 0, 1}, h, SetupCallbacks::None);
    }
    // The privacy picture; true when a processor is there for the privacy control to follow.
    bool PrivacyPicture()
    {
        if (privacyAttached) return privacyHandle >= 0;
        privacyAttached = true;
        privacyHandle =
            t.AttachProcessor(SetupProcessor::Privacy, SetupSet::CameraControl, kCameraPrivacy, s.m_privacyPictureKind);
        if (privacyHandle < 0) LogPrint("VP_Privacy Memory allocation exception: %s\n", "bad allocation");
        return privacyHandle >= 0;
    }
    void PrivacyControl()
    {
        // Registers nothing unless PrivacyPicture ran first and made a processor.
        if (privacyHandle >= 0)
            t.AddLegacyProperty(SetupSet::CameraControl, kCameraPrivacy, {0, 1, 0, 1}, privacyHandle,
                                SetupCallbacks::None);
    }
    void PowerLine(PropertyRange range)
    {
        t.AddLegacyProperty(SetupSet::ProcAmp, kProcAmpPowerLine, range, -1, SetupCallbacks::PowerLinePassThrough);
    }
    void PowerLineDefault(ULONGLONG value)
    {
        ULONGLONG saved = 0;
        // Writes the default only when a key exists and holds no PROC_POWERLINE yet, so a saved
        // value is kept.
        if (in.saveKey && !ReadQwordValue(in.saveKey, L"PROC_POWERLINE", &saved))
            WriterRegistryQWord(in.saveKey, L"PROC_POWERLINE", value);
    }
    void HueSatDefaults()
    {
        LONG mn = 0, mx = 0, step = 0, def = 0;
        if (t.HasProcAmp()) t.ProcAmpGetRange(2, &mn, &mx, &step, &def);
        t.AddLegacyProperty(SetupSet::ProcAmp, 2, {mn, mx, 6, step}, -1, SetupCallbacks::None);
        // Reset between the two queries, so a missing proc-amp leaves zeros, not the hue range, in
        // the saturation property.
        mn = mx = step = 0;
        if (t.HasProcAmp()) t.ProcAmpGetRange(3, &mn, &mx, &step, &def);
        t.AddLegacyProperty(SetupSet::ProcAmp, 3, {mn, mx, 60, step}, -1, SetupCallbacks::None);
    }
    // The device's power-line default for the classes with bit 0x8; outside 1..2 it counts as 1.
    LONG DevicePowerLineDefault()
    {
        LONG mn = 0, mx = 0, step = 0, d = 2;
        // Starts at 2 and falls back to 2 on a failed range query; without a proc-amp the result
        // is also 2.
        if (t.HasProcAmp() && FAILED(t.ProcAmpGetRange(kProcAmpPowerLine, &mn, &mx, &step, &d))) d = 2;
        return d;
    }
};

// Step 12, the class rules, and step 13, the restore of saved values.
void ClassRules(Setup &u);
void Restore(Setup &u);

} // namespace customer_setup
