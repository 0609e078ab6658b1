/*
 * Keeps the service's settings as REG_BINARY values under one HKLM key in the 64-bit view,
 * creating the key when it is not there, and gates trace output on the trace switch value. Each
 * TraceLine reads the switch again, so a change in the registry takes effect on the next line. A
 * missing switch is created as zeros. A refused write of the switch or the version stamp goes to
 * ReportRefusedStoreWrite, which names the store's problem once per run. DebugFormat skips the
 * switch.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include <debugapi.h>

#include "storecheck.h"

namespace tiltwatch
{

namespace
{
// Opens the key in the 64-bit view, creating it when it is not there; `status` says why not.
HKEY OpenKitKey(REGSAM access, LSTATUS *status = nullptr)
{
    HKEY key = nullptr;
    LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, access | KEY_WOW64_64KEY, &key);
    // Creating only on ERROR_FILE_NOT_FOUND leaves other failures, such as access denied, to the
    // caller through `status`.
    if (opened == ERROR_FILE_NOT_FOUND)
        opened = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status) *status = opened;
    return opened == ERROR_SUCCESS ? key : nullptr;
}

LSTATUS SetKitValue(const wchar_t *name, const BYTE *data, DWORD size)
{
    LSTATUS status = ERROR_SUCCESS;
    HKEY key = OpenKitKey(KEY_ALL_ACCESS, &status);
    if (!key) return status;
    status = RegSetValueExW(key, name, 0, REG_BINARY, data, size);
    RegCloseKey(key);
    return status;
}
} // namespace

int ReadKitValue(const wchar_t *name, BYTE *buffer, DWORD size, bool *missing)
{
    if (missing) *missing = false;
    HKEY key = OpenKitKey(KEY_READ);
    if (!key) return 0;
    DWORD type = 0, needed = 0;
    // A null buffer asks only for the value's size, which lands in `needed`.
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &needed);
    int ok = 0;
    if (status == ERROR_FILE_NOT_FOUND) {
        if (missing) *missing = true;
    } else if (status == ERROR_SUCCESS) {
        // A longer value is read whole and its first bytes taken: it is never overwritten.
        std::vector<BYTE> data(needed ? needed : 1);
        DWORD got = needed;
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
            // Only the smaller length is copied. A 255-byte value read into a 2-byte buffer fills
            // those 2 bytes, and a 1-byte value leaves buffer[1] untouched.
            memcpy(buffer, data.data(), got < size ? got : size);
            ok = 1;
        }
    }
    RegCloseKey(key);
    return ok;
}

bool WriteKitValue(const wchar_t *name, const BYTE *data, DWORD size)
{
    return SetKitValue(name, data, size) == ERROR_SUCCESS;
}

void WriteVersionStamp()
{
    BYTE stamp[kVersionStampSize] = {0x01, 0x11, 0x09, 0x25};
    ReportRefusedStoreWrite(SetKitValue(kVersionStampValue, stamp, sizeof(stamp)), "the version stamp");
}

void TraceLine(const std::wstring &text)
{
    BYTE traceSwitch[2] = {0, 0};
    bool missing = false;
    // A switch that exists but cannot be read writes nothing and is not recreated.
    if (!ReadKitValue(kTraceSwitchValue, traceSwitch, sizeof(traceSwitch), &missing)) {
        if (missing)
            ReportRefusedStoreWrite(SetKitValue(kTraceSwitchValue, traceSwitch, sizeof(traceSwitch)),
                                    "the trace switch");
        return;
    }
    if (traceSwitch[0]) OutputDebugStringW(text.c_str());
}

namespace
{
std::wstring Format(const wchar_t *format, va_list args)
{
    wchar_t line[4096];
    int n = vswprintf(line, 4096, format, args);
    // A negative result means formatting failed or did not fit, so the last slot is terminated
    // before the buffer is copied into the string.
    if (n < 0) line[4095] = L'\0';
    return line;
}

std::wstring Widen(const char *text)
{
    std::wstring w;
    // Each byte becomes the code point of the same value, and input is capped at 259 characters.
    for (const char *p = text; *p && w.size() < 259; ++p)
        w += wchar_t(static_cast<unsigned char>(*p));
    return w;
}
} // namespace

void TraceFormat(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring line = Format(format, args);
    va_end(args);
    TraceLine(line);
}

void DebugFormat(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring line = Format(format, args);
    va_end(args);
    OutputDebugStringW(line.c_str());
}

void TraceIn(const char *routine)
{
    TraceFormat(L"===== IN %ls =====\r\n", Widen(routine).c_str());
}
void TraceOut(const char *routine)
{
    TraceFormat(L"===== OUT %ls =====\r\n", Widen(routine).c_str());
}

} // namespace tiltwatch
