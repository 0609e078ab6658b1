/*
 * Replaces every frame buffer with a built-in privacy picture while any of three sources (the
 * privacy control, the shutter verdict, the module verdict) holds it on; m_stateLock serialises
 * the enable decision among the three setters. ProcessBuffer runs under m_lock. It looks up the
 * picture for the camera's kind and variant, then serves the last written frame from a cache when
 * size, orientation and CacheKey all match. Otherwise WriteFrame builds the frame, and StoreCache
 * keeps it after a success. MJPG output goes through WriteJpegFrame, which matches the JPEG
 * restart interval that CheckDeviceRestartMarker learns once from the camera's own frames.
 */
#include "processing/vp_privacy.h"

#include <cstring>
#include <new>

#include <ksmedia.h>
#include <libyuv.h>

#include "processing/processorhost.h"
#include "runtime/formatcodes.h"
#include "processing/privacypicture_fit.h"
#include "processing/privacypictures.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"

namespace
{

constexpr ULONG kPropPrivacy = 8;

// Packs kind, variant, picture size, the low 16 bits of the format and the blur flag into one key
// by shifts and XOR. m_preKey is 0 while nothing is cached. The flipped top bit keeps the key of
// any picture whose kind is below 128 from being 0.
uint64_t CacheKey(const PrivacyPictureEntry &p, UINT32 format, UINT32 blur)
{
    return (uint64_t(p.kind) << 56) ^ (uint64_t(p.variant) << 52) ^ (uint64_t(p.width) << 36) ^
           (uint64_t(p.height) << 20) ^ (uint64_t(format & 0xFFFF) << 2) ^ (blur ? 1 : 0) ^ 0x8000000000000000ull;
}

} // namespace

VP_Privacy::VP_Privacy(IProcessorHost *transform)
    : CBufferVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, kPropPrivacy, 0xFFFFFFFF), m_spDMFT(transform)
{
    m_name = "VP_Privacy";
    m_priority = PRIORITY_0;
    // A failed allocation leaves the constructor; the set-up that builds the processor catches it.
    m_workBuf.reset(new BYTE[kWorkBufSize]);
    m_workBufSize = kWorkBufSize;
    // -1 makes the first frame miss the cache, unless the orientation source itself answers -1.
    m_preOrientation = -1;
    // The picture is fitted for the desktop's orientation, which the transform reads.
    if (transform) m_orientationSource = [transform] { return int32_t(transform->GetDisplayOrientation()); };
}

VP_Privacy::~VP_Privacy()
{
    LOG_PREFIXED("~VP_Privacy");
    m_workBuf.reset();
    m_predataBuf.reset();
    m_prewidth = m_preheight = m_predataLen = 0;
    m_spDMFT.Reset();
}

void VP_Privacy::OnPropertyChange(IPropertyValue *property)
{
    if (!property || property->Set() != PROPSETID_VIDCAP_CAMERACONTROL || property->Id() != kPropPrivacy) return;
    PropertyRange range;
    LONGLONG value = 0;
    property->GetRange(&range, &value);
    // Privacy is on whenever the control's value differs from its default, whatever that value is.
    SetPrivacyControl(value != range.defaultValue);
}

bool VP_Privacy::AnySourceOn() const
{
    return m_bPrivacyControlOn.load() || m_EnableShutterOn.load() || m_bModulePrivacyOn.load();
}

void VP_Privacy::SetPrivacyControl(bool on)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_bPrivacyControlOn = on ? 1 : 0;
    if (on) {
        LOG_PREFIXED("Privacy enable");
        EnableProcess();
    } else {
        LOG_PREFIXED("Privacy disable");
        // Switching the control off leaves the picture on while the shutter or the module still
        // asks for it.
        if (!AnySourceOn()) DisableProcess();
    }
}

void VP_Privacy::SetShutterVerdict(bool closed, bool keepOn)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_EnableShutterOn = closed ? 1 : 0;
    // An open verdict never switches off a picture another source asked for.
    if (keepOn || AnySourceOn())
        EnableProcess();
    else
        DisableProcess();
}

void VP_Privacy::SetHardwarePrivacy()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Clearing the shutter flag makes ProcessBuffer pass covered = false, so the picture lookup
    // picks the not-covered variant.
    m_EnableShutterOn = 0;
    EnableProcess();
}

