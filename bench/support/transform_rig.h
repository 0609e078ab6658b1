// A transform streaming on the simulated camera, for benchmarks that go through ProcessInput and
// ProcessOutput, with a pipeline thread that answers the input-state event and drains every other
// event, as the camera pipeline does.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <thread>

#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>
#include <platform/registry.h>
#include <platform/sysfacts.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"

namespace benchrig
{

// Switches of the device configuration a camera could carry, set on the transform once it is
// initialised; stream 0's offered types are made again with them.
using Configure = std::function<void(DeviceConfig &)>;

class CConfiguredDmft final : public CZdDMFT
{
  public:
    explicit CConfiguredDmft(Configure configure) : m_configure(std::move(configure)) {}
    STDMETHOD(InitializeTransform)(IMFAttributes *attributes) override
    {
        HRESULT hr = CZdDMFT::InitializeTransform(attributes);
        if (FAILED(hr) || !m_configure) return hr;
        m_configure(m_deviceConfig);
        CInPin *in = FindInputPin(0);
        COutPin *out = FindOutputPin(0);
        if (!in || !out) return E_UNEXPECTED;
        // The first map may have dropped device types the new switches derive from (MJPG once
        // decoded YUY2 is offered), so the map starts again from the device's types.
        for (Microsoft::WRL::ComPtr<IMFMediaType> offered;
             out->GetMediaTypeAt(0, offered.ReleaseAndGetAddressOf()) == S_OK;) {
            GUID subtype = GUID_NULL;
            offered->GetGUID(MF_MT_SUBTYPE, &subtype);
            out->RemoveMediaTypesBySubtype(subtype);
        }
        for (DWORD i = 0;; ++i) {
            Microsoft::WRL::ComPtr<IMFMediaType> type;
            if (in->GetMediaTypeAt(i, type.GetAddressOf()) != S_OK) break;
            if (FAILED(hr = out->AddMediaType(type.Get(), nullptr))) return hr;
            if (FAILED(hr = out->AddFormatMapEntry(type.Get(), type.Get()))) return hr;
        }
        out->BuildFormatMap();
        return S_OK;
    }

  private:
    Configure m_configure;
};

class TransformRig
{
  public:
    // The camera offers `format` alone on stream 0; the output type is the first offered one of
    // `outputSubtype` at the camera's size (the camera's own type when GUID_NULL).
    TransformRig(DWORD processors, const sim::SimFormat &format, REFGUID outputSubtype = GUID_NULL,
                 Configure configure = {})
    {
        char reg[] = "/tmp/camlumen-bench-XXXXXX";
        m_dir = mkdtemp(reg);
        platform::SetRegistryPath(m_dir + "/registry.db");
        setenv("CAMLUMEN_LOCKDIR", m_dir.c_str(), 1);
        platform::OsVersionFacts facts;
        facts.build = 22631;
        platform::SetOsVersion(facts);
        platform::SetProcessorCount(processors);
        sim::SimProfile profile = sim::SimProfile::RgbCamera();
        profile.streams[0].formats = {format};
        m_camera = sim::SimCamera::Create(profile);
        m_dmft.Attach(new CConfiguredDmft(std::move(configure)));
        m_dmft->AddRef();
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        m_camera->CreateTransformAttributes(attributes.GetAddressOf());
        m_ok = SUCCEEDED(m_dmft->InitializeTransform(attributes.Get()));
        m_pipeline = std::thread([this] { Pipeline(); });
        Microsoft::WRL::ComPtr<IMFMediaType> type;
        m_ok = m_ok &&
               PickType(IsEqualGUID(outputSubtype, GUID_NULL) ? format.subtype : outputSubtype, format,
                        type.GetAddressOf()) &&
               m_dmft->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0) == S_OK &&
               m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0) == S_OK;
    }
    ~TransformRig()
    {
        m_dmft->Shutdown();
        m_pipeline.join();
        m_dmft.Reset();
        m_camera.Reset();
        platform::SetProcessorCount(0);
        platform::ResetOsVersion();
        platform::SetRegistryPath("");
        std::filesystem::remove_all(m_dir);
    }
    TransformRig(const TransformRig &) = delete;
    TransformRig &operator=(const TransformRig &) = delete;

    bool Ok() const { return m_ok; }
    CZdDMFT *Dmft() { return m_dmft.Get(); }
    COutPin *Pin() { return m_dmft->FindOutputPin(0); }

    // One ProcessOutput; the sample (null when none came) and its time, or -1.
    LONGLONG Pull(IMFSample **sample = nullptr)
    {
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        DWORD status = 0;
        m_dmft->ProcessOutput(0, 1, &buffer, &status);
        if (buffer.pEvents) buffer.pEvents->Release();
        if (!buffer.pSample) return -1;
        LONGLONG time = -1;
        buffer.pSample->GetSampleTime(&time);
        if (sample)
            *sample = buffer.pSample;
        else
            buffer.pSample->Release();
        return time;
    }

  private:
    bool PickType(REFGUID subtype, const sim::SimFormat &format, IMFMediaType **type)
    {
        for (DWORD i = 0;; ++i) {
            Microsoft::WRL::ComPtr<IMFMediaType> offered;
            if (m_dmft->GetOutputAvailableType(0, i, offered.GetAddressOf()) != S_OK) return false;
            GUID got = GUID_NULL;
            UINT32 w = 0, h = 0;
            offered->GetGUID(MF_MT_SUBTYPE, &got);
            MFGetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, &w, &h);
            if (IsEqualGUID(got, subtype) && w == format.width && h == format.height) {
                *type = offered.Detach();
                return true;
            }
        }
    }
    void Pipeline()
    {
        for (;;) {
            Microsoft::WRL::ComPtr<IMFMediaEvent> event;
            if (FAILED(m_dmft->GetEvent(0, event.GetAddressOf()))) return;
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            if (type != METransformInputStreamStateChanged) continue;
            UINT32 stream = 0;
            event->GetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, &stream);
            DeviceStreamState state = DeviceStreamState_Stop;
            Microsoft::WRL::ComPtr<IMFMediaType> preferred;
            m_dmft->GetInputStreamPreferredState(stream, &state, preferred.GetAddressOf());
            m_dmft->SetInputStreamState(stream, preferred.Get(), state, 0);
        }
    }

    std::string m_dir;
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
    Microsoft::WRL::ComPtr<CZdDMFT> m_dmft;
    std::thread m_pipeline;
    bool m_ok = false;
};

} // namespace benchrig
