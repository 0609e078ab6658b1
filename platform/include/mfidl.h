// Media Foundation pipeline interfaces the transform implements or holds: shutdown, real-time
// client, sample-allocator control, video sample allocators, services; device-stream keys.
#pragma once

#include "mfobjects.h"
#include "mftransform.h"

DEFINE_GUID(IID_IMFShutdown, 0x97ec2ea4, 0x0e42, 0x4937, 0x97, 0xac, 0x9d, 0x6d, 0x32, 0x88, 0x24, 0xe1);
DEFINE_GUID(IID_IMFRealTimeClient, 0x2347d60b, 0x3fb5, 0x480c, 0x88, 0x03, 0x8d, 0xf3, 0xad, 0xcd, 0x3e, 0xf0);
DEFINE_GUID(IID_IMFRealTimeClientEx, 0x03910848, 0xab16, 0x4611, 0xb1, 0x00, 0x17, 0xb8, 0x8a, 0xe2, 0xf2, 0x48);
DEFINE_GUID(IID_IMFSampleAllocatorControl, 0xda62b958, 0x3a38, 0x4a97, 0xbd, 0x27, 0x14, 0x9c, 0x64, 0x0c, 0x07, 0x71);
DEFINE_GUID(IID_IMFVideoSampleAllocator, 0x86cbc910, 0xe533, 0x4751, 0x8e, 0x3b, 0xf1, 0x9b, 0x5b, 0x80, 0x6a, 0x03);
DEFINE_GUID(IID_IMFVideoSampleAllocatorEx, 0x545b3a48, 0x3283, 0x4f62, 0x86, 0x6f, 0xa6, 0x2d, 0x8f, 0x59, 0x8f, 0x9f);
DEFINE_GUID(IID_IMFVideoSampleAllocatorCallback, 0x992388b4, 0x3372, 0x4f67, 0x8b, 0x6f, 0xc8, 0x4c, 0x07, 0x1f, 0x47,
            0x51);
DEFINE_GUID(IID_IMFVideoSampleAllocatorNotify, 0xa792cdbe, 0xc374, 0x4e89, 0x83, 0x35, 0x27, 0x8e, 0x7b, 0x99, 0x56,
            0xa4);
DEFINE_GUID(IID_IMFGetService, 0xfa993888, 0x4383, 0x415a, 0xa9, 0x30, 0xdd, 0x47, 0x2a, 0x8c, 0xf6, 0xf7);
DEFINE_GUID(IID_IMFCapturePhotoConfirmation, 0x19f68549, 0xca8a, 0x4706, 0xa4, 0xef, 0x48, 0x1d, 0xbc, 0x95, 0xe1,
            0x2c);

// GetShutdownStatus reports INITIATED while a started shutdown is still finishing and COMPLETED
// once it has finished, so a caller can poll until it ends.
typedef enum _MFSHUTDOWN_STATUS {
    MFSHUTDOWN_INITIATED = 0,
    MFSHUTDOWN_COMPLETED = 1,
} MFSHUTDOWN_STATUS;

// Under Media Foundation's usual contract, calls made after Shutdown fail with MF_E_SHUTDOWN, so
// the owner calls it once, after its last use of the object.
struct IMFShutdown : public IUnknown {
    STDMETHOD(Shutdown)() PURE;
    STDMETHOD(GetShutdownStatus)(MFSHUTDOWN_STATUS *pStatus) PURE;
};
CAMLUMEN_UUIDOF(IMFShutdown, IID_IMFShutdown);

struct IMFRealTimeClient : public IUnknown {
    // dwTaskIndex and wszClass name a Multimedia Class Scheduler task so the object's worker
    // threads join the pipeline's scheduling class; UnregisterThreads undoes this.
    STDMETHOD(RegisterThreads)(DWORD dwTaskIndex, LPCWSTR wszClass) PURE;
    STDMETHOD(UnregisterThreads)() PURE;
    STDMETHOD(SetWorkQueue)(DWORD dwWorkQueueId) PURE;
};
CAMLUMEN_UUIDOF(IMFRealTimeClient, IID_IMFRealTimeClient);

