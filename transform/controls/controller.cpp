/*
 * Routes kernel-streaming property and event requests for one camera to a controller object, and
 * saves and replays control values in the registry. BaseController holds the device's IKsControl,
 * the two save keys and the device ids, and answers every request with NotHandledResult.
 * RGBController keeps a list of registered properties and gives each request to the first one that
 * matches. Its CommitForwardedSet saves standard SET values once the driver took them, and it
 * keeps application events that fire when an extended property completes. RestoreControl and
 * RestoreZoomControl replay saved values. IRController answers face-auth mode and an IR LED torch
 * control itself or leaves them to the driver, keeping the face-auth mode in both save keys.
 */
#include "controls/controller.h"

#include <algorithm>
#include <cwctype>
#include <new>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "runtime/dmftutils.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "controls/ksbuffer.h"
#include "controls/legacyrules.h"
#include "controls/savedvalues.h"

using namespace ksbuf;

namespace
{

// True only for the two standard sets whose unregistered SETs CommitForwardedSet saves under a
// name.
bool IsStd(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL) || IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP);
}

// A SET with the standard 40-byte payload, as the restore code sends it.
HRESULT SendStandardSet(BaseController *self, CZdDMFT *transform, REFGUID set, ULONG id, LONG value, ULONG flags)
{
    // The KSPROPERTY header is the payload's first member, so one buffer serves as both property
    // and data. With a transform the request goes through its ControllerKsProperty. Without one it
    // goes to this controller's KsProperty, which only reaches registered properties.
    KSPROPERTY_CAMERACONTROL_S request{};
    request.Property.Set = set;
    request.Property.Id = id;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    request.Value = value;
    request.Flags = flags;
    ULONG returned = 0;
    if (transform)
        return transform->ControllerKsProperty(&request.Property, sizeof(KSPROPERTY), &request, sizeof(request),
                                               &returned);
    return self->KsProperty(&request.Property, sizeof(KSPROPERTY), &request, sizeof(request), &returned);
}

// The controller's failure reports name it by its source, as every controller failure line does.
void LogControllerFailed(int line, HRESULT hr)
{
    LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", "BaseController", line, unsigned(hr));
}
void LogControllerNull(int line, HRESULT hr)
{
    LogError("<DMFT> %s %d: nullptr error hr = 0x%08X\n", "BaseController", line, unsigned(hr));
}

} // namespace

// ---- BaseController ----

BaseController::BaseController(IUnknown *device, const std::wstring &devicePath, ExtUnitBase *extendedUnit)
    : m_pExtendedUnit(extendedUnit), m_spDevice(device)
{
    // With a null device, or one without IKsControl, m_spKsControl stays empty and the properties
    // created later get a null control.
    if (device) device->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(m_spKsControl.GetAddressOf()));
    // The key helper upper-cases the path it is given: hand it a copy.
    std::wstring copy = devicePath;
    copy.push_back(L'\0');
    // An empty path opens no key. Both save keys stay empty, and every registry write guarded by a
    // key test then does nothing.
    if (!devicePath.empty()) InitSoftwareKey(copy.data(), m_hSaveKey.Put(), m_hSaveKey2.Put());
}

BaseController::~BaseController() = default;

// These ids drive device-specific choices below. vid/pid pick the power-line save rule and the
// face-auth answers, icPid is looked up in the chip pass-through list, and bit 0x8 of
// subscriberWord changes the power-line restore. Without a config the old m_deviceConfig is kept.
void BaseController::SetDeviceInfo(uint64_t subscriberWord, USHORT vid, USHORT pid, USHORT icVid, USHORT icPid,
                                   const DeviceConfig *config)
{
    m_subscriberWord = subscriberWord;
    m_vid = vid;
    m_pid = pid;
    m_icVid = icVid;
    m_icPid = icPid;
    if (config) m_deviceConfig = *config;
}

// The base controller handles nothing: every event, property and method request gets
// NotHandledResult.
HRESULT BaseController::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsEvent");
    return NotHandledResult;
}

HRESULT BaseController::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsProperty");
    return NotHandledResult;
}

HRESULT BaseController::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsMethod");
    return NotHandledResult;
}

// ---- RGBController ----

RGBController::RGBController(IUnknown *device, const std::wstring &devicePath, ExtUnitBase *extendedUnit,
                             CRequestLock *requestLock)
    : BaseController(device, devicePath, extendedUnit), m_pRequestLock(requestLock)
{
}

RGBController::~RGBController()
{
    m_events.clear();
    m_properties.clear();
}

// Linear search on set GUID and id. The first match wins, and nullptr means none is registered.
BaseProperty *RGBController::FindProperty(REFGUID set, ULONG id) const
{
    for (const auto &p : m_properties)
        if (IsEqualGUID(p->Set(), set) && p->Id() == id) return p.get();
    return nullptr;
}

