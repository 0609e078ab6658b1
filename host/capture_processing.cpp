/*
 * Turns the capture's processing options into camera-control requests and reports what became of
 * each. AddProcessingOptions registers the valued options and the two flags with CLI11, and each
 * is parsed into a ProcessingOptions. ApplyProcessingOptions then walks the fixed kControls table
 * and sends each asked-for value as a KS property SET through the transform's IKsControl. It
 * judges each request's route from the simulated camera's request log and the stream's
 * processor-chain attribute. StartReadingTrace runs the transform's start-up under a trace capture
 * so the saved values it reports can be read back. The two text helpers read string attributes
 * from the output stream and from the transform's own attribute store.
 */
#include "capture_processing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <mftransform.h>
#include <platform/trace.h>
#include <wrl/client.h>

#include <CLI/CLI.hpp>
#include <sim/camera.h>

#include "transform_library.h"

using Microsoft::WRL::ComPtr;

namespace
{

// {6C1E5A9B-3F27-4D8E-9B0A-52C7D13E8F41}: the transform's attribute listing an output stream's
// processor chain.
const GUID kProcessorChainAttribute = {0x6C1E5A9B, 0x3F27, 0x4D8E, {0x9B, 0x0A, 0x52, 0xC7, 0xD1, 0x3E, 0x8F, 0x41}};
// {5B0E2C71-8A4D-4F3E-A6C9-1D7E3B9F0A24}: the frames an output stream's pin dropped, by reason.
const GUID kDroppedFramesAttribute = {0x5B0E2C71, 0x8A4D, 0x4F3E, {0xA6, 0xC9, 0x1D, 0x7E, 0x3B, 0x9F, 0x0A, 0x24}};
// The transform's trace provider: its start-up names the saved values it reads back.
DEFINE_GUID(kTransformTrace, 0x27CA4CEF, 0x517B, 0x430B, 0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81);
// {7C3A9E52-1B6F-4D08-9E4A-2F5C8B1D6E73}: the frames the transform dropped before a pin had them.
const GUID kInputDropsAttribute = {0x7C3A9E52, 0x1B6F, 0x4D08, {0x9E, 0x4A, 0x2F, 0x5C, 0x8B, 0x1D, 0x6E, 0x73}};
// {F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}: the chip maker's custom set (0 mirror, 1 flip).
const GUID kCustomSet = {0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}};

// Accepts only decimal digits with at most one leading minus sign, so "+5", " 5", "5x" and "5-"
// are refused before strtoll sees them. On any refusal *value is left untouched, so callers keep
// their own default.
bool ParseSigned(const std::string &text, LONG low, LONG high, LONG *value)
{
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos ||
        text.find('-', 1) != std::string::npos)
        return false;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Both tests run after the conversion: text longer than eight characters is refused whatever
    // the bounds, and with low -100000 the text "-100001" fails the range test.
    if (text.size() > 8 || v < low || v > high) return false;
    *value = LONG(v);
    return true;
}

// The capture's controls in the order they are sent, and the processor that takes each when the
// stream's chain has it; without one the transform hands the request to the camera's driver.
struct ControlSpec {
    // The command-line option this entry answers; Asked and OptionText both match on this exact
    // text.
    const char *option;
    // The property set: either the standard camera-control set or the custom set defined above.
    const GUID *set;
    ULONG id;
    // The name ChainHas looks for in the stream's chain text to decide whether a processor took
    // the request.
    const char *processor;
};

// The order here is the order of sending. --privacy and --shutter carry the same set and id, so
// when both are given, two SETs of that one property go out, privacy first.
const ControlSpec kControls[] = {
    {"--pan", &PROPSETID_VIDCAP_CAMERACONTROL, 0, "VP_PTZ"},
    {"--tilt", &PROPSETID_VIDCAP_CAMERACONTROL, 1, "VP_PTZ"},
    {"--zoom", &PROPSETID_VIDCAP_CAMERACONTROL, 3, "VP_PTZ"},
    {"--rotate", &PROPSETID_VIDCAP_CAMERACONTROL, 2, "VP_Rotate"},
    {"--mirror", &kCustomSet, 0, "VP_FlipMirror"},
    {"--flip", &kCustomSet, 1, "VP_FlipMirror"},
    {"--privacy", &PROPSETID_VIDCAP_CAMERACONTROL, 8, "VP_Privacy"},
    // The camera's privacy shutter is the camera-control privacy property (1 closed, 0 open).
    {"--shutter", &PROPSETID_VIDCAP_CAMERACONTROL, 8, "VP_Privacy"},
};

