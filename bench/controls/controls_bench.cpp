// What a control GET costs through the transform over the simulated driver's own answer: a GET
// the driver answers (forwarded) and one answered from a saved value. BM_ControlGet_Overhead
// times all three in one run and reports the differences (goal: at most 2 µs each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <ksmedia.h>
#include <platform/registry.h>
#include <sim/camera.h>
#include <unistd.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "runtime/registry.h"

namespace
{

// Sets up one transform on a simulated controls camera. It makes a scratch directory and points
// both the lock directory and the registry store into it, so nothing outside is read or written.
// It then initializes the transform with attributes the camera provides and writes one saved
// brightness value under the transform's save key.
struct Rig {
    Rig()
    {
        char dir[] = "/tmp/camlumen-bench-XXXXXX";
        // mkdtemp fills in the XXXXXX of the buffer in place and returns null on failure, in which
        // case /tmp is used instead.
        m_dir = mkdtemp(dir) ? dir : "/tmp";
        setenv("CAMLUMEN_LOCKDIR", m_dir.c_str(), 1);
        platform::SetRegistryPath(m_dir + "/registry.store");
        camera = sim::SimCamera::Create(sim::SimProfile::ControlsCamera());
        camera->SetLogging(false);
        transform.Attach(new CZdDMFT());
        transform->AddRef();
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        camera->CreateTransformAttributes(attributes.GetAddressOf());
        transform->InitializeTransform(attributes.Get());
        // Packs 2 into the high 32 bits and 42 into the low 32 bits (0x20000002A). Brightness GETs
        // are then answered from this stored value instead of being forwarded to the camera.
        WriterRegistryQWord(transform->m_hSavePropertyKey, L"PROC_BRIGHTNESS", (2ull << 32) | 42u);
    }
    // Tears down in reverse order: the transform is shut down while it is still referenced, then
    // released before the camera it was initialized from.
    ~Rig()
    {
        transform->Shutdown();
        transform.Reset();
        camera.Reset();
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing from a
        // destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string m_dir;
    Microsoft::WRL::ComPtr<sim::SimCamera> camera;
    Microsoft::WRL::ComPtr<CZdDMFT> transform;
};

// A function-local static is built on first use, so all four benchmarks share one rig and registry
// store, and it is destroyed at program exit.
Rig &TheRig()
{
    static Rig rig;
    return rig;
}

// Builds a video proc amp GET for one property id. The leading KSPROPERTY is the request header,
// and the whole struct is the reply buffer. Only the HRESULT is returned; the returned byte count
// is dropped.
HRESULT Get(IKsControl *control, ULONG id)
{
    KSPROPERTY_VIDEOPROCAMP_S s{};
    s.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, id, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    return control->KsProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned);
}

constexpr ULONG kForwarded = KSPROPERTY_VIDEOPROCAMP_CONTRAST;
constexpr ULONG kSaved = KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS;

void BM_ControlGet_Driver(benchmark::State &state)
{
    // The camera is used directly as an IKsControl, which gives the driver-only baseline for a
    // forwarded GET.
    IKsControl *driver = TheRig().camera.Get();
    for (auto _ : state)
        benchmark::DoNotOptimize(Get(driver, kForwarded));
}
BENCHMARK(BM_ControlGet_Driver);

void BM_ControlGet_Forwarded(benchmark::State &state)
{
    IKsControl *transform = TheRig().transform.Get();
    for (auto _ : state)
        benchmark::DoNotOptimize(Get(transform, kForwarded));
}
BENCHMARK(BM_ControlGet_Forwarded);

void BM_ControlGet_Saved(benchmark::State &state)
{
    IKsControl *transform = TheRig().transform.Get();
    for (auto _ : state)
        benchmark::DoNotOptimize(Get(transform, kSaved));
}
BENCHMARK(BM_ControlGet_Saved);

// The three roads in turn in each iteration, so the differences come from one run.
void BM_ControlGet_Overhead(benchmark::State &state)
{
    IKsControl *driver = TheRig().camera.Get();
    IKsControl *transform = TheRig().transform.Get();
    using Clock = std::chrono::steady_clock;
    // Running sums in nanoseconds across all iterations, divided once at the end.
    double driverNs = 0, forwardedNs = 0, savedNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(Get(driver, kForwarded));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(Get(transform, kForwarded));
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(Get(transform, kSaved));
        auto t3 = Clock::now();
        driverNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        forwardedNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        savedNs += std::chrono::duration<double, std::nano>(t3 - t2).count();
    }
    // For example, sums of 500 000 and 1 400 000 ns over 1 000 iterations give driver_ns 500,
    // forwarded_over_driver_ns 900 and forwarded_ratio 2.8.
    const double n = double(state.iterations());
    state.counters["driver_ns"] = driverNs / n;
    state.counters["forwarded_over_driver_ns"] = (forwardedNs - driverNs) / n;
    state.counters["saved_over_driver_ns"] = (savedNs - driverNs) / n;
    state.counters["forwarded_ratio"] = forwardedNs / driverNs;
    state.counters["saved_ratio"] = savedNs / driverNs;
}
BENCHMARK(BM_ControlGet_Overhead);

} // namespace
