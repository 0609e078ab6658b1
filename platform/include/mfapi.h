// Media Foundation platform functions, attribute keys, major types and subtypes.
#pragma once

#include "amvideo.h"
#include "mfobjects.h"

// MF_VERSION puts the SDK version in the high 16 bits and the API version in the low 16: (0x0002
// << 16) | 0x0070 = 0x00020070. It is the value passed to MFStartup.
#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION (MF_SDK_VERSION << 16 | MF_API_VERSION)
// LITE is the same bit as NOSOCKET. FULL is zero and is MFStartup's default for dwFlags.
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Pairs with MFShutdown (next).
HRESULT MFStartup(ULONG Version, DWORD dwFlags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// Work queues. The platform queues all share one thread pool; allocated queues and serial
// queues run their items one at a time, in order.
#define MFASYNC_CALLBACK_QUEUE_UNDEFINED 0x00000000
// The platform queues are the small ids 1 to 5 and 7; no 6 is defined here. UNDEFINED (0) names no
// queue.
#define MFASYNC_CALLBACK_QUEUE_STANDARD 0x00000001
#define MFASYNC_CALLBACK_QUEUE_RT 0x00000002
#define MFASYNC_CALLBACK_QUEUE_IO 0x00000003
#define MFASYNC_CALLBACK_QUEUE_TIMER 0x00000004
#define MFASYNC_CALLBACK_QUEUE_MULTITHREADED 0x00000005
#define MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION 0x00000007
// PRIVATE_MASK selects the high 16 bits of a queue id. ALL sets every bit.
#define MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK 0xFFFF0000
#define MFASYNC_CALLBACK_QUEUE_ALL 0xFFFFFFFF
// Single-bit flags (1, 2, 4, 8, 16) that an asynchronous callback can combine with OR.
#define MFASYNC_FAST_IO_PROCESSING_CALLBACK 0x00000001
#define MFASYNC_SIGNAL_CALLBACK 0x00000002
#define MFASYNC_BLOCKING_CALLBACK 0x00000004
#define MFASYNC_REPLY_CALLBACK 0x00000008
#define MFASYNC_LOCALIZE_REMOTE_CALLBACK 0x00000010

// Writes the id of a new queue through pdwWorkQueue. As stated above, an allocated queue runs its
// items one at a time, in order.
HRESULT MFAllocateWorkQueue(DWORD *pdwWorkQueue);
// Creates a serial queue on top of dwWorkQueue and writes its id through pdwWorkQueue. Its items
// run one at a time, in order.
HRESULT MFAllocateSerialWorkQueue(DWORD dwWorkQueue, DWORD *pdwWorkQueue);
// Lock and Unlock must be balanced for each queue id.
HRESULT MFLockWorkQueue(DWORD dwWorkQueue);
HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue);
// Queues pCallback with pState on dwQueue. MFPutWorkItem2 adds a priority. MFPutWorkItemEx instead
// takes an IMFAsyncResult that already carries the callback and state.
HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback *pCallback, IUnknown *pState);
HRESULT MFPutWorkItem2(DWORD dwQueue, LONG Priority, IMFAsyncCallback *pCallback, IUnknown *pState);
HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult *pResult);
// Bundles object, callback and state into one result. That result is what MFPutWorkItemEx queues
// and what MFInvokeCallback (next) delivers to its callback.
HRESULT MFCreateAsyncResult(IUnknown *punkObject, IMFAsyncCallback *pCallback, IUnknown *punkState,
                            IMFAsyncResult **ppAsyncResult);
HRESULT MFInvokeCallback(IMFAsyncResult *pAsyncResult);
// Writes the task id of a queue through pdwTaskId.
HRESULT MFGetWorkQueueMMCSSTaskId(DWORD dwWorkQueueId, LPDWORD pdwTaskId);

// Objects.
HRESULT MFCreateAttributes(IMFAttributes **ppMFAttributes, UINT32 cInitialSize);
// Each creator returns a new object through its out pointer. Under COM rules the caller releases
// it.
HRESULT MFCreateMediaType(IMFMediaType **ppMFType);
HRESULT MFCreateSample(IMFSample **ppIMFSample);
// cbMaxLength is the buffer's capacity in bytes.
HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer **ppBuffer);
// cbAligment takes one of the MF_*_BYTE_ALIGNMENT values below, which hold the alignment minus
// one. For 16-byte alignment pass MF_16_BYTE_ALIGNMENT (0x0f), not 16.
HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer **ppBuffer);
// dwFourCC is a DWORD format code such as a MAKEFOURCC value, not a subtype GUID. fBottomUp
// selects the row order.
HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp, IMFMediaBuffer **ppBuffer);
HRESULT MFCreateEventQueue(IMFMediaEventQueue **ppMediaEventQueue);
// Builds an event from its type, an extended-type GUID, a status and an optional value.
HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT *pvValue,
                           IMFMediaEvent **ppEvent);
