// The camera chip's memory and sensor registers as the module workarounds see them: one-byte
// reads and writes at 32-bit or 16-bit extended-memory addresses, colour-matrix blocks and
// 16-bit sensor registers. The vendor-command form goes to the camera; tests give their own.
#pragma once

#include <cstdint>

#include <windows.h>

#include "device/extunit.h"

class IChipMemory
{
  public:
    virtual ~IChipMemory() = default;
    // Outputs are written only on success.
    virtual HRESULT Read(uint32_t address, BYTE *value) = 0;
    virtual HRESULT Write(uint32_t address, BYTE value) = 0;
    virtual HRESULT Read16(USHORT address, BYTE *value) = 0;
    virtual HRESULT Write16(USHORT address, BYTE value) = 0;
    virtual HRESULT WriteMatrix13(const BYTE block[13]) = 0; // to 0x41001600
    virtual HRESULT WriteMatrix10(const BYTE block[10]) = 0; // to 0x8450
    virtual HRESULT ReadSensorVersion(USHORT *value) = 0;    // sensor register 0x8010
    virtual HRESULT WriteSensor(USHORT reg, USHORT value) = 0;
};

// Through the vendor-command unit under the camera's mutex.
class CVendorChipMemory : public IChipMemory
{
  public:
    CVendorChipMemory(ExtUnitBase *unit, HANDLE mutex) : m_unit(unit), m_mutex(mutex) {}
    HRESULT Read(uint32_t address, BYTE *value) override;
    HRESULT Write(uint32_t address, BYTE value) override;
    HRESULT Read16(USHORT address, BYTE *value) override;
    HRESULT Write16(USHORT address, BYTE value) override;
    HRESULT WriteMatrix13(const BYTE block[13]) override;
    HRESULT WriteMatrix10(const BYTE block[10]) override;
    HRESULT ReadSensorVersion(USHORT *value) override;
    HRESULT WriteSensor(USHORT reg, USHORT value) override;

  private:
    ExtUnitBase *m_unit; // the transform's
    HANDLE m_mutex;
};