// The value each control takes from the options, if asked for.
std::optional<LONG> Asked(const ProcessingOptions &o, const ControlSpec &c)
{
    // Dispatches on the option text rather than on a position in the table, so an entry whose text
    // matches none of these tests yields nullopt and is never sent.
    const std::string option = c.option;
    if (option == "--pan") return o.pan;
    if (option == "--tilt") return o.tilt;
    if (option == "--zoom") return o.zoom;
    // Rotation is sent in quarter turns: --rotate 270 gives 3. The parser has already refused any
    // value that is not a multiple of 90.
    if (option == "--rotate") return o.rotate ? std::optional<LONG>(*o.rotate / 90) : std::nullopt;
    // Mirror and flip are plain flags, and absent means not asked, so these two controls can only
    // ever be sent as 1, never as 0.
    if (option == "--mirror") return o.mirror ? std::optional<LONG>(1) : std::nullopt;
    if (option == "--flip") return o.flip ? std::optional<LONG>(1) : std::nullopt;
    if (option == "--privacy") return o.privacy ? std::optional<LONG>(*o.privacy ? 1 : 0) : std::nullopt;
    if (option == "--shutter") return o.shutterClosed ? std::optional<LONG>(*o.shutterClosed ? 1 : 0) : std::nullopt;
    return std::nullopt;
}

// The option as the user gave it: "--rotate 90", "--privacy on", "--mirror".
std::string OptionText(const ControlSpec &c, LONG value)
{
    // Rebuilds the user's wording from the value that was sent, so rotation is multiplied back: a
    // value of 2 prints "--rotate 180".
    const std::string o = c.option;
    if (o == "--rotate") return o + " " + std::to_string(value * 90);
    if (o == "--privacy") return value ? "--privacy on" : "--privacy off";
    if (o == "--shutter") return value ? "--shutter closed" : "--shutter open";
    if (o == "--mirror" || o == "--flip") return o;
    return o + " " + std::to_string(value);
}

// Fills the property header from the table entry and passes the whole KSPROPERTY_CAMERACONTROL_S
// as both the input and the output buffer, so whatever the transform writes back lands in the
// caller's payload. The returned byte count is discarded.
HRESULT SendControl(IKsControl *control, const ControlSpec &c, ULONG flags, KSPROPERTY_CAMERACONTROL_S *payload)
{
    payload->Property.Set = *c.set;
    payload->Property.Id = c.id;
    payload->Property.Flags = flags;
    ULONG returned = 0;
    return control->KsProperty(&payload->Property, sizeof(*payload), payload, sizeof(*payload), &returned);
}

// Scans the simulated camera's log for a SET of this exact set and id. The answer belongs to this
// one control only because ApplyProcessingOptions clears the log before each send.
bool CameraSawSet(sim::SimCamera *camera, const ControlSpec &c)
{
    for (const sim::SimRequest &r : camera->Requests())
        if (IsEqualGUID(r.set, *c.set) && r.id == c.id && (r.flags & KSPROPERTY_TYPE_SET)) return true;
    return false;
}

// The processor named in the chain text ("VP_PTZ/3,VP_Rotate/3").
bool ChainHas(const std::string &chain, const char *processor)
{
    // Matches the name together with its trailing slash, and only at the start or right after a
    // comma. So "VP_PTZ" is not found inside "XVP_PTZ/3", and "VP_Priv" would not match
    // "VP_Privacy/0".
    const std::string name = std::string(processor) + "/";
    for (size_t at = chain.find(name); at != std::string::npos; at = chain.find(name, at + 1))
        if (at == 0 || chain[at - 1] == ',') return true;
    return false;
}

// Gives an empty pointer when the transform is null or the query fails; ApplyProcessingOptions
// turns that into E_NOINTERFACE for every control.
ComPtr<IKsControl> ControlOf(IMFDeviceTransform *transform)
{
    ComPtr<IKsControl> control;
    if (transform) transform->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(control.GetAddressOf()));
    return control;
}

// Reads the string in two steps: the length first, then a buffer one wider for the terminator,
// trimmed to the length GetString reports. A null transform, a failed call, a missing attribute
// and an empty string all give an empty result.
std::wstring StreamString(IMFDeviceTransform *transform, DWORD stream, const GUID &key)
{
    ComPtr<IMFAttributes> attributes;
    if (!transform || FAILED(transform->GetOutputStreamAttributes(stream, attributes.GetAddressOf())) || !attributes)
        return L"";
    UINT32 length = 0;
    if (FAILED(attributes->GetStringLength(key, &length)) || length == 0) return L"";
    std::wstring text(length + 1, L'\0');
    if (FAILED(attributes->GetString(key, text.data(), length + 1, &length))) return L"";
    text.resize(length);
    return text;
}

} // namespace

