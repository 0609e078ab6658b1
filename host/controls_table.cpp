/*
 * Holds camhost's table of known camera controls and the text parsing that uses it. Build fills
 * the table once, on the first call to HostControls. Camera-control and video-procamp entries take
 * their property id from their position in a name list, while extended and custom entries give
 * their id and payload size explicitly. FindHostControl resolves a NAME or SET:ID against the
 * table, using SetName for the set part, and ParseValue splits a value into its numbers; both read
 * numbers with ParseNumber. HrWords turns an HRESULT into its hex code with a name and words.
 */
#include "controls_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ks.h>
#include <ksmedia.h>
#include <mferror.h>

namespace
{

// The property set shared by the custom controls. SetName reports it, like any set it does not
// know, as custom.
DEFINE_GUID(kCustomSet, 0xF1CAFC1D, 0xD7D6, 0x400F, 0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59);

std::vector<HostControl> Build()
{
    std::vector<HostControl> t;
    static const char *const kCamera[] = {"pan",      "tilt",      "roll",        "zoom",         "exposure",
                                          "iris",     "focus",     "scanmode",    "privacy",      "pantilt",
                                          "pan_rel",  "tilt_rel",  "roll_rel",    "zoom_rel",     "exposure_rel",
                                          "iris_rel", "focus_rel", "pantilt_rel", "focal_length", "ae_priority"};
    // The index is the property id, so the order of kCamera fixes the ids; the bound 20 equals the
    // list's length. Every standard control takes a 40-byte payload.
    for (ULONG i = 0; i < 20; ++i)
        t.push_back({kCamera[i], &PROPSETID_VIDCAP_CAMERACONTROL, i, ControlKind::Standard, 40});
    static const char *const kProcAmp[] = {"brightness", "contrast",         "hue",          "saturation", "sharpness",
                                           "gamma",      "colorenable",      "whitebalance", "backlight",  "gain",
                                           "multiplier", "multiplier_limit", "wb_component", "powerline"};
    // The same holds for procamp: ids 0 to 13 in list order, and the bound 14 equals the list's
    // length.
    for (ULONG i = 0; i < 14; ++i)
        t.push_back({kProcAmp[i], &PROPSETID_VIDCAP_VIDEOPROCAMP, i, ControlKind::Standard, 40});
    static const struct {
        const char *name;
        ULONG id, payload;
    } kExtended[] = {{"warmstart", 4, 40},  {"thumbnail", 6, 40}, {"scenemode", 7, 40}, {"torch", 8, 40},
                     {"flash", 9, 40},      {"opthint", 10, 40},  {"wbmode", 11, 64},   {"exposuremode", 12, 64},
                     {"focusmode", 13, 64}, {"iso", 14, 40},      {"evcomp", 16, 56},   {"focusstate", 20, 40},
                     {"roicaps", 21, 96},   {"roiisp", 22, 48},   {"extzoom", 24, 64},  {"videohdr", 30, 40},
                     {"profile", 34, 48},   {"faceauth", 35, 40}};
    // Extended ids are not consecutive, so each entry names its own id and its payload size, which
    // ExtendedRow uses to choose how to read the answer.
    for (const auto &e : kExtended)
        t.push_back({e.name, &KSPROPERTYSETID_ExtendedCameraControl, e.id, ControlKind::Extended, e.payload});
    // Only rotation's 44-byte payload is large enough for CustomRow to show a minimum and maximum.
    t.push_back({"rotation", &kCustomSet, 21, ControlKind::Custom, 44});
    t.push_back({"framerate", &kCustomSet, 39, ControlKind::Custom, 32});
    t.push_back({"darkframe", &kCustomSet, 40, ControlKind::Custom, 32});
    return t;
}

bool ParseNumber(const std::string &text, long long *value)
{
    // strtoll with base 0 takes decimal, 0x hex and leading-0 octal, so '0x10' is 16 and '010' is
    // 8. Empty text, text over 20 characters, trailing characters ('12a') and out-of-range values
    // are refused.
    if (text.empty() || text.size() > 20) return false;
    // errno is cleared first because strtoll only sets it on failure, such as ERANGE.
    errno = 0;
    char *end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

} // namespace

const std::vector<HostControl> &HostControls()
{
    // Built once on the first call. Pointers into the table, such as FindHostControl's result,
    // stay valid for the rest of the program.
    static const std::vector<HostControl> table = Build();
    return table;
}

const char *SetName(const GUID &set)
{
    if (IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL)) return "camera";
    if (IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP)) return "procamp";
    if (IsEqualGUID(set, KSPROPERTYSETID_ExtendedCameraControl)) return "ext";
    return "custom";
}

const HostControl *FindHostControl(const std::string &text)
{
    // With a colon, the part after it must be a number: 'ext:13' finds focusmode, and 'ext:x'
    // finds nothing. Without a colon, the whole text must equal a name. Both comparisons are
    // exact, so case matters.
    const size_t colon = text.find(':');
    long long id = -1;
    if (colon != std::string::npos && !ParseNumber(text.substr(colon + 1), &id)) return nullptr;
    for (const auto &c : HostControls()) {
        if (colon == std::string::npos ? text == c.name
                                       : text.compare(0, colon, SetName(*c.set)) == 0 && id == (long long)c.id)
            return &c;
    }
    return nullptr;
}

