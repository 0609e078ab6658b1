// A transform initialised against the simulated camera with a fake pipeline around it, able to
// start a stream with one of its offered types and to push and pull frames.
#pragma once

#include <cstdlib>
#include <memory>

#include <platform/sysfacts.h>
#include <sim/frames.h>

#include "pins/framestep_hooks.h"
#include "support/bounded_wait.h"
#include "support/frame_pipeline.h"
#include "support/transform_init_fixture.h"

class FramesTest : public TransformInitTest
{
  protected:
    void TearDown() override
    {
        SetFrameStandInStep(nullptr);
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_pipeline.reset();
        TransformInitTest::TearDown();
        platform::SetProcessorCount(0);
    }
    // Initialises with `processors` processors (3 or fewer: the synchronous road) and starts the
    // fake pipeline.
    void Start(DWORD processors, bool answers = true, sim::SimProfile profile = sim::SimProfile::RgbCamera())
    {
        platform::SetProcessorCount(processors);
        ASSERT_EQ(Initialize(std::move(profile)), S_OK);
        m_pipeline = std::make_unique<CFakePipeline>(m_dmft.Get(), answers);
    }
    // The output type of stream 0 with that subtype and size.
    Microsoft::WRL::ComPtr<IMFMediaType> OutputType(const GUID &subtype, UINT32 width, UINT32 height, DWORD stream = 0)
    {
        for (DWORD i = 0;; ++i) {
            Microsoft::WRL::ComPtr<IMFMediaType> type;
            if (m_dmft->GetOutputAvailableType(stream, i, type.GetAddressOf()) != S_OK) break;
            GUID s = GUID_NULL;
            UINT32 w = 0, h = 0;
            type->GetGUID(MF_MT_SUBTYPE, &s);
            MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
            if (s == subtype && w == width && h == height) return type;
        }
        ADD_FAILURE() << "no such output type";
        return nullptr;
    }
    // Sets the type, runs the stream and begins streaming.
    HRESULT Run(IMFMediaType *type, DWORD stream = 0)
    {
        HRESULT hr = m_dmft->SetOutputStreamState(stream, type, DeviceStreamState_Run, 0);
        if (SUCCEEDED(hr)) m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        return hr;
    }
    // One ProcessOutput of stream 0; the sample or null.
    Microsoft::WRL::ComPtr<IMFSample> Pull(HRESULT *result = nullptr, DWORD stream = 0)
    {
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        buffer.dwStreamID = stream;
        DWORD status = 0;
        HRESULT hr = m_dmft->ProcessOutput(0, 1, &buffer, &status);
        if (result) *result = hr;
        Microsoft::WRL::ComPtr<IMFSample> out;
        out.Attach(buffer.pSample);
        return out;
    }
    // Pulls until a sample comes (task road); null when none came within the hang bound.
    Microsoft::WRL::ComPtr<IMFSample> PullWait(DWORD stream = 0)
    {
        const auto end = std::chrono::steady_clock::now() + testsupport::kFailBound;
        while (std::chrono::steady_clock::now() < end) {
            auto sample = Pull(nullptr, stream);
            if (sample) return sample;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return nullptr;
    }
    COutPin *OutPin(DWORD stream = 0) { return m_dmft->FindOutputPin(stream); }
    // A count from the environment (soak runs), else the default.
    static int EnvCount(const char *name, int fallback)
    {
        const char *value = std::getenv(name);
        const int n = value ? std::atoi(value) : 0;
        return n > 0 ? n : fallback;
    }

    std::unique_ptr<CFakePipeline> m_pipeline;
};

using testsupport::WaitUntil;
