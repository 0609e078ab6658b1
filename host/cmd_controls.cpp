// camhost controls: lists, reads and sets the camera controls the transform exposes on the
// simulated camera, and waits for KS events. Values set here are saved by the transform in the
// registry store and restored by the next start, in this process or another.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ks.h>
#include <ksmedia.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <sim/camera.h>
#include <windows.h>
#include <wrl/client.h>

#include "commands.h"
#include "capture_processing.h"
#include "controls_print.h"
#include "controls_table.h"
#include "stop_signals.h"
#include "transform_library.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The class asked of the library's factory; the capture, info and list commands ask for the same
// identifier.
DEFINE_GUID(CLSID_ZdDMFT_Controls, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

// The transform started on the simulated camera, held for one command.
struct Session {
    // Declared first, so it is destroyed last: members go in reverse order, so the library stays
    // loaded while the destructor's releases run.
    TransformLibrary library;
    ComPtr<sim::SimCamera> camera;
    ComPtr<IMFDeviceTransform> device;
    ComPtr<IKsControl> control;
    SavedValues restored; // saved values read back at start-up

    // Loads the library, creates the transform, starts it on a simulated controls camera and
    // obtains its IKsControl, in that order; each step needs the one before. Any failure after the
    // load prints one line through Fail and returns false. The class factory is released when Open
    // returns.
    bool Open(const HostOptions &options)
    {
        if (!library.LoadOrSay(options.library)) return false;
        ComPtr<IClassFactory> factory;
        HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_Controls, IID_IClassFactory,
                                               reinterpret_cast<void **>(factory.GetAddressOf()));
        if (SUCCEEDED(hr))
            hr = factory->CreateInstance(nullptr, IID_IMFDeviceTransform,
                                         reinterpret_cast<void **>(device.GetAddressOf()));
        // One message covers both a failed factory lookup and a failed CreateInstance, since hr
        // holds whichever failed first.
        if (FAILED(hr)) return Fail("create the transform", hr);
        camera = sim::SimCamera::Create(sim::SimProfile::ControlsCamera());
        ComPtr<IMFAttributes> attributes;
        hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
        if (SUCCEEDED(hr))
            hr = StartReadingSavedValues([&] { return device->InitializeTransform(attributes.Get()); }, &restored);
        if (FAILED(hr)) return Fail("start the transform on the simulated camera", hr);
        // Every command talks to the transform through this interface, obtained from the transform
        // object itself.
        hr = device.As(&control);
        if (FAILED(hr)) return Fail("IKsControl", hr);
        return true;
    }
    // Also runs for a session whose Open failed part way: Shutdown is sent only when a transform
    // exists, and the pointers are released in order before the library member is destroyed.
    ~Session()
    {
        ComPtr<IMFShutdown> shutdown;
        if (device && SUCCEEDED(device.As(&shutdown))) shutdown->Shutdown();
        control.Reset();
        device.Reset();
        camera.Reset();
    }
    // Always false, so Open can return the result of the call directly.
    static bool Fail(const char *what, HRESULT hr)
    {
        std::fprintf(stderr, "camhost controls: cannot %s: %s\n", what, HrWords(hr).c_str());
        return false;
    }
};

// For standard and custom controls whose buffer can hold a KSPROPERTY, the header is also copied
// to the start of the data buffer, overwriting whatever was put there. An empty buffer is passed
// as null with size 0; this is how Describe asks an extended control for its size.
HRESULT Request(IKsControl *control, const HostControl &c, ULONG flags, std::vector<BYTE> *data, ULONG *returned)
{
    KSPROPERTY p{*c.set, c.id, flags};
    if (data->size() >= sizeof(KSPROPERTY) && c.kind != ControlKind::Extended) std::memcpy(data->data(), &p, sizeof(p));
    return control->KsProperty(&p, sizeof(p), data->empty() ? nullptr : data->data(), ULONG(data->size()), returned);
}

// Writes only when the value fits, so a write past the end is silently skipped: offset 48 on a
// 40-byte buffer writes nothing.
template <class T> void Put(std::vector<BYTE> *d, size_t offset, T v)
{
    if (offset + sizeof(T) <= d->size()) std::memcpy(d->data() + offset, &v, sizeof(T));
}

