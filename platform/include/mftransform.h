// Media Foundation transforms: IMFTransform, IMFDeviceTransform and their structures.
#pragma once

#include "mfobjects.h"

// Interface IDs used with the declarations below; CAMLUMEN_UUIDOF pairs each interface with its
// IID.
DEFINE_GUID(IID_IMFTransform, 0xbf94c121, 0x5b05, 0x4e6f, 0x80, 0x00, 0xba, 0x59, 0x89, 0x61, 0x41, 0x4d);
DEFINE_GUID(IID_IMFDeviceTransform, 0xd818fbd8, 0xfc46, 0x42f2, 0x87, 0xac, 0x1e, 0xa2, 0xd1, 0xf9, 0xbf, 0x32);

// Filled by GetInputStreamInfo for one input stream. dwFlags holds bits of
// _MFT_INPUT_STREAM_INFO_FLAGS, hnsMaxLatency is in 100-ns units, and the cb fields count bytes of
// the buffers a caller hands to ProcessInput.
typedef struct _MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
} MFT_INPUT_STREAM_INFO;

// Output counterpart filled by GetOutputStreamInfo. Its dwFlags bits from
// _MFT_OUTPUT_STREAM_INFO_FLAGS tell whether the caller supplies pSample to ProcessOutput or the
// transform provides it.
typedef struct _MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
} MFT_OUTPUT_STREAM_INFO;

// One entry per output stream in the array given to ProcessOutput. The caller sets dwStreamID, and
// pSample when it allocates the sample. The transform reports that stream's result in dwStatus as
// _MFT_OUTPUT_DATA_BUFFER_FLAGS bits and may hand back events in pEvents.
typedef struct _MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample *pSample;
    DWORD dwStatus;
    IMFCollection *pEvents;
} MFT_OUTPUT_DATA_BUFFER, *PMFT_OUTPUT_DATA_BUFFER;

// Commands sit below 0x10000000, notifications carry that bit, and the marker carries 0x20000000,
// so the top bits sort a message into its group. ProcessMessage receives one of these values with
// its argument in ulParam.
typedef enum _MFT_MESSAGE_TYPE {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 0x1,
    // The argument travels in ProcessMessage's ULONG_PTR, which is pointer-sized, so it can carry
    // the device manager object.
    MFT_MESSAGE_SET_D3D_MANAGER = 0x2,
    MFT_MESSAGE_DROP_SAMPLES = 0x3,
    MFT_MESSAGE_COMMAND_TICK = 0x4,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
    MFT_MESSAGE_NOTIFY_RELEASE_RESOURCES = 0x10000004,
    MFT_MESSAGE_NOTIFY_REACQUIRE_RESOURCES = 0x10000005,
    MFT_MESSAGE_NOTIFY_EVENT = 0x10000006,
    MFT_MESSAGE_COMMAND_SET_OUTPUT_STREAM_STATE = 0x10000007,
    MFT_MESSAGE_COMMAND_FLUSH_OUTPUT_STREAM = 0x10000008,
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
} MFT_MESSAGE_TYPE;

// Bits for MFT_INPUT_STREAM_INFO::dwFlags. The values jump from 0x8 to 0x100, so the two groups
// never overlap when they are combined.
enum _MFT_INPUT_STREAM_INFO_FLAGS {
    MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_INPUT_STREAM_HOLDS_BUFFERS = 0x8,
    MFT_INPUT_STREAM_DOES_NOT_ADDREF = 0x100,
    MFT_INPUT_STREAM_REMOVABLE = 0x200,
    MFT_INPUT_STREAM_OPTIONAL = 0x400,
    MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800,
};

// Bits for MFT_OUTPUT_STREAM_INFO::dwFlags. PROVIDES_SAMPLES (0x100) and CAN_PROVIDE_SAMPLES
// (0x200) are separate bits and can be tested independently.
enum _MFT_OUTPUT_STREAM_INFO_FLAGS {
    MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1,
    MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2,
    MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4,
    MFT_OUTPUT_STREAM_DISCARDABLE = 0x8,
    MFT_OUTPUT_STREAM_OPTIONAL = 0x10,
    MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100,
    MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES = 0x200,
    MFT_OUTPUT_STREAM_LAZY_READ = 0x400,
    MFT_OUTPUT_STREAM_REMOVABLE = 0x800,
};

