#include "controls/controlhooks.h"

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "pins/basepin.h"
#include "runtime/registry.h"

namespace
{

void DefaultSetRotate(CZdDMFT *t, int32_t quarterTurns)
{
    t->SetRotate(quarterTurns);
}
uint32_t DefaultGetMirrorFlip(CZdDMFT *t)
{
    return t->GetMirrorFlip();
}
void DefaultSetMirrorFlip(CZdDMFT *t, uint32_t bits)
{
    t->SetMirrorFlip(bits);
}
HRESULT DefaultSetGrayMode(CZdDMFT *t, LONG colourEnable)
{
    return t->SetGrayMode(colourEnable);
}
bool DefaultIsSupportPrivacyEnableCtl(CZdDMFT *t)
{
    return t->IsSupportPrivacyEnableCtl();
}
HRESULT DefaultSetPrivacyEnableCtrl(CZdDMFT *t, LONG value)
{
    return t->SetPrivacyEnableCtrl(value);
}
void DefaultConsumeAutoDeflickerChange(CZdDMFT *t)
{
    t->ConsumeAutoDeflickerChange();
}
// A region the application gives in output pixels goes through the pin's processors (crop,
// turn) so the camera meters the part of the picture the user sees; false leaves it unchanged.
bool MapThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out, bool touch)
{
    if (!pin || !out) return false;
    RECT from{in.left, in.top, in.right, in.bottom}, to{};
    const bool mapped = touch ? pin->ProcessTouchROI(width, height, &from, &to) != 0
                              : pin->ProcessROIControl(width, height, &from, &to) != FALSE;
    if (mapped) *out = {to.left, to.top, to.right, to.bottom};
    return mapped;
}
bool PinTouchRoi(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out)
{
    return MapThroughPin(pin, width, height, in, out, true);
}
bool PinRoiControl(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out)
{
    return MapThroughPin(pin, width, height, in, out, false);
}
bool NoFaceThread(COutPin *)
{
    return false;
}

ControlHooks Defaults()
{
    return {DefaultSetRotate,
            DefaultGetMirrorFlip,
            DefaultSetMirrorFlip,
            DefaultSetGrayMode,
            DefaultIsSupportPrivacyEnableCtl,
            DefaultSetPrivacyEnableCtrl,
            DefaultConsumeAutoDeflickerChange,
            PinTouchRoi,
            PinRoiControl,
            NoFaceThread};
}

ControlHooks g_hooks = Defaults();

} // namespace

ControlHooks &GetControlHooks()
{
    return g_hooks;
}

void ResetControlHooks()
{
    g_hooks = Defaults();
}
