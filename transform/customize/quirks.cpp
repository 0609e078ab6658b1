/*
 * Module-specific fixes of the customer layer. They cover the privacy-shutter mode sent to the
 * module, a start-up reset of a shutter left on, and the firmware shutter function. They also
 * cover the maker's privacy status and event-log entries, one module's saved controls, and a
 * light-sensor temperature command. Each function stands alone and takes its units, registry key
 * and callbacks from the caller, guarding unit calls with null or HasUnit checks. Registry reads
 * go through ReadDwordValue, so a value of the wrong type counts as absent and its default
 * applies.
 */
#include "customize/quirks.h"

#include <winbase.h>

#include "customize/cameralists.h"
#include "customize/regvalues.h"
#include "device/vendorcmd.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// The chip register that holds a shutter left on, by module; 0 for none.
USHORT ShutterRegister(USHORT vid, USHORT pid)
{
    struct Row {
        USHORT vid, pid, reg;
    };
    static const Row kRows[] = {{0x04F2, 0xB61E, 0xC641}, {0x04F2, 0xB6A8, 0xC648}, {0x04F2, 0xB6C2, 0xC648},
                                {0x04F2, 0xB6D9, 0xC648}, {0x04F2, 0xB6EB, 0xC648}, {0x04F2, 0xB6EE, 0xC649},
                                {0x04F2, 0xB7BA, 0xC649}, {0x174F, 0x243F, 0xC648}, {0x174F, 0x244C, 0xC648},
                                {0x13D3, 0x56A6, 0xC641}, {0x30C9, 0x0014, 0xC648}, {0x30C9, 0x001A, 0xC648},
                                {0x30C9, 0x001B, 0xC648}};
    // A linear search; a vid/pid pair not listed gives 0, which TamselTSPInitFix takes as no
    // register to reset.
    for (const Row &r : kRows)
        if (r.vid == vid && r.pid == pid) return r.reg;
    return 0;
}

// A saved Wevo value: its registry name, the default used when it is absent, and the unit control
// it is sent to.
struct WevoValue {
    const wchar_t *name;
    DWORD def;
    ULONG control; // 0: no unit control
};
// RestoreWEVOControl walks these entries in order; an entry with control 0 is only read, mirrored
// or passed to the proc-amp. StaticFramerate, AWBLock and TNR are not seeded by
// InitWEVOControlDefaults, so their defaults here apply until they are written.
const WevoValue kWevoValues[] = {
    {L"WEVOFACEAEControlForProperty", 1, 1},
    {L"WEVOHDRControlForProperty", 0, 2},
    {L"WEVOWDRControlForProperty", 0, 3},
    {L"WEVO4CBinningControlForProperty", 0, 4},
    {L"WEVOStaticFramerateControlForProperty", 0, 8},
    {L"WEVOAWBLockControlForProperty", 0, 9},
    {L"WEVOTNRControlForProperty", 1, 10},
    {L"WEVOStreamPauseControlForProperty", 0, 0},
    {L"WEVOEnforcePrivacyControlForProperty", 0, 6},
    {L"WEVOPowerLineControlForProperty", 0, 0},
    {L"WEVOBackLightControlForProperty", 0, 0},
};

DWORD ReadOr(HKEY key, LPCWSTR name, DWORD def)
{
    DWORD value = def;
    // Falls back to def when the value is missing or is not a 4-byte REG_DWORD.
    return ReadDwordValue(key, name, &value) ? value : def;
}

} // namespace

void SetTamselTSPMode(ExtUnitBase *ovikUnit, ExtUnitBase *extendedUnit, uint32_t privacyShutterKind,
                      uint32_t privacyType)
{
    FunctionTrace trace("CZdDMFT::SetTamselTSPMode");
    // When an Ovik unit is given, only the shutter kind is sent, and the privacy type goes
    // nowhere.
    if (ovikUnit) {
        ovikUnit->SetValue(2, privacyShutterKind);
        LogPrint("<DMFT> Set Ovik PrivacySutter value %d\n", int(privacyShutterKind));
        return;
    }
    // Types 5 and 6 map to modes 3 and 4, and other types pass unchanged; type 6 sends 4, and type
    // 2 sends 2.
    const uint32_t mode = privacyType == 5 ? 3 : privacyType == 6 ? 4 : privacyType;
    LogPrint("<DMFT> Set TSP mode %d\n", int(mode));
    // The value is unsigned, so 0 is the only value skipped here.
    if (mode < 1) {
        LogPrint("<DMFT> Skip Set TSP mode\n");
        return;
    }
    if (HasUnit(extendedUnit)) extendedUnit->SetValue(ZDR_EXT_VISTORB_SENSITIVITY_CTL, mode);
}

