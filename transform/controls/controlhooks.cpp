#include "controls/controlhooks.h"

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "pins/basepin.h"
#include "runtime/registry.h"

namespace
{

// The camera's own base rotation is added to what the application asks for.
void DefaultSetRotate(CZdDMFT *t, int32_t quarterTurns)
{
    const int32_t base = int32_t(t->m_deviceConfig.RotateDegreeValue % 4);
    t->m_rotation = uint32_t((((base + quarterTurns) % 4) + 4) % 4);
    LogPrint("<DMFT> Set Rotate value to %d, base value %d.\n", int(quarterTurns), int(base));
}
uint32_t DefaultGetMirrorFlip(CZdDMFT *t)
{
    return t->m_mirrorFlip & 3;
}
void DefaultSetMirrorFlip(CZdDMFT *t, uint32_t bits)
{
    t->m_mirrorFlip = bits & 3;
    if (t->m_hSavePropertyKey) WriterRegistryQWord(t->m_hSavePropertyKey, L"MirrorFlipValue", bits & 3);
}
void DefaultSetGrayMode(CZdDMFT *, LONG) {}
bool DefaultIsSupportPrivacyEnableCtl(CZdDMFT *t)
{
    ULONG length = 0;
    return t->m_pExtendedUnit && t->m_pExtendedUnit->GetControlLength(ZDR_EXT_PRIVACY_ENABLE_CTL, &length) == S_OK;
}
HRESULT DefaultSetPrivacyEnableCtrl(CZdDMFT *t, LONG value)
{
    return t->m_pExtendedUnit ? t->m_pExtendedUnit->SetValue(ZDR_EXT_PRIVACY_ENABLE_CTL, value) : E_POINTER;
}
void DefaultConsumeAutoDeflickerChange(CZdDMFT *) {}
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
