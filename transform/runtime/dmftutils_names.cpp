// Constant name tables: GUIDs, camera-control ids, request flags and MFT messages as the
// public constant names, for log lines.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"

namespace
{

// Public values of the kernel-streaming and capture GUIDs the logs name (not needed elsewhere
// by the Media Foundation headers).
constexpr GUID kMediaSubtype(uint32_t d1, uint16_t d2 = 0)
{
    // Builds a GUID from d1 and d2 over a fixed tail that every constant made this way shares; d2
    // is 0 when left out.
    return {d1, d2, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// These local constants carry a trailing underscore that the log text drops: K and WK take the
// address of g##_ but print #g, so each row is named without the underscore.
constexpr GUID KSDATAFORMAT_SUBTYPE_L8_IR_ = kMediaSubtype(0x00000032, 0x0002);
constexpr GUID KSDATAFORMAT_SUBTYPE_L16_IR_ = kMediaSubtype(0x00000051, 0x0002);
constexpr GUID KSDATAFORMAT_SUBTYPE_MJPG_IR_ = kMediaSubtype(0x47504A4D, 0x0002);
constexpr GUID KSPROPSETID_Topology_ = {0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr GUID KSPROPERTYSETID_ExtendedCameraControl_ = {
    0x1CB79112, 0xC0D2, 0x4213, {0x9C, 0xA6, 0xCD, 0x4F, 0xDB, 0x92, 0x79, 0x72}};
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_ = {
    0xC6E13370, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP_ = {
    0xC6E13360, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL_ = {
    0x6A2E0670, 0x28E4, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST_ = {
    0x9D12D198, 0xF86C, 0x4FED, {0xB0, 0x23, 0x5D, 0x87, 0x65, 0x3D, 0xA7, 0x93}};
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_FLASH_ = {
    0x785E8F49, 0x63A2, 0x4144, {0xAB, 0x70, 0xFF, 0xB2, 0x78, 0xFA, 0x26, 0xCE}};
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_VIDEO_STABILIZATION_ = {
    0x43964BD3, 0x7716, 0x404E, {0x8B, 0xE1, 0xD2, 0x99, 0xB2, 0x0E, 0x50, 0xFD}};
constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL_IMAGE_PIN_CAPABILITY_ = {
    0x9D3D7BBF, 0x5C6D, 0x4138, {0xBB, 0x00, 0x58, 0x4E, 0xDD, 0x20, 0xF7, 0xC5}};
constexpr GUID KSPROPERTYSETID_PerFrameSettingControl_ = {
    0xF1F3E261, 0xDEE6, 0x4537, {0xBF, 0xF5, 0xEE, 0x20, 0x6D, 0xB5, 0x4A, 0xAC}};
constexpr GUID KSEVENTSETID_ExtendedCameraControl_ = {
    0x571C92C9, 0x13A2, 0x47E3, {0xA6, 0x49, 0xD2, 0xA7, 0x78, 0x16, 0x63, 0x84}};
constexpr GUID KSEVENTSETID_CameraEvent_ = {
    0x7899B2E0, 0x6B43, 0x4964, {0x9D, 0x2A, 0xA2, 0x1F, 0x40, 0x61, 0xF5, 0x76}};
constexpr GUID PIN_CATEGORY_CAPTURE_ = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr GUID PIN_CATEGORY_STILL_ = {0xFB6C428A, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr GUID PIN_CATEGORY_PREVIEW_ = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
constexpr GUID PINNAME_IMAGE_ = {0x38A0CD98, 0xD49B, 0x4CE8, {0xB4, 0x8A, 0x34, 0x46, 0x67, 0xA1, 0x78, 0x30}};
// The same GUID as PIN_CATEGORY_CAPTURE_, so GetGuidNameW never returns the PINNAME_VIDEO_CAPTURE
// row: the earlier PIN_CATEGORY_CAPTURE row answers for both.
constexpr GUID PINNAME_VIDEO_CAPTURE_ = PIN_CATEGORY_CAPTURE_;
// Likewise equal to PIN_CATEGORY_PREVIEW_; lookups of this GUID return L"PIN_CATEGORY_PREVIEW".
constexpr GUID PINNAME_VIDEO_PREVIEW_ = PIN_CATEGORY_PREVIEW_;
constexpr GUID KSCATEGORY_VIDEO_CAMERA_ = {
    0xE5323777, 0xF976, 0x4F5B, {0x9B, 0x55, 0xB9, 0x46, 0x99, 0xC4, 0x6E, 0x44}};
constexpr GUID IID_IKsControl_ = {0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// One row of kGuidNames. A null name marks a wide-only row that GetGuidName skips while
// GetGuidNameW still matches it; every row has a wname.
struct GuidName {
    const GUID *guid;
    const char *name; // null: wide table only
    const wchar_t *wname;
};

// N makes a row for a library constant named in both forms; L"" #g joins an empty wide literal
// with the stringised name, so the same text becomes a wide literal too.
#define N(g)                                                                                                           \
    {                                                                                                                  \
        &g, #g, L"" #g                                                                                                 \
    }
// K makes a two-form row for a local underscored constant, printed without the underscore.
#define K(g)                                                                                                           \
    {                                                                                                                  \
        &g##_, #g, L"" #g                                                                                              \
    }
// W makes a wide-only row for a library constant.
#define W(g)                                                                                                           \
    {                                                                                                                  \
        &g, nullptr, L"" #g                                                                                            \
    }
// WK makes a wide-only row for a local underscored constant.
#define WK(g)                                                                                                          \
    {                                                                                                                  \
        &g##_, nullptr, L"" #g                                                                                         \
    }
// WIID makes a wide-only row whose GUID comes from the second argument while the printed text is
// "__uuidof(" plus the first argument plus ")", e.g. L"__uuidof(IMFTransform)".
#define WIID(i, g)                                                                                                     \
    {                                                                                                                  \
        &g, nullptr, L"__uuidof(" #i ")"                                                                               \
    }

// Lookup order matters: GUIDs shared by two constants answer with the first.
constexpr GuidName kGuidNames[] = {
    N(MF_MT_MAJOR_TYPE),
    N(MF_MT_SUBTYPE),
    N(MF_MT_ALL_SAMPLES_INDEPENDENT),
    N(MF_MT_FIXED_SIZE_SAMPLES),
    N(MF_MT_COMPRESSED),
    N(MF_MT_SAMPLE_SIZE),
    N(MF_MT_WRAPPED_TYPE),
    N(MF_MT_AUDIO_NUM_CHANNELS),
    N(MF_MT_AUDIO_SAMPLES_PER_SECOND),
    N(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND),
    N(MF_MT_AUDIO_AVG_BYTES_PER_SECOND),
    N(MF_MT_AUDIO_BLOCK_ALIGNMENT),
    N(MF_MT_AUDIO_BITS_PER_SAMPLE),
    N(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE),
    N(MF_MT_AUDIO_SAMPLES_PER_BLOCK),
    N(MF_MT_AUDIO_CHANNEL_MASK),
    N(MF_MT_AUDIO_FOLDDOWN_MATRIX),
    N(MF_MT_AUDIO_WMADRC_PEAKREF),
    N(MF_MT_AUDIO_WMADRC_PEAKTARGET),
    N(MF_MT_AUDIO_WMADRC_AVGREF),
    N(MF_MT_AUDIO_WMADRC_AVGTARGET),
    N(MF_MT_AUDIO_PREFER_WAVEFORMATEX),
    N(MF_MT_AAC_PAYLOAD_TYPE),
    N(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION),
    N(MF_MT_FRAME_SIZE),
    N(MF_MT_FRAME_RATE),
    N(MF_MT_FRAME_RATE_RANGE_MAX),
    N(MF_MT_FRAME_RATE_RANGE_MIN),
    N(MF_MT_PIXEL_ASPECT_RATIO),
    N(MF_MT_DRM_FLAGS),
    N(MF_MT_PAD_CONTROL_FLAGS),
    N(MF_MT_SOURCE_CONTENT_HINT),
    N(MF_MT_VIDEO_CHROMA_SITING),
    N(MF_MT_INTERLACE_MODE),
    N(MF_MT_TRANSFER_FUNCTION),
    N(MF_MT_VIDEO_PRIMARIES),
    N(MF_MT_CUSTOM_VIDEO_PRIMARIES),
    N(MF_MT_YUV_MATRIX),
    N(MF_MT_VIDEO_LIGHTING),
    N(MF_MT_VIDEO_NOMINAL_RANGE),
    N(MF_MT_GEOMETRIC_APERTURE),
    N(MF_MT_MINIMUM_DISPLAY_APERTURE),
    N(MF_MT_PAN_SCAN_APERTURE),
    N(MF_MT_PAN_SCAN_ENABLED),
    N(MF_MT_AVG_BITRATE),
    N(MF_MT_AVG_BIT_ERROR_RATE),
    N(MF_MT_MAX_KEYFRAME_SPACING),
    N(MF_MT_DEFAULT_STRIDE),
    N(MF_MT_PALETTE),
    N(MF_MT_USER_DATA),
    N(MF_MT_AM_FORMAT_TYPE),
    N(MF_MT_MPEG_START_TIME_CODE),
    N(MF_MT_MPEG2_PROFILE),
    N(MF_MT_MPEG2_LEVEL),
    N(MF_MT_MPEG2_FLAGS),
    N(MF_MT_MPEG_SEQUENCE_HEADER),
    N(MF_MT_DV_AAUX_SRC_PACK_0),
    N(MF_MT_DV_AAUX_CTRL_PACK_0),
    N(MF_MT_DV_AAUX_SRC_PACK_1),
    N(MF_MT_DV_AAUX_CTRL_PACK_1),
    N(MF_MT_DV_VAUX_SRC_PACK),
    N(MF_MT_DV_VAUX_CTRL_PACK),
    N(MF_MT_ARBITRARY_HEADER),
    N(MF_MT_ARBITRARY_FORMAT),
    N(MF_MT_IMAGE_LOSS_TOLERANT),
    N(MF_MT_MPEG4_SAMPLE_DESCRIPTION),
    N(MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY),
    N(MF_MT_ORIGINAL_4CC),
    N(MF_MT_ORIGINAL_WAVE_FORMAT_TAG),
    N(MFMediaType_Audio),
    N(MFMediaType_Video),
    N(MFMediaType_Protected),
    N(MFMediaType_SAMI),
    N(MFMediaType_Script),
    N(MFMediaType_Image),
    N(MFMediaType_HTML),
    N(MFMediaType_Binary),
    N(MFMediaType_FileTransfer),
    N(MFVideoFormat_AI44),
    N(MFVideoFormat_ARGB32),
    N(MFVideoFormat_AYUV),
    N(MFVideoFormat_DV25),
    N(MFVideoFormat_DV50),
    N(MFVideoFormat_DVH1),
    N(MFVideoFormat_DVSD),
    N(MFVideoFormat_DVSL),
    N(MFVideoFormat_H264),
    N(MFVideoFormat_I420),
    N(MFVideoFormat_IYUV),
    N(MFVideoFormat_M4S2),
    N(MFVideoFormat_MJPG),
    N(MFVideoFormat_MP43),
    N(MFVideoFormat_MP4S),
    N(MFVideoFormat_MP4V),
    N(MFVideoFormat_MPG1),
    N(MFVideoFormat_MSS1),
    N(MFVideoFormat_MSS2),
    N(MFVideoFormat_NV11),
    N(MFVideoFormat_NV12),
    N(MFVideoFormat_P010),
    N(MFVideoFormat_P016),
    N(MFVideoFormat_P210),
    N(MFVideoFormat_P216),
    N(MFVideoFormat_RGB24),
    N(MFVideoFormat_RGB32),
    N(MFVideoFormat_RGB555),
    N(MFVideoFormat_RGB565),
    N(MFVideoFormat_RGB8),
    N(MFVideoFormat_UYVY),
    N(MFVideoFormat_v210),
    N(MFVideoFormat_v410),
    N(MFVideoFormat_WMV1),
    N(MFVideoFormat_WMV2),
    N(MFVideoFormat_WMV3),
    N(MFVideoFormat_WVC1),
    N(MFVideoFormat_Y210),
    N(MFVideoFormat_Y216),
    N(MFVideoFormat_Y410),
    N(MFVideoFormat_Y416),
    N(MFVideoFormat_Y41P),
    N(MFVideoFormat_Y41T),
    N(MFVideoFormat_YUY2),
    N(MFVideoFormat_YV12),
    N(MFVideoFormat_YVYU),
    N(MFVideoFormat_L8),
    N(MFVideoFormat_L16),
    N(MFVideoFormat_D16),
    N(MFAudioFormat_PCM),
    N(MFAudioFormat_Float),
    N(MFAudioFormat_DTS),
    N(MFAudioFormat_Dolby_AC3_SPDIF),
    N(MFAudioFormat_DRM),
    N(MFAudioFormat_WMAudioV8),
    N(MFAudioFormat_WMAudioV9),
    N(MFAudioFormat_WMAudio_Lossless),
    N(MFAudioFormat_WMASPDIF),
    N(MFAudioFormat_MSP1),
    N(MFAudioFormat_MP3),
    N(MFAudioFormat_MPEG),
    N(MFAudioFormat_AAC),
    N(MFAudioFormat_ADTS),
    N(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES),
    N(MFT_ENUM_HARDWARE_URL_Attribute),
    N(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE),
    N(MF_TRANSFORM_ASYNC),
    N(MF_DEVICESTREAM_STREAM_ID),
    W(MF_DEVICESTREAM_STREAM_CATEGORY),
    WK(PIN_CATEGORY_CAPTURE),
    WK(PIN_CATEGORY_STILL),
    WK(PIN_CATEGORY_PREVIEW),
    WK(PINNAME_IMAGE),
    WK(PINNAME_VIDEO_CAPTURE),
    WK(PINNAME_VIDEO_PREVIEW),
    W(MF_DEVICESTREAM_MAX_FRAME_BUFFERS),
    N(MF_SOURCE_STREAM_SUPPORTS_HW_CONNECTION),
    WK(KSCATEGORY_VIDEO_CAMERA),
    W(MF_DEVICESTREAM_FRAMESERVER_SHARED),
    N(FORMAT_VideoInfo),
    N(FORMAT_VideoInfo2),
    K(KSDATAFORMAT_SUBTYPE_L8_IR),
    K(KSDATAFORMAT_SUBTYPE_L16_IR),
    K(KSDATAFORMAT_SUBTYPE_MJPG_IR),
    WIID(IMFDeviceTransform, IID_IMFDeviceTransform),
    WIID(IMFShutdown, IID_IMFShutdown),
    WIID(IMFMediaEventGenerator, IID_IMFMediaEventGenerator),
    WIID(IMFTransform, IID_IMFTransform),
    WIID(IKsControl, IID_IKsControl_),
    WIID(IMFRealTimeClientEx, IID_IMFRealTimeClientEx),
    WIID(IMFCapturePhotoConfirmation, IID_IMFCapturePhotoConfirmation),
    WIID(IMFGetService, IID_IMFGetService),
    K(KSPROPSETID_Topology),
    K(KSPROPERTYSETID_ExtendedCameraControl),
    K(PROPSETID_VIDCAP_CAMERACONTROL),
    K(PROPSETID_VIDCAP_VIDEOPROCAMP),
    K(PROPSETID_VIDCAP_VIDEOCONTROL),
    K(PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST),
    K(PROPSETID_VIDCAP_CAMERACONTROL_FLASH),
    K(PROPSETID_VIDCAP_CAMERACONTROL_VIDEO_STABILIZATION),
    K(PROPSETID_VIDCAP_CAMERACONTROL_IMAGE_PIN_CAPABILITY),
    K(KSPROPERTYSETID_PerFrameSettingControl),
    K(KSEVENTSETID_ExtendedCameraControl),
    K(KSEVENTSETID_CameraEvent),
};

// Counts, at compile time, the rows that carry a narrow name, for the static_assert below.
constexpr size_t CountNarrow()
{
    size_t n = 0;
    for (const auto &e : kGuidNames)
        n += e.name != nullptr;
    return n;
}
// The two asserts pin the table at 182 rows, 164 with a narrow name and 18 wide-only; adding or
// removing a row, or turning an N into a W, fails the build until these counts are updated.
static_assert(CountNarrow() == 164, "narrow GUID name table has 164 entries");
static_assert(sizeof(kGuidNames) / sizeof(kGuidNames[0]) == 182, "wide GUID name table has 182 entries");

// Indexed directly by property id in GetKsPropertyIdName, so entry i must name id i; reordering or
// removing an entry shifts every later name onto the wrong id.
const wchar_t *const kCameraControlNames[] = {
    L"KSPROPERTY_CAMERACONTROL_PAN",
    L"KSPROPERTY_CAMERACONTROL_TILT",
    L"KSPROPERTY_CAMERACONTROL_ROLL",
    L"KSPROPERTY_CAMERACONTROL_ZOOM",
    L"KSPROPERTY_CAMERACONTROL_EXPOSURE",
    L"KSPROPERTY_CAMERACONTROL_IRIS",
    L"KSPROPERTY_CAMERACONTROL_FOCUS",
    L"KSPROPERTY_CAMERACONTROL_SCANMODE",
    L"KSPROPERTY_CAMERACONTROL_PRIVACY",
    L"KSPROPERTY_CAMERACONTROL_PANTILT",
    L"KSPROPERTY_CAMERACONTROL_PAN_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_TILT_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_ROLL_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_ZOOM_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_EXPOSURE_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_IRIS_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_FOCUS_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_PANTILT_RELATIVE",
    L"KSPROPERTY_CAMERACONTROL_FOCAL_LENGTH",
    L"KSPROPERTY_CAMERACONTROL_AUTO_EXPOSURE_PRIORITY",
};
// The bound of 20 here must match the id < 20 test in GetKsPropertyIdName; a new entry needs both
// changed.
static_assert(sizeof(kCameraControlNames) / sizeof(kCameraControlNames[0]) == 20);

// Indexed directly by VIDEOPROCAMP property id, with the same rule: entry i names id i.
const wchar_t *const kProcAmpNames[] = {
    L"KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS",
    L"KSPROPERTY_VIDEOPROCAMP_CONTRAST",
    L"KSPROPERTY_VIDEOPROCAMP_HUE",
    L"KSPROPERTY_VIDEOPROCAMP_SATURATION",
    L"KSPROPERTY_VIDEOPROCAMP_SHARPNESS",
    L"KSPROPERTY_VIDEOPROCAMP_GAMMA",
    L"KSPROPERTY_VIDEOPROCAMP_COLORENABLE",
    L"KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE",
    L"KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION",
    L"KSPROPERTY_VIDEOPROCAMP_GAIN",
    L"KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER",
    L"KSPROPERTY_VIDEOPROCAMP_DIGITAL_MULTIPLIER_LIMIT",
    L"KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE_COMPONENT",
    L"KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY",
};
// Matches the id < 14 test in GetKsPropertyIdName.
static_assert(sizeof(kProcAmpNames) / sizeof(kProcAmpNames[0]) == 14);

// 47 slots; 36 to 46 have no name.
const wchar_t *const kExtendedControlNames[47] = {
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOFRAMERATE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOMAXFRAMERATE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTRIGGERTIME",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_MAXVIDFPS_PHOTORES",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_OPTIMIZATIONHINT",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ISO",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FIELDOFVIEW",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_CAMERAANGLEOFFSET",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_METADATA",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSPRIORITY",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOCONFIRMATION",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_MCC",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ISO_ADVANCED",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOSTABILIZATION",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_VFR",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FACEDETECTION",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_HISTOGRAM",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_OIS",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_ADVANCEDPHOTO",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_PROFILE",
    L"KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE",
};

// The class id that GetDmftClsidString renders as braced text.
constexpr GUID kDmftClsid = {0x9DF42396, 0x2789, 0x44F7, {0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04}};

// Compares all bytes of both GUIDs, so two GUIDs match only when every field is equal.
bool SameGuid(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace

// Linear search that returns the first row with a narrow name and an equal GUID; null on a miss,
// which AttributeValueToString uses to fall back to GuidToString.
const char *GetGuidName(REFGUID guid)
{
    for (const auto &entry : kGuidNames) {
        if (entry.name && SameGuid(*entry.guid, guid)) return entry.name;
    }
    return nullptr;
}

// Also matches wide-only rows, and returns L"" rather than null on a miss, so the result can be
// printed directly; for example PINNAME_VIDEO_PREVIEW yields L"PIN_CATEGORY_PREVIEW".
const wchar_t *GetGuidNameW(REFGUID guid)
{
    for (const auto &entry : kGuidNames) {
        if (SameGuid(*entry.guid, guid)) return entry.wname;
    }
    return L"";
}

// The braced GUID text is 38 characters plus a terminator, so 40 fits; StringFromGUID2 returns 0
// when the buffer is too small. The wide text is then converted in the ANSI code page, and either
// failure yields an empty string.
std::string GuidToString(REFGUID guid)
{
    WCHAR wide[40] = {};
    if (StringFromGUID2(guid, wide, 40) == 0) return std::string();
    char narrow[40] = {};
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof(narrow), nullptr, &usedDefault) == 0)
        return std::string();
    return std::string(narrow);
}

// Wide-only form of the same rendering, with no code-page conversion; empty on failure.
std::wstring GetDmftClsidString()
{
    WCHAR wide[40] = {};
    if (StringFromGUID2(kDmftClsid, wide, 40) == 0) return std::wstring();
    return std::wstring(wide);
}

// Returns the name of the first table bit present, not of every bit set: flags 0x201 (GET and
// BASICSUPPORT) gives L"KSPROPERTY_TYPE_GET". A value with none of these bits, including 0, gives
// L"Unknow_Flags".
const wchar_t *GetKsPropertyFlagName(ULONG flags)
{
    // Static, so the table is built once and the returned pointers stay valid for the program's
    // life.
    static const struct {
        ULONG bit;
        const wchar_t *name;
    } kFlags[] = {
        {0x1, L"KSPROPERTY_TYPE_GET"},
        {0x2, L"KSPROPERTY_TYPE_SET"},
        {0x100, L"KSPROPERTY_TYPE_SETSUPPORT"},
        {0x200, L"KSPROPERTY_TYPE_BASICSUPPORT"},
        {0x10000000, L"KSPROPERTY_TYPE_TOPOLOGY"},
        {0x10000, L"KSPROPERTY_TYPE_DEFAULTVALUES"},
    };
    for (const auto &f : kFlags) {
        if (flags & f.bit) return f.name;
    }
    return L"Unknow_Flags";
}

// Four outcomes: a known set with an id that has a name gives the name; an extended-control id in
// range whose slot is empty gives L""; an id past the table gives L"Unk_Prop_Id"; any other set
// gives L"". The extended property set and the extended event set share one table.
const wchar_t *GetKsPropertyIdName(REFGUID set, ULONG id)
{
    if (SameGuid(set, KSPROPERTYSETID_ExtendedCameraControl_) || SameGuid(set, KSEVENTSETID_ExtendedCameraControl_)) {
        // Worked case: id 40 in the extended set passes this test but lands in an empty slot, so
        // the result is L""; id 47 gives L"Unk_Prop_Id".
        if (id >= 47) return L"Unk_Prop_Id";
        return kExtendedControlNames[id] ? kExtendedControlNames[id] : L"";
    }
    if (SameGuid(set, PROPSETID_VIDCAP_CAMERACONTROL_)) return id < 20 ? kCameraControlNames[id] : L"Unk_Prop_Id";
    if (SameGuid(set, PROPSETID_VIDCAP_VIDEOPROCAMP_)) return id < 14 ? kProcAmpNames[id] : L"Unk_Prop_Id";
    return L"";
}

// Prints one line for each of nine message types; any other value, such as
// MFT_MESSAGE_NOTIFY_END_STREAMING, prints nothing.
void LogMftMessageName(ULONG messageType)
{
    switch (messageType) {
    case MFT_MESSAGE_COMMAND_FLUSH:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_FLUSH\n");
        break;
    case MFT_MESSAGE_COMMAND_DRAIN:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_DRAIN\n");
        break;
    case MFT_MESSAGE_SET_D3D_MANAGER:
        LogPrint("<DMFT>  MFT_MESSAGE_SET_D3D_MANAGER\n");
        break;
    case MFT_MESSAGE_DROP_SAMPLES:
        LogPrint("<DMFT>  MFT_MESSAGE_DROP_SAMPLES\n");
        break;
    case MFT_MESSAGE_COMMAND_TICK:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_TICK\n");
        break;
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING\n");
        break;
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_END_OF_STREAM\n");
        break;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_START_OF_STREAM\n");
        break;
    case MFT_MESSAGE_COMMAND_MARKER:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_MARKER\n");
        break;
    default:
        break;
    }
}

// Renders one attribute value as text for logs. MF_ATTRIBUTE_TYPE values are the PROPVARIANT
// VARTYPEs, so a vt that differs from type means a mismatched pair and yields an empty string.
std::string AttributeValueToString(MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value)
{
    if (value.vt != VARTYPE(type)) return std::string();
    // Zeroed, so cases that break without writing (a null string or GUID pointer, or blob and
    // IUnknown types) return an empty string.
    char text[256] = {};
    switch (type) {
    case MF_ATTRIBUTE_UINT32:
        std::snprintf(text, sizeof(text), "%u", value.ulVal);
        break;
    case MF_ATTRIBUTE_UINT64: {
        uint64_t v = value.uhVal.QuadPart;
        // Printed signed, then as two signed 32-bit halves; a frame size packed as 1920 and 1080
        // prints "8246337209400  (high: 1920 low: 1080)".
        std::snprintf(text, sizeof(text), "%" PRId64 "  (high: %d low: %d)", int64_t(v), int32_t(uint32_t(v >> 32)),
                      int32_t(uint32_t(v)));
        break;
    }
    case MF_ATTRIBUTE_DOUBLE:
        // Four decimals: 29.97002997 prints as "29.9700".
        std::snprintf(text, sizeof(text), "%.4f", value.dblVal);
        break;
    case MF_ATTRIBUTE_STRING: {
        if (!value.pwszVal) break;
        // The limit of sizeof(text) - 1 leaves the last byte zero, so the text is terminated
        // whenever the conversion fits.
        int n = WideCharToMultiByte(CP_ACP, 0, value.pwszVal, -1, text, sizeof(text) - 1, nullptr, nullptr);
        // A zero result also covers conversion failures other than size; then need may be 0 and
        // the text stays empty.
        if (n <= 0) {
            // Longer than the buffer: convert in full, then cut.
            int need = WideCharToMultiByte(CP_ACP, 0, value.pwszVal, -1, nullptr, 0, nullptr, nullptr);
            if (need > 0) {
                std::string all(size_t(need), '\0');
                WideCharToMultiByte(CP_ACP, 0, value.pwszVal, -1, all.data(), need, nullptr, nullptr);
                // snprintf copies at most 255 bytes plus a terminator, so a long string comes back
                // cut to the buffer.
                std::snprintf(text, sizeof(text), "%s", all.c_str());
            }
        }
        break;
    }
    case MF_ATTRIBUTE_GUID: {
        if (!value.puuid) break;
        // The constant's name when the narrow table has one, else the braced GUID text, so an
        // unlisted subtype still logs as a readable GUID.
        if (const char *name = GetGuidName(*value.puuid)) {
            std::snprintf(text, sizeof(text), "%s", name);
        } else {
            std::snprintf(text, sizeof(text), "%s", GuidToString(*value.puuid).c_str());
        }
        break;
    }
    default:
        break;
    }
    return std::string(text);
}
