/*
 * Applies register writes through IChipMemory for particular chips and modules: stream start and
 * stop fixes, a hotfix, a colour-matrix load, sensor and privacy workarounds, and the watchdog's
 * frame-stop recovery. Each entry point first filters by chip vendor id, by chip product id
 * through the ChipIds sets, or by USB VID/PID. It then reads the registers its writes depend on.
 * Only the HRESULT-returning functions report results; the others log and return.
 */
#include "customize/workarounds.h"

#include "customize/cameralists.h"
#include "runtime/logging.h"
#include "runtime/timeouts.h"

namespace
{

// Read-modify-write of one byte; nothing is written when the read fails.
void ClearAndSet(IChipMemory &mem, uint32_t address, BYTE keepMask, BYTE setBits)
{
    // Example with keepMask 0xCF and setBits 0x20: a read of 0xFF is written back as 0xEF. A
    // keepMask of 0xFD with no setBits clears only bit 1.
    BYTE value = 0;
    if (FAILED(mem.Read(address, &value))) return;
    mem.Write(address, BYTE((value & keepMask) | setBits));
}

bool IsZendariChip(const ModuleIdentity &id, const char *skipFormat)
{
    // Only the vendor id constant from the header passes; any other chip is logged with its vendor
    // id through the caller's message.
    if (id.icVid == ZENDARI_CHIP_VID) return true;
    LogPrint(skipFormat, id.icVid);
    return false;
}

bool IsK55(const ModuleIdentity &id, const ChipIds &chips)
{
    // A zero k55 id matches nothing, even a chip whose product id reads 0.
    return chips.k55 && id.icPid == chips.k55;
}

// Of two requests' results, what a one-shot fix reports: a request the camera did not answer
// first, else the first failure.
HRESULT Worse(HRESULT first, HRESULT second)
{
    // A timeout from either request wins over any other failure. For example, E_FAIL then timeout
    // reports the timeout. Otherwise the first failure is reported, and two successes report the
    // second result.
    if (first == kWaitTimeoutResult || second == kWaitTimeoutResult) return kWaitTimeoutResult;
    return FAILED(first) ? first : second;
}

// Bit 0 of the variant byte tells the S variant apart; nullopt-like false when the read failed.
bool ReadVariant(IChipMemory &mem, uint32_t address, bool *sVariant)
{
    // On a failed read `*sVariant` is left untouched, and callers skip their branch.
    BYTE value = 0;
    if (FAILED(mem.Read(address, &value))) return false;
    *sVariant = (value & 1) != 0;
    return true;
}

const BYTE kK56SBlock[40] = {0x58, 0xB5, 0xBE, 0x73, 0x84, 0x14, 0x73, 0x90, 0x20, 0x88, 0x91, 0xD4, 0x72, 0x2F,
                             0x82, 0x20, 0x46, 0x52, 0xCB, 0xBD, 0xA8, 0x94, 0xD9, 0xBB, 0x53, 0x1E, 0xC0, 0xBF,
                             0x00, 0xAA, 0x0D, 0x00, 0x00, 0x00, 0xEE, 0xEA, 0x03, 0x00, 0x00, 0x00};
const BYTE kMatrix13Nv12[13] = {0x36, 0xB7, 0x12, 0x00, 0x1D, 0x63, 0x80, 0x00, 0x80, 0x74, 0x0C, 0x00, 0x00};
const BYTE kMatrix13Yuy2[13] = {0x2F, 0x9C, 0x10, 0x00, 0x1A, 0x56, 0x70, 0x00, 0x70, 0x66, 0x0A, 0x00, 0x10};
const BYTE kMatrix10Nv12[10] = {0x36, 0xB7, 0x12, 0x1D, 0x63, 0x80, 0x80, 0x74, 0x0C, 0x00};
const BYTE kMatrix10Yuy2[10] = {0x2F, 0x9C, 0x10, 0x1A, 0x56, 0x70, 0x70, 0x66, 0x0A, 0x10};
// Output format codes compared in BT709Fix; any other code leaves the matrix alone.
constexpr uint32_t kFormatYuy2 = 256;
constexpr uint32_t kFormatNv12 = 263;

} // namespace