struct IMFRealTimeClientEx : public IUnknown {
    // pdwTaskIndex is in and out: 0 asks for a new task, and the index actually joined is written
    // back.
    STDMETHOD(RegisterThreadsEx)(DWORD *pdwTaskIndex, LPCWSTR wszClassName, LONG lBasePriority) PURE;
    // Neither real-time interface derives from the other and both declare UnregisterThreads alike,
    // so one override in a class inheriting both fills both vtable slots.
    STDMETHOD(UnregisterThreads)() PURE;
    STDMETHOD(SetWorkQueueEx)(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) PURE;
};
CAMLUMEN_UUIDOF(IMFRealTimeClientEx, IID_IMFRealTimeClientEx);

// UsesProvidedAllocator draws output from the allocator set by SetDefaultAllocator,
// UsesCustomAllocator brings its own, DoesNotAllocate passes on samples it received.
typedef enum _MFSampleAllocatorUsage {
    MFSampleAllocatorUsage_UsesProvidedAllocator = 0,
    MFSampleAllocatorUsage_UsesCustomAllocator = 1,
    MFSampleAllocatorUsage_DoesNotAllocate = 2,
} MFSampleAllocatorUsage;

struct IMFSampleAllocatorControl : public IUnknown {
    STDMETHOD(SetDefaultAllocator)(DWORD dwOutputStreamID, IUnknown *pAllocator) PURE;
    STDMETHOD(GetAllocatorUsage)(DWORD dwOutputStreamID, DWORD *pdwInputStreamID, MFSampleAllocatorUsage *peUsage) PURE;
};
CAMLUMEN_UUIDOF(IMFSampleAllocatorControl, IID_IMFSampleAllocatorControl);

// Order of calls: SetDirectXManager when samples should be GPU surfaces, InitializeSampleAllocator
// to build the pool, AllocateSample per frame, UninitializeSampleAllocator to drop it;
// AllocateSample fails with MF_E_SAMPLEALLOCATOR_EMPTY while all pooled samples are out.
struct IMFVideoSampleAllocator : public IUnknown {
    STDMETHOD(SetDirectXManager)(IUnknown *pManager) PURE;
    STDMETHOD(UninitializeSampleAllocator)() PURE;
    STDMETHOD(InitializeSampleAllocator)(DWORD cRequestedFrames, IMFMediaType *pMediaType) PURE;
    STDMETHOD(AllocateSample)(IMFSample **ppSample) PURE;
};
CAMLUMEN_UUIDOF(IMFVideoSampleAllocator, IID_IMFVideoSampleAllocator);

struct IMFVideoSampleAllocatorEx : public IMFVideoSampleAllocator {
    // The pool starts at cInitialSamples and may grow on demand up to cMaximumSamples, say 2 and
    // 8; pAttributes passes settings the plain initializer can't.
    STDMETHOD(InitializeSampleAllocatorEx)
    (DWORD cInitialSamples, DWORD cMaximumSamples, IMFAttributes *pAttributes, IMFMediaType *pMediaType) PURE;
};
CAMLUMEN_UUIDOF(IMFVideoSampleAllocatorEx, IID_IMFVideoSampleAllocatorEx);

struct IMFVideoSampleAllocatorNotify : public IUnknown {
    // NotifyRelease is called when a pooled sample comes back, which lets a producer that hit an
    // empty pool retry instead of polling.
    STDMETHOD(NotifyRelease)() PURE;
};
CAMLUMEN_UUIDOF(IMFVideoSampleAllocatorNotify, IID_IMFVideoSampleAllocatorNotify);

struct IMFVideoSampleAllocatorCallback : public IUnknown {
    STDMETHOD(SetCallback)(IMFVideoSampleAllocatorNotify *pNotify) PURE;
    STDMETHOD(GetFreeSampleCount)(LONG *plSamples) PURE;
};
CAMLUMEN_UUIDOF(IMFVideoSampleAllocatorCallback, IID_IMFVideoSampleAllocatorCallback);

struct IMFGetService : public IUnknown {
    STDMETHOD(GetService)(REFGUID guidService, REFIID riid, LPVOID *ppvObject) PURE;
};
CAMLUMEN_UUIDOF(IMFGetService, IID_IMFGetService);

// Device-source and device-stream attributes.
DEFINE_GUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, 0x58f0aad8, 0x22bf, 0x4f8a, 0xbb, 0x3d, 0xd2, 0xc4,
            0x97, 0x8c, 0x6e, 0x2f);
// Stored as an IUnknown attribute, so it is read back with GetUnknown and the interface wanted.
DEFINE_GUID(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, 0x6a2c4fa6, 0xd179, 0x41cd, 0x95, 0x23, 0x82, 0x23, 0x71, 0xea,
            0x40, 0xe5);
