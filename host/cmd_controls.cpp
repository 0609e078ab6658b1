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
#include "controls_table.h"
#include "transform_library.h"

using Microsoft::WRL::ComPtr;

namespace
{

DEFINE_GUID(CLSID_ZdDMFT_Controls, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

// The transform started on the simulated camera, held for one command.
struct Session {
    TransformLibrary library;
    ComPtr<sim::SimCamera> camera;
    ComPtr<IMFDeviceTransform> device;
    ComPtr<IKsControl> control;

    bool Open(const HostOptions &options)
    {
        std::string error;
        if (!library.Load(options.library, error)) {
            std::fprintf(stderr, "camhost: cannot use library %s: %s\n", options.library.c_str(), error.c_str());
            return false;
        }
        ComPtr<IClassFactory> factory;
        HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_Controls, IID_IClassFactory,
                                               reinterpret_cast<void **>(factory.GetAddressOf()));
        if (SUCCEEDED(hr))
            hr = factory->CreateInstance(nullptr, IID_IMFDeviceTransform,
                                         reinterpret_cast<void **>(device.GetAddressOf()));
        if (FAILED(hr)) return Fail("create the transform", hr);
        camera = sim::SimCamera::Create(sim::SimProfile::ControlsCamera());
        ComPtr<IMFAttributes> attributes;
        hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
        if (SUCCEEDED(hr)) hr = device->InitializeTransform(attributes.Get());
        if (FAILED(hr)) return Fail("start the transform on the simulated camera", hr);
        hr = device.As(&control);
        if (FAILED(hr)) return Fail("IKsControl", hr);
        return true;
    }
    ~Session()
    {
        ComPtr<IMFShutdown> shutdown;
        if (device && SUCCEEDED(device.As(&shutdown))) shutdown->Shutdown();
        control.Reset();
        device.Reset();
        camera.Reset();
    }
    static bool Fail(const char *what, HRESULT hr)
    {
        std::fprintf(stderr, "camhost controls: cannot %s: %s\n", what, HrWords(hr).c_str());
        return false;
    }
};

HRESULT Request(IKsControl *control, const HostControl &c, ULONG flags, std::vector<BYTE> *data, ULONG *returned)
{
    KSPROPERTY p{*c.set, c.id, flags};
    if (data->size() >= sizeof(KSPROPERTY) && c.kind != ControlKind::Extended) std::memcpy(data->data(), &p, sizeof(p));
    return control->KsProperty(&p, sizeof(p), data->empty() ? nullptr : data->data(), ULONG(data->size()), returned);
}

template <class T> T At(const std::vector<BYTE> &d, size_t offset)
{
    T v{};
    if (offset + sizeof(T) <= d.size()) std::memcpy(&v, d.data() + offset, sizeof(T));
    return v;
}
template <class T> void Put(std::vector<BYTE> *d, size_t offset, T v)
{
    if (offset + sizeof(T) <= d->size()) std::memcpy(d->data() + offset, &v, sizeof(T));
}

// One line of `list` or `get`; false when the control does not answer.
bool Describe(IKsControl *control, const HostControl &c, bool reportErrors)
{
    ULONG returned = 0;
    char line[256];
    if (c.kind == ControlKind::Standard) {
        std::vector<BYTE> basic(72), defaults(60), value(40);
        HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
        if (FAILED(hr)) {
            if (reportErrors) std::fprintf(stderr, "camhost controls: get %s: %s\n", c.name, HrWords(hr).c_str());
            return false;
        }
        const bool ranged = SUCCEEDED(Request(control, c, KSPROPERTY_TYPE_BASICSUPPORT, &basic, &returned));
        const bool defaulted = SUCCEEDED(Request(control, c, KSPROPERTY_TYPE_DEFAULTVALUES, &defaults, &returned));
        std::snprintf(line, sizeof(line), "%-14s %-8s %3u  range %s..%s step %s default %s  current %d flags %u",
                      c.name, SetName(*c.set), unsigned(c.id),
                      ranged ? std::to_string(At<LONG>(basic, 64)).c_str() : "?",
                      ranged ? std::to_string(At<LONG>(basic, 68)).c_str() : "?",
                      ranged ? std::to_string(At<ULONG>(basic, 56)).c_str() : "?",
                      defaulted ? std::to_string(At<LONG>(defaults, 56)).c_str() : "?", int(At<LONG>(value, 24)),
                      unsigned(At<ULONG>(value, 28)));
    } else if (c.kind == ControlKind::Extended) {
        std::vector<BYTE> none;
        HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &none, &returned);
        if (hr != HRESULT_FROM_WIN32(ERROR_MORE_DATA) || returned == 0 || returned > 4096) {
            if (reportErrors) std::fprintf(stderr, "camhost controls: get %s: %s\n", c.name, HrWords(hr).c_str());
            return false;
        }
        std::vector<BYTE> value(returned);
        Put<ULONG>(&value, 0, 1);
        Put<ULONG>(&value, 4, 0xFFFFFFFF);
        Put<ULONG>(&value, 8, returned);
        hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
        if (FAILED(hr)) {
            if (reportErrors) std::fprintf(stderr, "camhost controls: get %s: %s\n", c.name, HrWords(hr).c_str());
            return false;
        }
        const bool videoProc = value.size() >= 64;
        std::snprintf(line, sizeof(line), "%-14s %-8s %3u  capability 0x%llX flags 0x%llX%s  current %lld", c.name,
                      SetName(*c.set), unsigned(c.id), (unsigned long long)At<ULONGLONG>(value, 24),
                      (unsigned long long)At<ULONGLONG>(value, 16),
                      videoProc ? (" range " + std::to_string(At<LONG>(value, 36)) + ".." +
                                   std::to_string(At<LONG>(value, 40)) + " step " + std::to_string(At<LONG>(value, 44)))
                                      .c_str()
                                : "",
                      (long long)(videoProc ? At<LONGLONG>(value, 48) : At<LONGLONG>(value, 32)));
    } else {
        std::vector<BYTE> value(c.payload);
        HRESULT hr = Request(control, c, KSPROPERTY_TYPE_GET, &value, &returned);
        if (FAILED(hr)) {
            if (reportErrors) std::fprintf(stderr, "camhost controls: get %s: %s\n", c.name, HrWords(hr).c_str());
            return false;
        }
        std::snprintf(
            line, sizeof(line), "%-14s %-8s %3u  %s current %d", c.name, SetName(*c.set), unsigned(c.id),
            c.payload >= 44
                ? ("range " + std::to_string(At<LONG>(value, 28)) + ".." + std::to_string(At<LONG>(value, 32))).c_str()
                : "",
            int(At<LONG>(value, 24)));
    }
    std::printf("%s\n", line);
    return true;
}

