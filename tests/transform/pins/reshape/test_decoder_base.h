// What the test decoders share: one input and one output stream, no input types, one NV12 output
// type of the size the decoder gives, and not-implemented answers for what the wrapper never asks.
// A decoder adds its own interfaces, attributes, messages, input and output.
#pragma once

#include <atomic>

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>

namespace reshape_test
{

// Base for the test decoders: it answers the stream and type questions of IMFTransform, while
// QueryInterface, attributes, messages, ProcessInput and ProcessOutput stay pure virtual, so each
// derived decoder must supply them along with FrameSize.
class CTestDecoderBase : public IMFTransform
{
  public:
    // The count starts at 1, so whoever creates the decoder holds the first reference and no extra
    // AddRef is needed after new.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The decremented value is kept in a local because m_ref belongs to an object that may
        // already be deleted when the function returns.
        ULONG ref = --m_ref;
        if (ref == 0) delete this;
        return ref;
    }

    // Minimum and maximum input and output stream counts are all 1, so the decoder has exactly one
    // stream each way.
    STDMETHODIMP GetStreamLimits(DWORD *a, DWORD *b, DWORD *c, DWORD *d) override
    {
        *a = *b = *c = *d = 1;
        return S_OK;
    }
    STDMETHODIMP GetStreamCount(DWORD *i, DWORD *o) override
    {
        *i = *o = 1;
        return S_OK;
    }
    STDMETHODIMP GetStreamIDs(DWORD, DWORD *, DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO *info) override
    {
        *info = {};
        return S_OK;
    }
    // With MFT_OUTPUT_STREAM_PROVIDES_SAMPLES the caller passes no sample to ProcessOutput and the
    // decoder hands out its own; the zeroed size and alignment ask the caller for no buffer.
    STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO *info) override
    {
        *info = {};
        info->dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return S_OK;
    }
    STDMETHODIMP GetInputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStreamAttributes(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP AddInputStreams(DWORD, DWORD *) override { return E_NOTIMPL; }
    // No input type is ever offered, so a caller has to set one directly; SetInputType accepts
    // whatever it is given.
    STDMETHODIMP GetInputAvailableType(DWORD, DWORD, IMFMediaType **) override { return MF_E_NO_MORE_TYPES; }
    STDMETHODIMP GetOutputAvailableType(DWORD, DWORD index, IMFMediaType **type) override
    {
        // Only index 0 exists: index 1 gives MF_E_NO_MORE_TYPES, which ends the caller's
        // enumeration after one NV12 type.
        if (index > 0) return MF_E_NO_MORE_TYPES;
        UINT32 width = 0, height = 0;
        FrameSize(&width, &height);
        MFCreateMediaType(type);
        (*type)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        (*type)->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        MFSetAttributeSize(*type, MF_MT_FRAME_SIZE, width, height);
        return S_OK;
    }
    // Both setters accept any type without checking or storing it, so the output type later
    // reported never depends on what was set.
    STDMETHODIMP SetInputType(DWORD, IMFMediaType *, DWORD) override { return S_OK; }
    STDMETHODIMP SetOutputType(DWORD, IMFMediaType *, DWORD) override { return S_OK; }
    STDMETHODIMP GetInputCurrentType(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    // The current type is rebuilt from index 0 on each call, so a change in FrameSize shows up
    // here straight away.
    STDMETHODIMP GetOutputCurrentType(DWORD i, IMFMediaType **t) override { return GetOutputAvailableType(i, 0, t); }
    STDMETHODIMP GetInputStatus(DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP GetOutputStatus(DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessEvent(DWORD, IMFMediaEvent *) override { return E_NOTIMPL; }

  protected:
    virtual ~CTestDecoderBase() = default;
    // Read on every GetOutputAvailableType and GetOutputCurrentType call, so a derived decoder can
    // change the reported size between frames.
    virtual void FrameSize(UINT32 *width, UINT32 *height) const = 0;

  private:
    std::atomic<ULONG> m_ref{1};
};

} // namespace reshape_test
