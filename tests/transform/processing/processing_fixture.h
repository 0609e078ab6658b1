// Frames, types and a transform with an output pin for the video-processor tests.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include <support/core_trace.h>
#include <support/pins_fixture.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "processing/samplemanager.h"

namespace proc_test
{

using Microsoft::WRL::ComPtr;

// Builds a minimal video type with major type, subtype and frame size only. The results of the
// Media Foundation calls are not checked.
inline ComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 w, UINT32 h)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, w, h);
    return type;
}

// A sample holding `bytes` in a buffer of `capacity` (at least the bytes), with a trace record
// carrying `frameNumber` unless `withBlob` is false.
inline ComPtr<IMFSample> FrameSample(const std::vector<BYTE> &bytes, size_t capacity = 0, bool withBlob = true,
                                     UINT32 frameNumber = 7)
{
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    // The buffer is never smaller than one byte, and it is larger than the data when capacity asks
    // for room. The length set below marks only the data as valid.
    MFCreateMemoryBuffer(DWORD(std::max(capacity, std::max<size_t>(bytes.size(), 1))), buffer.GetAddressOf());
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    if (!bytes.empty()) memcpy(p, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(bytes.size()));
    sample->AddBuffer(buffer.Get());
    if (withBlob) {
        UINT8 blob[kFrameTraceBlobSize] = {};
        // The frame number goes into the first four bytes in native byte order, and the rest of
        // the record stays zero.
        memcpy(blob, &frameNumber, 4);
        sample->SetBlob(MFSampleExtension_FrameTraceBlob, blob, sizeof(blob));
    }
    return sample;
}

inline std::vector<BYTE> Bytes(IMFSample *sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    // Joins the sample's buffers into one and copies only the current length, not the capacity.
    sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    BYTE *p = nullptr;
    DWORD length = 0;
    buffer->Lock(&p, nullptr, &length);
    std::vector<BYTE> out(p, p + length);
    buffer->Unlock();
    return out;
}

// NV12 frame from per-pixel luma and per-chroma-sample (u, v).
inline std::vector<BYTE> Nv12(int w, int h, const std::function<int(int, int)> &luma,
                              const std::function<std::pair<int, int>(int, int)> &chroma)
{
    std::vector<BYTE> f(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[size_t(y) * w + x] = BYTE(luma(x, y));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            auto uv = chroma(x, y);
            // Chroma rows start after the w x h luma plane, each holding w bytes of U, V pairs for
            // w / 2 samples. chroma receives sample coordinates, which are half the pixel ones.
            f[size_t(w) * h + size_t(y) * w + 2 * x] = BYTE(uv.first);
            f[size_t(w) * h + size_t(y) * w + 2 * x + 1] = BYTE(uv.second);
        }
    return f;
}

inline std::vector<BYTE> Yuy2(int w, int h, const std::function<int(int, int)> &luma, int u = 128, int v = 128)
{
    std::vector<BYTE> f(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            f[(size_t(y) * w + x) * 2] = BYTE(luma(x, y));
            // Even pixels carry U and odd ones carry V, giving Y U Y V per pixel pair. Every pair
            // gets the same u and v.
            f[(size_t(y) * w + x) * 2 + 1] = BYTE(x % 2 ? v : u);
        }
    return f;
}

inline int LumaAt(const std::vector<BYTE> &nv12, int w, int x, int y)
{
    // Reads the luma plane only; y must be below the frame height.
    return nv12[size_t(y) * w + x];
}

// A transform and its stream-0 output pin for processors to hang on.
class ProcessorTest : public PinTest
{
  protected:
    void SetUp() override
    {
        PinTest::SetUp();
        m_pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    }
    void TearDown() override
    {
        // The pin is released first, then face state is cleared under the ROI lock, so faces set
        // by one test never reach the next.
        m_pin.Reset();
        {
            CAutoLock roi(g_RoiStateLock);
            m_dmft->m_faceState.vFaceRoi.clear();
            m_dmft->m_faceState.m_algSharedData.bRoiValid = 0;
        }
        PinTest::TearDown();
    }
    void SetFaces(std::vector<RECT> faces)
    {
        CAutoLock roi(g_RoiStateLock);
        // bRoiValid is 1 only when at least one face is given. An empty list therefore also marks
        // the regions invalid.
        m_dmft->m_faceState.m_algSharedData.bRoiValid = faces.empty() ? 0 : 1;
        m_dmft->m_faceState.vFaceRoi.clear();
        for (const RECT &f : faces)
            m_dmft->m_faceState.vFaceRoi.push_back({f.left, f.top, f.right, f.bottom});
    }
    // Runs one processor's holder-level Process on a frame; the frame that comes out.
    template <class P> HRESULT RunHeld(P *processor, ComPtr<IMFSample> &sample, IMFMediaType *type)
    {
        CSampleManager manager(sample.Get(), type);
        HRESULT hr = processor->Process(&manager);
        IMFSample *out = nullptr;
        IMFMediaType *outType = nullptr;
        // On a successful export, the sample is replaced by what the holder hands back. Attach
        // keeps that reference without adding one, and the returned type is released at once. The
        // processor's result is returned even when the export fails.
        if (SUCCEEDED(manager.ExportSample(&out, &outType))) {
            sample.Attach(out);
            if (outType) outType->Release();
        }
        return hr;
    }

    // Sends `frames` NV12 frames of w x h from each of three threads through the pin's chain;
    // the number that failed or came back another size.
    int ProcessFramesOnThreads(int frames, int w, int h, const std::function<std::vector<BYTE>(int, int)> &frame)
    {
        auto type = VideoType(MFVideoFormat_NV12, w, h);
        std::atomic<int> bad{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 3; ++t)
            workers.emplace_back([&, t] {
                for (int i = 0; i < frames; ++i) {
                    auto sample = FrameSample(frame(t, i));
                    IMFSample *slot = sample.Get();
                    // The slot holds its own reference, separate from the sample it was made from,
                    // and releases it after the frame is checked.
                    slot->AddRef();
                    const HRESULT hr = m_pin->ProcessSample(&slot, type.Get());
                    // A frame is bad when processing fails or the output is not w x h NV12 in
                    // size. For example, 320 x 180 must come back as 86400 bytes.
                    if (FAILED(hr) || Bytes(slot).size() != size_t(w) * h * 3 / 2) ++bad;
                    slot->Release();
                }
            });
        for (auto &worker : workers)
            worker.join();
        return bad.load();
    }

    ComPtr<COutPin> m_pin;
};

} // namespace proc_test
