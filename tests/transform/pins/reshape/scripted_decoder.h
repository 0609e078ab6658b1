// An asynchronous "hardware" decoder for the decoder-tee tests whose behaviour a script sets:
// how many frames it takes before it answers, in which order it completes them, how slowly, and
// when it fails. Its output frames are 1-byte-per-pixel-plus-chroma NV12 frames whose first byte
// is the input's first byte, carrying the input's time.
#pragma once

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <platform/mf.h>
#include <wrl/client.h>

#include "test_decoder_base.h"

namespace reshape_test
{

// The decoder reads these fields through a pointer at each call, so a script must outlive every
// decoder made from it, and its fields should be set before the decoder starts. For example,
// holdFrames = 2 with reverse = true turns inputs 10, 11 into outputs 11, 10.
struct DecoderScript {
    UINT32 width = 64, height = 48;
    int holdFrames = 1;       // frames taken before outputs come (2: the pair completes in reverse)
    int initialRequests = -1; // need-input events at the start (-1: holdFrames)
    bool reverse = false;     // a held group completes newest first
    int delayMs = 0;          // outputs announced this long after the input
    int failAtInput = -1;     // input number (0-based) that raises MEError(E_FAIL) instead
    // The post-increment in ProcessInput turns this into the 0-based number compared with
    // failAtInput. The failing input is counted as well.
    std::atomic<int> inputs{0};
    std::atomic<int> outputs{0};
};

// Frames move from ProcessInput into m_held until a group is full, then into m_ready. Each one is
// announced by a have-output event, sent at once or later by the worker thread through m_due.
// ProcessOutput takes the front of m_ready and asks for one more input, so the number of inputs in
// flight stays at the start-of-stream request count.
class CScriptedDecoder final : public CTestDecoderBase, public IMFMediaEventGenerator
{
  public:
    explicit CScriptedDecoder(DecoderScript *script) : m_script(script)
    {
        MFCreateAttributes(&m_attributes, 4);
        m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
        MFCreateEventQueue(&m_events);
        // The worker runs for the decoder's whole life and is joined only in the destructor, so it
        // may use any member until then.
        m_worker = std::thread([this] { AnnounceLate(); });
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        // IUnknown and IMFTransform return the same pointer, so identity checks through either
        // interface agree.
        if (riid == IID_IUnknown || riid == IID_IMFTransform)
            *ppv = static_cast<IMFTransform *>(this);
        else if (riid == IID_IMFMediaEventGenerator)
            *ppv = static_cast<IMFMediaEventGenerator *>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Only successful lookups add a reference, as COM requires of QueryInterface.
        AddRef();
        return S_OK;
    }
    // The two IUnknown bases make AddRef and Release ambiguous, so both are forwarded to the one
    // count in CTestDecoderBase.
    STDMETHODIMP_(ULONG) AddRef() override { return CTestDecoderBase::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CTestDecoderBase::Release(); }

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent **e) override { return m_events->GetEvent(flags, e); }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *cb, IUnknown *state) override
    {
        return m_events->BeginGetEvent(cb, state);
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult *r, IMFMediaEvent **e) override { return m_events->EndGetEvent(r, e); }
    // Events queued by a caller share the queue with the decoder's own need-input, have-output and
    // error events.
    STDMETHODIMP QueueEvent(MediaEventType t, REFGUID g, HRESULT s, const PROPVARIANT *v) override
    {
        return m_events->QueueEventParamVar(t, g, s, v);
    }

    // IMFTransform
    STDMETHODIMP GetAttributes(IMFAttributes **a) override
    {
        *a = m_attributes;
        m_attributes->AddRef();
        return S_OK;
    }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With initialRequests left at -1 and holdFrames = 2, two need-input events go out, so a
        // whole group can arrive before any output. Other messages are ignored and succeed.
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM)
            for (int i = 0; i < (m_script->initialRequests < 0 ? m_script->holdFrames : m_script->initialRequests); ++i)
                Queue(METransformNeedInput, S_OK);
        if (message == MFT_MESSAGE_COMMAND_FLUSH) {
            // Dropping held and ready frames means a later ProcessOutput finds m_ready empty and
            // answers MF_E_TRANSFORM_NEED_MORE_INPUT.
            m_held.clear();
            m_ready.clear();
        }
        return S_OK;
    }
    STDMETHODIMP ProcessInput(DWORD, IMFSample *sample, DWORD) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int n = m_script->inputs++;
        // The failing input is neither held nor completed, and ProcessInput still returns S_OK, so
        // the caller learns of the error only through the MEError event.
        if (n == m_script->failAtInput) {
            Queue(MEError, E_FAIL);
            return S_OK;
        }
        m_held.emplace_back(sample);
        // A holdFrames of 0 or less counts as 1. With holdFrames = 2, the first input returns here
        // with one frame held, and the second makes a group of two.
        if (int(m_held.size()) < (m_script->holdFrames > 0 ? m_script->holdFrames : 1)) return S_OK;
        // The group completes: in order or newest first, now or after the delay.
        std::deque<Microsoft::WRL::ComPtr<IMFSample>> group;
        // Swapping leaves m_held empty for the next group.
        group.swap(m_held);
        if (m_script->reverse) std::reverse(group.begin(), group.end());
        const size_t count = group.size();
        for (auto &s : group)
            m_ready.push_back(s);
        // Without a delay, one have-output event goes out per frame at once. Otherwise a single
        // m_due entry records the due time and the count, and the worker is woken so it can wait
        // for that time.
        if (m_script->delayMs == 0) {
            for (size_t i = 0; i < count; ++i)
                Queue(METransformHaveOutput, S_OK);
        } else {
            m_due.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(m_script->delayMs), count});
            m_wake.notify_all();
        }
        return S_OK;
    }
    STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER *out, DWORD *status) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        *status = 0;
        if (count != 1) return E_INVALIDARG;
        if (m_ready.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        Microsoft::WRL::ComPtr<IMFSample> in = m_ready.front();
        m_ready.pop_front();
        // For the default 64 x 48 this is 4608 bytes: the full luma plane plus half as much
        // chroma. Every byte is the input's first byte.
        const DWORD bytes = m_script->width * m_script->height * 3 / 2;
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        MFCreateMemoryBuffer(bytes, buffer.GetAddressOf());
        BYTE *p = nullptr;
        buffer->Lock(&p, nullptr, nullptr);
        std::memset(p, FirstByte(in.Get()), bytes);
        buffer->Unlock();
        buffer->SetCurrentLength(bytes);
        IMFSample *sample = nullptr;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer.Get());
        LONGLONG time = 0;
        // Only the time is copied, not the duration. A failed read leaves the output without a
        // time.
        if (SUCCEEDED(in->GetSampleTime(&time))) sample->SetSampleTime(time);
        // The reference from MFCreateSample passes to the caller through pSample.
        out[0].pSample = sample;
        ++m_script->outputs;
        // Each output asks for exactly one more input, which keeps the number of frames in flight
        // constant.
        Queue(METransformNeedInput, S_OK);
        return S_OK;
    }

  private:
    void FrameSize(UINT32 *width, UINT32 *height) const override
    {
        *width = m_script->width;
        *height = m_script->height;
    }
    // The stop flag is set under the lock and the worker is joined before the event queue is shut
    // down and released, because the worker queues events on m_events.
    ~CScriptedDecoder() override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
        m_events->Shutdown();
        m_events->Release();
        m_attributes->Release();
    }
    static BYTE FirstByte(IMFSample *sample)
    {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        // The contiguous view also covers samples with several buffers. An empty buffer gives 0.
        sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
        BYTE *p = nullptr;
        DWORD length = 0;
        buffer->Lock(&p, nullptr, &length);
        BYTE b = length ? p[0] : 0;
        buffer->Unlock();
        return b;
    }
    // Announces slow outputs when they are due (bounded waits, ends with the decoder).
    void AnnounceLate()
    {
        // The lock is held except during the waits. An empty m_due means the worker sleeps at most
        // 50 ms, so m_stop is seen soon after the destructor sets it. Only the front entry is
        // checked, since entries are pushed as now plus delayMs and so keep time order while the
        // delay stays fixed.
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            if (m_due.empty()) {
                m_wake.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            if (std::chrono::steady_clock::now() < m_due.front().first) {
                m_wake.wait_until(lock, m_due.front().first);
                continue;
            }
            for (size_t i = 0; i < m_due.front().second; ++i)
                Queue(METransformHaveOutput, S_OK);
            m_due.pop_front();
        }
    }
    // Events carry no value and the GUID_NULL extended type.
    void Queue(MediaEventType type, HRESULT status) { m_events->QueueEventParamVar(type, GUID_NULL, status, nullptr); }

    DecoderScript *m_script;
    IMFAttributes *m_attributes = nullptr;
    IMFMediaEventQueue *m_events = nullptr;
    // The lock also guards m_due and m_stop, and it serialises the COM calls with the worker
    // thread.
    std::mutex m_lock; // held frames and ready frames
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_held;
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_ready;
    // Each entry is the time at which to announce, paired with the number of have-output events to
    // queue then.
    std::deque<std::pair<std::chrono::steady_clock::time_point, size_t>> m_due;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_worker;
};

// Registers an MJPG-to-NV12 decoder made by `create`: a hardware one on the adapter `luid`, or a
// synchronous software one when `luid` is 0.
inline void RegisterMjpgDecoder(const CLSID &clsid, uint64_t luid, std::function<IMFTransform *()> create)
{
    platform::MftRegistration r;
    r.clsid = clsid;
    r.category = MFT_CATEGORY_VIDEO_DECODER;
    // A nonzero luid registers a hardware decoder tied to that adapter; 0 registers a synchronous
    // software one.
    r.flags = luid ? MFT_ENUM_FLAG_HARDWARE : MFT_ENUM_FLAG_SYNCMFT;
    r.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    r.outputs = {{MFMediaType_Video, MFVideoFormat_NV12}};
    r.adapterLuid = luid;
    // QueryInterface takes its own reference, then the reference handed over by `create` is
    // released. The caller therefore ends up as the only holder, and on failure the object is
    // freed.
    r.create = [create](REFIID riid, void **ppv) {
        IMFTransform *decoder = create();
        HRESULT hr = decoder->QueryInterface(riid, ppv);
        decoder->Release();
        return hr;
    };
    platform::RegisterMft(r);
}

} // namespace reshape_test
