// CZdDMFT, the camera's Device MFT: every COM face the pipeline talks to, the state its source
// files share, and its lifetime (OS facts and system registrations taken at construction,
// released in the destructor).
//
// Contract with the class factory (CreateTransformInstance):
// - constructed with new (std::nothrow) and no arguments; the constructor never throws;
// - the reference count starts at 0; QueryInterface(IID_IUnknown) succeeds and AddRefs;
// - the last Release deletes the object;
// - it derives from CDMFTModuleLifeTimeManager, which keeps g_objectCount.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cfgmgr32.h>
#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <objbase.h>
#include <powersetting.h>
#include <strmif.h>
#include <windows.h>
#include <platform/handles.h>
#include <wrl/client.h>

#include "controls/controller.h"
#include "controls/controlhooks.h"
#include "controls/events.h"
#include "controls/roi.h"
#include "core/deviceconfig.h"
#include "pins/jpegmarkers.h"
#include "device/extunit.h"
#include "device/vendorcmd.h"
#include "device/zdsircam.h"
#include "core/dllmain.h"
#include "runtime/crashhealth.h"
#include "customize/customerdata.h"
#include "customize/customerstate.h"
#include "runtime/logging.h"
#include "core/mftpeventgenerator.h"
#include "pins/basepin.h"
#include "pins/inputgate.h"
#include "processing/processorhost.h"
#include "processing/roicontroldata.h"

// The transform attribute naming the frames ProcessInput dropped before they reached a pin, by
// reason: "gate 2, decoder error 1" (reasons with a count only).
// {7C3A9E52-1B6F-4D08-9E4A-2F5C8B1D6E73}
DEFINE_GUID(CAMLUMEN_INPUT_DROPS, 0x7C3A9E52, 0x1B6F, 0x4D08, 0x9E, 0x4A, 0x2F, 0x5C, 0x8B, 0x1D, 0x6E, 0x73);

class CDeadlineKsControl;
struct ModuleIdentity;
struct VendorCommandBlock;

