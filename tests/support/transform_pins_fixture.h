// A transform whose pins are made against the simulated camera's source transform.
#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "ZdDMFT.h"
#include "support/sim_fixture.h"

class TransformPinsTest : public ::testing::Test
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
        // The pins hold the transform: shutting down lets it go.
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_dmft.Reset();
        m_source.Reset();
        m_camera.Reset();
        platform::DrainWorkQueues();
        platform::ResetOsVersion();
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
    Microsoft::WRL::ComPtr<CZdDMFT> m_dmft;
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_source;
};