bool ParseValue(const std::string &text, long long *first, long long *second, bool *hasSecond, bool *automatic)
{
    *hasSecond = false;
    *automatic = false;
    // Three forms are accepted: 'N', 'N,auto' and 'N,M'. For example, '100,auto' gives first 100
    // with automatic set, and '2,0x100' gives first 2 and second 256. Everything after the first
    // comma is the second part, so '1,2,3' is refused.
    const size_t comma = text.find(',');
    if (!ParseNumber(text.substr(0, comma), first)) return false;
    if (comma == std::string::npos) return true;
    const std::string rest = text.substr(comma + 1);
    // The assignment yields true, so 'auto' succeeds.
    if (rest == "auto") return *automatic = true;
    // hasSecond is true exactly when the function returns true.
    return *hasSecond = ParseNumber(rest, second);
}

std::string HrWords(HRESULT hr)
{
    static const struct {
        HRESULT hr;
        const char *name, *words;
    } kNames[] = {
        {S_OK, "S_OK", "success"},
        {S_FALSE, "S_FALSE", "not carried out"},
        {E_INVALIDARG, "E_INVALIDARG", "an argument or value is not valid"},
        {E_NOTIMPL, "E_NOTIMPL", "not implemented for this control"},
        {E_FAIL, "E_FAIL", "the device failed the request"},
        {E_POINTER, "E_POINTER", "a required object is missing"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
        {E_UNEXPECTED, "E_UNEXPECTED", "unexpected failure"},
        {E_ABORT, "E_ABORT", "the operation was stopped"},
        {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
        {HRESULT(0x80070070), "ERROR_DISK_FULL", "there is not enough space on the disk"},
        {HRESULT(0x80070027), "ERROR_HANDLE_DISK_FULL", "the disk is full"},
        {HRESULT(0x8007001D), "ERROR_WRITE_FAULT", "the device cannot write"},
        {E_NOINTERFACE, "E_NOINTERFACE", "the object does not offer that interface"},
        {MF_E_SHUTDOWN, "MF_E_SHUTDOWN", "the transform is shut down"},
        {MF_E_INVALIDREQUEST, "MF_E_INVALIDREQUEST", "the request is not valid in this state"},
        {MF_E_INVALIDSTREAMNUMBER, "MF_E_INVALIDSTREAMNUMBER", "there is no such stream"},
        {MF_E_INVALIDMEDIATYPE, "MF_E_INVALIDMEDIATYPE", "the media type is not accepted"},
        {MF_E_NOTACCEPTING, "MF_E_NOTACCEPTING", "no more input is taken now"},
        {MF_E_NOT_INITIALIZED, "MF_E_NOT_INITIALIZED", "not initialised"},
        {MF_E_NO_MORE_TYPES, "MF_E_NO_MORE_TYPES", "no more types are offered"},
        {MF_E_BUFFERTOOSMALL, "MF_E_BUFFERTOOSMALL", "the buffer is too small for the frame"},
        {MF_E_TRANSFORM_TYPE_NOT_SET, "MF_E_TRANSFORM_TYPE_NOT_SET", "no media type is set on the stream"},
        {MF_E_TRANSFORM_NEED_MORE_INPUT, "MF_E_TRANSFORM_NEED_MORE_INPUT", "no output until more input comes"},
        {HRESULT(0x80070002), "ERROR_FILE_NOT_FOUND", "the file is not found"},
        {HRESULT(0x8007007A), "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
        {HRESULT(0x8007006F), "ERROR_BUFFER_OVERFLOW", "the buffer is too small for the payload"},
        {HRESULT(0x800700EA), "ERROR_MORE_DATA", "the buffer is too small (more data)"},
        {HRESULT(0x80070490), "ERROR_NOT_FOUND", "the control is not offered"},
        {HRESULT(0x80070492), "ERROR_SET_NOT_FOUND", "the property set is not known"},
        {HRESULT(0x80070032), "ERROR_NOT_SUPPORTED", "the request is not supported"},
        {HRESULT(0x80070651), "ERROR_DEVICE_REMOVED", "the device was removed"},
        {HRESULT(0x800705B4), "ERROR_TIMEOUT", "the device did not answer in time"},
        {HRESULT(0x8FFFFFFF), "NotHandledResult", "nobody answered the request"},
    };
    // Known codes read like '0x80004005 E_FAIL (the device failed the request)'. Any other code
    // reads as its hex value and whether FAILED counts it a failure.
    char text[160];
    for (const auto &n : kNames)
        if (n.hr == hr) {
            std::snprintf(text, sizeof(text), "0x%08X %s (%s)", unsigned(hr), n.name, n.words);
            return text;
        }
    std::snprintf(text, sizeof(text), "0x%08X (%s)", unsigned(hr), FAILED(hr) ? "failure" : "success");
    return text;
}