class CZdDMFT : public IMFDeviceTransform,
                public IMFShutdown,
                public CMediaEventGenerator,
                public IMFRealTimeClientEx,
                public IKsControl,
                public CDMFTModuleLifeTimeManager,
                public IMFSampleAllocatorControl,
                public CustomerState,
                public IProcessorHost
{
  public:
    CZdDMFT() noexcept;

    // IUnknown (every face lands here)
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    // IMFDeviceTransform
    STDMETHOD(InitializeTransform)(IMFAttributes *pAttributes) override;
    STDMETHOD(GetInputAvailableType)(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType) override;
    STDMETHOD(GetInputCurrentType)(DWORD dwInputStreamID, IMFMediaType **pMediaType) override;
    STDMETHOD(GetInputStreamAttributes)(DWORD dwInputStreamID, IMFAttributes **ppAttributes) override;
    STDMETHOD(GetOutputAvailableType)(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType) override;
    STDMETHOD(GetOutputCurrentType)(DWORD dwOutputStreamID, IMFMediaType **pMediaType) override;
    STDMETHOD(GetOutputStreamAttributes)(DWORD dwOutputStreamID, IMFAttributes **ppAttributes) override;
    STDMETHOD(GetStreamCount)(DWORD *pcInputStreams, DWORD *pcOutputStreams) override;
    STDMETHOD(GetStreamIDs)
    (DWORD dwInputIDArraySize, DWORD *pdwInputStreamIds, DWORD dwOutputIDArraySize, DWORD *pdwOutputStreamIds) override;
    STDMETHOD(ProcessEvent)(DWORD dwInputStreamID, IMFMediaEvent *pEvent) override;
    STDMETHOD(ProcessInput)(DWORD dwInputStreamID, IMFSample *pSample, DWORD dwFlags) override;
    STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam) override;
    STDMETHOD(ProcessOutput)
    (DWORD dwFlags, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER *pOutputSample, DWORD *pdwStatus) override;
    STDMETHOD(SetInputStreamState)
    (DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD dwFlags) override;
    STDMETHOD(GetInputStreamState)(DWORD dwStreamID, DeviceStreamState *value) override;
    STDMETHOD(SetOutputStreamState)
    (DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD dwFlags) override;
    STDMETHOD(GetOutputStreamState)(DWORD dwStreamID, DeviceStreamState *value) override;
    STDMETHOD(GetInputStreamPreferredState)
    (DWORD dwStreamID, DeviceStreamState *value, IMFMediaType **ppMediaType) override;
    STDMETHOD(FlushInputStream)(DWORD dwStreamIndex, DWORD dwFlags) override;
    STDMETHOD(FlushOutputStream)(DWORD dwStreamIndex, DWORD dwFlags) override;
    // The two further slots of the primary table.
    virtual HRESULT InputStreamAttributes(DWORD dwInputStreamID, IMFAttributes **ppAttributes);
    virtual HRESULT OutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes **ppAttributes);

    // IMFTransform operations of its own (the others are the device-transform ones).
    HRESULT GetAttributes(IMFAttributes **ppAttributes);

    // IMFShutdown
    STDMETHOD(Shutdown)() override;
    STDMETHOD(GetShutdownStatus)(MFSHUTDOWN_STATUS *pStatus) override;

    // IMFRealTimeClientEx
    STDMETHOD(RegisterThreadsEx)(DWORD *pdwTaskIndex, LPCWSTR wszClassName, LONG lBasePriority) override;
    STDMETHOD(UnregisterThreads)() override;
    STDMETHOD(SetWorkQueueEx)(DWORD dwMultithreadedWorkQueueId, LONG lWorkItemBasePriority) override;

    // IKsControl
    STDMETHOD(KsProperty)
    (PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength, ULONG *BytesReturned) override;
    STDMETHOD(KsMethod)
    (PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength, ULONG *BytesReturned) override;
    STDMETHOD(KsEvent)
    (PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength, ULONG *BytesReturned) override;

    // IMFSampleAllocatorControl
    STDMETHOD(SetDefaultAllocator)(DWORD dwOutputStreamID, IUnknown *pAllocator) override;
    STDMETHOD(GetAllocatorUsage)
    (DWORD dwOutputStreamID, DWORD *pdwInputStreamID, MFSampleAllocatorUsage *peUsage) override;

    // The extended-controls unit, for the rest of the transform (E_POINTER without the unit).
    HRESULT ExtGetControlLength(ULONG selector, ULONG *length);
    HRESULT ExtGetValue(ULONG selector, LONGLONG *value);
    HRESULT ExtSetValue(ULONG selector, LONGLONG value);
    HRESULT ExtGetRangeBuffer(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def,
                              ULONG bufferSize);
    HRESULT ExtSetBuffer(ULONG selector, const BYTE *buffer, ULONG bufferSize);

    // Whether a hardware MJPEG decoder can be made (kept in m_bHwMjpegDecoderSupported); nothing
    // calls it.
    HRESULT CheckHwMjpegDecoderSupport();

    // ---- the customer layer (ZdDMFT_customize.cpp) ----
    void CheckHLKRunning();
    void CheckARMHLKRunning();
    void InitPrivacyType(WCHAR *biosVendor, const WCHAR *biosVersion);
    void MatchTamselBiosPrefix1(const WCHAR *biosVendor, const WCHAR *biosVersion);
    void MatchTamselBiosPrefix2(const WCHAR *biosVendor, const WCHAR *biosVersion);
    void MatchTamselBiosIdList(const WCHAR *biosVendor, const WCHAR *biosVersion);
    void InitRGBBlurControlList(const WCHAR *biosVendor, const WCHAR *biosVersion);
    // The wider BIOS check with a read of the module's blur state; provided, not called.
    void InitBlurControlList(const WCHAR *biosVendor, const WCHAR *biosVersion);
    void StartCustomize(USHORT vid, USHORT pid);
    // The colour controller's customer set-up (its InitCustomize) for the stream-0 pin.
    void RunCustomerSetup(COutPin *pin, RGBController *controller);
    HRESULT SetTamselTSPMode();
    void TamselTSPInitFix(COutPin *pin, USHORT vid, USHORT pid);
    // Clears a stale privacy state and, with a pin, its privacy processor.
    void ClearPrivacyState(COutPin *pin);
    HRESULT EnableFWTSP();
    HRESULT SetLightSensorTemprature(USHORT temperature, BYTE b, USHORT c, BYTE d);
    HRESULT SetBGSeg(INT32 state);
    HRESULT GetBGSeg(BYTE *state);
    bool IsSupportBlurControl();
    void ReportIlseyCameraEvent(DWORD eventId);
    bool ReadIlseyPrivacyStatus();
    void HardwareFixBeforePreview();
    void HardwareFixBeforeStop();
    void ZDSK56HotFix();
    // The BT.709 load of the first frame, for the pin's output format code; ERROR_TIMEOUT when the
    // camera did not answer.
    HRESULT BT709Fix(uint32_t formatCode);
    // The USB ids with one snapshot of the chip identity.
    ModuleIdentity Identity() const;
    DeviceIdentity ChipIdentity() const { return m_chipIdentity.Load(); }
    void RestoreWEVOControl();
    INT32 GetDisplayOrientation() override;
    // The customer data this transform decided with (kept for its life; the built-in defaults
    // before initialisation).
    const CustomerData &Customer() const;

    // ---- pins (ZdDMFT_pins.cpp) ----
    // Mirrors the source's streams in pins, as initialisation does once it holds the source
    // transform: InitIRPins for an IR camera, else InitPins. Under the transform lock.
    HRESULT CreatePinsForSource(IMFDeviceTransform *pSource);
    HRESULT InitPins(DWORD *pInputCount, DWORD *pOutputCount, CZdDMFT *transform);
    HRESULT InitIRPins(DWORD *pInputCount, DWORD *pOutputCount, CZdDMFT *transform);
    HRESULT CreateInputPins(DWORD sourceInputs, DWORD sourceOutputs, CZdDMFT *transform);
    HRESULT FinishPinCreation(HRESULT hr, DWORD *pInputCount, DWORD *pOutputCount);
    // What an output pin takes over of its input pin's stream.
    struct OutPinSetup {
        size_t index = 0; // the input pin's place, for the log
        GUID category = GUID_NULL;
        UINT32 streamId = 0;
        bool frameSourceTypesFixed = false; // else copied from the input pin when it has them
        UINT32 frameSourceTypes = 0;
        bool plugin = true; // the extension plug-in of the input pin
    };
    HRESULT ReadPinStream(CInPin *inPin, GUID *category, UINT32 *streamId);
    HRESULT AddOutputPin(CInPin *inPin, const OutPinSetup &setup, const std::function<COutPin *(IKsControl *)> &make);
    HRESULT BridgeInputPinOutputPin(CInPin *pInPin, COutPin *pOutPin);
    // Borrowed pointer (not AddRef'd) to the pin of this stream id, null when there is none.
    CInPin *FindInputPin(DWORD streamId);
    COutPin *FindOutputPin(DWORD streamId);
    HRESULT GetInputStreamForOutput(DWORD outputStreamId, DWORD *pInputStreamId);
    // Shuts the input pins down, takes the extension plug-in connection point off the output
    // pins and releases every pin (the pins hold the transform).
    void ReleaseAllPins();

    // ---- messages, allocators, device manager (ZdDMFT_messages.cpp) ----
    // Flushes every output pin with the pin disabled meanwhile (the flush message). Takes the
    // stream-change lock and m_csPinList itself.
    HRESULT FlushAllOutputPins();
    // Flushes the pins, each disabled meanwhile, with m_csPinList (held once by the caller) left
    // while their frame steps end; a pin whose flush failed stays disabled (the next state
    // request repairs it). MF_E_SHUTDOWN when the transform was shut down meanwhile.
    HRESULT FlushPins(const std::vector<Microsoft::WRL::ComPtr<COutPin>> &pins);
    // Runs `wait` with m_csPinList (held once by the caller) left, so that ProcessInput and
    // ProcessOutput never wait for a frame step; MF_E_SHUTDOWN when shut down meanwhile.
    HRESULT WithoutPinListLock(const std::function<HRESULT()> &wait);
    // The stream-change locks of output pins, held until it goes (the pins must outlive it).
    class CStreamChangeHold
    {
      public:
        CStreamChangeHold() = default;
        ~CStreamChangeHold();
        CStreamChangeHold(const CStreamChangeHold &) = delete;
        CStreamChangeHold &operator=(const CStreamChangeHold &) = delete;
        std::vector<CBoundedLock *> m_held;
    };
    // Takes the stream-change locks of `pins`, in order, with m_csPinList (held once) left while
    // it waits: a flush or state change of the same stream ends first (bounded). ERROR_TIMEOUT
    // (logged) when one stays taken past the bound, MF_E_SHUTDOWN when shut down meanwhile.
    HRESULT TakeStreamChangeLocks(const std::vector<Microsoft::WRL::ComPtr<COutPin>> &pins, CStreamChangeHold &hold,
                                  const char *caller);
    // The pipeline's device manager (AddRef'ed), or null.
    HRESULT GetD3DDeviceManager(IUnknown **ppManager) override;
    // The steps of ProcessMessage (under m_csPinList).
    HRESULT OnSetD3DManager(IUnknown *pManager);
    void OnBeginStreaming();
    void OnEndStreaming();
    // END_STREAMING's focus, exposure and white-balance modes back to automatic, stored and saved.
    void ResetExtendedModes();
    void PutExtendedModesBack(); // the request lock held
    // Runs `work` under this camera's request lock, at once when it is free, else as the request
    // holding it ends (the holder runs it; its key names it in the log). Work the camera did not
    // answer stays due for the next taker of the lock.
    void WithRequestLockOrLater(CRequestLock::Pending work);
    // Stops the output pins' worker threads; does nothing until the customer layer is built.
    void StopCoverModeThread();
    // Waits for the start-up tasks (ECC customisation, depth, AI noise reduction); none is
    // started yet, so there is nothing to wait for.
    void WaitStartupTasks();

    // ---- frame entry and exit, media-type change (ZdDMFT_frames.cpp, ZdDMFT_mediatype.cpp) ----
    // A synchronous frame step gives up the transform lock ProcessInput holds on this thread, for
    // the rest of that call, so that nothing waits for the step under it; false when this thread
    // holds no such lock (not in ProcessInput, or nested).
    bool GiveUpInputPinListLock();
    // The state machine of SetOutputStreamState; called with m_csPinList held once (not nested),
    // which it leaves while it waits for the pipeline's SetInputStreamState.
    HRESULT ChangeMediaTypeEx(DWORD streamId, IMFMediaType *pType, PinState requested);
    // A media event with status S_OK carrying the stream id as MF_EVENT_MFT_INPUT_STREAM_ID.
    HRESULT QueueStreamEvent(MediaEventType type, REFGUID extendedType, DWORD streamId);
    // Frames ProcessInput dropped before they reached a pin, by reason.
    enum class InputDropReason : uint32_t {
        NotStreaming,
        Illumination,
        DecoderError,
        Gate,
        NotDelivered,
        PinNotRunning,
        Count
    };
    // Counts the drop and refreshes the transform attribute CAMLUMEN_INPUT_DROPS that names them.
    void CountInputDrop(InputDropReason reason);
    uint64_t InputDropCount(InputDropReason reason) const { return m_inputDrops[size_t(reason)].load(); }
    // Frames that entered ProcessInput with a pin to go to.
    uint64_t InputFrameCount() const { return m_inputFrames.load(); }

    DWORD GetWorkQueueId() const { return m_workQueueId; }
    bool IsCrashDetectActive() const { return m_bEnableCrashDetect.load() && m_crashData.m_bLoaded.load(); }
    bool IsShutdown() const { return m_bShutdown.load() != 0; }

    // Notification callbacks (system threads, no lock taken).
    static VOID WINAPI PowerModeCallback(EFFECTIVE_POWER_MODE mode, VOID *context);
    static ULONG CALLBACK DisplayStateCallback(PVOID context, ULONG type, PVOID setting);
    static ULONG CALLBACK EnergySaverCallback(PVOID context, ULONG type, PVOID setting);
    static DWORD CALLBACK DeviceNotificationCallback(HCMNOTIFICATION notification, PVOID context,
                                                     CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA eventData,
                                                     DWORD eventDataSize);

    // ---- members shared with the rest of the transform, with their start values ----

    // Identity and customer.
    USHORT m_dwVID = 0;
    USHORT m_dwPID = 0;
    // Chip vendor and product ids and the two firmware revision words: read at start-up, or at
    // the first stream start for modules that delay it, while other streams' frames read them.
    CDeviceIdentityCell m_chipIdentity;
    uint64_t m_subscriberWord = 0;
    std::wstring m_pwszSymbolicLink; // the device path, never truncated
    int32_t m_bIsIRCamera = 0;
    int32_t m_bIsDShowApp = 0;

    // The saved region-control block, made once by InitializeTransform.
    struct RoiIspRecord {
        uint32_t size = 16;
        uint32_t reserved = 0;
        uint64_t value = 0;
    };
    std::unique_ptr<RoiIspRecord> m_roiIspRecord;
    TnrSetting m_tnrSetting;
    DeviceConfigState m_deviceConfigState;
    int32_t m_bInitialized = 0;

    // Source and platform objects.
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_spSourceTransform;
    // The source's IKsControl behind the start-up deadline (m_spStartupDeadline), which is
    // disarmed once start-up ends.
    Microsoft::WRL::ComPtr<IKsControl> m_spIkscontrol;
    // Set and cleared by the start-up thread under m_csStartupDeadline, so that Shutdown can reach
    // it from another thread to stop the start-up waiting for the camera.
    Microsoft::WRL::ComPtr<CDeadlineKsControl> m_spStartupDeadline;
    CriticalSection m_csStartupDeadline;
    Microsoft::WRL::ComPtr<IAMVideoProcAmp> m_spVideoProcAmp;
    Microsoft::WRL::ComPtr<IAMCameraControl> m_spCameraControl;
    Microsoft::WRL::ComPtr<IMFAttributes> m_spAttributes;
    Microsoft::WRL::ComPtr<IUnknown> m_spD3DManager;
    CriticalSection m_csD3DManager; // guards m_spD3DManager for readers outside m_csPinList
    int32_t m_bDXGIManager = 0;
    int32_t m_bEccCustomize = 0;
    Microsoft::WRL::ComPtr<IUnknown> m_spDefaultAllocator;

    // Device channel and keys (owned). Members go in reverse declaration order, and each of
    // these borrows only what is declared before it: the IR camera borrows the units, the
    // controller (made by InitializeTransform for camera-control requests) borrows the extended
    // unit and the IR camera. So the controller goes first, then the IR camera, then the units.
    platform::UniqueHandle m_hVendorCmdMutex;
    platform::UniqueKey m_hSavePropertyKey;
    platform::UniqueKey m_hSavePropertyKey2;
    platform::UniqueKey m_hCrashDetectKey;
    std::unique_ptr<ExtUnitBase> m_pVendorCmdUnit;
    std::unique_ptr<ExtUnitBase> m_pExtendedUnit;
    std::unique_ptr<ExtUnitBase> m_pWevoUnit;
    std::unique_ptr<ExtUnitBase> m_pOvikUnit;
    std::unique_ptr<CZdsIRCam> m_pIRCam;
    std::unique_ptr<BaseController> m_pController;
    std::atomic<int32_t> m_bEnableCrashDetect{0}; // nothing sets it
    int32_t m_bDisableCrashDetect = 0;
    CrashDataManager m_crashData;

    // Streams.
    uint32_t m_inputStreamCount = 0;
    uint32_t m_outputStreamCount = 0;
    std::map<int32_t, int32_t> m_outputToInputStream;

    // State shared with the rest of the transform.
    std::atomic<uint32_t> m_streamingState{0};
    std::atomic<int32_t> m_bSyncMode{0}; // set by the first output pin left without an executor
    std::atomic<int32_t> m_bDeviceGone{0};
    uint32_t m_osBuildNumber = 0;
    uint8_t m_bWin10After19040 = 0;
    std::atomic<int32_t> m_bDisplayOnPending{0};
    DWORD m_workQueueId = MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
    CriticalSection m_csPinList;
    int32_t m_bZoomRestorePending = 1;
    uint32_t m_dmftState = 0;
    int32_t m_bHwMjpegDecoderAvailable = 1;
    int32_t m_bHwMjpegDecoderSupported = 0;
    std::atomic<uint8_t> m_bFirstIlseyEvent{1};
    std::vector<BYTE> m_streamPauseBuffers[2];

    // Frame path: the input gate, preview accounting and the switches it reads.
    CInputGate m_inputGate;
    // The thread whose ProcessInput holds m_csPinList and may give it up to a synchronous step.
    std::atomic<DWORD> m_pinListInputThread{0};
    std::atomic<int32_t> m_bPreivew{0};
    uint32_t m_inputFrameCount = 0; // under m_csPinList
    int64_t m_firstInputTime = 0;
    int64_t m_lastInputTime = 0;
    std::atomic<uint32_t> m_lastOutputFrameNumber{0};
    int32_t m_lastIlluminationFlag = 0;
    std::atomic<int32_t> m_bPaceInput{0};  // decided by the privacy policy
    std::atomic<int32_t> m_bPacingMode{0}; // decided by the customer start-up
    int32_t m_bAutoHwMjpegDecode = 0;
    int32_t m_bModulePrivacy = 0;
    // Written by the control requests, read by the frame path and the type change.
    std::atomic<int32_t> m_bZoomSet{0};
    std::atomic<uint64_t> m_lastZoom{0};
    std::atomic<int32_t> m_bProfileSet{0};
    std::atomic<int32_t> m_bRoiIspRequested{0};
    std::atomic<int32_t> m_bPhotoSequence{0};
    int32_t m_bStreamStarted = 0;
    // The camera's JPEG restart state, learned by the frame path and the privacy picture alike.
    CDeviceJpegRestart m_devJpegRestart;
    // Frame sizes of the current output type and the input type bound to it (read by the ROI code).
    std::atomic<uint32_t> m_outputWidth{0}, m_outputHeight{0}, m_inputWidth{0}, m_inputHeight{0};
    std::atomic<uint64_t> m_inputDrops[size_t(InputDropReason::Count)] = {};
    std::mutex m_inputDropTextLock; // guards the order of CAMLUMEN_INPUT_DROPS writes
    std::atomic<uint64_t> m_inputFrames{0};
    std::set<DWORD> m_streamsChanging; // output streams whose SetOutputStreamState is under way (m_csPinList)
    // Face detection asked for by the customer set-up (no camera sets it yet).
    std::atomic<int32_t> m_bEnableFaceTracking{0};

    // Start-up results.
    std::shared_ptr<const CustomerData> m_customerData;
    int32_t m_bMepSupported = 0;
    uint32_t m_dmftChainType = 3;
    int32_t m_bPlatformDMFTExist = 0;
    int32_t m_bResetBasicSettings = 0;
    int32_t m_bSaveInputSample = 0;
    int32_t m_bSaveOutputSample = 0;
    int32_t m_bDrawRoiFromFW = 0;
    int32_t m_bCheckRoiType = 0;
    int32_t m_bReplaceHwid = 0;
    int32_t m_bDelayPreview = 0;
    uint32_t m_delayPreviewMs = 0;

    // Privacy and customer values.

    // Control values.
    uint32_t m_rotation = 0;
    uint32_t m_mirrorFlip = 0;
    int32_t m_bAutoAE = 1;
    int32_t m_bExposureModeAuto = 1;
    int32_t m_bManualExposure = 0;
    uint32_t m_wevoPowerLine = 3;
    // The saved face-tracking switch as the smart-framing control last read it.
    std::atomic<uint32_t> m_faceTrackControl{0};
    int32_t m_bNoOwnPrivacyControl = 1;

    // Extended-control state. The modes the start-up reloads live once, in m_deviceConfigState;
    // these names refer to it.
    uint64_t &m_extFocusMode = m_deviceConfigState.m_extFocusMode;
    uint64_t &m_extWhiteBalanceMode = m_deviceConfigState.m_extWhiteBalanceMode;
    uint64_t &m_extExposureMode = m_deviceConfigState.m_extExposureMode;
    uint32_t &m_extWbMode = m_deviceConfigState.m_wbMode;
    uint32_t &m_extWbPreset = m_deviceConfigState.m_wbPreset;
    uint32_t &m_extWbTemperature = m_deviceConfigState.m_wbTemperature;

    // The privacy and shutter state the processors, pins and controls share is CustomerState's.

    uint32_t m_extFocusValue = 100, m_extFocusMax = 10000, m_extFocusMin = 0, m_extFocusStep = 1;
    uint64_t m_extTorchFlags = 0;
    uint32_t m_extTorchPower = 50, m_extTorchPower2 = 50, m_extTorchStep = 1;
    uint64_t m_extFlashFlags = 0;
    uint32_t m_extFlashValue = 0, m_extFlashStep = 0;
    uint64_t m_extSceneFlags = 0;
    uint64_t m_extIsoFlags = 1;
    struct {
        uint32_t maximum = 6400;
        uint32_t minimum = 50;
        uint32_t step = 10;
        uint64_t flags = 1;
        uint64_t value = 0;
    } m_extIsoAdvanced;
    uint32_t m_extWbMax = 6500, m_extWbMin = 2800, m_extWbStep = 10;
    double m_extExposureValue = 100.0;
    uint32_t m_extExposureMax = 10000, m_extExposureMin = 0, m_extExposureStep = 1;
    uint32_t m_extZoomValue = 4096;
    uint64_t m_extZoomFlags = 1;
    uint32_t m_roiCapabilities = 0x80000003;

    // ---- camera controls (ZdDMFT_controls.cpp, controls/) ----
    // This camera's request lock: its KS requests and events, the requests the transform makes
    // through its controller, the controller's events and completions, and the transform's
    // destruction. Only this camera's requests ever wait on it.
    CRequestLock m_ksRequestLock;
    // Whether the camera answered the stream start's denoise reset, late answers included.
    COneShotAnswer m_denoiseResetAnswer;
    // The KS event book Shutdown clears; nothing else registers in it.
    CDMFTEventHandler m_eventHandler;
    // State the request watching keeps (32-bit words read by other threads without a lock).
    std::atomic<int64_t> m_photoThumbnailTick{0}; // monotonic ms of the last thumbnail request
    std::atomic<int32_t> m_bPhotoThumbnailSeen{0};
    std::atomic<int64_t> m_warmStartTick{0};
    std::atomic<int32_t> m_bTouchRoi{0};
    std::atomic<int32_t> m_bFaceAuthAltIllumination{0};
    // Switches the customer start-up sets (the rest live in CustomerState).
    int32_t m_bSkipTouchRoi = 0;
    int32_t m_bPrivacyByControl = 0;
    int32_t m_bPrivacyRangeCheck = 0;
    int32_t m_bPrivacyShutterPresent = 0;
    uint32_t m_privacyShutterMode = 0;
    int32_t m_bHidePrivacyControl = 0;
    int32_t m_bRefuseGain = 0;
    int32_t m_bPowerLineAuto = 0;
    int32_t m_bBgSegSupported = 0;
    // Control state shared with the frame path.
    std::atomic<int32_t> m_bPowerLineOff{0};
    std::atomic<uint32_t> m_bSwDeflickerOn{0};
    std::atomic<uint32_t> m_bSwDeflickerRestart{0};
    std::atomic<uint32_t> m_bSwDeflickerByPowerLine{0};
    std::atomic<int32_t> m_bDriverPrivacyOn{0};
    std::atomic<int32_t> m_bSwShutterClosed{0};
    std::atomic<int32_t> m_bUserZoomSet{0};
    std::atomic<int32_t> m_bVendorColorEnable{0};
    std::atomic<int32_t> m_lightCorrectState{0};
    int32_t m_defaultSaturation = 0, m_defaultContrast = 0, m_defaultSharpness = 0, m_defaultBrightness = 0;
    // Extended-control bookkeeping shared by the white-balance, exposure and focus handlers.
    std::atomic<int32_t> m_bNeedWaitFocusReady{0};
    std::atomic<int32_t> m_b3ABusy{0};
    std::atomic<uint32_t> m_3APollCount{0};
    std::atomic<uint32_t> m_focusState{0};
    // Region of interest.
    RoiState m_roi;
    // Format code of the output type the output pin last set (257 MJPG), for the pan/tilt/zoom GET rule.
    std::atomic<uint32_t> m_outputVideoFormatCode{0};
    // The two capability words of the laptop maker's capability set.
    uint32_t m_tamselCapability[2] = {};
    // Face state of the capture metadata, under g_RoiStateLock.
    FaceRoiState m_faceState;

    // Camera-control operations of the transform (ZdDMFT_controls.cpp, controls/).
    // Customer class byte of the customer word.
    uint32_t CustomerClass() const override { return uint32_t((m_subscriberWord >> 32) & 0xFF); }

    // What the video processors read and write of the transform (ZdDMFT_processorhost.cpp).
    HKEY SavedValuesKey() override;
    bool IsIRCamera() override;
    uint32_t PrivacyType() override;
    CDeviceJpegRestart &DeviceJpegRestart() override;
    bool FacesValid() override;
    std::vector<RECT> CurrentFaces(bool onlyWhileValid) override;
    bool AutoExposureMode() override;
    bool AutoAE() override;
    bool EPrivacyOn() override;
    bool PrivacyShutterOn() override;
    void SetShutterClosed(bool closed) override;
    bool IsPrivacyType3To6() const { return m_privacyType >= 3 && m_privacyType <= 6; }
    // A request of the transform itself to its controller, serialised with application requests.
    HRESULT ControllerKsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                 ULONG *bytesReturned);
    HRESULT ROIControl(uint32_t code, RoiControlData *data, uint32_t *lock);
    bool HasROIControl();
    void CheckExposureControl();
    RoiControlData *ConvertRegionToInput(RoiControlData *out, const RoiControlData *in);
    void RestoreControl();
    // Colour, privacy, rotation and mirror helpers (ZdDMFT_colour.cpp).
    bool IsSupportColorEnable();
    // Colour on (non-zero) or grey (0): the extended unit's colour-enable control, else the
    // vendor commands' chip read-modify-write. The HRESULT of the write.
    HRESULT SetGrayMode(int32_t colourEnable);
    bool IsSupportPrivacyEnableCtl();
    HRESULT SetPrivacyEnableCtrl(int32_t value);
    uint32_t SetRotate(int32_t quarterTurns);
    void SetMirrorFlip(uint32_t value);
    uint32_t GetMirrorFlip();
    void InitMirrorFlip(uint32_t value);
    // Takes the "auto-deflicker changed" word; true while software auto-deflicker is on.
    bool ConsumeAutoDeflickerChange();
    uint32_t TakeAutoDeflicker(bool takeOn, uint32_t *changed);
    bool HasManualFlashCapture();
    // Sends the block with address 0 and length 1 to the vendor-command control.
    HRESULT SendVendorCommandHeader(VendorCommandBlock *block);
    HRESULT AELockCB(const BYTE *value);
    HRESULT AWBLockCB(const BYTE *value);
    HRESULT AFLockCB(const BYTE *value);
    void RestoreIRPrivacyControl();
    void UpdateStreamStateForRegistry(uint32_t state, uint32_t fixFlag);
    HRESULT ResetBasicSettings();
    HRESULT ResetControlToDefault(LONG procAmpId, LPCWSTR name, int32_t *defaultValue);
    HRESULT ResetEVCompensation();
    void WriteDefaultZoom();
    // Timed extension-unit accesses: S_FALSE without touching the unit for 3 s after an access
    // that took above 5 ms, which itself answers kUnitAccessTimedOut. Nothing calls them.
    static constexpr HRESULT kUnitAccessTimedOut = HRESULT(0x8FFFFFEF);
    HRESULT GetRangeWA(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def, ULONG bufferSize);
    HRESULT GetPropertyWA(ULONG selector, BYTE *buffer, ULONG bufferSize);
    HRESULT SetPropertyWA(ULONG selector, const BYTE *buffer, ULONG bufferSize);
    // Joins the 3A poll worker (Shutdown; never under the request lock).
    void StopRoiPolling();

    // Format-map switches, decided by the customer start-up.
    int32_t m_bRemove424x240 = 0; // drop the 424x240 types

    // Notification registrations, taken and given back under m_csNotify only: Shutdown, an
    // abandoned start-up and the destructor may each try, and only one unregisters a handle.
    CriticalSection m_csNotify;
    HMODULE m_hPowrprof = nullptr;
    PVOID m_hPowerModeNotify = nullptr;
    HPOWERNOTIFY m_hDisplayStateNotify = nullptr;
    HPOWERNOTIFY m_hEnergySaverNotify = nullptr;
    HCMNOTIFICATION m_hDeviceNotify = nullptr;

    // ---- pins and what they read of the transform ----
    // Readers outside m_csPinList copy a counted pin pointer under this short lock; Shutdown
    // takes it too when it empties the vectors.
    CriticalSection m_csPinVector;
    std::vector<Microsoft::WRL::ComPtr<CInPin>> m_inputPins;
    std::vector<Microsoft::WRL::ComPtr<COutPin>> m_outputPins;
    DeviceConfig m_deviceConfig;

  protected:
    ~CZdDMFT() override;

  private:
    // IMFTransform is answered by this face so that its ProcessMessage, ProcessInput,
    // ProcessOutput and GetInputCurrentType stay apart from the device-transform ones of the
    // same name. Its IUnknown lands on the object.
    class CTransformFace : public IMFTransform
    {
      public:
        explicit CTransformFace(CZdDMFT *owner) : m_owner(owner) {}
        STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override { return m_owner->QueryInterface(riid, ppv); }
        STDMETHOD_(ULONG, AddRef)() override { return m_owner->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return m_owner->Release(); }
        STDMETHOD(GetStreamLimits)(DWORD *, DWORD *, DWORD *, DWORD *) override;
        STDMETHOD(GetStreamCount)(DWORD *pcIn, DWORD *pcOut) override;
        STDMETHOD(GetStreamIDs)(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds) override;
        STDMETHOD(GetInputStreamInfo)(DWORD, MFT_INPUT_STREAM_INFO *) override;
        STDMETHOD(GetOutputStreamInfo)(DWORD, MFT_OUTPUT_STREAM_INFO *) override;
        STDMETHOD(GetAttributes)(IMFAttributes **pAttributes) override;
        STDMETHOD(GetInputStreamAttributes)(DWORD id, IMFAttributes **pAttributes) override;
        STDMETHOD(GetOutputStreamAttributes)(DWORD id, IMFAttributes **pAttributes) override;
        STDMETHOD(DeleteInputStream)(DWORD) override;
        STDMETHOD(AddInputStreams)(DWORD, DWORD *) override;
        STDMETHOD(GetInputAvailableType)(DWORD id, DWORD index, IMFMediaType **ppType) override;
        STDMETHOD(GetOutputAvailableType)(DWORD id, DWORD index, IMFMediaType **ppType) override;
        STDMETHOD(SetInputType)(DWORD, IMFMediaType *, DWORD) override;
        STDMETHOD(SetOutputType)(DWORD, IMFMediaType *, DWORD) override;
        STDMETHOD(GetInputCurrentType)(DWORD, IMFMediaType **) override;
        STDMETHOD(GetOutputCurrentType)(DWORD id, IMFMediaType **ppType) override;
        STDMETHOD(GetInputStatus)(DWORD, DWORD *) override;
        STDMETHOD(GetOutputStatus)(DWORD *) override;
        STDMETHOD(SetOutputBounds)(LONGLONG, LONGLONG) override;
        STDMETHOD(ProcessEvent)(DWORD id, IMFMediaEvent *pEvent) override;
        STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE, ULONG_PTR) override;
        STDMETHOD(ProcessInput)(DWORD, IMFSample *, DWORD) override;
        STDMETHOD(ProcessOutput)(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER *, DWORD *) override;

      private:
        HRESULT NotImplemented() const { return m_owner->IsShutdown() ? MF_E_SHUTDOWN : E_NOTIMPL; }
        CZdDMFT *m_owner;
    };

    // The steps of InitializeTransform, in order.
    struct InitRun;
    HRESULT InitBindSource(InitRun &run);
    HRESULT InitOpenUnits(InitRun &run);
    HRESULT InitReadIdentity(InitRun &run);
    void InitOpenMutexAndKeys(InitRun &run);
    void InitReadPlatformValues(InitRun &run);
    void InitDecideCustomer();
    HRESULT InitMakeController(InitRun &run);
    void InitStartCustomer(InitRun &run);
    HRESULT InitMakePins();
    // Runs the steps in order while they succeed and time is left.
    HRESULT InitRunSteps(InitRun &run);
    // The start-up's deadline is armed and spent (budget passed or aborted).
    bool StartupTimeIsUp();
    // At the end of the steps: MF_E_SHUTDOWN when Shutdown came meanwhile, kWaitTimeoutResult when
    // the budget passed, else S_OK.
    HRESULT InitCutShort();
    // A start-up that ran out of time takes back the pins, threads, units and interfaces it made.
    void InitAbandon();

    // ProcessInput's roads after the pin lookup.
    HRESULT ProcessInputLocked(CInPin *inPin, COutPin *streamZero, IMFSample *pSample);
    HRESULT DeliverGated(CInPin *inPin, IMFSample *pSample, HRESULT defaultResult);
    void AccountPreviewFrame(IMFSample *pSample);
    // The steps of ChangeMediaTypeEx.
    struct TypeChange;
    HRESULT ChangeStopRunning(TypeChange &c);
    HRESULT ChangeStartRoad(TypeChange &c);
    HRESULT HandOverToPipeline(TypeChange &c);
    void ClearPreviewAccounting();
    void ApplyModuleStartRegisters();
    // Stream stop: the blur register, the stream-state record and the blur state.
    void StopStreamSettings();
    // Stream start: the blur register kept open, the 04F2:B6D3 registers, the IR privacy.
    void RestoreBlurRegister();
    void ApplyB6d3Workaround();
    void StartIrPrivacy();
    void ApplyOutputSizeRegisters(UINT32 width, UINT32 height);

    HRESULT WriteLock(ULONG selector, const BYTE *value, const char *line);
    HRESULT TimedUnitAccess(const char *name, const std::function<HRESULT()> &access);
    CriticalSection m_csUnitTiming; // guards the two members below
    int64_t m_slowUnitEndNs = 0;
    int32_t m_bSlowUnitSeen = 0;

    // E_NOTIMPL for an operation not built yet; MF_E_SHUTDOWN once shut down.
    HRESULT NotBuiltYet() const { return IsShutdown() ? MF_E_SHUTDOWN : E_NOTIMPL; }
    void RegisterPowerNotifications();
    void UnregisterNotifications();
    // Start-up's own registration: kept in m_hDeviceNotify, or given back at once when Shutdown
    // came first; UnregisterDeviceNotification takes it back (an abandoned start-up).
    void KeepDeviceNotification(HCMNOTIFICATION handle);
    void UnregisterDeviceNotification();
    void UnregisterDeviceNotificationLocked(); // m_csNotify held
    // Shutdown: a start-up still waiting for the camera stops waiting and gives up.
    void AbortStartup();
    // A reference for a device notification, only while the object still has one.
    bool TryAddRefFromNotification();
    // The release a notification callback makes: never the last one on that thread.
    void ReleaseFromNotification();

    volatile LONG m_refCount = 0;
    std::atomic<int32_t> m_bShutdown{0};
    CTransformFace m_transformFace{this};
};

// The certification-run test of CheckHLKRunning as a plain answer; m_bHLKRunning is not touched.
bool CheckIfHLKRunning();

// Extended-control handlers with a fixed region answer (GET: 64 bytes needed, a 40-byte record;
// SET: E_FAIL and E_NOTIMPL); nothing registers them.
HRESULT RoiConfigCapsHandler(CExtendedProperty *property, KSPROPERTY *request, ULONG propertyLength, void *data,
                             ULONG dataLength, ULONG *size);
HRESULT RoiIspControlHandler(CExtendedProperty *property, KSPROPERTY *request, ULONG propertyLength, void *data,
                             ULONG dataLength, ULONG *size);
