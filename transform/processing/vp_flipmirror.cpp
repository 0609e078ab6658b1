/*
 * Mirrors and flips uncompressed frames in place and maps the host's face rectangles the same way.
 * Value 1 mirrors left to right, 2 flips top to bottom and 3 does both; a property change or
 * SetValue sets it under m_lock. ProcessFrame maps the faces, then under m_processLock sends NV12
 * frames through m_videoProcess once per axis. YUY2 frames are converted to NV12, processed,
 * converted back and copied into the original sample. A failure resets the converters, and the
 * wrapper through ResetWrapper.
 */
#include "processing/vp_flipmirror.h"

#include <cstring>

#include <ksmedia.h>

#include "processing/processorhost.h"
#include "runtime/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"

namespace
{

// {F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}: ids 0 mirror and 1 flip.
constexpr GUID kCustomPropertySet = {0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}};
constexpr UINT32 kMirrorHorizontal = 1, kMirrorVertical = 2;

// The converted frame into the frame's own buffer; a buffer without room for it is refused.
HRESULT CopySampleInto(IMFSample *from, IMFSample *to)
{
    Microsoft::WRL::ComPtr<IMFMediaBuffer> source, target;
    HRESULT hr = from->ConvertToContiguousBuffer(source.GetAddressOf());
    if (SUCCEEDED(hr)) hr = to->ConvertToContiguousBuffer(target.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE *in = nullptr, *out = nullptr;
    DWORD length = 0, capacity = 0;
    hr = source->Lock(&in, nullptr, &length);
    if (FAILED(hr)) return hr;
    hr = target->Lock(&out, &capacity, nullptr);
    if (SUCCEEDED(hr)) {
        // Capacity, not current length, decides whether the copy fits; a target that is too small
        // keeps its bytes, and MF_E_BUFFERTOOSMALL is returned after both buffers are unlocked.
        if (capacity >= length)
            memcpy(out, in, length);
        else
            hr = MF_E_BUFFERTOOSMALL;
        target->Unlock();
    }
    source->Unlock();
    // The target's current length is set to the copied length only when the copy happened.
    return SUCCEEDED(hr) ? target->SetCurrentLength(length) : hr;
}

} // namespace

RECT MirrorFlipRect(int value, LONG W, LONG H, const RECT &r)
{
    // Mirroring maps x to W - x and swaps the edges, so at W = 640 a face from 100 to 200 becomes
    // 440 to 540. Value 2 does the same with H on y, 3 does both, and any other value returns the
    // rectangle unchanged.
    switch (value) {
    case 1:
        return {W - r.right, r.top, W - r.left, r.bottom};
    case 2:
        return {r.left, H - r.bottom, r.right, H - r.top};
    case 3:
        return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    default:
        return r;
    }
}

VP_FlipMirror::VP_FlipMirror(IProcessorHost *transform)
    : CSampleVideoProcessor(kCustomPropertySet, 0), m_spDMFT(transform)
{
    m_name = "VP_FlipMirror";
    m_priority = PRIORITY_3;
}

VP_FlipMirror::~VP_FlipMirror()
{
    m_videoProcess.MftShutdown();
    m_spDMFT.Reset();
}

void VP_FlipMirror::OnPropertyChange(IPropertyValue *property)
{
    if (!property) return;
    // Only custom ids 0 and 1 and video-control ids 0 and 3 change the value; every other property
    // is ignored.
    const bool custom = property->Set() == kCustomPropertySet && property->Id() <= 1;
    const bool videoControl =
        property->Set() == PROPSETID_VIDCAP_VIDEOCONTROL && (property->Id() == 0 || property->Id() == 3);
    if (!custom && !videoControl) return;
    PropertyRange range;
    LONGLONG value = 0;
    property->GetRange(&range, &value);
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    // Only the low two bits are kept, and processing is on whenever the reported value differs
    // from the range's default; SetValue instead enables on any non-zero value.
    m_curValue = uint32_t(value) & 3;
    SetEnableProcess(value != range.defaultValue);
    LOG_PREFIXED("m_curValue = %d", int(m_curValue));
}

void VP_FlipMirror::SetValue(uint32_t value)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_curValue = value & 3;
    SetEnableProcess(m_curValue != 0);
    LOG_PREFIXED("m_curValue = %d", int(m_curValue));
}

uint32_t VP_FlipMirror::Value()
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return 0;
    return m_curValue;
}

HRESULT VP_FlipMirror::ChangeMediaType(IMFMediaType *type)
{
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    HandWrapperDevice(&m_videoProcess, m_spDMFT.Get(), m_pOutPin);
    return S_OK;
}

BOOL VP_FlipMirror::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    const bool enabled = m_bEnableProcess.load() != 0;
    LOG_PREFIXED(enabled ? "FlipMirror Enable" : "FlipMirror Disable");
    return enabled;
}

