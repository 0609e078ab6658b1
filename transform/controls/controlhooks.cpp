#include "controls/controlhooks.h"

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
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
            MapTouchRoiThroughPin,
            MapRoiControlThroughPin,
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