void HardwareFixBeforePreview(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem)
{
    if (!IsZendariChip(id, "<DMFT>It is not Zendari chip, skipp HardwareFixBeforePreview, m_dwICVid = %04x  !!!\n"))
        return;
    LogPrint("<DMFT>m_dwICVid = %04x !!!\n", id.icVid);
    bool sVariant = false;
    // The variant read happens only after the chip matches chips.k55. On the S variant, bits 4-5
    // of the first register become 0b10 and bit 1 of the second is cleared.
    if (IsK55(id, chips) && ReadVariant(mem, 0x40100030, &sVariant)) {
        if (sVariant) {
            LogPrint("<DMFT>Apply K55S Zendari chip!!!\n");
            ClearAndSet(mem, 0x401E00C8, 0xCF, 0x20);
            ClearAndSet(mem, 0x401E00D3, 0xFD, 0);
        } else {
            LogPrint("<DMFT>Apply K55 Zendari chip!!!\n");
        }
    }
    // This check goes by USB VID/PID, not by chip product id, so it runs independently of the
    // block above and can apply on the same device.
    if (IsCamera(id.vid, id.pid, 0x30C9, 0x0030) && ReadVariant(mem, 0x401002E4, &sVariant)) {
        if (sVariant) {
            LogPrint("<DMFT>Apply K56S Zendari chip!!!\n");
            // The block goes byte by byte to consecutive addresses; individual write results are
            // not checked.
            for (uint32_t i = 0; i < sizeof(kK56SBlock); ++i)
                mem.Write(0x401E0200 + i, kK56SBlock[i]);
        } else {
            LogPrint("<DMFT>Apply K56 Zendari chip!!!\n");
            ClearAndSet(mem, 0x401E00D3, 0xFD, 0);
        }
    }
}

void HardwareFixBeforeStop(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem)
{
    if (!IsZendariChip(id, "<DMFT>It is not Zendari chip, skipp HardwareFixBeforeStop, m_dwICVid = %04x  !!!\n"))
        return;
    bool sVariant = false;
    // Keep mask 0xCF with no set bits clears bits 4-5, undoing the bit 5 that the preview fix set
    // on the S variant.
    if (IsK55(id, chips) && ReadVariant(mem, 0x40100030, &sVariant) && sVariant) ClearAndSet(mem, 0x401E00C8, 0xCF, 0);
}

void ZDSK56HotFix(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem)
{
    FunctionTrace trace("CZdDMFT::ZDSK56HotFix");
    if (!IsZendariChip(id, "<DMFT>It is not Zendari chip, skipp K56 hotfix, m_dwICVid = %04x  !!!\n")) return;
    LogPrint("<DMFT>chip PID = %04x\n", id.icPid);
    // Only chips in the hotfix set continue. The listed modules below are then excluded by USB
    // VID/PID.
    if (!chips.InSet(CHIP_SET_HOTFIX, id.icPid)) return;
    if (IsCamera(id.vid, id.pid, 0x04F2, 0xB875) || IsCamera(id.vid, id.pid, 0x04F2, 0xB877) ||
        IsCamera(id.vid, id.pid, 0x174F, 0x182B) || IsCamera(id.vid, id.pid, 0x5986, 0x11C1)) {
        LogPrint("New cases skip hotfix\n");
        return;
    }
    LogPrint("<DMFT>It is  Zendari K56 chip, Apply K56 hotfix, m_dwICVid = %04x  !!!\n", id.icVid);
    BYTE value = 0;
    if (FAILED(mem.Read(0x401E00D3, &value))) return;
    // The register is written only when bit 1 is set; a value of 0x06 becomes 0x04, and a value
    // without bit 1 causes no write.
    if (value & 0x2) {
        LogPrint("Clear Bit1\n");
        mem.Write(0x401E00D3, BYTE(value & 0xFD));
    } else {
        LogPrint("Bit1 already 0, skip write\n");
    }
}