UINT32 VP_FlipMirror::NeedRecreateSample()
{
    return MarkRecreate(FaceRoiValid(m_spDMFT.Get()));
}

HRESULT VP_FlipMirror::ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces)
{
    uint32_t value;
    {
        CProcessorLock::Scope lock(m_lock);
        // The value is copied and m_lock is released at once, so a property change made during the
        // pixel work applies from the next frame.
        if (!lock.Held()) return lock.Result();
        value = m_curValue;
    }
    // Value 0 and compressed frames pass through untouched with S_OK.
    if (value == 0) return S_OK;
    const FrameFacts frameFacts = ReadFrameFacts(type);
    if (!frameFacts.Uncompressed()) return S_OK;
    const UINT32 width = frameFacts.width, height = frameFacts.height;

    std::vector<RECT> mapped;
    for (const RECT &face : CurrentFaces(m_spDMFT.Get()))
        mapped.push_back(MirrorFlipRect(int(value), LONG(width), LONG(height), face));
    // The mapped rectangles are recorded before the pixels are touched, so they stand even if
    // processing then fails; faces is written only on success.
    SetProcessedROIs(mapped, !mapped.empty());

    CProcessorLock::Scope processing(m_processLock);
    if (!processing.Held()) return processing.Result();
    const HRESULT hr = frameFacts.format == FMT_YUY2 ? MirrorYuy2(sample, value, width, height)
                                                     : MirrorNv12(sample, value, width, height);
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("<Mirror> VP_FlipMirror::Process ok");
    *faces = std::move(mapped);
    return S_OK;
}

HRESULT VP_FlipMirror::MirrorNv12(IMFSample *nv12, uint32_t value, UINT32 width, UINT32 height)
{
    HRESULT hr = PrepareWrapper(&m_videoProcess, &m_lock, &m_width, &m_height, MFVideoFormat_NV12, width, height);
    // Value 1 takes a horizontal pass and 2 or 3 a vertical one; value 3 then adds a second,
    // horizontal pass over the same sample.
    if (SUCCEEDED(hr)) hr = m_videoProcess.SetMirror(value == 1 ? kMirrorHorizontal : kMirrorVertical);
    if (SUCCEEDED(hr)) hr = m_videoProcess.ProcessSample(nv12);
    if (SUCCEEDED(hr) && value == 3) {
        hr = m_videoProcess.SetMirror(kMirrorHorizontal);
        if (SUCCEEDED(hr)) hr = m_videoProcess.ProcessSample(nv12);
    }
    if (FAILED(hr)) ResetWrapper(&m_videoProcess, &m_lock, &m_width, &m_height);
    return hr;
}

void VP_FlipMirror::ResetConverters()
{
    m_toNv12.MftShutdown();
    m_toYuy2.MftShutdown();
    m_convertWidth = m_convertHeight = 0;
}

HRESULT VP_FlipMirror::MirrorYuy2(IMFSample *sample, uint32_t value, UINT32 width, UINT32 height)
{
    HRESULT hr = S_OK;
    // The converter pair is rebuilt only when the frame size changes; the sizes that
    // ResetConverters zeroes force a rebuild on the next frame.
    if (m_convertWidth != width || m_convertHeight != height) {
        ResetConverters();
        hr = m_toNv12.MftInit(MFVideoFormat_YUY2, MFVideoFormat_NV12, width, height);
        if (SUCCEEDED(hr)) hr = m_toYuy2.MftInit(MFVideoFormat_NV12, MFVideoFormat_YUY2, width, height);
        if (FAILED(hr)) {
            ResetConverters();
            return hr;
        }
        m_convertWidth = width, m_convertHeight = height;
    }
    Microsoft::WRL::ComPtr<IMFSample> nv12, yuy2;
    // The YUY2 frame is converted to NV12, mirrored there, converted back to YUY2 and copied over
    // the original sample's buffer, so the caller's sample changes in place.
    hr = m_toNv12.ProcessSample(sample, nv12.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MirrorNv12(nv12.Get(), value, width, height);
    if (SUCCEEDED(hr)) hr = m_toYuy2.ProcessSample(nv12.Get(), yuy2.GetAddressOf());
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("<Mirror> copy output buffer to input sample buffer");
        hr = CopySampleInto(yuy2.Get(), sample);
    }
    if (FAILED(hr)) ResetConverters();
    return hr;
}

bool VP_FlipMirror::ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    const uint32_t value = Value();
    // Nothing is mapped when the value is 0, which Value also returns when its lock cannot be
    // taken.
    if (value == 0 || !in || !out) return false;
    *out = MirrorFlipRect(int(value), LONG(width), LONG(height), *in);
    return true;
}
