/*
 * Keeps one process-wide table of hooks for control operations. By default each hook forwards to
 * the matching CZdDMFT method or to a pin-based ROI mapping. GetControlHooks returns the table
 * itself, so a caller can replace entries, and ResetControlHooks puts the defaults back.
 */
#include "controls/controlhooks.h"

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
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
// The default hook always reports no face thread for a pin.
bool NoFaceThread(COutPin *)
{
    return false;
}

ControlHooks Defaults()
{
    // The entries are positional, so their order must follow the fields of ControlHooks.
    return {DefaultSetRotate,
            DefaultGetMirrorFlip,
            DefaultSetMirrorFlip,
            DefaultSetGrayMode,
            DefaultIsSupportPrivacyEnableCtl,
            DefaultSetPrivacyEnableCtrl,
            DefaultConsumeAutoDeflickerChange,
            MapTouchRoiThroughPin,
            MapRoiControlThroughPin,
            NoFaceThread};
}

// The table is filled when the program starts, so hooks work before any reset.
ControlHooks g_hooks = Defaults();

} // namespace

ControlHooks &GetControlHooks()
{
    // A reference is returned, so a change made through it is seen by every later caller.
    return g_hooks;
}

void ResetControlHooks()
{
    g_hooks = Defaults();
}