HRESULT BT709Fix(const ModuleIdentity &id, const ChipIds &chips, bool wevoCamera, uint32_t osBuild, uint32_t formatCode,
                 IChipMemory &mem)
{
    FunctionTrace trace("CZdDMFT::BT709Fix");
    // Each skip returns S_OK, so the caller sees nothing needed doing.
    if (wevoCamera || id.icVid != ZENDARI_CHIP_VID) return S_OK;
    if (osBuild <= 26051) {
        LogPrint("<DMFT>not 24H2 not need to change to BT709!!!\n");
        return S_OK;
    }
    if (IsCamera(id.vid, id.pid, 0x04F2, 0xB875) || IsCamera(id.vid, id.pid, 0x04F2, 0xB8A2) ||
        IsCamera(id.vid, id.pid, 0x174F, 0x182B)) {
        LogPrint("<DMFT>VID=%x PID=%x, not need to change to BT709!!!\n", id.vid, id.pid);
        return S_OK;
    }
    LogPrint("<DMFT>chip PID = %04x\n", id.icPid);
    // Only NV12 (263) and YUY2 (256) get a matrix.
    if (formatCode != kFormatNv12 && formatCode != kFormatYuy2) return S_OK;
    const bool nv12 = formatCode == kFormatNv12;
    BYTE state = 0;
    HRESULT hr = S_OK;
    // A matrix already loaded (bit 1 of the state) needs nothing more.
    if (chips.InSet(CHIP_SET_FAMILY32, id.icPid)) {
        hr = mem.Read(0x4100000C, &state);
        if (FAILED(hr) || (state & 0x2)) return hr;
        // The state written afterwards carries bit 1 (3 for NV12, 2 for YUY2), so a later call
        // sees the matrix as loaded and returns early. The write is skipped when the matrix write
        // fails.
        hr = mem.WriteMatrix13(nv12 ? kMatrix13Nv12 : kMatrix13Yuy2);
        if (SUCCEEDED(hr)) hr = mem.Write(0x4100000C, nv12 ? 3 : 2);
    } else if (chips.k46 && id.icPid == chips.k46) {
        hr = mem.Read16(0x8426, &state);
        if (FAILED(hr) || (state & 0x2)) return hr;
        hr = mem.WriteMatrix10(nv12 ? kMatrix10Nv12 : kMatrix10Yuy2);
        if (SUCCEEDED(hr)) hr = mem.Write16(0x8426, nv12 ? 3 : 2);
    }
    return hr;
}

HRESULT FixRegister052C(const ModuleIdentity &id, IChipMemory &mem)
{
    // Only module 30C9:00AE gets the write; every other module reports S_OK.
    return IsCamera(id.vid, id.pid, 0x30C9, 0x00AE) ? mem.Write(0x410E052C, 0x55) : S_OK;
}

HRESULT Sensor_5986_11AC_WorkAround(const ModuleIdentity &id, IChipMemory &mem)
{
    FunctionTrace trace("COutPin::Sensor_5986_11AC_WorkAround");
    LogPrint("Vid = %x, Pid= %x, m_dwFWRev = %x, m_dwFWRev2 = %x \n", id.vid, id.pid, id.fwRev, id.fwRev2);
    // Each row pairs a product id with the fwRev2 it requires; the vendor must be 5986.
    static const USHORT kModules[4][2] = {{0x11AC, 0x3509}, {0x11AD, 0x2514}, {0x11AF, 0x3511}, {0x11B0, 0x3512}};
    bool listed = false;
    for (const auto &m : kModules)
        listed = listed || (id.vid == 0x5986 && id.pid == m[0] && id.fwRev2 == m[1]);
    if (!listed) return S_OK;
    LogPrint("<DMFT> This module need to apply sensor 5986_11AC WorkAround\n");
    USHORT version = 0;
    const HRESULT read = mem.ReadSensorVersion(&version);
    // A failed read counts as version 0, so the function returns the read's failure without
    // writing; a successful read of 0 returns S_OK.
    if (FAILED(read)) version = 0;
    LogPrint("<DMFT> wVer=%x\n", version);
    // A sensor that reads version 0 needs nothing.
    if (!version) return read;
    // Both sensor writes are attempted even when the first fails; Worse then picks the result to
    // report.
    const HRESULT first = mem.WriteSensor(0x37FC, 0x50);
    return Worse(first, mem.WriteSensor(0x37FD, 0x2C));
}

bool NeedsB7E8Workaround(const ModuleIdentity &id)
{
    // Any firmware of 174F:1820 qualifies. The 04F2 modules qualify only with fwRev 0x18 or 0x19.
    if (id.vid == 0x174F) return id.pid == 0x1820;
    return id.vid == 0x04F2 && (id.pid == 0xB7E8 || id.pid == 0xB81B) && (id.fwRev == 0x18 || id.fwRev == 0x19);
}

