/*
 * Implements a one-input, one-output Media Foundation transform skeleton and the frame-size
 * helpers it relies on. Subclasses supply type enumeration, type checks and Process. The base
 * keeps private copies of the types that were set and holds at most one input sample in m_pending
 * between ProcessInput and ProcessOutput, with m_lock guarding all of this. When NeedsTypes is
 * true, the input type must be set before the output type, and an input of a different size clears
 * the output type. GetFrameLayout gives stream info, media types and CLockedFrame the same byte
 * count for each frame.
 */
#include "mftbase.h"

#include <cstring>

#include <propidl.h>

namespace systf
{

bool SubtypeFourcc(REFGUID subtype, DWORD *fourcc)
{
    // The base GUID's first field is swapped for the subtype's, so the comparison only checks that
    // every other field matches the FOURCC-style video base.
    GUID base = MFVideoFormat_NV12;
    base.Data1 = subtype.Data1;
    if (base != subtype) return false;
    *fourcc = subtype.Data1;
    return true;
}

bool GetFrameLayout(DWORD fourcc, UINT32 width, UINT32 height, FrameLayout *layout)
{
    // With both sides at most 16384, the largest frame is 16384*16384*4 = 1073741824 bytes, which
    // still fits the DWORD and UINT32 casts in FrameBytes and MakeVideoType.
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    // Chroma sizes round up for odd sizes: 641x481 gives cw 321 and ch 241.
    const UINT64 w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    FrameLayout l;
    l.fourcc = fourcc;
    l.width = width;
    l.height = height;
    switch (fourcc) {
    case MAKEFOURCC('N', 'V', '1', '2'):
        l.stride = width;
        // Full-size luma plus two quarter-size chroma planes. For 641x481 that is 308321 + 2*77361
        // = 463043 bytes.
        l.bytes = w * h + 2 * cw * ch;
        break;
    case MAKEFOURCC('I', '4', '2', '0'):
    case MAKEFOURCC('I', 'Y', 'U', 'V'):
        l.stride = width;
        l.bytes = w * h + 2 * cw * ch;
        break;
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
        // Each pair of pixels takes 4 bytes, so an odd width is padded: width 641 gives a stride
        // of 1284.
        l.stride = UINT32(cw * 4);
        l.bytes = cw * 4 * h;
        break;
    case 20: // RGB24, rows DWORD-aligned
        // Rounds 3 bytes per pixel up to a multiple of 4: width 641 gives 1923, rounded to 1924.
        l.stride = UINT32((w * 3 + 3) & ~UINT64(3));
        l.bytes = UINT64(l.stride) * h;
        break;
    case 21: // ARGB32
    case 22: // RGB32
        l.stride = width * 4;
        l.bytes = w * 4 * h;
        break;
    default:
        // Any format not listed gets no layout, so callers treat it as compressed or unknown
        // (FrameBytes returns 0).
        return false;
    }
    *layout = l;
    return true;
}

void CopySampleProperties(IMFSample *from, IMFSample *to)
{
    LONGLONG value = 0;
    // Time and duration are copied only when the source has them; otherwise the target keeps what
    // it had.
    if (SUCCEEDED(from->GetSampleTime(&value))) to->SetSampleTime(value);
    if (SUCCEEDED(from->GetSampleDuration(&value))) to->SetSampleDuration(value);
    UINT32 count = 0;
    if (FAILED(from->GetCount(&count))) return;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        PROPVARIANT item;
        PropVariantInit(&item);
        if (SUCCEEDED(from->GetItemByIndex(i, &key, &item))) {
            // GetItem with a null value only tests whether the key exists, so attributes already
            // on `to` win over those of `from`.
            if (FAILED(to->GetItem(key, nullptr))) to->SetItem(key, item);
        }
        // Clears each item whether or not the lookup succeeded, releasing any memory the
        // PROPVARIANT holds.
        PropVariantClear(&item);
    }
}

CSystemMft::CSystemMft()
{
    // If this fails, m_attributes stays null and GetAttributes reports E_OUTOFMEMORY.
    MFCreateAttributes(m_attributes.GetAddressOf(), 4);
}

