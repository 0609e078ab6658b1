// The system MJPEG decoder: MJPG in, NV12, YUY2 or I420 out, decoded with TurboJPEG.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <libyuv.h>
#include <platform/d3d.h>
#include <platform/jpeglimits.h>
#include <turbojpeg.h>

#include "mftbase.h"
#include "systransforms.h"

namespace systf
{
namespace
{

// The order matters: CHardwareMjpegDecoder offers only indexes 0 and 1, which keeps I420 out by
// being last.
const GUID *const kOutputSubtypes[] = {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_I420};

class CMjpegDecoder : public CSystemMft
{
  public:
    // tjInitDecompress may return null; Process then fails every frame with E_OUTOFMEMORY.
    CMjpegDecoder() : m_tj(tjInitDecompress()) {}

  protected:
    ~CMjpegDecoder() override
    {
        if (m_tj) tjDestroy(m_tj);
    }

    HRESULT InputTypeAt(DWORD index, IMFMediaType **type) override
    {
        // Only one input type is offered: MJPG, carrying the current size once an input type is
        // set.
        if (index > 0) return MF_E_NO_MORE_TYPES;
        UINT32 w = 0, h = 0;
        if (m_inputType) MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, &w, &h);
        // MakeVideoType finds no layout for MJPG, so these deletions only ensure the offered type
        // has no fixed stride or sample size.
        HRESULT hr = MakeVideoType(MFVideoFormat_MJPG, w, h, type);
        if (SUCCEEDED(hr)) {
            (*type)->DeleteItem(MF_MT_DEFAULT_STRIDE);
            (*type)->DeleteItem(MF_MT_SAMPLE_SIZE);
        }
        return hr;
    }

    HRESULT OutputTypeAt(DWORD index, IMFMediaType **type) override
    {
        // Output types take their size from the input, so none can be offered before it is set.
        if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (index >= sizeof(kOutputSubtypes) / sizeof(kOutputSubtypes[0])) return MF_E_NO_MORE_TYPES;
        UINT32 w = 0, h = 0;
        MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, &w, &h);
        HRESULT hr = MakeVideoType(*kOutputSubtypes[index], w, h, type);
        if (FAILED(hr)) return hr;
        UINT32 num = 0, den = 0;
        // A frame rate is copied only when the input type has one.
        if (SUCCEEDED(MFGetAttributeRatio(m_inputType.Get(), MF_MT_FRAME_RATE, &num, &den)))
            MFSetAttributeRatio(*type, MF_MT_FRAME_RATE, num, den);
        return S_OK;
    }

