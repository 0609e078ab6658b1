// The range-remapping property: the application sees its own range, the device keeps its own.
#include <ksmedia.h>

#include "runtime/logging.h"
#include "controls/ksbuffer.h"
#include "controls/property.h"

using namespace ksbuf;

namespace
{

// lo + (v - from) * (toSpan) / (fromSpan), in 64 bits with the product first; an empty source
// range passes the value through.
LONGLONG Map(LONGLONG v, LONGLONG fromMin, LONGLONG fromMax, LONGLONG toMin, LONGLONG toMax)
{
    // Map computes toMin + (v - fromMin) * (toMax - toMin) / fromSpan with integer division, so
    // results truncate toward zero. For example, with an application range of 0..100 and a device
    // range of 0..255, the application value 50 maps to 50 * 255 / 100 = 127. A zero span, such as
    // a device range that was never read and stayed 0..0, returns the value unchanged instead of
    // dividing by zero.
    const LONGLONG fromSpan = fromMax - fromMin;
    if (fromSpan == 0) {
        LogPrint("<DMFT> remap range is empty, value passes unmapped\n");
        return v;
    }
    // Wide intermediate: application values are 32-bit, spans are 32-bit, so the product fits.
    return toMin + static_cast<LONGLONG>((__int128(v - fromMin) * (toMax - toMin)) / fromSpan);
}

// Mapped values go back into a LONG payload slot, so they saturate rather than wrap: 3,000,000,000
// becomes INT32_MAX.
LONG Clamp32(LONGLONG v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : LONG(v);
}

// Where a range reply keeps its step, minimum and maximum: a plain range (members flag 1) as
// three consecutive values, step first; a stepped range (flag 2) with a reserved word between
// the step and the bounds. Other flags carry no range.
struct RangeLayout {
    size_t step, minimum, maximum;
};
// The members flag is read at offset 40. The layout is accepted only if the buffer also reaches
// past the maximum: 68 bytes for a plain range and 72 for a stepped one.
bool RangeLayoutOf(const void *reply, ULONG length, RangeLayout *layout)
{
    switch (Read<ULONG>(reply, length, 40)) {
    case KSPROPERTY_MEMBER_RANGES:
        *layout = {56, 60, 64};
        break;
    case KSPROPERTY_MEMBER_STEPPEDRANGES:
        *layout = {56, 64, 68};
        break;
    default:
        return false;
    }
    return length >= layout->maximum + sizeof(LONG);
}

} // namespace

// Both callbacks are no-ops because every overridden request goes straight to the device. m_range
// becomes the application range, and the device bounds, step and default are read once here. If
// the device is missing or a query fails, they stay 0 and Map passes values through unchanged.
CLegacyPropertyRemap::CLegacyPropertyRemap(REFGUID set, ULONG id, HKEY saveKey, IKsControl *device,
                                           const PropertyRange &appRange)
    : CLegacyProperty(set, id, device, NoOpPropertyGet, NoOpPropertySet)
{
    FunctionTrace trace("CLegacyPropertyRemap::CLegacyPropertyRemap");
    m_hSaveKey = saveKey;
    m_range = appRange;
    if (m_device) {
        BYTE reply[128] = {};
        KSPROPERTY query{set, id, KSPROPERTY_TYPE_BASICSUPPORT};
        ULONG returned = 0;
        // Only an exact S_OK is accepted, and so is an unrecognised members flag's absence of
        // layout, leaving the device bounds at 0.
        if (m_device->KsProperty(&query, sizeof(query), reply, sizeof(reply), &returned) == S_OK) {
            RangeLayout at;
            if (RangeLayoutOf(reply, sizeof(reply), &at)) {
                // The step is read as unsigned and the bounds as signed, matching how
                // PropertyBasicSupport reads and writes them later.
                m_devStep = Read<ULONG>(reply, sizeof(reply), at.step);
                m_devMin = Read<LONG>(reply, sizeof(reply), at.minimum);
                m_devMax = Read<LONG>(reply, sizeof(reply), at.maximum);
            }
        }
        // The device default is taken only from a values list flagged as default. Otherwise
        // m_devDefault stays 0.
        BYTE defaults[128] = {};
        // The same query is reused with only its flags changed, so set and id stay the
        // constructor's own.
        query.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
        if (m_device->KsProperty(&query, sizeof(query), defaults, sizeof(defaults), &returned) == S_OK &&
            Read<ULONG>(defaults, sizeof(defaults), 40) == KSPROPERTY_MEMBER_VALUES &&
            Read<ULONG>(defaults, sizeof(defaults), 52) == KSPROPERTY_MEMBER_FLAG_DEFAULT)
            m_devDefault = Read<LONG>(defaults, sizeof(defaults), 56);
    }
    LogPrint("<DMFT> min %lld, max %lld, step %lld, default %lld\n", (long long)m_devMin, (long long)m_devMax,
             (long long)m_devStep, (long long)m_devDefault);
    // Applications are given this default by PropertyDefaultValues; the device default is only
    // exposed through DeviceDefault.
    m_range.defaultValue = appRange.defaultValue;
}

