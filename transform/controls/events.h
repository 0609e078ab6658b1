// KS events: the controller's registered events (one-shot and regular) and the transform's own
// event book.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <windows.h>
#include <ks.h>

class BaseEvent
{
  public:
    BaseEvent(const void *eventData, REFGUID set, ULONG id, HANDLE handle)
        : m_eventData(eventData), m_set(set), m_id(id), m_hHandle(handle)
    {
    }
    // Closes the handle when it is still open.
    virtual ~BaseEvent();
    BaseEvent(const BaseEvent &) = delete;
    BaseEvent &operator=(const BaseEvent &) = delete;

    virtual HRESULT HandleEvent(REFGUID set, ULONG id);
    virtual HRESULT IsMatch(REFGUID set, ULONG id);
    virtual bool IsOneShot(REFGUID set, ULONG id);

    const void *EventData() const { return m_eventData; }
    HANDLE Handle() const { return m_hHandle; }

  protected:
    const void *m_eventData; // the caller's KSEVENTDATA, only compared, never read
    GUID m_set;
    ULONG m_id;
    HANDLE m_hHandle;
};

class OneShotEvent : public BaseEvent
{
  public:
    using BaseEvent::BaseEvent;
    HRESULT HandleEvent(REFGUID set, ULONG id) override;
    bool IsOneShot(REFGUID set, ULONG id) override;
};

class RegularEvent : public BaseEvent
{
  public:
    using BaseEvent::BaseEvent;
    HRESULT HandleEvent(REFGUID set, ULONG id) override;
};

// Duplicates a caller's event handle into this process; E_INVALIDARG for a null handle.
HRESULT DuplicateEventHandle(HANDLE source, HANDLE *duplicate);

// Reads the event handle of a caller's KSEVENTDATA within its length (null when too short).
HANDLE EventDataHandle(const void *data, ULONG dataLength);

// The transform's own event book (built with the transform; only Shutdown calls ClearEvents).
class CDMFTEventHandler
{
  public:
    CDMFTEventHandler() = default;
    virtual ~CDMFTEventHandler();
    CDMFTEventHandler(const CDMFTEventHandler &) = delete;
    CDMFTEventHandler &operator=(const CDMFTEventHandler &) = delete;

    virtual HRESULT KSEvent(PKSEVENT event, ULONG eventLength, LPVOID eventData, ULONG dataLength,
                            ULONG *bytesReturned);
    virtual HRESULT FireOneShotEvents(ULONG id);
    virtual HRESULT FireRegularEvents(ULONG id);
    virtual HRESULT ClearEvents();
    size_t Count() const { return m_regular.size() + m_oneShot.size(); }

  private:
    struct Entry {
        ULONG id;
        const void *eventData;
        HANDLE handle;
    };
    std::vector<Entry> m_regular;
    std::map<ULONG, HANDLE> m_oneShot;
};
