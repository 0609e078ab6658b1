// camhost info: load the library, create the transform through its class factory, start it
// against the simulated camera, release everything, ask whether the library may go, and unload it.
#include <cstdio>

#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <sim/camera.h>
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "capture_processing.h"
#include "commands.h"
#include "info_customerdata.h"
#include "transform_library.h"

namespace
{

DEFINE_GUID(CLSID_ZdDMFT_Host, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

void Step(const char *what, const std::string &result)
{
    std::printf("%-48s %s\n", what, result.c_str());
    std::fflush(stdout);
}

bool StepHr(const char *what, HRESULT hr, HRESULT expected = S_OK)
{
    Step(what, "hr = " + HrText(hr));
    return hr == expected;
}

// Prints the customer class, the privacy type and the switches from the start-up's summary line
// ("class N NAME, word 0x..., privacy type T, picture kind K, switches: ...").
void PrintCustomerSummary(const std::vector<std::string> &lines, const std::string &unseen)
{
    const std::string tag = "<DMFT> Customer start-up: ";
    for (const std::string &line : lines) {
        if (line.compare(0, tag.size(), tag) != 0) continue;
        const std::string summary = line.substr(tag.size());
        const size_t privacy = summary.find(", privacy type ");
        const size_t switches = summary.find(", switches: ");
        if (privacy == std::string::npos || switches == std::string::npos) break;
        Step("  customer class", summary.substr(0, privacy));
        Step("  privacy type", summary.substr(privacy + 15, switches - privacy - 15));
        std::string rest = summary.substr(switches + 12);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.pop_back();
        Step("  start-up switches", rest);
        return;
    }
    Step("  customer start-up", unseen.empty() ? "no summary traced" : "not known: " + unseen);
}

// Starts the transform against a simulated camera, as the pipeline would, prints what the
// customer start-up decided, and shuts it down again.
// `dataOk`, when given, learns whether the customer data file was read without fault.
bool InitializeAgainstSimCamera(IUnknown *transform, const sim::SimProfile &profile, const char *label,
                                bool *dataOk = nullptr)
{
    Microsoft::WRL::ComPtr<IMFDeviceTransform> device;
    HRESULT hr = transform->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(device.GetAddressOf()));
    if (FAILED(hr)) return StepHr("QueryInterface(IMFDeviceTransform)", hr);
    auto camera = sim::SimCamera::Create(profile);
    Microsoft::WRL::ComPtr<IMFAttributes> attributes;
    hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
    if (FAILED(hr)) return StepHr("simulated camera attributes", hr);
    StartupTrace trace;
    bool ok = StepHr(label, StartReadingTrace([&] { return device->InitializeTransform(attributes.Get()); }, &trace));
    PrintCustomerSummary(trace.lines, trace.unseen);
    if (dataOk) *dataOk = PrintCustomerData(trace.lines, trace.unseen);
    DWORD inputs = 0, outputs = 0;
    if (SUCCEEDED(device->GetStreamCount(&inputs, &outputs)))
        Step("GetStreamCount", std::to_string(inputs) + " in, " + std::to_string(outputs) + " out");
    Microsoft::WRL::ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(device.As(&shutdown))) ok &= StepHr("IMFShutdown::Shutdown", shutdown->Shutdown());
    return ok;
}

// A second transform of the same factory on the camera of another customer class.
bool InitializeSecondProfile(IClassFactory *factory)
{
    IUnknown *transform = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&transform));
    if (FAILED(hr) || !transform) return StepHr("IClassFactory::CreateInstance (second profile)", hr);
    bool ok = InitializeAgainstSimCamera(transform, sim::SimProfile::KruvCamera(),
                                         "InitializeTransform (simulated 0BDA:5500)");
    ULONG left = transform->Release();
    Step("IUnknown::Release (second transform)", "refs = " + std::to_string(left));
    return ok && left == 0;
}

} // namespace

int RunInfo(const HostOptions &options)
{
    TransformLibrary library;
    if (!library.LoadOrSay(options.library)) return 1;
    Step("library", library.Path());
    Step("LoadLibraryW", "ok");

    bool ok = true;
    IClassFactory *factory = nullptr;
    HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_Host, IID_IClassFactory, reinterpret_cast<void **>(&factory));
    ok &= StepHr("DllGetClassObject({9DF42396-...}, IClassFactory)", hr);
    if (SUCCEEDED(hr) && factory) {
        IUnknown *transform = nullptr;
        hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&transform));
        ok &= StepHr("IClassFactory::CreateInstance(IUnknown)", hr);
        if (SUCCEEDED(hr) && transform) {
            IUnknown *unknown = nullptr;
            hr = transform->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown));
            ok &= StepHr("IUnknown::QueryInterface(IUnknown)", hr);
            if (SUCCEEDED(hr) && unknown) Step("IUnknown::Release", "refs = " + std::to_string(unknown->Release()));
            ok &= PrintTransformFaces(transform);
            bool dataOk = true;
            ok &= InitializeAgainstSimCamera(transform, sim::SimProfile::RgbCamera(),
                                             "InitializeTransform (simulated camera)", &dataOk);
            ok &= dataOk;
            ULONG left = transform->Release();
            Step("IUnknown::Release (transform)", "refs = " + std::to_string(left));
            ok &= left == 0;
        }
        ok &= InitializeSecondProfile(factory);
        ULONG left = factory->Release();
        Step("IClassFactory::Release", "refs = " + std::to_string(left));
        ok &= left == 0;
    }

    hr = library.DllCanUnloadNow();
    // Everything was released, so anything but S_OK means the library still holds something.
    ok &= StepHr("DllCanUnloadNow", hr, S_OK);

    bool unloaded = library.Unload();
    Step("FreeLibrary", unloaded ? "ok" : "failed");
    ok &= unloaded;

    std::printf("%s\n", ok ? "camhost info: ok" : "camhost info: FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
