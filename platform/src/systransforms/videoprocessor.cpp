// The system video processor: format conversion, crop, scale, quarter-turn rotation and mirror
// between NV12, YUY2, I420 and RGB frames, done with libyuv through an I420 working frame.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <libyuv.h>

#include "mftbase.h"
#include "systransforms.h"

namespace systf
{
namespace
{

// Array position is the enumeration index used by TypeAt: index 0 is NV12 and index 6 is RGB24,
// and index 7 or higher gives MF_E_NO_MORE_TYPES. CheckType accepts only these subtypes.
const GUID *const kSubtypes[] = {&MFVideoFormat_NV12,  &MFVideoFormat_YUY2,   &MFVideoFormat_I420, &MFVideoFormat_IYUV,
                                 &MFVideoFormat_RGB32, &MFVideoFormat_ARGB32, &MFVideoFormat_RGB24};

// Maps a subtype's first GUID field to the libyuv source format that ConvertToI420 expects. I420
// and IYUV share one layout, code 20 goes to the 3-byte layout, and every other code is read as
// 4-byte ARGB, so CheckType must have rejected unknown subtypes before this runs.
uint32_t LibyuvFourcc(DWORD fourcc)
{
    switch (fourcc) {
    case MAKEFOURCC('N', 'V', '1', '2'):
        return libyuv::FOURCC_NV12;
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
        return libyuv::FOURCC_YUY2;
    case MAKEFOURCC('I', '4', '2', '0'):
    case MAKEFOURCC('I', 'Y', 'U', 'V'):
        return libyuv::FOURCC_I420;
    case 20:
        return libyuv::FOURCC_24BG; // B, G, R in memory
    default:
        return libyuv::FOURCC_ARGB; // B, G, R, A in memory
    }
}

// Y plane of w*h bytes, followed by U and V planes of cw*ch bytes each, with the chroma size
// rounded up. Example: 5x3 gives a 15-byte Y plane, cw 3 and ch 2, 6 bytes each for U and V, and
// 27 bytes in total.
struct I420Frame {
    std::vector<BYTE> bytes;
    int w = 0, h = 0;
    BYTE *y() { return bytes.data(); }
    BYTE *u() { return bytes.data() + size_t(w) * h; }
    BYTE *v() { return u() + size_t(cw()) * ch(); }
    int cw() const { return (w + 1) / 2; }
    int ch() const { return (h + 1) / 2; }
    // w and h are set before allocating, so after a failed resize they describe a buffer that did
    // not grow. Every caller returns E_OUTOFMEMORY at that point without touching the frame.
    bool Resize(int width, int height)
    {
        w = width;
        h = height;
        try {
            bytes.resize(size_t(w) * h + 2 * size_t(cw()) * ch());
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }
};

// Control settings are written under m_lock by the IMFVideoProcessorControl methods and read by
// Convert on each frame.
class CVideoProcessor final : public CSystemMft, public IMFVideoProcessorControl
{
  public:
    // Only IMFVideoProcessorControl is answered here and everything else goes to the base. AddRef
    // and Release forward to the base, so both interfaces share one reference count.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (ppv && riid == IID_IMFVideoProcessorControl) {
            *ppv = static_cast<IMFVideoProcessorControl *>(this);
            AddRef();
            return S_OK;
        }
        return CSystemMft::QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CSystemMft::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSystemMft::Release(); }

    // IMFVideoProcessorControl
    STDMETHODIMP SetBorderColor(MFARGB *) override { return S_OK; }
    STDMETHODIMP SetSourceRectangle(RECT *rect) override { return StoreRect(rect, &m_srcRect, &m_srcRectSet); }
    STDMETHODIMP SetDestinationRectangle(RECT *rect) override { return StoreRect(rect, &m_dstRect, &m_dstRectSet); }
    STDMETHODIMP SetMirror(MF_VIDEO_PROCESSOR_MIRROR mirror) override
    {
        // Accepts the range from none to vertical. Convert mirrors only for horizontal or vertical
        // and treats every other value as no mirror.
        if (mirror < MIRROR_NONE || mirror > MIRROR_VERTICAL) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        m_mirror = mirror;
        return S_OK;
    }
    STDMETHODIMP SetRotation(MF_VIDEO_PROCESSOR_ROTATION rotation) override
    {
        // ROTATION_NORMAL makes Convert honour the input type's MF_MT_VIDEO_ROTATION, while
        // ROTATION_NONE makes it ignore that rotation.
        if (rotation != ROTATION_NONE && rotation != ROTATION_NORMAL) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        m_applyRotation = rotation == ROTATION_NORMAL;
        return S_OK;
    }
    STDMETHODIMP SetConstrictionSize(SIZE *) override { return E_NOTIMPL; }

