// Resource access for modules loaded with LOAD_LIBRARY_AS_DATAFILE / _AS_IMAGE_RESOURCE. The image
// is read once and checked by the PE reader, so every resource lies within the file's bytes.
#include "module/datamodule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "peres/peres.h"

namespace platform
{
namespace
{

// Owns the parsed image behind one data-file handle; shared so that a lookup in progress keeps it
// alive after FreeDataModule drops it from the table.
struct DataModule {
    explicit DataModule(peres::Image i) : image(std::move(i)) {}
    peres::Image image;
};

// Guards g_modules; it is held only for map lookups and edits, never while resources are searched
// or read.
std::mutex g_lock;
// Keyed by the untagged handle value.
std::map<uintptr_t, std::shared_ptr<DataModule>> g_modules;

// The two low handle bits carry the load kind (1 for a data file, 2 for an image resource);
// clearing them gives the map key.
constexpr uintptr_t kTagMask = 3;

std::shared_ptr<DataModule> Find(HMODULE module)
{
    auto value = reinterpret_cast<uintptr_t>(module);
    // LDR_IS_RESOURCE is true only when one of those low bits is set, so handles from dlopen never
    // reach the map.
    if (!LDR_IS_RESOURCE(module)) return nullptr;
    std::lock_guard lock(g_lock);
    auto it = g_modules.find(value & ~kTagMask);
    // A copy of the shared_ptr is returned so the module survives a concurrent free until the
    // caller is done with it.
    return it == g_modules.end() ? nullptr : it->second;
}

char Upper(char c)
{
    // Folds ASCII letters only, e.g. 'q' (113) becomes 'Q' (81); bytes of multi-byte UTF-8
    // sequences pass unchanged, so non-ASCII names match only in identical case.
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

// Whether a resource directory key is the name or type the caller gave.
bool Matches(const peres::Key &key, LPCWSTR wanted)
{
    // An integer resource matches only a numeric key, compared on the low 16 bits of the pointer
    // value.
    if (IS_INTRESOURCE(wanted)) return !key.isName && key.id == WORD(reinterpret_cast<ULONG_PTR>(wanted));
    // "#101" is another spelling of id 101: the digits are parsed as decimal and must then match a
    // numeric key.
    if (wanted[0] == L'#') {
        unsigned long id = 0;
        const WCHAR *p = wanted + 1;
        // A bare "#" names nothing.
        if (!*p) return false;
        for (; *p; ++p) {
            if (*p < L'0' || *p > L'9') return false;
            id = id * 10 + unsigned(*p - L'0');
            // Stops once the value passes a WORD, so "#70000" fails at its fifth digit instead of
            // wrapping.
            if (id > 0xFFFF) return false;
        }
        return !key.isName && key.id == id;
    }
    if (!key.isName) return false;
    // String names are converted to UTF-8 and compared with key.name; this first call only
    // measures, and its count includes the terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, wanted, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wanted, -1, text.data(), n, nullptr, nullptr);
    // Drops the terminator counted in n so the lengths compare as text.
    text.resize(size_t(n) - 1);
    if (text.size() != key.name.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (Upper(text[i]) != Upper(key.name[i])) return false;
    return true;
}

// The resource behind `resource` when it is one of `module`'s own.
const peres::Resource *Entry(const DataModule &module, HRSRC resource)
{
    const auto &all = module.image.Resources();
    // Empty tables and null handles have no entries.
    if (all.empty() || !resource) return nullptr;
    auto first = reinterpret_cast<uintptr_t>(all.data());
    auto at = reinterpret_cast<uintptr_t>(resource);
    // A handle counts only if it points exactly at an element of this module's resource vector.
    // With S = sizeof(peres::Resource), first + 2*S gives index 2, while first + S/2 or an address
    // at or past the end is refused, so a handle found in another module is rejected.
    if (at < first || (at - first) % sizeof(peres::Resource) != 0 ||
        (at - first) / sizeof(peres::Resource) >= all.size())
        return nullptr;
    return &all[(at - first) / sizeof(peres::Resource)];
}

} // namespace

HMODULE LoadDataModule(const char *path, DWORD flags)
{
    struct stat st {
    };
    if (stat(path, &st) != 0) {
        // ENOENT and ENOTDIR map to file-not-found and EACCES to access-denied; any other errno
        // also reports file-not-found.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                     : errno == EACCES                   ? ERROR_ACCESS_DENIED
                                                         : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Directories, devices and other non-regular files are refused before the PE reader sees them.
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::shared_ptr<DataModule> module;
    try {
        // The image is read and parsed in full here, so later resource calls need no file access.
        module = std::make_shared<DataModule>(peres::Image::Load(path));
    } catch (const std::bad_alloc &) {
        // Allocation failure is told apart from a file that cannot be used.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    } catch (const std::exception &) {
        // Unreadable, not a PE image, or a malformed one.
        SetLastError(access(path, R_OK) != 0 ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // As on Windows, an image-resource mapping wins when both are asked for.
    uintptr_t tag = (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) ? 2 : 1;
    // The key is the bare object address and the tag sits in the low bits kTagMask clears again:
    // an object at 0x1000 loaded as an image resource becomes handle 0x1002, and Find maps it back
    // to 0x1000.
    auto key = reinterpret_cast<uintptr_t>(module.get());
    {
        std::lock_guard lock(g_lock);
        // A live object's address is unique in the map, so emplace inserts.
        g_modules.emplace(key, std::move(module));
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(key | tag);
}

// Tag bits are masked, so a handle is found whichever tag it carries.
BOOL FreeDataModule(HMODULE module)
{
    std::shared_ptr<DataModule> gone;
    {
        std::lock_guard lock(g_lock);
        auto it = g_modules.find(reinterpret_cast<uintptr_t>(module) & ~kTagMask);
        if (it == g_modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Moving the entry out lets the image be destroyed after the lock is released, when `gone`
        // leaves scope, or later if a Find caller still holds it.
        gone = std::move(it->second);
        g_modules.erase(it);
    }
    return TRUE;
}

} // namespace platform

using namespace platform;

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<DataModule> m = Find(module);
    // Loader modules are shared objects: they carry no PE resources.
    if (!m || m->image.Resources().empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // typeSeen and nameSeen record how far matching got, so the error names the first part that
    // found nothing.
    bool typeSeen = false, nameSeen = false;
    const peres::Resource *neutral = nullptr, *english = nullptr, *first = nullptr, *exact = nullptr;
    // Scans in table order; each pointer keeps the first entry of its kind.
    for (const peres::Resource &r : m->image.Resources()) {
        if (!Matches(r.type, type)) continue;
        typeSeen = true;
        if (!Matches(r.name, name)) continue;
        nameSeen = true;
        if (!first) first = &r;
        if (r.language == language && !exact) exact = &r;
        if (r.language == 0 && !neutral) neutral = &r;
        if (r.language == 0x0409 && !english) english = &r;
    }
    // A nonzero language accepts only an exact match. Language 0 prefers a neutral entry, then US
    // English (0x0409), then the first match. Entries in 0x0407 and 0x0409 asked for with 0 yield
    // the 0x0409 one; asked for with 0x040C they yield none and ERROR_RESOURCE_LANG_NOT_FOUND.
    const peres::Resource *found = language != 0 ? exact : neutral ? neutral : english ? english : first;
    if (!found) {
        SetLastError(!typeSeen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                     : !nameSeen ? ERROR_RESOURCE_NAME_NOT_FOUND
                                 : ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The handle is the entry's address inside the module's resource vector and is usable while
    // the module stays loaded; Entry checks it on the way back in.
    return reinterpret_cast<HRSRC>(const_cast<peres::Resource *>(found));
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    // FindResourceW takes the name before the type; language 0 uses FindResourceExW's fallback
    // order.
    return FindResourceExW(module, type, name, 0);
}

DWORD SizeofResource(HMODULE module, HRSRC resource)
{
    std::shared_ptr<DataModule> m = Find(module);
    // A resource handle is accepted only together with the module it was found in.
    const peres::Resource *r = m ? Entry(*m, resource) : nullptr;
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return r->size;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource)
{
    std::shared_ptr<DataModule> m = Find(module);
    const peres::Resource *r = m ? Entry(*m, resource) : nullptr;
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    try {
        // The pointer aims into the image bytes held by the DataModule, so it stays usable only
        // while the module stays loaded.
        return const_cast<uint8_t *>(m->image.Data(*r).data());
    } catch (const std::exception &) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
}

LPVOID LockResource(HGLOBAL resourceData)
{
    // The HGLOBAL from LoadResource already is the data pointer, so there is nothing to lock.
    return resourceData;
}
