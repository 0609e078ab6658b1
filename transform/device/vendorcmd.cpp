/*
 * Runs the camera's vendor commands as transactions and builds the typed commands on top of them.
 * A transaction copies the packed 8-byte command block and takes the vendor mutex through
 * VendorCmdLock. It writes the block to the command control, then moves the data phase on the data
 * control: one 8-byte unit for up to 8 bytes, chunked transfers beyond that. A failure in either
 * step logs the caller's message and sends the abort block. The helpers only fill in a command
 * block and decode little-endian answers, and two of them hold the lock across several
 * transactions so no other command lands in between.
 */
#include "device/vendorcmd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/logging.h"
#include "runtime/requestbound.h"

namespace
{

// Shared by every extended-memory helper; each message takes the failing HRESULT as one unsigned
// value.
constexpr const char *kXMemReadSetCmd = "<DMFT> 0 cmdXMemRead SetCmd fail, hr=0x%08X\n";
constexpr const char *kXMemReadGet = "<DMFT> 0 cmdXMemRead get fail, hr=0x%08X\n";
constexpr const char *kXMemWriteSetCmd = "<DMFT> 0 cmdXMemWrite SetCmd fail, hr=0x%08X\n";
constexpr const char *kXMemWriteSet = "<DMFT> 0 cmdXMemWrite set fail, hr=0x%08X\n";

} // namespace

// Never talk to the camera unserialised: without a handle, or when the wait runs out, the
// command is not sent (E_HANDLE / ERROR_TIMEOUT, logged by the lock with its name). Inside a
// camera-request scope the wait also ends by the scope's deadline.
VendorCmdLock::VendorCmdLock(HANDLE mutex)
    : m_lock(mutex, std::min(kVendorMutexTimeoutMs, CCameraRequestBound::RemainingMs()), "ZdDMFT vendor cmd mutex"),
      m_status(m_lock.Held() ? S_OK : m_lock.Result())
{
    // The command never went out: for the scope, a request the camera did not get.
    if (m_lock.Result() == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
        if (CCameraRequestBound *scope = CCameraRequestBound::Current()) scope->CountRefused();
}

// Callers reach this only after HasUnit succeeded; the SetBuffer result is dropped because nothing
// can be done about a failed abort.
void VendorCmdAbort(ExtUnitBase *unit)
{
    // Laid out like VendorCommandBlock: the abort class in the class byte, every other field zero.
    BYTE abort[8] = {VCMD_CLASS_ABORT, 0, 0, 0, 0, 0, 0, 0};
    unit->SetBuffer(VENDOR_CMD_COMMAND_CTL, abort, sizeof(abort));
}

HRESULT VendorCmdTransaction(ExtUnitBase *unit, HANDLE mutex, const VendorCommandBlock &block, VendorDataPhase phase,
                             BYTE *data, ULONG dataLength, const char *setCmdMessage, const char *dataMessage,
                             DataFailure dataFailure)
{
    // The unit check comes before the pointer check, so E_NOTIMPL wins; null data is accepted only
    // with a zero length.
    if (!HasUnit(unit)) return E_NOTIMPL;
    if (!data && dataLength) return E_POINTER;
    BYTE command[8];
    // The copy works because VendorCommandBlock is packed to exactly 8 bytes, so the fields go out
    // in order (class, opcode, addressLow, length, addressHigh), the words little-endian as stored
    // on Windows.
    std::memcpy(command, &block, sizeof(command));

    // Taken before the command block goes out, so the command and its data phase never interleave
    // with another thread's. A caller already holding the same Windows mutex can take it again on
    // its own thread.
    VendorCmdLock lock(mutex);
    if (FAILED(lock.Status())) return lock.Status();

    // If the command block fails, the data control is never touched.
    HRESULT hr = unit->SetBuffer(VENDOR_CMD_COMMAND_CTL, command, sizeof(command));
    if (FAILED(hr)) {
        LogPrint(setCmdMessage, static_cast<unsigned>(hr));
        VendorCmdAbort(unit);
        return hr;
    }

    // Short transfers always move a full unit: dataLength 1 reads 8 bytes and hands back only the
    // first. dataLength 0 still writes 8 zero bytes or reads a unit that is then discarded.
    if (dataLength <= 8) {
        BYTE unitData[8] = {};
        if (phase == VendorDataPhase::Write) {
            // Bytes past dataLength stay zero in the unit that is written.
            if (dataLength) std::memcpy(unitData, data, dataLength);
            hr = unit->SetBuffer(VENDOR_CMD_DATA_CTL, unitData, sizeof(unitData));
        } else {
            hr = unit->GetBuffer(VENDOR_CMD_DATA_CTL, unitData, sizeof(unitData));
        }
        // Only dataLength bytes reach the caller, and only after the read succeeded.
        if (SUCCEEDED(hr) && phase == VendorDataPhase::Read && dataLength) std::memcpy(data, unitData, dataLength);
    } else if (phase == VendorDataPhase::Write) {
        // More than 8 bytes, for example a 13-byte colour matrix, go out in chunks straight from
        // the caller's buffer.
        hr = unit->SetBufferChunked(VENDOR_CMD_DATA_CTL, data, dataLength);
    } else {
        // Read into a copy: a failure half-way leaves the caller's buffer as it was.
        std::vector<BYTE> copy(dataLength);
        hr = unit->GetBufferChunked(VENDOR_CMD_DATA_CTL, copy.data(), dataLength);
        if (SUCCEEDED(hr)) std::memcpy(data, copy.data(), dataLength);
    }
    // The abort block follows every data failure; dataFailure chooses only whether the log line
    // comes before it or after it.
    if (FAILED(hr)) {
        if (dataFailure == DataFailure::AbortThenLog) VendorCmdAbort(unit);
        LogPrint(dataMessage, static_cast<unsigned>(hr));
        if (dataFailure == DataFailure::LogThenAbort) VendorCmdAbort(unit);
    }
    return hr;
}

// One byte with the high address in the block's last field; the single unit read is cut down to
// one byte for the caller.
HRESULT cmdXMemReadByteAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE *value)
{
    if (!HasUnit(unit)) return E_NOTIMPL;
    if (!value) return E_POINTER;
    return VendorCmdTransaction(unit, mutex,
                                MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_READ, addressLow, 1, addressHigh),
                                VendorDataPhase::Read, value, 1, kXMemReadSetCmd, kXMemReadGet);
}