LONGLONG CLegacyPropertyRemap::MapToApp(LONGLONG deviceValue) const
{
    LogPrint("<DMFT> src (%lld, %lld) dst (%lld, %lld) \n", (long long)m_devMin, (long long)m_devMax,
             (long long)m_range.minimum, (long long)m_range.maximum);
    return Map(deviceValue, m_devMin, m_devMax, m_range.minimum, m_range.maximum);
}

LONGLONG CLegacyPropertyRemap::MapToDevice(LONGLONG appValue) const
{
    LogPrint("<DMFT> src (%lld, %lld) dst (%lld, %lld) \n", (long long)m_devMin, (long long)m_devMax,
             (long long)m_range.minimum, (long long)m_range.maximum);
    return Map(appValue, m_range.minimum, m_range.maximum, m_devMin, m_devMax);
}

HRESULT CLegacyPropertyRemap::PropertyGet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                          ULONG *bytesReturned)
{
    // Without a device, every request on this property fails with E_POINTER.
    if (!m_device) return E_POINTER;
    // The GET goes to the device first, and the device value is then mapped to the application
    // range in the caller's buffer. Replies shorter than kStandardPayloadSize are returned
    // unmapped.
    HRESULT hr = m_device->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data && dataLength >= kStandardPayloadSize)
        Write<LONG>(data, dataLength, kStdValue, Clamp32(MapToApp(Read<LONG>(data, dataLength, kStdValue))));
    return S_OK;
}

HRESULT CLegacyPropertyRemap::PropertySet(KSPROPERTY *property, ULONG propertyLength, void *data, ULONG dataLength,
                                          ULONG *bytesReturned)
{
    if (!m_device) return E_POINTER;
    // The caller's buffer is rewritten to the device value before forwarding. With an application
    // range of 0..100 and a device range of 0..255, a SET of 100 reaches the device as 255.
    if (data && dataLength >= kStandardPayloadSize)
        Write<LONG>(data, dataLength, kStdValue, Clamp32(MapToDevice(Read<LONG>(data, dataLength, kStdValue))));
    return m_device->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
}

HRESULT CLegacyPropertyRemap::PropertyBasicSupport(KSPROPERTY *property, ULONG propertyLength, void *data,
                                                   ULONG dataLength, ULONG *bytesReturned)
{
    if (!m_device) return E_POINTER;
    // The device's range reply is forwarded, then its bounds are mapped and its step is scaled by
    // the ratio of application span to device span. With an application range of 0..100, a device
    // range of 0..255 and step 1, the step becomes 100 / 255 = 0, which is raised to 1 so it is
    // never zero. A zero device span keeps the device step.
    HRESULT hr = m_device->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    if (FAILED(hr)) return hr;
    RangeLayout at;
    if (data && RangeLayoutOf(data, dataLength, &at)) {
        const LONG mn = Clamp32(MapToApp(Read<LONG>(data, dataLength, at.minimum)));
        const LONG mx = Clamp32(MapToApp(Read<LONG>(data, dataLength, at.maximum)));
        const LONGLONG span = m_devMax - m_devMin;
        const LONGLONG devStep = LONGLONG(Read<ULONG>(data, dataLength, at.step));
        LONGLONG step = span == 0 ? devStep : (m_range.maximum - m_range.minimum) * devStep / span;
        if (step == 0) step = 1;
        Write<LONG>(data, dataLength, at.minimum, mn);
        Write<LONG>(data, dataLength, at.maximum, mx);
        Write<ULONG>(data, dataLength, at.step, ULONG(step));
        LogPrint("<DMFT> mapped min %llu, max %llu, step %llu, default %lld\n", (unsigned long long)ULONG(mn),
                 (unsigned long long)ULONG(mx), (unsigned long long)ULONG(step), (long long)m_range.defaultValue);
    }
    return S_OK;
}

HRESULT CLegacyPropertyRemap::PropertyDefaultValues(KSPROPERTY *property, ULONG propertyLength, void *data,
                                                    ULONG dataLength, ULONG *bytesReturned)
{
    if (!m_device) return E_POINTER;
    HRESULT hr = m_device->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    // Only an S_OK reply has its default slot at offset 56 replaced with the application default.
    // The rest of the device reply and its HRESULT are passed back unchanged.
    if (hr == S_OK && data && dataLength >= kDefaultValuesReplySize)
        Write<LONG>(data, dataLength, 56, LONG(m_range.defaultValue));
    return hr;
}
