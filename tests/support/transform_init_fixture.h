// A transform initialised against a simulated camera, each test with its own registry store and
// lock folder.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "ZdDMFT.h"
#include "support/registry_fixture.h"
#include "support/sim_fixture.h"

class TransformInitTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform::OsVersionFacts facts;
        facts.build = 22631;
        platform::SetOsVersion(facts);
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
    void TearDown() override
    {
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_dmft.Reset();
        m_camera.Reset();
        platform::DrainWorkQueues();
        platform::ResetOsVersion();
    }
    HRESULT Initialize(sim::SimProfile profile)
    {
        m_camera = sim::SimCamera::Create(std::move(profile));
        Microsoft::WRL::ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
        return m_dmft->InitializeTransform(attributes.Get());
    }
    static sim::SimProfile IrProfile()
    {
        sim::SimProfile p = sim::SimProfile::IrInterfaceOf(sim::SimProfile::RgbCamera());
        p.streams[0].formats = {{MFVideoFormat_L8, 640, 360, 30, 1}};
        return p;
    }

    testsupport::TempRegistry m_registry;
    std::unique_ptr<SimLockDir> m_lockDir = std::make_unique<SimLockDir>();
    Microsoft::WRL::ComPtr<CZdDMFT> m_dmft;
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
};
