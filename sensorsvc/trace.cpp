#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include <debugapi.h>

namespace tiltwatch
{

namespace
{
// Opens the key in the 64-bit view, creating it when it is not there.
HKEY OpenKitKey(REGSAM access)
{
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, access | KEY_WOW64_64KEY, &key);
    if (status == ERROR_SUCCESS) return key;
    if (status != ERROR_FILE_NOT_FOUND) return nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKitKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}
} // namespace

int ReadKitValue(const wchar_t *name, BYTE *buffer, DWORD size, bool *missing)
{
    if (missing) *missing = false;
    HKEY key = OpenKitKey(KEY_READ);
    if (!key) return 0;
    DWORD type = 0, needed = 0;
    LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &needed);
    int ok = 0;
    if (status == ERROR_FILE_NOT_FOUND) {
        if (missing) *missing = true;
    } else if (status == ERROR_SUCCESS) {
        // A longer value is read whole and its first bytes taken: it is never overwritten.
        std::vector<BYTE> data(needed ? needed : 1);
        DWORD got = needed;
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &got) == ERROR_SUCCESS) {
            memcpy(buffer, data.data(), got < size ? got : size);
            ok = 1;
        }
    }
    RegCloseKey(key);
    return ok;
}

bool WriteKitValue(const wchar_t *name, const BYTE *data, DWORD size)
{
    HKEY key = OpenKitKey(KEY_ALL_ACCESS);
    if (!key) return false;
    bool ok = RegSetValueExW(key, name, 0, REG_BINARY, data, size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void WriteVersionStamp()
{
    BYTE stamp[kVersionStampSize] = {0x01, 0x11, 0x09, 0x25};
    WriteKitValue(kVersionStampValue, stamp, sizeof(stamp));
}

void TraceLine(const std::wstring &text)
{
    BYTE traceSwitch[2] = {0, 0};
    bool missing = false;
    if (!ReadKitValue(kTraceSwitchValue, traceSwitch, sizeof(traceSwitch), &missing)) {
        if (missing) WriteKitValue(kTraceSwitchValue, traceSwitch, sizeof(traceSwitch));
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
    if (n < 0) line[4095] = L'\0';
    return line;
}

std::wstring Widen(const char *text)
{
    std::wstring w;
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
