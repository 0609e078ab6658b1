// Transform enumeration over the platform's transform table.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include <mfapi.h>
#include <platform/mf.h>

#include "attributes.h"
#include <wrl/implements.h>

namespace systf
{
// SystemTransformRegistrations seeds the table. CreateSystemClass is the fallback that
// CoCreateInstance uses when no table entry has both a matching CLSID and a create function.
std::vector<platform::MftRegistration> SystemTransformRegistrations();
HRESULT CreateSystemClass(REFCLSID clsid, REFIID riid, void **ppv);
} // namespace systf

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// The one registry shared by enumeration, registration and CoCreateInstance. Every reader and
// writer of entries holds lock for the whole access.
struct Table {
    std::mutex lock;
    // The system transforms are there from the start, as on an installed system.
    std::vector<platform::MftRegistration> entries = systf::SystemTransformRegistrations();
};

Table &GetTable()
{
    // Allocated on first use and never deleted, so the table outlives static destruction. C++11
    // function-local static initialisation makes concurrent first calls build a single table.
    static Table *table = new Table();
    return *table;
}

// The activation object that enumeration hands out. It exposes the registration's name, CLSID,
// flags and, for hardware entries only, adapter LUID as attributes, and it caches the transform it
// creates until shutdown or detach.
class CMftActivate final : public AttributesImpl<RuntimeClass<ChainInterfaces<IMFActivate, IMFAttributes>>>
{
  public:
    // The create function is copied, so this activation keeps working after its registration is
    // unregistered or the table is cleared.
    explicit CMftActivate(const platform::MftRegistration &r) : m_create(r.create)
    {
        m_attrs.SetString(MFT_FRIENDLY_NAME_Attribute, r.friendlyName.c_str());
        m_attrs.SetGUID(MFT_TRANSFORM_CLSID_Attribute, r.clsid);
        m_attrs.SetUINT32(MF_TRANSFORM_FLAGS_Attribute, r.flags);
        if (r.flags & MFT_ENUM_FLAG_HARDWARE) {
            m_attrs.SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8 *>(&r.adapterLuid),
                            sizeof(r.adapterLuid));
        }
    }

    // The first successful call creates the object under m_lock and keeps its IUnknown reference.
    // Later calls query that same instance, so every caller gets one shared transform. A failed
    // creation caches nothing, and the next call tries again.
    STDMETHODIMP ActivateObject(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_object) {
            if (!m_create) return E_FAIL;
            HRESULT hr = m_create(IID_IUnknown, reinterpret_cast<void **>(&m_object));
            if (FAILED(hr)) return hr;
            // Creation that reports success but yields no object is turned into E_FAIL.
            if (!m_object) return E_FAIL;
        }
        return m_object->QueryInterface(riid, ppv);
    }
    // Shutting down only drops the cached reference, so the next ActivateObject creates a fresh
    // transform.
    STDMETHODIMP ShutdownObject() override { return DetachObject(); }
    STDMETHODIMP DetachObject() override
    {
        IUnknown *object;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            object = m_object;
            m_object = nullptr;
        }
        // The release runs outside m_lock, so a transform whose teardown calls back into this
        // activation cannot deadlock on it.
        if (object) object->Release();
        return S_OK;
    }

  private:
    // Private because lifetime goes only through Release. It drops any cached transform.
    ~CMftActivate() override { DetachObject(); }
    std::function<HRESULT(REFIID, void **)> m_create;
    std::mutex m_lock;
    IUnknown *m_object = nullptr;
};

// A null filter matches every entry. Otherwise the major types must be equal, and a GUID_NULL
// wanted subtype matches any subtype. For example, wanted {Video, GUID_NULL} matches an entry
// listing {Video, H264}.
bool TypeListed(const std::vector<MFT_REGISTER_TYPE_INFO> &list, const MFT_REGISTER_TYPE_INFO *wanted)
{
    if (!wanted) return true;
    for (const auto &t : list) {
        if (t.guidMajorType != wanted->guidMajorType) continue;
        if (wanted->guidSubtype == GUID_NULL || t.guidSubtype == wanted->guidSubtype) return true;
    }
    return false;
}

