// The media-type change: SetOutputStreamState turned into a change of the feeding input pin,
// handed to the pipeline (METransformInputStreamStateChanged) and finished on the output pin.
#include <set>

#include "core/ZdDMFT.h"
#include "device/vendorcmd.h"
#include "runtime/dmftutils.h"
#include "runtime/formatcodes.h"
#include "pins/framestep_hooks.h"
#include "runtime/registry.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{
// Maps (old output-pin state, requested state) to the state the input pin moves to. A
// previous state of 3 (disabled after a failed change) is read as stopped, so that the next
// request repairs the stream instead of keeping it disabled for ever.
PinState NewInputState(PinState previousOutput, PinState requested)
{
    static const PinState kTable[4][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {3, 3, 3, 3}};
    const PinState row = previousOutput == PinState_Disabled ? PinState_Stop : previousOutput;
    return kTable[row][requested];
}

bool SameType(IMFMediaType *a, IMFMediaType *b)
{
    if (!a || !b) return a == b;
    DWORD flags = 0;
    return a->IsEqual(b, &flags) == S_OK;
}

// Marks a stream as changing for the duration of one change, under m_csPinList; a second
// change of the same stream meanwhile is refused, other streams change freely.
class CChangeGuard
{
  public:
    CChangeGuard(std::set<DWORD> &changing, DWORD stream)
        : m_changing(changing), m_stream(stream), m_bOwned(changing.insert(stream).second)
    {
    }
    ~CChangeGuard()
    {
        if (m_bOwned) m_changing.erase(m_stream);
    }
    bool Owned() const { return m_bOwned; }

  private:
    std::set<DWORD> &m_changing;
    DWORD m_stream;
    bool m_bOwned;
};
} // namespace

struct CZdDMFT::TypeChange {
    DWORD streamId = 0;
    DWORD inputStreamId = 0;
    PinState requested = PinState_Stop;
    PinState inPrevious = PinState_Stop;
    PinState outPrevious = PinState_Stop; // as read from the pin
    PinState out = PinState_Stop;         // the previous state the change works from
    PinState newInput = PinState_Stop;
    ComPtr<COutPin> outPin;
    ComPtr<CInPin> inPin;
    ComPtr<IMFMediaType> type;      // the pin's own listed type equal to the requested one (T)
    ComPtr<IMFMediaType> inCurrent; // the input pin's type before the change (I)
    ComPtr<IMFMediaType> inputType; // the input type that produces T
    bool start = false;
};

