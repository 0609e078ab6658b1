// Ends the process while a start-up request thread is still held inside the simulated camera.
// The camera lets the request go as exit begins, so the thread answers, signals and ends while
// exit destroys the static objects; the process waits for it at the very end. Whatever that
// thread touches must outlive exit: under the thread checker the process then ends with 0 and no
// report.
//
//   startup_exit_probe ks|face     the held request: a vendor command, or a camera-control GET
//
// Exit codes: 0 clean, 2 wrong use, 3 the start-up did not reach the camera or answered wrongly.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <platform/mf.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "support/bounded_wait.h"
#include "support/test_clocks.h"

namespace
{

using testsupport::ThreadCount;

// Plain values only: they are read after exit has destroyed the static objects.
sim::SimCamera *g_camera = nullptr; // keeps its reference to the end
std::atomic<size_t> g_threadsBefore{0};

// Registered before any static object is made, so it runs after every one is destroyed: the
// left thread has done its work before the process ends.
__attribute__((constructor(101))) void WaitForTheLeftThreadAtTheVeryEnd()
{
    atexit([] {
        if (g_threadsBefore.load() != 0) testsupport::WaitUntil([] { return ThreadCount() <= g_threadsBefore.load(); });
    });
}

} // namespace

int main(int argc, char **argv)
{
    const bool face = argc == 2 && std::strcmp(argv[1], "face") == 0;
    if (argc != 2 || (!face && std::strcmp(argv[1], "ks") != 0)) {
        std::fprintf(stderr, "usage: %s ks|face\n", argv[0]);
        return 2;
    }
    platform::WorkQueueThreadCount(); // the shared pool's threads exist before the count
    const size_t threadsBefore = ThreadCount();

    Microsoft::WRL::ComPtr<sim::SimCamera> camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
    if (face)
        camera->HoldRequests(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, KSPROPERTY_TYPE_GET);
    else
        camera->HoldRequests(sim::kVendorCmdUnit, 10, KSPROPERTY_TYPE_SET);
    Microsoft::WRL::ComPtr<IMFAttributes> attributes;
    if (FAILED(camera->CreateTransformAttributes(attributes.GetAddressOf()))) return 3;

    Microsoft::WRL::ComPtr<CZdDMFT> dmft;
    dmft.Attach(new CZdDMFT());
    dmft->AddRef(); // made with no reference
    HRESULT started = E_PENDING;
    std::thread starter([&] { started = dmft->InitializeTransform(attributes.Get()); });
    const bool held = testsupport::WaitUntil([&] { return camera->HeldRequests() == 1; });
    dmft->Shutdown(); // the start-up gives up; its request stays with the camera
    starter.join();
    dmft.Reset(); // the request thread is left to end on its own
    if (!held || started != MF_E_SHUTDOWN || camera->HeldRequests() != 1) {
        std::fprintf(stderr, "held %d, start-up answered 0x%08X\n", int(held), unsigned(started));
        camera->ReleaseHeldRequests();
        return 3;
    }

    g_camera = camera.Detach();
    g_threadsBefore = threadsBefore;
    // Runs first as exit begins, before the static objects made so far are destroyed.
    atexit([] { g_camera->ReleaseHeldRequests(); });
    return 0;
}