  protected:
    // Requires a non-negative origin and a positive width and height. A null rect clears the flag,
    // and the old slot contents are then ignored.
    HRESULT StoreRect(const RECT *rect, RECT *slot, bool *set)
    {
        if (rect && (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        *set = rect != nullptr;
        if (rect) *slot = *rect;
        return S_OK;
    }

    // Output types carry the input frame size once an input type is set; otherwise they carry 0x0.
    HRESULT TypeAt(DWORD index, IMFMediaType **type, IMFMediaType *sizeFrom)
    {
        if (index >= sizeof(kSubtypes) / sizeof(kSubtypes[0])) return MF_E_NO_MORE_TYPES;
        UINT32 w = 0, h = 0;
        // The result is ignored, so if the size attribute is missing, w and h stay 0.
        if (sizeFrom) MFGetAttributeSize(sizeFrom, MF_MT_FRAME_SIZE, &w, &h);
        return MakeVideoType(*kSubtypes[index], w, h, type);
    }
    HRESULT InputTypeAt(DWORD index, IMFMediaType **type) override { return TypeAt(index, type, nullptr); }
    HRESULT OutputTypeAt(DWORD index, IMFMediaType **type) override { return TypeAt(index, type, m_inputType.Get()); }

    // Accepts video only, with a listed subtype, a frame size that GetFrameLayout can lay out, and
    // a rotation of 0, 90, 180 or 270.
    static HRESULT CheckType(IMFMediaType *type)
    {
        GUID major, subtype;
        if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
            FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
            return MF_E_INVALIDMEDIATYPE;
        bool known = false;
        for (const GUID *s : kSubtypes)
            known = known || *s == subtype;
        UINT32 w = 0, h = 0;
        FrameLayout layout;
        if (!known || FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) ||
            !GetFrameLayout(subtype.Data1, w, h, &layout))
            return MF_E_INVALIDMEDIATYPE;
        UINT32 rotation = MFGetAttributeUINT32(type, MF_MT_VIDEO_ROTATION, 0);
        // A value of 45 fails the modulo test, and 450 fails the upper bound.
        if (rotation % 90 != 0 || rotation >= 360) return MF_E_INVALIDMEDIATYPE;
        return S_OK;
    }
    HRESULT CheckInputType(IMFMediaType *type) override { return CheckType(type); }
    HRESULT CheckOutputType(IMFMediaType *type) override { return CheckType(type); }
    // Sizes of input and output are independent.
    void InputTypeChanged() override {}

    // Process calls this on every frame, so layouts always follow the currently set types.
    static bool ReadLayout(IMFMediaType *type, FrameLayout *layout)
    {
        GUID subtype;
        UINT32 w = 0, h = 0;
        return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) &&
               SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) &&
               GetFrameLayout(subtype.Data1, w, h, layout);
    }

    // Locks the input for reading and the output for writing, then converts. Sample properties
    // such as time stamps are copied only when the conversion succeeds.
    HRESULT Process(IMFSample *in, IMFSample *out) override
    {
        FrameLayout il, ol;
        if (!ReadLayout(m_inputType.Get(), &il) || !ReadLayout(m_outputType.Get(), &ol)) return MF_E_INVALIDMEDIATYPE;
        CLockedFrame src, dst;
        HRESULT hr = src.LockRead(in, il);
        if (FAILED(hr)) return hr;
        hr = dst.LockWrite(out, ol);
        if (FAILED(hr)) return hr;
        hr = Convert(src.data, il, dst.data, ol);
        if (FAILED(hr)) return hr;
        CopySampleProperties(in, out);
        return S_OK;
    }