// Passed as dwFlags to SetInputType or SetOutputType to ask whether a type would be accepted,
// without making it the current type.
enum _MFT_SET_TYPE_FLAGS { MFT_SET_TYPE_TEST_ONLY = 0x1 };
// Returned through GetInputStatus's pdwFlags when the input stream can take another ProcessInput
// call.
enum _MFT_INPUT_STATUS_FLAGS { MFT_INPUT_STATUS_ACCEPT_DATA = 0x1 };
// Returned through GetOutputStatus's pdwFlags when ProcessOutput has a sample ready to give.
enum _MFT_OUTPUT_STATUS_FLAGS { MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1 };
// Bits for the dwFlags argument of ProcessOutput.
enum _MFT_PROCESS_OUTPUT_FLAGS {
    MFT_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER = 0x1,
    MFT_PROCESS_OUTPUT_REGENERATE_LAST_OUTPUT = 0x2,
};
// Reported through ProcessOutput's pdwStatus when the set of output streams has changed, so the
// caller re-reads GetStreamCount and GetStreamIDs before its next call.
enum _MFT_PROCESS_OUTPUT_STATUS { MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x100 };
// Bits for MFT_OUTPUT_DATA_BUFFER::dwStatus.
enum _MFT_OUTPUT_DATA_BUFFER_FLAGS {
    MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x1000000,
    MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x100,
    MFT_OUTPUT_DATA_BUFFER_STREAM_END = 0x200,
    // 0x300 is FORMAT_CHANGE (0x100) plus STREAM_END (0x200). A mask test such as dwStatus &
    // MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE is therefore nonzero when either bit alone is set; compare
    // the masked value with 0x300 to detect this flag itself.
    MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE = 0x300,
};

// States that a device transform's stream moves through via SetInputStreamState and
// SetOutputStreamState, and reports through GetInputStreamState and GetOutputStreamState.
typedef enum _DeviceStreamState {
    DeviceStreamState_Stop = 0,
    DeviceStreamState_Pause = 1,
    DeviceStreamState_Run = 2,
    DeviceStreamState_Disabled = 3,
} DeviceStreamState,
    *PDeviceStreamState;

