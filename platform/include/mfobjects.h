// Media Foundation core objects: attributes, media types, buffers, samples, events,
// asynchronous callbacks and results.
#pragma once

#include "mferror.h"
#include "objbase.h"
#include "propidl.h"

DEFINE_GUID(IID_IMFAttributes, 0x2cd2d921, 0xc447, 0x44a7, 0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3);
DEFINE_GUID(IID_IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55);
DEFINE_GUID(IID_IMFMediaBuffer, 0x045fa593, 0x8799, 0x42b8, 0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07);
DEFINE_GUID(IID_IMF2DBuffer, 0x7dc9d5f9, 0x9ed9, 0x44ec, 0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb);
DEFINE_GUID(IID_IMF2DBuffer2, 0x33ae5ea6, 0x4316, 0x436f, 0x8d, 0xdd, 0xd7, 0x3d, 0x22, 0xf8, 0x29, 0xec);
DEFINE_GUID(IID_IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4);
DEFINE_GUID(IID_IMFMediaEvent, 0xdf598932, 0xf10c, 0x4e39, 0xbb, 0xa2, 0xc3, 0x08, 0xf1, 0x01, 0xda, 0xa3);
DEFINE_GUID(IID_IMFMediaEventGenerator, 0x2cd0bd52, 0xbcd5, 0x4b89, 0xb6, 0x2c, 0xea, 0xdc, 0x0c, 0x03, 0x1e, 0x7d);
DEFINE_GUID(IID_IMFMediaEventQueue, 0x36f846fc, 0x2256, 0x48b6, 0xb5, 0x8e, 0xe2, 0xb6, 0x38, 0x31, 0x65, 0x81);
DEFINE_GUID(IID_IMFAsyncCallback, 0xa27003cf, 0x2354, 0x4f2a, 0x8d, 0x6a, 0xab, 0x7c, 0xff, 0x15, 0x43, 0x7e);
DEFINE_GUID(IID_IMFAsyncResult, 0xac6b7889, 0x0740, 0x4d51, 0x86, 0x19, 0x90, 0x59, 0x94, 0xa5, 0x5c, 0xc6);
DEFINE_GUID(IID_IMFDXGIDeviceManager, 0xeb533d5d, 0x2db6, 0x40f8, 0x97, 0xa9, 0x49, 0x46, 0x92, 0x01, 0x4f, 0x07);
DEFINE_GUID(IID_IMFDXGIBuffer, 0xe7174cfa, 0x1c9e, 0x48b1, 0x88, 0x66, 0x62, 0x62, 0x26, 0xbf, 0xc2, 0x58);
DEFINE_GUID(IID_IMFCollection, 0x5bc8a76b, 0x869a, 0x46a3, 0x9b, 0x03, 0xfa, 0x21, 0x8a, 0x66, 0xae, 0xbe);

typedef LONGLONG MFTIME;
typedef ULONGLONG QWORD;

// Each value equals a PROPVARIANT vt code, so the vt of a value from GetItem can be compared
// directly with GetItemType's result; a blob is VT_VECTOR | VT_UI1, a byte array.
typedef enum _MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
} MF_ATTRIBUTE_TYPE;

// OUR_ITEMS checks every item here is in theirs with an equal value, THEIR_ITEMS the reverse,
// ALL_ITEMS both, INTERSECTION only keys present in both, SMALLER runs the check from whichever
// store has fewer items.
typedef enum _MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
} MF_ATTRIBUTES_MATCH_TYPE;

