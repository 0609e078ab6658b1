#include "capture_processing.h"

#include <cstdio>
#include <cstdlib>

#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <wrl/client.h>

#include "transform_library.h"

using Microsoft::WRL::ComPtr;

namespace
{

// {6C1E5A9B-3F27-4D8E-9B0A-52C7D13E8F41}: the transform's attribute listing an output stream's
// processor chain.
const GUID kProcessorChainAttribute = {0x6C1E5A9B, 0x3F27, 0x4D8E, {0x9B, 0x0A, 0x52, 0xC7, 0xD1, 0x3E, 0x8F, 0x41}};
// {F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}: the chip maker's custom set (0 mirror, 1 flip).
const GUID kCustomSet = {0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}};
constexpr ULONG kPan = 0, kTilt = 1, kRoll = 2, kZoom = 3, kPrivacy = 8, kMirror = 0, kFlip = 1;

bool ParseSigned(const std::string &text, LONG low, LONG high, LONG *value)
{
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos ||
        text.find('-', 1) != std::string::npos)
        return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (text.size() > 8 || v < low || v > high) return false;
    *value = LONG(v);
    return true;
}

struct Control {
    const char *label;
    const GUID *set;
    ULONG id;
    LONG value;
};

HRESULT SendSet(IKsControl *control, const Control &c)
{
    KSPROPERTY_CAMERACONTROL_S payload = {};
    payload.Property.Set = *c.set;
    payload.Property.Id = c.id;
    payload.Property.Flags = KSPROPERTY_TYPE_SET;
    payload.Value = c.value;
    payload.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    ULONG returned = 0;
    return control->KsProperty(&payload.Property, sizeof(payload), &payload, sizeof(payload), &returned);
}

} // namespace

bool TakeProcessingOptions(std::vector<std::string> *args, ProcessingOptions *options, std::string *error)
{
    ProcessingOptions o;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args->size(); ++i) {
        std::string name = (*args)[i], value;
        bool inlineValue = false;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (name == "--mirror" || name == "--flip") {
            if (inlineValue) return *error = name + " takes no value, not '" + value + "'", false;
            (name == "--mirror" ? o.mirror : o.flip) = true;
            continue;
        }
        const bool valued = name == "--zoom" || name == "--pan" || name == "--tilt" || name == "--rotate" ||
                            name == "--privacy" || name == "--shutter";
        if (!valued) {
            rest.push_back((*args)[i]);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args->size()) return *error = name + " needs a value", false;
            value = (*args)[++i];
        }
        LONG n = 0;
        if (name == "--zoom" && ParseSigned(value, 1, 100000, &n)) {
            o.zoom = n;
        } else if ((name == "--pan" || name == "--tilt") && ParseSigned(value, -100000, 100000, &n)) {
            (name == "--pan" ? o.pan : o.tilt) = n;
        } else if (name == "--rotate" && ParseSigned(value, 0, 270, &n) && n % 90 == 0) {
            o.rotate = n;
        } else if (name == "--privacy" && (value == "on" || value == "off")) {
            o.privacy = value == "on";
        } else if (name == "--shutter" && (value == "closed" || value == "open")) {
            o.shutterClosed = value == "closed";
        } else {
            const char *wants = name == "--zoom"      ? "a zoom 1-100000"
                                : name == "--rotate"  ? "0, 90, 180 or 270"
                                : name == "--privacy" ? "on or off"
                                : name == "--shutter" ? "closed or open"
                                                      : "a whole number";
            return *error = name + " " + value + ": not " + wants, false;
        }
    }
    *args = rest;
    *options = o;
    return true;
}

void ApplyProcessingOptions(IMFDeviceTransform *transform, const ProcessingOptions &o)
{
    ComPtr<IKsControl> control;
    if (!transform ||
        FAILED(transform->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(control.GetAddressOf()))))
        return;
    std::vector<Control> controls;
    if (o.pan) controls.push_back({"pan", &PROPSETID_VIDCAP_CAMERACONTROL, kPan, *o.pan});
    if (o.tilt) controls.push_back({"tilt", &PROPSETID_VIDCAP_CAMERACONTROL, kTilt, *o.tilt});
    if (o.zoom) controls.push_back({"zoom", &PROPSETID_VIDCAP_CAMERACONTROL, kZoom, *o.zoom});
    if (o.rotate) controls.push_back({"rotate (roll)", &PROPSETID_VIDCAP_CAMERACONTROL, kRoll, *o.rotate / 90});
    if (o.mirror) controls.push_back({"mirror", &kCustomSet, kMirror, 1});
    if (o.flip) controls.push_back({"flip", &kCustomSet, kFlip, 1});
    if (o.privacy) controls.push_back({"privacy", &PROPSETID_VIDCAP_CAMERACONTROL, kPrivacy, *o.privacy ? 1 : 0});
    // The camera's privacy shutter is the camera-control privacy property (1 closed, 0 open).
    if (o.shutterClosed)
        controls.push_back({"shutter", &PROPSETID_VIDCAP_CAMERACONTROL, kPrivacy, *o.shutterClosed ? 1 : 0});
    for (const Control &c : controls)
        std::printf("%-16s %s %ld hr = %s\n", "control", c.label, long(c.value),
                    HrText(SendSet(control.Get(), c)).c_str());
}

std::string ProcessorChainText(IMFDeviceTransform *transform, DWORD stream)
{
    ComPtr<IMFAttributes> attributes;
    if (!transform || FAILED(transform->GetOutputStreamAttributes(stream, attributes.GetAddressOf())) || !attributes)
        return "none";
    UINT32 length = 0;
    if (FAILED(attributes->GetStringLength(kProcessorChainAttribute, &length)) || length == 0) return "none";
    std::wstring text(length + 1, L'\0');
    if (FAILED(attributes->GetString(kProcessorChainAttribute, text.data(), length + 1, &length))) return "none";
    text.resize(length);
    return std::string(text.begin(), text.end());
}

std::string ProcessingUsage()
{
    return "  --zoom N --pan N --tilt N       camera-control zoom (above 100 zooms), pan and tilt\n"
           "  --rotate 0|90|180|270          camera-control roll in quarter turns\n"
           "  --mirror --flip                the custom mirror and flip controls\n"
           "  --privacy on|off               camera-control privacy (the privacy picture)\n"
           "  --shutter closed|open          the privacy shutter (camera-control privacy 1 or 0)\n";
}