STDMETHODIMP CZdDMFT::SetOutputStreamState(DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD)
{
    FunctionTrace trace("CZdDMFT::SetOutputStreamState");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (uint32_t(value) > PinState_Disabled) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(m_csPinList);
    // The change leaves the lock while it waits for the pipeline and for frame steps; a second
    // one of the same stream meanwhile would work on pins the first has half changed.
    CChangeGuard guard(m_streamsChanging, dwStreamID);
    if (!guard.Owned()) {
        LOG_FAILED(MF_E_INVALIDREQUEST);
        return MF_E_INVALIDREQUEST;
    }
    // A flush of this stream under way ends first (after the guard, which must go last).
    std::vector<ComPtr<COutPin>> pins;
    if (COutPin *pin = FindOutputPin(dwStreamID)) pins.push_back(pin);
    CStreamChangeHold streams;
    HRESULT hr = TakeStreamChangeLocks(pins, streams, "SetOutputStreamState");
    if (FAILED(hr)) return hr;
    LogPrint("<DMFT> SetOutputStreamState to %d, stream=%d\n", int(value), int(dwStreamID));
    hr = ChangeMediaTypeEx(dwStreamID, pMediaType, PinState(value));
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

HRESULT CZdDMFT::QueueStreamEvent(MediaEventType type, REFGUID extendedType, DWORD streamId)
{
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = MFCreateMediaEvent(type, extendedType, S_OK, nullptr, event.GetAddressOf());
    if (SUCCEEDED(hr)) hr = event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, streamId);
    if (SUCCEEDED(hr)) hr = QueueMediaEvent(event.Get());
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

void CZdDMFT::ClearPreviewAccounting()
{
    m_bPreivew.store(0);
    m_inputFrameCount = 0;
    m_lastOutputFrameNumber.store(0);
    m_firstInputTime = 0;
    m_lastInputTime = 0;
}

HRESULT CZdDMFT::ChangeMediaTypeEx(DWORD streamId, IMFMediaType *pType, PinState requested)
{
    FunctionTrace trace("CZdDMFT::ChangeMediaTypeEx");
    TypeChange c;
    c.streamId = streamId;
    c.requested = requested;
    c.outPin = FindOutputPin(streamId);
    if (!c.outPin) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    {
        ComPtr<IMFMediaType> old;
        c.outPin->GetMediaType(old.GetAddressOf());
        CMediaTypeFormatter oldText(old.Get()), newText(pType);
        LogPrint(" Pin:%d old MT:[%s] St:%d", int(streamId), old ? oldText.FormatAll() : "NULL",
                 int(c.outPin->GetState()));
        LogPrint(" Pin:%d new MT:[%s] St:%d", int(streamId), pType ? newText.FormatAll() : "NULL", int(requested));
    }
    if (pType && !c.outPin->IsMediaTypeSupported(pType, c.type.GetAddressOf())) {
        LOG_FAILED(MF_E_INVALIDMEDIATYPE);
        return MF_E_INVALIDMEDIATYPE;
    }
    if (FAILED(GetInputStreamForOutput(streamId, &c.inputStreamId)) || !(c.inPin = FindInputPin(c.inputStreamId))) {
        LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }

    c.outPin->SetStopFlag(requested != PinState_Run);
    c.inPin->GetMediaType(c.inCurrent.GetAddressOf());
    c.inPrevious = c.inPin->SetState(PinState_Disabled);
    c.outPrevious = c.outPin->SetState(PinState_Disabled);
    // Frame steps end without the transform lock; a step that outlives the bound fails the
    // change and leaves both pins disabled (the next request repairs them).
    HRESULT hrFlush = WithoutPinListLock([&] { return c.outPin->Flush(); });
    if (FAILED(hrFlush)) {
        LOG_FAILED(hrFlush);
        return hrFlush;
    }
    c.inPin->Flush();
    c.out = c.outPrevious == PinState_Disabled ? PinState_Stop : c.outPrevious;
    c.newInput = NewInputState(c.outPrevious, requested);
    LogPrint("<DMFT> oldOutPinState=%d, oldInputPinState=%d, reqState=%d, newRequestedInPinState=%d\n",
             int(c.outPrevious), int(c.inPrevious), int(requested), int(c.newInput));

    const bool stopRunning = c.out == PinState_Run && requested == PinState_Stop;
    if (stopRunning) {
        ChangeStopRunning(c);
    } else if (c.out == PinState_Run && requested == PinState_Run) {
        ComPtr<IMFMediaType> current = c.outPin->OutMediaType();
        LogPrint("m_pOutMediaType:%#x", unsigned(uintptr_t(current.Get())));
        WaitStartupTasks();
        if (c.type && !SameType(c.type.Get(), current.Get())) {
            // A new type while running: the stream restarts.
            LogPrint("stop preview  and the stop ECP thread !\n");
            StopCoverModeThread();
            ClearPreviewAccounting();
            c.inPin->SetState(c.inPrevious);
            c.out = PinState_Stop;
        }
    }

    if (c.newInput == c.out && c.type && c.inCurrent &&
        (SameType(c.type.Get(), c.inCurrent.Get()) || !SameType(c.inCurrent.Get(), c.inPin->PreferredType().Get()))) {
        LogPrint("<DMFT> Keep old mediatype on input pin %d \n", int(c.inputStreamId));
        c.inPin->SetState(c.inPrevious == PinState_Disabled ? c.newInput : c.inPrevious);
        c.outPin->SetState(c.out);
        return S_OK;
    }

    LogPrint("<DMFT> Changing Mediatype on input pin %d\n", int(c.inputStreamId));
    LogPrint("<DMFT> Checking new mediatype for input pin %d\n", int(c.inputStreamId));
    c.start = c.out == PinState_Stop && requested == PinState_Run;
    HRESULT hr = S_OK;
    {
        // The stop and start roads' camera requests are the transform's own (the pipeline's call,
        // not an application's request): a camera that does not answer costs the change their bound.
        CCameraRequestBound bound(kOwnRequestTimeoutMs, "SetOutputStreamState");
        if (stopRunning) {
            LogPrint("<DMFT> Changing state on input pin %d to %d \n", int(c.inputStreamId), int(c.newInput));
            c.inPin->SetPreferredState(c.newInput);
            m_bRoiIspRequested = 0;
            m_bPhotoSequence = 0;
            if (const USHORT icVid = ChipIdentity().icVid; icVid != 0x0BDA)
                LogPrint("<DMFT>It is not Zendari chip, skipp HardwareFixBeforeStop, m_dwICVid = %04x  !!!\n",
                         unsigned(icVid));
            StreamHook_BeforeStop(*this, *c.outPin.Get());
            StopStreamSettings();
        } else if (c.start && c.type) {
            hr = ChangeStartRoad(c);
        } else if (c.start) {
            // Started without a type: only the state changes.
            c.inPin->SetPreferredState(c.newInput);
        } else {
            if (c.type) {
                hr = c.outPin->GetInputTypeForOutput(c.type.Get(), c.inputType.GetAddressOf());
                if (hr == S_FALSE) hr = MF_E_INVALIDMEDIATYPE;
                if (SUCCEEDED(hr)) c.inPin->SetPreferredType(c.inputType.Get());
            }
            if (SUCCEEDED(hr)) c.inPin->SetPreferredState(c.newInput);
        }
    }
    if (SUCCEEDED(hr)) hr = HandOverToPipeline(c);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

HRESULT CZdDMFT::ChangeStopRunning(TypeChange &)
{
    WaitStartupTasks();
    LogPrint("stop preview  and the stop ECP thread !\n");
    StopCoverModeThread();
    ClearPreviewAccounting();
    m_bZoomRestorePending = 1;
    m_dmftState = 3;
    LogPrint("<DMFT State> stop stream -> change resolution\n");
    m_bProfileSet = 0;
    return S_OK;
}

HRESULT CZdDMFT::ChangeStartRoad(TypeChange &c)
{
    if (m_dmftState == 1) {
        LogPrint("<DMFT State> init -> change resolution\n");
        if (!m_bZoomSet && !m_bIsDShowApp && m_hSavePropertyKey)
            WriterRegistryQWord(m_hSavePropertyKey, L"CAMERA_ZOOM", 0x200000064ULL);
    } else if (m_dmftState == 2) {
        LogPrint("<DMFT State> preview -> change resolution\n");
    } else {
        LogPrint("<DMFT State> change resolution -> change resolution\n");
    }
    m_dmftState = 3;
    if (m_bProfileSet && m_lastZoom > 100) {
        LogPrint("After set profile, restore zoom:%d\n", int(m_lastZoom));
        if (m_hSavePropertyKey)
            WriterRegistryQWord(m_hSavePropertyKey, L"CAMERA_ZOOM", (m_lastZoom & 0xFFFFFFFFULL) | (2ULL << 32));
    }
    UINT32 outWidth = 0, outHeight = 0;
    MFGetAttributeSize(c.type.Get(), MF_MT_FRAME_SIZE, &outWidth, &outHeight);
    RestoreBlurRegister();
    // The firmware information (read once) and the chip fixes before preview.
    StreamHook_BeforePreview(*this, *c.outPin.Get(), outWidth, outHeight);
    ApplyModuleStartRegisters();
    ApplyB6d3Workaround();
    if (m_bIsIRCamera) {
        StartIrPrivacy();
    } else {
        SetTamselTSPMode();
        TamselTSPInitFix(c.outPin.Get(), m_dwVID, m_dwPID);
        if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 0);
    }
    HRESULT hr = c.outPin->GetInputTypeForOutput(c.type.Get(), c.inputType.GetAddressOf());
    if (hr == S_FALSE) hr = MF_E_INVALIDMEDIATYPE;
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    UINT32 width = 0, height = 0, num = 0, den = 0;
    if (SUCCEEDED(MFGetAttributeSize(c.type.Get(), MF_MT_FRAME_SIZE, &width, &height))) {
        m_outputWidth = width;
        m_outputHeight = height;
    }
    if (SUCCEEDED(MFGetAttributeSize(c.inputType.Get(), MF_MT_FRAME_SIZE, &width, &height))) {
        m_inputWidth = width;
        m_inputHeight = height;
    }
    m_roi.m_bRangeStale = 1; // the region range is read again for the new size
    MFGetAttributeRatio(c.inputType.Get(), MF_MT_FRAME_RATE, &num, &den);
    LogPrint("<DMFT>  pFromMediaType frame rate % d %d \n", int(num), int(den));
    LogPrint("<DMFT>  pFromMediaType % d %d \n", int(m_inputWidth), int(m_inputHeight));
    LogPrint("<DMFT>  pToMediaType % d %d \n", int(m_outputWidth), int(m_outputHeight));
    m_bStreamStarted = 1;
    ApplyOutputSizeRegisters(m_outputWidth, m_outputHeight);

    LogPrint("<DMFT> Changing mediatype on input pin %d\n", int(c.inputStreamId));
    c.inPin->SetPreferredType(c.inputType.Get());
    LogPrint("<DMFT> Changing state on input pin %d to %d \n", int(c.inputStreamId), int(c.newInput));
    c.inPin->SetPreferredState(c.newInput);
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    c.inputType->GetGUID(MF_MT_SUBTYPE, &inSubtype);
    c.type->GetGUID(MF_MT_SUBTYPE, &outSubtype);
    LogPrint("Convert from format 0x%X to format 0x%X.\n", unsigned(SubtypeToFormatCode(inSubtype)),
             unsigned(SubtypeToFormatCode(outSubtype)));
    c.outPin->AllocateFaceDetectBuffer(m_outputWidth, m_outputHeight, SubtypeToFormatCode(outSubtype));
    return S_OK;
}

HRESULT CZdDMFT::HandOverToPipeline(TypeChange &c)
{
    // A signal left from an earlier answer must not end this wait.
    c.inPin->ResetMediaChangeEvent();
    HRESULT hr = QueueStreamEvent(METransformInputStreamStateChanged, GUID_NULL, c.inputStreamId);
    if (FAILED(hr)) return hr;
    // The pipeline answers with SetInputStreamState on its own thread, which takes this lock.
    m_csPinList.Unlock();
    hr = c.inPin->WaitForSetInputPinMediaChange(kPipelineHandOverTimeoutMs);
    m_csPinList.Lock();
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (FAILED(hr)) return hr;

    if (c.type) {
        LogPrint("<DMFT> ChangeMediaTypeFromInpin for output pin %d\n", int(c.streamId));
        CCameraRequestBound bound(kOwnRequestTimeoutMs, "SetOutputStreamState");
        StreamHook_AfterInputChange(*this, *c.outPin.Get());
        if (m_bIsIRCamera && CustomerClass() == 3) RestoreIRPrivacyControl();
    }
    c.outPin->SetFirstRead();
    m_bFirstIlseyEvent.store(1);
    LogPrint("Set m_bFirstIlseyEvent TREU again\r\n");
    LogPrint("Set m_FirstRead TREU again\r\n");
    if (c.start) {
        // A new stream learns its restart interval again: the pins at their next MJPG frame.
        m_devJpegRestart.m_devJpegRestartState.store(kJpegRestartUnknown);
        m_devJpegRestart.m_bRestartRecheck.store(1);
        m_bPreivew.store(1);
        m_inputGate.Reset();
        WaitStartupTasks();
    }
    // Frames decoded meanwhile end outside the transform lock; the pin's own flush then finds
    // it quiet.
    c.outPin->SetState(PinState_Disabled);
    hr = WithoutPinListLock([&] { return c.outPin->QuiesceFrames(); });
    if (FAILED(hr)) return hr;
    hr = c.outPin->ChangeMediaTypeFromInpin(c.inPin.Get(), c.inputType.Get(), c.type.Get(), c.requested);
    if (FAILED(hr)) return hr;
    hr = QueueStreamEvent(MEUnknown, MEDeviceStreamCreated, c.streamId);
    if (FAILED(hr)) return hr;
    c.outPin->SetDiscontinuity();
    LogPrint("[TEST] m_bPreivew : %d\n", int(m_bPreivew.load()));
    return S_OK;
}

namespace
{
// Chip registers some modules need at every stream start (high half, low half, value).
struct StartRegister {
    USHORT vid, pid;
    USHORT high, low;
    BYTE value;
};
const StartRegister kStartRegisters[] = {
    {0x30C9, 0x00AD, 0x4010, 0x0348, 8}, {0x30C9, 0x00AD, 0x4010, 0x014C, 22}, {0x30C9, 0x00AD, 0x4010, 0x034B, 1},
    {0x30C9, 0x00CA, 0x2000, 0x00F8, 0}, {0x30C9, 0x00CA, 0x2000, 0x00F9, 0},
};

// Modules that are told the output size (minus one) in four bytes: height low, height high,
// width low, width high.
struct SizeRegisters {
    USHORT vid, pid;
    const char *line;
    USHORT heightLow, heightHigh, widthLow, widthHigh;
};
const SizeRegisters kSizeRegisters[] = {
    {0x5986, 0x117A, "VID/PID = 5986_117A  Width=%d, Height = %d\n", 0xC6BE, 0xC6BD, 0xC6C0, 0xC6BF},
    {0x04F2, 0xB76E, "VID/PID = 04F2_B76E  Width=%d, Height = %d\n", 0xC76D, 0xC76C, 0xC76F, 0xC76E},
};
} // namespace

void CZdDMFT::ApplyModuleStartRegisters()
{
    for (const StartRegister &r : kStartRegisters)
        if (r.vid == m_dwVID && r.pid == m_dwPID)
            cmdXMemWriteByteAt(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, r.high, r.low, r.value);
}

void CZdDMFT::ApplyOutputSizeRegisters(UINT32 width, UINT32 height)
{
    for (const SizeRegisters &r : kSizeRegisters) {
        if (r.vid != m_dwVID || r.pid != m_dwPID) continue;
        LogPrint(r.line, int(width), int(height));
        // A size of 0 has no "size minus one" to tell.
        if (width == 0 || height == 0) continue;
        const UINT32 h = height - 1, w = width - 1;
        cmdXMemWriteByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, r.heightLow, BYTE(h & 0xFF));
        cmdXMemWriteByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, r.heightHigh, BYTE((h >> 8) & 0xFF));
        cmdXMemWriteByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, r.widthLow, BYTE(w & 0xFF));
        cmdXMemWriteByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, r.widthHigh, BYTE((w >> 8) & 0xFF));
    }
}