CSystemMft::~CSystemMft() = default;

STDMETHODIMP CSystemMft::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    // IUnknown is handed out through the IMFTransform base, so every IUnknown query yields the
    // same pointer.
    if (riid == IID_IUnknown || riid == IID_IMFTransform) {
        *ppv = static_cast<IMFTransform *>(this);
    } else if (riid == IID_IMFShutdown) {
        *ppv = static_cast<IMFShutdown *>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP CSystemMft::GetStreamLimits(DWORD *inMin, DWORD *inMax, DWORD *outMin, DWORD *outMax)
{
    if (!inMin || !inMax || !outMin || !outMax) return E_POINTER;
    *inMin = *inMax = *outMin = *outMax = 1;
    return S_OK;
}

STDMETHODIMP CSystemMft::GetStreamCount(DWORD *inputs, DWORD *outputs)
{
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
}

STDMETHODIMP CSystemMft::GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO *info)
{
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    std::memset(info, 0, sizeof(*info));
    // cbSize is 0 for a compressed or unset input type, because FrameBytes finds no layout.
    info->dwFlags = MFT_INPUT_STREAM_WHOLE_SAMPLES | MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER;
    info->cbSize = FrameBytes(m_inputType.Get());
    return S_OK;
}

STDMETHODIMP CSystemMft::GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO *info)
{
    if (!info) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    std::memset(info, 0, sizeof(*info));
    info->dwFlags = MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER |
                    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE;
    // Goes through the virtual OutputSampleBytes so subclasses can report a size other than one
    // packed frame.
    info->cbSize = OutputSampleBytes();
    return S_OK;
}

DWORD CSystemMft::OutputSampleBytes()
{
    return FrameBytes(m_outputType.Get());
}

DWORD CSystemMft::FrameBytes(IMFMediaType *type)
{
    if (!type) return 0;
    GUID subtype;
    DWORD fourcc;
    UINT32 w = 0, h = 0;
    FrameLayout layout;
    // Any missing subtype or size, a subtype that is not FOURCC-based, or an unlisted format
    // yields 0.
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || !SubtypeFourcc(subtype, &fourcc) ||
        FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || !GetFrameLayout(fourcc, w, h, &layout))
        return 0;
    return DWORD(layout.bytes);
}

STDMETHODIMP CSystemMft::GetAttributes(IMFAttributes **attributes)
{
    if (!attributes) return E_POINTER;
    *attributes = nullptr;
    if (!m_attributes) return E_OUTOFMEMORY;
    *attributes = Microsoft::WRL::ComPtr<IMFAttributes>(m_attributes).Detach();
    return S_OK;
}

STDMETHODIMP CSystemMft::GetInputAvailableType(DWORD id, DWORD index, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    return InputTypeAt(index, type);
}

STDMETHODIMP CSystemMft::GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    return OutputTypeAt(index, type);
}

void CSystemMft::InputTypeChanged()
{
    // Runs under m_lock from SetInputType. If there is no output type yet, or the input was just
    // cleared, nothing can be stale.
    if (!m_outputType || !m_inputType) return;
    UINT32 iw = 0, ih = 0, ow = 0, oh = 0;
    MFGetAttributeSize(m_inputType.Get(), MF_MT_FRAME_SIZE, &iw, &ih);
    MFGetAttributeSize(m_outputType.Get(), MF_MT_FRAME_SIZE, &ow, &oh);
    // A missing size reads as 0x0, so a type without MF_MT_FRAME_SIZE on either side also counts
    // as a mismatch unless both lack it.
    if (iw != ow || ih != oh) {
        m_outputType.Reset();
    }
}