void WorkAround_B7E8_1820(IChipMemory &mem)
{
    LogPrint("B7E8 or 1820 work around\n");
    BYTE a = 0, b = 0;
    // Writes happen only when both reads succeed, the first reads 1 and the second is nonzero.
    // Zeroing the second register comes first, so a repeated call stops at the b == 0 check.
    if (FAILED(mem.Read(0x4101E000, &a)) || FAILED(mem.Read(0x20003523, &b)) || a != 1 || b == 0) return;
    mem.Write(0x20003523, 0);
    BYTE control = 0;
    // The low two bits of this control register are cleared only if it can be read.
    if (SUCCEEDED(mem.Read(0x401E00DC, &control))) mem.Write(0x401E00DC, BYTE(control & ~0x03));
    mem.Write(0x2000113C, 0);
    mem.Write(0x20001C70, 0);
}

void WorkAround_B875(bool privacyGarbageWorkaround, IChipMemory &mem)
{
    FunctionTrace trace("COutPin::WorkAround_B875");
    if (!privacyGarbageWorkaround) {
        LogPrint("Not B875 chips just return\n");
        return;
    }
    BYTE busy = 0, a = 0, m = 0, s = 0;
    // A nonzero busy byte or a failed read stops the work before any write.
    if (FAILED(mem.Read(0x20002F4E, &busy)) || busy) return;
    if (FAILED(mem.Read(0x2000159D, &a))) return;
    // Bit 1 here is cleared whatever `a` reads.
    ClearAndSet(mem, 0x41000004, 0xFD, 0);
    // When `a` is 5, the top two bits are cleared only if the level reads 8 or less. For any other
    // value they are set.
    if (a == 5) {
        BYTE level = 0;
        if (SUCCEEDED(mem.Read(0x20002FA9, &level)) && level <= 8) ClearAndSet(mem, 0x20001000, 0x3F, 0);
    } else {
        ClearAndSet(mem, 0x20001000, 0xFF, 0xC0);
    }
    // `s` indexes the three table rows, so values above 2 stop here. `m` == 1 picks the first
    // pair, anything else the second. Example: s = 1, m = 1 writes 50 and 32.
    if (FAILED(mem.Read(0x20001A83, &m)) || FAILED(mem.Read(0x20001750, &s)) || s > 2) return;
    static const BYTE kPairs[3][2][2] = {{{60, 42}, {50, 16}}, {{50, 32}, {40, 12}}, {{35, 20}, {25, 15}}};
    const BYTE *pair = kPairs[s][m == 1 ? 0 : 1];
    mem.Write(0x4100A041, pair[0]);
    mem.Write(0x4100A047, pair[1]);
}

void ApplyEsdRecovery(const EsdContext &ctx, const ChipIds &chips, IChipMemory &mem)
{
    LogPrint("ThreadFrameStopDetectProc => Apply ESD frame stop solution\n");
    if (!IsZendariChip(ctx.id, "<DMFT>It is not Zendari chip, skipp ESD recover, m_dwICVid = %04x  !!!\n")) return;
    LogPrint("<DMFT>chip PID = %04x\n", ctx.id.icPid);
    // With pass-through, IR cameras get no recovery. An RGB camera whose callback reports privacy
    // on also gets none, since the stop is expected. A failed request counts as privacy off, and a
    // missing callback goes straight to the writes.
    if (ctx.privacyPassThrough) {
        if (ctx.irCamera) return;
        if (ctx.privacyOn) {
            LogPrint(ctx.irCamera ? "ESD recover for IR\n" : "ESD recover for RGB\n");
            LONG privacy = 0;
            if (!ctx.privacyOn(&privacy)) privacy = 0;
            if (privacy) {
                LogPrint("ESD recover, Set event for more data\n");
                return;
            }
        }
    }
    // The first set containing the chip decides the write, in order A to E; set E writes two
    // 16-bit registers, and a chip in none is only logged.
    const WORD pid = ctx.id.icPid;
    if (chips.InSet(CHIP_SET_ESD_A, pid))
        mem.Write(0x401E010C, 0);
    else if (chips.InSet(CHIP_SET_ESD_B, pid))
        mem.Write(0x410E050C, 0);
    else if (chips.InSet(CHIP_SET_ESD_C, pid))
        mem.Write(0x4018010C, 0);
    else if (chips.InSet(CHIP_SET_ESD_D, pid))
        mem.Write16(0xFF17, 0);
    else if (chips.InSet(CHIP_SET_ESD_E, pid)) {
        mem.Write16(0xFF17, 0x0F);
        mem.Write16(0xFF18, 0x0F);
    } else
        LogPrint("<DMFT>Ihis chip skipp ESD recover!!!\n");
}
