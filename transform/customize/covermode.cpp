/*
 * Decides each ECP cover cycle from a gathered input and runs the cycle loop. EcpCoverCycle starts
 * from the input's shutter state and stops after an unread or disabled privacy status. Otherwise
 * it reports the cover value, then zeroes that value when auto exposure is off. When the value is
 * zero it looks up the chip row, then hands the value to the palm, shutter or firmware-shutter
 * handler chosen by the privacy mode. EcpCoverLoop gathers, decides and applies once per period,
 * each cycle under a camera-request bound.
 */
#include "customize/covermode.h"

#include <cwchar>
#include <iterator>

#include "runtime/logging.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

namespace
{

// VID 04F2 modules; the log names the address as the module maker's tools print it.
constexpr EcpChipFixup kEcpChipFixups[] = {
    {0xB6C2, 0x1091, 0xCD6E, "<DMFT> Read 0xcd6E = %x \n"}, {0xB6EB, 0x1091, 0xCD6E, "<DMFT> Read 0xcd6E = %x \n"},
    {0xB6D9, 0xC101, 0xCD62, "<DMFT> Read 0xcd62 = %x \n"}, {0xB6EE, 0x5071, 0xCDA9, "<DMFT> Read 0xcdc0 = %x \n"},
    {0xB7BA, 0x5071, 0xCDA9, "<DMFT> Read 0xcdc0 = %x \n"},
};

void ShutterClosedOff(EcpCycleResult &r)
{
    r.shutterOn = 0;
    r.processorShutter = 0;
    r.stamp = L"Shutter Off";
    r.privacyStateAndTsp = 0;
}

void PalmMode(const EcpCycleInput &in, LONG c, EcpCycleResult &r)
{
    // Only bit 0 counts. Privacy is tested from the input, so a change made by the first test is
    // not undone by the second.
    if (!(c & 1)) return;
    if (in.privacy == 0) r.setPrivacy = 1, r.stamp = L"Palm On";
    if (in.privacy == 1) r.setPrivacy = 0, r.stamp = L"Palm Off";
}

void ShutterMode(const EcpCycleInput &in, LONG c, EcpCycleResult &r)
{
    // Manual exposure leaves the result as carried in, without the last-shutter-mode write.
    if (in.manualExposure) return;
    const bool closed = (c & 2) != 0;
    if (in.havePrivacyProcessor) {
        r.processorShutter = closed ? 1 : 0;
        r.processorControlOff = true;
        if (closed) LogPrint("Enable Shutter on in dwPrivacyMode 2, value = %d\n", int(c));
    }
    // Example: privacy 0, cover 2 and shutterOn 0 enable the processor, set shutterOn, ask for the
    // whole-frame region and stamp Shutter On. The next closed cycle sees shutterOn 1 and only
    // keeps processorShutter at 1.
    if (in.privacy == 0 && closed) {
        r.processorShutter = 1;
        if (in.havePrivacyProcessor) LogPrint("Enable Shutter on in dwPrivacyMode 22, value = %d\n", int(c));
        if (in.shutterOn != 1) {
            r.processorEnable = 1;
            r.shutterOn = 1;
            r.roiMax = true;
            r.stamp = L"Shutter On";
            r.privacyStateAndTsp = 1;
        }
    } else if (in.privacy == 0 && !closed && in.shutterOn) {
        ShutterClosedOff(r);
        r.processorEnable = 0;
    } else if (in.privacy == 1 && closed && in.shutterOn != 1) {
        r.shutterOn = 1;
        r.processorShutter = 1;
        LogPrint("Enable Shutter on in dwPrivacyMode 222, value = %d\n", int(c));
    } else if (in.privacy == 1 && !closed && in.shutterOn) {
        ShutterClosedOff(r);
    } else if (in.privacy == 1 && !closed && in.shutterOffPending) {
        r.shutterOffPending = 0;
        ShutterClosedOff(r);
    }
    r.writeLastShutterOnMode = true;
}

void FirmwareShutterMode(const EcpCycleInput &in, LONG c, EcpCycleResult &r)
{
    const bool closed = (c & 2) != 0;
    if (in.havePrivacyProcessor) r.processorShutter = closed ? 1 : 0;
    if (closed) LogPrint("Enable Shutter on in dwPrivacyMode 3, value = %d\n", int(c));
    // Set in every mode-3 cycle, whether the shutter is closed or open.
    r.ledFlashOff = true;
    if (in.privacyShutterOn == 1) {
        r.shutterOn = 0;
    } else {
        r.privacyModeToShutter = true;
        r.privacyStateAndTsp = 0;
    }
}

} // namespace

