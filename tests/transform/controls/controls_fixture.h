// A transform started on the simulated camera with every control, and helpers that build KS
// requests the way applications send them.
#pragma once

#include <atomic>
#include <cstring>
#include <vector>

#include <ksmedia.h>
#include <platform/clock.h>

#include "controls/controller.h"
#include "controls/defaultcontrols.h"
#include "controls/ksbuffer.h"
#include "runtime/registry.h"
#include "support/transform_init_fixture.h"

// A monotonic clock the test moves by hand; the 3A poll worker reads it from its own thread.
class ManualClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ns.load(); }
    void AdvanceMs(int64_t ms) { m_ns += ms * 1000000; }
    std::atomic<int64_t> m_ns{1'000'000'000'000};
};

class ControlsTest : public TransformInitTest
{
  protected:
    void TearDown() override
    {
        platform::SetClock(nullptr);
        ResetControlHooks();
        TransformInitTest::TearDown();
    }
    // Starts the transform; the colour controller then also holds the default control list, so
    // every rule has its property object whatever the customer set-up chose for this module.
    HRESULT Start(sim::SimProfile profile = sim::SimProfile::ControlsCamera())
    {
        HRESULT hr = Initialize(std::move(profile));
        if (SUCCEEDED(hr) && Rgb()) {
            RegisterDefaultControls(Rgb(), nullptr, m_dmft.Get());
            Rgb()->RestoreControl(m_dmft->m_mirrorFlip, m_dmft.Get()); // as the start-up does after registering
        }
        return hr;
    }

    // A camera-control or proc-amp request with its 40-byte payload.
    struct Std {
        KSPROPERTY_CAMERACONTROL_S s{};
        ULONG returned = 0;
        HRESULT hr = E_FAIL;
    };
    Std Standard(REFGUID set, ULONG id, ULONG flags, LONG value = 0, ULONG valueFlags = 2)
    {
        Std r;
        r.s.Property = {set, id, flags};
        r.s.Value = value;
        r.s.Flags = valueFlags;
        r.hr = m_dmft->KsProperty(&r.s.Property, sizeof(KSPROPERTY), &r.s, sizeof(r.s), &r.returned);
        return r;
    }
    // An extended-control request with `size` bytes: the header, then `value` at 32.
    struct Ext {
        std::vector<uint8_t> data;
        ULONG returned = 0;
        HRESULT hr = E_FAIL;
        ULONGLONG Flags() const { return ksbuf::Read<ULONGLONG>(data.data(), ULONG(data.size()), 16); }
        ULONGLONG Caps() const { return ksbuf::Read<ULONGLONG>(data.data(), ULONG(data.size()), 24); }
        template <class T> T At(size_t offset) const { return ksbuf::Read<T>(data.data(), ULONG(data.size()), offset); }
    };
    Ext Extended(ULONG id, ULONG flags, ULONG size, ULONGLONG headerFlags = 0, ULONGLONG value = 0,
                 size_t valueOffset = 32)
    {
        Ext r;
        r.data.assign(size, 0);
        ksbuf::Write<ULONG>(r.data.data(), size, 0, 1);
        ksbuf::Write<ULONG>(r.data.data(), size, 8, size);
        ksbuf::Write<ULONGLONG>(r.data.data(), size, 16, headerFlags);
        ksbuf::Write<ULONGLONG>(r.data.data(), size, valueOffset, value);
        KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, id, flags};
        r.hr = m_dmft->KsProperty(&p, sizeof(p), size ? r.data.data() : nullptr, size, &r.returned);
        return r;
    }
    RGBController *Rgb() const { return dynamic_cast<RGBController *>(m_dmft->m_pController.get()); }
    HKEY Key() const { return m_dmft->m_hSavePropertyKey; }
    bool Saved(LPCWSTR name, ULONGLONG *value = nullptr) const
    {
        ULONGLONG v = 0;
        const bool ok = Key() && ReadRegistryQWord(Key(), name, &v);
        if (value) *value = v;
        return ok;
    }
    size_t DriverRequests(REFGUID set, ULONG id, ULONG operation) const
    {
        size_t n = 0;
        for (const auto &r : SimRequestsOn(*m_camera.Get(), set, id))
            if (r.flags & operation) ++n;
        return n;
    }
    ManualClock m_clock;
};
