// Module functions over the dynamic loader. A module handle is the loader's handle of the
// object (its link map), so handles from dlopen and from an address agree.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include <windows.h>

#include "module/datamodule.h"

namespace
{

// Null, empty or unconvertible input yields an empty string, which callers treat as an invalid
// name.
std::string Narrow(LPCWSTR w)
{
    std::string out;
    if (!w || !*w) return out;
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(size_t(n));
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    // Strips the terminator that was counted because the length was given as -1.
    out.resize(size_t(n) - 1);
    return out;
}

std::wstring Widen(const std::string &s)
{
    std::wstring out;
    if (s.empty()) return out;
    // With an explicit length no terminator is converted, so n is the exact character count.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    if (n <= 0) return out;
    out.resize(size_t(n));
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

bool EndsWithNoCase(const std::string &s, const char *suffix)
{
    // The suffix must be lowercase, since only s is folded: "FOO.DLL" matches ".dll".
    size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The names a Windows module name stands for here, in lookup order.
std::vector<std::string> Candidates(const std::string &name)
{
    // The name as given is always tried first; a name holding '/' is a path and gets no variants.
    std::vector<std::string> out{name};
    if (name.find('/') != std::string::npos) return out;
    std::string base = name;
    if (EndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
    // "foo.dll" gives "foo.dll", "libfoo.so", "foo.so"; "bar.so" and "libz.so.1" stay alone
    // because they already name a shared object.
    if (!EndsWithNoCase(base, ".so") && base.find(".so.") == std::string::npos) {
        out.push_back("lib" + base + ".so");
        out.push_back(base + ".so");
    }
    return out;
}

// Searched in this order for LOAD_LIBRARY_SEARCH_SYSTEM32, the build architecture's multiarch
// directories first.
const char *const kSystemDirs[] = {
#if defined(__x86_64__)
    "/usr/lib/x86_64-linux-gnu",
    "/lib/x86_64-linux-gnu",
#elif defined(__aarch64__)
    "/usr/lib/aarch64-linux-gnu",
    "/lib/aarch64-linux-gnu",
#endif
    "/usr/lib",
    "/lib",
};

void SetLoaderError()
{
    // dlerror() must be read to clear it; its text is not a Win32 code.
    dlerror();
}

} // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags)
{
    std::string name = Narrow(fileName);
    // A file handle is not supported, and a name that is empty after conversion is refused.
    if (name.empty() || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Data-file loads bypass the dynamic loader; the PE reader opens the UTF-8 path directly.
    if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
        return platform::LoadDataModule(name.c_str(), flags);
    std::vector<std::string> tries;
    if (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) {
        // The system search joins a bare name to each directory, so a path is refused.
        if (name.find('/') != std::string::npos) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Directory-major order: on x86_64, "foo.dll" tries "/usr/lib/x86_64-linux-gnu/foo.dll",
        // then ".../libfoo.so", then ".../foo.so" before moving to the next directory.
        for (const char *dir : kSystemDirs)
            for (const auto &c : Candidates(name))
                tries.push_back(std::string(dir) + "/" + c);
    } else {
        tries = Candidates(name);
    }
    for (const auto &path : tries) {
        // Missing paths are skipped quietly; bare names go to dlopen, which searches the loader's
        // own paths.
        if (path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0) continue;
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at first
        // call; RTLD_LOCAL keeps the library's symbols out of lookups for objects loaded later.
        if (void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            SetLastError(ERROR_SUCCESS);
            return static_cast<HMODULE>(h);
        }
        SetLoaderError();
        // A bare name that fails may just be absent, so the next candidate is tried; an existing
        // path ends the search.
        if (path.find('/') != std::string::npos) {
            // The file exists but is no loadable library.
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName)
{
    return LoadLibraryExW(fileName, nullptr, 0);
}

BOOL FreeLibrary(HMODULE module)
{
    // Tagged handles belong to the data-module table and never reach dlclose.
    if (LDR_IS_RESOURCE(module)) return platform::FreeDataModule(module);
    if (!module || dlclose(module) != 0) {
        SetLoaderError();
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (!module || !procName || LDR_IS_RESOURCE(module)) {
        // A loader handle with no name is a bad parameter; a null or data-module handle is a bad
        // handle.
        SetLastError(module && !LDR_IS_RESOURCE(module) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Clears any earlier error so that a failure of this dlsym is not confused with an old one.
    dlerror();
    void *p = dlsym(module, procName);
    if (!p) {
        SetLoaderError();
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleNameOrAddress, HMODULE *module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        Dl_info info{};
        link_map *map = nullptr;
        // RTLD_DL_LINKMAP makes dladdr1 also return the link map of the object that holds the
        // address, and that map becomes the handle.
        if (!dladdr1(reinterpret_cast<const void *>(moduleNameOrAddress), &info, reinterpret_cast<void **>(&map),
                     RTLD_DL_LINKMAP) ||
            !map) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && info.dli_fname) {
            // Take the reference Windows takes, by name of the object that holds the address.
            int mode = RTLD_LAZY | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0);
            if (!dlopen(info.dli_fname, mode)) SetLoaderError();
        }
        *module = reinterpret_cast<HMODULE>(map);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!moduleNameOrAddress) {
        *module = static_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY));
        return *module != nullptr;
    }
    std::string name = Narrow(moduleNameOrAddress);
    // Because of RTLD_NOLOAD only objects already loaded are found; the candidate names are tried
    // in order.
    for (const auto &c : Candidates(name)) {
        int mode = RTLD_LAZY | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0);
        if (void *h = dlopen(c.c_str(), mode)) {
            // The successful dlopen added a reference, which is dropped again when the caller
            // asked for an unchanged count.
            if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(h);
            *module = static_cast<HMODULE>(h);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        SetLoaderError();
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    HMODULE module = nullptr;
    // The reference count stays as it was, so the handle needs no FreeLibrary; on failure null is
    // returned and the last error set by GetModuleHandleExW stands.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, moduleName, &module);
    return module;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    // A null buffer is allowed only with size 0, which still resolves the path and then reports
    // ERROR_INSUFFICIENT_BUFFER.
    if (!fileName && size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    const char *name = nullptr;
    // Data-module handles have no loader entry to name.
    if (LDR_IS_RESOURCE(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (module) {
        link_map *map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
            SetLoaderError();
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // The main program's link map has an empty l_name, so it goes to the /proc/self/exe
        // branch, as a null module does.
        name = map->l_name;
    }
    if (name && *name) {
        char resolved[PATH_MAX];
        // Links in the loader's recorded name are resolved; if realpath fails, the name is used as
        // recorded.
        path = realpath(name, resolved) ? resolved : name;
    } else {
        // The program itself.
        char exe[PATH_MAX];
        // readlink writes no terminator, so only the n bytes it reports are taken.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n <= 0) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path.assign(exe, size_t(n));
    }
    std::wstring w = Widen(path);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // On truncation, a 10-character path with size 8 stores 7 characters and a terminator and
    // returns 8; with size 11 it stores all 10 and returns 10.
    if (w.size() >= size) {
        w.copy(fileName, size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    w.copy(fileName, w.size());
    fileName[w.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(w.size());
}

BOOL DisableThreadLibraryCalls(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // There is nothing to disable here, so any non-null handle succeeds.
    return TRUE;
}
