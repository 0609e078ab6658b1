// Colour enable (grey mode), privacy enable, rotation, mirror/flip and the software
// auto-deflicker words: controls with no standard KS control on the camera, or with state the
// transform keeps for the frame processors.
#include "core/ZdDMFT.h"
#include "runtime/customerclass.h"
#include "device/vendorcmd.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// The extended unit answers an S_OK length only for a control it has.
bool UnitHas(ExtUnitBase *unit, ULONG selector)
{
    // HasUnit is checked first, so GetControlLength is never called on an absent unit. The length
    // it returns is discarded; only the S_OK result matters.
    ULONG length = 0;
    return HasUnit(unit) && unit->GetControlLength(selector, &length) == S_OK;
}

// One step of the grey-mode road: a command block and its 8-byte data unit, with the step's
// two failure lines; a failure sends the abort block (VendorCmdTransaction).
struct GreyStep {
    VendorCommandBlock block;
    VendorDataPhase phase;
    // Both lines are printf-style formats that receive the failing HRESULT, so each step logs its
    // own text.
    const char *commandLine, *dataLine;
};

// The transfer length is always 8, whatever length the command block itself carries, so callers
// must pass a full 8-byte buffer.
HRESULT RunStep(ExtUnitBase *unit, HANDLE mutex, const GreyStep &step, BYTE data[8])
{
    return VendorCmdTransaction(unit, mutex, step.block, step.phase, data, 8, step.commandLine, step.dataLine);
}

GreyStep XMemRead(USHORT address, USHORT length, const char *commandLine, const char *dataLine)
{
    return {MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_READ, address, length), VendorDataPhase::Read, commandLine,
            dataLine};
}

// Writes always carry a command length of 1, so only data[0] reaches chip memory.
GreyStep XMemWrite(USHORT address, const char *commandLine, const char *dataLine)
{
    return {MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_WRITE, address, 1), VendorDataPhase::Write, commandLine,
            dataLine};
}

// Reads the byte at `address`, sets or clears `bit` in it and writes the block back.
HRESULT FlipChipBit(ExtUnitBase *unit, HANDLE mutex, BYTE bit, bool set, const GreyStep &read, const GreyStep &write)
{
    // Zeroed so that any bytes the read step does not fill stay 0 when the block is written back.
    BYTE block[8] = {};
    HRESULT hr = RunStep(unit, mutex, read, block);
    if (FAILED(hr)) return hr;
    // Only byte 0 changes. For example, 0x23 with bit 0x04 set becomes 0x27, and 0x33 with bit
    // 0x10 cleared becomes 0x23.
    block[0] = set ? BYTE(block[0] | bit) : BYTE(block[0] & ~bit);
    return RunStep(unit, mutex, write, block);
}

} // namespace

bool CZdDMFT::IsSupportColorEnable()
{
    // Both checks run, so both log lines may appear.
    bool supported = false;
    if (UnitHas(m_pExtendedUnit.get(), ZDR_EXT_COLOR_ENABLE_CTL)) {
        LogPrint("<DMFT> Use Extended Color Enable control.\n");
        supported = true;
    }
    const BYTE customerClass = MAIN_SUBSCRIBER(m_subscriberWord);
    // The vendor path needs a nonzero value in the low two bits of the main subscriber class and a
    // clear 0x800000 bit in the subclass. For example, class 0x02 with subclass 0 returns true
    // even without the extended control.
    if ((customerClass & 0x3) && !(SUBSCRIBER_SUBCLASS(m_subscriberWord) & 0x800000)) {
        LogPrint("<DMFT> Use Vendor  Color Enable control.\n");
        return true;
    }
    return supported;
}

