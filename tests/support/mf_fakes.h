// Media Foundation helpers for tests: video media types and a transform whose every operation
// answers E_NOTIMPL, to derive fakes from.
#pragma once

#include <atomic>

#include <mfapi.h>
#include <mftransform.h>
#include <wrl/client.h>
#include <wrl/implements.h>

// Builds a video media type from a subtype, a frame size and a frame rate. MFSetAttributeSize and
// MFSetAttributeRatio pack each pair into one 64-bit attribute, the first value in the high 32
// bits. For example, MakeVideoType(subtype, 1280, 720) gives 1280x720 at 30/1 frames per second.
inline Microsoft::WRL::ComPtr<IMFMediaType> MakeVideoType(REFGUID subtype, UINT32 width, UINT32 height,
                                                          UINT32 rateNum = 30, UINT32 rateDen = 1)
{
    Microsoft::WRL::ComPtr<IMFMediaType> type;
    // If the type cannot be created, the returned ComPtr is empty, so callers must check it before
    // use. The results of the setters below are not checked.
    if (FAILED(MFCreateMediaType(type.GetAddressOf()))) return type;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, rateNum, rateDen);
    return type;
}

// A COM object that lives on the test's stack: references are counted, so a test can check that
// everything holding it let go, but it is never freed. Tests derive and give the interface's methods.
template <class I> class CStackObject : public I
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(I)) {
            *ppv = static_cast<I *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    // The count can reach zero, but nothing is freed, because the object belongs to the test's
    // stack.
    STDMETHODIMP_(ULONG) Release() override { return --m_ref; }

    // Starts at 1 for the test's own reference, so a test that expects every other holder to have
    // let go checks for 1.
    std::atomic<ULONG> m_ref{1};
};

// A work-queue callback on the test's stack.
class CStackCallback : public CStackObject<IMFAsyncCallback>
{
  public:
    // E_NOTIMPL tells the work queue to use its default parameters for this callback.
    STDMETHODIMP GetParameters(DWORD *, DWORD *) override { return E_NOTIMPL; }
};

// WRL's RuntimeClass supplies IUnknown with heap reference counting. Every IMFTransform method
// here answers E_NOTIMPL, so a fake overrides only the calls its test exercises.
class CFakeTransformBase : public Microsoft::WRL::RuntimeClass<IMFTransform>
{
  public:
    STDMETHODIMP GetStreamLimits(DWORD *, DWORD *, DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamCount(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetStreamIDs(DWORD, DWORD *, DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO *) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO *) override { return E_NOTIMPL; }
    STDMETHODIMP GetAttributes(IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputAvailableType(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHODIMP SetInputType(DWORD, IMFMediaType *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputType(DWORD, IMFMediaType *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputCurrentType(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStatus(DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStatus(DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent *) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessInput(DWORD, IMFSample *, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER *, DWORD *) override { return E_NOTIMPL; }

  protected:
    // The destructor is protected so outside code cannot delete the object directly; it is
    // destroyed through its final Release.
    ~CFakeTransformBase() override = default;
};