bool VP_Privacy::SetModuleVerdict(bool on)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    // exchange returns the old value, so changed is true only when the stored state really flips:
    // for example, old 1 with on = false gives (true) != false, which is true.
    const bool changed = (m_bModulePrivacyOn.exchange(on ? 1 : 0) != 0) != on;
    if (AnySourceOn())
        EnableProcess();
    else
        DisableProcess();
    return changed;
}

HRESULT VP_Privacy::ChangeMediaType(IMFMediaType *type)
{
    LOG_PREFIXED("enter");
    return CBufferVideoProcessor::ChangeMediaType(type);
}

BOOL VP_Privacy::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    const bool enabled = m_bEnableProcess.load() != 0;
    LOG_PREFIXED(enabled ? "Privacy Enable" : "Privacy Disable");
    return enabled;
}

UINT32 VP_Privacy::NeedRecreateSample()
{
    return MarkRecreate(FaceRoiValid(m_spDMFT.Get()));
}

void VP_Privacy::CheckDeviceRestartMarker(const BYTE *data, UINT32 length, UINT32 format)
{
    if (!m_spDMFT) return;
    CDeviceJpegRestart &device = m_spDMFT->DeviceJpegRestart();
    // The camera's restart interval is learned once, from the first MJPG frame seen while the
    // state is unknown. Later frames only log the stored result.
    if (device.m_devJpegRestartState.load() == kJpegRestartUnknown && format == FMT_MJPG) {
        int64_t interval = 0;
        if (CheckJpegRestartMarker(data, length, &interval)) {
            device.m_devJpegRestartInterval = uint32_t(interval);
            device.m_devJpegRestartState = kJpegRestartPresent;
        } else {
            device.m_devJpegRestartState = kJpegRestartNone;
        }
    }
    LOG_PREFIXED("Jpeg marker: Flag %d, interval %d of device", int(device.m_devJpegRestartState.load()),
                 int(device.m_devJpegRestartInterval.load()));
}

bool VP_Privacy::ServeCached(BYTE *data, UINT32 *length, size_t capacity, uint64_t key)
{
    // The cache is refused when it is empty, when it was made from another key, or when the
    // caller's buffer cannot hold it. Size and orientation are checked by the caller.
    if (!m_predataBuf || m_preKey != key || m_predataLen == 0 || m_predataLen > capacity) return false;
    *length = m_predataLen;
    memcpy(data, m_predataBuf.get(), m_predataLen);
    LOG_PREFIXED("Resize image ok, dataBufLen %d", int(*length));
    return true;
}

void VP_Privacy::StoreCache(const BYTE *data, UINT32 width, UINT32 height, UINT32 length, int32_t orientation,
                            uint64_t key)
{
    // The cache is sized for an uncompressed two-byte-per-pixel frame: 1280 x 720 gives 1,843,200
    // bytes. It is reallocated only when the frame size changes or no buffer exists.
    const size_t room = size_t(width) * height * 2;
    if (width != m_prewidth || height != m_preheight || !m_predataBuf) {
        if (m_predataBuf) LOG_PREFIXED("delete m_predataBuf");
        // A failed allocation leaves capacity 0. The next check then empties the cache rather than
        // failing the frame.
        m_predataBuf.reset(new (std::nothrow) BYTE[room]);
        m_predataCapacity = m_predataBuf ? room : 0;
        LOG_PREFIXED("new m_predataBuf: %#x", unsigned(uintptr_t(m_predataBuf.get())));
    }
    m_prewidth = width;
    m_preheight = height;
    m_preOrientation = orientation;
    // The cache never takes more than its 2 x width x height bytes.
    if (!m_predataBuf || length > m_predataCapacity) {
        m_predataLen = 0;
        m_preKey = 0;
        return;
    }
    memcpy(m_predataBuf.get(), data, length);
    m_predataLen = length;
    m_preKey = key;
}

