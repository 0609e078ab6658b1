// IMFMediaEventGenerator over a Media Foundation event queue: the transform's event face, and
// usable alone wherever something has to hand out events.
#pragma once

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include "runtime/logging.h"

class CMediaEventGenerator : public IMFMediaEventGenerator
{
  public:
    // IUnknown (answered by the derived object when there is one)
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    // IMFMediaEventGenerator
    STDMETHOD(GetEvent)(DWORD dwFlags, IMFMediaEvent **ppEvent) override;
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback *pCallback, IUnknown *punkState) override;
    STDMETHOD(EndGetEvent)(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) override;
    STDMETHOD(QueueEvent)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT *pvValue) override;

    virtual HRESULT QueueMediaEvent(IMFMediaEvent *pEvent);

    CMediaEventGenerator() noexcept;
    virtual ~CMediaEventGenerator();

    virtual HRESULT ShutdownEventQueue();
    virtual HRESULT CreateEventQueue();
    HRESULT CheckShutdown() const;

  protected:
    CMediaEventGenerator(const CMediaEventGenerator &) = delete;
    CMediaEventGenerator &operator=(const CMediaEventGenerator &) = delete;

  private:
    // The queue to use for one call, or null (with the answer in *hr) when there is none.
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> TakeQueue(HRESULT *hr);

    volatile LONG m_refCount = 0;
    mutable CriticalSection m_lock; // m_spEventQueue and m_bShutdown
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_spEventQueue;
    volatile LONG m_bShutdown = 0;
};
