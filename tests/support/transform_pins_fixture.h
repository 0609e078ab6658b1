// A transform whose pins are made against the simulated camera's source transform.
#pragma once

#include <memory>

#include <sim/camera.h>
#include <wrl/client.h>

#include "support/sim_fixture.h"
#include "support/transform_fixture.h"

class TransformPinsTest : public TransformTest
{
  protected:
    void ReleaseTransform() override
    {
        TransformTest::ReleaseTransform();
        m_source.Reset();
        m_camera.Reset();
    }
    void UseCamera(sim::SimProfile profile)
    {
        m_camera = sim::SimCamera::Create(std::move(profile));
        m_camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(m_source.ReleaseAndGetAddressOf()));
    }
    HRESULT CreatePins(sim::SimProfile profile)
    {
        UseCamera(std::move(profile));
        return m_dmft->CreatePinsForSource(m_source.Get());
    }
    static sim::SimProfile IrProfile()
    {
        sim::SimProfile p = sim::SimProfile::IrInterfaceOf(sim::SimProfile::RgbCamera());
        sim::SimStream second = p.streams[0];
        second.formats = {{MFVideoFormat_L8, 320, 240, 15, 1}};
        p.streams.push_back(second);
        return p;
    }

    // Named mutexes (the IR camera's) live in a private directory that outlasts the transform.
    std::unique_ptr<SimLockDir> m_lockDir = std::make_unique<SimLockDir>();
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_source;
};
