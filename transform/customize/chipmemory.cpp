/*
 * Forwards each chip-memory and sensor operation to one vendor command on the stored unit and
 * mutex and returns that command's result unchanged; the object keeps no other state.
 */
#include "customize/chipmemory.h"

#include "device/vendorcmd.h"

HRESULT CVendorChipMemory::Read(uint32_t address, BYTE *value)
{
    // A 32-bit address goes as its high and low halves: 0x41001600 is sent as 0x4100 and 0x1600.
    return cmdXMemReadByteAt(m_unit, m_mutex, USHORT(address >> 16), USHORT(address), value);
}

HRESULT CVendorChipMemory::Write(uint32_t address, BYTE value)
{
    return cmdXMemWriteByteAt(m_unit, m_mutex, USHORT(address >> 16), USHORT(address), value);
}

HRESULT CVendorChipMemory::Read16(USHORT address, BYTE *value)
{
    return cmdXMemReadByte(m_unit, m_mutex, address, value);
}

HRESULT CVendorChipMemory::Write16(USHORT address, BYTE value)
{
    return cmdXMemWriteByte(m_unit, m_mutex, address, value);
}

HRESULT CVendorChipMemory::WriteMatrix13(const BYTE block[13])
{
    return WriteColorMatrix13(m_unit, m_mutex, block);
}

HRESULT CVendorChipMemory::WriteMatrix10(const BYTE block[10])
{
    return WriteColorMatrix10(m_unit, m_mutex, block);
}

HRESULT CVendorChipMemory::ReadSensorVersion(USHORT *value)
{
    return VendorCmd_ReadI2CReg8(m_unit, m_mutex, value);
}

HRESULT CVendorChipMemory::WriteSensor(USHORT reg, USHORT value)
{
    return VendorCmd_WriteI2CReg16(m_unit, m_mutex, reg, value);
}
