// A synchronous decoder for the decoder-wrapper tests that holds one frame at a time: while its
// output waits it refuses new input with MF_E_NOTACCEPTING, and its first output waits until the
// test opens a gate (bounded), so a test can queue frames behind it. Outputs carry the input's
// first byte; the decoder notes every frame offered and every frame taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wrl/client.h>

#include "support/bounded_wait.h"
#include "test_decoder_base.h"

namespace reshape_test
{

class CRefusingDecoder final : public CTestDecoderBase
{
  public:
    // Offered and taken frames (first bytes) and the gate, shared with the test.
    struct Record {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<int> offered, taken;
        bool outputAsked = false;
        bool gateOpen = false;
        void Open()
        {
            std::lock_guard<std::mutex> guard(lock);
            gateOpen = true;
            changed.notify_all();
        }
        bool WaitForOutputAsked()
        {
            std::unique_lock<std::mutex> guard(lock);
            return changed.wait_for(guard, testsupport::kFailBound, [this] { return outputAsked; });
        }
    };

    explicit CRefusingDecoder(Record *record) : m_record(record) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IMFTransform) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IMFTransform *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP GetAttributes(IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
    STDMETHODIMP ProcessInput(DWORD, IMFSample *sample, DWORD) override
    {
        const int first = FirstByte(sample);
        std::lock_guard<std::mutex> guard(m_record->lock);
        m_record->offered.push_back(first);
        if (m_held >= 0) return MF_E_NOTACCEPTING;
        m_held = first;
        m_record->taken.push_back(first);
        return S_OK;
    }
    STDMETHODIMP ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER *out, DWORD *status) override
    {
        *status = 0;
        if (count != 1) return E_INVALIDARG;
        int held;
        {
            std::unique_lock<std::mutex> guard(m_record->lock);
            m_record->outputAsked = true;
            m_record->changed.notify_all();
            m_record->changed.wait_for(guard, testsupport::kFailBound, [this] { return m_record->gateOpen; });
            if (m_held < 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;
            held = m_held;
            m_held = -1;
        }
        const DWORD bytes = 64 * 48 * 3 / 2;
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        MFCreateMemoryBuffer(bytes, buffer.GetAddressOf());
        BYTE *p = nullptr;
        buffer->Lock(&p, nullptr, nullptr);
        std::memset(p, held, bytes);
        buffer->Unlock();
        buffer->SetCurrentLength(bytes);
        IMFSample *sample = nullptr;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer.Get());
        out[0].pSample = sample;
        return S_OK;
    }

  private:
    ~CRefusingDecoder() override = default;
    void FrameSize(UINT32 *width, UINT32 *height) const override
    {
        *width = 64;
        *height = 48;
    }
    static int FirstByte(IMFSample *sample)
    {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
        BYTE *p = nullptr;
        DWORD length = 0;
        buffer->Lock(&p, nullptr, &length);
        const int b = length ? p[0] : -1;
        buffer->Unlock();
        return b;
    }

    Record *m_record;
    int m_held = -1; // guarded by m_record->lock
};

} // namespace reshape_test