struct IMFAttributes : public IUnknown {
    STDMETHOD(GetItem)(REFGUID guidKey, PROPVARIANT *pValue) PURE;
    STDMETHOD(GetItemType)(REFGUID guidKey, MF_ATTRIBUTE_TYPE *pType) PURE;
    STDMETHOD(CompareItem)(REFGUID guidKey, REFPROPVARIANT Value, BOOL *pbResult) PURE;
    STDMETHOD(Compare)(IMFAttributes *pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL *pbResult) PURE;
    STDMETHOD(GetUINT32)(REFGUID guidKey, UINT32 *punValue) PURE;
    STDMETHOD(GetUINT64)(REFGUID guidKey, UINT64 *punValue) PURE;
    STDMETHOD(GetDouble)(REFGUID guidKey, double *pfValue) PURE;
    STDMETHOD(GetGUID)(REFGUID guidKey, GUID *pguidValue) PURE;
    // GetStringLength counts characters without the terminator, while GetString's cchBufSize must
    // leave room for it: for "abc" the length is 3 and the buffer needs 4.
    STDMETHOD(GetStringLength)(REFGUID guidKey, UINT32 *pcchLength) PURE;
    STDMETHOD(GetString)(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32 *pcchLength) PURE;
    // GetAllocatedString and GetAllocatedBlob hand back memory from CoTaskMemAlloc that the caller
    // frees with CoTaskMemFree.
    STDMETHOD(GetAllocatedString)(REFGUID guidKey, LPWSTR *ppwszValue, UINT32 *pcchLength) PURE;
    STDMETHOD(GetBlobSize)(REFGUID guidKey, UINT32 *pcbBlobSize) PURE;
    STDMETHOD(GetBlob)(REFGUID guidKey, UINT8 *pBuf, UINT32 cbBufSize, UINT32 *pcbBlobSize) PURE;
    STDMETHOD(GetAllocatedBlob)(REFGUID guidKey, UINT8 **ppBuf, UINT32 *pcbSize) PURE;
    STDMETHOD(GetUnknown)(REFGUID guidKey, REFIID riid, LPVOID *ppv) PURE;
    STDMETHOD(SetItem)(REFGUID guidKey, REFPROPVARIANT Value) PURE;
    STDMETHOD(DeleteItem)(REFGUID guidKey) PURE;
    STDMETHOD(DeleteAllItems)() PURE;
    STDMETHOD(SetUINT32)(REFGUID guidKey, UINT32 unValue) PURE;
    STDMETHOD(SetUINT64)(REFGUID guidKey, UINT64 unValue) PURE;
    STDMETHOD(SetDouble)(REFGUID guidKey, double fValue) PURE;
    STDMETHOD(SetGUID)(REFGUID guidKey, REFGUID guidValue) PURE;
    STDMETHOD(SetString)(REFGUID guidKey, LPCWSTR wszValue) PURE;
    STDMETHOD(SetBlob)(REFGUID guidKey, const UINT8 *pBuf, UINT32 cbBufSize) PURE;
    STDMETHOD(SetUnknown)(REFGUID guidKey, IUnknown *pUnknown) PURE;
    // LockStore and UnlockStore bracket a GetCount and GetItemByIndex walk so another thread can't
    // add or remove items and shift the indexes in between.
    STDMETHOD(LockStore)() PURE;
    STDMETHOD(UnlockStore)() PURE;
    STDMETHOD(GetCount)(UINT32 *pcItems) PURE;
    // The PROPVARIANT filled here owns its value and the caller clears it with PropVariantClear.
    STDMETHOD(GetItemByIndex)(UINT32 unIndex, GUID *pguidKey, PROPVARIANT *pValue) PURE;
    STDMETHOD(CopyAllItems)(IMFAttributes *pDest) PURE;
};
CAMLUMEN_UUIDOF(IMFAttributes, IID_IMFAttributes);

struct IMFMediaBuffer : public IUnknown {
    // The pointer from Lock is valid only until the matching Unlock; a writer locks, fills n
    // bytes, unlocks and calls SetCurrentLength(n), which must not exceed the maximum length.
    STDMETHOD(Lock)(BYTE **ppbBuffer, DWORD *pcbMaxLength, DWORD *pcbCurrentLength) PURE;
    STDMETHOD(Unlock)() PURE;
    STDMETHOD(GetCurrentLength)(DWORD *pcbCurrentLength) PURE;
    STDMETHOD(SetCurrentLength)(DWORD cbCurrentLength) PURE;
    STDMETHOD(GetMaxLength)(DWORD *pcbMaxLength) PURE;
};
CAMLUMEN_UUIDOF(IMFMediaBuffer, IID_IMFMediaBuffer);

typedef enum _MF2DBuffer_LockFlags {
    // The mask is 0x1 | 0x2 | 0x3, which equals 0x3, so masking keeps the low two bits; ReadWrite
    // is Read | Write.
    MF2DBuffer_LockFlags_LockTypeMask = 0x1 | 0x2 | 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
} MF2DBuffer_LockFlags;