// Registering an existing set/id again reuses that entry: the listener is added and Init runs
// again with the new range and transform. If the slot holds a property of another kind, nullptr is
// returned and nothing is added.
CLegacyProperty *RGBController::AddLegacyProperty(REFGUID set, ULONG id, const PropertyRange *range,
                                                  INotifyPropertyChange *listener, CZdDMFT *transform,
                                                  LegacyPropertyCallback getter, LegacyPropertyCallback setter)
{
    if (BaseProperty *existing = FindProperty(set, id)) {
        auto *legacy = dynamic_cast<CLegacyProperty *>(existing);
        if (!legacy) return nullptr;
        legacy->AddListener(listener);
        legacy->Init(range, transform);
        return legacy;
    }
    // Getter and setter are taken only as a pair. If either is missing, both become the no-op
    // callbacks, so a property never gets just one custom side.
    const bool both = getter && setter;
    auto property = std::unique_ptr<CLegacyProperty>(new (std::nothrow) CLegacyProperty(
        set, id, m_spKsControl.Get(), both ? getter : NoOpPropertyGet, both ? setter : NoOpPropertySet));
    if (!property) return nullptr;
    // A given transform supplies the save key and the power-line rule. Without one, the
    // controller's own key is used and the rule flag is false.
    property->SetSaveKey(transform ? transform->m_hSavePropertyKey : m_hSaveKey,
                         transform && transform->m_bPowerLineOffDistinct);
    property->AddListener(listener);
    property->Init(range, transform);
    CLegacyProperty *raw = property.get();
    m_properties.push_back(std::move(property));
    return raw;
}

// A repeated id returns the existing entry unchanged: its handler, transform and unit are not
// updated. It returns nullptr if that entry is not an extended property.
CExtendedProperty *RGBController::AddExtendedProperty(ULONG id, ExtendedPropertyHandler handler, CZdDMFT *transform)
{
    if (BaseProperty *existing = FindProperty(KSPROPERTYSETID_ExtendedCameraControl, id))
        return dynamic_cast<CExtendedProperty *>(existing);
    auto property = std::unique_ptr<CExtendedProperty>(
        new (std::nothrow) CExtendedProperty(KSPROPERTYSETID_ExtendedCameraControl, id, m_spKsControl.Get(), handler));
    if (!property) return nullptr;
    property->SetTransform(transform);
    property->SetUnit(transform ? transform->m_pExtendedUnit.get() : m_pExtendedUnit);
    // The completion is the static HandleEvent with this controller as context, so a finished
    // extended property signals the events enabled here for its set and id.
    property->SetCompletion(&RGBController::HandleEvent, this);
    CExtendedProperty *raw = property.get();
    m_properties.push_back(std::move(property));
    return raw;
}

// Needs a range and copies it by value. There is no duplicate check, so a second remap of the same
// set/id sits behind the first, and lookups keep finding the earlier entry.
BaseProperty *RGBController::AddLegacyPropertyRemap(REFGUID set, ULONG id, const PropertyRange *range)
{
    if (!range) return nullptr;
    auto property = std::unique_ptr<CLegacyPropertyRemap>(
        new (std::nothrow) CLegacyPropertyRemap(set, id, m_hSaveKey, m_spKsControl.Get(), *range));
    if (!property) return nullptr;
    property->Init(nullptr, nullptr);
    BaseProperty *raw = property.get();
    m_properties.push_back(std::move(property));
    return raw;
}

// Only an IsMatch result of exactly S_OK counts as a match. The answer is 1 or 0.
int RGBController::HasProperty(const KSPROPERTY *property)
{
    if (!property) return 0;
    for (const auto &p : m_properties)
        if (p->IsMatch(property) == S_OK) return 1;
    return 0;
}

// Sets one bit per camera-control property whose current value differs from its range default, at
// bit id % 32. Example: id 3 at value 5 with default 0 sets 0x8. Other property sets are ignored.
uint32_t RGBController::GetModifiedControlMask()
{
    uint32_t mask = 0;
    for (const auto &p : m_properties) {
        if (!IsEqualGUID(p->Set(), PROPSETID_VIDCAP_CAMERACONTROL)) continue;
        PropertyRange range;
        LONGLONG value = 0;
        p->GetRange(&range, &value);
        if (value != range.defaultValue) mask |= 1u << (p->Id() % 32);
    }
    return mask;
}

HRESULT RGBController::InitCustomize(COutPin *pin, CZdDMFT *transform)
{
    // Stored before the null check, so a null transform also clears an earlier one, and later
    // saves fall back to m_hSaveKey.
    m_pTransform = transform;
    // The customer set-up registers the controls (none when it gives none: the driver answers)
    // and ends with the one restore of saved values.
    if (!transform) {
        FunctionTrace trace("RGBController::InitCustomize");
        return S_OK;
    }
    transform->RunCustomerSetup(pin, this);
    return S_OK;
}

// The first registered property that matches handles the request and its result is returned
// unchanged. A bad header is E_INVALIDARG before any lookup.
HRESULT RGBController::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                  ULONG *bytesReturned)
{
    FunctionTrace trace("RGBController::KsProperty");
    if (!HeaderOk(property, propertyLength)) return E_INVALIDARG;
    for (const auto &p : m_properties) {
        if (p->IsMatch(property) != S_OK) continue;
        HRESULT hr = p->HandleProperty(property, propertyLength, data, dataLength, bytesReturned);
        LogPrint("<DMFT> RGBController::KsProperty return 0x%08X\n", unsigned(hr));
        return hr;
    }
    // Values of unmatched standard SETs are saved only once the driver accepted them.
    return NotHandledResult;
}