  private:
    // Tries three fast paths in order: a same-format copy, YUY2 to NV12, and an NV12
    // crop-and-scale. Otherwise it goes through the I420 working frame: crop and rotate, mirror,
    // fit to the destination, scale, blacken the margins and write.
    HRESULT Convert(const BYTE *src, const FrameLayout &il, BYTE *dst, const FrameLayout &ol)
    {
        // After SetRotation(ROTATION_NONE) the type's rotation is never read, so the frame is
        // processed as if the rotation were 0.
        UINT32 rotation = m_applyRotation ? MFGetAttributeUINT32(m_inputType.Get(), MF_MT_VIDEO_ROTATION, 0) : 0;
        // Source rectangle, clipped to the frame; even origin and size keep chroma aligned.
        int cx = 0, cy = 0, cwid = int(il.width), chgt = int(il.height);
        if (m_srcRectSet) {
            // Example: on a 640-wide input, left 101 becomes cx 100, and left 700 is clipped to
            // 639 and then aligned to 638.
            cx = std::min<int>(m_srcRect.left, int(il.width) - 1) & ~1;
            cy = std::min<int>(m_srcRect.top, int(il.height) - 1) & ~1;
            cwid = std::min<int>(m_srcRect.right, int(il.width)) - cx;
            chgt = std::min<int>(m_srcRect.bottom, int(il.height)) - cy;
            // A size of 1 is left odd rather than masked down to 0.
            if (cwid > 1) cwid &= ~1;
            if (chgt > 1) chgt &= ~1;
            if (cwid <= 0 || chgt <= 0) return E_INVALIDARG;
        }
        const bool whole = cwid == int(il.width) && chgt == int(il.height);
        // A destination rectangle covering the whole output is the same as none.
        const bool wholeDst =
            !m_dstRectSet || (m_dstRect.left == 0 && m_dstRect.top == 0 && m_dstRect.right >= LONG(ol.width) &&
                              m_dstRect.bottom >= LONG(ol.height));
        // Plain means no crop, rotation, mirror or destination rectangle, and equal sizes. Only
        // then can the bytes be copied or repacked directly.
        const bool plain = whole && rotation == 0 && m_mirror == MIRROR_NONE && !m_dstRectSet && il.width == ol.width &&
                           il.height == ol.height;
        // Same subtype and same size, so the frame is copied using the output layout's byte count.
        if (plain && il.fourcc == ol.fourcc) {
            std::memcpy(dst, src, size_t(ol.bytes));
            return S_OK;
        }
        // YUY2 to NV12 is the only direct format pair. The interleaved UV row is cw*2 bytes wide,
        // so a width of 641 gives 642.
        if (plain && il.fourcc == MAKEFOURCC('Y', 'U', 'Y', '2') && ol.fourcc == MAKEFOURCC('N', 'V', '1', '2')) {
            const int w = int(ol.width), h = int(ol.height);
            return libyuv::YUY2ToNV12(src, int(il.stride), dst, w, dst + size_t(w) * h, ((w + 1) / 2) * 2, w, h) == 0
                       ? S_OK
                       : E_FAIL;
        }

        // NV12 crop and scale (the pan/tilt/zoom and size-change roads) in one pass.
        const DWORD nv12 = MAKEFOURCC('N', 'V', '1', '2');
        // NV12 in and out with no rotation or mirror, and a destination that is absent or covers
        // the whole output, is scaled straight from the crop into the output.
        if (il.fourcc == nv12 && ol.fourcc == nv12 && rotation == 0 && m_mirror == MIRROR_NONE && wholeDst) {
            const int iw = int(il.width), ih = int(il.height), ow = int(ol.width), oh = int(ol.height);
            const int icw = (iw + 1) / 2, ocw = (ow + 1) / 2;
            const BYTE *y = src + size_t(cy) * iw + cx;
            // UV row cy/2 holds one U,V pair for every two pixels, so an even cx is also the byte
            // offset. Example: with iw 640, ih 480, cx 100 and cy 50, the UV pointer is src +
            // 307200 + 25*640 + 100.
            const BYTE *uv = src + size_t(iw) * ih + size_t(cy / 2) * icw * 2 + cx;
            return libyuv::NV12Scale(y, iw, uv, icw * 2, cwid, chgt, dst, ow, dst + size_t(ow) * oh, ocw * 2, ow, oh,
                                     libyuv::kFilterBilinear) == 0
                       ? S_OK
                       : E_FAIL;
        }

        // Crop and rotate into the working frame.
        const bool quarter = rotation == 90 || rotation == 270;
        // The working frame takes the size after rotation, so a 200x100 crop turned by 90 degrees
        // becomes 100x200.
        if (!m_work.Resize(quarter ? chgt : cwid, quarter ? cwid : chgt)) return E_OUTOFMEMORY;
        libyuv::RotationMode mode = rotation == 90    ? libyuv::kRotate90
                                    : rotation == 180 ? libyuv::kRotate180
                                    : rotation == 270 ? libyuv::kRotate270
                                                      : libyuv::kRotate0;
        // ConvertToI420 crops at (cx, cy), rotates and converts from the input format in one call.
        // It writes Y with stride w and each chroma plane with stride cw.
        if (libyuv::ConvertToI420(src, size_t(il.bytes), m_work.y(), m_work.w, m_work.u(), m_work.cw(), m_work.v(),
                                  m_work.cw(), cx, cy, int(il.width), int(il.height), cwid, chgt, mode,
                                  LibyuvFourcc(il.fourcc)) != 0)
            return E_FAIL;
        // The mirror is written into m_spare and the frames are then swapped, so m_work always
        // holds the current picture without copying any bytes.
        if (m_mirror == MIRROR_HORIZONTAL || m_mirror == MIRROR_VERTICAL) {
            if (!m_spare.Resize(m_work.w, m_work.h)) return E_OUTOFMEMORY;
            // A negative height reads the source bottom-up: a vertical flip.
            int r = m_mirror == MIRROR_HORIZONTAL
                        ? libyuv::I420Mirror(m_work.y(), m_work.w, m_work.u(), m_work.cw(), m_work.v(), m_work.cw(),
                                             m_spare.y(), m_spare.w, m_spare.u(), m_spare.cw(), m_spare.v(),
                                             m_spare.cw(), m_work.w, m_work.h)
                        : libyuv::I420Copy(m_work.y(), m_work.w, m_work.u(), m_work.cw(), m_work.v(), m_work.cw(),
                                           m_spare.y(), m_spare.w, m_spare.u(), m_spare.cw(), m_spare.v(), m_spare.cw(),
                                           m_work.w, -m_work.h);
            if (r != 0) return E_FAIL;
            std::swap(m_work, m_spare);
        }

        // Destination rectangle, clipped to the output frame.
        int dx = 0, dy = 0, dw = int(ol.width), dh = int(ol.height);
        if (m_dstRectSet) {
            // Uses the same clipping and even origin as the source rectangle, but the width and
            // height are not rounded to even.
            dx = std::min<int>(m_dstRect.left, int(ol.width) - 1) & ~1;
            dy = std::min<int>(m_dstRect.top, int(ol.height) - 1) & ~1;
            dw = std::min<int>(m_dstRect.right, int(ol.width)) - dx;
            dh = std::min<int>(m_dstRect.bottom, int(ol.height)) - dy;
            if (dw <= 0 || dh <= 0) return E_INVALIDARG;
        }
        // Example: for a 640x480 output and a 360x640 turned picture, fh = 640*640/360 = 1137,
        // which exceeds 480. So fh is 480, fw = 480*360/640 = 270, dx becomes (370/2)&~1 = 184,
        // and dy stays 0.
        if (quarter) {
            // A turned picture keeps its proportions: fit it inside the rectangle, bars around.
            int fw = dw, fh = int(int64_t(dw) * m_work.h / m_work.w);
            if (fh > dh) {
                fh = dh;
                fw = int(int64_t(dh) * m_work.w / m_work.h);
            }
            // Keeps the sizes even and at least 2, so the chroma planes stay aligned with luma.
            fw = std::max(2, fw & ~1);
            fh = std::max(2, fh & ~1);
            dx += ((dw - fw) / 2) & ~1;
            dy += ((dh - fh) / 2) & ~1;
            // Clamps the size so that, after centring, the picture ends inside the output frame.
            dw = std::min(fw, int(ol.width) - dx);
            dh = std::min(fh, int(ol.height) - dy);
        }
        I420Frame *picture = &m_work;
        // Scales only when the target size differs; otherwise m_work is written out directly.
        // m_spare is reused as the scaling target.
        if (dw != m_work.w || dh != m_work.h) {
            if (!m_spare.Resize(dw, dh)) return E_OUTOFMEMORY;
            if (libyuv::I420Scale(m_work.y(), m_work.w, m_work.u(), m_work.cw(), m_work.v(), m_work.cw(), m_work.w,
                                  m_work.h, m_spare.y(), m_spare.w, m_spare.u(), m_spare.cw(), m_spare.v(),
                                  m_spare.cw(), dw, dh, libyuv::kFilterBilinear) != 0)
                return E_FAIL;
            picture = &m_spare;
        }
        // Any margin the picture will not cover, whether letterbox bars or the area outside a
        // partial destination, is blackened before the picture is written. A full-frame write
        // skips the fill.
        if (dx != 0 || dy != 0 || dw != int(ol.width) || dh != int(ol.height)) FillBlack(dst, ol);
        return Write(*picture, dst, ol, dx, dy) ? S_OK : E_FAIL;
    }

