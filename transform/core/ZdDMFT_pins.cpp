// The transform's pins: creation against the source's streams, bridging of each output pin to
// its input pin, and the stream and media-type operations of both transform interfaces.
#include <algorithm>
#include <functional>
#include <optional>
#include <type_traits>
#include <new>
#include <string>
#include <vector>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "device/ksdeadline.h"
#include "runtime/dmftutils.h"
#include "pins/dmfthelpers.h"
#include "runtime/formatcodes.h"

using Microsoft::WRL::ComPtr;

namespace
{

// True for a pin of the image category or of the video still category. InitPins uses it to leave
// out still pins for one vendor and product pair, or when the device configuration disables them.
bool IsStillCategory(REFGUID category)
{
    return IsEqualGUID(category, PINNAME_IMAGE) || IsEqualGUID(category, PINNAME_VIDEO_STILL);
}

// The stream getters' common opening: MF_E_SHUTDOWN after Shutdown; otherwise the transform lock
// is held for the getter's life, and no out pointer answers E_INVALIDARG, no pin of that stream
// `missing` (each logged).
template <class Pin> struct StreamGetterOpening {
    // Shutdown is checked before the lock is taken, so after Shutdown the lock stays empty and pin
    // stays null. The pin is looked up before the out pointer is judged, so a null out pointer
    // with an unknown stream answers E_INVALIDARG. Callers must return on a failed hr before
    // touching pin, which may be null then.
    StreamGetterOpening(CZdDMFT *t, DWORD streamId, const void *out, HRESULT missing)
    {
        if (t->IsShutdown()) {
            hr = MF_E_SHUTDOWN;
            return;
        }
        // Taken only once shutdown has been ruled out. Held until the opening object goes, so the
        // pin lists cannot change while the getter uses the pin.
        lock.emplace(t->m_csPinList);
        // Chosen at compile time: the CInPin opening searches the input list, and every other Pin
        // type searches the output list.
        if constexpr (std::is_same_v<Pin, CInPin>)
            pin = t->FindInputPin(streamId);
        else
            pin = t->FindOutputPin(streamId);
        if (!out) {
            LOG_NULLPTR(E_INVALIDARG);
            hr = E_INVALIDARG;
        } else if (!pin) {
            LOG_FAILED(missing);
            hr = missing;
        }
    }
    // Members are destroyed in reverse order, so the pin reference below is dropped while the lock
    // is still held.
    std::optional<CAutoLock> lock; // first, so that it is left last
    HRESULT hr = S_OK;
    // A counted reference of its own, on top of the list's, for as long as the getter runs.
    ComPtr<Pin> pin;
};

// Uses the readable name from GetGuidName when there is one and it is not empty; otherwise the
// GUID's text form. Used for the per-item lines of LogAvailableType.
std::string KeyName(REFGUID key)
{
    const char *name = GetGuidName(key);
    return (name && *name) ? std::string(name) : GuidToString(key);
}

// Logs every item of a store (the stream-attribute dump).
void DumpAttributeStore(IMFAttributes *store)
{
    // A null store logs nothing and is never locked.
    if (!store) return;
    // The store stays locked across GetCount and every GetItemByIndex, so the indexes cannot shift
    // between reads. No path inside the loop leaves early, so the UnlockStore below is always
    // reached.
    store->LockStore();
    UINT32 count = 0;
    store->GetCount(&count);
    LogPrint("<DMFT> count=%d\n", int(count));
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        // One unreadable item is skipped, and the remaining indexes are still logged.
        if (FAILED(store->GetItemByIndex(i, &key, &value))) {
            LogPrint("<DMFT> Get Guid By Index failed");
            continue;
        }
        LogPrint("<DMFT> Attribute_");
        const wchar_t *wname = GetGuidNameW(key);
        if (wname && *wname) {
            LogPrint("Name=%ls", wname);
        } else {
            // An unnamed key is printed in the braced registry form: Data1, Data2, Data3, then the
            // first two Data4 bytes, a dash, and the last six.
            LogPrint("guid={%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(key.Data1),
                     unsigned(key.Data2), unsigned(key.Data3), key.Data4[0], key.Data4[1], key.Data4[2], key.Data4[3],
                     key.Data4[4], key.Data4[5], key.Data4[6], key.Data4[7]);
        }
        // The kind is read again with GetItemType instead of from the PROPVARIANT, and the switch
        // below picks the union member by that kind.
        MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
        if (FAILED(store->GetItemType(key, &type))) {
            LogPrint("<DMFT> Get Guid Type failed");
        } else {
            switch (type) {
            case MF_ATTRIBUTE_DOUBLE:
                LogPrint(" type=DOUBLE value=%f", value.dblVal);
                break;
            case MF_ATTRIBUTE_UINT32:
                LogPrint(" type=UINT32 value=%d", int(value.ulVal));
                break;
            case MF_ATTRIBUTE_UINT64:
                LogPrint(" type=UINT64 value=%lld", static_cast<long long>(value.uhVal.QuadPart));
                break;
            case MF_ATTRIBUTE_STRING: {
                // The buffer starts zeroed, so the line shows an empty value if GetString writes
                // nothing into it.
                WCHAR text[260] = {};
                store->GetString(key, text, 260, nullptr);
                LogPrint(" type=STRING value=%ls", text);
                break;
            }
            case MF_ATTRIBUTE_GUID: {
                LogPrint(" type=GUID");
                // A GUID item without a pointer is logged as GUID_NULL instead of being
                // dereferenced.
                const GUID g = value.puuid ? *value.puuid : GUID_NULL;
                const wchar_t *gname = GetGuidNameW(g);
                if (gname && *gname) {
                    LogPrint(" value=%ls", gname);
                } else {
                    LogPrint(" value={%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                             unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                             g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
                }
                break;
            }
            // Only the kind of a blob is logged; its bytes are not.
            case MF_ATTRIBUTE_BLOB:
                LogPrint(" type=BLOB");
                break;
            default:
                break;
            }
        }
        // Every item that was read ends its line here, including one whose type could not be read.
        LogPrint(" \n");
        // Frees whatever GetItemByIndex copied into the value, such as a string or a blob, before
        // the next item reuses it.
        PropVariantClear(&value);
    }
    store->UnlockStore();
}

// The type log of GetInputAvailableType: one summary line of every item.
void LogAvailableType(IMFMediaType *type, DWORD streamId, DWORD index)
{
    // The type must be non-null; GetInputAvailableType calls this only after GetMediaTypeAt
    // succeeded.
    UINT32 count = 0;
    type->GetCount(&count);
    LogPrint("<DMFT> count=%u\n", count);
    std::string summary;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        MF_ATTRIBUTE_TYPE itemType = MF_ATTRIBUTE_UINT32;
        HRESULT hr = type->GetItemByIndex(i, &key, &value);
        // The item is read first and its kind after it. A failure in either ends the whole summary
        // at that item, and the items before it are still logged.
        if (SUCCEEDED(hr)) hr = type->GetItemType(key, &itemType);
        if (FAILED(hr)) {
            PropVariantClear(&value);
            LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", "dmftutils", __LINE__, unsigned(hr));
            break;
        }
        // Items are joined with " : " and nothing comes before the first; for example, two items
        // give "A=x : B=y".
        if (i > 0) summary += " : ";
        const std::string name = KeyName(key);
        summary += name;
        LogPrint("<DMFT> %s", name.c_str());
        summary += "=";
        LogPrint("=");
        const std::string text = AttributeValueToString(itemType, value);
        summary += text;
        LogPrint("%s\n", text.c_str());
        PropVariantClear(&value);
    }
    // The summary line comes after the per-item lines and carries the stream and type index that
    // were asked for.
    LogPrint("<DMFT> IutputType[stream=%d, typeIndex=%d] = %s \n", int(streamId), int(index), summary.c_str());
}

} // namespace

