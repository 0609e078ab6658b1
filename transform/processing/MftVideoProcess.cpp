/*
 * Wraps the system video processor transform so one frame's geometry can be changed by cropping,
 * rotating and mirroring. MftInit builds the transform under an exclusive SRW hold, and
 * MftShutdown tears it down the same way. The processing and setting methods take the lock shared,
 * so several can run at once but never during an init or shutdown. ProcessSample pushes a frame
 * through the transform into an output sample, then copies the result back over the input sample's
 * buffer. Two zoom paths turn a zoom factor into a source rectangle: one uses pan/tilt with a
 * precomputed size list, the other keeps a fixed crop centre.
 */
#include "processing/MftVideoProcess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <debugapi.h>
#include <ksmedia.h>
#include <objbase.h>
#include <processthreadsapi.h>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"
#include "processing/systransform.h"

namespace
{

// Holds an SRW lock shared for its scope. Release lets a caller drop the hold early, before slow
// work that needs no lock.
class SharedSrw
{
  public:
    explicit SharedSrw(SRWLOCK *lock) : m_lock(lock) { AcquireSRWLockShared(m_lock); }
    ~SharedSrw() { Release(); }
    void Release()
    {
        // The pointer is cleared so that the destructor, running after an early Release, does not
        // release the lock a second time.
        if (m_lock) ReleaseSRWLockShared(m_lock);
        m_lock = nullptr;
    }
    SharedSrw(const SharedSrw &) = delete;
    SharedSrw &operator=(const SharedSrw &) = delete;

  private:
    SRWLOCK *m_lock;
};

// Holds the lock exclusively for the whole scope, with no early release.
class ExclusiveSrw
{
  public:
    explicit ExclusiveSrw(SRWLOCK *lock) : m_lock(lock) { AcquireSRWLockExclusive(m_lock); }
    ~ExclusiveSrw() { ReleaseSRWLockExclusive(m_lock); }
    ExclusiveSrw(const ExclusiveSrw &) = delete;
    ExclusiveSrw &operator=(const ExclusiveSrw &) = delete;

  private:
    SRWLOCK *m_lock;
};

// Rounded down to even, at least 2.
int32_t Even2(int32_t v)
{
    // Masks off the low bit, then raises the result to 2. For example, 7 gives 6, while 1 and -3
    // both give 2.
    return std::max(2, v & ~1);
}

} // namespace

MftVideoProcess::MftVideoProcess()
{
    // Must run before any SharedSrw or ExclusiveSrw touches the lock.
    InitializeSRWLock(&m_srwLock);
}

MftVideoProcess::~MftVideoProcess()
{
    // MftShutdown takes the lock exclusively, so destruction waits for any processing call still
    // holding it shared.
    MftShutdown();
    m_spAllocator.Reset();
    m_spDeviceManager.Reset();
}

HRESULT MftVideoProcess::MftInit(REFGUID inputSubtype, REFGUID outputSubtype, UINT32 uWidth, UINT32 uHeight)
{
    LOG_PREFIXED("enter");
    ExclusiveSrw lock(&m_srwLock);
    // A second init is a no-op even with other formats or sizes. The first configuration stays
    // until MftShutdown runs.
    if (m_pVPMFT) {
        LOG_PREFIXED("m_pVPMFT has been initalized");
        return S_OK;
    }
    LOG_PREFIXED("Do m_pVPMFT initalization, uWidth=%d, uHeight=%d, InputFormat=%ls, OutputFormat=%ls", int(uWidth),
                 int(uHeight), GetGuidNameW(inputSubtype), GetGuidNameW(outputSubtype));
    SystemTransformSetup setup;
    HRESULT hr = SetUpSystemTransform(CLSID_VideoProcessorMFT, inputSubtype, outputSubtype, uWidth, uHeight, &setup);
    // The processor control interface is required; without it the set-up is not adopted and init
    // fails.
    if (SUCCEEDED(hr)) hr = setup.transform.As(&m_spVideoProcessorControl);
    if (SUCCEEDED(hr)) Adopt(std::move(setup), uWidth, uHeight);
    // A failed init leaves no control, so SetZoom and SetMirror then return E_POINTER.
    if (FAILED(hr)) m_spVideoProcessorControl.Reset();
    LOG_PREFIXED("return %#x", unsigned(hr));
    return hr;
}