// Types are negotiated per stream ID with the Get...AvailableType and Set...Type calls. Samples
// then go in through ProcessInput and come out through ProcessOutput, while ProcessMessage carries
// flush, drain and streaming notifications in between.
struct IMFTransform : public IUnknown {
    STDMETHOD(GetStreamLimits)
    (DWORD *pdwInputMinimum, DWORD *pdwInputMaximum, DWORD *pdwOutputMinimum, DWORD *pdwOutputMaximum) PURE;
    STDMETHOD(GetStreamCount)(DWORD *pcInputStreams, DWORD *pcOutputStreams) PURE;
    // The caller sizes both arrays from the counts GetStreamCount returns; each size argument
    // gives the capacity of the array that follows it.
    STDMETHOD(GetStreamIDs)
    (DWORD dwInputIDArraySize, DWORD *pdwInputIDs, DWORD dwOutputIDArraySize, DWORD *pdwOutputIDs) PURE;
    STDMETHOD(GetInputStreamInfo)(DWORD dwInputStreamID, MFT_INPUT_STREAM_INFO *pStreamInfo) PURE;
    STDMETHOD(GetOutputStreamInfo)(DWORD dwOutputStreamID, MFT_OUTPUT_STREAM_INFO *pStreamInfo) PURE;
    STDMETHOD(GetAttributes)(IMFAttributes **pAttributes) PURE;
    STDMETHOD(GetInputStreamAttributes)(DWORD dwInputStreamID, IMFAttributes **pAttributes) PURE;
    STDMETHOD(GetOutputStreamAttributes)(DWORD dwOutputStreamID, IMFAttributes **pAttributes) PURE;
    STDMETHOD(DeleteInputStream)(DWORD dwStreamID) PURE;
    STDMETHOD(AddInputStreams)(DWORD cStreams, DWORD *adwStreamIDs) PURE;
    STDMETHOD(GetInputAvailableType)(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType **ppType) PURE;
    STDMETHOD(GetOutputAvailableType)(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType **ppType) PURE;
    STDMETHOD(SetInputType)(DWORD dwInputStreamID, IMFMediaType *pType, DWORD dwFlags) PURE;
    STDMETHOD(SetOutputType)(DWORD dwOutputStreamID, IMFMediaType *pType, DWORD dwFlags) PURE;
    STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamID, IMFMediaType **ppType) PURE;
    STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamID, IMFMediaType **ppType) PURE;
    STDMETHOD(GetInputStatus)(DWORD dwInputStreamID, DWORD *pdwFlags) PURE;
    STDMETHOD(GetOutputStatus)(DWORD *pdwFlags) PURE;
    STDMETHOD(SetOutputBounds)(LONGLONG hnsLowerBound, LONGLONG hnsUpperBound) PURE;
    STDMETHOD(ProcessEvent)(DWORD dwInputStreamID, IMFMediaEvent *pEvent) PURE;
    STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) PURE;
    STDMETHOD(ProcessInput)(DWORD dwInputStreamID, IMFSample *pSample, DWORD dwFlags) PURE;
    // pOutputSamples holds cOutputBufferCount entries, one per output stream, and pdwStatus
    // receives _MFT_PROCESS_OUTPUT_STATUS bits.
    STDMETHOD(ProcessOutput)
    (DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER *pOutputSamples, DWORD *pdwStatus) PURE;
};
CAMLUMEN_UUIDOF(IMFTransform, IID_IMFTransform);

// Uses the same type negotiation and Process calls as IMFTransform, but has no stream limits and
// no adding or removing of input streams. Instead its streams change DeviceStreamState and are
// flushed one stream at a time.
struct IMFDeviceTransform : public IUnknown {
    STDMETHOD(InitializeTransform)(IMFAttributes *pAttributes) PURE;
    STDMETHOD(GetInputAvailableType)(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType) PURE;
    STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamID, IMFMediaType **pMediaType) PURE;
    STDMETHOD(GetInputStreamAttributes)(DWORD dwInputStreamID, IMFAttributes **ppAttributes) PURE;
    STDMETHOD(GetOutputAvailableType)(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType) PURE;
    STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamID, IMFMediaType **pMediaType) PURE;
    STDMETHOD(GetOutputStreamAttributes)(DWORD dwOutputStreamID, IMFAttributes **ppAttributes) PURE;
    STDMETHOD(GetStreamCount)(DWORD *pcInputStreams, DWORD *pcOutputStreams) PURE;
    STDMETHOD(GetStreamIDs)
    (DWORD dwInputIDArraySize, DWORD *pdwInputStreamIds, DWORD dwOutputIDArraySize, DWORD *pdwOutputStreamIds) PURE;
    STDMETHOD(ProcessEvent)(DWORD dwInputStreamID, IMFMediaEvent *pEvent) PURE;
    STDMETHOD(ProcessInput)(DWORD dwInputStreamID, IMFSample *pSample, DWORD dwFlags) PURE;
    STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) PURE;
    STDMETHOD(ProcessOutput)
    (DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER *pOutputSample, DWORD *pdwStatus) PURE;
    // pMediaType gives the type the stream uses once it is in the state `value`.
    STDMETHOD(SetInputStreamState)
    (DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD dwFlags) PURE;
    STDMETHOD(GetInputStreamState)(DWORD dwStreamID, DeviceStreamState *value) PURE;
    STDMETHOD(SetOutputStreamState)
    (DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD dwFlags) PURE;
    STDMETHOD(GetOutputStreamState)(DWORD dwStreamID, DeviceStreamState *value) PURE;
    // Returns the state and media type the transform prefers for an input stream, so a caller can
    // pass them back to SetInputStreamState.
    STDMETHOD(GetInputStreamPreferredState)
    (DWORD dwStreamID, DeviceStreamState *value, IMFMediaType **ppMediaType) PURE;
    STDMETHOD(FlushInputStream)(DWORD dwStreamIndex, DWORD dwFlags) PURE;
    STDMETHOD(FlushOutputStream)(DWORD dwStreamIndex, DWORD dwFlags) PURE;
};
CAMLUMEN_UUIDOF(IMFDeviceTransform, IID_IMFDeviceTransform);

