/*
 * Measures the mean luma of each frame the shutter processor is handed and turns it into a
 * covered-lens verdict, for a limited run of frames after arming. Every processing form reaches
 * Measure through ProcessBuffer, which only reads the bytes and leaves the length as it came.
 * Measure counts frames in m_sampleNum and disables itself after kMeasuredFrames frames or when
 * the face-auth registry value is 2. Otherwise it compares the mean with m_iBlackThreshold and
 * publishes the verdict both to the transform and to the out pin's VP_Privacy processor. Arm
 * clears the count and enables the processor again.
 */
#include "processing/vp_swshutter.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <ksmedia.h>

#include "processing/processorhost.h"
#include "runtime/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vp_privacy.h"
#include "processing/vphelpers.h"
#include "runtime/registry.h"

namespace
{

constexpr ULONG kPropPrivacy = 8;
// On a little-endian machine, masking a word loaded with memcpy keeps the bytes at even offsets,
// which are the luma bytes of YUY2.
constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;

// Sum of the bytes (or of the even bytes only): sixteen at a time with the SSE2 sum of absolute
// differences against zero where the machine has it, else eight at a time in 16-bit lanes.
uint64_t SumBytes(const BYTE *p, size_t count, bool evenOnly)
{
    uint64_t total = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Masking with 0x00FF per 16-bit lane keeps only the even-offset bytes, while masking with
    // 0xFF keeps every byte.
    const __m128i mask = evenOnly ? _mm_set1_epi16(0x00FF) : _mm_set1_epi8(char(0xFF));
    // Four independent sums keep the adds from waiting on each other.
    __m128i acc[4] = {zero, zero, zero, zero};
    auto load = [&](size_t at) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at)), mask);
    };
    // Each _mm_sad_epu8 against zero yields two 64-bit sums of eight bytes, so one pass adds 64
    // bytes spread over the four accumulators.
    for (; i + 64 <= count; i += 64)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(load(i + 16 * k), zero));
    for (; i + 16 <= count; i += 16)
        acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(load(i), zero));
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
    // Folds both 64-bit halves into total; i now sits on the last multiple of 16 not past count,
    // and the scalar loops below take the rest.
    total = uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#endif
    while (i + 8 <= count) {
        uint64_t lanes = 0;
        // Caps each batch at 128 words so no 16-bit lane can overflow: a lane gains at most 510
        // per word (255 with evenOnly), and 128 × 510 = 65280 < 65536. The count & ~7 bound keeps
        // every batch to whole words.
        const size_t end = std::min(count & ~size_t(7), i + 8 * 128);
        for (; i < end; i += 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            lanes += evenOnly ? (w & kEvenBytes) : (w & kEvenBytes) + ((w >> 8) & kEvenBytes);
        }
        total += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
    }
    // i is even here, so i % 2 matches the byte's offset parity for the tail of fewer than eight
    // bytes.
    for (; i < count; ++i)
        if (!evenOnly || i % 2 == 0) total += p[i];
    return total;
}

} // namespace

bool MeanLuma(const BYTE *data, size_t length, UINT32 width, UINT32 height, UINT32 format, uint32_t *mean)
{
    // The product is taken in 64 bits so that a large frame cannot wrap before it is compared with
    // length. Example: a 4 x 2 YUY2 frame needs 16 bytes, and its mean is the sum of the 8 even
    // bytes divided by 8, truncated.
    const uint64_t n = uint64_t(width) * height;
    if (!data || n == 0) return false;
    uint64_t sum = 0;
    if (format == FMT_NV12) {
        if (length < n) return false;
        FunctionTrace trace("VP_SwShutter::CalYMeanFromNV12");
        sum = SumBytes(data, size_t(n), false);
    } else if (format == FMT_YUY2) {
        if (length < 2 * n) return false;
        FunctionTrace trace("VP_SwShutter::CalYMeanFromYUY2");
        sum = SumBytes(data, size_t(2 * n), true);
    } else {
        return false;
    }
    *mean = uint32_t(sum / n);
    return true;
}

// Attaches to the camera-control privacy property with YUY2 as the format until a type arrives,
// and starts enabled so the first frames are measured.
VP_SwShutter::VP_SwShutter(IProcessorHost *transform)
    : CBufferVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, kPropPrivacy, FMT_YUY2), m_spDMFT(transform)
{
    m_name = "VP_SwShutter";
    m_priority = PRIORITY_0;
    EnableProcess();
}

