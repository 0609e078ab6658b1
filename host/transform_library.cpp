/*
 * Loads the transform library by absolute path and looks up its four COM exports as public
 * function pointers. Load fails as a whole: if any export is missing, the module is freed again
 * and every pointer is cleared. DefaultLibraryPath finds the library relative to the running
 * program, and HrText formats HRESULTs for messages.
 */
#include "transform_library.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace
{

std::wstring Widen(const std::string &s)
{
    std::wstring w;
    if (s.empty()) return w;
    // The first call only measures the UTF-16 length. Invalid input or a failure leaves an empty
    // string.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) return w;
    w.resize(size_t(n));
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

template <class T> bool Find(HMODULE module, const char *name, T &out, std::string &error)
{
    // Through void(*)(): the generic function pointer type the compiler accepts for this cast.
    out = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    if (!out) error = std::string("it does not export ") + name;
    return out != nullptr;
}

} // namespace

TransformLibrary::~TransformLibrary()
{
    Unload();
}

bool TransformLibrary::LoadOrSay(const std::string &path)
{
    std::string error;
    if (Load(path, error)) return true;
    std::fprintf(stderr, "camhost: cannot use library %s: %s\n", path.c_str(), error.c_str());
    return false;
}

bool TransformLibrary::Load(const std::string &path, std::string &error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads turn filesystem errors into these messages rather than exceptions.
    if (path.empty() || !fs::exists(path, ec)) {
        error = "no such file";
        return false;
    }
    if (!fs::is_regular_file(path, ec)) {
        error = "not a regular file";
        return false;
    }
    // An absolute path, so the loader never searches its own directories for it.
    m_path = fs::absolute(path, ec).lexically_normal().string();
    m_module = LoadLibraryW(Widen(m_path).c_str());
    if (!m_module) {
        DWORD e = GetLastError();
        error = e == ERROR_BAD_EXE_FORMAT ? "not a loadable library" : "load failed, error " + std::to_string(e);
        return false;
    }
    // Short-circuit order means the error names the first missing export. Unload then clears all
    // four pointers, so no partial set is left behind.
    if (!Find(m_module, "DllGetClassObject", DllGetClassObject, error) ||
        !Find(m_module, "DllCanUnloadNow", DllCanUnloadNow, error) ||
        !Find(m_module, "DllRegisterServer", DllRegisterServer, error) ||
        !Find(m_module, "DllUnregisterServer", DllUnregisterServer, error)) {
        Unload();
        return false;
    }
    return true;
}

bool TransformLibrary::Unload()
{
    // Unloading nothing succeeds, so the destructor can run after a failed Load.
    if (!m_module) return true;
    BOOL ok = FreeLibrary(m_module);
    m_module = nullptr;
    DllGetClassObject = nullptr;
    DllCanUnloadNow = DllRegisterServer = DllUnregisterServer = nullptr;
    return ok != FALSE;
}

std::string DefaultLibraryPath()
{
    WCHAR self[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A failed or truncated module path falls back to a bare name, which Load checks against the
    // current directory.
    if (n == 0 || n >= MAX_PATH) return "libCamlumen.so";
    std::filesystem::path exe(std::wstring(self, n));
    // A program at /opt/x/bin/camhost gives /opt/x/transform/libCamlumen.so.
    return (exe.parent_path() / ".." / "transform" / "libCamlumen.so").lexically_normal().string();
}

std::string HrText(HRESULT hr)
{
    char text[16];
    // The cast prints a failing HRESULT as eight hex digits. "0x" plus eight digits plus the
    // terminator fits in 16 bytes.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}