void CZdDMFT::StopStreamSettings()
{
    HKEY key = m_hSavePropertyKey;
    if (m_bBlurModule) {
        DWORD faceDetection = 1;
        if (!key || !ReadRegistryWord(key, L"EXT_FACEDETECTION", &faceDetection)) {
            LogPrint("Read EXT_FACEDETECTION Fail\n");
            faceDetection = 1;
        }
        if (faceDetection == 2) LogPrint("<DMFT> streaming close, apply 3F04 = 0\n");
        cmdXMemWriteByteAt(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, 0x2000, 0x3F04, faceDetection == 2 ? 0 : 1);
    }
    if (CustomerClass() == 3) UpdateStreamStateForRegistry(0, 0);
    if (m_bBlurModule && SetBGSeg(0) == S_OK) LogPrint("<DMFT> restore the blur state %d \n", 0);
}

void CZdDMFT::RestoreBlurRegister()
{
    if (!m_bBlurModule) return;
    DWORD open = 0;
    if (!m_hSavePropertyKey || !ReadRegistryWord(m_hSavePropertyKey, L"OpenBlurForProperty", &open)) {
        LogPrint("Read OpenBlurForProperty Fail\n");
        return;
    }
    if (open != 1) return;
    LogPrint("<DMFT> restore the blur, apply 3F04 = 0\n");
    cmdXMemWriteByteAt(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, 0x2000, 0x3F04, 0);
}