int List(IKsControl *control)
{
    std::printf("%-14s %-8s %3s  %s\n", "NAME", "SET", "ID", "VALUES");
    for (const auto &c : HostControls())
        Describe(control, c, false);
    return 0;
}

// NAME=VALUE; an extended control takes FLAGS[,VALUE]; a standard one VALUE[,auto].
int Set(IKsControl *control, const std::string &assignment)
{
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
    HRESULT hr = Request(control, *c, KSPROPERTY_TYPE_SET, &data, &returned);
    if (FAILED(hr)) {
        std::fprintf(stderr, "camhost controls: set %s=%s: %s\n", c->name, text.c_str(), HrWords(hr).c_str());
        return 1;
    }
    std::printf("%s set to %s\n", c->name, text.c_str());
    return 0;
}

int Events(Session &session, const std::vector<std::string> &args)
{
    char *end = nullptr;
    const long seconds = args.size() > 1 ? std::strtol(args[1].c_str(), &end, 10) : 5;
    if (args.size() > 1 && (*end || seconds < 0 || seconds > 3600)) {
        std::fprintf(stderr, "camhost controls: events wants a number of seconds (0..3600)\n");
        return 2;
    }
    struct Registration {
        const HostControl *control;
        KSEVENT event;
        KSEVENTDATA data;
    };
    std::vector<Registration> registrations;
    registrations.reserve(HostControls().size());
    for (const auto &c : HostControls()) {
        if (c.kind != ControlKind::Extended) continue;
        Registration r{&c, {KSEVENTSETID_ExtendedCameraControl, c.id, KSEVENT_TYPE_ENABLE}, {}};
        r.data.NotificationType = 1;
        r.data.EventHandle.Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        registrations.push_back(r);
        ULONG returned = 0;
        Registration &kept = registrations.back();
        if (FAILED(
                session.control->KsEvent(&kept.event, sizeof(kept.event), &kept.data, sizeof(kept.data), &returned))) {
            CloseHandle(kept.data.EventHandle.Event);
            registrations.pop_back();
        }
    }
    std::printf("listening for %ld s on %zu controls\n", seconds, registrations.size());
    // Further arguments are SETs sent once listening, so a single run can show their events.
    for (size_t i = 2; i < args.size(); ++i)
        Set(session.control.Get(), args[i]);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        for (auto &r : registrations)
            if (WaitForSingleObject(r.data.EventHandle.Event, 0) == WAIT_OBJECT_0)
                std::printf("event %s (%s %u)\n", r.control->name, SetName(*r.control->set), unsigned(r.control->id));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    for (auto &r : registrations) {
        ULONG returned = 0;
        session.control->KsEvent(nullptr, 0, &r.data, sizeof(r.data), &returned);
        CloseHandle(r.data.EventHandle.Event);
    }
    return 0;
}

void Usage()
{
    std::fprintf(stderr, "usage: camhost controls list\n"
                         "       camhost controls get NAME|SET:ID\n"
                         "       camhost controls set NAME=VALUE   (standard: VALUE[,auto]; extended: FLAGS[,VALUE])\n"
                         "       camhost controls events [SECONDS] [NAME=VALUE ...]\n"
                         "sets: camera, procamp, ext, custom\n");
}

} // namespace

int RunControls(const HostOptions &options)
{
    const auto &args = options.rest;
    if (args.empty()) {
        Usage();
        return 2;
    }
    const std::string &verb = args[0];
    if ((verb == "get" || verb == "set") && args.size() != 2) {
        Usage();
        return 2;
    }
    if (verb != "list" && verb != "get" && verb != "set" && verb != "events") {
        std::fprintf(stderr, "camhost controls: unknown verb '%s'\n", verb.c_str());
        Usage();
        return 2;
    }
    const HostControl *named = nullptr;
    if (verb == "get") {
        named = FindHostControl(args[1]);
        if (!named) {
            std::fprintf(stderr, "camhost controls: no control '%s'\n", args[1].c_str());
            return 2;
        }
    }
    Session session;
    if (!session.Open(options)) return 1;
    if (verb == "list") return List(session.control.Get());
    if (verb == "get") return Describe(session.control.Get(), *named, true) ? 0 : 1;
    if (verb == "set") return Set(session.control.Get(), args[1]);
    return Events(session, args);
}