    // Black is Y 16 with chroma 128. YUY2 alternates luma and chroma bytes, so even bytes get 16
    // and odd bytes get 128. The remaining subtypes get all zeros.
    static void FillBlack(BYTE *dst, const FrameLayout &ol)
    {
        const size_t luma = size_t(ol.width) * ol.height;
        switch (ol.fourcc) {
        case MAKEFOURCC('N', 'V', '1', '2'):
        case MAKEFOURCC('I', '4', '2', '0'):
        case MAKEFOURCC('I', 'Y', 'U', 'V'):
            std::memset(dst, 16, luma);
            std::memset(dst + luma, 128, size_t(ol.bytes) - luma);
            break;
        case MAKEFOURCC('Y', 'U', 'Y', '2'):
            for (size_t i = 0; i + 1 < ol.bytes; i += 2) {
                dst[i] = 16;
                dst[i + 1] = 128;
            }
            break;
        default:
            std::memset(dst, 0, size_t(ol.bytes));
            break;
        }
    }

    // Places the picture at (dx, dy). Planar outputs use the frame width as their stride, while
    // YUY2 and RGB use ol.stride with 2, 3 or 4 bytes per pixel. Every caller path makes dx and dy
    // even, so the chroma offsets dx/2 and dy/2 are exact.
    static bool Write(I420Frame &p, BYTE *dst, const FrameLayout &ol, int dx, int dy)
    {
        const int W = int(ol.width), H = int(ol.height), cw = (W + 1) / 2, ch = (H + 1) / 2;
        BYTE *y = dst + size_t(dy) * W + dx;
        switch (ol.fourcc) {
        case MAKEFOURCC('N', 'V', '1', '2'):
            return libyuv::I420ToNV12(p.y(), p.w, p.u(), p.cw(), p.v(), p.cw(), y, W,
                                      dst + size_t(W) * H + size_t(dy / 2) * cw * 2 + dx, cw * 2, p.w, p.h) == 0;
        case MAKEFOURCC('I', '4', '2', '0'):
        case MAKEFOURCC('I', 'Y', 'U', 'V'): {
            BYTE *u = dst + size_t(W) * H, *v = u + size_t(cw) * ch;
            size_t off = size_t(dy / 2) * cw + dx / 2;
            return libyuv::I420Copy(p.y(), p.w, p.u(), p.cw(), p.v(), p.cw(), y, W, u + off, cw, v + off, cw, p.w,
                                    p.h) == 0;
        }
        case MAKEFOURCC('Y', 'U', 'Y', '2'):
            return libyuv::I420ToYUY2(p.y(), p.w, p.u(), p.cw(), p.v(), p.cw(), dst + size_t(dy) * ol.stride + dx * 2,
                                      int(ol.stride), p.w, p.h) == 0;
        case 20:
            return libyuv::I420ToRGB24(p.y(), p.w, p.u(), p.cw(), p.v(), p.cw(), dst + size_t(dy) * ol.stride + dx * 3,
                                       int(ol.stride), p.w, p.h) == 0;
        default:
            return libyuv::I420ToARGB(p.y(), p.w, p.u(), p.cw(), p.v(), p.cw(), dst + size_t(dy) * ol.stride + dx * 4,
                                      int(ol.stride), p.w, p.h) == 0;
        }
    }