// The row of `list` or `get`; false when the control does not answer.
bool Describe(IKsControl *control, const HostControl &c, bool reportErrors, ControlRow *row)
{
    ULONG returned = 0;
    auto fail = [&](HRESULT hr) {
        if (reportErrors) std::fprintf(stderr, "camhost controls: get %s: %s\n", c.name, HrWords(hr).c_str());
        return false;
    };
    // Only a failed GET makes the row fail; a failed range or default query just passes null, so
    // the row is built without that part.
    if (c.kind == ControlKind::Standard) {
        std::vector<BYTE> basic(72), defaults(60), value(40);
        HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
        if (FAILED(hr)) return fail(hr);
        const bool ranged = SUCCEEDED(Request(control, c, KSPROPERTY_TYPE_BASICSUPPORT, &basic, &returned));
        const bool defaulted = SUCCEEDED(Request(control, c, KSPROPERTY_TYPE_DEFAULTVALUES, &defaults, &returned));
        *row = StandardRow(c, value, ranged ? &basic : nullptr, defaulted ? &defaults : nullptr);
        return true;
    }
    // Two calls: the first, with no buffer, must fail with ERROR_MORE_DATA and report the size it
    // needs in `returned`. Anything else, including success, a size of 0 or one over 4096 bytes,
    // is reported with that hr.
    if (c.kind == ControlKind::Extended) {
        std::vector<BYTE> none;
        HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &none, &returned);
        if (hr != HRESULT_FROM_WIN32(ERROR_MORE_DATA) || returned == 0 || returned > 4096) return fail(hr);
        std::vector<BYTE> value(returned);
        // The first three ULONGs of the header are filled as Set fills them, the third holding the
        // buffer size.
        Put<ULONG>(&value, 0, 1);
        Put<ULONG>(&value, 4, 0xFFFFFFFF);
        Put<ULONG>(&value, 8, returned);
        hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
        if (FAILED(hr)) return fail(hr);
        *row = ExtendedRow(c, value);
        return true;
    }
    // Custom controls are read into a buffer of the control's fixed payload size.
    std::vector<BYTE> value(c.payload);
    HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
    if (FAILED(hr)) return fail(hr);
    *row = CustomRow(c, value);
    return true;
}

// The saved values the transform read back when it started, for `list` and `get`.
void PrintRestored(const SavedValues &restored)
{
    std::printf("saved values read back at start-up: %s\n", SavedValuesList(restored.set).c_str());
    if (!restored.own.empty())
        std::printf("saved by the transform itself: %s\n", SavedValuesList(restored.own).c_str());
}

// Controls that do not answer are left out of the table without a message, so the command returns
// 0 even when none answer.
int List(const Session &session)
{
    std::vector<ControlRow> rows;
    for (const auto &c : HostControls()) {
        ControlRow row;
        if (Describe(session.control.Get(), c, false, &row)) rows.push_back(row);
    }
    std::fputs(FormatControlTable(rows).c_str(), stdout);
    PrintRestored(session.restored);
    return 0;
}

// Unlike List, the failure is printed and the command returns 1.
int Get(const Session &session, const HostControl &c)
{
    ControlRow row;
    if (!Describe(session.control.Get(), c, true, &row)) return 1;
    std::fputs(FormatControlTable({row}).c_str(), stdout);
    PrintRestored(session.restored);
    return 0;
}

// NAME=VALUE; an extended control takes FLAGS[,VALUE]; a standard one VALUE[,auto].
int Set(IKsControl *control, const std::string &assignment)
{
    // The name ends at the first '=', so "a=b=c" names control "a" with the value text "b=c". A
    // missing '=', an unknown name or an unparsable value returns 2; a rejected SET returns 1.
    const size_t eq = assignment.find('=');
    const HostControl *c = eq == std::string::npos ? nullptr : FindHostControl(assignment.substr(0, eq));
    if (!c) {
        std::fprintf(stderr, "camhost controls: set wants NAME=VALUE with a known control, not '%s'\n",
                     assignment.c_str());
        return 2;
    }
    const std::string text = assignment.substr(eq + 1);
    long long first = 0, second = 0;
    bool hasSecond = false, automatic = false;
    if (!ParseValue(text, &first, &second, &hasSecond, &automatic)) {
        std::fprintf(stderr, "camhost controls: set %s: '%s' is not a value\n", c->name, text.c_str());
        return 2;
    }
    std::vector<BYTE> data;
    // The value goes at offset 24 and the flags word at 28: 1 when ",auto" was given, 2 otherwise.
    // Request fills the first bytes with the property header.
    if (c->kind == ControlKind::Standard) {
        data.assign(40, 0);
        Put<LONG>(&data, 24, LONG(first));
        Put<ULONG>(&data, 28, automatic ? 1 : 2);
    } else if (c->kind == ControlKind::Extended) {
        data.assign(c->payload, 0);
        Put<ULONG>(&data, 0, 1);
        Put<ULONG>(&data, 4, 0xFFFFFFFF);
        Put<ULONG>(&data, 8, c->payload);
        Put<ULONGLONG>(&data, 16, ULONGLONG(first));
        if (hasSecond) Put<ULONGLONG>(&data, c->payload >= 64 ? 48 : 32, ULONGLONG(second));
    } else {
        data.assign(c->payload, 0);
        Put<LONG>(&data, 24, LONG(first));
    }
    ULONG returned = 0;
    // The same call serves every kind; Request decides whether the header is copied into the data.
    HRESULT hr = Request(control, *c, KSPROPERTY_TYPE_SET, &data, &returned);
    if (FAILED(hr)) {
        std::fprintf(stderr, "camhost controls: set %s=%s: %s\n", c->name, text.c_str(), HrWords(hr).c_str());
        return 1;
    }
    std::printf("%s set to %s\n", c->name, text.c_str());
    return 0;
}