STDMETHODIMP CSystemMft::SetInputType(DWORD id, IMFMediaType *type, DWORD flags)
{
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    // A null type skips the check and clears the input type below.
    if (type) {
        HRESULT hr = CheckInputType(type);
        if (FAILED(hr)) return hr;
    }
    // Test-only calls return before the pending check, so they succeed even while a sample is
    // held.
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    // A held sample was accepted under the current type, so the type may not change until it is
    // output or flushed.
    if (m_pending) return MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING;
    m_inputType.Reset();
    if (type) {
        // Keep a copy: callers go on changing their own type object.
        IMFMediaType *copy = nullptr;
        HRESULT hr = MFCreateMediaType(&copy);
        if (FAILED(hr)) return hr;
        type->CopyAllItems(copy);
        m_inputType.Attach(copy);
    }
    // Runs after the new type is stored, so the hook compares it against the current output type.
    InputTypeChanged();
    return S_OK;
}

STDMETHODIMP CSystemMft::SetOutputType(DWORD id, IMFMediaType *type, DWORD flags)
{
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    if (type) {
        // Enforces the order input type first, output type second; clearing with a null type is
        // always allowed.
        if (NeedsTypes() && !m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
        HRESULT hr = CheckOutputType(type);
        if (FAILED(hr)) return hr;
    }
    if (flags & MFT_SET_TYPE_TEST_ONLY) return S_OK;
    m_outputType.Reset();
    if (type) {
        IMFMediaType *copy = nullptr;
        HRESULT hr = MFCreateMediaType(&copy);
        if (FAILED(hr)) return hr;
        type->CopyAllItems(copy);
        m_outputType.Attach(copy);
    }
    return S_OK;
}

STDMETHODIMP CSystemMft::GetInputCurrentType(DWORD id, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_inputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // The caller gets a fresh copy, so changing it never alters the stored type.
    HRESULT hr = MFCreateMediaType(type);
    if (SUCCEEDED(hr)) m_inputType->CopyAllItems(*type);
    return hr;
}

STDMETHODIMP CSystemMft::GetOutputCurrentType(DWORD id, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_outputType) return MF_E_TRANSFORM_TYPE_NOT_SET;
    HRESULT hr = MFCreateMediaType(type);
    if (SUCCEEDED(hr)) m_outputType->CopyAllItems(*type);
    return hr;
}

STDMETHODIMP CSystemMft::GetInputStatus(DWORD id, DWORD *flags)
{
    if (!flags) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    std::lock_guard<std::mutex> lock(m_lock);
    *flags = m_pending ? 0 : MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
}

STDMETHODIMP CSystemMft::GetOutputStatus(DWORD *flags)
{
    if (!flags) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *flags = m_pending ? MFT_OUTPUT_STATUS_SAMPLE_READY : 0;
    return S_OK;
}

STDMETHODIMP CSystemMft::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    switch (message) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        // Dropping the held sample empties the slot, so GetInputStatus accepts data again.
        m_pending.Reset();
        return S_OK;
    case MFT_MESSAGE_SET_D3D_MANAGER:
        // Frames stay in system memory; the manager is not needed.
        return S_OK;
    default:
        // All other messages are accepted and ignored.
        return S_OK;
    }
}

STDMETHODIMP CSystemMft::ProcessInput(DWORD id, IMFSample *sample, DWORD flags)
{
    if (!sample) return E_POINTER;
    if (id != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Only flags of 0 are accepted.
    if (flags != 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    if (NeedsTypes() && (!m_inputType || !m_outputType)) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (m_pending) return MF_E_NOTACCEPTING;
    DWORD buffers = 0;
    // Samples with no buffer are refused, because CLockedFrame always locks buffer 0.
    if (FAILED(sample->GetBufferCount(&buffers)) || buffers == 0) return E_INVALIDARG;
    // The ComPtr adds its own reference, so the caller may release its sample after this call.
    m_pending = sample;
    return S_OK;
}

STDMETHODIMP CSystemMft::ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER *outputs, DWORD *status)
{
    if (!outputs || !status) return E_POINTER;
    *status = 0;
    if (count != 1 || flags != 0) return E_INVALIDARG;
    if (outputs[0].dwStreamID != 0) return MF_E_INVALIDSTREAMNUMBER;
    // Cleared before any check below can return, so the caller never sees a stale status.
    outputs[0].dwStatus = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return MF_E_SHUTDOWN;
    if (NeedsTypes() && (!m_inputType || !m_outputType)) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!m_pending) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (!outputs[0].pSample) return E_INVALIDARG;
    HRESULT hr = Process(m_pending.Get(), outputs[0].pSample);
    // On a stream change the sample stays held, so after the caller sets a new output type the
    // next ProcessOutput processes the same input again.
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        outputs[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
        *status = MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS;
        return hr;
    }
    // A frame that cannot be processed is dropped: the next input starts afresh.
    m_pending.Reset();
    return hr;
}