HRESULT VP_Privacy::ProcessBuffer(BYTE *data, UINT32 width, UINT32 height, UINT32 *length, size_t capacity,
                                  UINT32 format)
{
    FunctionTrace trace("VP_Privacy::Process");
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return lock.Result();
    LOG_PREFIXED("m_dstFormat: %#x", format);
    if (!data || width == 0 || height == 0 || !length || *length == 0) {
        LOG_PREFIXED("input parameter invalid");
        return E_INVALIDARG;
    }
    if (!m_workBuf) {
        LOG_PREFIXED("WorkBuf is NULL");
        return E_POINTER;
    }
    LOG_PREFIXED("m_predataBuf: %#x width: %d height: %d m_prewidth: %d m_preheight: %d",
                 unsigned(uintptr_t(m_predataBuf.get())), int(width), int(height), int(m_prewidth), int(m_preheight));
    // Without an orientation source the picture is fitted for orientation 0.
    const int32_t orientation = m_orientationSource ? m_orientationSource() : 0;
    LOG_PREFIXED("Desktop Orientation = %d, m_preOrientation = %d", orientation, m_preOrientation);
    // This runs before the frame is overwritten, because it must read the camera's own JPEG.
    CheckDeviceRestartMarker(data, *length, format);

    const uint32_t kind = m_privacyImage.load();
    LOG_PREFIXED("m_privacyImage = %d", int(kind));
    const bool covered = m_EnableShutterOn.load() != 0;
    if (kind < 1 || kind > 9 || kind == 2)
        LOG_PREFIXED("m_EnableShutterOn:%d, width:%d, height:%d", int(covered), int(width), int(height));
    const PrivacyPictureEntry picture =
        FindPrivacyPicture(kind, covered, m_spDMFT ? m_spDMFT->PrivacyType() : 0, width, height);
    // E_OUTOFMEMORY stands for any lookup that returns no picture data.
    if (!picture.data) return E_OUTOFMEMORY;
    LOG_PREFIXED("JpegImageWidth %d, device width %d, JpegImageHeight %d, device height %d", int(picture.width),
                 int(width), int(picture.height), int(height));
    const UINT32 blur = m_bAddSampleInternal_Blur.load();
    LOG_PREFIXED("m_bAddSampleInternal_Blur = %d", int(blur));

    const uint64_t key = CacheKey(picture, format, blur);
    // A cache hit needs the same frame size and orientation as the stored copy, as well as the
    // same key. Any change to one of them forces a new fit.
    if (width == m_prewidth && height == m_preheight && orientation == m_preOrientation &&
        ServeCached(data, length, capacity, key))
        return S_OK;
    HRESULT hr = WriteFrame(picture, data, width, height, length, capacity, format, orientation);
    // Only a frame that was written successfully is cached, so a failure never leaves a bad copy
    // to be served later.
    if (SUCCEEDED(hr)) StoreCache(data, width, height, *length, orientation, key);
    return hr;
}

HRESULT VP_Privacy::WriteFrame(const PrivacyPictureEntry &picture, BYTE *data, UINT32 width, UINT32 height,
                               UINT32 *length, size_t capacity, UINT32 format, int32_t orientation)
{
    const UINT32 blur = m_bAddSampleInternal_Blur.load();
    // With the blur flag set, every format, MJPG included, goes through the resize path below.
    // Only unblurred MJPG keeps the JPEG-specific path.
    if (!blur && format == FMT_MJPG) {
        // A device interval of 0 is used unless the restart state is marked present. The JPEG path
        // then matches a picture without restart markers.
        const int64_t device =
            m_spDMFT && m_spDMFT->DeviceJpegRestart().m_devJpegRestartState.load() == kJpegRestartPresent
                ? int64_t(m_spDMFT->DeviceJpegRestart().m_devJpegRestartInterval.load())
                : 0;
        return WriteJpegFrame(picture, data, width, height, length, capacity, device);
    }
    if (!blur && format != FMT_NV12 && format != FMT_YUY2) {
        // No picture road for this format: a black frame rather than a live one.
        memset(data, 0, *length);
        return S_OK;
    }
    UINT32 size = UINT32(picture.length);
    // The picture is decoded from its stored JPEG and fitted into the caller's buffer in the
    // output format, for the given orientation. On entry, size holds the picture's byte length; on
    // success, it holds the written length.
    if (!ResizePrivacyImage(picture.data, picture.width, picture.height, FMT_MJPG, data, capacity, width, height,
                            format, 0, &size, 0, 0, orientation)) {
        LOG_PREFIXED("Resize image fail");
        return E_FAIL;
    }
    *length = size;
    m_privacyJpegInterval = 0;
    // Flag 1 means no restart marker and 2 means one was found. Blurred output is marked 1 without
    // being scanned.
    if (blur) {
        m_privacyJpegFlag = 1;
    } else {
        int64_t interval = 0;
        m_privacyJpegFlag = CheckJpegRestartMarker(data, size, &interval) ? 2 : 1;
        m_privacyJpegInterval = interval;
    }
    LOG_PREFIXED("Privacy Jpeg interval %d after resize2, origin jpeg image interval %d, Privacy Flag %d when weight "
                 "dismatch",
                 int(m_privacyJpegInterval),
                 m_spDMFT ? int(m_spDMFT->DeviceJpegRestart().m_devJpegRestartInterval.load()) : 0,
                 int(m_privacyJpegFlag));
    LOG_PREFIXED("Resize image ok, dataBufLen %d", int(*length));
    return S_OK;
}

