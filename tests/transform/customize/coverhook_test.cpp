// The cover-mode step of the frame path on a real output pin: the control counts only when the
// unit answers S_OK for it (S_FALSE is the unit's "no such control").
#include <gtest/gtest.h>

#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "customize_fakes.h"
#include "pins/basepin.h"
#include "pins/framestep_hooks.h"

namespace
{

class CoverLengthUnit : public RecordingUnit
{
  public:
    HRESULT answer = S_OK;
    HRESULT GetControlLength(ULONG, ULONG *length) override
    {
        *length = 1;
        return answer;
    }
};

TEST(CoverModeHook, ControlCountsOnlyWhenTheUnitHasIt)
{
    struct {
        const char *name;
        HRESULT answer;
        uint32_t supported;
    } cases[] = {{"Present", S_OK, 1}, {"Absent", S_FALSE, 0}, {"Failed", E_FAIL, 0}};
    for (const auto &c : cases) {
        Microsoft::WRL::ComPtr<CZdDMFT> transform;
        transform.Attach(new CZdDMFT());
        transform->AddRef();
        auto unit = std::make_unique<CoverLengthUnit>();
        unit->answer = c.answer;
        transform->m_pExtendedUnit = std::move(unit);
        {
            Microsoft::WRL::ComPtr<COutPin> pin = new COutPin(0, transform.Get(), nullptr);
            FrameContext ctx;
            FrameHook_CoverMode(*pin.Get(), ctx);
            EXPECT_EQ(transform->m_bCoverModeSupported.load(), c.supported) << c.name;
            // No shutter detection and no pass-through: no cover-mode thread.
            EXPECT_FALSE(pin->CustomerThreads().m_privacy.Running()) << c.name;
        }
        transform->m_pExtendedUnit = nullptr;
        transform->Shutdown();
    }
}

} // namespace