// Saves the value of a SET that went on past the registered handlers. A registered match gets its
// own commit only if it is a legacy property, and any registered match ends the call without the
// registry write below.
void RGBController::CommitForwardedSet(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength)
{
    if (!HeaderOk(property, propertyLength) || !(property->Flags & KSPROPERTY_TYPE_SET)) return;
    for (const auto &p : m_properties) {
        if (p->IsMatch(property) != S_OK) continue;
        if (auto *legacy = dynamic_cast<CLegacyProperty *>(p.get()))
            legacy->CommitForwardedSet(property, propertyLength, data, dataLength);
        return;
    }
    // An unregistered SET is saved only for the standard sets, with a full standard payload and an
    // id below 32, because the name table is indexed by id.
    if (!IsStd(property->Set) || !data || dataLength < kStandardPayloadSize || property->Id > 31) return;
    const LONG value = Read<LONG>(data, dataLength, kStdValue);
    const ULONG flags = Read<ULONG>(data, dataLength, kStdFlags);
    HKEY key = m_pTransform ? m_pTransform->m_hSavePropertyKey : m_hSaveKey;
    if (IsEqualGUID(property->Set, PROPSETID_VIDCAP_VIDEOPROCAMP)) {
        const ULONG id = property->Id;
        // Video proc amp names sit at index 32 + id and camera-control names at id. An empty name
        // means the id is not saved.
        LPCWSTR name = g_SavedValueNames[32 + id];
        LogPrint("%ls with value:%d, flags:%d, capabilities:%d\n", name, int(value), int(flags),
                 int(Read<ULONG>(data, dataLength, kStdCaps)));
        // Power-line frequency is saved only for these two vid/pid pairs; the other proc-amp ids
        // are saved for any device.
        const bool powerLineModule = (m_vid == 0x5986 && m_pid == 0x116D) || (m_vid == 0x3277 && m_pid == 0x0009);
        if (id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY && !powerLineModule) return;
        // Value and flags are packed into one QWORD, which RestoreControl unpacks with
        // DecodeSavedValue.
        if (name[0] && key) WriterRegistryQWord(key, name, EncodeSavedValue(value, flags));
        return;
    }
    LPCWSTR name = g_SavedValueNames[property->Id];
    if (name[0] && key) WriterRegistryQWord(key, name, EncodeSavedValue(value, flags));
    // A zoom the driver took is the application's choice: the first stream start keeps it
    // instead of writing the default zoom over it.
    if (property->Id == KSPROPERTY_CAMERACONTROL_ZOOM && m_pTransform) {
        m_pTransform->m_bZoomSet = 1;
        m_pTransform->m_bUserZoomSet = 1;
    }
}

// Three cases: a null event disables, a short header asks for the size, and anything else enables
// an extended camera control event.
HRESULT RGBController::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID eventData, ULONG dataLength,
                               ULONG *bytesReturned)
{
    FunctionTrace trace("RGBController::KsEvent");
    if (!event) {
        // A disable names the event data it enabled with.
        if (!eventData) return NotHandledResult;
        // The disable matches entries by the event data pointer, not by content, and removes only
        // the first such entry.
        auto it =
            std::find_if(m_events.begin(), m_events.end(), [&](const auto &e) { return e->EventData() == eventData; });
        if (it == m_events.end()) return NotHandledResult;
        m_events.erase(it);
        return S_OK;
    }
    // A short header reports the KSEVENT size and returns kMoreData. Without a bytesReturned
    // pointer it is E_INVALIDARG instead.
    if (eventLength < sizeof(KSEVENT)) {
        if (!bytesReturned) {
            LogControllerNull(__LINE__, E_INVALIDARG);
            return E_INVALIDARG;
        }
        *bytesReturned = sizeof(KSEVENT);
        LogControllerFailed(__LINE__, kMoreData);
        return kMoreData;
    }
    // Only extended camera control events are taken, and only for ids that have a registered
    // extended property.
    if (!IsEqualGUID(event->Set, KSEVENTSETID_ExtendedCameraControl)) return NotHandledResult;
    LogPrint("<DMFT> Remove privacy support\n");
    KSPROPERTY match{};
    match.Set = KSPROPERTYSETID_ExtendedCameraControl;
    match.Id = event->Id;
    if (!HasProperty(&match)) return NotHandledResult;
    // At least 16 bytes of event data are required before EventDataHandle reads the handle from
    // it.
    if (!eventData || dataLength < 16) {
        LogControllerNull(__LINE__, E_INVALIDARG);
        return E_INVALIDARG;
    }
    HANDLE source = EventDataHandle(eventData, dataLength);
    HANDLE duplicate = nullptr;
    // The entry owns a duplicate of the caller's handle. If duplication fails, nothing is stored.
    HRESULT hr = DuplicateEventHandle(source, &duplicate);
    if (FAILED(hr)) {
        LogControllerFailed(__LINE__, hr);
        return hr;
    }
    LogPrint("<DMFT> pEvtdata->EventHandle.Event=0x%p, evtHandle=0x%p\n", source, duplicate);
    std::unique_ptr<BaseEvent> entry;
    // ENABLE wins when both flags are set. A regular entry keeps eventData so a later disable can
    // find it. A one-shot entry keeps none, so no disable by data ever matches it.
    if (event->Flags & KSEVENT_TYPE_ENABLE) {
        LogPrint("<DMFT> AddEvent RegularEvent %ls %d. evtHandle=0x%p\n",
                 GetKsPropertyIdName(KSEVENTSETID_ExtendedCameraControl, event->Id), int(event->Id), duplicate);
        entry.reset(new (std::nothrow) RegularEvent(eventData, event->Set, event->Id, duplicate));
    } else if (event->Flags & KSEVENT_TYPE_ONESHOT) {
        LogPrint("<DMFT> AddEvent OneShotEvent %ls %d. evtHandle=0x%p\n",
                 GetKsPropertyIdName(KSEVENTSETID_ExtendedCameraControl, event->Id), int(event->Id), duplicate);
        entry.reset(new (std::nothrow) OneShotEvent(nullptr, event->Set, event->Id, duplicate));
    } else {
        // With neither flag set, the duplicate is closed and the call still succeeds with nothing
        // stored.
        CloseHandle(duplicate);
        duplicate = nullptr;
    }
    // If the entry could not be allocated, the duplicate is closed so the handle does not outlive
    // the failure.
    if (duplicate && !entry) {
        CloseHandle(duplicate);
        return E_OUTOFMEMORY;
    }
    if (entry) m_events.push_back(std::move(entry));
    LogPrint("<DMFT> RGBController::KsEvent return 0x%08X\n", unsigned(hr));
    return hr;
}