struct IMF2DBuffer : public IUnknown {
    // Pitch is the byte step between rows and may be negative for a bottom-up image: row n starts
    // at scanline0 + n * pitch, so with pitch -2560 row 2 is at scanline0 - 5120.
    STDMETHOD(Lock2D)(BYTE **ppbScanline0, LONG *plPitch) PURE;
    STDMETHOD(Unlock2D)() PURE;
    STDMETHOD(GetScanline0AndPitch)(BYTE **pbScanline0, LONG *plPitch) PURE;
    STDMETHOD(IsContiguousFormat)(BOOL *pfIsContiguous) PURE;
    STDMETHOD(GetContiguousLength)(DWORD *pcbLength) PURE;
    STDMETHOD(ContiguousCopyTo)(BYTE *pbDestBuffer, DWORD cbDestBuffer) PURE;
    STDMETHOD(ContiguousCopyFrom)(const BYTE *pbSrcBuffer, DWORD cbSrcBuffer) PURE;
};
CAMLUMEN_UUIDOF(IMF2DBuffer, IID_IMF2DBuffer);

struct IMF2DBuffer2 : public IMF2DBuffer {
    // Lock2DSize adds the start and length of the whole buffer, which differ from scanline0 when
    // pitch is negative, so rows can be bounds-checked; lockFlags says read, write or both.
    STDMETHOD(Lock2DSize)
    (MF2DBuffer_LockFlags lockFlags, BYTE **ppbScanline0, LONG *plPitch, BYTE **ppbBufferStart,
     DWORD *pcbBufferLength) PURE;
    STDMETHOD(Copy2DTo)(IMF2DBuffer2 *pDestBuffer) PURE;
};
CAMLUMEN_UUIDOF(IMF2DBuffer2, IID_IMF2DBuffer2);

struct IMFDXGIBuffer : public IUnknown {
    // GetResource returns the GPU resource behind the buffer and GetSubresourceIndex picks the
    // slice of a texture array this buffer covers.
    STDMETHOD(GetResource)(REFIID riid, LPVOID *ppvObject) PURE;
    STDMETHOD(GetSubresourceIndex)(UINT *puSubresource) PURE;
    STDMETHOD(GetUnknown)(REFIID guid, REFIID riid, LPVOID *ppvObject) PURE;
    STDMETHOD(SetUnknown)(REFIID guid, IUnknown *pUnkData) PURE;
};
CAMLUMEN_UUIDOF(IMFDXGIBuffer, IID_IMFDXGIBuffer);

#define MFSAMPLE_FLAG_NONE 0

struct IMFSample : public IMFAttributes {
    STDMETHOD(GetSampleFlags)(DWORD *pdwSampleFlags) PURE;
    STDMETHOD(SetSampleFlags)(DWORD dwSampleFlags) PURE;
    // Times and durations are in 100-nanosecond units, so a frame at 30 frames per second lasts
    // 10000000 / 30, about 333333.
    STDMETHOD(GetSampleTime)(LONGLONG *phnsSampleTime) PURE;
    STDMETHOD(SetSampleTime)(LONGLONG hnsSampleTime) PURE;
    STDMETHOD(GetSampleDuration)(LONGLONG *phnsSampleDuration) PURE;
    STDMETHOD(SetSampleDuration)(LONGLONG hnsSampleDuration) PURE;
    STDMETHOD(GetBufferCount)(DWORD *pdwBufferCount) PURE;
    STDMETHOD(GetBufferByIndex)(DWORD dwIndex, IMFMediaBuffer **ppBuffer) PURE;
    // ConvertToContiguousBuffer joins multiple buffers into one; GetTotalLength is the sum of
    // their current lengths, and CopyToBuffer needs a destination whose maximum length is at least
    // that sum.
    STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer **ppBuffer) PURE;
    STDMETHOD(AddBuffer)(IMFMediaBuffer *pBuffer) PURE;
    STDMETHOD(RemoveBufferByIndex)(DWORD dwIndex) PURE;
    STDMETHOD(RemoveAllBuffers)() PURE;
    STDMETHOD(GetTotalLength)(DWORD *pcbTotalLength) PURE;
    STDMETHOD(CopyToBuffer)(IMFMediaBuffer *pBuffer) PURE;
};
CAMLUMEN_UUIDOF(IMFSample, IID_IMFSample);

