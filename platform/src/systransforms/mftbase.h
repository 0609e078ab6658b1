// Common frame of the system transforms: one input and one output stream (ids 0), media types,
// messages, an attribute store and a one-sample input slot.
#pragma once

#include <atomic>
#include <mutex>

#include <wrl/client.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

namespace systf
{

// Packed plane layout of an uncompressed frame as Media Foundation lays it out contiguously.
struct FrameLayout {
    DWORD fourcc = 0;
    UINT32 width = 0;
    UINT32 height = 0;
    UINT64 bytes = 0;  // whole frame
    UINT32 stride = 0; // first plane
};
bool GetFrameLayout(DWORD fourcc, UINT32 width, UINT32 height, FrameLayout *layout);
// Fourcc of a video subtype GUID (its first field) when the rest is the media-type base.
bool SubtypeFourcc(REFGUID subtype, DWORD *fourcc);

// Copies time, duration and every attribute of `from` that `to` lacks.
void CopySampleProperties(IMFSample *from, IMFSample *to);

class CSystemMft : public IMFTransform, public IMFShutdown
{
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG ref = --m_refCount;
        if (ref == 0) delete this;
        return ref;
    }

    // IMFTransform
    STDMETHODIMP GetStreamLimits(DWORD *pdwInputMinimum, DWORD *pdwInputMaximum, DWORD *pdwOutputMinimum,
                                 DWORD *pdwOutputMaximum) override;
    STDMETHODIMP GetStreamCount(DWORD *pcInputStreams, DWORD *pcOutputStreams) override;
    STDMETHODIMP GetStreamIDs(DWORD, DWORD *, DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO *pStreamInfo) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO *pStreamInfo) override;
    STDMETHODIMP GetAttributes(IMFAttributes **pAttributes) override;
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType **ppType) override;
    STDMETHODIMP GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType **ppType) override;
    STDMETHODIMP SetInputType(DWORD dwInputStreamID, IMFMediaType *pType, DWORD dwFlags) override;
    STDMETHODIMP SetOutputType(DWORD dwOutputStreamID, IMFMediaType *pType, DWORD dwFlags) override;
    STDMETHODIMP GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType **ppType) override;
    STDMETHODIMP GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType **ppType) override;
    STDMETHODIMP GetInputStatus(DWORD dwInputStreamID, DWORD *pdwFlags) override;
    STDMETHODIMP GetOutputStatus(DWORD *pdwFlags) override;
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent *) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
    STDMETHODIMP ProcessInput(DWORD dwInputStreamID, IMFSample *pSample, DWORD dwFlags) override;
    STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER *pOutputSamples,
                               DWORD *pdwStatus) override;

    // IMFShutdown
    STDMETHODIMP Shutdown() override;
    STDMETHODIMP GetShutdownStatus(MFSHUTDOWN_STATUS *pStatus) override;

  protected:
    CSystemMft();
    virtual ~CSystemMft();

    // Called under m_lock.
    virtual HRESULT InputTypeAt(DWORD index, IMFMediaType **type) = 0;
    virtual HRESULT OutputTypeAt(DWORD index, IMFMediaType **type) = 0;
    virtual HRESULT CheckInputType(IMFMediaType *type) = 0;
    virtual HRESULT CheckOutputType(IMFMediaType *type) = 0;
    // A new input type may make the output type stale; the default clears it when sizes differ.
    virtual void InputTypeChanged();
    // Whether the transform needs media types at all (the sample copier does not).
    virtual bool NeedsTypes() const { return true; }
    // Bytes of one output sample (0 when unknown).
    virtual DWORD OutputSampleBytes();
    // Bytes of one uncompressed frame of the type (0 when unknown or compressed).
    static DWORD FrameBytes(IMFMediaType *type);
    // Turns the held input into `out`. S_OK consumes the input; MF_E_TRANSFORM_STREAM_CHANGE keeps it.
    virtual HRESULT Process(IMFSample *in, IMFSample *out) = 0;

    static HRESULT MakeVideoType(REFGUID subtype, UINT32 width, UINT32 height, IMFMediaType **type);

    std::mutex m_lock;
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;
    Microsoft::WRL::ComPtr<IMFMediaType> m_inputType, m_outputType; // copies of the types set
    Microsoft::WRL::ComPtr<IMFSample> m_pending;                    // the input not yet processed
    bool m_shutdown = false;

  private:
    std::atomic<ULONG> m_refCount{1};
};

// Video frame of a sample's buffer, locked contiguously (padded 2-D buffers hand out a packed
// copy). Read: the whole frame must be present. Write: the buffer must hold a whole frame.
class CLockedFrame
{
  public:
    ~CLockedFrame();
    HRESULT LockRead(IMFSample *sample, const FrameLayout &layout);
    HRESULT LockWrite(IMFSample *sample, const FrameLayout &layout);
    // Compressed data: the first buffer's current bytes.
    HRESULT LockBytes(IMFSample *sample);
    BYTE *data = nullptr;
    DWORD length = 0;

  private:
    // Locks the first buffer; *maxLength is its capacity.
    HRESULT Lock(IMFSample *sample, DWORD *maxLength);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> m_buffer; // locked while held
};

} // namespace systf