void RGBController::InitECCCustomize()
{
    FunctionTrace trace("RGBController::InitECCCustomize");
}

// Static completion for extended properties; the context is the controller given in
// AddExtendedProperty.
HRESULT RGBController::HandleEvent(REFGUID set, ULONG id, void *context)
{
    FunctionTrace trace("RGBController::HandleEvent");
    auto *self = static_cast<RGBController *>(context);
    // A missing controller or lock is reported as MF_E_SHUTDOWN, and no event is signalled.
    if (!self || !self->m_pRequestLock) {
        LOG_NULLPTR(MF_E_SHUTDOWN);
        return MF_E_SHUTDOWN;
    }
    // While a request of this camera holds the lock, the completion is left to it: the
    // application's event fires as that request ends, and the poll worker never waits for it.
    const GUID setCopy = set;
    CAutoLock lock(*self->m_pRequestLock, 0,
                   {"event completion " + std::to_string(setCopy.Data1) + "/" + std::to_string(id),
                    [self, setCopy, id] { self->SignalEvents(setCopy, id); }});
    // If another request holds the lock, the queued lambda does the signalling later, so only the
    // lock's result is returned now.
    if (!lock.Held()) return lock.Result();
    return self->SignalEvents(set, id);
}

// Every matching entry is signalled, not only the first. The result is the last match's answer, or
// kNotFound when nothing matches. One-shot entries are erased after firing, and erase returns the
// next iterator so the loop stays valid.
HRESULT RGBController::SignalEvents(REFGUID set, ULONG id)
{
    HRESULT result = kNotFound;
    for (auto it = m_events.begin(); it != m_events.end();) {
        if ((*it)->IsMatch(set, id) != S_OK) {
            ++it;
            continue;
        }
        result = (*it)->HandleEvent(set, id);
        if ((*it)->IsOneShot(set, id)) {
            LogPrint("<DMFT> Handle Event id %d .\n", int(id));
            it = m_events.erase(it);
        } else {
            ++it;
        }
    }
    LogPrint("<DMFT> RGBController::pEvent return 0x%08X\n", unsigned(result));
    return result;
}