// Same read with the high address 0.
HRESULT cmdXMemReadByte(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE *value)
{
    return cmdXMemReadByteAt(unit, mutex, 0, address, value);
}

HRESULT cmdXMemReadBlockAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE *buffer,
                           USHORT length)
{
    if (!HasUnit(unit)) return E_NOTIMPL;
    // A null buffer and a zero length both give E_INVALIDARG, unlike the byte read's E_POINTER.
    if (!buffer || length == 0) return E_INVALIDARG;
    return VendorCmdTransaction(unit, mutex,
                                MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_READ, addressLow, length, addressHigh),
                                VendorDataPhase::Read, buffer, length, kXMemReadSetCmd, kXMemReadGet);
}

HRESULT cmdXMemReadBlock(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE *buffer, USHORT length)
{
    return cmdXMemReadBlockAt(unit, mutex, 0, address, buffer, length);
}

HRESULT cmdXMemWriteByteAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE value)
{
    if (!HasUnit(unit)) return E_NOTIMPL;
    return VendorCmdTransaction(unit, mutex,
                                MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_WRITE, addressLow, 1, addressHigh),
                                VendorDataPhase::Write, &value, 1, kXMemWriteSetCmd, kXMemWriteSet);
}

HRESULT cmdXMemWriteByte(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE value)
{
    return cmdXMemWriteByteAt(unit, mutex, 0, address, value);
}

