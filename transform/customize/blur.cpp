/*
 * Decides from the BIOS vendor and version whether the blur lists apply. It also sets and reads
 * the background-segmentation state through a vendor command on the vendor extension unit,
 * serialised by the given mutex. IsSupportBlurControl counts a successful read as support.
 */
#include "customize/blur.h"

#include <cwchar>

#include "customize/codelists.h"
#include "device/vendorcmd.h"
#include "runtime/logging.h"

namespace
{

// Whether the first `chars` characters of the version equal one of the codes; each code is
// traced and the list text first.
bool MatchHead(const wchar_t *version, size_t chars, const std::vector<std::wstring> &codes)
{
    std::wstring joined;
    for (const std::wstring &c : codes)
        joined += (joined.empty() ? L"" : L",") + c;
    LogPrintW(L"%ls\n", joined.c_str());
    // Each code is compared at its full length with the version's head. For chars 2, the code "ab"
    // matches the version "AB12", while a three-character code never matches.
    const size_t headLength = wcsnlen(version, chars);
    bool matched = false;
    for (const std::wstring &c : codes) {
        if (!EqualsCountedNoCase(c.c_str(), c.size(), version, headLength)) continue;
        LogPrintW(L"%ls\n", c.c_str());
        matched = true;
    }
    return matched;
}

} // namespace

bool MatchBlurBiosLists(const wchar_t *vendor, const wchar_t *version, const std::vector<std::wstring> &codes,
                        const std::vector<std::wstring> &ids, const char *traceName)
{
    FunctionTrace trace(traceName);
    if (!version || !ListHasVendor(vendor, kTamselVendor, 1)) return false;
    // Both heads are always evaluated, so both lists are traced even when the first one matches.
    const bool byCode = MatchHead(version, 2, codes);
    const bool byId = MatchHead(version, 4, ids);
    return byCode || byId;
}

HRESULT SetBGSeg(ExtUnitBase *vendorUnit, HANDLE mutex, INT32 state)
{
    if (!HasUnit(vendorUnit)) return E_NOTIMPL;
    // The state goes in the first byte of the eight-byte payload, truncated to its low 8 bits; the
    // other bytes are zero.
    BYTE data[8] = {BYTE(state)};
    const HRESULT hr =
        VendorCmdTransaction(vendorUnit, mutex, MakeVendorCommand(VCMD_CLASS_FUNCTION2, VCMD_BGSEG_SET, 0, 1),
                             VendorDataPhase::Write, data, sizeof(data), "<DMFT> SetBGSeg SetCmd fail, hr=0x%08X\n",
                             "<DMFT> SetBGSeg SetData fail, hr=0x%08X\n", DataFailure::AbortThenLog);
    if (SUCCEEDED(hr)) LogPrint("<DMFT> SetBGSeg success\n");
    return hr;
}

HRESULT GetBGSeg(ExtUnitBase *vendorUnit, HANDLE mutex, BYTE *state)
{
    if (!HasUnit(vendorUnit)) return E_NOTIMPL;
    if (!state) return E_POINTER;
    BYTE data[8] = {};
    const HRESULT hr =
        VendorCmdTransaction(vendorUnit, mutex, MakeVendorCommand(VCMD_CLASS_FUNCTION2, VCMD_BGSEG_GET, 0, 1),
                             VendorDataPhase::Read, data, sizeof(data), "<DMFT> SetBGSeg SetCmd fail, hr=0x%08X\n",
                             "<DMFT> SetBGSeg SetData fail, hr=0x%08X\n", DataFailure::AbortThenLog);
    if (FAILED(hr)) return hr;
    LogPrint("<DMFT> SetBGSeg success\n");
    *state = data[0];
    return S_OK;
}

bool IsSupportBlurControl(ExtUnitBase *vendorUnit, HANDLE mutex)
{
    BYTE state = 0;
    return HasUnit(vendorUnit) && SUCCEEDED(GetBGSeg(vendorUnit, mutex, &state));
}
