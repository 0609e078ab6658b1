/*
 * Routes kernel-streaming property requests to one object per property set and id.
 * `BaseProperty::HandleProperty` checks the request header, matches set and id, and dispatches on
 * the request flags to get, set, basic-support or default-value handling. It then tells registered
 * listeners after a set that returned S_OK. `CLegacyProperty` wraps a getter and setter callback
 * with rules that run before and after them, keeps the current value and range, and describes that
 * range to basic-support and default-value queries. Its callbacks receive the transform only after
 * `Init` has stored it. `CExtendedProperty` hands the whole request to a single handler and
 * records the request flags for it.
 */
#include "controls/property.h"

#include <string.h>

#include <ksmedia.h>

#include "runtime/logging.h"
#include "controls/ksbuffer.h"
#include "controls/savedvalues.h"

// These placeholders report success without writing the buffer or a returned size.
HRESULT NoOpPropertyGet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *)
{
    return S_OK;
}
HRESULT NoOpPropertySet(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *)
{
    return S_OK;
}

namespace
{
// Only the camera-control and proc-amp sets get the fixed payload-size test. Every other set
// leaves sizing to its callbacks.
bool IsStandardSet(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL) || IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP);
}
} // namespace

// The device is AddRef'd here and released in the destructor, so it lives at least as long as the
// property.
BaseProperty::BaseProperty(REFGUID set, ULONG id, IKsControl *device) : m_set(set), m_id(id), m_device(device)
{
    if (m_device) m_device->AddRef();
}

BaseProperty::~BaseProperty()
{
    // Only the device reference is released. Listeners are just dropped from the list.
    m_listeners.clear();
    if (m_device) m_device->Release();
}

// A null request counts as a mismatch. `HandleProperty` tests specifically for E_NOTIMPL.
HRESULT BaseProperty::IsMatch(const KSPROPERTY *property)
{
    if (!property) return E_NOTIMPL;
    return IsEqualGUID(property->Set, m_set) && property->Id == m_id ? S_OK : E_NOTIMPL;
}

HRESULT BaseProperty::HandleProperty(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                     ULONG *bytesReturned)
{
    // The request header must be present before anything reads it; data must back its length.
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (!data && dataLength != 0) return E_INVALIDARG;
    if (IsMatch(property) == E_NOTIMPL) return E_NOTIMPL;

    // The flags are tested in order set, get, basic support, default values. A request carrying
    // both set and get is therefore handled as a set.
    ULONG flags = property->Flags;
    if (flags & KSPROPERTY_TYPE_SET) {
        HRESULT hr = PropertySet(property, propertyLength, data, dataLength, bytesReturned);
        // Only an exact S_OK notifies listeners. S_FALSE or any failure leaves them untold.
        if (hr == S_OK) NotifyListeners();
        return hr;
    }
    if (flags & KSPROPERTY_TYPE_GET) return PropertyGet(property, propertyLength, data, dataLength, bytesReturned);
    if (flags & KSPROPERTY_TYPE_BASICSUPPORT) {
        LogPrint("<DMFT> KSPROPERTY_TYPE_BASICSUPPORT\n");
        return PropertyBasicSupport(property, propertyLength, data, dataLength, bytesReturned);
    }
    if (flags & KSPROPERTY_TYPE_DEFAULTVALUES) {
        LogPrint("<DMFT> KSPROPERTY_TYPE_DEFAULTVALUES\n");
        return PropertyDefaultValues(property, propertyLength, data, dataLength, bytesReturned);
    }
    return E_NOTIMPL;
}

void BaseProperty::AddListener(INotifyPropertyChange *listener)
{
    // Null listeners are ignored. Adding the same listener twice makes it notified twice.
    if (listener) m_listeners.push_back(listener);
}

void BaseProperty::NotifyListeners()
{
    // Listeners are called synchronously, in the order they were added.
    for (INotifyPropertyChange *listener : m_listeners)
        listener->OnPropertyChange(this);
}

HRESULT BaseProperty::GetRange(PropertyRange *range, LONGLONG *value) const
{
    // Either output may be null, and the call still succeeds.
    if (range) *range = m_range;
    if (value) *value = m_value;
    return S_OK;
}

CLegacyProperty::CLegacyProperty(REFGUID set, ULONG id, IKsControl *device, LegacyPropertyCallback getter,
                                 LegacyPropertyCallback setter)
    : BaseProperty(set, id, device), m_getter(getter), m_setter(setter)
{
    // The range 0 to 100 with default 50 and step 1 stays in force until `Init` supplies another.
    m_range = {0, 100, 50, 1};
    m_value = 50;
}

