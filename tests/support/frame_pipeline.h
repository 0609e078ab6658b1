// A stand-in for the camera pipeline around a transform: it answers the input-state event with
// SetInputStreamState (or never answers), counts the have-output and error events, and feeds
// and pulls frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"

class CFakePipeline
{
  public:
    // `answers`: whether METransformInputStreamStateChanged gets its SetInputStreamState.
    CFakePipeline(CZdDMFT *dmft, bool answers) : m_dmft(dmft), m_bAnswers(answers)
    {
        m_thread = std::thread([this] { Run(); });
    }
    // The transform must be shut down first: that ends the event wait.
    ~CFakePipeline()
    {
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_thread.join();
    }
    CFakePipeline(const CFakePipeline &) = delete;
    CFakePipeline &operator=(const CFakePipeline &) = delete;

    int InputStateEvents() const { return m_inputStateEvents.load(); }
    int StreamCreatedEvents() const { return m_streamCreated.load(); }
    int HaveOutputEvents() const { return m_haveOutput.load(); }
    int NeedInputEvents() const { return m_needInput.load(); }
    std::vector<HRESULT> Errors()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_errors;
    }
    void SetAnswers(bool answers) { m_bAnswers.store(answers); }

  private:
    void Run()
    {
        for (;;) {
            Microsoft::WRL::ComPtr<IMFMediaEvent> event;
            if (FAILED(m_dmft->GetEvent(0, event.GetAddressOf()))) return;
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            GUID extended = GUID_NULL;
            event->GetExtendedType(&extended);
            if (type == METransformInputStreamStateChanged) {
                ++m_inputStateEvents;
                UINT32 stream = 0;
                event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &stream);
                if (m_bAnswers.load()) Answer(stream);
            } else if (type == METransformHaveOutput) {
                ++m_haveOutput;
            } else if (type == METransformNeedInput) {
                ++m_needInput;
            } else if (type == MEError) {
                HRESULT status = S_OK;
                event->GetStatus(&status);
                std::lock_guard<std::mutex> guard(m_lock);
                m_errors.push_back(status);
            } else if (IsEqualGUID(extended, MEDeviceStreamCreated)) {
                ++m_streamCreated;
            }
        }
    }
    void Answer(UINT32 stream)
    {
        DeviceStreamState state = DeviceStreamState_Stop;
        Microsoft::WRL::ComPtr<IMFMediaType> type;
        if (FAILED(m_dmft->GetInputStreamPreferredState(stream, &state, type.GetAddressOf()))) return;
        m_dmft->SetInputStreamState(stream, type.Get(), state, 0);
    }

    CZdDMFT *m_dmft;
    std::atomic<bool> m_bAnswers;
    std::thread m_thread;
    std::atomic<int> m_inputStateEvents{0}, m_streamCreated{0}, m_haveOutput{0}, m_needInput{0};
    std::mutex m_lock; // guards m_errors
    std::vector<HRESULT> m_errors;
};

// The reference count of an object, read without changing it.
inline ULONG RefCount(IUnknown *object)
{
    object->AddRef();
    return object->Release();
}

// One frame of the given size and format made of a byte pattern, with a sample time.
inline Microsoft::WRL::ComPtr<IMFSample> MakeFrame(DWORD length, LONGLONG time, BYTE seed = 0)
{
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    Microsoft::WRL::ComPtr<IMFSample> sample;
    EXPECT_EQ(MFCreateMemoryBuffer(length, buffer.GetAddressOf()), S_OK);
    BYTE *data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (DWORD i = 0; i < length; ++i)
        data[i] = BYTE(i * 7 + seed);
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(333333);
    return sample;
}

// The bytes of a sample's contiguous buffer.
inline std::vector<uint8_t> SampleBytes(IMFSample *sample)
{
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) return {};
    BYTE *data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    std::vector<uint8_t> out(data, data + length);
    buffer->Unlock();
    return out;
}

// Attaches capture metadata whose raw stream holds these 32-bit words.
inline void AttachRawMetadata(IMFSample *sample, const std::vector<uint32_t> &words)
{
    Microsoft::WRL::ComPtr<IMFMediaBuffer> raw;
    const DWORD length = DWORD(words.size() * 4);
    MFCreateMemoryBuffer(length ? length : 1, raw.GetAddressOf());
    BYTE *data = nullptr;
    raw->Lock(&data, nullptr, nullptr);
    if (length) std::memcpy(data, words.data(), length);
    raw->Unlock();
    raw->SetCurrentLength(length);
    Microsoft::WRL::ComPtr<IMFAttributes> metadata;
    MFCreateAttributes(metadata.GetAddressOf(), 1);
    metadata->SetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, raw.Get());
    sample->SetUnknown(MFSampleExtension_CaptureMetadata, metadata.Get());
}