// Transform attributes.
DEFINE_GUID(MF_TRANSFORM_ASYNC, 0xf81a699a, 0x649a, 0x497d, 0x8c, 0x73, 0x29, 0xf8, 0xfe, 0xd6, 0xad, 0x7a);
DEFINE_GUID(MF_TRANSFORM_ASYNC_UNLOCK, 0xe5666d6b, 0x3422, 0x4eb6, 0xa4, 0x21, 0xda, 0x7d, 0xb1, 0xf8, 0xe2, 0x07);
DEFINE_GUID(MF_TRANSFORM_FLAGS_Attribute, 0x9359bb7e, 0x6275, 0x46c4, 0xa0, 0x25, 0x1c, 0x01, 0xe4, 0x5f, 0x1a, 0x86);
DEFINE_GUID(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 0x53476a11, 0x3f13, 0x49fb, 0xac, 0x42, 0xee, 0x27, 0x33, 0xc9, 0x67,
            0x41);
DEFINE_GUID(MFT_ENUM_HARDWARE_URL_Attribute, 0x2fb866ac, 0xb078, 0x4942, 0xab, 0x6c, 0x00, 0x3d, 0x05, 0xcd, 0xa6,
            0x74);
// Attribute keys for the IMFAttributes stores reached through GetAttributes and the
// Get...StreamAttributes calls.
DEFINE_GUID(MF_SA_D3D_AWARE, 0xeaa35c29, 0x775e, 0x488e, 0x9b, 0x61, 0xb3, 0x28, 0x3e, 0x49, 0x58, 0x3b);
DEFINE_GUID(MF_SA_D3D11_AWARE, 0x206b4fc8, 0xfcf9, 0x4c51, 0xaf, 0xe3, 0x97, 0x64, 0x36, 0x9e, 0x33, 0xa0);
DEFINE_GUID(MF_SA_D3D11_BINDFLAGS, 0xeacf97ad, 0x065c, 0x4408, 0xbe, 0xe3, 0xfd, 0xcb, 0xfd, 0x12, 0x8b, 0xe2);
DEFINE_GUID(MF_SA_D3D11_USAGE, 0xe85fe442, 0x2ca3, 0x486e, 0xa9, 0xc7, 0x10, 0x9d, 0xda, 0x60, 0x98, 0x80);
DEFINE_GUID(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 0x39dbd44d, 0x2e44, 0x4931, 0xa4, 0xc8, 0x35, 0x2d, 0x3d, 0xc4, 0x21,
            0x15);
DEFINE_GUID(MF_SA_BUFFERS_PER_SAMPLE, 0x873c5171, 0x1e3d, 0x4e25, 0x98, 0x8d, 0xb4, 0x33, 0xce, 0x04, 0x19, 0x83);
DEFINE_GUID(MF_SA_MINIMUM_OUTPUT_SAMPLE_COUNT, 0x851745d5, 0xc3d6, 0x476d, 0x95, 0x27, 0x49, 0x8e, 0xf2, 0xd1, 0x0d,
            0x18);
// Category GUIDs, passed as guidCategory to MFTEnumEx or MFTEnum2 to choose which registered
// transforms are listed.
DEFINE_GUID(MFT_CATEGORY_VIDEO_DECODER, 0xd6c02d4b, 0x6833, 0x45b4, 0x97, 0x1a, 0x05, 0xa4, 0xb0, 0x4b, 0xab, 0x91);
DEFINE_GUID(MFT_CATEGORY_VIDEO_PROCESSOR, 0x302ea3fc, 0xaa5f, 0x47f9, 0x9f, 0x7a, 0xc2, 0x18, 0x8b, 0xb1, 0x63, 0x02);

