// A transform started on the simulated camera through the production start-up, with a customer
// row for the camera, and helpers that build KS
// requests the way applications send them.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include <ksmedia.h>
#include <platform/clock.h>

#include "controls/controller.h"
#include "customize/customerdata.h"
#include "controls/ksbuffer.h"
#include "runtime/registry.h"
#include "support/held_request.h"
#include "support/transform_init_fixture.h"

class ControlsTest : public TransformInitTest
{
  protected:
    void TearDown() override
    {
        platform::SetClock(nullptr);
        ResetControlHooks();
        TransformInitTest::TearDown();
        InstallCustomerData(nullptr);
    }
    // The customer row the controls camera gets by default: class 1 registers pan, tilt, zoom,
    // roll, power line and the extended zoom; the extended unit's controls come on top.
    static constexpr const char *kControlsRow = "customer 04F2 B6CB 1 0\n";
    // Starts the transform with `rows` as the customer data (empty: no row for the camera), so
    // the camera gets exactly the properties the production set-up gives it.
    HRESULT Start(sim::SimProfile profile = sim::SimProfile::ControlsCamera(), const char *rows = kControlsRow)
    {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ParseCustomerData(rows, data.get());
        InstallCustomerData(data);
        return Initialize(std::move(profile));
    }

    // The controls camera under another USB id (the set-up's module rules key on it).
    static sim::SimProfile WithUsbId(sim::SimProfile p, uint16_t vid, uint16_t pid)
    {
        wchar_t path[160];
        swprintf(path, 160,
                 L"\\\\?\\USB#VID_%04X&PID_%04X&MI_00#7&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}", vid,
                 pid);
        p.devicePath = path;
        p.usbVid = vid;
        p.usbPid = pid;
        return p;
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
    // Runs `call` while the test clock moves on (see RunAsTimePasses); a hang lets the cameras go.
    int64_t AsTimePasses(const std::function<void()> &call)
    {
        return RunAsTimePasses(m_clock, call, [this] { ReleaseCameras(); });
    }
    virtual void ReleaseCameras()
    {
        if (m_camera) m_camera->ReleaseHeldRequests();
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