// IsEqual flags.
#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008

struct IMFMediaType : public IMFAttributes {
    STDMETHOD(GetMajorType)(GUID *pguidMajorType) PURE;
    STDMETHOD(IsCompressedFormat)(BOOL *pfCompressed) PURE;
    // IsEqual sets one bit per part that matches and returns S_FALSE when any part differs, so
    // types with the same major type and subtype but a different frame size have 0x1 and 0x2 set
    // and FORMAT_DATA clear.
    STDMETHOD(IsEqual)(IMFMediaType *pIMediaType, DWORD *pdwFlags) PURE;
    STDMETHOD(GetRepresentation)(GUID guidRepresentation, LPVOID *ppvRepresentation) PURE;
    STDMETHOD(FreeRepresentation)(GUID guidRepresentation, LPVOID pvRepresentation) PURE;
};
CAMLUMEN_UUIDOF(IMFMediaType, IID_IMFMediaType);

struct IMFCollection : public IUnknown {
    STDMETHOD(GetElementCount)(DWORD *pcElements) PURE;
    STDMETHOD(GetElement)(DWORD dwElementIndex, IUnknown **ppUnkElement) PURE;
    STDMETHOD(AddElement)(IUnknown *pUnkElement) PURE;
    // InsertElementAt and RemoveElement shift the indexes of the elements after that position.
    STDMETHOD(RemoveElement)(DWORD dwElementIndex, IUnknown **ppUnkElement) PURE;
    STDMETHOD(InsertElementAt)(DWORD dwIndex, IUnknown *pUnknown) PURE;
    STDMETHOD(RemoveAllElements)() PURE;
};
CAMLUMEN_UUIDOF(IMFCollection, IID_IMFCollection);

// Media event types used by the system.
typedef DWORD MediaEventType;
// MEGenericV1Anchor aliases MENonFatalError; numbers group by source: 100s session, 200s stream,
// 600s transform.
enum {
    MEUnknown = 0,
    MEError = 1,
    MEExtendedType = 2,
    MENonFatalError = 3,
    MEGenericV1Anchor = MENonFatalError,
    MESessionUnknown = 100,
    MEStreamStarted = 202,
    MEStreamStopped = 204,
    MEMediaSample = 207,
    MEEndOfStream = 209,
    MEStreamFormatChanged = 217,
    METransformUnknown = 600,
    // An asynchronous transform sends METransformNeedInput when it can accept one ProcessInput
    // call and METransformHaveOutput when one ProcessOutput call will succeed.
    METransformNeedInput = 601,
    METransformHaveOutput = 602,
    METransformDrainComplete = 603,
    METransformMarker = 604,
    METransformInputStreamStateChanged = 605,
    MEReservedMax = 10000,
};

struct IMFMediaEvent : public IMFAttributes {
    STDMETHOD(GetType)(MediaEventType *pmet) PURE;
    STDMETHOD(GetExtendedType)(GUID *pguidExtendedType) PURE;
    STDMETHOD(GetStatus)(HRESULT *phrStatus) PURE;
    STDMETHOD(GetValue)(PROPVARIANT *pvValue) PURE;
};
CAMLUMEN_UUIDOF(IMFMediaEvent, IID_IMFMediaEvent);

struct IMFAsyncResult : public IUnknown {
    STDMETHOD(GetState)(IUnknown **ppunkState) PURE;
    // GetStatus returns the operation's HRESULT as its own result rather than through a pointer.
    STDMETHOD(GetStatus)() PURE;
    STDMETHOD(SetStatus)(HRESULT hrStatus) PURE;
    STDMETHOD(GetObject)(IUnknown **ppObject) PURE;
    // GetStateNoAddRef returns the state without adding a reference, so the caller must not
    // Release it.
    STDMETHOD_(IUnknown *, GetStateNoAddRef)() PURE;
};
CAMLUMEN_UUIDOF(IMFAsyncResult, IID_IMFAsyncResult);

struct IMFAsyncCallback : public IUnknown {
    STDMETHOD(GetParameters)(DWORD *pdwFlags, DWORD *pdwQueue) PURE;
    STDMETHOD(Invoke)(IMFAsyncResult *pAsyncResult) PURE;
};
CAMLUMEN_UUIDOF(IMFAsyncCallback, IID_IMFAsyncCallback);

