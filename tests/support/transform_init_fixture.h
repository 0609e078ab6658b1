// A transform initialised against a simulated camera, each test with its own registry store and
// lock folder.
#pragma once

#include <memory>

#include <sim/camera.h>
#include <wrl/client.h>

#include "support/registry_fixture.h"
#include "support/sim_fixture.h"
#include "support/transform_fixture.h"

// Drives InitializeTransform against a simulated camera; m_registry and m_lockDir give each test
// its own store and lock folder.
class TransformInitTest : public TransformTest
{
  protected:
    // The camera is let go only after the base has shut the transform down.
    void ReleaseTransform() override
    {
        TransformTest::ReleaseTransform();
        m_camera.Reset();
    }
    HRESULT Initialize(sim::SimProfile profile)
    {
        m_camera = sim::SimCamera::Create(std::move(profile));
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        // EXPECT rather than ASSERT, because this method returns an HRESULT.
        EXPECT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
        return m_dmft->InitializeTransform(attributes.Get());
    }
    static sim::SimProfile IrProfile()
    {
        // An IR interface whose one stream offers a single L8 640x360 format.
        sim::SimProfile p = sim::SimProfile::IrInterfaceOf(sim::SimProfile::RgbCamera());
        p.streams[0].formats = {{MFVideoFormat_L8, 640, 360, 30, 1}};
        return p;
    }

    testsupport::TempRegistry m_registry;
    std::unique_ptr<SimLockDir> m_lockDir = std::make_unique<SimLockDir>();
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
};