// Each valued option becomes a callback that parses its text into the matching field of *o. A
// value that apply refuses is thrown as a CLI::ValidationError such as "--rotate 45: not 0, 90,
// 180 or 270".
void AddProcessingOptions(CLI::App &app, ProcessingOptions *o)
{
    struct Valued {
        const char *name, *typeName, *help, *wants;
        bool (*apply)(const std::string &, ProcessingOptions *);
    };
    // Static because each registered callback captures a reference to its entry, so the table must
    // outlive app.
    static const Valued kValued[] = {
        {"--zoom", "N", "camera-control zoom (above 100 zooms)", "a zoom 1-100000",
         [](const std::string &v, ProcessingOptions *p) {
             LONG n = 0;
             return ParseSigned(v, 1, 100000, &n) ? (p->zoom = n, true) : false;
         }},
        {"--pan", "N", "camera-control pan", "a whole number -100000-100000",
         [](const std::string &v, ProcessingOptions *p) {
             LONG n = 0;
             return ParseSigned(v, -100000, 100000, &n) ? (p->pan = n, true) : false;
         }},
        {"--tilt", "N", "camera-control tilt", "a whole number -100000-100000",
         [](const std::string &v, ProcessingOptions *p) {
             LONG n = 0;
             return ParseSigned(v, -100000, 100000, &n) ? (p->tilt = n, true) : false;
         }},
        {"--rotate", "0|90|180|270", "camera-control roll in quarter turns", "0, 90, 180 or 270",
         [](const std::string &v, ProcessingOptions *p) {
             LONG n = 0;
             // The value must be within 0-270 and a multiple of 90: 45 fails the modulus test and
             // 300 fails the range test.
             return ParseSigned(v, 0, 270, &n) && n % 90 == 0 ? (p->rotate = n, true) : false;
         }},
        {"--privacy", "on|off", "camera-control privacy (the privacy picture)", "on or off",
         [](const std::string &v, ProcessingOptions *p) {
             // Only the exact words "on" and "off" are accepted; the field becomes true only for
             // "on".
             return v == "on" || v == "off" ? (p->privacy = v == "on", true) : false;
         }},
        {"--shutter", "closed|open", "the privacy shutter (camera-control privacy 1 or 0)", "closed or open",
         [](const std::string &v, ProcessingOptions *p) {
             return v == "closed" || v == "open" ? (p->shutterClosed = v == "closed", true) : false;
         }},
    };
    for (const Valued &v : kValued)
        app.add_option_function<std::string>(
               v.name,
               [&v, o](const std::string &value) {
                   if (!v.apply(value, o))
                       throw CLI::ValidationError(std::string(v.name) + " " + value + ": not " + v.wants);
               },
               v.help)
            ->type_name(v.typeName);
    // disable_flag_override makes CLI11 refuse a form such as --mirror=false, so giving the flag
    // can only mean on.
    app.add_flag("--mirror", o->mirror, "the custom mirror control")->disable_flag_override();
    app.add_flag("--flip", o->flip, "the custom flip control")->disable_flag_override();
}

bool ApplyProcessingOptions(IMFDeviceTransform *transform, sim::SimCamera *camera, DWORD stream,
                            const ProcessingOptions &o, std::vector<ControlOutcome> *outcomes)
{
    ComPtr<IKsControl> control = ControlOf(transform);
    // The chain text is read once, before any control is sent. It is "none" when the stream has no
    // chain, and ChainHas never matches that.
    const std::string chain = ProcessorChainText(transform, stream);
    for (const ControlSpec &c : kControls) {
        const std::optional<LONG> value = Asked(o, c);
        if (!value) continue;
        ControlOutcome outcome;
        outcome.option = OptionText(c, *value);
        // Clearing the log before each send is what lets CameraSawSet attribute a driver request
        // to this control alone.
        if (camera) camera->ClearRequests();
        KSPROPERTY_CAMERACONTROL_S payload = {};
        payload.Value = *value;
        // Every control goes out as a manual-mode SET carrying only Value; the flags are fixed and
        // are not taken from the options.
        payload.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
        outcome.hr = control ? SendControl(control.Get(), c, KSPROPERTY_TYPE_SET, &payload) : E_NOINTERFACE;
        // The route is inferred, not reported by the transform. "Driver" means the simulated
        // camera logged a matching SET, and "processor" means the chain names this control's
        // processor; both can hold at once. Without a camera, driver is always false.
        const bool driver = camera && CameraSawSet(camera, c);
        const bool processor = ChainHas(chain, c.processor);
        if (driver && processor)
            outcome.route = std::string("processor ") + c.processor + " and the camera's driver";
        else if (driver)
            outcome.route = "the camera's driver";
        else if (processor)
            outcome.route = std::string("processor ") + c.processor;
        else
            outcome.route = "the transform (no processor, not the driver)";
        // The outcome is recorded before the failure test, so a refused control is always the last
        // entry and SendControls can read it from back().
        outcomes->push_back(outcome);
        if (FAILED(outcome.hr)) return false;
    }
    return true;
}

