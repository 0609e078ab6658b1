// Fakes of the customer-layer tests: a chip memory with failing addresses and a recording
// extension unit.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "customize/chipmemory.h"
#include "device/extunit.h"

// Chip memory as a byte map; listed addresses fail their reads or writes with `failure` (a camera's
// error unless a test makes it a request the camera did not answer). Writes are recorded in order,
// failed ones too.
class FakeChipMemory : public IChipMemory
{
  public:
    std::map<uint32_t, BYTE> bytes;
    std::set<uint32_t> failReads;
    std::set<uint32_t> failWrites;
    HRESULT failure = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    std::vector<std::pair<uint32_t, BYTE>> writes; // 16-bit addresses are recorded as 0x10000 | address
    std::vector<std::vector<BYTE>> matrices;
    USHORT sensorVersion = 0;
    bool failSensorRead = false;
    std::set<USHORT> failSensorWrites;
    std::vector<std::pair<USHORT, USHORT>> sensorWrites;

    static constexpr uint32_t k16 = 0x10000;

    HRESULT Read(uint32_t address, BYTE *value) override { return ReadAt(address, value); }
    HRESULT Write(uint32_t address, BYTE value) override { return WriteAt(address, value); }
    HRESULT Read16(USHORT address, BYTE *value) override { return ReadAt(k16 | address, value); }
    HRESULT Write16(USHORT address, BYTE value) override { return WriteAt(k16 | address, value); }
    HRESULT WriteMatrix13(const BYTE block[13]) override
    {
        matrices.emplace_back(block, block + 13);
        return S_OK;
    }
    HRESULT WriteMatrix10(const BYTE block[10]) override
    {
        matrices.emplace_back(block, block + 10);
        return S_OK;
    }
    HRESULT ReadSensorVersion(USHORT *value) override
    {
        if (failSensorRead) return failure;
        *value = sensorVersion;
        return S_OK;
    }
    HRESULT WriteSensor(USHORT reg, USHORT value) override
    {
        sensorWrites.emplace_back(reg, value);
        return failSensorWrites.count(reg) ? failure : S_OK;
    }

  private:
    HRESULT ReadAt(uint32_t address, BYTE *value)
    {
        if (failReads.count(address)) return failure;
        auto it = bytes.find(address);
        *value = it == bytes.end() ? 0 : it->second;
        return S_OK;
    }
    HRESULT WriteAt(uint32_t address, BYTE value)
    {
        writes.emplace_back(address, value);
        if (failWrites.count(address)) return failure;
        bytes[address] = value;
        return S_OK;
    }
};

// An extension unit that is present and records every set; data reads answer `readData`.
class RecordingUnit : public ExtUnitBase
{
  public:
    RecordingUnit() : ExtUnitBase(GUID_NULL, nullptr) {}
    struct Set {
        ULONG selector;
        std::vector<BYTE> data;
    };
    std::vector<Set> sets;
    std::vector<std::pair<ULONG, LONGLONG>> values;
    std::set<ULONG> failSetSelectors;
    std::set<ULONG> presentControls;
    BYTE readData[8] = {};

    bool IsPresent() const override { return true; }
    HRESULT SetBuffer(ULONG selector, const BYTE *buffer, ULONG size) override
    {
        sets.push_back({selector, std::vector<BYTE>(buffer, buffer + size)});
        return failSetSelectors.count(selector) ? E_FAIL : S_OK;
    }
    HRESULT GetBuffer(ULONG, BYTE *buffer, ULONG size) override
    {
        for (ULONG i = 0; i < size && i < 8; ++i)
            buffer[i] = readData[i];
        return S_OK;
    }
    HRESULT SetValue(ULONG selector, LONGLONG value) override
    {
        values.emplace_back(selector, value);
        return S_OK;
    }
    HRESULT GetControlLength(ULONG selector, ULONG *length) override
    {
        if (!presentControls.count(selector)) return E_NOTIMPL;
        *length = 4;
        return S_OK;
    }
};