// Replays saved values for each registered property. mirrorFlip comes from the caller and is
// written into the custom mirror/flip and video-control mode requests; it is not read from the
// registry.
void RGBController::RestoreControl(uint32_t mirrorFlip, CZdDMFT *transform)
{
    FunctionTrace trace("RGBController::RestoreControl");
    HKEY key = transform ? transform->m_hSavePropertyKey : m_hSaveKey;
    for (const auto &p : m_properties) {
        const ULONG id = p->Id();
        LONG value = 0;
        ULONG flags = 0;
        if (IsEqualGUID(p->Set(), PROPSETID_VIDCAP_CAMERACONTROL)) {
            LogPrint("<DMFT> camera control %d\n", int(id));
            // Zoom is left to RestoreZoomControl, which sends it on its own.
            if (id == KSPROPERTY_CAMERACONTROL_ZOOM) {
                LogPrint("<DMFT> Delay Restore Zoom\n");
                continue;
            }
            if (!ReadSavedControlValue(key, p->Set(), id, &value, &flags)) continue;
            // Id 31, and the privacy control on privacy types 3 to 6, are read but never sent.
            if (id == 31 || (id == KSPROPERTY_CAMERACONTROL_PRIVACY && transform && transform->IsPrivacyType3To6())) {
                LogPrint("<DMFT> Skip Restore\n");
                continue;
            }
            HRESULT hr = SendStandardSet(this, transform, p->Set(), id, value, flags);
            LogPrint("<DMFT> Restore camera control set KsProperty hr=0x%08X\n", unsigned(hr));
        } else if (IsEqualGUID(p->Set(), PROPSETID_VIDCAP_VIDEOPROCAMP)) {
            LogPrint("<DMFT> video processing %d\n", int(id));
            ULONGLONG q = 0;
            LPCWSTR name = SavedValueName(p->Set(), id);
            if (!key || !name || !ReadRegistryQWord(key, name, &q)) continue;
            DecodeSavedValue(q, &value, &flags);
            // Hue and saturation are always restored with flags 0, whatever flags were saved.
            if (id == KSPROPERTY_VIDEOPROCAMP_HUE || id == KSPROPERTY_VIDEOPROCAMP_SATURATION) flags = 0;
            if (id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY) {
                LogPrint("<DMFT> restore powerline Value %x\n", unsigned(value));
                // Unless the transform treats power-line off as distinct, the saved values 0 and 3
                // swap. Saved 3 is sent as 0 and saved 0 as 3, while 1 and 2 pass unchanged.
                if (!(transform && transform->m_bPowerLineOffDistinct)) value = value == 3 ? 0 : value == 0 ? 3 : value;
                // With subscriber bit 0x8 set, only 1 or 2 are restored here. Other values are
                // left to the PROC_POWERLINE step at the end.
                if ((m_subscriberWord & 0x8) && value != 1 && value != 2) continue;
            } else {
                LogPrint("<DMFT> restore Value %x\n", unsigned(value));
            }
            HRESULT hr = SendStandardSet(this, transform, p->Set(), id, value, flags);
            LogPrint("<DMFT> Restore VIDEOPROCAMP control set KsProperty hr=0x%08X\n", unsigned(hr));
        } else if (IsEqualGUID(p->Set(), KSPROPSETID_ZendariCustom) && (id == kCustomMirror || id == kCustomFlip)) {
            // The value goes right after the 24-byte KSPROPERTY header. The request goes to this
            // controller's KsProperty, so it reaches the registered property and not the
            // transform.
            BYTE request[304] = {};
            KSPROPERTY header{p->Set(), id, KSPROPERTY_TYPE_SET};
            std::memcpy(request, &header, sizeof(header));
            Write<LONG>(request, sizeof(request), 24, LONG(mirrorFlip));
            ULONG returned = 0;
            HRESULT hr = KsProperty(reinterpret_cast<KSPROPERTY *>(request), sizeof(KSPROPERTY), request,
                                    sizeof(request), &returned);
            LogPrint("<DMFT> Restore ZENDARI_CUSTOM_PROP control set KsProperty hr=0x%08X\n", unsigned(hr));
        } else if (IsEqualGUID(p->Set(), PROPSETID_VIDCAP_VIDEOCONTROL) && id == 3) {
            // Built the same way as the mirror/flip request and sent on the same path, through
            // this controller's registered properties.
            BYTE request[32] = {};
            KSPROPERTY header{p->Set(), id, KSPROPERTY_TYPE_SET};
            std::memcpy(request, &header, sizeof(header));
            Write<LONG>(request, sizeof(request), 28, LONG(mirrorFlip));
            ULONG returned = 0;
            HRESULT hr = KsProperty(reinterpret_cast<KSPROPERTY *>(request), sizeof(KSPROPERTY), request,
                                    sizeof(request), &returned);
            LogPrint("<DMFT> Restore video control mode set KsProperty hr=0x%08X\n", unsigned(hr));
        }
    }
    // Here PROC_POWERLINE is sent raw: the low 32 bits of the QWORD with flags 0, without
    // DecodeSavedValue or the 0/3 swap.
    if (m_subscriberWord & 0x8) {
        LogPrint("<DMFT> restore VGA powerline Value\n");
        ULONGLONG q = 0;
        if (key && ReadRegistryQWord(key, L"PROC_POWERLINE", &q)) {
            HRESULT hr = SendStandardSet(this, transform, PROPSETID_VIDCAP_VIDEOPROCAMP,
                                         KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, LONG(uint32_t(q)), 0);
            LogPrint("<DMFT> Restore powerline control set KsProperty hr=0x%08X\n", unsigned(hr));
        }
    }
}

// Sends the saved zoom that RestoreControl skips. It routes through m_pTransform as set by
// InitCustomize, and a zoom with no saved value is left alone.
void RGBController::RestoreZoomControl()
{
    FunctionTrace trace("RGBController::RestoreZoomControl");
    HKEY key = m_pTransform ? m_pTransform->m_hSavePropertyKey : m_hSaveKey;
    for (const auto &p : m_properties) {
        if (!IsEqualGUID(p->Set(), PROPSETID_VIDCAP_CAMERACONTROL) || p->Id() != KSPROPERTY_CAMERACONTROL_ZOOM)
            continue;
        LONG value = 0;
        ULONG flags = 0;
        if (!ReadSavedControlValue(key, p->Set(), p->Id(), &value, &flags)) continue;
        HRESULT hr = SendStandardSet(this, m_pTransform, p->Set(), p->Id(), value, flags);
        LogPrint("<DMFT> Restore camera zoom control, set value:%d ,hr=0x%08X\n", int(value), unsigned(hr));
    }
}

// ---- IRController ----