STDMETHODIMP CSystemMft::Shutdown()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_shutdown = true;
    // Drops the held sample; from now on the transform's calls return MF_E_SHUTDOWN.
    m_pending.Reset();
    return S_OK;
}

STDMETHODIMP CSystemMft::GetShutdownStatus(MFSHUTDOWN_STATUS *status)
{
    if (!status) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_lock);
    // Status is reported only after Shutdown has been called.
    if (!m_shutdown) return MF_E_INVALIDREQUEST;
    *status = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

HRESULT CSystemMft::MakeVideoType(REFGUID subtype, UINT32 width, UINT32 height, IMFMediaType **type)
{
    IMFMediaType *t = nullptr;
    HRESULT hr = MFCreateMediaType(&t);
    if (FAILED(hr)) return hr;
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    // A 0 width or height gives a type with only major type, subtype and interlace mode, as
    // offered before sizes are known.
    if (width && height) {
        MFSetAttributeSize(t, MF_MT_FRAME_SIZE, width, height);
        DWORD fourcc;
        FrameLayout layout;
        // Stride and sample-size attributes are added only for formats GetFrameLayout knows, so
        // compressed subtypes get a frame size alone.
        if (SubtypeFourcc(subtype, &fourcc) && GetFrameLayout(fourcc, width, height, &layout)) {
            t->SetUINT32(MF_MT_DEFAULT_STRIDE, layout.stride);
            t->SetUINT32(MF_MT_SAMPLE_SIZE, UINT32(layout.bytes));
            t->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
            t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
        }
    }
    t->SetUINT32(MF_MT_INTERLACE_MODE, 2); // progressive
    *type = t;
    return S_OK;
}

CLockedFrame::~CLockedFrame()
{
    // m_buffer is non-null only after a successful Lock, so the destructor unlocks exactly once.
    if (m_buffer) m_buffer->Unlock();
}

HRESULT CLockedFrame::Lock(IMFSample *sample, DWORD *maxLength)
{
    // Only the first buffer is used; any further buffers in the sample are ignored.
    HRESULT hr = sample->GetBufferByIndex(0, m_buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    hr = m_buffer->Lock(&data, maxLength, &length);
    // Clearing m_buffer on failure keeps the destructor from unlocking a buffer that was never
    // locked.
    if (FAILED(hr)) m_buffer.Reset();
    return hr;
}

HRESULT CLockedFrame::LockBytes(IMFSample *sample)
{
    DWORD maxLength = 0;
    HRESULT hr = Lock(sample, &maxLength);
    if (FAILED(hr)) return hr;
    // The current length is clamped to the capacity, so readers never go past the locked memory.
    if (length > maxLength) length = maxLength;
    return S_OK;
}

HRESULT CLockedFrame::LockRead(IMFSample *sample, const FrameLayout &layout)
{
    HRESULT hr = LockBytes(sample);
    if (FAILED(hr)) return hr;
    // A short frame is refused: the reader would otherwise run past length.
    if (length < layout.bytes) return MF_E_BUFFERTOOSMALL;
    return S_OK;
}

HRESULT CLockedFrame::LockWrite(IMFSample *sample, const FrameLayout &layout)
{
    DWORD maxLength = 0;
    HRESULT hr = Lock(sample, &maxLength);
    if (FAILED(hr)) return hr;
    // The buffer stays locked on this error; the destructor unlocks it.
    if (maxLength < layout.bytes) return MF_E_BUFFERTOOSMALL;
    length = DWORD(layout.bytes);
    // Setting the current length to exactly one frame tells the consumer how many bytes are valid.
    m_buffer->SetCurrentLength(length);
    return S_OK;
}

} // namespace systf