HRESULT CZdDMFT::SetGrayMode(int32_t colourEnable)
{
    ExtUnitBase *ext = m_pExtendedUnit.get(), *vendor = m_pVendorCmdUnit.get();
    if (!HasUnit(ext) && !HasUnit(vendor)) return E_NOTIMPL;
    FunctionTrace trace("CZdDMFT::SetGrayMode");
    // When the extended unit has the colour control, it takes priority and the vendor sequence is
    // never tried.
    if (UnitHas(ext, ZDR_EXT_COLOR_ENABLE_CTL)) {
        const HRESULT hr = ext->SetValue(ZDR_EXT_COLOR_ENABLE_CTL, colourEnable);
        if (FAILED(hr)) LogPrint("<DMFT> ZDR_EXT_COLOR_ENABLE_CTL fail, hr=0x%08X\n", unsigned(hr));
        return hr;
    }
    // Checked again because the extended unit may exist without the colour control.
    if (!HasUnit(vendor)) return E_NOTIMPL;
    // Only 0 selects grey; any other value restores colour.
    const bool grey = colourEnable == 0;
    // The whole read-modify-write sequence is one hold of the camera's vendor mutex.
    VendorCmdLock lock(m_hVendorCmdMutex);
    // If the mutex cannot be taken, the method returns before any command is sent.
    if (FAILED(lock.Status())) return lock.Status();
    HANDLE mutex = m_hVendorCmdMutex;
    // Only byte 0 is set; the rest of the block stays zero.
    BYTE effect[8] = {BYTE(grey ? 0x81 : 0x00)};
    HRESULT hr = RunStep(vendor, mutex,
                         {MakeVendorCommand(VCMD_CLASS_FUNCTION2, VCMD_SENSOR_EFFECT, 0, 1), VendorDataPhase::Write,
                          "<DMFT> cmdSetSnrEffect fail, hr=0x%08X\n", "<DMFT> SetSnrEffect fail, hr=0x%08X\n"},
                         effect);
    if (FAILED(hr)) return hr;
    BYTE version[8] = {};
    hr = RunStep(
        vendor, mutex,
        XMemRead(0xFE21, 2, "<DMFT> GetHwVer SetCmd fail, hr=0x%08X\n", "<DMFT> GetHwVer Get fail, hr=0x%08X\n"),
        version);
    if (FAILED(hr)) return hr;
    // The version is assembled little-endian, so bytes {0x07, 0x45} give 0x4507.
    const USHORT hwVer = USHORT(version[0] | (version[1] << 8));
    LogPrint("<DMFT> GetHwVer 0x%04X\n", unsigned(hwVer));
    // For example, 0x4507 masked with 0xF0F0 gives 0x4000 and matches, while 0x4517 gives 0x4010
    // and does not. Matching chips and PID 0x5803 only flip bit 0x04 at 0xFD01 and skip the
    // remaining steps.
    if ((hwVer & 0xF0F0) == 0x4000 || (hwVer & 0xF0FF) == 0x4001 || m_dwPID == 0x5803)
        return FlipChipBit(vendor, mutex, 0x04, grey,
                           XMemRead(0xFD01, 1, "<DMFT> 0 cmdXMemRead SetCmd fail, hr=0x%08X\n",
                                    "<DMFT> 0 cmdXMemRead get fail, hr=0x%08X\n"),
                           XMemWrite(0xFD01, "<DMFT> 1 cmdXMemWrite SetCmd fail, hr=0x%08X\n",
                                     "<DMFT> 1 cmdXMemWrite set fail, hr=0x%08X\n"));
    // The byte at 0xFE96 is read here and written back unchanged after the 0x8002 flip. If the
    // flip fails, the method returns before that write-back.
    BYTE kept[8] = {};
    hr = RunStep(vendor, mutex,
                 XMemRead(0xFE96, 1, "<DMFT> 2 cmdXMemRead SetCmd fail, hr=0x%08X\n",
                          "<DMFT> 2 cmdXMemRead get fail, hr=0x%08X\n"),
                 kept);
    if (FAILED(hr)) return hr;
    hr = FlipChipBit(vendor, mutex, 0x10, grey,
                     XMemRead(0x8002, 1, "<DMFT> 4 cmdXMemRead Setcmd fail, hr=0x%08X\n",
                              "<DMFT> 4 cmdXMemRead get fail, hr=0x%08X\n"),
                     XMemWrite(0x8002, "<DMFT> 5 cmdXMemWrite SetCmd fail, hr=0x%08X\n",
                               "<DMFT> 5 cmdXMemWrite set fail, hr=0x%08X\n"));
    if (FAILED(hr)) return hr;
    BYTE restore[8] = {kept[0]};
    return RunStep(vendor, mutex,
                   XMemWrite(0xFE96, "<DMFT> 6 cmdXMemWrite SetCmd fail, hr=0x%08X\n",
                             "<DMFT> 6 cmdXMemWrite set fail, hr=0x%08X\n"),
                   restore);
}

bool CZdDMFT::IsSupportPrivacyEnableCtl()
{
    if (UnitHas(m_pExtendedUnit.get(), ZDR_EXT_PRIVACY_ENABLE_CTL)) {
        LogPrint("<DMFT> Support PrivacyEnableCtl.\n");
        return true;
    }
    LogPrint("<DMFT>  not Support PrivacyEnableCtl.\n");
    return false;
}

HRESULT CZdDMFT::SetPrivacyEnableCtrl(int32_t value)
{
    if (!HasUnit(m_pExtendedUnit.get())) return E_NOTIMPL;
    const HRESULT hr = m_pExtendedUnit->SetValue(ZDR_EXT_PRIVACY_ENABLE_CTL, value);
    if (SUCCEEDED(hr)) LogPrint("<DMFT>SetPrivacyEnableCtrl value is %d success.\n", int(value));
    return hr;
}

