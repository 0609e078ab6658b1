// The ECP cover-mode cycle: once a second it turns the module's cover state (palm, shutter) into
// the privacy control, the privacy picture and the saved records the laptop maker's software
// reads. The decision is a pure function of what the cycle gathered; the loop runs it on a clock
// whose wait a stop interrupts, so tests drive it on a fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <windows.h>

#include "customize/chipmemory.h"

constexpr DWORD kEcpCyclePeriodMs = 1000;

// A chip byte some ECP modules leave at 6 after the cover opens; the two bytes after it are then
// cleared.
struct EcpChipFixup {
    USHORT pid;
    USHORT fwRev;
    USHORT readAddress;
    const char *log; // takes the byte read
};
// The fix-up row of a VID 04F2 module with that firmware, or null.
const EcpChipFixup *FindEcpChipFixup(USHORT vid, USHORT pid, USHORT fwRev);
// Reads the byte and clears the two that follow when it is 6; a failed read writes nothing.
void ApplyEcpChipFixup(const EcpChipFixup &row, IChipMemory &mem);

struct EcpCycleInput {
    bool displayOnPending = false;
    LONG privacy = 0;        // v: the privacy control (0 with pass-through or a failed GET)
    bool statusRead = false; // "PrivacyStatus" could be read
    DWORD status = 0;
    DWORD mode = 0;               // "PrivacyMode", 0 when it could not be read
    LONG cover = 0;               // c: the cover-mode control (bit 0 palm, bit 1 shutter), 0 without a unit
    bool swShutterClosed = false; // an enabled software shutter reports a closed shutter
    bool autoAE = true;
    bool exposureModeAuto = true;
    bool manualExposure = false;
    bool havePrivacyProcessor = false;
    uint32_t shutterOn = 0;
    uint32_t shutterOffPending = 0;
    uint32_t privacyShutterOn = 0; // the user's privacy was saved on (mode 3)
    USHORT vid = 0, pid = 0, fwRev = 0;
};

struct EcpCycleResult {
    bool restoreTspMode = false;
    bool statusDisabled = false; // the cycle ended after the status check
    bool reportPrivacy = false;  // m_bPrivacyReported := reportedCover
    uint32_t reportedCover = 0;
    const EcpChipFixup *fixup = nullptr;
    int setPrivacy = -1;               // privacy SET value (palm mode), -1 none
    const wchar_t *stamp = nullptr;    // "Palm On", "Palm Off", "Shutter On", "Shutter Off"
    int privacyStateAndTsp = -1;       // written to "PrivacyState" and "TSP", -1 none
    bool privacyModeToShutter = false; // "PrivacyMode" := 2 (mode 3 without saved privacy)
    bool writeLastShutterOnMode = false;
    uint32_t shutterOn = 0;
    uint32_t shutterOffPending = 0;
    // The "VP_Privacy" processor, when the pin has one.
    int processorShutter = -1;        // its shutter-on flag, -1 untouched
    bool processorControlOff = false; // its privacy-control value := 0
    int processorEnable = -1;         // 1 enable, 0 disable, -1 untouched
    bool roiMax = false;              // the face region goes back to the whole frame
    bool ledFlashOff = false;         // the unit's LED-flash control := 0
};

EcpCycleResult EcpCoverCycle(const EcpCycleInput &in);

// The "%02d:%02d:%02d" stamp text of a local time.
std::wstring CoverStampText(const SYSTEMTIME &time);

// What the loop waits on and reads the time from.
class ICoverClock
{
  public:
    virtual ~ICoverClock() = default;
    // Waits up to `ms`; false when a stop was asked.
    virtual bool Wait(DWORD ms) = 0;
    virtual SYSTEMTIME LocalTime() = 0;
};

struct EcpCoverIo {
    std::function<EcpCycleInput()> gather;
    // The result with the stamp text of the cycle's time.
    std::function<void(const EcpCycleResult &, const std::wstring &stamp)> apply;
    std::function<bool()> running; // the run flag
    // Hands the face region back to the whole frame (the pin's SetROIMax); called after apply.
    std::function<void()> roiMax;
};
// One cycle at once, then one per period until the run flag clears or the wait is interrupted.
void EcpCoverLoop(ICoverClock &clock, const EcpCoverIo &io);