IRController::IRController(IUnknown *device, const std::wstring &devicePath, IMFAttributes *sourceAttributes,
                           ExtUnitBase *extendedUnit, CZdsIRCam *irCam)
    : BaseController(device, devicePath, extendedUnit), m_pIRCam(irCam)
{
    // The LED counts as present only when the unit answers the length query with exactly S_OK.
    // Without an extended unit the member keeps its initial value.
    if (m_pExtendedUnit) {
        ULONG size = 0;
        HRESULT hr = m_pExtendedUnit->GetControlLength(ZDR_EXT_HALVERTINE_IR_LED_CTL, &size);
        LogPrint("<DMFT> Check ZdrExtUnit Halvertine LED control, hr=0x%08X, ulCtrlSize=%d\n", unsigned(hr), int(size));
        m_bIrLedPresent = hr == S_OK;
    }
    WCHAR link[257] = {};
    UINT32 chars = 0;
    bool halvertine = m_bIrLedPresent;
    if (sourceAttributes &&
        SUCCEEDED(sourceAttributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, link, 256, &chars))) {
        std::wstring upper(link);
        for (auto &c : upper)
            c = wchar_t(std::towupper(c));
        halvertine |= upper.find(L"VID_04CA&PID_706C") != std::wstring::npos ||
                      upper.find(L"VID_04F2&PID_B5EA") != std::wstring::npos;
    }
    if (halvertine) LogPrint("<DMFT> IsHalvertine = TRUE\n");
    ULONGLONG mode = 0;
    // If no mode can be read, whether the key is missing or the value is missing, the mode becomes
    // 1 and is written to both keys.
    if (m_hSaveKey && ReadRegistryQWord(m_hSaveKey, L"EXT_FACEAUTHMODE", &mode)) {
        m_faceAuthMode = mode;
    } else {
        LogPrint("read FaceAuth mode failed \n");
        m_faceAuthMode = 1;
        SaveFaceAuthMode(1);
    }
    LogPrint("<DMFT> get face auth mode value is %d \n", int(m_faceAuthMode));
}

IRController::~IRController()
{
    // Destruction writes mode 1 back, so the next controller built for the device starts from 1.
    m_faceAuthMode = 1;
    SaveFaceAuthMode(1);
    LogPrint("<DMFT> set face auth mode value is %d \n", int(m_faceAuthMode));
}

void IRController::SaveFaceAuthMode(uint64_t mode)
{
    // Both keys get the same value, and each is skipped if it was not opened.
    if (m_hSaveKey) WriterRegistryQWord(m_hSaveKey, L"EXT_FACEAUTHMODE", mode);
    if (m_hSaveKey2) WriterRegistryQWord(m_hSaveKey2, L"EXT_FACEAUTHMODE", mode);
}

HRESULT IRController::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                 ULONG *bytesReturned)
{
    FunctionTrace trace("IRController::KsProperty");
    if (!HeaderOk(property, propertyLength)) return E_INVALIDARG;
    // A BASICSUPPORT probe goes to the driver on a copy of at most 128 bytes of the caller's data,
    // so the caller's buffer stays untouched. Listed chips and two devices always pass through.
    // Otherwise a failed probe, a non-SET request or a device in kOwnAnswer is answered here. A
    // SET the driver supports passes through. Example: a GET on an unlisted device always reaches
    // FaceAuthModeHandler.
    if (IsSet(property, KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE)) {
        KSPROPERTY probe = *property;
        probe.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
        BYTE copy[128] = {};
        const ULONG copied = std::min<ULONG>(data ? dataLength : 0, sizeof(copy));
        if (copied) std::memcpy(copy, data, copied);
        ULONG returned = 0;
        HRESULT probeHr =
            m_spKsControl ? m_spKsControl->KsProperty(&probe, sizeof(probe), copy, copied, &returned) : E_POINTER;
        LogPrint("<DMFT> Query basic support of KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, hr=0x%08X\n",
                 unsigned(probeHr));
        static const USHORT kOwnAnswer[][2] = {{0x04F2, 0xB66A}, {0x04F2, 0xB671}, {0x04F2, 0xB690}, {0x0408, 0x5343},
                                               {0x0BDA, 0x5667}, {0x0BDA, 0x5668}, {0x0BDA, 0xB6AF}};
        bool ownAnswer = false;
        for (const auto &m : kOwnAnswer)
            ownAnswer |= m_vid == m[0] && m_pid == m[1];
        if (ownAnswer) LogPrint("<DMFT> FaceAuth mode bNopassThrough is TRUE\n");
        const bool isSet = property->Flags & KSPROPERTY_TYPE_SET;
        const bool chipPass = std::find(m_faceAuthPassThroughChips.begin(), m_faceAuthPassThroughChips.end(),
                                        m_icPid) != m_faceAuthPassThroughChips.end() ||
                              (m_vid == 0x04F2 && m_pid == 0xB83C) || (m_vid == 0x30C9 && m_pid == 0x00F7);
        if (chipPass) {
            LogPrint("<DMFT> Chip PID =%x, we just passthrough\n", unsigned(m_icPid));
            return NotHandledResult; // the mode is saved once the driver accepted it
        }
        if (FAILED(probeHr) || !isSet || ownAnswer) {
            LogPrint("<DMFT>FaceAuth mode  bNopassThrough is TRUE 2\n");
            return FaceAuthModeHandler(property, data, dataLength, bytesReturned);
        }
        LogPrint("<DMFT> Driver support KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, we just passthrough\n");
        return NotHandledResult;
    }
    // Torch mode is answered here only when the LED control was found and an extended unit exists;
    // otherwise the driver gets it.
    if (IsSet(property, KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE) &&
        m_bIrLedPresent && m_pExtendedUnit)
        return HalvertineLEDControlHandler(property, data, dataLength, bytesReturned);
    return NotHandledResult;
}

// Mirrors the pass-through paths of KsProperty. When the driver took a face-auth SET, its flags
// field becomes the mode and is saved to both keys.
void IRController::CommitForwardedSet(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength)
{
    if (!HeaderOk(property, propertyLength) || !(property->Flags & KSPROPERTY_TYPE_SET)) return;
    if (!IsSet(property, KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE))
        return;
    if (!Fits(dataLength, 0, kExtBasicSize) || !data) return;
    m_faceAuthMode = Read<ULONGLONG>(data, dataLength, kExtFlags);
    SaveFaceAuthMode(m_faceAuthMode);
}