// Writes a reset token through resetToken alongside the new device manager.
HRESULT MFCreateDXGIDeviceManager(UINT *resetToken, IMFDXGIDeviceManager **ppDeviceManager);
// riid chooses which interface of the new allocator is written through ppSampleAllocator.
HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void **ppSampleAllocator);

// Alignment arguments of MFCreateAlignedMemoryBuffer (alignment - 1).
#define MF_1_BYTE_ALIGNMENT 0x00000000
// Each value is a power of two minus one, so an address meets the alignment when (address & value)
// == 0. For MF_64_BYTE_ALIGNMENT (0x3f), address 0x1040 passes and 0x1020 fails.
#define MF_2_BYTE_ALIGNMENT 0x00000001
#define MF_4_BYTE_ALIGNMENT 0x00000003
#define MF_8_BYTE_ALIGNMENT 0x00000007
#define MF_16_BYTE_ALIGNMENT 0x0000000f
#define MF_32_BYTE_ALIGNMENT 0x0000001f
#define MF_64_BYTE_ALIGNMENT 0x0000003f
#define MF_128_BYTE_ALIGNMENT 0x0000007f
#define MF_256_BYTE_ALIGNMENT 0x000000ff
#define MF_512_BYTE_ALIGNMENT 0x000001ff

// The AM_MEDIA_TYPE representation of media types (IMFMediaType::GetRepresentation with
// AM_MEDIA_TYPE_REPRESENTATION, FORMAT_VideoInfo or FORMAT_VideoInfo2) and back.
DEFINE_GUID(AM_MEDIA_TYPE_REPRESENTATION, 0xe2e42ad2, 0x132c, 0x491e, 0xa2, 0x68, 0x3c, 0x7c, 0x2d, 0xca, 0x18, 0x1f);
// Fills pMFType from the AM_MEDIA_TYPE; it is the reverse of MFCreateAMMediaTypeFromMFMediaType
// below.
HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType *pMFType, const AM_MEDIA_TYPE *pAMType);
// The block and the structure are CoTaskMem allocations; FreeRepresentation frees both.
HRESULT MFCreateAMMediaTypeFromMFMediaType(IMFMediaType *pMFType, GUID guidFormatBlockType, AM_MEDIA_TYPE **ppAMType);
// Converts between the average time per frame (in MFTIME's 100-ns units) and a
// numerator/denominator frame rate. For 30 frames per second the time per frame is 10,000,000 /
// 30, about 333,333 units.
HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32 *punNumerator, UINT32 *punDenominator);
HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64 *punAverageTimePerFrame);

// 100-ns system time from the platform clock.
MFTIME MFGetSystemTime();

// Image geometry.
HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32 *pcbImageSize);
// format is a DWORD code, the same FourCC or D3DFMT number a subtype GUID carries in Data1. The
// stride comes back as a signed LONG.
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG *pStride);
// Like the stride query, it takes a DWORD format code and writes the plane size in bytes through
// pdwPlaneSize.
HRESULT MFGetPlaneSize(DWORD format, DWORD dwWidth, DWORD dwHeight, DWORD *pdwPlaneSize);
// Copies dwLines rows of dwWidthInBytes bytes each, stepping the source and destination by their
// own strides. The strides may be larger than the row width and need not match.
HRESULT MFCopyImage(BYTE *pDest, LONG lDestStride, const BYTE *pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);

#ifndef MAKEFOURCC
// ch0 goes in the low byte and ch3 in the high byte. For MAKEFOURCC('N','V','1','2'), 'N' sits in
// bits 0–7 and '2' in bits 24–31, so on a little-endian host the bytes read N, V, 1, 2 in memory.
// The #ifndef keeps an earlier definition.
#define MAKEFOURCC(ch0, ch1, ch2, ch3)                                                                                 \
    ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) | ((DWORD)(BYTE)(ch3) << 24))
#endif