namespace
{

// A colour matrix goes out in one extended-memory write (the transaction wants writable bytes).
template <size_t N>
HRESULT WriteXMemBlock(ExtUnitBase *unit, HANDLE mutex, const BYTE *block, USHORT addressHigh, USHORT addressLow)
{
    // The copy into a local array is needed because the transaction takes writable bytes. With N
    // 10 or 13 the data phase always goes out chunked.
    if (!HasUnit(unit)) return E_NOTIMPL;
    if (!block) return E_POINTER;
    BYTE data[N];
    std::memcpy(data, block, sizeof(data));
    return VendorCmdTransaction(unit, mutex,
                                MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_WRITE, addressLow, N, addressHigh),
                                VendorDataPhase::Write, data, sizeof(data), kXMemWriteSetCmd, kXMemWriteSet);
}

} // namespace

HRESULT WriteColorMatrix10(ExtUnitBase *unit, HANDLE mutex, const BYTE block[10])
{
    // Ten bytes to a fixed address with high part 0; the 13-byte form below uses its own fixed
    // pair.
    return WriteXMemBlock<10>(unit, mutex, block, 0, 0x8450);
}

HRESULT WriteColorMatrix13(ExtUnitBase *unit, HANDLE mutex, const BYTE block[13])
{
    return WriteXMemBlock<13>(unit, mutex, block, 0x4100, 0x1600);
}

HRESULT VendorCmd_ReadI2CReg8(ExtUnitBase *unit, HANDLE mutex, USHORT *value)
{
    // A value that could not be read is 0, never what the caller left there.
    if (value) *value = 0;
    if (!HasUnit(unit)) return E_NOTIMPL;
    if (!value) return E_POINTER;
    BYTE data[2] = {};
    HRESULT hr = VendorCmdTransaction(unit, mutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_I2C_READ, 0x8010, 2),
                                      VendorDataPhase::Read, data, sizeof(data),
                                      "<DMFT> VendorCmd_ReadI2CReg8 SetCmd fail, hr=0x%08X\n",
                                      "<DMFT> VendorCmd_ReadI2CReg8 Get fail, hr=0x%08X\n");
    // Little-endian: data {0x34, 0x12} gives 0x1234. On failure the zero written at entry stays.
    if (SUCCEEDED(hr)) *value = USHORT(data[0] | (data[1] << 8));
    return hr;
}

HRESULT VendorCmd_WriteI2CReg16(ExtUnitBase *unit, HANDLE mutex, USHORT reg, USHORT value)
{
    if (!HasUnit(unit)) return E_NOTIMPL;
    // Low byte first: value 0x1234 goes out as {0x34, 0x12}.
    BYTE data[2] = {BYTE(value), BYTE(value >> 8)};
    return VendorCmdTransaction(unit, mutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_I2C_WRITE, reg, 2),
                                VendorDataPhase::Write, data, sizeof(data),
                                "<DMFT> 6 VendorCmd_WriteI2CReg16 SetCmd fail, hr=0x%08X\n",
                                "<DMFT> 6 VendorCmd_WriteI2CReg16 set fail, hr=0x%08X\n");
}