uint32_t TamselTSPInitFix(const TspFixContext &ctx)
{
    FunctionTrace trace("CZdDMFT::TamselTSPInitFix");
    // Without shutter detection, nothing is read or written and 0 is returned.
    if (!ctx.shutterDetect) return 0;
    DWORD last = 0;
    // A missing LastShutterOnMode counts as 0, so only the first, unconditional clear runs.
    if (!ReadDwordValue(ctx.saveKey, L"LastShutterOnMode", &last)) {
        LogPrint("<DMFT>read LastShutterOnMode failed \n");
        last = 0;
    }
    LogPrint("<DMFT>LastShutterOnMode is %d \n", int(last));
    // Without the unit (absent or its stand-in) nothing is written and the line shows E_POINTER.
    const HRESULT hr = HasUnit(ctx.extendedUnit) ? ctx.extendedUnit->SetValue(ZDR_EXT_COVER_MODE_CTL, 0) : E_POINTER;
    LogPrint("<DMFT> set ZDR_EXT_COVER_MODE_CTL result :0x%08X\n", unsigned(hr));
    auto clear = [&] {
        if (ctx.clearPrivacyState) ctx.clearPrivacyState();
        if (ctx.setShutterOn) ctx.setShutterOn(0);
    };
    // The clear runs once in every case, and again after the register reset so that the reset
    // state is cleared as well.
    clear();
    if (last == 1) {
        // The register is written only for a listed module when chip memory is given; the log line
        // and the second clear follow either way.
        if (USHORT reg = ShutterRegister(ctx.vid, ctx.pid); reg && ctx.mem) ctx.mem->Write16(reg, 0);
        LogPrint("<DMFT> Reset TSP by register");
        clear();
    }
    return last;
}

HRESULT EnableFWTSP(ExtUnitBase *vendorUnit, HANDLE mutex)
{
    FunctionTrace trace("CZdDMFT::EnableFWTSP");
    // Without a vendor unit, E_NOTIMPL is returned and nothing is sent.
    if (!HasUnit(vendorUnit)) return E_NOTIMPL;
    // The first byte is 1 and the other seven are zero.
    BYTE data[8] = {0x01};
    return VendorCmdTransaction(vendorUnit, mutex, MakeVendorCommand(VCMD_CLASS_FUNCTION, VCMD_TSP, 0x000A, 0x0008),
                                VendorDataPhase::Write, data, sizeof(data),
                                "<DMFT> 0 cmdTSPFuntionSet SetCmd fail, hr=0x%08X\n",
                                "<DMFT> cmdTSPFuntionSet SetData fail, hr=0x%08X\n");
}

bool ReadIlseyPrivacyStatus()
{
    KeyHolder key;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ILSEY\\UlvidDMFT\\Settings", 0, KEY_READ, key.Put());
    LogPrintPrefixed("CZdDMFT::ReadIlseyPrivacyStatus", __LINE__, "RegOpenKeyEx returns %d\n", int(error));
    if (error != ERROR_SUCCESS) return false;
    DWORD status = 1;
    // Failing to open the key or read CameraStatus answers false, so the initial 1 is never the
    // result; only a stored 0 answers true.
    if (!ReadDwordValue(key.Get(), L"CameraStatus", &status)) return false;
    LogPrintPrefixed("CZdDMFT::ReadIlseyPrivacyStatus", __LINE__, "Ilsey CameraStatus %d\n", int(status));
    return status == 0;
}

void ReportIlseyCameraEvent(DWORD eventId)
{
    // The null server name registers the source on the local computer.
    HANDLE source = RegisterEventSourceW(nullptr, L"Ilsey Camera");
    if (!source) {
        LogPrint("2 failed to LogEvent. %d", int(GetLastError()));
        return;
    }
    // The event carries no strings or data; a failed report is logged, and the source is still
    // deregistered.
    if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, eventId, nullptr, 0, 0, nullptr, nullptr))
        LogPrint("1 failed to LogEvent. %d", int(GetLastError()));
    DeregisterEventSource(source);
}