// ---- pin creation and bridging ----

HRESULT CZdDMFT::CreatePinsForSource(IMFDeviceTransform *pSource)
{
    // Shutdown and a null source are rejected before the transform lock is taken.
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (!pSource) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    CAutoLock lock(m_csPinList);
    // Pins are made only once. A second call while any pin exists answers MF_E_INVALIDREQUEST and
    // keeps the earlier source.
    if (!m_inputPins.empty() || !m_outputPins.empty()) return MF_E_INVALIDREQUEST;
    // Kept before pin creation, because both pin roads read the source through this member.
    // FinishPinCreation drops it again if creation fails.
    m_spSourceTransform = pSource;
    DWORD inputs = 0, outputs = 0;
    // The counts are filled here but not handed to the caller; they can be read later through
    // GetStreamCount, which reads the members FinishPinCreation sets.
    return m_bIsIRCamera ? InitIRPins(&inputs, &outputs, this) : InitPins(&inputs, &outputs, this);
}

// m_csPinVector is taken inside m_csPinList, the same nesting that CreateInputPins and
// AddOutputPin use under CreatePinsForSource.
void CZdDMFT::ReleaseAllPins()
{
    // Declared before the lock: the last references go after it is left, so a pin's teardown
    // (which waits for its frame tasks) never runs under the transform lock.
    std::vector<ComPtr<CInPin>> inputs;
    std::vector<ComPtr<COutPin>> outputs;
    {
        CAutoLock lock(m_csPinList);
        {
            CAutoLock vectors(m_csPinVector);
            // After the swaps the members are empty, so FindInputPin, FindOutputPin and the stream
            // getters see no pins from here on.
            inputs.swap(m_inputPins);
            outputs.swap(m_outputPins);
        }
        // Input pins are shut down while the transform lock is still held.
        for (const auto &pin : inputs)
            if (pin) pin->ShutdownPin();
        // The connection point is the transform itself: left there it would keep the transform
        // alive.
        for (const auto &pin : outputs) {
            if (!pin) continue;
            pin->DeleteItem(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT);
            // Disabling each output pin stops it from admitting frames before it is quiesced
            // outside the lock.
            pin->SetState(PinState_Disabled);
        }
    }
    // The frames in flight end (bounded) outside the transform lock; a step that outlives the
    // bound keeps its pin by its own reference and lets it go when it ends.
    for (const auto &pin : outputs)
        if (pin && FAILED(pin->QuiesceForRelease()))
            LogError("<DMFT> Shutdown: output pin %u not quiet\n", unsigned(pin->GetStreamId()));
}

