// camhost info: load the library, create the transform through its class factory, start it
// against the simulated camera, release everything, ask whether the library may go, and unload it.
#include <cstdio>

#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <sim/camera.h>
#include <windows.h>
#include <wrl/client.h>

#include "commands.h"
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

// Starts the transform against the simulated colour camera, as the pipeline would, and shuts
// it down again.
bool InitializeAgainstSimCamera(IUnknown *transform)
{
    Microsoft::WRL::ComPtr<IMFDeviceTransform> device;
    HRESULT hr = transform->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(device.GetAddressOf()));
    if (FAILED(hr)) return StepHr("QueryInterface(IMFDeviceTransform)", hr);
    auto camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
    Microsoft::WRL::ComPtr<IMFAttributes> attributes;
    hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
    if (FAILED(hr)) return StepHr("simulated camera attributes", hr);
    bool ok = StepHr("InitializeTransform (simulated camera)", device->InitializeTransform(attributes.Get()));
    DWORD inputs = 0, outputs = 0;
    if (SUCCEEDED(device->GetStreamCount(&inputs, &outputs)))
        Step("GetStreamCount", std::to_string(inputs) + " in, " + std::to_string(outputs) + " out");
    Microsoft::WRL::ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(device.As(&shutdown))) ok &= StepHr("IMFShutdown::Shutdown", shutdown->Shutdown());
    return ok;
}

} // namespace

int RunInfo(const HostOptions &options)
{
    if (!options.rest.empty()) {
        std::fprintf(stderr, "camhost info: unexpected argument '%s'\n", options.rest.front().c_str());
        return 2;
    }
    TransformLibrary library;
    std::string error;
    if (!library.Load(options.library, error)) {
        std::fprintf(stderr, "camhost: cannot use library %s: %s\n", options.library.c_str(), error.c_str());
        return 1;
    }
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
            ok &= InitializeAgainstSimCamera(transform);
            ULONG left = transform->Release();
            Step("IUnknown::Release (transform)", "refs = " + std::to_string(left));
            ok &= left == 0;
        }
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