// With this flag GetEvent returns MF_E_NO_EVENTS_AVAILABLE at once instead of blocking until an
// event arrives.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001

struct IMFMediaEventGenerator : public IUnknown {
    STDMETHOD(GetEvent)(DWORD dwFlags, IMFMediaEvent **ppEvent) PURE;
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback *pCallback, IUnknown *punkState) PURE;
    STDMETHOD(EndGetEvent)(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) PURE;
    STDMETHOD(QueueEvent)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT *pvValue) PURE;
};
CAMLUMEN_UUIDOF(IMFMediaEventGenerator, IID_IMFMediaEventGenerator);

struct IMFMediaEventQueue : public IUnknown {
    STDMETHOD(GetEvent)(DWORD dwFlags, IMFMediaEvent **ppEvent) PURE;
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback *pCallback, IUnknown *punkState) PURE;
    STDMETHOD(EndGetEvent)(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) PURE;
    STDMETHOD(QueueEvent)(IMFMediaEvent *pEvent) PURE;
    STDMETHOD(QueueEventParamVar)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT *pvValue) PURE;
    STDMETHOD(QueueEventParamUnk)(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, IUnknown *pUnk) PURE;
    STDMETHOD(Shutdown)() PURE;
};
CAMLUMEN_UUIDOF(IMFMediaEventQueue, IID_IMFMediaEventQueue);

struct IMFDXGIDeviceManager : public IUnknown {
    // A handle from OpenDeviceHandle is used with paired LockDevice and UnlockDevice calls and
    // ends with CloseDeviceHandle; when TestDevice reports MF_E_DXGI_NEW_VIDEO_DEVICE, the handle
    // must be closed and reopened.
    STDMETHOD(CloseDeviceHandle)(HANDLE hDevice) PURE;
    STDMETHOD(GetVideoService)(HANDLE hDevice, REFIID riid, void **ppService) PURE;
    STDMETHOD(LockDevice)(HANDLE hDevice, REFIID riid, void **ppUnkDevice, BOOL fBlock) PURE;
    STDMETHOD(OpenDeviceHandle)(HANDLE *phDevice) PURE;
    STDMETHOD(ResetDevice)(IUnknown *pUnkDevice, UINT resetToken) PURE;
    STDMETHOD(TestDevice)(HANDLE hDevice) PURE;
    STDMETHOD(UnlockDevice)(HANDLE hDevice, BOOL fSaveState) PURE;
};
CAMLUMEN_UUIDOF(IMFDXGIDeviceManager, IID_IMFDXGIDeviceManager);

// Video description structures.
typedef struct _MFRatio {
    DWORD Numerator;
    DWORD Denominator;
} MFRatio;

typedef struct _MFOffset {
    // Fixed point: the offset is value + fract / 65536, so 1.5 is value 1, fract 32768, and -0.5
    // is value -1, fract 32768.
    WORD fract;
    short value;
} MFOffset;

typedef struct _MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
} MFVideoArea;
// Two 4-byte MFOffset values plus an 8-byte SIZE make 16 bytes; the assertion catches any padding
// that would break layout with code expecting that size.
static_assert(sizeof(MFVideoArea) == 16, "MFVideoArea is 16 bytes");

typedef enum _MFVideoInterlaceMode {
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
} MFVideoInterlaceMode;

// Normal and 0_255 share 1 and Wide and 16_235 share 2, so a switch can carry only one label of
// each pair.
typedef enum _MFNominalRange {
    MFNominalRange_Unknown = 0,
    MFNominalRange_Normal = 1,
    MFNominalRange_Wide = 2,
    MFNominalRange_0_255 = 1,
    MFNominalRange_16_235 = 2,
    MFNominalRange_48_208 = 3,
    MFNominalRange_64_127 = 4,
} MFNominalRange;

// Each value is the rotation in degrees, so it can be used as a number directly, for example 90
// for a quarter turn.
typedef enum _MFVideoRotationFormat {
    MFVideoRotationFormat_0 = 0,
    MFVideoRotationFormat_90 = 90,
    MFVideoRotationFormat_180 = 180,
    MFVideoRotationFormat_270 = 270,
} MFVideoRotationFormat;
