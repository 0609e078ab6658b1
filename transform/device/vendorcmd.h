// The 8-byte vendor-command protocol on the vendor-command unit: selector 10 takes the command
// block, selector 11 moves its data in 8-byte units. Every command and its data phase run as
// one transaction under the camera's named mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "device/extunit.h"
#include "runtime/logging.h"
#include "runtime/timeouts.h"

#pragma pack(push, 1)
struct VendorCommandBlock {
    uint8_t cls;
    uint8_t opcode;
    uint16_t addressLow;
    uint16_t length;
    uint16_t addressHigh;
};
#pragma pack(pop)
static_assert(sizeof(VendorCommandBlock) == 8);

inline VendorCommandBlock MakeVendorCommand(uint8_t cls, uint8_t opcode, uint16_t addressLow, uint16_t length,
                                            uint16_t addressHigh = 0)
{
    return VendorCommandBlock{cls, opcode, addressLow, length, addressHigh};
}

// Command classes and opcodes in use.
constexpr uint8_t VCMD_CLASS_DEVICE = 0x00;
constexpr uint8_t VCMD_CLASS_FUNCTION = 0xF0;
constexpr uint8_t VCMD_CLASS_FUNCTION2 = 0x01;
constexpr uint8_t VCMD_CLASS_ABORT = 0xFF;
constexpr uint8_t VCMD_XMEM_READ = 0xC2;
constexpr uint8_t VCMD_XMEM_WRITE = 0x82;
constexpr uint8_t VCMD_I2C_READ = 0xCA;
constexpr uint8_t VCMD_I2C_WRITE = 0x8A;
constexpr uint8_t VCMD_DEV_STATUS = 0xCD;
constexpr uint8_t VCMD_DEV_QUALIFY = 0xD0;
constexpr uint8_t VCMD_IR_FORMAT = 0xFB;
constexpr uint8_t VCMD_IR_MODE = 0x9F;
constexpr uint8_t VCMD_IR_INFO = 0xFA;
constexpr uint8_t VCMD_TSP = 0x84;
constexpr uint8_t VCMD_LIGHT_SENSOR_TEMPERATURE = 0x8C;
constexpr uint8_t VCMD_BGSEG_GET = 0xDE;
constexpr uint8_t VCMD_BGSEG_SET = 0x9E;
constexpr uint8_t VCMD_SENSOR_EFFECT = 0x8F;

enum class VendorDataPhase { Read, Write };

// One command plus its data phase. `data` holds `dataLength` bytes (at least one unit moves
// even when the block's length field is 0); a read writes `data` only on success. The two
// messages are logged with the HRESULT when the command or the data step fails, followed by
// the abort block. Answers E_NOTIMPL without a bound unit, E_HANDLE without a mutex,
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the mutex cannot be had within the bound.
// A failed data step is logged before its abort block, or after it where the command's owner
// wants the device reset before anything else happens (`DataFailure::AbortThenLog`).
enum class DataFailure { LogThenAbort, AbortThenLog };
HRESULT VendorCmdTransaction(ExtUnitBase *unit, HANDLE mutex, const VendorCommandBlock &block, VendorDataPhase phase,
                             BYTE *data, ULONG dataLength, const char *setCmdMessage, const char *dataMessage,
                             DataFailure dataFailure = DataFailure::LogThenAbort);

// Sends the abort block; its result is of no interest.
void VendorCmdAbort(ExtUnitBase *unit);

// Holds the camera's vendor mutex across several transactions (the mutex is recursive).
class VendorCmdLock
{
  public:
    explicit VendorCmdLock(HANDLE mutex);
    VendorCmdLock(const VendorCmdLock &) = delete;
    VendorCmdLock &operator=(const VendorCmdLock &) = delete;
    // S_OK when held, else the transaction's refusal code.
    HRESULT Status() const { return m_status; }

  private:
    CAutoLock m_lock;
    HRESULT m_status;
};

// The chip identity of the device status block.
struct DeviceIdentity {
    USHORT icVid = 0;
    USHORT icPid = 0;
    USHORT fwRev = 0;
    USHORT fwRev2 = 0;
};

// The chip identity as one word, so a reader on any thread gets the four values of one read and
// never half of an update. A chip vendor id of 0 means not read yet; the first read that
// publishes wins and the identity stays as it is from then on.
class CDeviceIdentityCell
{
  public:
    DeviceIdentity Load() const { return Unpack(m_word.load()); }
    // Publishes `identity` unless one is known already; answers the identity in force.
    DeviceIdentity PublishOnce(const DeviceIdentity &identity)
    {
        uint64_t seen = m_word.load();
        while (Unpack(seen).icVid == 0 && !m_word.compare_exchange_weak(seen, Pack(identity))) {
        }
        return Load();
    }
    // Replaces the identity outright (tests set up a module with it).
    void Store(const DeviceIdentity &identity) { m_word.store(Pack(identity)); }

  private:
    static uint64_t Pack(const DeviceIdentity &id)
    {
        return uint64_t(id.icVid) | uint64_t(id.icPid) << 16 | uint64_t(id.fwRev) << 32 | uint64_t(id.fwRev2) << 48;
    }
    static DeviceIdentity Unpack(uint64_t word)
    {
        return {USHORT(word), USHORT(word >> 16), USHORT(word >> 32), USHORT(word >> 48)};
    }
    std::atomic<uint64_t> m_word{0};
};

// Free-standing forms of the transform's vendor commands: the unit and the mutex handle are
// the transform's m_pVendorCmdUnit and m_hVendorCmdMutex. Outputs are written only on success.
HRESULT cmdXMemReadByte(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE *value);
HRESULT cmdXMemReadBlock(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE *buffer, USHORT length);
HRESULT cmdXMemReadByteAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE *value);
HRESULT cmdXMemReadBlockAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE *buffer,
                           USHORT length);
HRESULT cmdXMemWriteByte(ExtUnitBase *unit, HANDLE mutex, USHORT address, BYTE value);
HRESULT cmdXMemWriteByteAt(ExtUnitBase *unit, HANDLE mutex, USHORT addressHigh, USHORT addressLow, BYTE value);
HRESULT WriteColorMatrix10(ExtUnitBase *unit, HANDLE mutex, const BYTE block[10]);
HRESULT WriteColorMatrix13(ExtUnitBase *unit, HANDLE mutex, const BYTE block[13]);
// The value is 0 whenever the read fails (also without a unit).
HRESULT VendorCmd_ReadI2CReg8(ExtUnitBase *unit, HANDLE mutex, USHORT *value);
HRESULT VendorCmd_WriteI2CReg16(ExtUnitBase *unit, HANDLE mutex, USHORT reg, USHORT value);
// Reads the identity once: a non-zero chip VID in `identity` means it was read before.
HRESULT GetFWInfo_VendorCmd(ExtUnitBase *unit, HANDLE mutex, DeviceIdentity *identity);
// 1 when face tracking is switched by a GPIO, else 0.
int CheckFaceTrackingGPIO(ExtUnitBase *unit, HANDLE mutex, USHORT usbVid, USHORT usbPid);
HRESULT FixRegisterFEBA(ExtUnitBase *unit, HANDLE mutex);
