/*
 * Reads the machine-wide debug switches for one camera into a DebugOptions. It can also replace
 * the camera's VID and PID with ids set under the debug key. Each switch is read with its own
 * open, query and close, and a flag is set only when its value reads as nonzero, so missing values
 * leave the options as they were.
 */
#include "runtime/debugoptions.h"

#include <unistd.h>

#include <string>

#include "runtime/customerclass.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// One switch, read as the debug key's other readers do: open, query four bytes, log, close.
// False when the key cannot be opened or the value not read.
bool ReadSwitch(const wchar_t *name, DWORD *value)
{
    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZDR_DEBUG_KEY, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    DWORD data = 0, size = sizeof(data);
    bool read = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&data), &size) == ERROR_SUCCESS;
    if (read) {
        LogPrint("ReadRegistryWord %ls: %d\n", name, static_cast<int>(data));
        *value = data;
    }
    return read;
}

} // namespace

void CheckProcessAccount(BOOL *localService)
{
    // The process's account as a SID text: root is Local System; other accounts take the
    // Unix-user form S-1-22-1-<uid>.
    uid_t uid = geteuid();
    // Example: uid 0 gives "S-1-5-18", and uid 1000 gives "S-1-22-1-1000".
    std::string sid = uid == 0 ? "S-1-5-18" : "S-1-22-1-" + std::to_string(uid);
    LogPrint("Current Process SID: %s\n", sid.c_str());
    if (sid == "S-1-5-18")
        LogPrint("Current process is running as Local System account.");
    else if (sid == "S-1-5-19")
        LogPrint("Current process is running as Local Service account.");
    else
        LogPrint("Current process is running under a different account.");
    if (localService) *localService = sid == "S-1-5-19";
}

void InitDMFTDebugOptions(DWORD *vid, DWORD *pid, DebugOptions *o)
{
    FunctionTrace trace("CZdDMFT::InitDMFTDebugOptions");
    if (!vid || !pid || !o) return;
    // The class lookup uses the ids as passed in, before any replacement below. For class 1 no
    // switch is read and the options stay untouched.
    if (GetMainSubscriber(WORD(*vid), WORD(*pid)) == 1) return;
    BOOL localService = FALSE;
    CheckProcessAccount(&localService);

    DWORD v = 0;
    if (ReadSwitch(L"SaveInputSample", &v) && v) o->m_bSaveInputSample = 1;
    if (ReadSwitch(L"SaveOutputSample", &(v = 0)) && v) o->m_bSaveOutputSample = 1;
    LogPrint("<Debug> m_bSaveInputSample: %d, m_bSaveOutputSample: %d\n", int(o->m_bSaveInputSample),
             int(o->m_bSaveOutputSample));
    if (ReadSwitch(L"DrawRoiFromFW", &(v = 0)) && v) {
        o->m_bDrawRoiFromFW = 1;
        LogPrint("<Debug> Need Draw Roi From FW\n");
    }
    if (ReadSwitch(L"DisableZDRHealth", &(v = 0)) && v) {
        o->m_bDisableCrashDetect = 1;
        LogPrint("<Debug> Disable ZDRHealth\n");
    }
    if (ReadSwitch(L"CheckRoiType", &(v = 0)) && v) o->m_bCheckRoiType = 1;
    DWORD delay = 0;
    // delay starts at 0. m_bDelayPreview is derived from the stored delay, so a zero delay turns
    // the flag off.
    ReadDebugRegistryWord(L"DelayPreview", &delay);
    o->m_delayPreviewMs = delay;
    o->m_bDelayPreview = o->m_delayPreviewMs != 0;

    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZDR_DEBUG_KEY, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
    DWORD newVid = 0, newPid = 0;
    bool haveVid = ReadRegistryWord(key, L"VID", &newVid);
    bool havePid = ReadRegistryWord(key, L"PID", &newPid);
    key.Reset();
    // Both ids must read and be nonzero. Each keeps only its low 16 bits, so 0x00015678 becomes
    // 0x5678, and the caller's ids change in place.
    if (haveVid && havePid && newVid && newPid) {
        *vid = newVid & 0xFFFF;
        *pid = newPid & 0xFFFF;
        o->m_bReplaceHwid = 1;
        LogPrint("<Debug> Replace HWID with VID=0x%04X, PID=0x%04X\n", unsigned(*vid), unsigned(*pid));
    }
}

BOOL ReadWevoStreamPause(DWORD *value)
{
    return ReadDebugRegistryWord(L"WevoStreamPause", value);
}