HRESULT Enumerate(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO *input,
                  const MFT_REGISTER_TYPE_INFO *output, const uint64_t *luid, IMFActivate ***out, UINT32 *count)
{
    if (!out || !count) return E_POINTER;
    *out = nullptr;
    *count = 0;
    // Only the three kind bits select entries. With none set, only synchronous transforms match:
    // Flags = MFT_ENUM_FLAG_SORTANDFILTER alone gives kinds = SYNCMFT, so async and hardware
    // entries are skipped.
    UINT32 kinds = flags & (MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE);
    if (!kinds) kinds = MFT_ENUM_FLAG_SYNCMFT;
    std::vector<platform::MftRegistration> found;
    {
        Table &table = GetTable();
        std::lock_guard<std::mutex> lock(table.lock);
        for (const auto &r : table.entries) {
            // An entry qualifies when any of its kind bits overlaps the requested kinds.
            if (r.category != category || !(r.flags & kinds)) continue;
            if (!TypeListed(r.inputs, input) || !TypeListed(r.outputs, output)) continue;
            // The adapter filter applies only to hardware entries; software entries pass whatever
            // LUID was asked for.
            if (luid && (r.flags & MFT_ENUM_FLAG_HARDWARE) && r.adapterLuid != *luid) continue;
            // Matches are copied under the lock, so the activation objects below are built after
            // the lock is released.
            found.push_back(r);
        }
    }
    // Sorted: hardware first, then in registration order.
    if (flags & MFT_ENUM_FLAG_SORTANDFILTER) {
        // stable_partition keeps registration order within the hardware group and within the rest.
        std::stable_partition(found.begin(), found.end(),
                              [](const platform::MftRegistration &r) { return r.flags & MFT_ENUM_FLAG_HARDWARE; });
    }
    // No match returns S_OK with *out null and *count 0, so the caller has no array to free.
    if (found.empty()) return S_OK;
    // The caller owns the array. It releases each element and frees the array with CoTaskMemFree.
    auto **array = static_cast<IMFActivate **>(CoTaskMemAlloc(found.size() * sizeof(IMFActivate *)));
    if (!array) return E_OUTOFMEMORY;
    for (size_t i = 0; i < found.size(); ++i) {
        array[i] = new (std::nothrow) CMftActivate(found[i]);
        // When any element fails to allocate, the ones already built are released and the array is
        // freed, leaving *out null and *count 0.
        if (!array[i]) {
            for (size_t j = 0; j < i; ++j)
                array[j]->Release();
            CoTaskMemFree(array);
            return E_OUTOFMEMORY;
        }
    }
    *out = array;
    *count = UINT32(found.size());
    return S_OK;
}

} // namespace
} // namespace mfimpl

namespace platform
{

// Entries are appended with no duplicate check, so registering a CLSID twice makes it enumerate
// twice, after the system transforms and all earlier registrations.
void RegisterMft(const MftRegistration &registration)
{
    auto &table = mfimpl::GetTable();
    std::lock_guard<std::mutex> lock(table.lock);
    table.entries.push_back(registration);
}

// Removes every entry with this CLSID, system transforms included. Activations already handed out
// keep their own copy of the create function.
void UnregisterMft(REFCLSID clsid)
{
    auto &table = mfimpl::GetTable();
    std::lock_guard<std::mutex> lock(table.lock);
    table.entries.erase(std::remove_if(table.entries.begin(), table.entries.end(),
                                       [&](const MftRegistration &r) { return r.clsid == clsid; }),
                        table.entries.end());
}

void ClearMfts()
{
    auto &table = mfimpl::GetTable();
    std::lock_guard<std::mutex> lock(table.lock);
    // The system transforms go too; they return only if registered again.
    table.entries.clear();
}

} // namespace platform

HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO *pInputType,
                  const MFT_REGISTER_TYPE_INFO *pOutputType, IMFActivate ***pppMFTActivate, UINT32 *pnumMFTActivate)
{
    // MFTEnumEx never filters by adapter.
    return mfimpl::Enumerate(guidCategory, Flags, pInputType, pOutputType, nullptr, pppMFTActivate, pnumMFTActivate);
}

HRESULT MFTEnum2(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO *pInputType,
                 const MFT_REGISTER_TYPE_INFO *pOutputType, IMFAttributes *pAttributes, IMFActivate ***pppMFTActivate,
                 UINT32 *pnumMFTActivate)
{
    uint64_t luid = 0;
    bool haveLuid = false;
    // The LUID filter is used only when the attribute exists. A blob of any size other than the
    // 64-bit LUID is rejected with E_INVALIDARG.
    if (pAttributes) {
        UINT32 size = 0;
        if (SUCCEEDED(pAttributes->GetBlobSize(MFT_ENUM_ADAPTER_LUID, &size))) {
            if (size != sizeof(luid)) return E_INVALIDARG;
            pAttributes->GetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8 *>(&luid), sizeof(luid), nullptr);
            haveLuid = true;
        }
    }
    return mfimpl::Enumerate(guidCategory, Flags, pInputType, pOutputType, haveLuid ? &luid : nullptr, pppMFTActivate,
                             pnumMFTActivate);
}

// The class context is ignored, and aggregation is refused.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown *pUnkOuter, DWORD, REFIID riid, LPVOID *ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    std::function<HRESULT(REFIID, void **)> create;
    {
        auto &table = mfimpl::GetTable();
        std::lock_guard<std::mutex> lock(table.lock);
        // The first matching entry that has a create function wins. It is copied under the lock
        // and called after the lock is released, so the create function can itself use the table.
        for (const auto &r : table.entries) {
            if (r.clsid == rclsid && r.create) {
                create = r.create;
                break;
            }
        }
    }
    if (create) return create(riid, ppv);
    // CLSIDs with no matching table entry are handed to the system classes.
    return systf::CreateSystemClass(rclsid, riid, ppv);
}