// Transform enumeration.
DEFINE_GUID(IID_IMFActivate, 0x7fee9e9a, 0x4a89, 0x47a6, 0x89, 0x9c, 0xb6, 0xa5, 0x3a, 0x70, 0xfb, 0x67);
// Attributes read from an IMFActivate that enumeration returns, before ActivateObject creates the
// transform.
DEFINE_GUID(MFT_FRIENDLY_NAME_Attribute, 0x314ffbae, 0x5b41, 0x4c95, 0x9c, 0x19, 0x4e, 0x7d, 0x58, 0x6f, 0xac, 0xe3);
DEFINE_GUID(MFT_TRANSFORM_CLSID_Attribute, 0x6821c42b, 0x65a4, 0x4e82, 0x99, 0xbc, 0x9a, 0x88, 0x20, 0x5e, 0xcd, 0x0c);
DEFINE_GUID(MFT_ENUM_ADAPTER_LUID, 0x1d39518c, 0xe220, 0x4da8, 0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1);

// A major type and subtype pair, given to MFTEnumEx or MFTEnum2 as pInputType or pOutputType to
// filter the registrations.
typedef struct _MFT_REGISTER_TYPE_INFO {
    GUID guidMajorType;
    GUID guidSubtype;
} MFT_REGISTER_TYPE_INFO;

enum _MFT_ENUM_FLAG {
    MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
    MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
    MFT_ENUM_FLAG_HARDWARE = 0x00000004,
    MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
    MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
    MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
    MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
    // Each SORTANDFILTER variant keeps the 0x40 bit: 0xC0 = 0x40 | 0x80, 0x140 = 0x40 | 0x100 and
    // 0x240 = 0x40 | 0x200. Any of them therefore also tests true for MFT_ENUM_FLAG_SORTANDFILTER.
    MFT_ENUM_FLAG_SORTANDFILTER_APPROVED_ONLY = 0x000000C0,
    MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY = 0x00000140,
    MFT_ENUM_FLAG_SORTANDFILTER_WEB_ONLY_EDGEMODE = 0x00000240,
    MFT_ENUM_FLAG_UNTRUSTED_STOREMFT = 0x00000400,
    // 0x3F is the six bits from SYNCMFT (0x1) through TRANSCODE_ONLY (0x20). It leaves out
    // SORTANDFILTER (0x40) and UNTRUSTED_STOREMFT (0x400), which a caller must add separately.
    MFT_ENUM_FLAG_ALL = 0x0000003F,
};

// An activation object listed by MFTEnumEx or MFTEnum2. As an IMFAttributes it carries the
// enumeration attributes, and ActivateObject creates the transform and returns the interface riid
// asks for in ppv.
struct IMFActivate : public IMFAttributes {
    STDMETHOD(ActivateObject)(REFIID riid, void **ppv) PURE;
    STDMETHOD(ShutdownObject)() PURE;
    STDMETHOD(DetachObject)() PURE;
};
CAMLUMEN_UUIDOF(IMFActivate, IID_IMFActivate);

// The array and its activation objects belong to the caller (Release each, CoTaskMemFree the
// array). Registrations come from the platform's transform table (platform/mf.h).
HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO *pInputType,
                  const MFT_REGISTER_TYPE_INFO *pOutputType, IMFActivate ***pppMFTActivate, UINT32 *pnumMFTActivate);
// As MFTEnumEx; MFT_ENUM_ADAPTER_LUID (an 8-byte blob) in pAttributes keeps hardware transforms of
// that adapter only.
HRESULT MFTEnum2(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO *pInputType,
                 const MFT_REGISTER_TYPE_INFO *pOutputType, IMFAttributes *pAttributes, IMFActivate ***pppMFTActivate,
                 UINT32 *pnumMFTActivate);