    HRESULT CheckInputType(IMFMediaType *type) override
    {
        GUID major, subtype;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_MJPG)
            return MF_E_INVALIDMEDIATYPE;
        UINT32 w = 0, h = 0;
        // Uses the same 16384 limit as GetFrameLayout, so any accepted input size also has an
        // output layout.
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384)
            return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }

    HRESULT CheckOutputType(IMFMediaType *type) override
    {
        GUID major, subtype;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        bool known = false;
        for (const GUID *s : kOutputSubtypes)
            known = known || *s == subtype;
        if (!known) return MF_E_INVALIDMEDIATYPE;
        UINT32 iw = 0, ih = 0, ow = 0, oh = 0;
        // SetOutputType has already refused a non-null type while m_inputType is unset, so the
        // input size read here is the real one.
        MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, &iw, &ih);
        // The decoder never scales: output size must equal input size.
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &ow, &oh)) || ow != iw || oh != ih)
            return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }

    HRESULT Process(IMFSample *in, IMFSample *out) override
    {
        if (!m_tj) return E_OUTOFMEMORY;
        CLockedFrame src;
        HRESULT hr = src.LockBytes(in);
        if (FAILED(hr)) return hr;
        // Besides the 4-byte minimum, a frame must begin with the JPEG start-of-image marker FF
        // D8; anything else is dropped by the base as a failed frame.
        if (src.length < 4 || src.data[0] != 0xFF || src.data[1] != 0xD8) return MF_E_INVALID_FORMAT;
        // TurboJPEG reports failures through its own error manager (no exit) and reads only
        // the given number of bytes.
        int width = 0, height = 0, subsamp = 0, colorspace = 0;
        // The header is parsed from the frame itself, so the decoded size and sampling come from
        // the data, not from the media type.
        if (tjDecompressHeader3(m_tj, src.data, src.length, &width, &height, &subsamp, &colorspace) != 0) {
            ResetDecompressor();
            return MF_E_INVALID_FORMAT;
        }
        // A size the frame's bytes cannot carry is refused before anything is allocated for it.
        if (!platform::JpegSizePlausible(width, height, src.length)) return MF_E_INVALID_FORMAT;
        UINT32 iw = 0, ih = 0;
        MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, &iw, &ih);
        // When the header and the input type disagree, nothing is decoded. The stored input copy
        // takes the new size and the output type is cleared. The base then keeps the sample and
        // reports the format change, so GetOutputAvailableType offers the new size and this same
        // frame is decoded after the new output type is set.
        if (UINT32(width) != iw || UINT32(height) != ih) {
            // The camera changed its frame size: offer output types of the new size.
            MFSetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, UINT32(width), UINT32(height));
            m_outputType.Reset();
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        GUID subtype;
        // The base ProcessOutput refuses to call Process without an output type, so m_outputType
        // is set here. NV12, YUY2 and I420 GUIDs carry their FOURCC in Data1, which GetFrameLayout
        // takes.
        m_outputType->GetGUID(MF_MT_SUBTYPE, &subtype);
        FrameLayout layout;
        if (!GetFrameLayout(subtype.Data1, iw, ih, &layout)) return MF_E_INVALIDMEDIATYPE;
        CLockedFrame dst;
        // The output buffer must hold a full frame; its current length becomes the frame size.
        hr = dst.LockWrite(out, layout);
        if (FAILED(hr)) return hr;
        hr = Decode(src.data, src.length, subsamp, layout, dst.data);
        if (FAILED(hr)) {
            // Any decode failure also renews the TurboJPEG handle before the next frame.
            ResetDecompressor();
            return hr;
        }
        // Time, duration and attributes are copied only after a successful decode.
        CopySampleProperties(in, out);
        return S_OK;
    }

  private:
    // A failed decode can leave the decompressor's error state behind; start the next frame afresh.
    void ResetDecompressor()
    {
        // If re-creating fails, m_tj stays null and later frames fail with E_OUTOFMEMORY.
        if (m_tj) tjDestroy(m_tj);
        m_tj = tjInitDecompress();
    }

    // Where TurboJPEG writes each plane of the JPEG: straight into a planar output when the plane
    // has exactly the output plane's rows (luma of an even-sized frame; the chroma too for 4:2:0
    // into I420), into m_planes otherwise.
    struct Planes {
        // Unused entries stay null: for greyscale JPEGs only plane 0 is set.
        unsigned char *ptr[3] = {};
        // Each stride equals its plane's width, as TurboJPEG reports it.
        int strides[3] = {};
    };
    HRESULT PlacePlanes(int subsamp, const FrameLayout &out, BYTE *dst, Planes *planes)
    {
        const int w = int(out.width), h = int(out.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
        const bool nv12 = out.fourcc == kNv12, i420 = out.fourcc == kI420;
        BYTE *const outPlane[3] = {dst, dst + size_t(w) * h, dst + size_t(w) * h + size_t(cw) * ch};
        // Greyscale JPEGs decode to a luma plane only.
        const int count = subsamp == TJSAMP_GRAY ? 1 : 3;
        size_t offsets[3] = {}, total = 0;
        for (int p = 0; p < count; ++p) {
            const int pw = tjPlaneWidth(p, w, subsamp), ph = tjPlaneHeight(p, h, subsamp);
            if (pw <= 0 || ph <= 0) return MF_E_INVALID_FORMAT;
            // Luma goes in place only into NV12 or I420 and only when TurboJPEG's plane matches
            // the frame size. Chroma goes in place only for 4:2:0 into I420. For example, 640x480
            // 4:2:0 into I420 places all three planes in the output, so total stays 0.
            const bool direct =
                p == 0 ? (nv12 || i420) && pw == w && ph == h : i420 && subsamp == TJSAMP_420 && pw == cw && ph == ch;
            planes->strides[p] = pw;
            if (direct) {
                planes->ptr[p] = outPlane[p];
            } else {
                offsets[p] = total;
                // Offsets are collected here and turned into pointers only after the resize, so a
                // reallocation cannot leave stale pointers.
                total += size_t(pw) * size_t(ph);
            }
        }
        try {
            // m_planes is reused between frames and grows only as needed. A 640x480 4:2:2 JPEG
            // into NV12 buffers two 320x480 chroma planes, 307200 bytes.
            m_planes.resize(total);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        for (int p = 0; p < count; ++p)
            if (!planes->ptr[p]) planes->ptr[p] = m_planes.data() + offsets[p];
        return S_OK;
    }

    // The decoded chroma as 4:2:0 planes of stride *stride: the JPEG's own for 4:2:0, otherwise
    // converted (or grey) into the I420 output's chroma planes or into m_chroma.
    HRESULT ChromaAs420(int subsamp, const Planes &planes, const FrameLayout &out, BYTE *dst, const BYTE **u,
                        const BYTE **v, int *stride)
    {
        const int w = int(out.width), h = int(out.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
        // 4:2:0 chroma is used as decoded, wherever PlacePlanes put it.
        if (subsamp == TJSAMP_420) {
            *u = planes.ptr[1];
            *v = planes.ptr[2];
            *stride = planes.strides[1];
            return S_OK;
        }
        BYTE *cu = nullptr;
        if (out.fourcc == kI420) {
            // For I420 the converted U plane goes straight into the output's U plane, with V right
            // after it, so Decode's later copies are skipped. For 4:2:2 and 4:4:4 the source
            // chroma sits in m_planes, so the two never overlap.
            cu = dst + size_t(w) * h;
        } else {
            try {
                m_chroma.resize(size_t(cw) * ch * 2);
            } catch (const std::bad_alloc &) {
                return E_OUTOFMEMORY;
            }
            cu = m_chroma.data();
        }
        BYTE *cv = cu + size_t(cw) * ch;
        *u = cu;
        *v = cv;
        *stride = cw;
        // A null luma destination converts only the chroma planes.
        if (subsamp == TJSAMP_422)
            return libyuv::I422ToI420(planes.ptr[0], planes.strides[0], planes.ptr[1], planes.strides[1], planes.ptr[2],
                                      planes.strides[2], nullptr, w, cu, cw, cv, cw, w, h) == 0
                       ? S_OK
                       : E_FAIL;
        // 4:4:4 chroma is halved in both directions to cw by ch.
        if (subsamp == TJSAMP_444)
            return libyuv::I444ToI420(planes.ptr[0], planes.strides[0], planes.ptr[1], planes.strides[1], planes.ptr[2],
                                      planes.strides[2], nullptr, w, cu, cw, cv, cw, w, h) == 0
                       ? S_OK
                       : E_FAIL;
        // Greyscale JPEGs have no chroma; 128 is neutral chroma, so the output shows as grey.
        std::memset(cu, 128, size_t(cw) * ch * 2); // grey
        return S_OK;
    }

    // Decodes to planar YUV at the JPEG's own sampling, then converts to the output layout; planes
    // already decoded in place are not copied again.
    HRESULT Decode(const BYTE *jpeg, DWORD size, int subsamp, const FrameLayout &out, BYTE *dst)
    {
        const int w = int(out.width), h = int(out.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Other samplings are refused before any buffer is sized.
        if (subsamp != TJSAMP_420 && subsamp != TJSAMP_422 && subsamp != TJSAMP_444 && subsamp != TJSAMP_GRAY)
            return MF_E_INVALID_FORMAT;
        Planes planes;
        HRESULT hr = PlacePlanes(subsamp, out, dst, &planes);
        if (FAILED(hr)) return hr;
        // TJFLAG_STOPONWARNING turns libjpeg warnings into failures and TJFLAG_LIMITSCANS caps
        // progressive scans, so damaged or overlong data fails the frame.
        if (tjDecompressToYUVPlanes(m_tj, jpeg, size, planes.ptr, w, planes.strides, h,
                                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
            return MF_E_INVALID_FORMAT;
        const BYTE *y = planes.ptr[0];
        const int sy = planes.strides[0];
        // 4:2:2 matches YUY2's horizontal-only chroma sampling, so it is packed straight from the
        // decoded planes without going through 4:2:0.
        if (subsamp == TJSAMP_422 && out.fourcc == kYuy2)
            return libyuv::I422ToYUY2(y, sy, planes.ptr[1], planes.strides[1], planes.ptr[2], planes.strides[2], dst,
                                      int(out.stride), w, h) == 0
                       ? S_OK
                       : E_FAIL;
        const BYTE *u = nullptr, *v = nullptr;
        int su = 0;
        hr = ChromaAs420(subsamp, planes, out, dst, &u, &v, &su);
        if (FAILED(hr)) return hr;
        // YUY2 output never has its luma in place, so both luma and chroma are read from the
        // decoded planes.
        if (out.fourcc == kYuy2)
            return libyuv::I420ToYUY2(y, sy, u, su, v, su, dst, int(out.stride), w, h) == 0 ? S_OK : E_FAIL;
        // Luma decoded straight into the output is left as it is.
        if (y != dst) libyuv::CopyPlane(y, sy, dst, w, w, h);
        BYTE *dstU = dst + size_t(w) * h, *dstV = dstU + size_t(cw) * ch;
        if (out.fourcc == kNv12) {
            // NV12 interleaves U and V into one plane of cw pairs per row, a row stride of cw*2
            // bytes.
            libyuv::MergeUVPlane(u, su, v, su, dstU, cw * 2, cw, ch);
        } else {
            // I420 chroma converted into the output by ChromaAs420, or decoded there, needs no
            // copy.
            if (u != dstU) libyuv::CopyPlane(u, su, dstU, cw, cw, ch);
            if (v != dstV) libyuv::CopyPlane(v, su, dstV, cw, cw, ch);
        }
        return S_OK;
    }

    // Compared against FrameLayout::fourcc, which Process fills from the output subtype's Data1.
    static constexpr DWORD kNv12 = MAKEFOURCC('N', 'V', '1', '2');
    static constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
    static constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');

    // May be null after a failed create or re-create; Process checks before each use.
    tjhandle m_tj;
    std::vector<BYTE> m_planes; // the decoded planes that do not go straight into the output
    std::vector<BYTE> m_chroma; // 4:2:0 chroma converted from another sampling
};

// The decoder as a graphics adapter offers it: asynchronous (need-input and have-output events,
// locked until MF_TRANSFORM_ASYNC_UNLOCK is set) and handing out its own samples, frames in
// texture-like buffers with padded rows and planes (NV12 or YUY2).
class CHardwareMjpegDecoder final : public CMjpegDecoder, public IMFMediaEventGenerator
{
  public:
    // The attributes advertise asynchronous operation. The caller must then set
    // MF_TRANSFORM_ASYNC_UNLOCK, which Unlocked checks, before messages and processing are
    // allowed.
    CHardwareMjpegDecoder()
    {
        if (m_attributes) {
            m_attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
            m_attributes->SetUINT32(MF_SA_D3D11_AWARE, 1);
        }
        // A failed queue leaves m_events null; the event methods then return E_OUTOFMEMORY and
        // Queue does nothing.
        MFCreateEventQueue(m_events.GetAddressOf());
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (ppv && riid == IID_IMFMediaEventGenerator) {
            *ppv = static_cast<IMFMediaEventGenerator *>(this);
            AddRef();
            return S_OK;
        }
        return CMjpegDecoder::QueryInterface(riid, ppv);
    }
    // IMFMediaEventGenerator brings its own IUnknown slots; these forward them to the single
    // shared reference count.
    STDMETHODIMP_(ULONG) AddRef() override { return CMjpegDecoder::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CMjpegDecoder::Release(); }

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent **event) override
    {
        return m_events ? m_events->GetEvent(flags, event) : E_OUTOFMEMORY;
    }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *callback, IUnknown *state) override
    {
        return m_events ? m_events->BeginGetEvent(callback, state) : E_OUTOFMEMORY;
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult *result, IMFMediaEvent **event) override
    {
        return m_events ? m_events->EndGetEvent(result, event) : E_OUTOFMEMORY;
    }
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT *value) override
    {
        return m_events ? m_events->QueueEventParamVar(type, extended, status, value) : E_OUTOFMEMORY;
    }

    STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO *info) override
    {
        HRESULT hr = CMjpegDecoder::GetOutputStreamInfo(id, info);
        // This tells the caller it may pass a null pSample, which ProcessOutput fills with its own
        // texture-backed sample.
        if (SUCCEEDED(hr)) info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return hr;
    }

    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override
    {
        if (!Unlocked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
        HRESULT hr = CMjpegDecoder::ProcessMessage(message, param);
        if (FAILED(hr)) return hr;
        // m_asyncLock is taken only after the base call has released m_lock. Elsewhere the order
        // is m_asyncLock then m_lock, and this keeps it from being reversed.
        std::lock_guard<std::mutex> lock(m_asyncLock);
        switch (message) {
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            // Only the first start of stream after creation or a flush asks for input, so repeated
            // starts do not pile up requests.
            if (!m_started) {
                m_started = true;
                RequestInput();
            }
            break;
        case MFT_MESSAGE_COMMAND_FLUSH:
            // Requests are void after a flush; the next start of stream asks again.
            m_requests = 0;
            m_started = false;
            break;
        case MFT_MESSAGE_COMMAND_DRAIN:
            // METransformDrainComplete is queued at once.
            Queue(METransformDrainComplete);
            break;
        default:
            break;
        }
        return S_OK;
    }

    STDMETHODIMP ProcessInput(DWORD id, IMFSample *sample, DWORD flags) override
    {
        if (!Unlocked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
        std::lock_guard<std::mutex> lock(m_asyncLock);
        // Input is taken only against an outstanding METransformNeedInput request.
        if (m_requests == 0) return MF_E_NOTACCEPTING;
        HRESULT hr = CMjpegDecoder::ProcessInput(id, sample, flags);
        if (SUCCEEDED(hr)) {
            // Each accepted sample uses up one request and is announced as ready output right
            // away.
            --m_requests;
            Queue(METransformHaveOutput);
        }
        return hr;
    }

    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER *outputs, DWORD *status) override
    {
        if (!Unlocked()) return MF_E_TRANSFORM_ASYNC_LOCKED;
        if (!outputs || !status) return E_POINTER;
        if (count != 1) return E_INVALIDARG;
        // MakeSample takes m_lock and releases it before the base call takes it again; std::mutex
        // is not recursive, so holding m_lock across both would deadlock.
        std::lock_guard<std::mutex> asyncLock(m_asyncLock);
        IMFSample *made = nullptr;
        if (!outputs[0].pSample) {
            HRESULT hr = MakeSample(&made);
            if (FAILED(hr)) return hr;
            outputs[0].pSample = made;
        }
        HRESULT hr = CMjpegDecoder::ProcessOutput(flags, count, outputs, status);
        // A sample made here is released on any failure, including a stream change, and the
        // caller's slot is cleared so it does not keep a dangling pointer.
        if (made && FAILED(hr)) {
            made->Release();
            outputs[0].pSample = nullptr;
        }
        // A decoded or a dropped frame frees the slot: ask for the next one.
        if (hr != MF_E_TRANSFORM_STREAM_CHANGE && hr != MF_E_TRANSFORM_NEED_MORE_INPUT && hr != MF_E_SHUTDOWN &&
            hr != MF_E_TRANSFORM_TYPE_NOT_SET)
            RequestInput();
        return hr;
    }

    STDMETHODIMP Shutdown() override
    {
        HRESULT hr = CMjpegDecoder::Shutdown();
        // Shutting the queue down ends any pending event waits of the caller.
        if (m_events) m_events->Shutdown();
        return hr;
    }

  protected:
    ~CHardwareMjpegDecoder() override
    {
        if (m_events) m_events->Shutdown();
    }

    HRESULT OutputTypeAt(DWORD index, IMFMediaType **type) override
    {
        // Indexes 0 and 1 of kOutputSubtypes are NV12 and YUY2.
        if (index >= 2) return MF_E_NO_MORE_TYPES; // NV12 and YUY2 only: texture formats
        return CMjpegDecoder::OutputTypeAt(index, type);
    }
    HRESULT CheckOutputType(IMFMediaType *type) override
    {
        GUID subtype;
        // I420 is refused before the shared checks run, even though the software decoder accepts
        // it.
        if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_I420)
            return MF_E_INVALIDMEDIATYPE;
        return CMjpegDecoder::CheckOutputType(type);
    }

  private:
    bool Unlocked()
    {
        // A missing attribute store or an unset unlock attribute counts as locked.
        return m_attributes && MFGetAttributeUINT32(m_attributes.Get(), MF_TRANSFORM_ASYNC_UNLOCK, 0) != 0;
    }

    void Queue(MediaEventType type)
    {
        if (!m_events) return;
        Microsoft::WRL::ComPtr<IMFMediaEvent> event;
        // If the event cannot be created, it is silently not sent.
        if (FAILED(MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, event.GetAddressOf()))) return;
        event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 0);
        m_events->QueueEvent(event.Get());
    }

    void RequestInput()
    {
        // Each METransformNeedInput adds to m_requests, which ProcessInput draws down.
        ++m_requests;
        Queue(METransformNeedInput);
    }

    // A frame buffer as a decoder in video memory lays it out: rows of 256-byte multiples and a
    // plane height rounded up to 16 rows.
    HRESULT MakeSample(IMFSample **sample)
    {
        GUID subtype = GUID_NULL;
        UINT32 w = 0, h = 0;
        {
            // Only the subtype and size are read under m_lock; the buffer is created after the
            // lock is released.
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
            m_outputType->GetGUID(MF_MT_SUBTYPE, &subtype);
            MFGetAttributeSize(m_outputType.Get(), MF_MT_FRAME_SIZE, &w, &h);
        }
        const bool yuy2 = subtype == MFVideoFormat_YUY2;
        // For YUY2, width 641 gives 321*4 = 1284 row bytes, padded to 1536. NV12 width 640 gives
        // 640, padded to 768.
        const DWORD rowBytes = yuy2 ? ((w + 1) / 2) * 4 : w;
        IMFMediaBuffer *buffer = nullptr;
        HRESULT hr = platform::CreateMfTextureBuffer(w, h, yuy2 ? DXGI_FORMAT_YUY2 : DXGI_FORMAT_NV12,
                                                     (rowBytes + 255) & ~DWORD(255), (h + 15) & ~UINT32(15), &buffer);
        if (FAILED(hr)) return hr;
        hr = MFCreateSample(sample);
        if (SUCCEEDED(hr)) hr = (*sample)->AddBuffer(buffer);
        // AddBuffer gives the sample its own reference, so the local one is dropped whatever the
        // outcome.
        buffer->Release();
        if (FAILED(hr) && *sample) {
            (*sample)->Release();
            *sample = nullptr;
        }
        return hr;
    }

    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_events;
    std::mutex m_asyncLock;
    // Count of METransformNeedInput events sent and not yet met by an accepted sample.
    DWORD m_requests = 0;
    // Set by the first start of stream and cleared by a flush.
    bool m_started = false;
};

} // namespace

HRESULT CreateMjpegDecoder(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto *decoder = new (std::nothrow) CMjpegDecoder();
    if (!decoder) return E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference, and Release drops the initial one (count 1, then
    // 2, then 1). If the interface is not supported, the count reaches 0 and the decoder is
    // deleted.
    HRESULT hr = decoder->QueryInterface(riid, ppv);
    decoder->Release();
    return hr;
}

} // namespace systf

namespace systf
{

HRESULT CreateHardwareMjpegDecoder(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto *decoder = new (std::nothrow) CHardwareMjpegDecoder();
    if (!decoder) return E_OUTOFMEMORY;
    // The same reference handover as CreateMjpegDecoder: the object survives only when
    // QueryInterface succeeds.
    HRESULT hr = decoder->QueryInterface(riid, ppv);
    decoder->Release();
    return hr;
}

} // namespace systf