// Two 8-byte status reads at offsets 0 and 10 under one held lock. `identity` is written only
// after both succeed, so a failure leaves it all zero and a later call tries again.
HRESULT GetFWInfo_VendorCmd(ExtUnitBase *unit, HANDLE mutex, DeviceIdentity *identity)
{
    FunctionTrace trace("CZdDMFT::GetFWInfo_VendorCmd");
    if (!HasUnit(unit)) return E_NOTIMPL;
    if (!identity) return E_POINTER;
    if (identity->icVid != 0) {
        LogPrint("<DMFT> GetFWInfo_VendorCmd just return\r\n");
        return S_OK;
    }
    // Held across both reads, so the two pieces come from one uninterrupted exchange. The inner
    // transactions take the same mutex again.
    VendorCmdLock lock(mutex);
    if (FAILED(lock.Status())) return lock.Status();
    BYTE piece[2][8] = {};
    const USHORT offsets[2] = {0, 10};
    for (int i = 0; i < 2; ++i) {
        HRESULT hr = VendorCmdTransaction(
            unit, mutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_DEV_STATUS, offsets[i], 8), VendorDataPhase::Read,
            piece[i], 8, "<DMFT> cmdDevStatus 0x0A fail, hr=0x%08X\n", "<DMFT> cmdDevStatus 0x0B fail, hr=0x%08X\n");
        if (FAILED(hr)) return hr;
    }
    // Each field is a little-endian word: piece[0] starting {0x34, 0x12} gives icVid 0x1234.
    identity->icVid = USHORT(piece[0][0] | (piece[0][1] << 8));
    identity->icPid = USHORT(piece[0][2] | (piece[0][3] << 8));
    identity->fwRev = USHORT(piece[1][0] | (piece[1][1] << 8));
    identity->fwRev2 = USHORT(piece[1][2] | (piece[1][3] << 8));
    LogPrint("<DMFT> GetFWInfo_VendorCmd : ICVid = %04x, ICPid=%04x, FW revsion is %04X, FW revsion2 is %04X\n",
             identity->icVid, identity->icPid, identity->fwRev, identity->fwRev2);
    return S_OK;
}

// Listed VID/PID pairs read a byte at high 0x2000, low 0x100C and need exactly S_OK. Any other
// device reads low 0xC10C with high 0 and accepts any success. Either way the answer is 1 only for
// a non-zero byte.
int CheckFaceTrackingGPIO(ExtUnitBase *unit, HANDLE mutex, USHORT usbVid, USHORT usbPid)
{
    const bool listed = (usbVid == 0x174F && (usbPid == 0x11A4 || usbPid == 0x181B)) ||
                        (usbVid == 0x17EF && (usbPid == 0x11B2 || usbPid == 0x11BB || usbPid == 0x483B ||
                                              usbPid == 0x483C || usbPid == 0x483D));
    // The list is checked before this, but without a unit every device answers 0.
    if (!HasUnit(unit)) return 0;
    BYTE value = 0;
    if (listed) {
        if (cmdXMemReadByteAt(unit, mutex, 0x2000, 0x100C, &value) == S_OK && value != 0) {
            LogPrint("<DMFT> Face Tracking GPIO return TRUE\r\n");
            return 1;
        }
        return 0;
    }
    if (FAILED(cmdXMemReadByte(unit, mutex, 0xC10C, &value))) return 0;
    LogPrint("<DMFT> Face Tracking GPIO status = %x\n", value);
    if (value != 0) {
        LogPrint("<DMFT> Face Tracking GPIO return TRUE\r\n");
        return 1;
    }
    return 0;
}

// Writes 3 to 0xFEBA only when three bytes hold their expected values. A mismatch answers S_FALSE
// with nothing written, and a failed read answers its HRESULT. The held lock keeps the check and
// the write one step.
HRESULT FixRegisterFEBA(ExtUnitBase *unit, HANDLE mutex)
{
    if (!HasUnit(unit)) return E_NOTIMPL;
    VendorCmdLock lock(mutex);
    if (FAILED(lock.Status())) return lock.Status();
    const USHORT addresses[3] = {0xC9C4, 0xC911, 0xC912};
    const BYTE expected[3] = {0xC2, 0x00, 0x22};
    bool match = true;
    for (int i = 0; i < 3; ++i) {
        BYTE value = 0;
        HRESULT hr = cmdXMemReadByte(unit, mutex, addresses[i], &value);
        if (FAILED(hr)) return hr;
        // All three bytes are read even after a mismatch, so a later read failure still answers
        // its HRESULT rather than S_FALSE.
        match = match && value == expected[i];
    }
    if (!match) return S_FALSE;
    BYTE three = 3;
    return VendorCmdTransaction(unit, mutex, MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_WRITE, 0xFEBA, 1),
                                VendorDataPhase::Write, &three, 1, "<DMFT> 1 cmdXMemWrite SetCmd fail, hr=0x%08X\n",
                                "<DMFT> 1 cmdXMemWrite set fail, hr=0x%08X\n");
}
