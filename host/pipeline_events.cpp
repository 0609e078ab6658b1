/*
 * Listens on the transform's event queue as an asynchronous callback. Listen arms BeginGetEvent,
 * and each Invoke reads one event, answers an input-stream state change, counts a have-output and
 * arms the queue again. Every shared field is kept under m_lock, and m_changed is notified on each
 * change, so TakeHaveOutput and WaitStateChanges can wait on the counters that Invoke raises.
 * Detach marks the listener detached, waits a bounded time for an Invoke in progress, and hands
 * back its references, so it must come after the last wait.
 */
#include "pipeline_events.h"

#include <algorithm>
#include <chrono>

#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>

using Microsoft::WRL::ComPtr;

namespace
{
// The longest single wait in TakeHaveOutput, so the platform clock is read again at least every 50
// ms.
constexpr int64_t kClockSliceNs = 50'000'000;
}

CPipelineEvents::CPipelineEvents(IMFDeviceTransform *transform, IMFDeviceTransform *source)
    : m_transform(transform), m_source(source)
{
    // If the query fails, m_generator stays null and Listen answers MF_E_SHUTDOWN.
    if (transform)
        transform->QueryInterface(IID_IMFMediaEventGenerator, reinterpret_cast<void **>(m_generator.GetAddressOf()));
}

STDMETHODIMP CPipelineEvents::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    // Both interfaces give the same pointer, with a reference added for the caller.
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
        *ppv = static_cast<IMFAsyncCallback *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPipelineEvents::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CPipelineEvents::Release()
{
    const ULONG n = --m_refs;
    // The count starts at 1, for the creator, so the object lives until the creator and every
    // pending callback have released it.
    if (n == 0) delete this;
    return n;
}

HRESULT CPipelineEvents::Listen()
{
    ComPtr<IMFMediaEventGenerator> generator;
    {
        // The generator is copied under the lock and BeginGetEvent is called outside it, so the
        // queue is never called while m_lock is held.
        std::lock_guard lock(m_lock);
        if (m_detached || !m_generator) return MF_E_SHUTDOWN;
        generator = m_generator;
    }
    return generator->BeginGetEvent(this, nullptr);
}

void CPipelineEvents::AnswerStateChange(IMFMediaEvent *event, IMFDeviceTransform *transform, IMFDeviceTransform *source)
{
    UINT32 id = 0;
    // If the event has no stream id, the later steps are skipped and that failure becomes the
    // recorded result, with id left at 0.
    HRESULT hr = event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &id);
    DeviceStreamState state = DeviceStreamState_Stop;
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(hr)) hr = transform->GetInputStreamPreferredState(id, &state, type.GetAddressOf());
    // The camera's stream follows first, so frames of the new type are there when the input runs.
    if (SUCCEEDED(hr) && source) hr = source->SetOutputStreamState(id, type.Get(), state, 0);
    if (SUCCEEDED(hr)) hr = transform->SetInputStreamState(id, type.Get(), state, 0);
    // Counted whether answering worked or failed, so a waiter always wakes and reads the outcome
    // through LastStateChange.
    std::lock_guard lock(m_lock);
    m_inputStream = id;
    m_stateResult = hr;
    ++m_stateChanges;
    m_changed.notify_all();
}

STDMETHODIMP CPipelineEvents::Invoke(IMFAsyncResult *result)
{
    ComPtr<IMFDeviceTransform> transform, source;
    ComPtr<IMFMediaEventGenerator> generator;
    {
        std::lock_guard lock(m_lock);
        // After Detach, no more events are read and the queue is not armed again.
        if (m_detached) return S_OK;
        transform = m_transform;
        source = m_source;
        generator = m_generator;
        // Counts the calls in progress, which Detach waits on before giving up its references.
        ++m_invoking;
    }
    ComPtr<IMFMediaEvent> event;
    // The local copies keep the objects alive even if Detach swaps the members away during this
    // call.
    HRESULT hr = generator->EndGetEvent(result, event.GetAddressOf());
    MediaEventType type = MEUnknown;
    if (SUCCEEDED(hr)) hr = event->GetType(&type);
    if (SUCCEEDED(hr) && type == METransformInputStreamStateChanged)
        AnswerStateChange(event.Get(), transform.Get(), source.Get());
    bool again = SUCCEEDED(hr);
    {
        std::lock_guard lock(m_lock);
        if (SUCCEEDED(hr) && type == METransformHaveOutput) ++m_haveOutput;
        // MF_E_SHUTDOWN is how the queue ends, so it is not recorded as a listening error.
        if (FAILED(hr) && hr != MF_E_SHUTDOWN) m_listenError = hr;
        // A failed read, or a detach during this call, stops the listening for good.
        again = again && !m_detached;
        m_changed.notify_all();
    }
    if (again) {
        hr = generator->BeginGetEvent(this, nullptr);
        if (FAILED(hr) && hr != MF_E_SHUTDOWN) {
            std::lock_guard lock(m_lock);
            m_listenError = hr;
        }
    }
    // Our references go before the count does: once it reaches 0, Detach expects the transform
    // to be held by nobody here.
    event.Reset();
    generator.Reset();
    source.Reset();
    transform.Reset();
    std::lock_guard lock(m_lock);
    --m_invoking;
    m_changed.notify_all();
    return S_OK;
}

void CPipelineEvents::Detach(DWORD waitMs)
{
    ComPtr<IMFDeviceTransform> transform, source;
    ComPtr<IMFMediaEventGenerator> generator;
    std::unique_lock lock(m_lock);
    m_detached = true;
    // The predicate returns at once when nothing is in progress; after waitMs, Detach goes on
    // regardless.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_invoking == 0; });
    // Released outside the lock: the last release of the transform may take a while.
    transform.Swap(m_transform);
    source.Swap(m_source);
    generator.Swap(m_generator);
    lock.unlock();
}

bool CPipelineEvents::TakeHaveOutput(int64_t deadlineNs)
{
    std::unique_lock lock(m_lock);
    // A count raised before the call is taken at once. For a deadline 120 ms ahead with no event,
    // the waits last 50, 50 and 20 ms.
    while (m_haveOutput == 0) {
        // The deadline is on the platform clock, so a test clock decides when a frame is lost;
        // the slice re-reads that clock, which moves without notifying.
        const int64_t left = deadlineNs - platform::GetClock().MonotonicNs();
        if (left <= 0) return false;
        m_changed.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(left, kClockSliceNs)));
    }
    --m_haveOutput;
    return true;
}

bool CPipelineEvents::WaitStateChanges(uint64_t seen, DWORD waitMs)
{
    std::unique_lock lock(m_lock);
    // `seen` is read before the call that triggers the change, so a change answered before this
    // wait begins still counts; false on timeout.
    return m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_stateChanges > seen; });
}

uint64_t CPipelineEvents::StateChanges()
{
    std::lock_guard lock(m_lock);
    return m_stateChanges;
}

void CPipelineEvents::LastStateChange(DWORD *inputStream, HRESULT *result)
{
    // Both values are read under one lock, so they belong to the same state change.
    std::lock_guard lock(m_lock);
    *inputStream = m_inputStream;
    *result = m_stateResult;
}

HRESULT CPipelineEvents::ListenError()
{
    std::lock_guard lock(m_lock);
    return m_listenError;
}