HRESULT MftVideoProcess::MftShutdown()
{
    LOG_PREFIXED("MftShutdown");
    ExclusiveSrw lock(&m_srwLock);
    // With the flag cleared, ProcessSample takes output samples from the spare or a fresh buffer,
    // not the allocator.
    m_bUseAllocator = 0;
    {
        // This is the only place the spare lock is taken inside the SRW lock. ProcessSample takes
        // it only while not holding the SRW lock, so the two cannot deadlock.
        std::lock_guard<std::mutex> spare(m_spareLock);
        m_spSpareOutput.Reset();
    }
    ReleaseTransform();
    m_spVideoProcessorControl.Reset();
    return S_OK;
}

HRESULT MftVideoProcess::CreateOutputSample(DWORD cbSize, IMFSample **ppSample)
{
    LOG_PREFIXED("Create MediaBuffer Internal");
    LOG_PREFIXED("m_cbOutBufsize: %d", int(cbSize));
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    // The buffer gets max length cbSize and starts with current length zero. The caller receives
    // the sample's single reference.
    HRESULT hr = MFCreateMemoryBuffer(cbSize, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) *ppSample = sample.Detach();
    return hr;
}

HRESULT MftVideoProcess::ProcessSample(IMFSample *pSample)
{
    FunctionTrace trace("MftVideoProcess::ProcessSample");
    try {
        if (!pSample) return E_POINTER;
        ComPtr<IMFSample> outSample;
        HRESULT hr = S_OK;
        // The allocator is used only when the flag is nonzero and an allocator exists; every other
        // case uses the spare-sample path.
        if (m_bUseAllocator && m_spAllocator) {
            hr = m_spAllocator->AllocateSample(outSample.GetAddressOf());
            LOG_PREFIXED("AllocateSample hr=0x%08X", unsigned(hr));
        } else {
            {
                std::lock_guard<std::mutex> spare(m_spareLock);
                // Swapping takes the spare out, so two concurrent calls never share one output
                // sample. A call that finds it empty builds a new one.
                outSample.Swap(m_spSpareOutput);
            }
            ComPtr<IMFMediaBuffer> kept;
            DWORD room = 0;
            // The spare is reused only if its first buffer can hold m_cbOutBufsize. For example, a
            // 1000-byte spare is dropped once m_cbOutBufsize is 1200.
            if (!outSample || FAILED(outSample->GetBufferByIndex(0, kept.GetAddressOf())) ||
                FAILED(kept->GetMaxLength(&room)) || room < m_cbOutBufsize) {
                outSample.Reset();
                hr = CreateOutputSample(m_cbOutBufsize, outSample.GetAddressOf());
            }
        }
        if (FAILED(hr)) return hr;
        if (!outSample) return E_POINTER;

        // m_pVPMFT is null before MftInit and after MftShutdown, which gives E_POINTER here.
        SharedSrw lock(&m_srwLock);
        if (!m_pVPMFT) return E_POINTER;
        {
            Timer timer("MFTProcessInput");
            hr = m_pVPMFT->ProcessInput(0, pSample, 0);
        }
        LOG_PREFIXED("MFTProcessInput hr=0x%08X", unsigned(hr));
        if (FAILED(hr)) return hr;
        // Stream 0 writes into the caller-supplied sample. Any event collection the transform
        // attaches must be released by this code.
        MFT_OUTPUT_DATA_BUFFER output{0, outSample.Get(), 0, nullptr};
        DWORD status = 0;
        {
            Timer timer("MFTProcessOutput");
            hr = m_pVPMFT->ProcessOutput(0, 1, &output, &status);
        }
        // The hold ends before the copy back, so a waiting MftShutdown is not delayed by the copy.
        lock.Release();
        if (output.pEvents) output.pEvents->Release();
        LOG_PREFIXED("MFTProcessOutput hr=0x%08X", unsigned(hr));
        if (FAILED(hr)) return hr;

        ComPtr<IMFMediaBuffer> inBuffer;
        {
            Timer timer("InSample Convert to Buffer");
            hr = pSample->ConvertToContiguousBuffer(inBuffer.GetAddressOf());
        }
        if (FAILED(hr)) return hr;
        {
            Timer timer("Copy output buffer");
            // Writes the output sample's data over the input's contiguous buffer.
            // IMFSample::CopyToBuffer fails when that buffer's max length is below the output's
            // total length.
            hr = outSample->CopyToBuffer(inBuffer.Get());
        }
        if (SUCCEEDED(hr)) LOG_PREFIXED("Copy output buffer to input sample buffer ok");
        // Allocator samples are not kept as the spare. The spare is stored even when the copy
        // failed, since the sample itself is still usable.
        if (!m_bUseAllocator) {
            std::lock_guard<std::mutex> spare(m_spareLock);
            m_spSpareOutput = outSample;
        }
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Walks the heights downward and keeps even width/height pairs whose ratio stays within 0.001 of
// the frame's. For 640x480, maxWidth is 603. Height 452 gives the odd width 603 and is skipped, so
// the first entry is 600x450.
std::vector<ZoomSize> MftVideoProcess::BuildZoomSizeList(UINT32 width, UINT32 height)
{
    std::vector<ZoomSize> list;
    // A frame without area has no crop (and no aspect ratio to keep).
    if (width == 0 || height < 2) return list;
    const double target = double(width) / double(height);
    // Every crop is at least about 6% smaller than the frame, so the list's largest entry still
    // zooms.
    const int64_t maxWidth = int64_t(float(width) / 1.06f);
    const int64_t minWidth = width / 6;
    for (int64_t n = int64_t(height) - 1; n >= 1; --n) {
        const int64_t d = std::llround(double(n) * target);
        if (d < 1 || d > int64_t(width)) continue;
        if (d % 2 != 0) continue;
        if (n % 2 != 0 || d > maxWidth) continue;
        // Widths fall as heights fall, so once a width drops below a sixth of the frame none can
        // follow; the loop stops rather than skipping.
        if (d < minWidth) break;
        const double error = std::fabs(double(d) / double(n) - target);
        if (error > 0.001) continue;
        list.push_back({int32_t(d), int32_t(n), error});
    }
    return list;
}

HRESULT MftVideoProcess::ComputeZoomRect(UINT32 W, UINT32 H, INT32 pan, INT32 tilt, INT32 panRange, INT32 tiltRange,
                                         float multiple, RECT *pRect)
{
    if (!pRect) return E_POINTER;
    if (multiple == 0.0f || multiple < 1.0f || std::isnan(multiple)) return E_INVALIDARG;
    LOG_PREFIXED("multiple=%f", double(multiple));
    const std::vector<ZoomSize> sizes = BuildZoomSizeList(W, H);
    if (sizes.empty()) {
        LOG_PREFIXED("No resolutions found.");
        return E_FAIL;
    }
    const int64_t count = int64_t(sizes.size());
    // Factors 1.03 to 4.0 map to 0..1 and then to 100 steps. For example, 2.515 gives fraction 0.5
    // and step 50.
    const float fraction = (multiple - 1.03f) / 2.97f;
    const int64_t step = std::llround(double(fraction) * 99.0);
    // The step is scaled onto the list, largest crop first. A list of 100 and step 50 gives index
    // 50. Factors outside 1.03..4.0 produce out-of-range indexes, which the clamp pins to the
    // ends.
    int64_t index = std::llround(double((count - 1) * step) / 99.0);
    index = std::clamp<int64_t>(index, 0, count - 1);
    const int64_t w = sizes[size_t(index)].width, h = sizes[size_t(index)].height;
    // The offset formula reduces to pan * spareW / panRange. With W=640, w=600, panRange 200 and
    // pan 50, the offset is 10 and left is 30; pan 100 reaches the right edge at 40.
    const int64_t spareW = int64_t(W) - w, spareH = int64_t(H) - h;

    // A zero range cannot place the crop: it stays centred.
    const int64_t xOffset =
        panRange ? int64_t((panRange * 0.5 + pan) * double(spareW) / panRange - double(spareW) * 0.5) : 0;
    // The sign is reversed from pan, so a positive tilt moves the crop toward the top of the
    // frame.
    const int64_t yOffset =
        tiltRange ? int64_t((tiltRange * 0.5 - tilt) * double(spareH) / tiltRange - double(spareH) * 0.5) : 0;
    // Pan or tilt past its range would move the crop out of the frame: it stops at the edge.
    const int64_t left = std::clamp<int64_t>(spareW / 2 + xOffset, 0, spareW);
    const int64_t top = std::clamp<int64_t>(spareH / 2 + yOffset, 0, spareH);
    pRect->left = LONG(left);
    pRect->top = LONG(top);
    pRect->right = LONG(left + w);
    pRect->bottom = LONG(top + h);
    const double aspect = double(w) / double(h);
    LOG_PREFIXED("SrcRect L:%d T:%d R:%d B:%d, Center:(%d,%d), (Aspect=%.6f,Error=%.6f)", int(pRect->left),
                 int(pRect->top), int(pRect->right), int(pRect->bottom), int((pRect->left + pRect->right) / 2),
                 int((pRect->top + pRect->bottom) / 2), aspect, std::fabs(aspect - double(W) / double(H)));
    return S_OK;
}

HRESULT MftVideoProcess::SetRectangles(RECT *pSrc)
{
    SharedSrw lock(&m_srwLock);
    if (!m_spVideoProcessorControl) return E_POINTER;
    HRESULT hr = m_spVideoProcessorControl->SetSourceRectangle(pSrc);
    if (SUCCEEDED(hr)) {
        // The destination is the whole frame, so the processor scales the crop up to full size;
        // this is what makes the crop a zoom.
        RECT dst{0, 0, LONG(m_uWidth), LONG(m_uHeight)};
        hr = m_spVideoProcessorControl->SetDestinationRectangle(&dst);
    }
    return hr;
}

HRESULT MftVideoProcess::SetZoom(INT32 pan, INT32 tilt, INT32 panRange, INT32 tiltRange, POINT *pOrigin, float multiple,
                                 SIZE *pCrop)
{
    FunctionTrace trace("MftVideoProcess::SetZoom");
    try {
        // One consistent frame size, even when an init runs on another thread.
        UINT32 width = 0, height = 0;
        {
            SharedSrw lock(&m_srwLock);
            width = m_uWidth;
            height = m_uHeight;
        }
        RECT rect{};
        HRESULT hr = ComputeZoomRect(width, height, pan, tilt, panRange, tiltRange, multiple, &rect);
        if (FAILED(hr)) return hr;
        if (pOrigin) *pOrigin = {rect.left, rect.top};
        if (pCrop) *pCrop = {rect.right - rect.left, rect.bottom - rect.top};
        return SetRectangles(&rect);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT MftVideoProcess::SetRotation(UINT32 degrees)
{
    SharedSrw lock(&m_srwLock);
    if (!m_spInputType || !m_pVPMFT) return E_POINTER;
    // The rotation lives in the stored input type. Setting that type again is how it reaches the
    // transform, and later type uses keep it.
    HRESULT hr = m_spInputType->SetUINT32(MF_MT_VIDEO_ROTATION, degrees);
    if (SUCCEEDED(hr)) hr = m_pVPMFT->SetInputType(0, m_spInputType.Get(), 0);
    return hr;
}

HRESULT MftVideoProcess::SetMirror(UINT32 mirrorMode)
{
    SharedSrw lock(&m_srwLock);
    if (!m_spVideoProcessorControl) return E_POINTER;
    // The value is cast to the enum without a range check.
    return m_spVideoProcessorControl->SetMirror(static_cast<MF_VIDEO_PROCESSOR_MIRROR>(mirrorMode));
}

HRESULT MftVideoProcess::CreateAllocator()
{
    HRESULT hr = S_OK;
    // The previous allocator is uninitialized before release, so its samples are not served by two
    // allocators.
    if (m_spAllocator) {
        m_spAllocator->UninitializeSampleAllocator();
        m_spAllocator.Reset();
    }
    hr = MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx,
                                        reinterpret_cast<void **>(m_spAllocator.GetAddressOf()));
    if (FAILED(hr)) {
        ReportReturnHr(__FILE__, __LINE__, hr);
        return hr;
    }
    bool bDxAllocator = false;
    // Configures the allocator from the output type, stream category and device manager set
    // earlier. The D3D flag it reports is not used here.
    hr = ConfigureAllocator(m_spOutputType.Get(), m_streamCategory, m_spDeviceManager.Get(), &bDxAllocator,
                            m_spAllocator.Get());
    if (FAILED(hr)) ReportReturnHr(__FILE__, __LINE__, hr);
    return hr;
}

// ---- zoom road with a locked centre ----

SIZE MftVideoProcess::SearchZoomSize(float multiple, bool lockedRoad)
{
    const int32_t W = int32_t(m_uWidth), H = int32_t(m_uHeight);
    const float A = float(W) / float(H);
    // The ideal crop is the frame divided by the factor. For example, 1920x1080 at 2.0 gives
    // 960x540.
    const float tw = float(W) * (1.0f / multiple), th = float(H) * (1.0f / multiple);
    const bool locked = lockedRoad && m_bCenterLocked;
    const int32_t cx = m_lockedCenter.x, cy = m_lockedCenter.y;
    if (lockedRoad)
        LOG_PREFIXED("CalcForLockedCenter: theoretical %.3f x %.3f (aspect=%.6f)", double(tw), double(th), double(A));
    else
        LOG_PREFIXED("Theoretical Dimensions: width=%.3f, height=%.3f (Aspect=%.6f)", double(tw), double(th),
                     double(A));
    // A locked crop can be at most twice the centre's distance to the nearer edge. For example, a
    // centre at x=400 in 1920 allows a width of 800.
    const int32_t maxW = locked ? std::max(2, 2 * std::min(W - cx, cx)) : W;
    const int32_t maxH = locked ? std::max(2, 2 * std::min(H - cy, cy)) : H;
    // The locked path searches ±30 pixels around the ideal size, the other path ±12.
    const int32_t reach = lockedRoad ? 30 : 12;
    const int32_t cw = int32_t(std::lround(tw)), ch = int32_t(std::lround(th));
    const int32_t wLo = std::max(cw - reach, 2), wHi = std::min(cw + reach, maxW);
    const int32_t hLo = std::max(ch - reach, 2), hHi = std::min(ch + reach, maxH);
    if (lockedRoad) LOG_PREFIXED("search minW:%d, maxW:%d, minH:%d, maxH:%d", wLo, wHi, hLo, hHi);

    auto valid = [&](int32_t w, int32_t h) {
        if (w < 2 || h < 2 || w > maxW || h > maxH) return false;
        // The crop, centred on the locked point, must lie fully inside the frame.
        if (locked && (cx - w / 2 < 0 || cy - h / 2 < 0 || cx + w / 2 > W || cy + h / 2 > H)) return false;
        return true;
    };
    auto cost = [&](int32_t w, int32_t h, float error) {
        // Aspect error weighs far more than size error. For ideal 960x540, the candidate 962x540
        // costs about 0.02 for size but 3.7 for its 0.0037 aspect error.
        float c = (std::fabs(float(h) - th) / th + std::fabs(float(w) - tw) / tw) * 10.0f + error * 1000.0f;
        // The size change since the previous zoom adds cost, which keeps successive zoom steps
        // smooth.
        if (m_lastZoomWidth > 0 && m_lastZoomHeight > 0)
            c += (std::fabs(float(h - m_lastZoomHeight)) / float(m_lastZoomHeight) +
                  std::fabs(float(w - m_lastZoomWidth)) / float(m_lastZoomWidth)) *
                 2.0f;
        return c;
    };
    bool found = false;
    float best = 0;
    SIZE result{0, 0};
    auto consider = [&](int32_t w, int32_t h, bool aspectLimit) {
        if (!valid(w, h)) return;
        const float error = std::fabs(float(w) / float(h) - A);
        if (aspectLimit && error > 0.001f) return;
        const float c = cost(w, h, error);
        if (!found || c < best) {
            found = true;
            best = c;
            result = {w, h};
        }
    };
    for (int32_t wi = wLo; wi <= wHi; ++wi) {
        const int32_t hi = int32_t(std::lround(float(wi) / A));
        if (hi < hLo || hi > hHi) continue;
        // Each width implies a height from the aspect ratio; both are rounded down to even before
        // the 0.001 aspect check.
        consider(wi & ~1, hi & ~1, true);
    }
    // If no candidate keeps the aspect ratio, every even pair in the window is ranked by cost
    // alone.
    if (!found)
        for (int32_t wi = wLo; wi <= wHi; ++wi)
            for (int32_t hi = hLo; hi <= hHi; ++hi)
                consider(wi & ~1, hi & ~1, false);
    // No candidate exists when the window is empty. For example, a locked centre at x=100 at
    // factor 1.0 gives wLo 1890 and wHi 200.
    if (!found) {
        if (lockedRoad) {
            const int32_t allowW = std::max(2, 2 * (locked ? std::min(W - cx, cx) : W / 2));
            const int32_t allowH = std::max(2, 2 * (locked ? std::min(H - cy, cy) : H / 2));
            // Scales the ideal size down uniformly until it fits, keeping the aspect ratio. In the
            // example above, s is about 0.104, giving a crop near 200x112.
            const float s = std::min({1.0f, float(allowH) / th, float(allowW) / tw});
            result = {Even2(int32_t(std::floor(s * tw))), Even2(int32_t(std::floor(s * th)))};
        } else {
            result = {std::min(Even2(cw), Even2(W)), std::min(Even2(ch), Even2(H))};
        }
    }
    // Remembered for the next call's smoothing cost; SetZoom later overwrites it with the final
    // rectangle's size.
    m_lastZoomWidth = int32_t(result.cx);
    m_lastZoomHeight = int32_t(result.cy);
    if (lockedRoad)
        LOG_PREFIXED("CalculateZoomForLockedCenter result: %dx%d (lockedCenter:%d,%d allowed:%dx%d)", int(result.cx),
                     int(result.cy), int(cx), int(cy), maxW, maxH);
    else
        LOG_PREFIXED("Selected Dimensions: %dx%d (Aspect=%.6f Target=%.6f)", int(result.cx), int(result.cy),
                     double(float(result.cx) / float(result.cy)), double(A));
    return result;
}

SIZE MftVideoProcess::CalculateZoomExactDimensions(float multiple)
{
    return SearchZoomSize(multiple, false);
}

SIZE MftVideoProcess::CalculateZoomForLockedCenter(float multiple)
{
    return SearchZoomSize(multiple, true);
}

HRESULT MftVideoProcess::SetZoom(POINT point, float multiple)
{
    if (multiple == 0.0f || multiple < 1.0f || std::isnan(multiple)) return E_INVALIDARG;
    LOG_PREFIXED("point.x=%d, point.y=%d, multiple=%f", int(point.x), int(point.y), double(multiple));
    const int32_t W = int32_t(m_uWidth), H = int32_t(m_uHeight);
    // No frame size yet: nothing to centre on.
    if (W < 2 || H < 2) return E_FAIL;
    // Nothing in this file clears m_bCenterLocked, so after the first call the point argument is
    // ignored.
    if (!m_bCenterLocked) {
        const SIZE first = CalculateZoomExactDimensions(multiple);
        // The point is taken as the top-left of the unlocked ideal crop, and the centre is that
        // point plus half the crop, clamped to the frame. This call also sets the last size that
        // the locked search then smooths toward.
        m_lockedCenter.x = std::clamp<LONG>(point.x + Even2(first.cx) / 2, 0, W);
        m_lockedCenter.y = std::clamp<LONG>(point.y + Even2(first.cy) / 2, 0, H);
        m_bCenterLocked = 1;
        LOG_PREFIXED("Lock center at first call: center=(%d,%d) (from point %d,%d with tmp %dx%d)",
                     int(m_lockedCenter.x), int(m_lockedCenter.y), int(point.x), int(point.y), int(first.cx),
                     int(first.cy));
    }
    const SIZE size = CalculateZoomForLockedCenter(multiple);
    const int32_t cx = m_lockedCenter.x, cy = m_lockedCenter.y;
    RECT rect{cx - size.cx / 2, cy - size.cy / 2, 0, 0};
    rect.right = rect.left + size.cx;
    rect.bottom = rect.top + size.cy;
    LOG_PREFIXED("Construct SrcRect L:%d T:%d R:%d B:%d, multiple:%.2f", int(rect.left), int(rect.top), int(rect.right),
                 int(rect.bottom), double(float(W) / float(size.cx)));
    // Clips one axis to [0, extent]. If fewer than 2 pixels remain, it puts a 2-pixel span one
    // before the original start, pulled back inside if it passes the end. For example, lo -5, hi 1
    // becomes 0..2.
    auto limit = [](LONG &lo, LONG &hi, LONG extent) {
        const LONG unlimitedLo = lo;
        hi = std::min(extent, hi);
        lo = std::max(lo, LONG(0));
        if (hi - lo < 2) {
            lo = unlimitedLo < 2 ? 0 : unlimitedLo - 1;
            hi = lo + 2;
            if (hi > extent) {
                hi = extent;
                lo = extent - 2;
            }
        }
    };
    limit(rect.left, rect.right, W);
    limit(rect.top, rect.bottom, H);
    // Every edge is rounded down to even, so an odd span can lose a pixel. For example, 3..9
    // becomes 2..8.
    rect.left &= ~1;
    rect.top &= ~1;
    rect.right &= ~1;
    rect.bottom &= ~1;
    LOG_PREFIXED("Final SrcRect centered: L:%d T:%d R:%d B:%d Size:%dx%d Center:(%d,%d) Locked:(%d,%d)", int(rect.left),
                 int(rect.top), int(rect.right), int(rect.bottom), int(rect.right - rect.left),
                 int(rect.bottom - rect.top), int((rect.left + rect.right) / 2), int((rect.top + rect.bottom) / 2),
                 int(cx), int(cy));
    m_lastZoomWidth = int32_t(rect.right - rect.left);
    m_lastZoomHeight = int32_t(rect.bottom - rect.top);
    return SetRectangles(&rect);
}

// ---- two-sample and buffer roads ----

HRESULT MftVideoProcess::ProcessSample(IMFSample *pInSample, IMFSample **ppOutSample)
{
    if (!pInSample || !ppOutSample) return E_POINTER;
    HRESULT hr = S_OK;
    // Without a caller sample, one of m_cbOutBufsize bytes is created.
    if (!*ppOutSample) {
        hr = CreateOutputSample(m_cbOutBufsize, ppOutSample);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IMFSample> outSample;
    // The caller's reference is taken over. Whenever both arguments are non-null, *ppOutSample is
    // null on return and the sample is released here.
    outSample.Attach(*ppOutSample);
    *ppOutSample = nullptr;
    {
        // Unlike the in-place ProcessSample, the shared hold covers both transform calls but not
        // the copy below.
        SharedSrw lock(&m_srwLock);
        if (!m_pVPMFT) return E_POINTER;
        hr = m_pVPMFT->ProcessInput(0, pInSample, 0);
        LOG_PREFIXED("MFTProcessInput hr=0x%08X", unsigned(hr));
        if (FAILED(hr)) return hr;
        MFT_OUTPUT_DATA_BUFFER output{0, outSample.Get(), 0, nullptr};
        DWORD status = 0;
        hr = m_pVPMFT->ProcessOutput(0, 1, &output, &status);
        if (output.pEvents) output.pEvents->Release();
        LOG_PREFIXED("MFTProcessOutput hr=0x%08X", unsigned(hr));
        if (FAILED(hr)) return hr;
    }
    LOG_PREFIXED("convert output sample to buffer");
    ComPtr<IMFMediaBuffer> outBuffer, inBuffer;
    hr = outSample->ConvertToContiguousBuffer(outBuffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = pInSample->ConvertToContiguousBuffer(inBuffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("copy output buffer to input sample buffer");
    BYTE *from = nullptr, *to = nullptr;
    DWORD fromLength = 0, toLength = 0;
    hr = outBuffer->Lock(&from, nullptr, &fromLength);
    if (FAILED(hr)) return hr;
    hr = inBuffer->Lock(&to, nullptr, &toLength);
    if (SUCCEEDED(hr)) {
        // Copies the smaller of the two current lengths. For example, 1200 output bytes into a
        // 1000-byte input copies 1000, and the input's current length stays as it was.
        std::memcpy(to, from, std::min(toLength, fromLength));
        inBuffer->Unlock();
    }
    outBuffer->Unlock();
    return hr;
}

HRESULT MftVideoProcess::ConvertBufferToMediaSample(const BYTE *pBuffer, DWORD cbBuffer, LONGLONG sampleTime,
                                                    IMFSample **ppSample)
{
    if (!pBuffer || !ppSample) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateMemoryBuffer(cbBuffer, buffer.GetAddressOf());
    BYTE *data = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // A zero-length buffer skips the copy and yields a sample of current length 0.
        if (cbBuffer) std::memcpy(data, pBuffer, cbBuffer);
        buffer->Unlock();
        hr = buffer->SetCurrentLength(cbBuffer);
    }
    if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = sample->SetSampleTime(sampleTime);
    if (FAILED(hr)) return hr;
    DWORD count = 0, total = 0;
    // These calls only feed the log line, and their results are not checked.
    sample->GetBufferCount(&count);
    sample->GetTotalLength(&total);
    LOG_PREFIXED("convert InBuffer to InSample ok, BufCount=%d, TotalLength=%d", int(count), int(total));
    *ppSample = sample.Detach();
    return S_OK;
}

HRESULT MftVideoProcess::ConvertMediaSampleToBuffer(IMFSample *pSample, BYTE **ppBuffer, DWORD *pcbBuffer)
{
    if (!pSample || !ppBuffer || !pcbBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    *pcbBuffer = 0;
    ComPtr<IMFMediaBuffer> buffer;
    // Outputs are zeroed before this call, so every failure leaves a null pointer and length 0.
    HRESULT hr = pSample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE *data = nullptr;
    DWORD length = 0;
    hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    // At least one byte is allocated, so a zero-length sample still returns a block the caller can
    // free.
    BYTE *copy = static_cast<BYTE *>(CoTaskMemAlloc(length ? length : 1));
    if (copy) std::memcpy(copy, data, length);
    buffer->Unlock();
    if (!copy) return E_OUTOFMEMORY;
    *ppBuffer = copy;
    *pcbBuffer = length;
    return S_OK;
}

HRESULT MftVideoProcess::ProcessBuffer(BYTE *pInBuffer, DWORD cbInBufferSize, LONGLONG sampleTime)
{
    LOG_PREFIXED("enter, cbInBufferSize=%d", int(cbInBufferSize));
    if (!pInBuffer) return E_POINTER;
    HRESULT hr = S_OK;
    try {
        LOG_PREFIXED("convert buffer to sample");
        ComPtr<IMFSample> inSample;
        IMFSample *outSample = nullptr;
        hr = ConvertBufferToMediaSample(pInBuffer, cbInBufferSize, sampleTime, inSample.GetAddressOf());
        if (SUCCEEDED(hr)) {
            LOG_PREFIXED("creat pOutSample");
            // The output sample is sized from the input buffer here, not from m_cbOutBufsize.
            hr = CreateOutputSample(cbInBufferSize, &outSample);
        }
        if (SUCCEEDED(hr)) {
            LOG_PREFIXED("process sample");
            hr = ProcessSample(inSample.Get(), &outSample);
            // ProcessSample takes over the reference and clears outSample, so this releases only a
            // reference it left in place.
            if (outSample) outSample->Release();
        }
        if (SUCCEEDED(hr)) {
            LOG_PREFIXED("convert sample to buffer");
            ComPtr<IMFMediaBuffer> buffer;
            hr = inSample->ConvertToContiguousBuffer(buffer.GetAddressOf());
            BYTE *data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
            if (SUCCEEDED(hr)) {
                LOG_PREFIXED("copy to pInBuffer, cbInBufferSize %d, cbBufferSize %d", int(cbInBufferSize), int(length));
                // The result never grows past the caller's buffer. If it did, the caller's bytes
                // would stay unchanged and E_UNEXPECTED would be returned.
                if (length > cbInBufferSize) {
                    LOG_PREFIXED("copy to pInBuffer fail");
                    hr = E_UNEXPECTED;
                } else {
                    std::memcpy(pInBuffer, data, length);
                }
                buffer->Unlock();
            }
        }
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    LOG_PREFIXED("return %#x\n", unsigned(hr));
    return hr;
}