// Captures the provider's lines while start() runs. When the environment carries the user's own
// trace settings, they are left as they are and the capture sees only what they allow. Otherwise
// the provider is enabled at information level with flag 0x01 for this call alone, and released
// afterwards whatever start returns.
HRESULT StartReadingTrace(const std::function<HRESULT()> &start, StartupTrace *trace)
{
    // The saved values and the customer data are general lines at information level.
    constexpr UCHAR kLevel = TRACE_LEVEL_INFORMATION;
    constexpr ULONG kFlag = 0x01;
    UCHAR level = 0;
    ULONG flags = 0;
    const bool userTrace = platform::EnvironmentTraceSetting(&level, &flags);
    platform::TraceCapture capture;
    // Without a trace of the user's nothing is written anywhere: the capture alone sees the lines.
    if (!userTrace) platform::EnableTraceProvider(kTransformTrace, kLevel, kFlag);
    const HRESULT hr = start();
    if (!userTrace) platform::ReleaseTraceProvider(kTransformTrace);
    trace->lines = capture.Texts();
    char text[160] = "";
    // The level is tested first, so when both the level and the flags fall short, only the level
    // is named. unseen stays empty when there is no user trace or when the user's trace lets the
    // lines through; a message longer than the buffer is truncated by snprintf.
    if (userTrace && level < kLevel)
        std::snprintf(text, sizeof(text),
                      "CAMLUMEN_TRACE_LEVEL %u leaves out the start-up lines that tell it (%u or "
                      "more shows them)",
                      unsigned(level), unsigned(kLevel));
    else if (userTrace && !(flags & kFlag))
        std::snprintf(text, sizeof(text),
                      "CAMLUMEN_TRACE_FLAGS 0x%X leaves out the start-up lines that tell it "
                      "(flag 0x%X shows them)",
                      unsigned(flags), unsigned(kFlag));
    trace->unseen = text;
    return hr;
}

HRESULT StartReadingSavedValues(const std::function<HRESULT()> &start, SavedValues *restored)
{
    StartupTrace trace;
    const HRESULT hr = StartReadingTrace(start, &trace);
    *restored = trace.unseen.empty() ? RestoredValues(trace.lines) : SavedValues{{"not known: " + trace.unseen}, {}};
    return hr;
}

std::string ProcessorChainText(IMFDeviceTransform *transform, DWORD stream)
{
    const std::wstring text = StreamString(transform, stream, kProcessorChainAttribute);
    // Each wide character is narrowed by plain conversion to char, which keeps ASCII text as it
    // is; an absent or empty chain reads "none".
    return text.empty() ? "none" : std::string(text.begin(), text.end());
}

std::string TransformDropText(IMFDeviceTransform *transform, DWORD stream)
{
    // Starts from the pin's count on the stream attribute, then appends the transform-wide input
    // drops read through IMFTransform's own attributes.
    const std::wstring pin = StreamString(transform, stream, kDroppedFramesAttribute);
    std::string text(pin.begin(), pin.end());
    // Frames ProcessInput dropped before any pin had them, on the transform's own attributes.
    ComPtr<IMFTransform> mft;
    ComPtr<IMFAttributes> attributes;
    UINT32 length = 0;
    // Each step runs only if the one before succeeded; any failure leaves just the pin's text.
    if (transform &&
        SUCCEEDED(transform->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(mft.GetAddressOf()))) &&
        SUCCEEDED(mft->GetAttributes(attributes.GetAddressOf())) && attributes &&
        SUCCEEDED(attributes->GetStringLength(kInputDropsAttribute, &length)) && length > 0) {
        std::wstring input(length + 1, L'\0');
        if (SUCCEEDED(attributes->GetString(kInputDropsAttribute, input.data(), length + 1, &length))) {
            input.resize(length);
            // "; " separates the parts only when the pin gave text. So pin "no converter 30" and
            // input "gate 2" give "no converter 30; before the pin: gate 2", while input alone
            // starts with "before the pin: ".
            text +=
                (text.empty() ? "" : "; ") + std::string("before the pin: ") + std::string(input.begin(), input.end());
        }
    }
    return text;
}
