/*
 * Models a camera chip's firmware command protocol. A caller sends an 8-byte command block through
 * Command, then moves that command's data in 8-byte units with DataRead or DataWrite, and
 * TakeDataUnit hands out each unit in turn. The protocol state (the pending command, its owning
 * process and thread, the counters and the last violation) sits in FirmwareProtocol behind a spin
 * lock; ShareAcrossFork moves it into shared anonymous memory so that processes forked afterwards
 * see one state. The device contents (memory, I2C registers, status, signature and IR settings)
 * sit under m_lock, and the setters and getters read or seed them. A data call takes its unit
 * under the spin lock and releases it before it takes m_lock, so the two locks are never held
 * together.
 */
#include <sim/firmware.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace sim
{

// Protocol state; lives in shared memory once ShareAcrossFork ran, so it is plain data
// behind a spin lock that works across processes.
struct FirmwareProtocol {
    // 0 is free and 1 is held; it is an atomic word, not a mutex, so it still works when the
    // struct sits in memory mapped into several processes.
    std::atomic<uint32_t> spin{0};
    bool pending = false;
    uint8_t block[8] = {};
    // unitsTotal is how many 8-byte data units the pending command moves; unitsDone counts those
    // already handed out.
    uint32_t unitsDone = 0;
    uint32_t unitsTotal = 0;
    // Only the thread that issued the pending command may move its data; pid and tid together
    // identify it across forked processes.
    int32_t ownerPid = 0;
    int32_t ownerTid = 0;
    uint64_t commands = 0;
    uint64_t aborts = 0;
    uint64_t violations = 0;
    // This is a fixed array rather than a string so the struct stays plain data inside the shared
    // mapping.
    char lastViolation[160] = {};

    void Lock()
    {
        // The exchange returns the previous value, so the loop ends only for the caller that found
        // the lock free; acquire pairs with the release in Unlock.
        while (spin.exchange(1, std::memory_order_acquire) != 0)
            sched_yield();
    }
    void Unlock() { spin.store(0, std::memory_order_release); }
};
// A lock-free atomic uses no process-local lock, which sharing the spin word across processes
// needs.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A copy of the command block together with the index of the unit handed to one data call.
struct FirmwareModel::Pending {
    uint8_t block[8];
    uint32_t unit;
};

namespace
{

// A copy of a field taken under its lock.
template <class T> T ReadLocked(std::mutex &lock, const T &field)
{
    std::lock_guard hold(lock);
    return field;
}

// What `read` takes from the protocol state, under the spin lock.
template <class Read> auto ReadProtocol(FirmwareProtocol &p, Read read)
{
    p.Lock();
    auto value = read(p);
    p.Unlock();
    return value;
}

int32_t ThreadId()
{
    // This is the kernel thread id, which is compared together with the pid.
    return static_cast<int32_t>(syscall(SYS_gettid));
}

enum class Phase { None, Read, Write };

// Which commands exist and which way their data moves.
Phase PhaseOf(uint8_t cls, uint8_t op)
{
    // Class goes in the high byte and op in the low byte, so class 0x01 with op 0xDE gives 0x01DE,
    // a read.
    switch ((cls << 8) | op) {
    case 0x00C2:
    case 0x00CA:
    case 0x00CD:
    case 0x00D0:
    case 0x00FB:
    case 0x00FA:
    case 0x01DE:
        return Phase::Read;
    case 0x0082:
    case 0x008A:
    case 0x009F:
    case 0xF084:
    case 0xF08C:
    case 0x019E:
    case 0x018F:
        return Phase::Write;
    default:
        return Phase::None;
    }
}

uint16_t U16(const uint8_t *p)
{
    // Little-endian: the bytes {0x34, 0x12} give 0x1234.
    return uint16_t(p[0] | (p[1] << 8));
}

// Memory that was never written reads as a pattern of its address, so a wrong address shows.
uint8_t DefaultMemory(uint32_t address)
{
    // For example, address 0x100 gives 0x700 ^ 0x1 ^ 0x5A = 0x75B, which truncates to 0x5B.
    return uint8_t((address * 7u) ^ (address >> 8) ^ 0x5A);
}

// Reads of the memory and I2C maps, the model lock held: unwritten places read as their pattern.
uint8_t MemoryAt(const std::unordered_map<uint32_t, uint8_t> &memory, uint32_t address)
{
    auto it = memory.find(address);
    return it != memory.end() ? it->second : DefaultMemory(address);
}
uint16_t I2cAt(const std::unordered_map<uint16_t, uint16_t> &i2c, uint16_t reg)
{
    auto it = i2c.find(reg);
    // An unwritten register reads as its number XOR 0x1357, so 0x0010 reads as 0x1347.
    return it != i2c.end() ? it->second : uint16_t(reg ^ 0x1357);
}

} // namespace

FirmwareModel::FirmwareModel() : m_protocol(new FirmwareProtocol())
{
    const uint8_t signature[8] = {'S', 'I', 'M', 'C', 'H', 'I', 'P', 0};
    std::memcpy(m_signature, signature, 8);
    SetIrFormat(640, 360, 1, 1);
    m_irInfo = 0x0102;
}

FirmwareModel::~FirmwareModel()
{
    if (m_shared)
        munmap(m_protocol, sizeof(FirmwareProtocol));
    else
        delete m_protocol;
}

void FirmwareModel::ShareAcrossFork()
{
    // A second call does nothing. If mmap fails, the state stays private and m_shared stays false.
    if (m_shared) return;
    void *mem = mmap(nullptr, sizeof(FirmwareProtocol), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    auto *shared = new (mem) FirmwareProtocol();
    // Only the counters carry over; a pending command and the last violation text are not copied.
    m_protocol->Lock();
    shared->commands = m_protocol->commands;
    shared->aborts = m_protocol->aborts;
    shared->violations = m_protocol->violations;
    m_protocol->Unlock();
    delete m_protocol;
    m_protocol = shared;
    m_shared = true;
}

void FirmwareModel::Violation(const char *what)
{
    // Called with the protocol lock held.
    ++m_protocol->violations;
    // snprintf cuts the text to fit the 160-byte buffer, terminator included.
    std::snprintf(m_protocol->lastViolation, sizeof(m_protocol->lastViolation), "%s (pid %d tid %d)", what,
                  int(getpid()), int(ThreadId()));
}

HRESULT FirmwareModel::Command(const uint8_t block[8])
{
    const uint8_t cls = block[0], op = block[1];
    FirmwareProtocol &p = *m_protocol;
    p.Lock();
    ++p.commands;
    // The command is only recorded as a violation; it still goes ahead and replaces the other
    // thread's pending command.
    if (p.pending && (p.ownerPid != getpid() || p.ownerTid != ThreadId()))
        Violation("command while another thread's command waits for its data");
    // Class 0xFF aborts whatever op it carries: it drops the pending command and succeeds.
    if (cls == 0xFF) {
        ++p.aborts;
        p.pending = false;
        p.Unlock();
        return S_OK;
    }
    const Phase phase = PhaseOf(cls, op);
    // An unknown command also drops any pending one before it fails.
    if (phase == Phase::None) {
        p.pending = false;
        p.Unlock();
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    const uint16_t length = U16(block + 4);
    p.pending = true;
    std::memcpy(p.block, block, 8);
    p.unitsDone = 0;
    // Length is in bytes, rounded up to whole units with at least one: 0 gives 1, 8 gives 1, 9
    // gives 2, and 20 gives 3.
    p.unitsTotal = length == 0 ? 1 : (uint32_t(length) + 7) / 8;
    p.ownerPid = getpid();
    p.ownerTid = ThreadId();
    p.Unlock();
    return S_OK;
}

bool FirmwareModel::TakeDataUnit(bool write, Pending *out)
{
    FirmwareProtocol &p = *m_protocol;
    p.Lock();
    if (!p.pending) {
        Violation("data phase without a pending command");
        p.Unlock();
        return false;
    }
    // The pending command is dropped as well, so the owning thread's next data call also fails.
    if (p.ownerPid != getpid() || p.ownerTid != ThreadId()) {
        Violation("data phase from another command's thread");
        p.pending = false;
        p.Unlock();
        return false;
    }
    // A read for a write command, or a write for a read command, drops the command without
    // counting a violation.
    if ((PhaseOf(p.block[0], p.block[1]) == Phase::Write) != write) {
        p.pending = false;
        p.Unlock();
        return false;
    }
    std::memcpy(out->block, p.block, 8);
    out->unit = p.unitsDone++;
    // After the last unit nothing is pending, so any further data call counts as a violation.
    if (p.unitsDone >= p.unitsTotal) p.pending = false;
    p.Unlock();
    return true;
}

HRESULT FirmwareModel::DataRead(uint8_t unit[8])
{
    Pending cmd;
    if (!TakeDataUnit(false, &cmd)) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    std::memset(unit, 0, 8);
    const uint16_t addrLow = U16(cmd.block + 2), length = U16(cmd.block + 4), addrHigh = U16(cmd.block + 6);
    // This is the unit's byte offset within the transfer; unit 2 covers bytes 16 to 23.
    const uint32_t offset = cmd.unit * 8;
    std::lock_guard lock(m_lock);
    switch ((cmd.block[0] << 8) | cmd.block[1]) {
    case 0x00C2: {
        // The high address half comes from block bytes 6-7 and the low half from bytes 2-3. The
        // loop stops at length, so with length 20, unit 2 fills bytes 0-3 and leaves 4-7 zero.
        const uint32_t base = (uint32_t(addrHigh) << 16) | addrLow;
        for (uint32_t i = 0; i < 8 && offset + i < length; ++i)
            unit[i] = MemoryAt(m_memory, base + offset + i);
        break;
    }
    case 0x00CA: {
        const uint16_t v = I2cAt(m_i2c, addrLow);
        unit[0] = uint8_t(v);
        unit[1] = uint8_t(v >> 8);
        break;
    }
    case 0x00CD:
        for (uint32_t i = 0; i < 8; ++i)
            if (addrLow + offset + i < sizeof(m_status)) unit[i] = m_status[addrLow + offset + i];
        break;
    case 0x00D0:
        std::memcpy(unit, m_signature, 8);
        break;
    case 0x00FB:
        // Every unit gets the same IR format bytes, at most 6 of them and fewer if length is
        // smaller.
        std::memcpy(unit, m_irFormat, length < 6 ? length : 6);
        break;
    case 0x00FA:
        unit[0] = uint8_t(m_irInfo);
        unit[1] = uint8_t(m_irInfo >> 8);
        break;
    case 0x01DE:
        unit[0] = m_bgSeg;
        break;
    }
    return S_OK;
}

HRESULT FirmwareModel::DataWrite(const uint8_t unit[8])
{
    Pending cmd;
    if (!TakeDataUnit(true, &cmd)) return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    const uint16_t addrLow = U16(cmd.block + 2), length = U16(cmd.block + 4), addrHigh = U16(cmd.block + 6);
    const uint32_t offset = cmd.unit * 8;
    std::lock_guard lock(m_lock);
    switch ((cmd.block[0] << 8) | cmd.block[1]) {
    case 0x0082: {
        const uint32_t base = (uint32_t(addrHigh) << 16) | addrLow;
        for (uint32_t i = 0; i < 8 && offset + i < length; ++i)
            m_memory[base + offset + i] = unit[i];
        break;
    }
    case 0x008A:
        // The register number comes from addrLow and the value from the unit's first two bytes,
        // little-endian.
        m_i2c[addrLow] = U16(unit);
        break;
    case 0x009F:
        m_irMode = unit[0];
        break;
    case 0xF084:
        // TSP turns on only for exactly 1; any other byte turns it off.
        m_tsp = unit[0] == 1;
        break;
    case 0xF08C:
        // Each unit replaces the whole stored temperature, so the last unit written wins.
        m_temperature.assign(unit, unit + 8);
        break;
    case 0x019E:
        m_bgSeg = unit[0];
        break;
    case 0x018F:
        m_sensorEffect = unit[0];
        break;
    }
    return S_OK;
}

void FirmwareModel::SetStatus(uint16_t chipVid, uint16_t chipPid, uint16_t fwRev, uint16_t fwRev2)
{
    std::lock_guard lock(m_lock);
    std::memset(m_status, 0, sizeof(m_status));
    // Unused bytes carry a pattern so a read at the wrong offset is visible.
    for (size_t i = 0; i < sizeof(m_status); ++i)
        m_status[i] = uint8_t(0xA0 + i);
    // Vid goes at bytes 0-1, pid at 2-3 and the firmware revisions at 10-11 and 12-13,
    // little-endian; every other byte keeps 0xA0 plus its index, so byte 4 is 0xA4.
    m_status[0] = uint8_t(chipVid);
    m_status[1] = uint8_t(chipVid >> 8);
    m_status[2] = uint8_t(chipPid);
    m_status[3] = uint8_t(chipPid >> 8);
    m_status[10] = uint8_t(fwRev);
    m_status[11] = uint8_t(fwRev >> 8);
    m_status[12] = uint8_t(fwRev2);
    m_status[13] = uint8_t(fwRev2 >> 8);
}

uint8_t FirmwareModel::Memory(uint32_t address) const
{
    std::lock_guard lock(m_lock);
    return MemoryAt(m_memory, address);
}
void FirmwareModel::SetMemory(uint32_t address, uint8_t value)
{
    std::lock_guard lock(m_lock);
    m_memory[address] = value;
}
uint16_t FirmwareModel::I2cRegister(uint16_t reg) const
{
    std::lock_guard lock(m_lock);
    return I2cAt(m_i2c, reg);
}
void FirmwareModel::SetI2cRegister(uint16_t reg, uint16_t value)
{
    std::lock_guard lock(m_lock);
    m_i2c[reg] = value;
}
void FirmwareModel::SetSignature(const uint8_t signature[8])
{
    std::lock_guard lock(m_lock);
    std::memcpy(m_signature, signature, 8);
}
void FirmwareModel::SetIrFormat(uint16_t width, uint16_t height, uint8_t format, uint8_t uvTag)
{
    std::lock_guard lock(m_lock);
    m_irFormat[0] = uint8_t(width);
    m_irFormat[1] = uint8_t(width >> 8);
    m_irFormat[2] = uint8_t(height);
    m_irFormat[3] = uint8_t(height >> 8);
    m_irFormat[4] = format;
    m_irFormat[5] = uvTag;
}
void FirmwareModel::SetIrInfo(uint16_t info)
{
    std::lock_guard lock(m_lock);
    m_irInfo = info;
}
void FirmwareModel::SetBgSeg(uint8_t state)
{
    std::lock_guard lock(m_lock);
    m_bgSeg = state;
}
uint8_t FirmwareModel::IrMode() const
{
    // The getters return copies taken under m_lock, so a caller never holds the lock afterwards.
    return ReadLocked(m_lock, m_irMode);
}
bool FirmwareModel::TspOn() const
{
    return ReadLocked(m_lock, m_tsp);
}
std::vector<uint8_t> FirmwareModel::Temperature() const
{
    return ReadLocked(m_lock, m_temperature);
}
uint8_t FirmwareModel::BgSeg() const
{
    return ReadLocked(m_lock, m_bgSeg);
}
uint8_t FirmwareModel::SensorEffect() const
{
    return ReadLocked(m_lock, m_sensorEffect);
}

uint64_t FirmwareModel::Commands() const
{
    return ReadProtocol(*m_protocol, [](const FirmwareProtocol &p) { return p.commands; });
}
uint64_t FirmwareModel::Aborts() const
{
    return ReadProtocol(*m_protocol, [](const FirmwareProtocol &p) { return p.aborts; });
}
uint64_t FirmwareModel::Violations() const
{
    return ReadProtocol(*m_protocol, [](const FirmwareProtocol &p) { return p.violations; });
}
std::string FirmwareModel::LastViolation() const
{
    return ReadProtocol(*m_protocol, [](const FirmwareProtocol &p) { return std::string(p.lastViolation); });
}
void FirmwareModel::ResetCounters()
{
    // This also drops a pending command, so a transfer still in progress fails on its next data
    // call with a violation.
    m_protocol->Lock();
    m_protocol->commands = m_protocol->aborts = m_protocol->violations = 0;
    m_protocol->lastViolation[0] = 0;
    m_protocol->pending = false;
    m_protocol->Unlock();
}

} // namespace sim