VP_SwShutter::~VP_SwShutter()
{
    m_spDMFT.Reset();
}

void VP_SwShutter::OnPropertyChange(IPropertyValue *)
{
    LOG_PREFIXED("enter");
}

void VP_SwShutter::Arm()
{
    m_sampleNum = 0;
    EnableProcess();
}

BOOL VP_SwShutter::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    const bool enabled = m_bEnableProcess.load() != 0;
    LOG_PREFIXED(enabled ? "SwShutter Enable" : "SwShutter Disable");
    return enabled;
}

HRESULT VP_SwShutter::ProcessBuffer(BYTE *data, UINT32 width, UINT32 height, UINT32 *length, size_t, UINT32 format)
{
    // A null length is passed as 0, which Measure rejects with E_INVALIDARG.
    return Measure(data, width, height, length ? *length : 0, format);
}

// The transform's shutter state: the privacy control refuses a change while it is closed, the
// pins' privacy logic reads it.
void VP_SwShutter::PublishVerdict(bool closed)
{
    if (!m_spDMFT) return;
    m_spDMFT->SetShutterClosed(closed);
}

HRESULT VP_SwShutter::Measure(const BYTE *data, UINT32 width, UINT32 height, UINT32 length, UINT32 format)
{
    LOG_PREFIXED("enter");
    if (!data || width == 0 || height == 0 || length == 0) {
        LOG_PREFIXED("input parameter invalid");
        return E_INVALIDARG;
    }
    ULONGLONG faceAuth = 0;
    if (m_spDMFT && ReadRegistryQWord(m_spDMFT->SavedValuesKey(), L"EXT_FACEAUTHMODE", &faceAuth)) {
        LOG_PREFIXED("ReadRegistryQWord %ls: %d", L"EXT_FACEAUTHMODE", int(faceAuth));
        // Face-auth mode 2 stops measuring and clears the count but leaves the last verdict
        // standing.
        if (faceAuth == 2) {
            DisableProcess();
            m_sampleNum = 0;
            return S_OK;
        }
    }
    // fetch_add returns the count before the increment, so counts 0 through 30 are measured. The
    // next call disables the processor and sets the flag to open without publishing that verdict.
    const uint32_t measured = m_sampleNum.fetch_add(1);
    if (measured >= kMeasuredFrames) {
        DisableProcess();
        m_bShutterClosed = 0;
        m_sampleNum = 0;
        return S_OK;
    }
    uint32_t mean = 0;
    // Only a whole NV12 or YUY2 frame gives a verdict; anything else leaves the last one standing.
    if (!MeanLuma(data, length, width, height, format, &mean)) return S_OK;

    VP_Privacy *privacy = nullptr;
    if (m_pOutPin) privacy = dynamic_cast<VP_Privacy *>(m_pOutPin->GetVideoProcessor("VP_Privacy"));
    const uint32_t threshold = m_iBlackThreshold.load();
    // While the transform's privacy is on, the verdict is open whatever the mean, and VP_Privacy
    // is switched to hardware privacy instead.
    if (m_spDMFT && m_spDMFT->EPrivacyOn()) {
        m_bShutterClosed = 0;
        PublishVerdict(false);
        if (privacy) privacy->SetHardwarePrivacy();
        return S_OK;
    }
    const bool autoExposure = !m_spDMFT || m_spDMFT->AutoAE();
    // The frame counts as closed only when it is both dark and under auto exposure, or when there
    // is no transform. With threshold 20, a mean of 12 closes; with threshold 0 nothing ever does.
    if (mean < threshold && autoExposure) {
        LOG_PREFIXED("<ECP> Sample Num: %d, Current nYMeans is %d, and is small than m_iBlackThreshold(%d).",
                     int(measured + 1), int(mean), int(threshold));
        m_bShutterClosed = 1;
        PublishVerdict(true);
        if (privacy) privacy->SetShutterVerdict(true, false);
    } else {
        LOG_PREFIXED("<ECP> Sample Num: %d, Current nYMeans is %d, and is big than m_iBlackThreshold(%d).",
                     int(measured + 1), int(mean), int(threshold));
        m_bShutterClosed = 0;
        PublishVerdict(false);
        if (privacy) privacy->SetShutterVerdict(false, m_spDMFT && m_spDMFT->PrivacyShutterOn());
    }
    return S_OK;
}