void CZdDMFT::ApplyB6d3Workaround()
{
    if (!m_bB6d3Workaround) return;
    LogPrint("<DMFT> m_b04f2B6D3_Workaround read/write register\n");
    struct Pair {
        USHORT first, second;
        const char *line;
    };
    for (const Pair &p : {Pair{0xD197, 0xD198, "<DMFT> 0xd197 = %x, 0xd198 = %x\n"},
                          Pair{0xD199, 0xD19A, "<DMFT> 0xd199 = %x, 0xd19A = %x\n"}}) {
        BYTE a = 0, b = 0;
        // Nothing is written from a byte that could not be read.
        if (FAILED(cmdXMemReadByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, p.first, &a)) ||
            FAILED(cmdXMemReadByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, p.second, &b)))
            continue;
        LogPrint(p.line, unsigned(a), unsigned(b));
        if (a == 0 && b == 0) cmdXMemWriteByte(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, p.first, 1);
    }
}

void CZdDMFT::StartIrPrivacy()
{
    if (CustomerClass() == 3) RestoreIRPrivacyControl();
    if (m_bHLKRunning && m_bPrivacyShutter && HasUnit(m_pExtendedUnit.get())) {
        m_pExtendedUnit->SetValue(17, 1); // the IR module's control 17 during a certification run
        LogPrint("<DMFT> Ovik IR cam and HLK Rung!\n");
    }
}