const EcpChipFixup *FindEcpChipFixup(USHORT vid, USHORT pid, USHORT fwRev)
{
    if (vid != 0x04F2) return nullptr;
    for (const EcpChipFixup &row : kEcpChipFixups)
        if (row.pid == pid && row.fwRev == fwRev) return &row;
    return nullptr;
}

void ApplyEcpChipFixup(const EcpChipFixup &row, IChipMemory &mem)
{
    BYTE value = 0;
    if (FAILED(mem.Read16(row.readAddress, &value))) return;
    LogPrint(row.log, unsigned(value));
    // The results of the two writes are not checked, and the addresses wrap within 16 bits.
    if (value != 6) return;
    mem.Write16(USHORT(row.readAddress + 1), 0);
    mem.Write16(USHORT(row.readAddress + 2), 0);
}

EcpCycleResult EcpCoverCycle(const EcpCycleInput &in)
{
    EcpCycleResult r;
    r.shutterOn = in.shutterOn;
    r.shutterOffPending = in.shutterOffPending;
    if (in.displayOnPending) {
        r.restoreTspMode = true;
        LogPrint("DisplayOffOn, restore TSP mode\n");
    }
    // Only a status read as 1 goes on; an unread status is logged as 0.
    if (!in.statusRead || in.status != 1) {
        LogPrint("<ECP> privacy status disable %d\n", int(in.statusRead ? in.status : 0));
        r.statusDisabled = true;
        return r;
    }
    LONG c = in.cover;
    LogPrint("<ECP> TSP value %d \n", int(c));
    if (in.swShutterClosed) {
        c = 2;
        LogPrint("<ECP> Change the TSP value to %d by getting shutter state from sw instead of fw.\n", int(c));
    }
    r.reportPrivacy = true;
    // The report takes the value before the exposure checks, so a software-closed shutter reports
    // 2 even when TSP is then disabled.
    r.reportedCover = uint32_t(c);
    if (!in.autoAE) {
        LogPrint("AutoAE is FALSE, Disable TSP\n");
        c = 0;
    }
    if (!in.exposureModeAuto) {
        LogPrint("Auto Shutter speed is FALSE, Disable TSP\n");
        c = 0;
    }
    // A zero value here means an open cover or a disabled TSP; only then is an EcpChipFixup row
    // looked up for the module.
    if (c == 0) r.fixup = FindEcpChipFixup(in.vid, in.pid, in.fwRev);
    switch (in.mode) {
    case 1:
        PalmMode(in, c, r);
        break;
    case 2:
        ShutterMode(in, c, r);
        break;
    case 3:
        FirmwareShutterMode(in, c, r);
        break;
    default:
        LogPrint("<ECP> privacy mode disable \n");
        break;
    }
    return r;
}

std::wstring CoverStampText(const SYSTEMTIME &time)
{
    wchar_t text[16];
    swprintf(text, std::size(text), L"%02d:%02d:%02d", int(time.wHour), int(time.wMinute), int(time.wSecond));
    return text;
}

void EcpCoverLoop(ICoverClock &clock, const EcpCoverIo &io)
{
    if (!io.gather || !io.apply) return;
    auto running = [&] { return !io.running || io.running(); };
    for (bool first = true; running(); first = false) {
        // The first cycle runs at once; each later one waits a period and then checks the run flag
        // again.
        if (!first && (!clock.Wait(kEcpCyclePeriodMs) || !running())) break;
        // The cycle's camera requests end within a pin thread's stop bound from here.
        CCameraRequestBound requests(kPinThreadStopTimeoutMs, "ECP cover thread");
        const EcpCycleResult r = EcpCoverCycle(io.gather());
        // The local time is read only when the result carries a stamp; otherwise the stamp text is
        // empty.
        io.apply(r, r.stamp ? CoverStampText(clock.LocalTime()) : std::wstring());
        // A closed shutter hides every face: exposure goes back to the whole frame.
        if (r.roiMax && io.roiMax) io.roiMax();
    }
}
