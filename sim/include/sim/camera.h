// The simulated UVC camera as the transform's source sees it: IKsControl with extension units
// on topology nodes and the standard camera-control and proc-amp sets, IAMCameraControl and
// IAMVideoProcAmp, a request log, fault injection and device removal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <ksmedia.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>
#include <wrl/client.h>

#include <sim/firmware.h>

namespace sim
{

// The camera module's extension units.
DEFINE_GUID(kVendorCmdUnit, 0x1229A78C, 0x47B4, 0x4094, 0xB0, 0xCE, 0xDB, 0x07, 0x38, 0x6F, 0xB9, 0x38);
DEFINE_GUID(kExtendedUnit, 0x26B8105A, 0x0713, 0x4870, 0x97, 0x9D, 0xDA, 0x79, 0x44, 0x4B, 0xB6, 0x8E);
DEFINE_GUID(kIRUnit, 0x45B5DA73, 0x23C1, 0x4A3D, 0xA3, 0x68, 0x61, 0x0F, 0x07, 0x8C, 0x43, 0x97);

// One control of an extension unit. Range values are `length` bytes each, little-endian.
struct SimXuControl {
    uint32_t length = 0;
    uint32_t access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    std::vector<uint8_t> value, minimum, maximum, step, def;
    bool lengthProbeAnswersOk = false;  // GET with no buffer answers S_OK instead of the length
    std::optional<uint32_t> replyBytes; // a GET answers only this many bytes (a short reply)
};

struct SimXu {
    GUID guid{};
    uint32_t node = 0;
    std::map<uint32_t, SimXuControl> controls; // by selector 1..32
    bool firmware = false;                     // selectors 10 and 11 talk to the firmware model
    HRESULT setSupportAnswer = S_OK;
    std::optional<std::vector<uint8_t>> rawDescriptor; // replaces the descriptor built from `controls`
};

struct SimStdControl {
    LONG minimum = 0, maximum = 0, step = 1, def = 0, value = 0;
    LONG flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    LONG caps = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
};

// One extended camera control the driver answers: the header's capability and flags and the
// payload after the header. An asynchronous control signals its registered KS events on SET.
struct SimExtendedControl {
    ULONGLONG capability = 0;
    ULONGLONG flags = 0;
    std::vector<uint8_t> payload;
    bool async = false;
};

// One media type a source stream offers.
struct SimFormat {
    GUID subtype{};
    UINT32 width = 0, height = 0;
    UINT32 fpsNumerator = 30, fpsDenominator = 1;
    UINT16 jpegRestartInterval = 0; // MJPG: restart interval in MCUs, 0 for none
};

// One output stream of the source: category (PINNAME_*), frame-source type (1 colour, 2 IR)
// and the media types in the order the source offers them.
struct SimStream {
    GUID category{};
    UINT32 frameSourceTypes = 1;
    std::vector<SimFormat> formats;
    GUID extensionPlugin{}; // MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID when not null
};

struct SimProfile {
    std::wstring devicePath;
    uint16_t usbVid = 0, usbPid = 0;
    uint16_t chipVid = 0, chipPid = 0, fwRev = 0, fwRev2 = 0;
    bool irInterface = false;
    std::vector<SimXu> units;
    std::map<ULONG, SimStdControl> cameraControl, procAmp;
    std::vector<SimStream> streams;
    std::map<ULONG, SimExtendedControl> extended; // by KSPROPERTY_CAMERACONTROL_EXTENDED_* id
    ULONG videoControlCaps = 0;                   // KS_VideoControlFlag_* of every stream
    std::shared_ptr<FirmwareModel> firmware;

    SimXu *Unit(const GUID &guid);

