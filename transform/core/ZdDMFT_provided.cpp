// Offered by the library, wired to nothing: two region handlers with a fixed answer and the
// timed extension-unit accesses that leave a slow unit alone for a while.
#include <ksmedia.h>
#include <platform/clock.h>

#include "core/ZdDMFT.h"
#include "controls/ksbuffer.h"
#include "runtime/logging.h"

using namespace ksbuf;

namespace
{

// Size reported to a zero-length probe and the minimum buffer accepted, though only the first
// kRoiAnswerSize (40) bytes are written.
constexpr ULONG kRoiAnswerNeeded = 64;
constexpr ULONG kRoiAnswerSize = 40;
// A slow access (above 5 ms) keeps the unit skipped for 3 seconds.
constexpr double kSlowAccessMs = 5.0;
// Three seconds in nanoseconds, compared against differences of the monotonic clock.
constexpr int64_t kSkipWindowNs = 3'000'000'000;

// GET: the size rules and the 40-byte record; SET: `setResult`.
HRESULT FixedRoiAnswer(KSPROPERTY *request, void *data, ULONG dataLength, ULONG *size, HRESULT setResult)
{
    if (!request) return E_INVALIDARG;
    // SET is tested before GET, so a request carrying both flags returns setResult.
    if (request->Flags & KSPROPERTY_TYPE_SET) return setResult;
    if (!(request->Flags & KSPROPERTY_TYPE_GET)) return E_NOTIMPL;
    // A zero-length probe learns the 64-byte size and gets ERROR_MORE_DATA so it can retry; a
    // 50-byte buffer also gets ERROR_MORE_DATA, but *size is not filled in.
    if (dataLength == 0) {
        if (size) *size = kRoiAnswerNeeded;
        return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    }
    if (!data) return E_INVALIDARG;
    if (dataLength < kRoiAnswerNeeded) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    // Bytes 40 to 63 of the caller's buffer are left as they were.
    std::memset(data, 0, kRoiAnswerSize);
    Write<ULONG>(data, dataLength, 0, 1);                                 // version
    Write<ULONG>(data, dataLength, 4, KSCAMERA_EXTENDEDPROP_FILTERSCOPE); // pin id
    Write<ULONG>(data, dataLength, 8, kRoiAnswerSize);                    // size
    if (size) *size = kRoiAnswerSize;
    return S_OK;
}

int64_t NowNs()
{
    return platform::GetClock().MonotonicNs();
}

} // namespace

// GET gives the fixed record; SET fails with E_FAIL here and with E_NOTIMPL in
// RoiIspControlHandler.
HRESULT RoiConfigCapsHandler(CExtendedProperty *, KSPROPERTY *request, ULONG, void *data, ULONG dataLength, ULONG *size)
{
    return FixedRoiAnswer(request, data, dataLength, size, E_FAIL);
}

HRESULT RoiIspControlHandler(CExtendedProperty *, KSPROPERTY *request, ULONG, void *data, ULONG dataLength, ULONG *size)
{
    return FixedRoiAnswer(request, data, dataLength, size, E_NOTIMPL);
}

HRESULT CZdDMFT::TimedUnitAccess(const char *name, const std::function<HRESULT()> &access)
{
    // All three unit accessors share this lock, so the skip state is read and updated by one
    // access at a time, and the access itself runs while the lock is held.
    CAutoLock lock(m_csUnitTiming);
    const int64_t start = NowNs();
    // Example: a slow access that ended at t = 10 s makes calls at 11.5 s return S_FALSE, while a
    // call at 13 s or later runs again.
    if (m_bSlowUnitSeen && start - m_slowUnitEndNs < kSkipWindowNs) {
        LogPrint("<%s> Timeout interval within 1s, Skip", name);
        return S_FALSE;
    }
    // The skip check comes first, so inside the window a missing unit yields S_FALSE rather than
    // E_POINTER.
    if (!HasUnit(m_pExtendedUnit.get())) return E_POINTER;
    const HRESULT hr = access();
    const int64_t end = NowNs();
    const double ms = double(end - start) / 1e6;
    // A call taking 7.3 ms returns kUnitAccessTimedOut and discards hr, even when the access
    // succeeded; a SET may already have been applied.
    if (ms > kSlowAccessMs) {
        LogPrint("<%s> timeout %.2f ms", name, ms);
        // The skip window counts from the end of the slow access, not its start.
        m_slowUnitEndNs = end;
        m_bSlowUnitSeen = 1;
        return kUnitAccessTimedOut;
    }
    LogPrint("<%s> completed in %.2f ms", name, ms);
    return hr;
}

HRESULT CZdDMFT::GetRangeWA(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def, ULONG bufferSize)
{
    // The lambda captures by reference; this is sound because it runs synchronously inside
    // TimedUnitAccess.
    return TimedUnitAccess("GetRangeWA", [&] {
        return m_pExtendedUnit->GetRangeBuffer(selector, minimum, maximum, resolution, def, bufferSize);
    });
}

HRESULT CZdDMFT::GetPropertyWA(ULONG selector, BYTE *buffer, ULONG bufferSize)
{
    return TimedUnitAccess("GetPropertyWA", [&] { return m_pExtendedUnit->GetBuffer(selector, buffer, bufferSize); });
}

HRESULT CZdDMFT::SetPropertyWA(ULONG selector, const BYTE *buffer, ULONG bufferSize)
{
    return TimedUnitAccess("SetPropertyWA", [&] { return m_pExtendedUnit->SetBuffer(selector, buffer, bufferSize); });
}
