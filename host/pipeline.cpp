#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>

#include "pipeline_events.h"

using Microsoft::WRL::ComPtr;

int64_t PipelineNowNs()
{
    return platform::GetClock().MonotonicNs();
}

namespace
{

// A stop signal while the transform starts: the start may be waiting for a camera that does not
// answer, and shutting the transform down is what ends that wait. A signal handler cannot wake a
// thread, so the flag is looked at every 20 ms until the start returns.
class CStartupInterrupt
{
  public:
    CStartupInterrupt(IMFDeviceTransform *transform, const std::atomic<bool> *flag)
    {
        if (!flag ||
            FAILED(transform->QueryInterface(IID_IMFShutdown, reinterpret_cast<void **>(m_shutdown.GetAddressOf()))))
            return;
        m_thread = std::thread([this, flag] { Watch(*flag); });
    }
    ~CStartupInterrupt()
    {
        {
            std::lock_guard lock(m_lock);
            m_finished = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    CStartupInterrupt(const CStartupInterrupt &) = delete;
    CStartupInterrupt &operator=(const CStartupInterrupt &) = delete;
    // The transform was shut down because the flag was set.
    bool Fired() const { return m_fired.load(); }

  private:
    void Watch(const std::atomic<bool> &flag)
    {
        std::unique_lock lock(m_lock);
        while (!m_finished) {
            if (flag.load()) {
                lock.unlock();
                m_fired = true;
                m_shutdown->Shutdown();
                return;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    ComPtr<IMFShutdown> m_shutdown;
    std::mutex m_lock; // guards m_finished
    std::condition_variable m_changed;
    bool m_finished = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace

CPipeline::CPipeline() = default;

CPipeline::~CPipeline()
{
    if (m_transform) Shutdown();
}

HRESULT CPipeline::Fail(const char *call, HRESULT hr)
{
    if (FAILED(hr) && SUCCEEDED(m_lastError)) {
        m_lastError = hr;
        m_lastErrorCall = call;
    }
    return hr;
}

HRESULT CPipeline::Create(IClassFactory *factory, sim::SimCamera *camera)
{
    if (!factory || !camera) return E_POINTER;
    if (m_transform) return MF_E_INVALIDREQUEST;
    HRESULT hr =
        factory->CreateInstance(nullptr, IID_IMFDeviceTransform, reinterpret_cast<void **>(m_transform.GetAddressOf()));
    if (FAILED(hr)) return Fail("IClassFactory::CreateInstance", hr);
    m_camera = camera;
    ComPtr<IMFDeviceTransform> source;
    hr = camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf()));
    if (FAILED(hr)) return Fail("camera IMFDeviceTransform", hr);
    m_events.Attach(new (std::nothrow) CPipelineEvents(m_transform.Get(), source.Get()));
    if (!m_events) return Fail("event listener", E_OUTOFMEMORY);

    ComPtr<IMFAttributes> attributes;
    hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
    if (FAILED(hr)) return Fail("camera attributes", hr);
    {
        CStartupInterrupt interrupt(m_transform.Get(), m_stopFlag);
        hr = m_transform->InitializeTransform(attributes.Get());
        if (interrupt.Fired()) {
            m_interrupted = true;
            m_shutDown = true;
        }
    }
    // Stopped on request: no error of the transform's.
    if (m_interrupted) return MF_E_SHUTDOWN;
    if (FAILED(hr)) return Fail("InitializeTransform", hr);
    DWORD inputs = 0;
    hr = m_transform->GetStreamCount(&inputs, &m_outputStreams);
    if (FAILED(hr)) return Fail("GetStreamCount", hr);
    hr = m_events->Listen();
    return Fail("BeginGetEvent", hr);
}

HRESULT CPipeline::OutputTypes(DWORD stream, std::vector<ComPtr<IMFMediaType>> *types)
{
    if (!types) return E_POINTER;
    if (!m_transform) return MF_E_NOT_INITIALIZED;
    types->clear();
    if (stream >= m_outputStreams) return MF_E_INVALIDSTREAMNUMBER;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        HRESULT hr = m_transform->GetOutputAvailableType(stream, i, type.GetAddressOf());
        if (hr == MF_E_NO_MORE_TYPES) return S_OK;
        if (FAILED(hr)) return Fail("GetOutputAvailableType", hr);
        types->push_back(type);
    }
}

HRESULT CPipeline::Start(DWORD stream, IMFMediaType *type)
{
    if (!m_transform) return MF_E_NOT_INITIALIZED;
    HRESULT hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (FAILED(hr)) return Fail("ProcessMessage(BEGIN_STREAMING)", hr);
    const uint64_t seen = m_events->StateChanges();
    // The transform asks for the input stream's new state (METransformInputStreamStateChanged) and
    // waits inside this call until the listener has answered it.
    hr = m_transform->SetOutputStreamState(stream, type, DeviceStreamState_Run, 0);
    if (FAILED(hr)) return Fail("SetOutputStreamState(run)", hr);
    if (!m_events->WaitStateChanges(seen, m_bounds.eventWaitMs))
        return Fail("METransformInputStreamStateChanged", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    m_events->LastStateChange(&m_inputStream, &hr);
    if (FAILED(hr)) return Fail("SetInputStreamState", hr);
    m_outputStream = stream;
    m_streaming = true;
    hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    return Fail("ProcessMessage(START_OF_STREAM)", hr);
}

void CPipeline::Deliver(IMFSample *sample, const FrameSink &sink, bool *sinkStopped)
{
    LONGLONG time = 0;
    const bool timed = SUCCEEDED(sample->GetSampleTime(&time));
    size_t match = m_inFlight.size();
    for (size_t i = 0; timed && i < m_inFlight.size(); ++i)
        if (m_inFlight[i].time == time) match = i;
    if (match == m_inFlight.size()) {
        // Not a frame still awaited: one that came after a later frame (or a stranger).
        ++m_stats.dropped[kDropOutOfOrder];
        return;
    }
    // Frames fed before this one that never came out were lost inside the transform.
    if (match > 0) m_stats.dropped[kDropLost] += match;
    const InFlight frame = m_inFlight[match];
    m_inFlight.erase(m_inFlight.begin(), m_inFlight.begin() + long(match) + 1);
    if (m_anyOut && time <= m_lastOutTime) {
        ++m_stats.dropped[kDropOutOfOrder];
        return;
    }
    m_anyOut = true;
    m_lastOutTime = time;
    PipelineFrame out;
    out.sample = sample;
    out.number = frame.number;
    out.time = time;
    out.latencyMs = double(PipelineNowNs() - frame.fedNs) / 1e6;
    ++m_stats.framesOut;
    m_stats.latency.Add(out.latencyMs);
    if (sink && !sink(out)) *sinkStopped = true;
}

HRESULT CPipeline::CollectOutput(DWORD waitMs, const FrameSink &sink, bool *sinkStopped)
{
    while (!m_inFlight.empty() && !*sinkStopped) {
        // The bound runs from the oldest awaited frame's ProcessInput call.
        const int64_t deadline = m_inFlight.front().fedNs + int64_t(waitMs) * 1'000'000;
        if (!m_events->TakeHaveOutput(deadline)) {
            m_stats.dropped[kDropLost] += m_inFlight.size();
            m_inFlight.clear();
            return S_OK;
        }
        MFT_OUTPUT_DATA_BUFFER buffer{};
        buffer.dwStreamID = m_outputStream;
        DWORD status = 0;
        HRESULT hr = m_transform->ProcessOutput(0, 1, &buffer, &status);
        ComPtr<IMFSample> sample;
        sample.Attach(buffer.pSample);
        if (buffer.pEvents) buffer.pEvents->Release();
        if (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT) return Fail("ProcessOutput", hr);
        if (sample) Deliver(sample.Get(), sink, sinkStopped);
    }
    return S_OK;
}

HRESULT CPipeline::FeedOne(bool *sourceDone)
{
    const uint64_t number = m_camera->NextFrameNumber(m_inputStream);
    ComPtr<IMFSample> sample;
    HRESULT hr = m_camera->ReadSample(m_inputStream, sample.GetAddressOf());
    if (FAILED(hr)) {
        *sourceDone = true;
        return Fail("camera ReadSample", hr);
    }
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    ++m_stats.framesIn;
    m_inFlight.push_back({time, number, PipelineNowNs()});
    // The caller keeps its own reference: the transform takes one of its own for what it keeps.
    hr = m_transform->ProcessInput(m_inputStream, sample.Get(), 0);
    if (FAILED(hr)) {
        m_inFlight.pop_back();
        ++m_stats.dropped[kDropRefused];
        Fail("ProcessInput", hr);
    }
    return S_OK;
}

HRESULT CPipeline::Run(uint64_t frames, double seconds, const FrameSink &sink)
{
    if (!m_streaming) return MF_E_INVALIDREQUEST;
    const int64_t start = PipelineNowNs();
    const int64_t limitNs = seconds > 0 ? int64_t(seconds * 1e9) : 0;
    bool sourceDone = false, sinkStopped = false;
    HRESULT hr = S_OK;
    // Wall time from the first frame request, the camera's wait for it included: a paced camera's
    // N frames then span at least N of its periods however the first frame was delayed.
    int64_t firstRequestNs = 0, lastFeedNs = 0;
    bool fedAny = false;
    for (uint64_t fed = 0; !sourceDone && !sinkStopped; ++fed) {
        if (limitNs ? PipelineNowNs() - start >= limitNs : fed >= frames) break;
        if (m_stopFlag && m_stopFlag->load()) {
            m_interrupted = true;
            break;
        }
        if (!fedAny) firstRequestNs = PipelineNowNs();
        hr = FeedOne(&sourceDone);
        if (FAILED(hr)) break;
        // From the moment the camera handed the frame over (a paced camera waits inside).
        lastFeedNs = m_inFlight.empty() ? PipelineNowNs() : m_inFlight.back().fedNs;
        fedAny = true;
        // Each frame is taken out before the next goes in: the pipeline answers every have-output.
        hr = CollectOutput(m_bounds.outputWaitMs, sink, &sinkStopped);
        if (FAILED(hr)) break;
    }
    // The last frame's interval ends with its output or one camera period after it, whichever is later.
    if (fedAny)
        m_stats.seconds += double(std::max(PipelineNowNs(), lastFeedNs + m_framePeriodNs) - firstRequestNs) / 1e9;
    if (sinkStopped && m_sinkInterrupted)
        m_interrupted = true;
    else if (SUCCEEDED(hr) && sinkStopped)
        hr = Fail("writing the frames", E_ABORT);
    return hr;
}

HRESULT CPipeline::Stop()
{
    if (!m_transform || !m_streaming) return S_OK;
    m_streaming = false;
    m_stats.dropped[kDropLost] += m_inFlight.size();
    m_inFlight.clear();
    const uint64_t seen = m_events->StateChanges();
    HRESULT hr = m_transform->SetOutputStreamState(m_outputStream, nullptr, DeviceStreamState_Stop, 0);
    if (FAILED(hr)) return Fail("SetOutputStreamState(stop)", hr);
    if (!m_events->WaitStateChanges(seen, m_bounds.eventWaitMs))
        return Fail("METransformInputStreamStateChanged", HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    DWORD input = 0;
    m_events->LastStateChange(&input, &hr);
    if (FAILED(hr)) return Fail("SetInputStreamState(stop)", hr);
    hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    if (FAILED(hr)) return Fail("ProcessMessage(END_OF_STREAM)", hr);
    hr = m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    return Fail("ProcessMessage(END_STREAMING)", hr);
}

HRESULT CPipeline::Shutdown()
{
    if (!m_transform) return S_OK;
    HRESULT hr = S_OK;
    ComPtr<IMFShutdown> shutdown;
    if (!m_shutDown && SUCCEEDED(m_transform.As(&shutdown))) hr = Fail("IMFShutdown::Shutdown", shutdown->Shutdown());
    m_shutDown = false;
    shutdown.Reset();
    if (m_events) {
        m_events->Detach(m_bounds.eventWaitMs);
        if (FAILED(m_events->ListenError())) Fail("event queue", m_events->ListenError());
    }
    const ULONG left = m_transform.Reset();
    m_camera.Reset();
    if (left != 0 && SUCCEEDED(hr)) hr = Fail("transform release", E_UNEXPECTED);
    return hr;
}