uint32_t CZdDMFT::SetRotate(int32_t quarterTurns)
{
    // The device's base rotation is added to the request. The double modulo keeps negative sums in
    // 0..3. For example, base 3 with -5 gives (-2 % 4 + 4) % 4 = 2.
    const int32_t base = int32_t(m_deviceConfig.RotateDegreeValue % 4);
    m_rotation = uint32_t((((base + quarterTurns) % 4) + 4) % 4);
    LogPrint("<DMFT> Set Rotate value to %d, base value %d.\n", int(quarterTurns), int(base));
    return m_rotation;
}

void CZdDMFT::SetMirrorFlip(uint32_t value)
{
    // The value is persisted only when a save key is open. Both the stored and the kept values are
    // masked, so 6 becomes 2.
    if (m_hSavePropertyKey) WriterRegistryQWord(m_hSavePropertyKey, L"MirrorFlipValue", value & 3);
    m_mirrorFlip = value & 3;
    LogPrint("<DMFT> Set MirrorFlip value to %d.\n", int(m_mirrorFlip));
}

uint32_t CZdDMFT::GetMirrorFlip()
{
    const uint32_t bits = m_mirrorFlip & 3;
    LogPrint("<DMFT> Get MirrorFlip Value %d,ori value %d.\n", int(bits), int(m_mirrorFlip));
    return bits;
}

void CZdDMFT::InitMirrorFlip(uint32_t value)
{
    // Unlike SetMirrorFlip, this does not write the registry.
    m_mirrorFlip = value & 3;
    LogPrint("<DMFT> Mirror flip initial value %d.\n", int(m_mirrorFlip));
}

bool CZdDMFT::ConsumeAutoDeflickerChange()
{
    // When SwAutoFlicker is 0, neither flag is touched. Otherwise the restart flag is cleared and
    // the current on state is reported.
    if (m_deviceConfig.SwAutoFlicker == 0) return false;
    m_bSwDeflickerRestart.exchange(0);
    return m_bSwDeflickerOn.load() != 0;
}

uint32_t CZdDMFT::TakeAutoDeflicker(bool takeOn, uint32_t *changed)
{
    // With takeOn set, the on flag is read and cleared, and the restart flag is left alone.
    if (takeOn) return m_bSwDeflickerOn.exchange(0);
    // The restart flag is cleared and its old value is passed out only when changed is non-null.
    // The on flag is returned without being cleared.
    const uint32_t old = m_bSwDeflickerRestart.exchange(0);
    if (changed) *changed = old;
    return m_bSwDeflickerOn.load();
}

bool CZdDMFT::HasManualFlashCapture()
{
    return UnitHas(m_pExtendedUnit.get(), ZDR_EXT_MANUAL_FLASH_CAPTURE);
}

HRESULT CZdDMFT::SendVendorCommandHeader(VendorCommandBlock *block)
{
    // The unit is checked before the pointer, so a missing unit returns E_NOTIMPL even when block
    // is null.
    if (!HasUnit(m_pVendorCmdUnit.get())) return E_NOTIMPL;
    if (!block) return E_POINTER;
    // The caller's block is modified in place (address zeroed, length 1) before its raw bytes are
    // sent as buffer selector 10.
    block->addressLow = 0;
    block->addressHigh = 0;
    block->length = 1;
    VendorCmdLock lock(m_hVendorCmdMutex);
    if (FAILED(lock.Status())) return lock.Status();
    return m_pVendorCmdUnit->SetBuffer(10, reinterpret_cast<const BYTE *>(block), sizeof(*block));
}

HRESULT CZdDMFT::WriteLock(ULONG selector, const BYTE *value, const char *line)
{
    // A missing unit and a null value both give E_POINTER. Only the first byte of value is sent,
    // and the result is logged on success and failure alike.
    const HRESULT hr = !HasUnit(m_pExtendedUnit.get()) ? E_POINTER
                       : value                         ? m_pExtendedUnit->SetValue(selector, *value)
                                                       : E_POINTER;
    LogPrint(line, unsigned(hr));
    return hr;
}

HRESULT CZdDMFT::AELockCB(const BYTE *value)
{
    // The three lock callbacks differ only in selector and log text.
    return WriteLock(ZDR_EXT_AE_LOCK_CTL, value, "<DMFT> AELockCB hr = 0x%08X\n");
}

HRESULT CZdDMFT::AWBLockCB(const BYTE *value)
{
    return WriteLock(ZDR_EXT_AWB_LOCK_CTL, value, "<DMFT> AWBLockCB hr = 0x%08X\n");
}

HRESULT CZdDMFT::AFLockCB(const BYTE *value)
{
    return WriteLock(ZDR_EXT_AF_LOCK_CTL, value, "<DMFT> AFLockCB hr = 0x%08X\n");
}