DEFINE_GUID(MF_DEVICESTREAM_STREAM_CATEGORY, 0x2939e7b8, 0xa62e, 0x4579, 0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb,
            0xba);
// The stream id, frame source types and max frame buffers keys hold UINT32 values read with
// GetUINT32, while the plugin CLSID key holds a GUID read with GetGUID.
DEFINE_GUID(MF_DEVICESTREAM_STREAM_ID, 0x11bd5120, 0xd124, 0x446b, 0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9);
DEFINE_GUID(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, 0x17145fd1, 0x1b2b, 0x423c, 0x80, 0x01, 0x2b, 0x68, 0x33, 0xed,
            0x35, 0x88);
DEFINE_GUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, 0x048e6558, 0x60c4, 0x4173, 0xbd, 0x5b, 0x6a, 0x3c, 0xa2, 0x89,
            0x6a, 0xee);
DEFINE_GUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, 0x37f9375c, 0xe664, 0x4ea4, 0xaa, 0xe4, 0xcb, 0x6d, 0x1d,
            0xac, 0xa1, 0xf4);
DEFINE_GUID(MF_DEVICESTREAM_MAX_FRAME_BUFFERS, 0x1684cebe, 0x3175, 0x4985, 0x88, 0x2c, 0x0e, 0xfd, 0x3e, 0x8a, 0xc1,
            0x1e);
DEFINE_GUID(MF_DEVICESTREAM_FRAMESERVER_SHARED, 0x1cb378e9, 0xb279, 0x41d4, 0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83,
            0x20);
DEFINE_GUID(MF_SOURCE_STREAM_SUPPORTS_HW_CONNECTION, 0xa38253aa, 0x6314, 0x42fd, 0xa3, 0xce, 0xbb, 0x27, 0xb6, 0x85,
            0x99, 0x46);
// A GUID, not a MediaEventType number, so it travels as the guidExtendedType of a queued event
// whose type is MEExtendedType.
DEFINE_GUID(MEDeviceStreamCreated, 0x0252a1cf, 0x3540, 0x43b4, 0x91, 0x64, 0xd7, 0x2e, 0xb4, 0x05, 0xfa, 0x40);

// Video processor configuration.
DEFINE_GUID(IID_IMFVideoProcessorControl, 0xa3f675d5, 0x6119, 0x4f7f, 0xa1, 0x00, 0x1d, 0x8b, 0x28, 0x0f, 0x0e, 0xfb);

// Exclusive choices, not bit flags: 3 is not a member, so mirroring both ways needs a 180-degree
// rotation instead.
typedef enum _MF_VIDEO_PROCESSOR_MIRROR {
    MIRROR_NONE = 0,
    MIRROR_HORIZONTAL = 1,
    MIRROR_VERTICAL = 2,
} MF_VIDEO_PROCESSOR_MIRROR;

// ROTATION_NORMAL applies the rotation carried in the media type, expressed in
// MFVideoRotationFormat degrees, while ROTATION_NONE ignores it.
typedef enum _MF_VIDEO_PROCESSOR_ROTATION {
    ROTATION_NONE = 0,
    ROTATION_NORMAL = 1,
} MF_VIDEO_PROCESSOR_ROTATION;

// Fields are in memory order blue, green, red, alpha, so opaque red read as one little-endian
// DWORD is 0xFFFF0000.
typedef struct _MFARGB {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbAlpha;
} MFARGB;

struct IMFVideoProcessorControl : public IUnknown {
    STDMETHOD(SetBorderColor)(MFARGB *pBorderColor) PURE;
    STDMETHOD(SetSourceRectangle)(RECT *pSrcRect) PURE;
    STDMETHOD(SetDestinationRectangle)(RECT *pDstRect) PURE;
    STDMETHOD(SetMirror)(MF_VIDEO_PROCESSOR_MIRROR eMirror) PURE;
    STDMETHOD(SetRotation)(MF_VIDEO_PROCESSOR_ROTATION eRotation) PURE;
    STDMETHOD(SetConstrictionSize)(SIZE *pConstrictionSize) PURE;
};
CAMLUMEN_UUIDOF(IMFVideoProcessorControl, IID_IMFVideoProcessorControl);

// A transform that copies each input sample into the caller's output sample; no media types.
HRESULT MFCreateSampleCopierMFT(IMFTransform **ppCopierMFT);