// The input pins, one per output stream of the source; shared by the colour and IR roads.
HRESULT CZdDMFT::CreateInputPins(DWORD sourceInputs, DWORD sourceOutputs, CZdDMFT *transform)
{
    // Any failure leaves the pins made so far in m_inputPins; FinishPinCreation releases them on
    // the failed path.
    HRESULT hr = S_OK;
    LogPrint("<DMFT> Source stream count: input=%d, output=%d\n", int(sourceInputs), int(sourceOutputs));
    std::vector<DWORD> inputIds, outputIds;
    try {
        // resize can throw bad_alloc, which becomes E_OUTOFMEMORY and skips every later step.
        inputIds.resize(sourceInputs);
        outputIds.resize(sourceOutputs);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    // The source fills both id arrays at once; the input ids are read only to satisfy the call.
    if (SUCCEEDED(hr))
        hr = m_spSourceTransform->GetStreamIDs(sourceInputs, inputIds.data(), sourceOutputs, outputIds.data());
    // Source output i gives one input pin that carries the source's id outputIds[i]. The loop
    // stops at the first failure.
    for (DWORD i = 0; SUCCEEDED(hr) && i < sourceOutputs; ++i) {
        ComPtr<IMFAttributes> attributes;
        // The source stream's own attributes seed the new input pin.
        hr = m_spSourceTransform->GetOutputStreamAttributes(outputIds[i], attributes.GetAddressOf());
        if (FAILED(hr)) break;
        // Built with nothrow new, so an allocation failure shows up as a null pointer instead of
        // an exception.
        ComPtr<CInPin> pin = new (std::nothrow) CInPin(attributes.Get(), outputIds[i], transform);
        if (!pin) {
            hr = E_OUTOFMEMORY;
            break;
        }
        LogPrint("<DMFT> Create input pin %d\n", int(i));
        try {
            // The list is changed under m_csPinVector, the lock StopCoverModeThread holds while it
            // copies the list.
            CAutoLock vectors(m_csPinVector);
            m_inputPins.push_back(pin);
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // The pin is already in the list when Init runs, so a pin whose Init fails is still shut
        // down by ReleaseAllPins through FinishPinCreation.
        hr = pin->Init(m_spSourceTransform.Get());
    }
    return hr;
}

// Ends either road: a failure leaves no half-made pin list behind and drops the source; success
// publishes the stream counts.
HRESULT CZdDMFT::FinishPinCreation(HRESULT hr, DWORD *pInputCount, DWORD *pOutputCount)
{
    // Failure tears down everything creation may have built: both pin lists, the output-to-input
    // map, the counts, the source and the other interfaces kept from it.
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        ReleaseAllPins();
        // Cleared here because bridges made before the failure may already have entered their
        // pairs.
        m_outputToInputStream.clear();
        m_inputStreamCount = m_outputStreamCount = 0;
        m_spSourceTransform.Reset();
        m_spIkscontrol.Reset();
        m_spStartupDeadline.Reset();
        return hr;
    }
    // Counts come from the lists, not from the source. A skipped still pin, or the IR road, leaves
    // fewer outputs than inputs: two source streams with one still pin skipped give input=2,
    // output=1.
    m_inputStreamCount = uint32_t(m_inputPins.size());
    m_outputStreamCount = uint32_t(m_outputPins.size());
    *pInputCount = m_inputStreamCount;
    *pOutputCount = m_outputStreamCount;
    LogPrint("<DMFT> DMFT stream count: input=%d, output=%d\n", int(m_inputStreamCount), int(m_outputStreamCount));
    return S_OK;
}

// An output pin for `inPin`: `make` builds it on the input pin's IKsControl; it is initialised,
// gets the stream's category and id, the frame-source types and (on request) the extension
// plug-in of the input pin, is bridged to it and joins the list.
HRESULT CZdDMFT::AddOutputPin(CInPin *inPin, const OutPinSetup &setup,
                              const std::function<COutPin *(IKsControl *)> &make)
{
    // The output pin is built on the IKsControl of the input pin it will serve.
    ComPtr<IKsControl> ksControl;
    HRESULT hr = inPin->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(ksControl.GetAddressOf()));
    if (FAILED(hr)) return hr;
    ComPtr<COutPin> outPin = make(ksControl.Get());
    // make uses nothrow new, so a null result means allocation failed.
    if (!outPin) return E_OUTOFMEMORY;
    hr = outPin->Initialize();
    if (SUCCEEDED(hr)) hr = outPin->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, setup.category);
    if (SUCCEEDED(hr)) hr = outPin->SetUINT32(MF_DEVICESTREAM_STREAM_ID, setup.streamId);
    // With frameSourceTypesFixed the setup value is used as it is. Otherwise the input pin's value
    // is copied. If the input pin has none, the attribute is left unset and hr stays successful.
    UINT32 sourceTypes = setup.frameSourceTypes;
    if (SUCCEEDED(hr) && (setup.frameSourceTypesFixed ||
                          SUCCEEDED(inPin->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &sourceTypes))))
        hr = outPin->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, sourceTypes);
    GUID pluginClsid = GUID_NULL;
    // The plug-in CLSID is copied only when the setup asks for it and the input pin has one. Its
    // connection point is this transform, which ReleaseAllPins deletes again.
    if (SUCCEEDED(hr) && setup.plugin &&
        SUCCEEDED(inPin->GetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, &pluginClsid))) {
        LogPrint("<DMFT> setting Mft0 guid on pin %d", int(setup.index));
        hr = outPin->SetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, pluginClsid);
        if (SUCCEEDED(hr))
            hr = outPin->SetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, static_cast<IKsControl *>(this));
    }
    // Bridging comes last. A pin that fails anywhere above never joins the list and goes with the
    // local reference.
    if (SUCCEEDED(hr)) hr = BridgeInputPinOutputPin(inPin, outPin.Get());
    if (FAILED(hr)) return hr;
    try {
        CAutoLock vectors(m_csPinVector);
        m_outputPins.push_back(outPin);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The category and stream id of an input pin's stream.
HRESULT CZdDMFT::ReadPinStream(CInPin *inPin, GUID *category, UINT32 *streamId)
{
    // The stream id is read only when the category could be read.
    HRESULT hr = inPin->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
    if (SUCCEEDED(hr)) hr = inPin->GetUINT32(MF_DEVICESTREAM_STREAM_ID, streamId);
    return hr;
}

namespace
{

// What both pin roads share: the arguments, `prepare`, the source's stream count and the input
// pins; then `addOutput` for each input pin in turn (it sets `done` to stop early). The pin lists
// end whole or empty.
HRESULT CreatePinLists(CZdDMFT &self, DWORD *pInputCount, DWORD *pOutputCount, CZdDMFT *transform,
                       const std::function<void()> &prepare,
                       const std::function<HRESULT(CInPin *, CZdDMFT::OutPinSetup &, bool *)> &addOutput)
{
    // The source must already be kept; CreatePinsForSource stores it before calling either road.
    if (!pInputCount || !pOutputCount || !transform || !self.m_spSourceTransform) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Runs before the source's streams are counted, so the road's camera state is set before any
    // pin exists.
    if (prepare) prepare();
    DWORD sourceInputs = 0, sourceOutputs = 0;
    HRESULT hr = self.m_spSourceTransform->GetStreamCount(&sourceInputs, &sourceOutputs);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // A source with no streams makes no pins, and FinishPinCreation still succeeds with both
    // counts at 0.
    if (sourceInputs != 0 || sourceOutputs != 0) {
        hr = self.CreateInputPins(sourceInputs, sourceOutputs, transform);
        bool done = false;
        // Walks the input pins in creation order and stops at the first failure or once addOutput
        // sets done.
        for (size_t index = 0; SUCCEEDED(hr) && !done && index < self.m_inputPins.size(); ++index) {
            CInPin *inPin = self.m_inputPins[index].Get();
            CZdDMFT::OutPinSetup setup;
            setup.index = index;
            hr = self.ReadPinStream(inPin, &setup.category, &setup.streamId);
            if (FAILED(hr)) break;
            // addOutput may answer S_OK without adding a pin, which is how streams are left out.
            hr = addOutput(inPin, setup, &done);
        }
    }
    return self.FinishPinCreation(hr, pInputCount, pOutputCount);
}

} // namespace

// Every input pin gets its own output pin, except a still pin when the skip rule below applies.
HRESULT CZdDMFT::InitPins(DWORD *pInputCount, DWORD *pOutputCount, CZdDMFT *transform)
{
    FunctionTrace trace("CZdDMFT::InitPins");
    // Output pins, with the still-pin rules.
    return CreatePinLists(*this, pInputCount, pOutputCount, transform, nullptr,
                          [&](CInPin *inPin, OutPinSetup &setup, bool *) -> HRESULT {
                              // A still pin is skipped, answering S_OK with no output pin, only
                              // for that vendor and product pair or when DisableStillPin is set.
                              if (IsStillCategory(setup.category)) {
                                  LogPrint("<DMFT> Outpin index %d is still pin. \n", int(setup.index));
                                  if ((m_dwVID == 0x04F2 && m_dwPID == 0xB604) || m_deviceConfig.DisableStillPin)
                                      return S_OK;
                              }
                              return AddOutputPin(inPin, setup, [&](IKsControl *ksControl) -> COutPin * {
                                  // The output pin takes its input pin's stream id, so on this
                                  // road output and input ids are equal.
                                  return new (std::nothrow) COutPin(inPin->GetStreamId(), transform, ksControl);
                              });
                          });
}

HRESULT CZdDMFT::InitIRPins(DWORD *pInputCount, DWORD *pOutputCount, CZdDMFT *transform)
{
    FunctionTrace trace("CZdDMFT::InitIRPins");
    // The Y tag mode follows whether the IR camera has its IR unit, and the UV tag mode starts at
    // 0. The LED workaround is switched on, with its frame count reset, only for the listed ids
    // together with that firmware revision.
    auto prepareIrCamera = [this] {
        if (!m_pIRCam) return;
        m_pIRCam->m_yTagMode.store(m_pIRCam->HasIRUnit() ? 1 : 0);
        m_pIRCam->m_uvTagMode.store(0);
        if (m_dwVID == 0x04F2 && (m_dwPID == 0xB6CB || m_dwPID == 0xB7BB) && ChipIdentity().fwRev == 0x7218) {
            m_pIRCam->m_bLedWorkaround.store(1);
            m_pIRCam->m_ledFrameCount.store(0);
            LogPrint("<DMFT> Need to apply 04F2/B6CB workaround\n");
        }
    };
    // Only stream 0 is exposed, wherever the source lists it, as an infrared stream.
    return CreatePinLists(*this, pInputCount, pOutputCount, transform, prepareIrCamera,
                          [&](CInPin *inPin, OutPinSetup &setup, bool *done) -> HRESULT {
                              // Input pins whose stream id is not 0 get no output. If no pin has
                              // id 0, creation succeeds with an output count of 0.
                              if (setup.streamId != 0) return S_OK;
                              setup.frameSourceTypesFixed = true;
                              // The frame-source value is fixed here instead of being copied from
                              // the input pin, and no extension plug-in is attached.
                              setup.frameSourceTypes = 2;
                              setup.plugin = false;
                              *done = true;
                              return AddOutputPin(inPin, setup, [&](IKsControl *ksControl) -> COutPin * {
                                  // The IR output pin always takes stream id 0 and shares the
                                  // transform's IR camera object.
                                  return new (std::nothrow) CIROutPin(0, transform, ksControl, m_pIRCam.get());
                              });
                          });
}

// Copies every type the input pin offers onto the output pin and its format map, gives the output
// pin a new queue, connects the two pins, and records the output-to-input pair.
HRESULT CZdDMFT::BridgeInputPinOutputPin(CInPin *pInPin, COutPin *pOutPin)
{
    if (!pInPin || !pOutPin) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    uint32_t added = 0;
    // Types are read until GetMediaTypeAt answers anything other than S_OK; that end is not
    // treated as a failure.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        if (pInPin->GetMediaTypeAt(i, type.GetAddressOf()) != S_OK) break;
        GUID subtype = GUID_NULL;
        hr = type->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
        UINT32 width = 0, height = 0;
        // A type without a frame size is logged as 0 by 0 and still used.
        if (FAILED(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
        LOG_PREFIXED("<DMFT> width is %d ,Height is %d format is : %#x \n", int(width), int(height),
                     unsigned(SubtypeToFormatCode(subtype)));
        {
            // The type is pushed under the output pin's own lock.
            CAutoLock lock(pOutPin->PinLock());
            hr = pOutPin->PushMediaType(type.Get());
        }
        if (FAILED(hr)) {
            LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", "basepin", __LINE__, unsigned(hr));
            return hr;
        }
        hr = pOutPin->AddFormatMapEntry(type.Get(), type.Get());
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
        // Only an entry answered with S_OK counts. With no counted entry the bridge fails with
        // MF_E_INVALID_STREAM_DATA.
        if (hr == S_OK) ++added;
    }
    if (added == 0) {
        LOG_PREFIXED("Make Sure Pin %d has one media type exposed ", int(pInPin->GetStreamId()));
        LOG_FAILED(MF_E_INVALID_STREAM_DATA);
        return MF_E_INVALID_STREAM_DATA;
    }

    // Built once, after every entry has been added.
    pOutPin->BuildFormatMap();

    {
        // A pin without its queue could never deliver a frame, so the bridge fails.
        CAutoLock lock(pOutPin->PinLock());
        // A pin that already has a queue answers E_UNEXPECTED, so the same output pin cannot be
        // bridged twice.
        if (pOutPin->Queue()) {
            hr = E_UNEXPECTED;
        } else {
            CPinQueue *queue = new (std::nothrow) CPinQueue(pInPin->GetStreamId(), this);
            if (queue) {
                pOutPin->SetQueue(queue);
                queue->Release(); // the pin holds it now
            } else {
                hr = E_OUTOFMEMORY;
            }
        }
    }
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }

    // Connected only after the queue is in place. The map entry is keyed by the output id; emplace
    // leaves an existing key unchanged.
    pInPin->ConnectPin(pOutPin);
    try {
        m_outputToInputStream.emplace(int32_t(pOutPin->GetStreamId()), int32_t(pInPin->GetStreamId()));
    } catch (const std::bad_alloc &) {
        LOG_FAILED(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Linear search that returns the first match. The pointer is only as lasting as the list's
// reference, so callers look up under m_csPinList.
CInPin *CZdDMFT::FindInputPin(DWORD streamId)
{
    for (const auto &pin : m_inputPins)
        if (pin && pin->GetStreamId() == streamId) return pin.Get();
    return nullptr;
}

COutPin *CZdDMFT::FindOutputPin(DWORD streamId)
{
    for (const auto &pin : m_outputPins)
        if (pin && pin->GetStreamId() == streamId) return pin.Get();
    return nullptr;
}

// Takes no lock of its own, so the map is read as it stands when the call is made.
HRESULT CZdDMFT::GetInputStreamForOutput(DWORD outputStreamId, DWORD *pInputStreamId)
{
    if (!pInputStreamId) return E_POINTER;
    auto it = m_outputToInputStream.find(int32_t(outputStreamId));
    if (it == m_outputToInputStream.end()) return MF_E_INVALIDSTREAMNUMBER;
    *pInputStreamId = DWORD(it->second);
    return S_OK;
}

// ---- IMFDeviceTransform: streams and media types ----

STDMETHODIMP CZdDMFT::GetInputAvailableType(DWORD dwInputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType)
{
    FunctionTrace trace("CZdDMFT::GetInputAvailableType");
    // Both a missing out pointer and an unknown stream are answered and logged before the pin is
    // used.
    StreamGetterOpening<CInPin> opening(this, dwInputStreamID, pMediaType, MF_E_INVALIDSTREAMNUMBER);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<CInPin> &pin = opening.pin;
    *pMediaType = nullptr;
    HRESULT hr = pin->GetMediaTypeAt(dwTypeIndex, pMediaType);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // The type is logged only when it was handed out.
    LogAvailableType(*pMediaType, dwInputStreamID, dwTypeIndex);
    return hr;
}

// Hands out the input pin's current type, as GetOutputCurrentType does for output pins.
STDMETHODIMP CZdDMFT::GetInputCurrentType(DWORD dwInputStreamID, IMFMediaType **pMediaType)
{
    FunctionTrace trace("CZdDMFT::GetInputCurrentType");
    StreamGetterOpening<CInPin> opening(this, dwInputStreamID, pMediaType, MF_E_INVALIDSTREAMNUMBER);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<CInPin> &pin = opening.pin;
    *pMediaType = nullptr;
    return pin->GetMediaType(pMediaType);
}

STDMETHODIMP CZdDMFT::GetInputStreamAttributes(DWORD dwInputStreamID, IMFAttributes **ppAttributes)
{
    FunctionTrace trace("CZdDMFT::GetInputStreamAttributes");
    // Unlike the type getters, an unknown stream here answers E_INVALIDARG.
    StreamGetterOpening<CInPin> opening(this, dwInputStreamID, ppAttributes, E_INVALIDARG);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<CInPin> &pin = opening.pin;
    *ppAttributes = nullptr;
    HRESULT hr = pin->GetPinAttributes(ppAttributes);
    // The dump runs whenever a store came back, even if hr reports a failure.
    if (*ppAttributes) DumpAttributeStore(*ppAttributes);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

STDMETHODIMP CZdDMFT::GetOutputAvailableType(DWORD dwOutputStreamID, DWORD dwTypeIndex, IMFMediaType **pMediaType)
{
    // Does not use the opening: the pin is checked before the out pointer, so an unknown stream
    // with a null pointer answers MF_E_INVALIDSTREAMNUMBER, and neither error is logged.
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    ComPtr<COutPin> pin = FindOutputPin(dwOutputStreamID);
    if (!pin) return MF_E_INVALIDSTREAMNUMBER;
    if (!pMediaType) return E_INVALIDARG;
    *pMediaType = nullptr;
    HRESULT hr = pin->GetMediaTypeAt(dwTypeIndex, pMediaType);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

STDMETHODIMP CZdDMFT::GetOutputCurrentType(DWORD dwOutputStreamID, IMFMediaType **pMediaType)
{
    FunctionTrace trace("CZdDMFT::GetOutputCurrentType");
    StreamGetterOpening<COutPin> opening(this, dwOutputStreamID, pMediaType, MF_E_INVALIDSTREAMNUMBER);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<COutPin> &pin = opening.pin;
    LogPrint("<DMFT> GetOutputCurrentType for stream=%d\n", int(dwOutputStreamID));
    HRESULT hr = pin->GetMediaType(pMediaType);
    // S_FALSE and failure alike become MF_E_TRANSFORM_TYPE_NOT_SET with the out pointer cleared.
    if (hr != S_OK) {
        *pMediaType = nullptr;
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    CMediaTypeFormatter text(*pMediaType);
    // An empty text is logged when the formatter gives back null.
    const char *all = text.FormatAll(); // null when the type cannot be read
    LogPrint("<DMFT> CurrentOutputType[stream=%d] = %s \n", int(dwOutputStreamID), all ? all : "");
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetOutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes **ppAttributes)
{
    StreamGetterOpening<COutPin> opening(this, dwOutputStreamID, ppAttributes, E_INVALIDARG);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<COutPin> &pin = opening.pin;
    *ppAttributes = nullptr;
    HRESULT hr = pin->GetPinAttributes(ppAttributes);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

STDMETHODIMP CZdDMFT::GetStreamCount(DWORD *pcInputStreams, DWORD *pcOutputStreams)
{
    FunctionTrace trace("CZdDMFT::GetStreamCount");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    // The counts are the ones FinishPinCreation published, not the current list sizes.
    CAutoLock lock(m_csPinList);
    if (!pcInputStreams || !pcOutputStreams) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *pcInputStreams = m_inputStreamCount;
    *pcOutputStreams = m_outputStreamCount;
    LogPrint("<DMFT> input pin count %d, output pin count %d\n", int(m_inputStreamCount), int(m_outputStreamCount));
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetStreamIDs(DWORD dwInputIDArraySize, DWORD *pdwInputStreamIds, DWORD dwOutputIDArraySize,
                                   DWORD *pdwOutputStreamIds)
{
    FunctionTrace trace("CZdDMFT::GetStreamIDs");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    // Either array short is an error: the caller would miss streams without knowing it.
    if (dwInputIDArraySize < m_inputStreamCount || dwOutputIDArraySize < m_outputStreamCount) {
        LOG_FAILED(MF_E_BUFFERTOOSMALL);
        return MF_E_BUFFERTOOSMALL;
    }
    if (dwInputIDArraySize != 0) {
        if (!pdwInputStreamIds) {
            LOG_NULLPTR(E_POINTER);
            return E_POINTER;
        }
        // The copy is clipped to the list as well. For example, an array of 4 with 2 pins writes 2
        // ids and leaves the rest untouched.
        const size_t n = std::min<size_t>({dwInputIDArraySize, m_inputStreamCount, m_inputPins.size()});
        for (size_t i = 0; i < n; ++i)
            pdwInputStreamIds[i] = m_inputPins[i]->GetStreamId();
    }
    // A zero-sized output array passes the size check only when the output count is 0, and then
    // needs no pointer.
    if (dwOutputIDArraySize == 0) return S_OK;
    if (!pdwOutputStreamIds) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    const size_t n = std::min<size_t>({dwOutputIDArraySize, m_outputStreamCount, m_outputPins.size()});
    for (size_t i = 0; i < n; ++i)
        pdwOutputStreamIds[i] = m_outputPins[i]->GetStreamId();
    return S_OK;
}

// Events are accepted and ignored until Shutdown.
STDMETHODIMP CZdDMFT::ProcessEvent(DWORD, IMFMediaEvent *)
{
    if (IsShutdown()) return MF_E_SHUTDOWN;
    return S_OK;
}

STDMETHODIMP CZdDMFT::SetInputStreamState(DWORD dwStreamID, IMFMediaType *pMediaType, DeviceStreamState value, DWORD)
{
    FunctionTrace trace("CZdDMFT::SetInputStreamState");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    ComPtr<CInPin> pin = FindInputPin(dwStreamID);
    if (!pin) {
        LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    LOG_PREFIXED("SetInputStreamState to %d\n", int(value));
    // The pin's result is only logged; once the pin is found the call always answers S_OK.
    HRESULT hr = pin->SetInputStreamState(pMediaType, value);
    LOG_PREFIXED("SetInputStreamState hr=0x%08X\n", unsigned(hr));
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetInputStreamState(DWORD dwStreamID, DeviceStreamState *value)
{
    FunctionTrace trace("CZdDMFT::GetInputStreamState");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    ComPtr<CInPin> pin = FindInputPin(dwStreamID);
    if (!pin) {
        LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    if (!value) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *value = DeviceStreamState(pin->GetState());
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetOutputStreamState(DWORD dwStreamID, DeviceStreamState *value)
{
    FunctionTrace trace("CZdDMFT::GetOutputStreamState");
    // The opening rejects a null value pointer before the pin is used.
    StreamGetterOpening<COutPin> opening(this, dwStreamID, value, MF_E_INVALIDSTREAMNUMBER);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<COutPin> &pin = opening.pin;
    *value = DeviceStreamState(pin->GetState());
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetInputStreamPreferredState(DWORD dwStreamID, DeviceStreamState *value,
                                                   IMFMediaType **ppMediaType)
{
    FunctionTrace trace("CZdDMFT::GetInputStreamPreferredState");
    StreamGetterOpening<CInPin> opening(this, dwStreamID, ppMediaType, MF_E_INVALIDSTREAMNUMBER);
    if (FAILED(opening.hr)) return opening.hr;
    const ComPtr<CInPin> &pin = opening.pin;
    // Only ppMediaType is checked here; value goes to the pin as given.
    return pin->GetInputStreamPreferredState(value, ppMediaType);
}

// Input streams have nothing to flush; every call succeeds until Shutdown.
STDMETHODIMP CZdDMFT::FlushInputStream(DWORD, DWORD)
{
    FunctionTrace trace("CZdDMFT::FlushInputStream");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    return S_OK;
}

STDMETHODIMP CZdDMFT::FlushOutputStream(DWORD dwStreamIndex, DWORD)
{
    FunctionTrace trace("CZdDMFT::FlushOutputStream");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    // Checked again because Shutdown may have run while this call waited for the lock.
    if (IsShutdown()) return MF_E_SHUTDOWN;
    ComPtr<COutPin> pin = FindOutputPin(dwStreamIndex);
    if (!pin) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // A one-pin list, so one stream takes the same lock-and-flush path that FlushAllOutputPins
    // takes for all.
    const std::vector<ComPtr<COutPin>> pins{pin};
    CStreamChangeHold streams;
    HRESULT hr = TakeStreamChangeLocks(pins, streams, "FlushOutputStream");
    // A pin whose flush fails is left disabled: the next state request repairs the stream.
    return FAILED(hr) ? hr : FlushPins(pins);
}

// A region the application gives in output pixels goes through the pin's processors (crop,
// turn) so the camera meters the part of the picture the user sees; false leaves it unchanged.
static bool MapThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out, bool touch)
{
    // out is written only when the pin's processor maps the rectangle. RoiRect and RECT share the
    // left, top, right, bottom order.
    if (!pin || !out) return false;
    RECT from{in.left, in.top, in.right, in.bottom}, to{};
    // touch selects the pin's touch mapping; otherwise the region-control mapping is used.
    const bool mapped = touch ? pin->ProcessTouchROI(width, height, &from, &to) != 0
                              : pin->ProcessROIControl(width, height, &from, &to) != FALSE;
    if (mapped) *out = {to.left, to.top, to.right, to.bottom};
    return mapped;
}
// The touch region's form of MapThroughPin.
bool MapTouchRoiThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out)
{
    return MapThroughPin(pin, width, height, in, out, true);
}
// The region-control form of MapThroughPin.
bool MapRoiControlThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out)
{
    return MapThroughPin(pin, width, height, in, out, false);
}