namespace
{

// The IR controls' size rule with each handler's own log lines: no length asks for the size,
// a short buffer is refused, a missing buffer is invalid.
HRESULT IrSizeRule(LPVOID data, ULONG dataLength, ULONG *bytesReturned, const char *queryLog, const char *shortLog)
{
    if (dataLength == 0) {
        LogPrint("%s", queryLog);
        SetReturned(bytesReturned, kExtBasicSize);
        return kMoreData;
    }
    // A short non-zero length returns kMoreData without setting bytesReturned; only a zero length
    // reports the needed size.
    if (dataLength < kExtBasicSize) {
        LogPrint("%s", shortLog);
        return kMoreData;
    }
    if (!data) {
        LogPrint("<DMFT> else returning hr=0x%08X\n", unsigned(E_INVALIDARG));
        return E_INVALIDARG;
    }
    return S_OK;
}

} // namespace

// A SET stores the whole flags field as the mode and saves it. A GET fills the extended header
// from the cached mode and zeroes the value field. A request with neither flag returns S_OK and
// touches nothing.
HRESULT IRController::FaceAuthModeHandler(PKSPROPERTY property, LPVOID data, ULONG dataLength, ULONG *bytesReturned)
{
    FunctionTrace trace("IRController::FaceAuthModeHandler");
    if (property->Flags & KSPROPERTY_TYPE_SET) {
        HRESULT hr = IrSizeRule(data, dataLength, bytesReturned, "<DMFT> FaceAuthMode set, query length\n",
                                "<DMFT> FaceAuthMode set, not engouth data\n");
        if (FAILED(hr)) return hr;
        LogPrint("<DMFT> FaceAuthMode set, processing\n");
        SetReturned(bytesReturned, kExtBasicSize);
        const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
        if (flags & 2) LogPrint("<DMFT> FaceAuthMode set to ON\n");
        m_faceAuthMode = flags;
        LogPrint("<DMFT> set FaceAuthMode value is %d .\n", int(flags));
        SaveFaceAuthMode(flags);
        return S_OK;
    }
    if (property->Flags & KSPROPERTY_TYPE_GET) {
        HRESULT hr = IrSizeRule(data, dataLength, bytesReturned, "<DMFT> FaceAuthMode get, query length\n",
                                "<DMFT> FaceAuthMode get, not engouth buffer\n");
        if (FAILED(hr)) return hr;
        FillExtHeader(data, dataLength, 1, kExtBasicSize, m_faceAuthMode, 3);
        Write<ULONGLONG>(data, dataLength, kExtValue, 0);
        SetReturned(bytesReturned, kExtBasicSize);
        LogPrint("<DMFT> get FaceAuthMode value is %d .\n", int(m_faceAuthMode));
        return S_OK;
    }
    return S_OK;
}

