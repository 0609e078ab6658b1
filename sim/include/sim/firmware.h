// The camera chip's firmware behind the vendor-command unit: selector 10 takes 8-byte command
// blocks, selector 11 moves the command's data in 8-byte units. Memory, I2C registers, the
// device status block and the IR/function commands keep state; the protocol checker counts
// every data phase that does not belong to the calling thread's own pending command.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <windows.h>

namespace sim
{

struct FirmwareProtocol;

class FirmwareModel
{
  public:
    FirmwareModel();
    ~FirmwareModel();
    FirmwareModel(const FirmwareModel &) = delete;
    FirmwareModel &operator=(const FirmwareModel &) = delete;

    // Moves the protocol state into memory shared with processes forked afterwards, so the
    // checker sees the commands of every process that talks to this camera.
    void ShareAcrossFork();

    // Selector 10 (SET) and selector 11 (GET / SET), 8 bytes each.
    HRESULT Command(const uint8_t block[8]);
    HRESULT DataRead(uint8_t unit[8]);
    HRESULT DataWrite(const uint8_t unit[8]);

    // Device state.
    void SetStatus(uint16_t chipVid, uint16_t chipPid, uint16_t fwRev, uint16_t fwRev2);
    uint8_t Memory(uint32_t address) const;
    void SetMemory(uint32_t address, uint8_t value);
    uint16_t I2cRegister(uint16_t reg) const;
    void SetI2cRegister(uint16_t reg, uint16_t value);
    void SetSignature(const uint8_t signature[8]);
    void SetIrFormat(uint16_t width, uint16_t height, uint8_t format, uint8_t uvTag);
    void SetIrInfo(uint16_t info);
    void SetBgSeg(uint8_t state);
    uint8_t IrMode() const;
    bool TspOn() const;
    std::vector<uint8_t> Temperature() const;
    uint8_t BgSeg() const;
    uint8_t SensorEffect() const;

    // Protocol checker.
    uint64_t Commands() const;
    uint64_t Aborts() const;
    uint64_t Violations() const;
    std::string LastViolation() const;
    void ResetCounters();

  private:
    struct Pending;
    bool TakeDataUnit(bool write, Pending *out);
    void Violation(const char *what);

    FirmwareProtocol *m_protocol;
    bool m_shared = false;

    mutable std::mutex m_lock;
    std::unordered_map<uint32_t, uint8_t> m_memory;
    std::unordered_map<uint16_t, uint16_t> m_i2c;
    uint8_t m_status[32] = {};
    uint8_t m_signature[8] = {};
    uint8_t m_irFormat[6] = {};
    uint16_t m_irInfo = 0;
    uint8_t m_irMode = 0;
    bool m_tsp = false;
    std::vector<uint8_t> m_temperature;
    uint8_t m_bgSeg = 0;
    uint8_t m_sensorEffect = 0;
};

} // namespace sim
