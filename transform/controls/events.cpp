/*
 * Implements the controller's event objects and the transform's own event book. A BaseEvent
 * matches on property set and id. OneShotEvent signals its handle once, then closes and forgets
 * it; RegularEvent signals every time and keeps the handle until destruction. CDMFTEventHandler
 * holds its own duplicated handles: KSEvent adds or removes registrations, the Fire methods signal
 * them by id, and ClearEvents and the destructor close every handle still held.
 */
#include "controls/events.h"

#include "runtime/logging.h"
#include "controls/ksbuffer.h"

// The destructor closes only what is still owned; a one-shot event that has already fired has a
// null handle by now.
BaseEvent::~BaseEvent()
{
    if (m_hHandle) CloseHandle(m_hHandle);
}

HRESULT BaseEvent::HandleEvent(REFGUID, ULONG)
{
    return E_NOTIMPL;
}

// A mismatch is reported as E_NOTIMPL, not S_FALSE, and callers compare the result against S_OK.
HRESULT BaseEvent::IsMatch(REFGUID set, ULONG id)
{
    return IsEqualGUID(set, m_set) && id == m_id ? S_OK : E_NOTIMPL;
}

bool BaseEvent::IsOneShot(REFGUID, ULONG)
{
    return false;
}

HRESULT OneShotEvent::HandleEvent(REFGUID set, ULONG id)
{
    if (IsMatch(set, id) != S_OK || !m_hHandle) {
        LogPrint("<DMFT> Event id %d is not found!\n", int(id));
        return E_NOTIMPL;
    }
    LogPrint("<DMFT> Handle OneShotEvent, m_hHandle=0x%p\n", m_hHandle);
    // Setting, closing and nulling in this order makes the event fire at most once: a second call
    // fails the null-handle check, and the destructor finds nothing left to close.
    SetEvent(m_hHandle);
    CloseHandle(m_hHandle);
    m_hHandle = nullptr;
    return S_OK;
}

bool OneShotEvent::IsOneShot(REFGUID set, ULONG id)
{
    if (IsMatch(set, id) == S_OK) return true;
    LogPrint("<DMFT> Event id %d is not found!\n", int(id));
    return false;
}

HRESULT RegularEvent::HandleEvent(REFGUID set, ULONG id)
{
    if (IsMatch(set, id) != S_OK || !m_hHandle) {
        LogPrint("<DMFT> Event id %d is not found!\n", int(id));
        return E_NOTIMPL;
    }
    // The handle stays open so the same event can be signalled again; the destructor closes it.
    SetEvent(m_hHandle);
    return S_OK;
}

HRESULT DuplicateEventHandle(HANDLE source, HANDLE *duplicate)
{
    if (!source || !duplicate) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Same access rights, not inheritable; the duplicate belongs to the caller of this function,
    // who must close it.
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
}

HANDLE EventDataHandle(const void *data, ULONG dataLength)
{
    // KSEVENTDATA: notification type, then the handle at byte 8.
    return ksbuf::Read<HANDLE>(data, dataLength, 8, nullptr);
}

CDMFTEventHandler::~CDMFTEventHandler()
{
    ClearEvents();
}

HRESULT CDMFTEventHandler::KSEvent(PKSEVENT event, ULONG eventLength, LPVOID eventData, ULONG dataLength,
                                   ULONG *bytesReturned)
{
    // A null event is the disable request: the registration whose KSEVENTDATA pointer equals
    // eventData is removed and its handle closed. Only regular registrations are searched, so a
    // pending one-shot entry cannot be removed this way.
    if (!event) {
        if (!eventData) return E_INVALIDARG;
        for (auto it = m_regular.begin(); it != m_regular.end(); ++it) {
            if (it->eventData != eventData) continue;
            if (it->handle) CloseHandle(it->handle);
            m_regular.erase(it);
            return S_OK;
        }
        return ksbuf::kNotFound;
    }
    // Size query: a too-short KSEVENT gets the needed length back with kMoreData, or E_INVALIDARG
    // when there is nowhere to write it.
    if (eventLength < sizeof(KSEVENT)) {
        if (!bytesReturned) return E_INVALIDARG;
        *bytesReturned = sizeof(KSEVENT);
        return ksbuf::kMoreData;
    }
    // Sixteen bytes cover the notification type and the handle that EventDataHandle reads at
    // offset 8.
    if (!eventData || dataLength < 16) return E_INVALIDARG;
    const ULONG flags = event->Flags;
    const bool enable = flags & KSEVENT_TYPE_ENABLE;
    // An enable request takes precedence over the one-shot flag. The same KSEVENTDATA pointer
    // cannot be enabled twice, and only one one-shot handle is kept per id; either repeat gets
    // ERROR_INVALID_STATE.
    if (enable) {
        for (const auto &e : m_regular)
            if (e.eventData == eventData) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    } else if (flags & KSEVENT_TYPE_ONESHOT) {
        if (m_oneShot.count(event->Id)) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    } else {
        return E_NOTIMPL;
    }
    // The handle is duplicated only after the checks, so a rejected request leaves nothing to
    // close.
    HANDLE duplicate = nullptr;
    HRESULT hr = DuplicateEventHandle(EventDataHandle(eventData, dataLength), &duplicate);
    if (FAILED(hr)) return hr;
    if (enable)
        m_regular.push_back({event->Id, eventData, duplicate});
    else
        m_oneShot[event->Id] = duplicate;
    return S_OK;
}

// Signals, closes and removes the single one-shot handle for id; a second call for the same id
// returns kNotFound until the id is registered again.
HRESULT CDMFTEventHandler::FireOneShotEvents(ULONG id)
{
    auto it = m_oneShot.find(id);
    if (it == m_oneShot.end()) return ksbuf::kNotFound;
    SetEvent(it->second);
    CloseHandle(it->second);
    m_oneShot.erase(it);
    return S_OK;
}

// Every regular entry with this id is signalled, and the result is that of the last one: with two
// matches where the first SetEvent fails and the second succeeds, S_OK is returned. No match gives
// kNotFound.
HRESULT CDMFTEventHandler::FireRegularEvents(ULONG id)
{
    HRESULT hr = ksbuf::kNotFound;
    for (const auto &e : m_regular) {
        if (e.id != id) continue;
        hr = SetEvent(e.handle) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    return hr;
}

// A second call finds both containers empty and still returns S_OK.
HRESULT CDMFTEventHandler::ClearEvents()
{
    for (auto &kv : m_oneShot)
        if (kv.second) CloseHandle(kv.second);
    m_oneShot.clear();
    for (auto &e : m_regular)
        if (e.handle) CloseHandle(e.handle);
    m_regular.clear();
    return S_OK;
}
