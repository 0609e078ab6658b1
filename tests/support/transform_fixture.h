// The base of the transform fixtures: one transform per test, made on a fixed Windows build and
// let go before the machine facts are put back.
#pragma once

#include <gtest/gtest.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"

class TransformTest : public ::testing::Test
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
        ReleaseTransform();
        platform::DrainWorkQueues();
        platform::ResetOsVersion();
    }
    // Shuts the transform down (its pins hold it) and lets it go; fixtures that made more for it
    // let that go here too.
    virtual void ReleaseTransform()
    {
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_dmft.Reset();
    }

    Microsoft::WRL::ComPtr<CZdDMFT> m_dmft;
};