    // Each rectangle is read only while its matching flag is set.
    RECT m_srcRect{}, m_dstRect{};
    bool m_srcRectSet = false, m_dstRectSet = false;
    MF_VIDEO_PROCESSOR_MIRROR m_mirror = MIRROR_NONE;
    // Defaults to true, so the input rotation is honoured until SetRotation(ROTATION_NONE) is
    // called.
    bool m_applyRotation = true;
    // Kept between frames so their buffers are reused when the sizes repeat.
    I420Frame m_work, m_spare;
};

// Copies the input sample's first buffer into the caller's sample; needs no media types.
class CSampleCopier final : public CSystemMft
{
  protected:
    // Offers no types and accepts any type.
    HRESULT InputTypeAt(DWORD, IMFMediaType **) override { return MF_E_NO_MORE_TYPES; }
    HRESULT OutputTypeAt(DWORD, IMFMediaType **) override { return MF_E_NO_MORE_TYPES; }
    HRESULT CheckInputType(IMFMediaType *) override { return S_OK; }
    HRESULT CheckOutputType(IMFMediaType *) override { return S_OK; }
    bool NeedsTypes() const override { return false; }

    // ConvertToContiguousBuffer flattens an input made of several buffers, and only output buffer
    // 0 is written. An input longer than that buffer's maximum gives MF_E_BUFFERTOOSMALL, and the
    // current length is set only after a successful copy. Each lock and reference is released in
    // reverse order on every path.
    HRESULT Process(IMFSample *in, IMFSample *out) override
    {
        IMFMediaBuffer *source = nullptr;
        HRESULT hr = in->ConvertToContiguousBuffer(&source);
        if (FAILED(hr)) return hr;
        IMFMediaBuffer *target = nullptr;
        hr = out->GetBufferByIndex(0, &target);
        if (SUCCEEDED(hr)) {
            BYTE *from = nullptr, *to = nullptr;
            DWORD fromLength = 0, toMax = 0;
            hr = source->Lock(&from, nullptr, &fromLength);
            if (SUCCEEDED(hr)) {
                hr = target->Lock(&to, &toMax, nullptr);
                if (SUCCEEDED(hr)) {
                    if (fromLength > toMax) {
                        hr = MF_E_BUFFERTOOSMALL;
                    } else {
                        std::memcpy(to, from, fromLength);
                    }
                    target->Unlock();
                    if (SUCCEEDED(hr)) target->SetCurrentLength(fromLength);
                }
                source->Unlock();
            }
            target->Release();
        }
        source->Release();
        if (SUCCEEDED(hr)) CopySampleProperties(in, out);
        return hr;
    }
};

// *ppv is cleared before allocating, so it stays null on any failure. The final Release drops the
// creating reference after QueryInterface has added the caller's own.
template <class T> HRESULT Create(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto *object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace

HRESULT CreateVideoProcessor(REFIID riid, void **ppv)
{
    return Create<CVideoProcessor>(riid, ppv);
}
HRESULT CreateSampleCopier(REFIID riid, void **ppv)
{
    return Create<CSampleCopier>(riid, ppv);
}

} // namespace systf

// Exposes the copier as an IMFTransform.
HRESULT MFCreateSampleCopierMFT(IMFTransform **ppCopierMFT)
{
    return systf::CreateSampleCopier(IID_IMFTransform, reinterpret_cast<void **>(ppCopierMFT));
}