// Enables an event on each extended control, runs any SETs, then polls until the time runs out or
// a stop signal arrives, and disables every event it enabled.
int Events(Session &session, const ControlsRequest &request)
{
    const long seconds = request.seconds;
    struct Registration {
        const HostControl *control;
        KSEVENT event;
        KSEVENTDATA data;
    };
    // Reserving room for every control means push_back never reallocates, so each KSEVENTDATA
    // handed to KsEvent, and the `kept` reference, stays at one address until it is disabled.
    std::vector<Registration> registrations;
    registrations.reserve(HostControls().size());
    for (const auto &c : HostControls()) {
        if (c.kind != ControlKind::Extended) continue;
        Registration r{&c, {KSEVENTSETID_ExtendedCameraControl, c.id, KSEVENT_TYPE_ENABLE}, {}};
        r.data.NotificationType = 1;
        // An auto-reset event that starts unsignalled: each wait that sees it signalled also
        // clears it.
        r.data.EventHandle.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        registrations.push_back(r);
        ULONG returned = 0;
        Registration &kept = registrations.back();
        // A control that refuses the event has its handle closed and its entry dropped, so the
        // count printed and the clean-up loop cover only events that were enabled.
        if (FAILED(
                session.control->KsEvent(&kept.event, sizeof(kept.event), &kept.data, sizeof(kept.data), &returned))) {
            CloseHandle(kept.data.EventHandle.Event);
            registrations.pop_back();
        }
    }
    std::printf("listening for %ld s on %zu controls\n", seconds, registrations.size());
    // Further arguments are SETs sent once listening, so a single run can show their events.
    int code = 0;
    // A failed SET makes the result 1, but listening still goes on for the full time.
    for (const std::string &assignment : request.assignments)
        if (Set(session.control.Get(), assignment) != 0) code = 1;
    const auto started = std::chrono::steady_clock::now(), until = started + std::chrono::seconds(seconds);
    const std::atomic<bool> &stop = CStopSignals::Flag();
    // Runs at least once, even for 0 seconds. Each pass checks every handle without waiting, then
    // sleeps 50 ms, so signals arriving within one pass print once.
    do {
        for (auto &r : registrations)
            if (WaitForSingleObject(r.data.EventHandle.Event, 0) == WAIT_OBJECT_0)
                std::printf("event %s (%s %u)\n", r.control->name, SetName(*r.control->set), unsigned(r.control->id));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until && !stop.load());
    for (auto &r : registrations) {
        ULONG returned = 0;
        // Disabling passes a null KSEVENT with the same KSEVENTDATA that enabled it, before the
        // handle is closed.
        session.control->KsEvent(nullptr, 0, &r.data, sizeof(r.data), &returned);
        CloseHandle(r.data.EventHandle.Event);
    }
    // A signal's code, 128 + the signal, replaces any 1 left by a failed SET.
    if (!stop.load()) return code;
    // Stopped early: the events are disabled; the session shuts the transform down after.
    const int signal = CStopSignals::Signal().load();
    const auto listened = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::printf("listening stopped by %s after %lld s\n", CStopSignals::Name(signal),
                static_cast<long long>(listened.count()));
    std::fflush(stdout);
    CStopSignals::MarkActedOn();
    return 128 + signal;
}

} // namespace

// A `get` name is checked before the session opens, so an unknown name returns 2 without loading
// the library. `set` reads the first assignment, so it needs at least one. Any verb other than
// list, get or set goes to Events.
int RunControls(const HostOptions &options, const ControlsRequest &request)
{
    const HostControl *named = nullptr;
    if (request.verb == "get") {
        named = FindHostControl(request.name);
        if (!named) {
            std::fprintf(stderr, "camhost controls: no control '%s' (camhost controls list names them)\n",
                         request.name.c_str());
            return 2;
        }
    }
    Session session;
    if (!session.Open(options)) return 1;
    if (request.verb == "list") return List(session);
    if (request.verb == "get") return Get(session, *named);
    if (request.verb == "set") return Set(session.control.Get(), request.assignments.front());
    return Events(session, request);
}