void RestoreWEVOControl(HKEY saveKey, ExtUnitBase *wevoUnit, IAMVideoProcAmp *procAmp, const WevoMirrors &mirrors)
{
    FunctionTrace trace("CZdDMFT::RestoreWEVOControl");
    for (const WevoValue &v : kWevoValues) {
        // Each entry is read or defaulted, sent to the unit when it has a control and a unit is
        // given, then mirrored by name.
        const DWORD value = ReadOr(saveKey, v.name, v.def);
        if (v.control && wevoUnit) wevoUnit->SetValue(v.control, value);
        const std::wstring name = v.name;
        if (name == L"WEVOStreamPauseControlForProperty" && mirrors.streamPause) *mirrors.streamPause = value;
        if (name == L"WEVOEnforcePrivacyControlForProperty" && mirrors.enforcePrivacy) *mirrors.enforcePrivacy = value;
        if (name == L"WEVOPowerLineControlForProperty") {
            if (mirrors.powerLine) *mirrors.powerLine = value;
            LogPrintPrefixed("CZdDMFT::RestoreWEVOControl", __LINE__, "read WEVO PowerLine %d\n", int(value));
            // A saved power-line value of 3 is sent and stored as 0, while the mirror keeps the 3;
            // other values pass unchanged.
            const DWORD sent = value == 3 ? 0 : value;
            if (procAmp) procAmp->Set(13 /* power-line frequency */, LONG(sent), 0);
            // Stored even without a proc-amp, so PROC_POWERLINE always holds the value meant for
            // it.
            WriterRegistryQWord(saveKey, L"PROC_POWERLINE", sent);
        }
        if (name == L"WEVOBackLightControlForProperty") {
            if (mirrors.backLight) *mirrors.backLight = value;
            LogPrintPrefixed("CZdDMFT::RestoreWEVOControl", __LINE__, "read WEVO BackLight %d\n", int(value));
            if (procAmp) procAmp->Set(VideoProcAmp_BacklightCompensation, LONG(value), 0);
            WriterRegistryQWord(saveKey, L"PROC_BACKLIGHT", value);
        }
    }
}

void InitWEVOControlDefaults(HKEY saveKey)
{
    static const wchar_t *const kNames[] = {
        L"WEVOFACEAEControlForProperty",      L"WEVOHDRControlForProperty",
        L"WEVOWDRControlForProperty",         L"WEVO4CBinningControlForProperty",
        L"WEVOStreamPauseControlForProperty", L"WEVOEnforcePrivacyControlForProperty",
        L"WEVOPowerLineControlForProperty",   L"WEVOBackLightControlForProperty"};
    for (const wchar_t *name : kNames) {
        DWORD present = 0;
        // A present value of the right shape is left alone; only absent or wrongly typed values
        // are written.
        if (ReadDwordValue(saveKey, name, &present)) continue;
        // FACEAE defaults to 1, and every other name to 0.
        const DWORD def = std::wstring(name) == L"WEVOFACEAEControlForProperty" ? 1 : 0;
        WriterRegistryWord(saveKey, name, def);
        // A PROC_ value is seeded only together with its absent WEVO value.
        if (std::wstring(name) == L"WEVOPowerLineControlForProperty")
            WriterRegistryQWord(saveKey, L"PROC_POWERLINE", def);
        if (std::wstring(name) == L"WEVOBackLightControlForProperty")
            WriterRegistryQWord(saveKey, L"PROC_BACKLIGHT", def);
    }
}

HRESULT SetLightSensorTemprature(ExtUnitBase *vendorUnit, HANDLE mutex, USHORT temperature, BYTE b, USHORT c, BYTE d)
{
    FunctionTrace trace("CZdDMFT::SetLightSensorTemprature");
    if (!HasUnit(vendorUnit)) return E_NOTIMPL;
    LogPrint("<DMFT> Set FW Temprature %d\n", int(temperature));
    // Byte 0 is 1, bytes 1-2 hold c and bytes 3-4 hold temperature, low byte first, then b, d and
    // a zero; temperature 0x0123 gives 0x23 then 0x01.
    BYTE data[8] = {0x01, BYTE(c), BYTE(c >> 8), BYTE(temperature), BYTE(temperature >> 8), b, d, 0};
    // Only bytes 1..6 are logged, the ones taken from the arguments.
    for (int i = 1; i <= 6; ++i)
        LogPrint("<DMFT> data[%d]=%x\n", i, data[i]);
    return VendorCmdTransaction(
        vendorUnit, mutex, MakeVendorCommand(VCMD_CLASS_FUNCTION, VCMD_LIGHT_SENSOR_TEMPERATURE, 0, 0x0008),
        VendorDataPhase::Write, data, sizeof(data), "<DMFT> 0 cmdSensorTempSet SetCmd fail, hr=0x%08X\n",
        "<DMFT> cmdSensorTempSet SetData fail, hr=0x%08X\n");
}