// Packed UINT64 helpers: high word first (width, numerator), low word second.
inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow)
{
    // unHigh is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
    // undefined. For 1920 × 1080 the result is (1920 << 32) | 1080.
    return ((UINT64)unHigh << 32) | unLow;
}
// The reverse of Pack2UINT32AsUINT64: the shift yields the high word and the cast keeps only the
// low 32 bits.
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32 *punHigh, UINT32 *punLow)
{
    *punHigh = (UINT32)(unPacked >> 32);
    *punLow = (UINT32)unPacked;
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 unHigh32,
                                             UINT32 unLow32)
{
    // Only pAttributes is checked; the packing itself cannot fail.
    if (!pAttributes) return E_POINTER;
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 *punHigh32,
                                             UINT32 *punLow32)
{
    // Returns E_POINTER before any read if any pointer is null. The outputs are written only when
    // GetUINT64 succeeds, so on failure they keep whatever the caller put there.
    if (!pAttributes || !punHigh32 || !punLow32) return E_POINTER;
    UINT64 v = 0;
    HRESULT hr = pAttributes->GetUINT64(guidKey, &v);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(v, punHigh32, punLow32);
    return hr;
}
// Width is the high word. A 640 × 480 MF_MT_FRAME_SIZE is stored as (640 << 32) | 480, and
// MFGetAttributeSize gives width 640 and height 480 back.
inline HRESULT MFSetAttributeSize(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 unWidth, UINT32 unHeight)
{
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeSize(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 *punWidth, UINT32 *punHeight)
{
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
// The numerator is the high word. A rate of 30000/1001 is stored as (30000 << 32) | 1001.
inline HRESULT MFSetAttributeRatio(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator)
{
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 *punNumerator,
                                   UINT32 *punDenominator)
{
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
// Never fails. When pAttributes is null or the get fails, v is reset to unDefault, which discards
// anything a failing getter may have written.
inline UINT32 MFGetAttributeUINT32(IMFAttributes *pAttributes, REFGUID guidKey, UINT32 unDefault)
{
    UINT32 v = unDefault;
    if (!pAttributes || FAILED(pAttributes->GetUINT32(guidKey, &v))) v = unDefault;
    return v;
}
// Same rule as the UINT32 form: unDefault on a null pointer or a failed get.
inline UINT64 MFGetAttributeUINT64(IMFAttributes *pAttributes, REFGUID guidKey, UINT64 unDefault)
{
    UINT64 v = unDefault;
    if (!pAttributes || FAILED(pAttributes->GetUINT64(guidKey, &v))) v = unDefault;
    return v;
}
// Same rule again, for doubles.
inline double MFGetAttributeDouble(IMFAttributes *pAttributes, REFGUID guidKey, double fDefault)
{
    double v = fDefault;
    if (!pAttributes || FAILED(pAttributes->GetDouble(guidKey, &v))) v = fDefault;
    return v;
}

// Subtypes are FourCC or D3DFMT codes in the media-type base GUID.
#define DEFINE_MEDIATYPE_GUID(name, format)                                                                            \
    DEFINE_GUID(name, format, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

// Major types.
DEFINE_GUID(MFMediaType_Default, 0x81A412E6, 0x8103, 0x4B06, 0x85, 0x7F, 0x18, 0x62, 0x78, 0x10, 0x24, 0xAC);
// Audio and Video share the trailing fields of the base GUID in DEFINE_MEDIATYPE_GUID. The other
// major types are unrelated GUIDs, so none of them can be split into a Data1 code.
DEFINE_GUID(MFMediaType_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MFMediaType_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MFMediaType_Protected, 0x7b4b6fe6, 0x9d04, 0x4494, 0xbe, 0x14, 0x7e, 0x0b, 0xd0, 0x76, 0xc8, 0xe4);
DEFINE_GUID(MFMediaType_SAMI, 0xe69669a0, 0x3dcd, 0x40cb, 0x9e, 0x2e, 0x37, 0x08, 0x38, 0x7c, 0x06, 0x16);
DEFINE_GUID(MFMediaType_Script, 0x72178C22, 0xE45B, 0x11D5, 0xBC, 0x2A, 0x00, 0xB0, 0xD0, 0xF3, 0xF4, 0xAB);
DEFINE_GUID(MFMediaType_Image, 0x72178C23, 0xE45B, 0x11D5, 0xBC, 0x2A, 0x00, 0xB0, 0xD0, 0xF3, 0xF4, 0xAB);
DEFINE_GUID(MFMediaType_HTML, 0x72178C24, 0xE45B, 0x11D5, 0xBC, 0x2A, 0x00, 0xB0, 0xD0, 0xF3, 0xF4, 0xAB);
DEFINE_GUID(MFMediaType_Binary, 0x72178C25, 0xE45B, 0x11D5, 0xBC, 0x2A, 0x00, 0xB0, 0xD0, 0xF3, 0xF4, 0xAB);
DEFINE_GUID(MFMediaType_FileTransfer, 0x72178C26, 0xE45B, 0x11D5, 0xBC, 0x2A, 0x00, 0xB0, 0xD0, 0xF3, 0xF4, 0xAB);
DEFINE_GUID(MFMediaType_Stream, 0xe436eb83, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);

// Video subtypes.
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB32, 22);
// The RGB, luminance and depth subtypes carry small D3DFMT numbers and the rest carry MAKEFOURCC
// codes. In each case Data1 holds the code: MFVideoFormat_NV12.Data1 ==
// MAKEFOURCC('N','V','1','2'). That is the DWORD the geometry functions above take.
DEFINE_MEDIATYPE_GUID(MFVideoFormat_ARGB32, 21);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB24, 20);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB555, 24);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB565, 23);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_RGB8, 41);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_L8, 50);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_L16, 81);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_D16, 80);
DEFINE_MEDIATYPE_GUID(MFVideoFormat_AI44, MAKEFOURCC('A', 'I', '4', '4'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_AYUV, MAKEFOURCC('A', 'Y', 'U', 'V'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_YVYU, MAKEFOURCC('Y', 'V', 'Y', 'U'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_YVU9, MAKEFOURCC('Y', 'V', 'U', '9'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_NV11, MAKEFOURCC('N', 'V', '1', '1'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_NV12, MAKEFOURCC('N', 'V', '1', '2'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_YV12, MAKEFOURCC('Y', 'V', '1', '2'));
// I420 and IYUV are built from different codes, so the two GUIDs compare unequal even though they
// are separate names.
DEFINE_MEDIATYPE_GUID(MFVideoFormat_I420, MAKEFOURCC('I', '4', '2', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_IYUV, MAKEFOURCC('I', 'Y', 'U', 'V'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y210, MAKEFOURCC('Y', '2', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y216, MAKEFOURCC('Y', '2', '1', '6'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y410, MAKEFOURCC('Y', '4', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y416, MAKEFOURCC('Y', '4', '1', '6'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y41P, MAKEFOURCC('Y', '4', '1', 'P'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y41T, MAKEFOURCC('Y', '4', '1', 'T'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_Y42T, MAKEFOURCC('Y', '4', '2', 'T'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_P210, MAKEFOURCC('P', '2', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_P216, MAKEFOURCC('P', '2', '1', '6'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_P010, MAKEFOURCC('P', '0', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_P016, MAKEFOURCC('P', '0', '1', '6'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_v210, MAKEFOURCC('v', '2', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_v216, MAKEFOURCC('v', '2', '1', '6'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_v410, MAKEFOURCC('v', '4', '1', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MP43, MAKEFOURCC('M', 'P', '4', '3'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MP4S, MAKEFOURCC('M', 'P', '4', 'S'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_M4S2, MAKEFOURCC('M', '4', 'S', '2'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MP4V, MAKEFOURCC('M', 'P', '4', 'V'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_WMV1, MAKEFOURCC('W', 'M', 'V', '1'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_WMV2, MAKEFOURCC('W', 'M', 'V', '2'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_WMV3, MAKEFOURCC('W', 'M', 'V', '3'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_WVC1, MAKEFOURCC('W', 'V', 'C', '1'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MSS1, MAKEFOURCC('M', 'S', 'S', '1'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MSS2, MAKEFOURCC('M', 'S', 'S', '2'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MPG1, MAKEFOURCC('M', 'P', 'G', '1'));
// MAKEFOURCC is case-sensitive, so the lower-case DV codes give different GUIDs from any
// upper-case spelling.
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DVSL, MAKEFOURCC('d', 'v', 's', 'l'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DVSD, MAKEFOURCC('d', 'v', 's', 'd'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DVHD, MAKEFOURCC('d', 'v', 'h', 'd'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DV25, MAKEFOURCC('d', 'v', '2', '5'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DV50, MAKEFOURCC('d', 'v', '5', '0'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DVH1, MAKEFOURCC('d', 'v', 'h', '1'));
// The code ends in a space so that all four bytes are filled.
DEFINE_MEDIATYPE_GUID(MFVideoFormat_DVC, MAKEFOURCC('d', 'v', 'c', ' '));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_H264, MAKEFOURCC('H', '2', '6', '4'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_H265, MAKEFOURCC('H', '2', '6', '5'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_MJPG, MAKEFOURCC('M', 'J', 'P', 'G'));
DEFINE_MEDIATYPE_GUID(MFVideoFormat_AVC1, MAKEFOURCC('A', 'V', 'C', '1'));
// MFImageFormat_JPEG is not built on the base GUID, so its Data1 is no format code.
// MFImageFormat_RGB32 (next) uses the same code 22 as MFVideoFormat_RGB32, so the two names give
// equal GUIDs.
DEFINE_GUID(MFImageFormat_JPEG, 0x19e4a5aa, 0x5662, 0x4fc5, 0xa0, 0xc0, 0x17, 0x58, 0x02, 0x8e, 0x10, 0x57);
DEFINE_MEDIATYPE_GUID(MFImageFormat_RGB32, 22);

// Audio subtypes.
DEFINE_MEDIATYPE_GUID(MFAudioFormat_PCM, 0x0001);
// Audio subtypes put a small numeric code, not a MAKEFOURCC value, in Data1 of the base GUID.
DEFINE_MEDIATYPE_GUID(MFAudioFormat_Float, 0x0003);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_DTS, 0x0008);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_Dolby_AC3_SPDIF, 0x0092);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_DRM, 0x0009);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_WMAudioV8, 0x0161);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_WMAudioV9, 0x0162);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_WMAudio_Lossless, 0x0163);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_WMASPDIF, 0x0164);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_MSP1, 0x000A);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_MP3, 0x0055);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_MPEG, 0x0050);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_AAC, 0x1610);
DEFINE_MEDIATYPE_GUID(MFAudioFormat_ADTS, 0x1600);

// Media-type attributes.
DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f);
// Holds one of the subtype GUIDs above, for example MFVideoFormat_NV12. MF_MT_MAJOR_TYPE holds one
// of the major types.
DEFINE_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5);
DEFINE_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT, 0xc9173739, 0x5e56, 0x461c, 0xb7, 0x13, 0x46, 0xfb, 0x99, 0x5c, 0xb9, 0x5f);
DEFINE_GUID(MF_MT_FIXED_SIZE_SAMPLES, 0xb8ebefaf, 0xb718, 0x4e04, 0xb0, 0xa9, 0x11, 0x67, 0x75, 0xe3, 0x32, 0x1b);
DEFINE_GUID(MF_MT_COMPRESSED, 0x3afd0cee, 0x18f2, 0x4ba5, 0xa1, 0x10, 0x8b, 0xea, 0x50, 0x2e, 0x1f, 0x92);
DEFINE_GUID(MF_MT_SAMPLE_SIZE, 0xdad3ab78, 0x1990, 0x408b, 0xbc, 0xe2, 0xeb, 0xa6, 0x73, 0xda, 0xcc, 0x10);
DEFINE_GUID(MF_MT_WRAPPED_TYPE, 0x4d3f7b23, 0xd02f, 0x4e6c, 0x9b, 0xee, 0xe4, 0xbf, 0x2c, 0x6c, 0x69, 0x5d);
DEFINE_GUID(MF_MT_AUDIO_NUM_CHANNELS, 0x37e48bf5, 0x645e, 0x4c5b, 0x89, 0xde, 0xad, 0xa9, 0xe2, 0x9b, 0x69, 0x6a);
DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0x5faeeae7, 0x0290, 0x4c31, 0x9e, 0x8a, 0xc5, 0x34, 0xf6, 0x8d, 0x9d, 0xba);
DEFINE_GUID(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND, 0xfb3b724a, 0xcfb5, 0x4319, 0xae, 0xfe, 0x6e, 0x42, 0xb2, 0x40, 0x61,
            0x32);
DEFINE_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0x1aab75c8, 0xcfef, 0x451c, 0xab, 0x95, 0xac, 0x03, 0x4b, 0x8e, 0x17,
            0x31);
DEFINE_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT, 0x322de230, 0x9eeb, 0x43bd, 0xab, 0x7a, 0xff, 0x41, 0x22, 0x51, 0x54, 0x1d);
DEFINE_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE, 0xf2deb57f, 0x40fa, 0x4764, 0xaa, 0x33, 0xed, 0x4f, 0x2d, 0x1f, 0xf6, 0x69);
DEFINE_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, 0xd9bf8d6a, 0x9530, 0x4b7c, 0x9d, 0xdf, 0xff, 0x6f, 0xd5, 0x8b, 0xbd,
            0x06);
DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_BLOCK, 0xaab15aac, 0xe13a, 0x4995, 0x92, 0x22, 0x50, 0x1e, 0xa1, 0x5c, 0x68, 0x77);
DEFINE_GUID(MF_MT_AUDIO_CHANNEL_MASK, 0x55fb5765, 0x644a, 0x4caf, 0x84, 0x79, 0x93, 0x89, 0x83, 0xbb, 0x15, 0x88);
// These keys differ only by one in Data1. IsEqualGUID compares all 16 bytes, so neighbouring keys
// never match each other.
DEFINE_GUID(MF_MT_AUDIO_FOLDDOWN_MATRIX, 0x9d62927c, 0x36be, 0x4cf2, 0xb5, 0xc4, 0xa3, 0x92, 0x6e, 0x3e, 0x87, 0x11);
DEFINE_GUID(MF_MT_AUDIO_WMADRC_PEAKREF, 0x9d62927d, 0x36be, 0x4cf2, 0xb5, 0xc4, 0xa3, 0x92, 0x6e, 0x3e, 0x87, 0x11);
DEFINE_GUID(MF_MT_AUDIO_WMADRC_PEAKTARGET, 0x9d62927e, 0x36be, 0x4cf2, 0xb5, 0xc4, 0xa3, 0x92, 0x6e, 0x3e, 0x87, 0x11);
DEFINE_GUID(MF_MT_AUDIO_WMADRC_AVGREF, 0x9d62927f, 0x36be, 0x4cf2, 0xb5, 0xc4, 0xa3, 0x92, 0x6e, 0x3e, 0x87, 0x11);
DEFINE_GUID(MF_MT_AUDIO_WMADRC_AVGTARGET, 0x9d629280, 0x36be, 0x4cf2, 0xb5, 0xc4, 0xa3, 0x92, 0x6e, 0x3e, 0x87, 0x11);
DEFINE_GUID(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 0xa901aaba, 0xe037, 0x458a, 0xbd, 0xf6, 0x54, 0x5b, 0xe2, 0x07, 0x40,
            0x42);
DEFINE_GUID(MF_MT_AAC_PAYLOAD_TYPE, 0xbfbabe79, 0x7434, 0x4d1c, 0x94, 0xf0, 0x72, 0xa3, 0xb9, 0xe1, 0x71, 0x88);
DEFINE_GUID(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x7632f0e6, 0x9538, 0x4d61, 0xac, 0xda, 0xea, 0x29, 0xc8, 0xc1,
            0x44, 0x56);
// Frame size, frame rate, its range limits and pixel aspect ratio are packed UINT64 values. Use
// the Size and Ratio helpers above, which put the width or numerator in the high word.
DEFINE_GUID(MF_MT_FRAME_SIZE, 0x1652c33d, 0xd6b2, 0x4012, 0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d);
DEFINE_GUID(MF_MT_FRAME_RATE, 0xc459a2e8, 0x3d2c, 0x4e44, 0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MAX, 0xe3371d41, 0xb4cf, 0x4a05, 0xbd, 0x4e, 0x20, 0xb8, 0x8b, 0xb2, 0xc4, 0xd6);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MIN, 0xd2e7558c, 0xdc1f, 0x403f, 0x9a, 0x72, 0xd2, 0x8b, 0xb1, 0xeb, 0x3b, 0x5e);
DEFINE_GUID(MF_MT_PIXEL_ASPECT_RATIO, 0xc6376a1e, 0x8d0a, 0x4027, 0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6);
DEFINE_GUID(MF_MT_DRM_FLAGS, 0x8772f323, 0x355a, 0x4cc7, 0xbb, 0x78, 0x6d, 0x61, 0xa0, 0x48, 0xae, 0x82);
DEFINE_GUID(MF_MT_PAD_CONTROL_FLAGS, 0x4d0e73e5, 0x80ea, 0x4354, 0xa9, 0xd0, 0x11, 0x76, 0xce, 0xb0, 0x28, 0xea);
DEFINE_GUID(MF_MT_SOURCE_CONTENT_HINT, 0x68aca3cc, 0x22d0, 0x44e6, 0x85, 0xf8, 0x28, 0x16, 0x71, 0x97, 0xfa, 0x38);
DEFINE_GUID(MF_MT_VIDEO_CHROMA_SITING, 0x65df2370, 0xc773, 0x4c33, 0xaa, 0x64, 0x84, 0x3e, 0x06, 0x8e, 0xfb, 0x0c);
DEFINE_GUID(MF_MT_INTERLACE_MODE, 0xe2724bb8, 0xe676, 0x4806, 0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd);
DEFINE_GUID(MF_MT_TRANSFER_FUNCTION, 0x5fb0fce9, 0xbe5c, 0x4935, 0xa8, 0x11, 0xec, 0x83, 0x8f, 0x8e, 0xed, 0x93);
DEFINE_GUID(MF_MT_VIDEO_PRIMARIES, 0xdbfbe4d7, 0x0740, 0x4ee0, 0x81, 0x92, 0x85, 0x0a, 0xb0, 0xe2, 0x19, 0x35);
DEFINE_GUID(MF_MT_CUSTOM_VIDEO_PRIMARIES, 0x47537213, 0x8cfb, 0x4722, 0xaa, 0x34, 0xfb, 0xc9, 0xe2, 0x4d, 0x77, 0xb8);
DEFINE_GUID(MF_MT_YUV_MATRIX, 0x3e23d450, 0x2c75, 0x4d25, 0xa0, 0x0e, 0xb9, 0x16, 0x70, 0xd1, 0x23, 0x27);
DEFINE_GUID(MF_MT_VIDEO_LIGHTING, 0x53a0529c, 0x890b, 0x4216, 0x8b, 0xf9, 0x59, 0x93, 0x67, 0xad, 0x6d, 0x20);
DEFINE_GUID(MF_MT_VIDEO_NOMINAL_RANGE, 0xc21b8ee5, 0xb956, 0x4071, 0x8d, 0xaf, 0x32, 0x5e, 0xdf, 0x5c, 0xab, 0x11);
DEFINE_GUID(MF_MT_GEOMETRIC_APERTURE, 0x66758743, 0x7e5f, 0x400d, 0x98, 0x0a, 0xaa, 0x85, 0x96, 0xc8, 0x56, 0x96);
DEFINE_GUID(MF_MT_MINIMUM_DISPLAY_APERTURE, 0xd7388766, 0x18fe, 0x48c6, 0xa1, 0x77, 0xee, 0x89, 0x48, 0x67, 0xc8, 0xc4);
DEFINE_GUID(MF_MT_PAN_SCAN_APERTURE, 0x79614dde, 0x9187, 0x48fb, 0xb8, 0xc7, 0x4d, 0x52, 0x68, 0x9d, 0xe6, 0x49);
DEFINE_GUID(MF_MT_PAN_SCAN_ENABLED, 0x4b7f6bc3, 0x8b13, 0x40b2, 0xa9, 0x93, 0xab, 0xf6, 0x30, 0xb8, 0x20, 0x4e);
DEFINE_GUID(MF_MT_AVG_BITRATE, 0x20332624, 0xfb0d, 0x4d9e, 0xbd, 0x0d, 0xcb, 0xf6, 0x78, 0x6c, 0x10, 0x2e);
DEFINE_GUID(MF_MT_AVG_BIT_ERROR_RATE, 0x799cabd6, 0x3508, 0x4db4, 0xa3, 0xc7, 0x56, 0x9c, 0xd5, 0x33, 0xde, 0xb1);
DEFINE_GUID(MF_MT_MAX_KEYFRAME_SPACING, 0xc16eb52b, 0x73a1, 0x476f, 0x8d, 0x62, 0x83, 0x9d, 0x6a, 0x02, 0x06, 0x52);
DEFINE_GUID(MF_MT_DEFAULT_STRIDE, 0x644b4e48, 0x1e02, 0x4516, 0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6);
DEFINE_GUID(MF_MT_PALETTE, 0x6d283f42, 0x9846, 0x4410, 0xaf, 0xd9, 0x65, 0x4d, 0x50, 0x3b, 0x1a, 0x54);
DEFINE_GUID(MF_MT_USER_DATA, 0xb6bc765f, 0x4c3b, 0x40a4, 0xbd, 0x51, 0x25, 0x35, 0xb6, 0x6f, 0xe0, 0x9d);
DEFINE_GUID(MF_MT_AM_FORMAT_TYPE, 0x73d1072d, 0x1870, 0x4174, 0xa0, 0x63, 0x29, 0xff, 0x4f, 0xf6, 0xc1, 0x1e);
DEFINE_GUID(MF_MT_MPEG_START_TIME_CODE, 0x91f67885, 0x4333, 0x4280, 0x97, 0xcd, 0xbd, 0x5a, 0x6c, 0x03, 0xa0, 0x6e);
DEFINE_GUID(MF_MT_MPEG2_PROFILE, 0xad76a80b, 0x2d5c, 0x4e0b, 0xb3, 0x75, 0x64, 0xe5, 0x20, 0x13, 0x70, 0x36);
DEFINE_GUID(MF_MT_MPEG2_LEVEL, 0x96f66574, 0x11c5, 0x4015, 0x86, 0x66, 0xbf, 0xf5, 0x16, 0x43, 0x6d, 0xa7);
DEFINE_GUID(MF_MT_MPEG2_FLAGS, 0x31e3991d, 0xf701, 0x4b2f, 0xb4, 0x26, 0x8a, 0xe3, 0xbd, 0xa9, 0xe0, 0x4b);
DEFINE_GUID(MF_MT_MPEG_SEQUENCE_HEADER, 0x3c036de7, 0x3ad0, 0x4c9e, 0x92, 0x16, 0xee, 0x6d, 0x6a, 0xc2, 0x1c, 0xb3);
DEFINE_GUID(MF_MT_DV_AAUX_SRC_PACK_0, 0x84bd5d88, 0x0fb8, 0x4ac8, 0xbe, 0x4b, 0xa8, 0x84, 0x8b, 0xef, 0x98, 0xf3);
DEFINE_GUID(MF_MT_DV_AAUX_CTRL_PACK_0, 0xf731004e, 0x1dd1, 0x4515, 0xaa, 0xbe, 0xf0, 0xc0, 0x6a, 0xa5, 0x36, 0xac);
DEFINE_GUID(MF_MT_DV_AAUX_SRC_PACK_1, 0x720e6544, 0x0225, 0x4003, 0xa6, 0x51, 0x01, 0x96, 0x56, 0x3a, 0x95, 0x8e);
DEFINE_GUID(MF_MT_DV_AAUX_CTRL_PACK_1, 0xcd1f470d, 0x1f04, 0x4fe0, 0xbf, 0xb9, 0xd0, 0x7a, 0xe0, 0x38, 0x6a, 0xd8);
DEFINE_GUID(MF_MT_DV_VAUX_SRC_PACK, 0x41402d9d, 0x7b57, 0x43c6, 0xb1, 0x29, 0x2c, 0xb9, 0x97, 0xf1, 0x50, 0x09);
DEFINE_GUID(MF_MT_DV_VAUX_CTRL_PACK, 0x2f84e1c4, 0x0da1, 0x4788, 0x93, 0x8e, 0x0d, 0xfb, 0xfb, 0xb3, 0x4b, 0x48);
DEFINE_GUID(MF_MT_ARBITRARY_HEADER, 0x9e6bd6f5, 0x0109, 0x4f95, 0x84, 0xac, 0x93, 0x09, 0x15, 0x3a, 0x19, 0xfc);
DEFINE_GUID(MF_MT_ARBITRARY_FORMAT, 0x5a75b249, 0x0d7d, 0x49a1, 0xa1, 0xc3, 0xe0, 0xd8, 0x7f, 0x0c, 0xad, 0xe5);
DEFINE_GUID(MF_MT_IMAGE_LOSS_TOLERANT, 0xed062cf4, 0xe34e, 0x4922, 0xbe, 0x99, 0x93, 0x40, 0x32, 0x13, 0x3d, 0x7c);
DEFINE_GUID(MF_MT_MPEG4_SAMPLE_DESCRIPTION, 0x261e9d83, 0x9529, 0x4b8f, 0xa1, 0x11, 0x8b, 0x9c, 0x95, 0x0a, 0x81, 0xa9);
DEFINE_GUID(MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY, 0x9aa7e155, 0xb64a, 0x4c1d, 0xa5, 0x00, 0x45, 0x5d, 0x60, 0x0b, 0x65,
            0x60);
DEFINE_GUID(MF_MT_ORIGINAL_4CC, 0xd7be3fe0, 0x2bc7, 0x492d, 0xb8, 0x43, 0x61, 0xa1, 0x91, 0x9b, 0x70, 0xc3);
DEFINE_GUID(MF_MT_ORIGINAL_WAVE_FORMAT_TAG, 0x8cbbc843, 0x9fd9, 0x49c2, 0x88, 0x2f, 0xa7, 0x25, 0x86, 0xc4, 0x08, 0xad);
DEFINE_GUID(MF_MT_VIDEO_ROTATION, 0xc380465d, 0x2271, 0x428c, 0x9b, 0x83, 0xec, 0xea, 0x3b, 0x4a, 0x85, 0xc1);

// Sample attributes.
DEFINE_GUID(MFSampleExtension_CleanPoint, 0x9cdf01d8, 0xa0f0, 0x43ba, 0xb0, 0x77, 0xea, 0xa0, 0x6c, 0xbd, 0x72, 0x8a);
// CleanPoint and Discontinuity differ only by one in Data1. Like every key here, they are told
// apart only by comparing the full GUID.
DEFINE_GUID(MFSampleExtension_Discontinuity, 0x9cdf01d9, 0xa0f0, 0x43ba, 0xb0, 0x77, 0xea, 0xa0, 0x6c, 0xbd, 0x72,
            0x8a);
DEFINE_GUID(MFSampleExtension_Token, 0x8294da66, 0xf328, 0x4805, 0xb5, 0x51, 0x00, 0xde, 0xb4, 0xc5, 0x7a, 0x61);
// Key for the capture metadata of a sample; the MF_CAPTURE_METADATA_* keys that follow are further
// attribute keys.
DEFINE_GUID(MFSampleExtension_CaptureMetadata, 0x2ebe23a8, 0xfaf5, 0x444a, 0xa6, 0xa2, 0xeb, 0x81, 0x08, 0x80, 0xab,
            0x5d);
DEFINE_GUID(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, 0x6d688ffc, 0x63d3, 0x46fe, 0xba, 0xda, 0x5b, 0x94, 0x7d, 0xb0,
            0xd0, 0x80);
DEFINE_GUID(MF_CAPTURE_METADATA_FACEROIS, 0x864f25a6, 0x349f, 0x46b1, 0xa3, 0x0e, 0x54, 0xcc, 0x22, 0x92, 0x8a, 0x47);
DEFINE_GUID(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, 0x9252077b, 0x2680, 0x49b9, 0xae, 0x02, 0xb1, 0x90, 0x75, 0x97, 0x3b,
            0x70);

// Event attributes.
DEFINE_GUID(MF_EVENT_MFT_INPUT_STREAM_ID, 0xf29c2cca, 0x7ae6, 0x42d2, 0xb2, 0x84, 0xbf, 0x83, 0x7c, 0xc8, 0x74, 0xe2);
// Attribute keys of transform events: an input stream id and a context value.
DEFINE_GUID(MF_EVENT_MFT_CONTEXT, 0xb7cd31f1, 0x899e, 0x4b41, 0x80, 0xc9, 0x26, 0xa8, 0x96, 0xd3, 0x29, 0x77);

// Video processor transform.
DEFINE_GUID(CLSID_VideoProcessorMFT, 0x88753b26, 0x5b24, 0x49bd, 0xb2, 0xe7, 0x0c, 0x44, 0x5c, 0x78, 0xc9, 0x82);
// Attribute keys set on CLSID_VideoProcessorMFT (above).
DEFINE_GUID(MF_XVP_DISABLE_FRC, 0x2c0afa19, 0x7a97, 0x4d5a, 0x9e, 0xe8, 0x16, 0xd4, 0xfc, 0x51, 0x8d, 0x8c);
DEFINE_GUID(MF_XVP_CALLER_ALLOCATES_OUTPUT, 0x04a2cabc, 0x0cab, 0x40b1, 0xa1, 0xb9, 0x75, 0xbc, 0x36, 0x58, 0xf0, 0x00);

// DirectShow format blocks (the AM_FORMAT_TYPE values).
DEFINE_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
// FORMAT_VideoInfo and FORMAT_VideoInfo2 are the guidFormatBlockType values for
// MFCreateAMMediaTypeFromMFMediaType. As noted above, they also select the AM_MEDIA_TYPE
// representation of a media type.
DEFINE_GUID(FORMAT_VideoInfo2, 0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