// MJPG output stays MJPG: the picture's JPEG as it is when its size and restart interval match
// the camera's, else the fitted picture encoded again with the camera's interval.
HRESULT VP_Privacy::WriteJpegFrame(const PrivacyPictureEntry &picture, BYTE *data, UINT32 width, UINT32 height,
                                   UINT32 *length, size_t capacity, int64_t deviceInterval)
{
    LOG_PREFIXED("origin jpeg image ok");
    int64_t pictureInterval = 0;
    // The stored picture is scanned first, so the decision below compares its interval with the
    // camera's.
    m_privacyJpegFlag = CheckJpegRestartMarker(picture.data, picture.length, &pictureInterval) ? 2 : 1;
    m_privacyJpegInterval = pictureInterval;
    LOG_PREFIXED("Privacy Jpeg interval %d, origin jpeg image interval %d, Privacy Flag %d, ResizeContext %d",
                 int(pictureInterval), int(deviceInterval), int(m_privacyJpegFlag), 0);
    // The stored JPEG is copied unchanged only when its interval and size both equal the camera's
    // and it fits the buffer. Any mismatch re-encodes it.
    if (pictureInterval == deviceInterval && picture.width == width && picture.height == height &&
        picture.length <= capacity) {
        memcpy(data, picture.data, picture.length);
        *length = UINT32(picture.length);
    } else {
        LOG_PREFIXED("The interval of privacy image is not same with origin jpeg image of device.");
        const uint64_t yuy2Bytes = uint64_t(width) * height * 2;
        UINT32 size = UINT32(picture.length);
        // The decode target is the work buffer, not the frame, so the frame stays untouched if the
        // resize fails. A frame needing more than kWorkBufSize bytes of YUY2 is refused.
        if (yuy2Bytes > m_workBufSize ||
            !ResizePrivacyImage(picture.data, picture.width, picture.height, FMT_MJPG, m_workBuf.get(), m_workBufSize,
                                width, height, FMT_YUY2, 0, &size, 0, 0, 0)) {
            LOG_PREFIXED("Resize image in change privacy interval fail");
            return E_FAIL;
        }
        std::vector<uint8_t> argb(size_t(width) * height * 4), rgb(size_t(width) * height * 3);
        // libyuv converts YUY2 to four-byte ARGB and then to three-byte RAW, the packed form
        // handed to the encoder.
        libyuv::YUY2ToARGB(m_workBuf.get(), int(width) * 2, argb.data(), int(width) * 4, int(width), int(height));
        libyuv::ARGBToRAW(argb.data(), int(width) * 4, rgb.data(), int(width) * 3, int(width), int(height));
        // The encoder is given the camera's interval cut to 16 bits, so the new JPEG carries the
        // same restart spacing.
        const std::vector<uint8_t> jpeg = EncodeJpeg422(rgb.data(), width, height, uint16_t(deviceInterval));
        if (jpeg.empty() || jpeg.size() > capacity) {
            LOG_PREFIXED("Resize image in change privacy interval fail");
            return E_FAIL;
        }
        memcpy(data, jpeg.data(), jpeg.size());
        *length = UINT32(jpeg.size());
    }
    int64_t written = 0;
    m_privacyJpegInterval = 0;
    // The written output is scanned again, so the flag and interval describe what actually left in
    // the frame on either branch.
    m_privacyJpegFlag = CheckJpegRestartMarker(data, *length, &written) ? 2 : 1;
    m_privacyJpegInterval = written;
    LOG_PREFIXED("Privacy Jpeg interval %d after resize1, origin jpeg image interval %d, Privacy Flag %d",
                 int(m_privacyJpegInterval), int(deviceInterval), int(m_privacyJpegFlag));
    return S_OK;
}