// Handles only the LED control that KsProperty routes here. SET and GET share the size rule, while
// BASICSUPPORT and DEFAULTVALUES set their own fixed sizes.
HRESULT IRController::HalvertineLEDControlHandler(PKSPROPERTY property, LPVOID data, ULONG dataLength,
                                                  ULONG *bytesReturned)
{
    FunctionTrace trace("IRController::HalvertineLEDControlHandler");
    const ULONG flags = property->Flags;
    if (flags & (KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_GET)) {
        const bool set = flags & KSPROPERTY_TYPE_SET;
        HRESULT sized = IrSizeRule(
            data, dataLength, bytesReturned,
            set ? "<DMFT> HalvertineLED set, query length\n" : "<DMFT> HalvertineLED get, query length\n",
            set ? "<DMFT> HalvertineLED set, not engouth data\n" : "<DMFT> HalvertineLED get, not engouth buffer\n");
        if (FAILED(sized)) return sized;
        SetReturned(bytesReturned, kExtBasicSize);
        if (set) {
            LogPrint("<DMFT> HalvertineLED set, processing\n");
            // Byte 0 is the low two flag bits and byte 1 is the value's first byte. Example: flags
            // 0x6 and value 200 give b0 = 2 and b1 = 200, sent as 0xC802.
            const BYTE b0 = BYTE(Read<ULONGLONG>(data, dataLength, kExtFlags) & 3);
            const BYTE b1 = Read<BYTE>(data, dataLength, kExtValue);
            HRESULT hr = m_pExtendedUnit->SetValue(ZDR_EXT_HALVERTINE_IR_LED_CTL, LONGLONG(b0) | (LONGLONG(b1) << 8));
            LogPrint("<DMFT> HalvertineLED set IR LED to %02X %d, hr=0x%08X\n", unsigned(b0), int(b1), unsigned(hr));
            if (FAILED(hr)) return hr; // the unit refused: the state stays
            // The cached state changes only after the unit accepted the value, so a GET after a
            // refused SET reports the earlier state.
            m_irLedState = uint64_t(b0) | (uint64_t(b1) << 8);
            // The memory-write sequence runs only when the IR camera has its workaround flag set
            // and the face-auth mode is exactly 1.
            if (m_pIRCam && m_pIRCam->m_bLedWorkaround.load() && m_faceAuthMode == 1) {
                LogPrint("<DMFT> Start 04F2/B6CB work worund, 20003F10 -> 1\n");
                m_pIRCam->cmdXMemWriteByte2000(0x1230, 0);
                m_pIRCam->cmdXMemWriteByte2000(0x125D, 0);
                m_pIRCam->cmdXMemWriteByte2000(0x125C, 3);
                m_pIRCam->cmdXMemWriteByte2000(0x3F10, 1);
                m_pIRCam->m_ledFrameCount = 1;
            }
            return hr;
        }
        // A GET reports the cached state, not a read from the unit. The range call only supplies
        // capability bit 2 from its max, bit 1 is always set, and a failed call leaves mx at 0.
        // Its result is returned even though the buffer was filled.
        LONGLONG mn = 0, mx = 0, st = 0, df = 0;
        HRESULT hr = m_pExtendedUnit->GetRangeValue(ZDR_EXT_HALVERTINE_IR_LED_CTL, &mn, &mx, &st, &df);
        FillExtHeader(data, dataLength, 0xFFFFFFFF, kExtBasicSize, m_irLedState & 0xFF, (ULONGLONG(mx) & 2) | 1);
        Write<ULONGLONG>(data, dataLength, kExtValue, (m_irLedState >> 8) & 0xFF);
        LogPrint("<DMFT> HalvertineLED get IR LED success %02X %d\n", unsigned(m_irLedState & 0xFF),
                 int((m_irLedState >> 8) & 0xFF));
        return hr;
    }
    if (flags & KSPROPERTY_TYPE_BASICSUPPORT) {
        // Exactly 4 bytes receive the access flags, 40 or more receive a description, and any
        // other size reports 40 with kMoreData.
        if (dataLength == 4 && data) {
            Write<ULONG>(data, dataLength, 0, 3);
            SetReturned(bytesReturned, 4);
            return S_OK;
        }
        if (dataLength >= 40 && data) {
            KSPROPERTY_DESCRIPTION d{};
            d.AccessFlags = 3;
            d.DescriptionSize = 40;
            d.PropTypeSet.Set = KSPROPTYPESETID_General;
            d.PropTypeSet.Id = 18;
            d.MembersListCount = 0;
            std::memcpy(data, &d, sizeof(d));
            SetReturned(bytesReturned, 40);
            return S_OK;
        }
        LogPrint("<DMFT> HalvertineLED basicsupport, query length, ulOutputBufferLength=%d, expected_length=%d\n",
                 int(dataLength), 40);
        SetReturned(bytesReturned, 40);
        return kMoreData;
    }
    if (flags & KSPROPERTY_TYPE_DEFAULTVALUES) {
        // The reply is a description followed by member headers and range data. The pointers
        // written into it point inside the caller's own buffer. If the range call fails, the
        // buffer is left as it was, yet 108 bytes are still reported with the failure.
        if (dataLength < 108 || !data) {
            LogPrint("<DMFT> HalvertineLED defaultvalues, query length, ulOutputBufferLength=%d, expected_length=%d\n",
                     int(dataLength), 108);
            SetReturned(bytesReturned, 108);
            return kMoreData;
        }
        LONGLONG mn = 0, mx = 0, st = 0, df = 0;
        HRESULT hr = m_pExtendedUnit->GetRangeValue(ZDR_EXT_HALVERTINE_IR_LED_CTL, &mn, &mx, &st, &df);
        LogPrint("<DMFT> HalvertineLED get Range IR LED success %d %d %d %d \n", int(mn), int(mx), int(st), int(df));
        if (SUCCEEDED(hr)) {
            BYTE *b = static_cast<BYTE *>(data);
            std::memcpy(b, &KSPROPTYPESETID_General, 16);
            Write<ULONG>(b, 108, 16, 3);
            Write<ULONG>(b, 108, 20, 0);
            Write<ULONG>(b, 108, 24, 2);
            Write<void *>(b, 108, 32, b + 40);
            const ULONG h1[4] = {2, 16, 1, 0}, h2[4] = {3, 4, 1, 1};
            for (int i = 0; i < 4; ++i) {
                Write<ULONG>(b, 108, 40 + 4 * i, h1[i]);
                Write<ULONG>(b, 108, 64 + 4 * i, h2[i]);
            }
            Write<void *>(b, 108, 56, b + 88);
            Write<void *>(b, 108, 80, b + 104);
            Write<ULONG>(b, 108, 88, ULONG(st));
            Write<LONG>(b, 108, 96, LONG(mn));
            Write<LONG>(b, 108, 100, LONG(mx));
            Write<LONG>(b, 108, 104, LONG(df));
        }
        SetReturned(bytesReturned, 108);
        return hr;
    }
    return S_OK;
}

// Allocation uses nothrow, so nullptr means it failed. irCam goes only to the IR controller and
// requestLock only to the RGB one.
BaseController *CreateCameraController(bool irCamera, IUnknown *device, const std::wstring &devicePath,
                                       IMFAttributes *sourceAttributes, ExtUnitBase *extendedUnit, CZdsIRCam *irCam,
                                       CRequestLock *requestLock)
{
    if (irCamera) return new (std::nothrow) IRController(device, devicePath, sourceAttributes, extendedUnit, irCam);
    return new (std::nothrow) RGBController(device, devicePath, extendedUnit, requestLock);
}

const wchar_t *GetZdrExtControlName(ULONG selector)
{
    return ExtControlName(selector);
}