HRESULT CLegacyProperty::Init(const PropertyRange *range, CZdDMFT *transform)
{
    // The value is reset to the range's default even when no new range is given, and listeners
    // hear of it.
    if (range) m_range = *range;
    m_value = m_range.defaultValue;
    m_transform = transform;
    NotifyListeners();
    return S_OK;
}

HRESULT CLegacyProperty::ValidateBufferSize(KSPROPERTY * /*property*/, ULONG propertyLength, void *data,
                                            ULONG dataLength, ULONG *bytesReturned)
{
    // For standard sets, a request with no data reports the standard payload size as a size query.
    // A buffer that is present but too short is refused with ERROR_BUFFER_OVERFLOW instead.
    if (!IsStandardSet(m_set)) return S_OK;
    if (propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (!data || dataLength == 0) {
        if (bytesReturned) *bytesReturned = kStandardPayloadSize;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    if (dataLength < kStandardPayloadSize) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    return S_OK;
}

HRESULT CLegacyProperty::PropertyGet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                     ULONG *bytesReturned)
{
    FunctionTrace trace("CLegacyProperty::PropertyGet");
    if (!m_getter) return E_NOTIMPL;
    HRESULT hr = ValidateBufferSize(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;

    bool handled = false;
    // A get rule that sets `handled` answers the request itself, and the getter is not called.
    hr = GetRule(property, data, dataLength, bytesReturned, &handled);
    if (handled) return hr;

    hr = m_getter(property, propertyLength, data, dataLength, bytesReturned, m_transform);

    // For camera-control ids up to zoom, the flags and capabilities are forced to manual after the
    // getter runs. `data` is known to be present and long enough here, because this set passed the
    // standard size test.
    if (IsEqualGUID(m_set, PROPSETID_VIDCAP_CAMERACONTROL) && m_id <= KSPROPERTY_CAMERACONTROL_ZOOM) {
        ksbuf::Write<ULONG>(data, dataLength, ksbuf::kStdFlags, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
        ksbuf::Write<ULONG>(data, dataLength, ksbuf::kStdCaps, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
    }
    return hr;
}

HRESULT CLegacyProperty::PropertySet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                     ULONG *bytesReturned)
{
    FunctionTrace trace("CLegacyProperty::PropertySet");
    if (!m_setter) return E_NOTIMPL;
    // The value from before the request is logged, since `TakeValue` may replace it below.
    LogPrint("oldValue:%lld\n", static_cast<long long>(m_value));
    HRESULT hr = ValidateBufferSize(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;

    // Values a rule refuses are refused before the setter or the device sees them.
    bool handled = false;
    // A set rule that sets `handled` answers the request, and the setter is never called.
    hr = SetRuleBefore(property, data, dataLength, &handled);
    if (handled) return hr;

    hr = m_setter(property, propertyLength, data, dataLength, bytesReturned, m_transform);
    handled = false;
    // The after-rule sees the setter's result and may replace it or answer the request itself.
    hr = SetRuleAfter(property, data, dataLength, hr, &handled);
    if (handled) return hr;
    // A refused value is neither taken nor saved; a declined one waits for the driver's answer.
    if (hr == S_OK) TakeValue(property, data, dataLength);
    return hr;
}

// Stores the value of a set once the driver has accepted it. It does not notify listeners. The
// request must match this property and carry the set flag, and standard sets need a full payload.
HRESULT CLegacyProperty::CommitForwardedSet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength)
{
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (IsMatch(property) != S_OK || !(property->Flags & KSPROPERTY_TYPE_SET)) return E_INVALIDARG;
    if (IsStandardSet(m_set) && (!data || dataLength < kStandardPayloadSize)) return E_INVALIDARG;
    TakeValue(property, data, dataLength);
    return S_OK;
}

// Answers in tiers. No data is a size query for `fullSize`. Exactly a ULONG gets only the access
// flags. Exactly one KSPROPERTY_DESCRIPTION gets only the description. Any other length must be at
// least `fullSize`, which returns the description, one members header and one member.
HRESULT CLegacyProperty::DescribedReply(void *data, ULONG dataLength, ULONG *bytesReturned, ULONG fullSize,
                                        bool basicSupport)
{
    ULONG access = (m_getter ? KSPROPERTY_TYPE_GET : 0) | (m_setter ? KSPROPERTY_TYPE_SET : 0);
    if (!data || dataLength == 0) {
        if (bytesReturned) *bytesReturned = fullSize;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    if (dataLength == sizeof(ULONG)) {
        memcpy(data, &access, sizeof(access));
        if (bytesReturned) *bytesReturned = sizeof(ULONG);
        return S_OK;
    }
    if (dataLength != sizeof(KSPROPERTY_DESCRIPTION) && dataLength < fullSize) return E_INVALIDARG;

    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = access;
    description.DescriptionSize = fullSize;
    description.PropTypeSet.Set = KSPROPTYPESETID_General;
    description.PropTypeSet.Id = 3; // VT_I4
    description.PropTypeSet.Flags = 0;
    description.MembersListCount = 1;
    description.Reserved = 0;
    auto *out = static_cast<BYTE *>(data);
    memcpy(out, &description, sizeof(description));
    if (dataLength == sizeof(KSPROPERTY_DESCRIPTION)) {
        if (bytesReturned) *bytesReturned = sizeof(KSPROPERTY_DESCRIPTION);
        return S_OK;
    }

    KSPROPERTY_MEMBERSHEADER header{};
    header.MembersCount = 1;
    if (basicSupport) {
        // Basic support gives a single stepped range. Its bounds and step are narrowed from the
        // stored 64-bit range to 32 bits.
        header.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
        header.MembersSize = sizeof(KSPROPERTY_STEPPING_LONG);
        header.Flags = 0;
        KSPROPERTY_STEPPING_LONG stepping{};
        stepping.SteppingDelta = static_cast<ULONG>(m_range.step);
        stepping.Reserved = 0;
        stepping.Bounds.SignedMinimum = static_cast<LONG>(m_range.minimum);
        stepping.Bounds.SignedMaximum = static_cast<LONG>(m_range.maximum);
        memcpy(out + sizeof(description) + sizeof(header), &stepping, sizeof(stepping));
        LogPrint("<DMFT> Max is  %x, min =  %x\r\n", static_cast<unsigned>(stepping.Bounds.UnsignedMaximum),
                 static_cast<unsigned>(stepping.Bounds.UnsignedMinimum));
    } else {
        // Default values gives a single LONG flagged as the default.
        header.MembersFlags = KSPROPERTY_MEMBER_VALUES;
        header.MembersSize = sizeof(LONG);
        header.Flags = KSPROPERTY_MEMBER_FLAG_DEFAULT;
        LONG def = static_cast<LONG>(m_range.defaultValue);
        memcpy(out + sizeof(description) + sizeof(header), &def, sizeof(def));
        LogPrint("<DMFT> Default is  %x", static_cast<unsigned>(def));
    }
    memcpy(out + sizeof(description), &header, sizeof(header));
    if (bytesReturned) *bytesReturned = fullSize;
    return S_OK;
}

HRESULT CLegacyProperty::PropertyBasicSupport(KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *bytesReturned)
{
    FunctionTrace trace("CLegacyProperty::PropertyBasicSupport");
    return DescribedReply(data, dataLength, bytesReturned, kBasicSupportReplySize, true);
}

HRESULT CLegacyProperty::PropertyDefaultValues(KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *bytesReturned)
{
    FunctionTrace trace("CLegacyProperty::PropertyDefaultValues");
    return DescribedReply(data, dataLength, bytesReturned, kDefaultValuesReplySize, false);
}

// The extended property keeps only its handler. Sizing and replies are left entirely to that
// handler.
CExtendedProperty::CExtendedProperty(REFGUID set, ULONG id, IKsControl *device, ExtendedPropertyHandler handler)
    : BaseProperty(set, id, device), m_handler(handler)
{
    LogPrint("<DMFT> ExtendedProperty Id is %d \n", static_cast<int>(id));
}

HRESULT CExtendedProperty::HandleProperty(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                          ULONG *bytesReturned)
{
    if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    if (!data && dataLength != 0) return E_INVALIDARG;
    if (IsMatch(property) == E_NOTIMPL) return E_NOTIMPL;
    if (!m_handler) return E_NOTIMPL;
    // The flags are stored before the handler runs, so the handler and `IsSetRequest` see this
    // request's flags.
    m_requestFlags = property->Flags;
    // The handler starts with the caller's buffer length as the size. Whatever size it leaves is
    // reported back, even on failure.
    ULONG size = dataLength;
    HRESULT hr = m_handler(this, property, propertyLength, data, dataLength, &size);
    if (bytesReturned) *bytesReturned = size;
    if (IsSetRequest() && hr == S_OK) NotifyListeners();
    return hr;
}

// Signals completion of an extended camera-control request for this id through the registered
// callback, if there is one. It reports S_OK either way.
HRESULT CExtendedProperty::SetAsyncEvent()
{
    LogPrint("<DMFT> SetAsyncEvent : property id %d \n", static_cast<int>(m_id));
    if (m_completion) m_completion(KSEVENTSETID_ExtendedCameraControl, m_id, m_completionContext);
    return S_OK;
}