    // A colour camera with the vendor-command, extended and IR units.
    static SimProfile RgbCamera();
    // The IR interface of the same composite camera: same instance, same firmware.
    static SimProfile IrInterfaceOf(const SimProfile &rgb);
    // A camera without the vendor-command unit.
    static SimProfile WithoutVendorUnit();
    // The colour camera under a USB id of another customer class (0BDA:5500, class 8).
    static SimProfile KruvCamera();
    // The colour camera with every control the camera-control layer touches: extended-unit
    // controls with distinct ranges (locks, torch, flash, scene, ISO, 3A status, region) and the
    // extended controls the driver answers itself (controls.cpp).
    static SimProfile ControlsCamera();
    // Its IR interface, with the IR-LED control.
    static SimProfile ControlsIrCamera();
};

// A control value of `length` bytes from a signed number (little-endian, truncated).
std::vector<uint8_t> XuBytes(int64_t value, uint32_t length);

// One request as the camera saw it.
struct SimRequest {
    GUID set{};
    ULONG id = 0;
    ULONG flags = 0;
    ULONG node = 0;
    ULONG dataLength = 0;
    bool nullData = false;
    std::vector<uint8_t> dataIn;  // what a SET carried
    std::vector<uint8_t> dataOut; // what a GET answered
    HRESULT hr = S_OK;
    DWORD thread = 0;
};

constexpr ULONG kAnyId = 0xFFFFFFFF;

// How a running stream hands out frames. Clock: frame n no earlier than its due time (first read
// + n periods) on the platform clock (platform::SetClock makes it a test clock). Pull: at once, as
// fast as the reader asks (benchmarks, soak runs).
enum class SimPacing { Clock, Pull };

class SimFrameStream;

class SimCamera : public IKsControl
{
  public:
    static Microsoft::WRL::ComPtr<SimCamera> Create(SimProfile profile);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IKsControl
    STDMETHOD(KsProperty)
    (PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    STDMETHOD(KsMethod)
    (PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    STDMETHOD(KsEvent)(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;

    // The attribute store the pipeline hands to the transform's InitializeTransform: this
    // camera under MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL and the device path as the
    // symbolic link.
    HRESULT CreateTransformAttributes(IMFAttributes **attributes);

    const SimProfile &Profile() const { return m_profile; }
    FirmwareModel *Firmware() const { return m_profile.firmware.get(); }
    std::vector<uint8_t> XuValue(const GUID &unit, uint32_t selector);
    void SetXuValue(const GUID &unit, uint32_t selector, std::vector<uint8_t> value);
    SimStdControl StdControl(const GUID &set, ULONG id);
    SimExtendedControl ExtendedControl(ULONG id);
    // KS events registered on the extended-control set and still enabled.
    size_t RegisteredEvents() const;

    // Request log.
    std::vector<SimRequest> Requests() const;
    void ClearRequests();
    void SetLogging(bool on) { m_logging = on; }

    // Fault injection: the next `count` requests on (set, id) whose operation bits meet
    // `operations` fail with `hr`. kAnyId matches every id.
    void FailNext(const GUID &set, ULONG id, ULONG operations, int count, HRESULT hr);
    // Every request first waits this long (whole milliseconds on the platform clock), on the KS
    // road and on the IAMCameraControl / IAMVideoProcAmp faces alike.
    void SetLatency(std::chrono::microseconds latency) { m_latencyUs = latency.count(); }
    // After removal every request answers HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED).
    void RemoveDevice() { m_removed = true; }
    // From now on every KsProperty request on (set, id) whose operation bits meet `operations`
    // stops inside the camera, before it is answered or logged, until ReleaseHeldRequests (a
    // camera that does not answer); the first `skip` of them are still answered. GUID_NULL matches
    // every set, kAnyId every id. A call on the IAMCameraControl / IAMVideoProcAmp faces counts as
    // the request a KS proxy sends for it: the camera-control or proc-amp set, the property as
    // id, and GET, SET or (GetRange) BASICSUPPORT.
    void HoldRequests(const GUID &set = GUID_NULL, ULONG id = kAnyId, ULONG operations = ~0u, size_t skip = 0);
    // Lets the held requests go on and no longer holds new ones.
    void ReleaseHeldRequests();
    // Requests stopped inside the camera now.
    size_t HeldRequests() const;

    // Frames. A stream the pipeline set running with one of its types (SetOutputStreamState of
    // the source transform) hands out that type's frames here: MF_E_INVALIDREQUEST when it is not
    // running, MF_E_INVALIDMEDIATYPE when its type is not one it offers, the removal error after
    // RemoveDevice. Frame numbers and sample times run on across stops and type changes.
    HRESULT ReadSample(DWORD stream, IMFSample **sample);
    void SetPacing(SimPacing pacing);
    // The number the stream's next frame will carry.
    uint64_t NextFrameNumber(DWORD stream) const;

  private:
    explicit SimCamera(SimProfile profile);
    virtual ~SimCamera();

    HRESULT Dispatch(PKSPROPERTY property, ULONG propertyLength, uint8_t *data, ULONG dataLength, ULONG *returned,
                     SimRequest *record);
    HRESULT TopologyRequest(const KSP_NODE &request, uint8_t *data, ULONG dataLength, ULONG *returned,
                            SimRequest *record);
    HRESULT StandardRequest(const KSPROPERTY &request, std::map<ULONG, SimStdControl> &table, uint8_t *data,
                            ULONG dataLength, ULONG *returned);
    std::vector<uint8_t> Descriptor(const SimXu &unit) const;
    HRESULT ExtendedRequest(const KSPROPERTY &request, uint8_t *data, ULONG dataLength, ULONG *returned,
                            std::vector<HANDLE> *toSignal);
    HRESULT VideoControlRequest(const KSPROPERTY &request, ULONG propertyLength, uint8_t *data, ULONG dataLength,
                                ULONG *returned);

    // Tear-offs: an interface of the camera whose IUnknown is the camera's own.
    template <class Interface> struct TearOff : Interface {
        SimCamera *outer = nullptr;
        STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override { return outer->QueryInterface(riid, ppv); }
        STDMETHOD_(ULONG, AddRef)() override { return outer->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return outer->Release(); }
    };
    // The two DirectShow interfaces share method names; each serves its own table of the profile.
    // Each call first meets the latency and the hold of its KS request.
    template <class Interface, std::map<ULONG, SimStdControl> SimProfile::*Table>
    struct StdControlFace : TearOff<Interface> {
        static const GUID &KsSet() noexcept
        {
            return Table == &SimProfile::cameraControl ? PROPSETID_VIDCAP_CAMERACONTROL : PROPSETID_VIDCAP_VIDEOPROCAMP;
        }
        STDMETHOD(GetRange)(LONG p, LONG *mn, LONG *mx, LONG *st, LONG *df, LONG *caps) override
        {
            this->outer->Arrive({KsSet(), ULONG(p), KSPROPERTY_TYPE_BASICSUPPORT});
            return this->outer->RangeOf(this->outer->m_profile.*Table, p, mn, mx, st, df, caps);
        }
        STDMETHOD(Set)(LONG p, LONG value, LONG flags) override
        {
            this->outer->Arrive({KsSet(), ULONG(p), KSPROPERTY_TYPE_SET});
            return this->outer->SetStd(this->outer->m_profile.*Table, p, value, flags);
        }
        STDMETHOD(Get)(LONG p, LONG *value, LONG *flags) override
        {
            this->outer->Arrive({KsSet(), ULONG(p), KSPROPERTY_TYPE_GET});
            return this->outer->GetStd(this->outer->m_profile.*Table, p, value, flags);
        }
    };
    using CameraControlFace = StdControlFace<IAMCameraControl, &SimProfile::cameraControl>;
    using ProcAmpFace = StdControlFace<IAMVideoProcAmp, &SimProfile::procAmp>;
    // The source transform: streams, their attributes and media types; no frames.
    struct DeviceTransformFace : TearOff<IMFDeviceTransform> {
        STDMETHOD(InitializeTransform)(IMFAttributes *) override { return S_OK; }
        STDMETHOD(GetInputAvailableType)(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
        STDMETHOD(GetInputCurrentType)(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
        STDMETHOD(GetInputStreamAttributes)(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputAvailableType)(DWORD id, DWORD index, IMFMediaType **type) override
        {
            return outer->AvailableType(id, index, type);
        }
        STDMETHOD(GetOutputCurrentType)(DWORD id, IMFMediaType **type) override;
        STDMETHOD(GetOutputStreamAttributes)(DWORD id, IMFAttributes **attributes) override
        {
            return outer->StreamAttributes(id, attributes);
        }
        STDMETHOD(GetStreamCount)(DWORD *inputs, DWORD *outputs) override
        {
            return outer->StreamCount(inputs, outputs);
        }
        STDMETHOD(GetStreamIDs)(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds) override
        {
            return outer->StreamIDs(inSize, inIds, outSize, outIds);
        }
        STDMETHOD(ProcessEvent)(DWORD, IMFMediaEvent *) override { return E_NOTIMPL; }
        STDMETHOD(ProcessInput)(DWORD, IMFSample *, DWORD) override { return E_NOTIMPL; }
        STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
        STDMETHOD(ProcessOutput)(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER *, DWORD *) override { return E_NOTIMPL; }
        STDMETHOD(SetInputStreamState)(DWORD, IMFMediaType *, DeviceStreamState, DWORD) override { return E_NOTIMPL; }
        STDMETHOD(GetInputStreamState)(DWORD, DeviceStreamState *) override { return E_NOTIMPL; }
        STDMETHOD(SetOutputStreamState)(DWORD id, IMFMediaType *type, DeviceStreamState state, DWORD) override;
        STDMETHOD(GetOutputStreamState)(DWORD id, DeviceStreamState *state) override;
        STDMETHOD(GetInputStreamPreferredState)(DWORD, DeviceStreamState *, IMFMediaType **) override
        {
            return E_NOTIMPL;
        }
        STDMETHOD(FlushInputStream)(DWORD, DWORD) override { return S_OK; }
        STDMETHOD(FlushOutputStream)(DWORD, DWORD) override { return S_OK; }
    };
    struct TransformFace : TearOff<IMFTransform> {
        STDMETHOD(GetStreamLimits)(DWORD *, DWORD *, DWORD *, DWORD *) override { return E_NOTIMPL; }
        STDMETHOD(GetStreamCount)(DWORD *inputs, DWORD *outputs) override
        {
            return outer->StreamCount(inputs, outputs);
        }
        STDMETHOD(GetStreamIDs)(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds) override
        {
            return outer->StreamIDs(inSize, inIds, outSize, outIds);
        }
        STDMETHOD(GetInputStreamInfo)(DWORD, MFT_INPUT_STREAM_INFO *) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputStreamInfo)(DWORD, MFT_OUTPUT_STREAM_INFO *) override { return E_NOTIMPL; }
        STDMETHOD(GetAttributes)(IMFAttributes **attributes) override;
        STDMETHOD(GetInputStreamAttributes)(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputStreamAttributes)(DWORD id, IMFAttributes **attributes) override
        {
            return outer->StreamAttributes(id, attributes);
        }
        STDMETHOD(DeleteInputStream)(DWORD) override { return E_NOTIMPL; }
        STDMETHOD(AddInputStreams)(DWORD, DWORD *) override { return E_NOTIMPL; }
        STDMETHOD(GetInputAvailableType)(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputAvailableType)(DWORD id, DWORD index, IMFMediaType **type) override
        {
            return outer->AvailableType(id, index, type);
        }
        STDMETHOD(SetInputType)(DWORD, IMFMediaType *, DWORD) override { return E_NOTIMPL; }
        STDMETHOD(SetOutputType)(DWORD, IMFMediaType *, DWORD) override { return E_NOTIMPL; }
        STDMETHOD(GetInputCurrentType)(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputCurrentType)(DWORD id, IMFMediaType **type) override
        {
            return outer->m_deviceTransform.GetOutputCurrentType(id, type);
        }
        STDMETHOD(GetInputStatus)(DWORD, DWORD *) override { return E_NOTIMPL; }
        STDMETHOD(GetOutputStatus)(DWORD *) override { return E_NOTIMPL; }
        STDMETHOD(SetOutputBounds)(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
        STDMETHOD(ProcessEvent)(DWORD, IMFMediaEvent *) override { return E_NOTIMPL; }
        STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
        STDMETHOD(ProcessInput)(DWORD, IMFSample *, DWORD) override { return E_NOTIMPL; }
        STDMETHOD(ProcessOutput)(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER *, DWORD *) override { return E_NOTIMPL; }
    };
    HRESULT StreamCount(DWORD *inputs, DWORD *outputs);
    HRESULT StreamIDs(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds);
    HRESULT StreamAttributes(DWORD id, IMFAttributes **attributes);
    HRESULT AvailableType(DWORD id, DWORD index, IMFMediaType **type);

    HRESULT RangeOf(std::map<ULONG, SimStdControl> &table, LONG p, LONG *mn, LONG *mx, LONG *st, LONG *df, LONG *caps);
    HRESULT SetStd(std::map<ULONG, SimStdControl> &table, LONG p, LONG value, LONG flags);
    HRESULT GetStd(std::map<ULONG, SimStdControl> &table, LONG p, LONG *value, LONG *flags);

    struct EventRegistration {
        ULONG id;
        const void *data; // the client's KSEVENTDATA, the key of its disable request
        HANDLE event;     // our duplicate of the client's handle
    };
    std::vector<EventRegistration> m_events;
    std::vector<LONG> m_videoControlModes;

    struct Fault {
        GUID set;
        ULONG id;
        ULONG operations;
        int remaining;
        HRESULT hr;
    };

    std::atomic<ULONG> m_refs{1};
    SimProfile m_profile;
    CameraControlFace m_cameraControl;
    ProcAmpFace m_procAmp;
    DeviceTransformFace m_deviceTransform;
    TransformFace m_transform;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_currentTypes;
    std::vector<DeviceStreamState> m_streamStates;
    // Frame position of each stream and its running frame stream (null while stopped).
    struct StreamFrames {
        std::shared_ptr<SimFrameStream> run;
        uint64_t nextFrame = 0;
        LONGLONG nextTime = 0;
    };
    void UpdateFrames(DWORD id); // m_readLock and m_lock held
    std::vector<StreamFrames> m_frames;
    SimPacing m_pacing = SimPacing::Clock;
    mutable std::mutex m_readLock; // one frame read at a time; taken before m_lock
    mutable std::mutex m_lock;
    std::vector<SimRequest> m_requests;
    std::vector<Fault> m_faults;
    std::atomic<bool> m_logging{true};
    std::atomic<int64_t> m_latencyUs{0};
    std::atomic<bool> m_removed{false};
    // What every request meets first: the latency, then the hold.
    void Arrive(const KSPROPERTY &request);
    // Held requests (HoldRequests): they wait on m_holdChanged while m_bHolding.
    void WaitWhileHeld(const KSPROPERTY &request);
    mutable std::mutex m_holdLock; // guards the six members below
    std::condition_variable m_holdChanged;
    bool m_bHolding = false;
    GUID m_holdSet{};
    ULONG m_holdId = kAnyId;
    ULONG m_holdOperations = 0;
    size_t m_holdSkip = 0; // matching requests still answered before the hold begins
    size_t m_held = 0;
};

} // namespace sim
