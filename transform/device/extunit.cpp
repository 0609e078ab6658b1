/*
 * Wraps one extension unit reached through IKsControl topology-node property requests. Binding
 * takes IKsControl from the source and finds the first node supporting the unit's property set. It
 * then reads the unit descriptor and probes each control in its bitmap, recording access flags and
 * byte length per selector. Every later get, set and range call checks that record, and the shared
 * device-gone flag, before NodeRequest builds a KSP_NODE request. A selector without flags is
 * therefore refused without reaching the driver. CreateExtUnitOrDummy falls back to ExtUnitDummy
 * when binding does not give S_OK.
 */
#include "device/extunit.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"

// Log names by selector 0..31. Entries 0 and 31 carry the unknown name, as does any selector past
// the table through ExtControlName.
const wchar_t *const g_ExtControlNames[32] = {
    L"Unk_ZdxExt_PropId",
    L"ZDR_EXT_ISP_SPECIAL_EFFECT_CTL",
    L"ZDR_EXT_EVCOM_CTL",
    L"ZDR_EXT_CTE_CTL",
    L"ZDR_EXT_AE_LOCK_CTL",
    L"ZDR_EXT_AWB_LOCK_CTL",
    L"ZDR_EXT_AF_LOCK_CTL",
    L"ZDR_EXT_LED_TORCH_CTL",
    L"ZDR_EXT_LED_FLASH_CTL",
    L"ZDR_EXT_ISO_CTL",
    L"ZDR_EXT_PHOTO_SCENEMODE_CTL",
    L"ZDR_EXT_MANUAL_FLASH_CAPTURE",
    L"ZDR_EXT_COLOR_ENABLE_CTL",
    L"ZDR_EXT_COVER_MODE_CTL",
    L"ZDR_EXT_HALVERTINE_IR_LED_CTL",
    L"ZDR_EXT_not_used_0x0F",
    L"ZDR_EXT_not_used_0x10",
    L"ZDR_EXT_not_used_0x11",
    L"ZDR_EXT_not_used_0x12",
    L"ZDR_EXT_ROI_MODE_CTL",
    L"ZDR_EXT_ROI_CTL",
    L"ZDR_EXT_3ASTS_CTL",
    L"ZDR_EXT_BURSTMODE_CTL",
    L"ZDR_EXT_STILLMODE_CTL",
    L"ZDR_EXT_STILLSETTING_CTL",
    L"ZDR_EXT_VISTORB_SENSITIVITY_CTL",
    L"ZDR_EXT_VISTORB_STATUS_CTL",
    L"ZDR_EXT_VISTORB_MODE_CTL",
    L"ZDR_EXT_CTL_SEL_SLAVE_SENSOR_PREVIEW",
    L"ZDR_EXT_IQ_MODE_CTL",
    L"ZDR_EXT_IQ_PARAMETER_CTL",
    L"Unk_ZdxExt_PropId",
};

const wchar_t *ExtControlName(ULONG selector)
{
    return selector < 32 ? g_ExtControlNames[selector] : L"Unk_ZdxExt_PropId";
}

namespace
{

constexpr ULONG kNodeSearch = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_SETSUPPORT;
constexpr ULONG kNodeGet = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET;
constexpr ULONG kNodeSet = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_SET;
constexpr ULONG kNodeBasicSupport = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kNodeDefaultValues = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_DEFAULTVALUES;
// Pins each combined topology flag to its numeric value, so a change in the KS header constants
// fails the build instead of altering requests.
static_assert(kNodeSearch == 0x10000100 && kNodeGet == 0x10000001 && kNodeSet == 0x10000002 &&
              kNodeBasicSupport == 0x10000200 && kNodeDefaultValues == 0x10010000);

constexpr ULONG kUnitInfoSize = 64;
// Range and default members start right after the description and members header in basic-support
// and default-values replies.
constexpr ULONG kMembersOffset = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER); // 56
// RangeQuery allows DescriptionSize up to 3584 for ranges because it adds 512 bytes, so neither
// buffer exceeds 4096.
constexpr ULONG kRangeAllocLimit = 4096;

// Numbered messages of the extension-unit class: failures when flag 0x01 is on above level 1,
// the descriptor and recorded-control messages above level 3.
bool TraceFailures()
{
    return TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_ERROR);
}
bool TraceDetails()
{
    return TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION);
}

bool ValueWidth(ULONG length)
{
    // Only these lengths fit an integer. The value calls and parsers refuse other lengths, which
    // stay reachable through the buffer calls.
    return length == 1 || length == 2 || length == 4 || length == 8;
}

LONGLONG SignExtend(const BYTE *bytes, ULONG length)
{
    uint64_t raw = 0;
    std::memcpy(&raw, bytes, length);
    // Moving the bytes to the top of 64 bits and shifting back arithmetically copies the top bit.
    // For length 2 with bytes FF FF, 0xFFFF shifts by 48 and returns as -1. Length 8 gives shift
    // 0, and the raw value is used as it is.
    const unsigned shift = 64 - 8 * length;
    return shift == 0 ? LONGLONG(raw) : LONGLONG(raw << shift) >> shift;
}

} // namespace

ExtUnitBase::ExtUnitBase(REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone)
    : m_unitGuid(unitGuid), m_pDeviceGone(pDeviceGone)
{
}

ExtUnitBase::ExtUnitBase(IUnknown *const *ppSource, REFGUID unitGuid, HRESULT *pResult,
                         const std::atomic<int32_t> *pDeviceGone)
    : m_unitGuid(unitGuid), m_pDeviceGone(pDeviceGone)
{
    FunctionTrace trace("ExtUnitBase::ExtUnitBase");
    // Bind does the work; this constructor only records its result in m_bound and `*pResult`,
    // which the factory uses to choose the dummy.
    HRESULT hr = Bind(ppSource);
    if (FAILED(hr)) {
        // Left unbound: every access answers as for an absent control.
        m_nodeId = 0;
        m_maxSelector = 0;
        std::memset(m_controlInfo, 0, sizeof(m_controlInfo));
    }
    m_bound = SUCCEEDED(hr);
    if (pResult) *pResult = hr;
}

ExtUnitBase::~ExtUnitBase()
{
    // Drops the reference QueryInterface added in Bind.
    if (m_pKsControl) m_pKsControl->Release();
}

HRESULT ExtUnitBase::Bind(IUnknown *const *ppSource)
{
    IUnknown *source = ppSource ? *ppSource : nullptr;
    if (!source) return E_POINTER;
    // The source is held across QueryInterface and released afterwards, so the unit keeps only its
    // IKsControl reference.
    source->AddRef();
    HRESULT hr = source->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(&m_pKsControl));
    source->Release();
    if (FAILED(hr)) {
        m_pKsControl = nullptr;
        return hr;
    }

    LogPrint("Num Nodes:%d\n", int(kNodeCount));
    LONG node = -1;
    // The unit's node is the first that answers exactly S_OK to a set-support query for the unit's
    // property set; any other result moves to the next node.
    for (ULONG n = 0; n < kNodeCount; ++n) {
        KSP_NODE request{};
        request.Property.Set = m_unitGuid;
        request.Property.Id = KSPROPERTY_EXTENSION_UNIT_INFO;
        request.Property.Flags = kNodeSearch;
        request.NodeId = n;
        ULONG support = 0, returned = 0;
        if (m_pKsControl->KsProperty(&request.Property, sizeof(request), &support, sizeof(support), &returned) ==
            S_OK) {
            node = LONG(n);
            LogPrint("Find match GUID unit, Num Nodes:%d\n", int(n));
            break;
        }
    }
    if (node < 0) {
        LogPrint("Can't Find match GUID unit for all Nodes\n");
        return E_FAIL;
    }
    m_nodeId = node;

    BYTE info[kUnitInfoSize] = {};
    ULONG returned = 0;
    hr = NodeRequest(KSPROPERTY_EXTENSION_UNIT_INFO, kNodeGet, info, sizeof(info), &returned);
    if (FAILED(hr)) {
        if (TraceFailures()) TraceIntExt(TraceLogger(), 10, ULONG(node), ULONG(hr));
        return hr;
    }
    // The descriptor's own counts must stay inside what the driver returned.
    if (returned > sizeof(info) || returned < 19) return E_FAIL;
    // The control count is byte 16 and the input-pin count byte 17. The pin ids follow, then the
    // bitmap size and the bitmap bytes. With one input pin, the size is byte 19 and the bitmap
    // starts at byte 20. The check above keeps that size byte inside the reply.
    const ULONG numControls = info[16];
    const ULONG numInPins = info[17];
    if (19 + numInPins > returned) return E_FAIL;
    const ULONG controlSize = info[18 + numInPins];
    if (controlSize == 0) {
        if (TraceFailures()) TraceInt(TraceLogger(), 12, TraceMsgGuidExtUnit, ULONG(node));
        return E_FAIL;
    }
    // A bitmap over 4 bytes cannot fit the 32-bit mask and is refused rather than truncated.
    if (controlSize > 4) {
        if (TraceFailures()) TraceIntExt(TraceLogger(), 11, ULONG(node), 4);
        return E_FAIL;
    }
    if (19 + numInPins + controlSize > returned) return E_FAIL;
    uint32_t bitmap = 0;
    // Bitmap bytes are little-endian: bytes 05 00 give mask 0x5, marking bits 0 and 2, which are
    // selectors 1 and 3.
    for (ULONG i = 0; i < controlSize; ++i)
        bitmap |= uint32_t(info[19 + numInPins + i]) << (8 * i);
    if (TraceDetails()) TraceNodeMask(TraceLogger(), ULONG(node), bitmap, numControls);

    {
        Timer timer("Enum ZDR Ext Unit Control");
        // Only the extended unit's GUID logs each control by name; other units trace it by number.
        const bool extended = m_unitGuid == XU_GUID_EXTENDED;
        ULONG counted = 0;
        // Bit n is selector n+1. The scan stops after 32 bits or once numControls controls have a
        // length.
        for (ULONG n = 0; n < 32 && counted < numControls; ++n) {
            if (!(bitmap & (1u << n))) continue;
            const ULONG s = n + 1;
            ExtUnitControlInfo &rec = m_controlInfo[s];
            ULONG got = 0;
            // Basic support fills the access flags; a failed probe or zero flags leaves the
            // selector absent for every accessor.
            HRESULT probe = NodeRequest(s, kNodeBasicSupport, &rec.accessFlags, sizeof(rec.accessFlags), &got);
            if (FAILED(probe)) {
                if (TraceFailures()) TraceIntExt(TraceLogger(), 14, n, ULONG(probe));
                rec.accessFlags = 0;
                continue;
            }
            if (rec.accessFlags == 0) continue;
            rec.length = 0;
            ULONG length = 0;
            // A get without a buffer is expected to fail with ERROR_MORE_DATA and report the size
            // in `length`. That size becomes the record's length, which every later request sends
            // or expects.
            probe = NodeRequest(s, kNodeGet, nullptr, 0, &length);
            if (probe == HRESULT_FROM_WIN32(ERROR_MORE_DATA) && length != 0) {
                rec.length = length;
                ++counted;
                // Selectors rise with n, so this ends as the highest selector that got a length.
                m_maxSelector = LONG(s);
                if (extended)
                    LogPrint("<DMFT> ZDR EXTENSION_UNIT node %d, control %ls(%d), length %d\n", int(node),
                             ExtControlName(s), int(n), int(length));
                else if (TraceDetails())
                    TraceInt3(TraceLogger(), 15, TraceMsgGuidExtUnit, ULONG(node), n, length);
            } else if (FAILED(probe)) {
                // A failed size probe clears the flags, so the control counts as absent.
                rec.accessFlags = 0;
                if (TraceFailures()) TraceIntExt(TraceLogger(), 16, ULONG(probe), n);
            }
            // A probe that answered without a length keeps the control listed but uncounted.
        }
    }
    return S_OK;
}

HRESULT ExtUnitBase::NodeRequest(ULONG selector, ULONG flags, void *data, ULONG dataLength, ULONG *returned)
{
    // `selector` is the property id, so this one helper serves control access, support queries and
    // the unit-info read.
    KSP_NODE request{};
    request.Property.Set = m_unitGuid;
    request.Property.Id = selector;
    request.Property.Flags = flags;
    request.NodeId = ULONG(m_nodeId);
    request.Reserved = 0;
    ULONG dummy = 0;
    // A local receives the byte count when the caller passes null.
    return m_pKsControl->KsProperty(&request.Property, sizeof(request), data, dataLength, returned ? returned : &dummy);
}

const ExtUnitControlInfo *ExtUnitBase::Info(ULONG selector) const
{
    static const ExtUnitControlInfo absent = {0, 0};
    // Selectors outside 1..kMaxSelector get a shared zeroed record, so callers see zero flags and
    // length and treat the control as absent.
    return selector >= 1 && selector <= kMaxSelector ? &m_controlInfo[selector] : &absent;
}

bool ExtUnitBase::DeviceGone() const
{
    // A null pointer means the device is never reported gone.
    return m_pDeviceGone && m_pDeviceGone->load(std::memory_order_acquire) != 0;
}

HRESULT ExtUnitBase::GetControlLength(ULONG selector, ULONG *length)
{
    const ExtUnitControlInfo *info = Info(selector);
    // An absent control gives S_FALSE, not an error; DumpExtendedUnitControls skips anything but
    // S_OK.
    if (info->accessFlags == 0) return S_FALSE;
    if (length) *length = info->length;
    return S_OK;
}

HRESULT ExtUnitBase::RangeQuery(ULONG selector, bool asValues, BYTE *minimum, BYTE *maximum, BYTE *resolution,
                                BYTE *def, LONGLONG *vMin, LONGLONG *vMax, LONGLONG *vRes, LONGLONG *vDef)
{
    // The length recorded in Bind decides where each member sits.
    const ULONG length = Info(selector)->length;
    KSPROPERTY_DESCRIPTION desc{};
    ULONG returned = 0;
    // The first pass sends only a description to learn DescriptionSize, the full reply size.
    HRESULT hr = NodeRequest(selector, kNodeBasicSupport, &desc, sizeof(desc), &returned);
    if (FAILED(hr)) return hr;
    // Refusing DescriptionSize above 3584 keeps the buffer, with its 512 extra bytes, within
    // kRangeAllocLimit.
    if (returned < sizeof(desc) || desc.DescriptionSize > kRangeAllocLimit - 512) return E_FAIL;
    std::vector<BYTE> buffer(desc.DescriptionSize + 512);
    returned = 0;
    hr = NodeRequest(selector, kNodeBasicSupport, buffer.data(), ULONG(buffer.size()), &returned);
    if (FAILED(hr)) return hr;
    // The reply must reach the members and fit the buffer before the header is copied.
    if (returned < kMembersOffset || returned > buffer.size()) return E_FAIL;
    KSPROPERTY_MEMBERSHEADER header;
    std::memcpy(&header, buffer.data() + sizeof(desc), sizeof(header));
    // Members that are not ranges leave every output untouched, and the success code returns
    // without a default query.
    if (header.MembersFlags != KSPROPERTY_MEMBER_RANGES) return hr;
    // Resolution, minimum and maximum each take the control's length, so 3 × length bytes must
    // follow. A 4-byte control needs 56 + 12 = 68 bytes. The 64-bit sum keeps a large length from
    // wrapping.
    if (uint64_t(kMembersOffset) + 3ull * length > returned) return E_FAIL;
    if (asValues)
        ParseRangeValue(selector, buffer.data() + kMembersOffset, vMin, vMax, vRes);
    else
        ParseRangeBuffer(selector, buffer.data() + kMembersOffset, minimum, maximum, resolution);

    returned = 0;
    // The default uses the same two passes, without the extra 512 bytes.
    hr = NodeRequest(selector, kNodeDefaultValues, &desc, sizeof(desc), &returned);
    if (FAILED(hr)) return hr;
    if (returned < sizeof(desc) || desc.DescriptionSize > kRangeAllocLimit) return E_FAIL;
    buffer.assign(desc.DescriptionSize, 0);
    returned = 0;
    hr = NodeRequest(selector, kNodeDefaultValues, buffer.data(), ULONG(buffer.size()), &returned);
    if (FAILED(hr)) return hr;
    if (returned > buffer.size()) return E_FAIL;
    // A short reply or members other than values is no error; `def` stays as the caller set it.
    if (returned >= kMembersOffset) {
        std::memcpy(&header, buffer.data() + sizeof(desc), sizeof(header));
        if (header.MembersFlags == KSPROPERTY_MEMBER_VALUES) {
            if (uint64_t(kMembersOffset) + length > returned) return E_FAIL;
            if (asValues)
                ParseDefaultValue(selector, buffer.data() + kMembersOffset, vDef);
            else
                ParseDefaultBuffer(selector, buffer.data() + kMembersOffset, def);
        }
    }
    return hr;
}

HRESULT ExtUnitBase::GetRangeBuffer(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def,
                                    ULONG bufferSize)
{
    if (!m_pKsControl) return E_FAIL;
    const ExtUnitControlInfo *info = Info(selector);
    // Each output must hold the control's full length, since the parsers copy exactly that many
    // bytes.
    if (bufferSize < info->length) return E_FAIL;
    // This check follows the size check. An absent control has length 0, so it passes the size
    // check and gets ERROR_NOT_FOUND here.
    if (info->accessFlags == 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (!minimum || !maximum || !resolution || !def) return E_FAIL;
    return RangeQuery(selector, false, minimum, maximum, resolution, def, nullptr, nullptr, nullptr, nullptr);
}

HRESULT ExtUnitBase::GetRangeValue(ULONG selector, LONGLONG *minimum, LONGLONG *maximum, LONGLONG *resolution,
                                   LONGLONG *def)
{
    if (!m_pKsControl) return E_FAIL;
    if (Info(selector)->accessFlags == 0) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (!minimum || !maximum || !resolution || !def) return E_FAIL;
    return RangeQuery(selector, true, nullptr, nullptr, nullptr, nullptr, minimum, maximum, resolution, def);
}

HRESULT ExtUnitBase::GetBuffer(ULONG selector, BYTE *buffer, ULONG bufferSize)
{
    if (!m_pKsControl || !buffer) return E_FAIL;
    const ExtUnitControlInfo *info = Info(selector);
    if (bufferSize < info->length) return E_FAIL;
    if (!(info->accessFlags & KSPROPERTY_TYPE_GET)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (DeviceGone()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    ULONG returned = 0;
    // The request asks for exactly the recorded length, not bufferSize, so a larger caller buffer
    // is only partly written.
    HRESULT hr = NodeRequest(selector, kNodeGet, buffer, info->length, &returned);
    // A reply shorter than the control is not a value.
    if (SUCCEEDED(hr) && returned < info->length) return E_FAIL;
    return hr;
}

HRESULT ExtUnitBase::GetValue(ULONG selector, LONGLONG *value)
{
    if (!m_pKsControl) return E_FAIL;
    const ExtUnitControlInfo *info = Info(selector);
    if (!(info->accessFlags & KSPROPERTY_TYPE_GET)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (DeviceGone()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    // Value access needs a 1, 2, 4 or 8-byte control; the 8-byte local holds the widest.
    if (!ValueWidth(info->length) || !value) return E_FAIL;
    BYTE data[8] = {};
    ULONG returned = 0;
    HRESULT hr = NodeRequest(selector, kNodeGet, data, info->length, &returned);
    // Any result other than S_OK, success codes included, returns with `*value` unchanged.
    if (hr != S_OK) return hr;
    if (returned < info->length) return E_FAIL;
    *value = SignExtend(data, info->length);
    return S_OK;
}

HRESULT ExtUnitBase::SetBuffer(ULONG selector, const BYTE *buffer, ULONG bufferSize)
{
    if (!m_pKsControl || !buffer) return E_FAIL;
    const ExtUnitControlInfo *info = Info(selector);
    if (bufferSize < info->length) return E_FAIL;
    if (!(info->accessFlags & KSPROPERTY_TYPE_SET)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (DeviceGone()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    ULONG returned = 0;
    return NodeRequest(selector, kNodeSet, const_cast<BYTE *>(buffer), info->length, &returned);
}

HRESULT ExtUnitBase::SetValue(ULONG selector, LONGLONG value)
{
    if (!m_pKsControl) return E_FAIL;
    const ExtUnitControlInfo *info = Info(selector);
    if (!(info->accessFlags & KSPROPERTY_TYPE_SET)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (DeviceGone()) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (!ValueWidth(info->length)) return E_FAIL;
    BYTE data[8] = {};
    // Sends the low `length` bytes, least significant first: -2 for a 2-byte control goes out as
    // FE FF.
    const uint64_t raw = uint64_t(value);
    for (ULONG i = 0; i < info->length; ++i)
        data[i] = BYTE(raw >> (8 * i));
    ULONG returned = 0;
    return NodeRequest(selector, kNodeSet, data, info->length, &returned);
}

HRESULT ExtUnitBase::SetBufferChunked(ULONG selector, const BYTE *data, ULONG length)
{
    // Answered as the single-buffer call answers a null buffer; nothing is sent.
    if (!data && length) return E_FAIL;
    HRESULT hr = S_OK;
    // Data goes out in 8-byte SetBuffer calls. SetBuffer sends the control's recorded length from
    // each chunk and refuses controls longer than 8 bytes. Length 20 sends two full chunks, then 4
    // bytes zero-padded to 8. Length 0 sends nothing and returns S_OK.
    const ULONG full = length / 8;
    for (ULONG i = 0; i < full; ++i) {
        hr = SetBuffer(selector, data + 8 * i, 8);
        // Stops at the first failed chunk; earlier chunks stay written.
        if (FAILED(hr)) return hr;
    }
    if (const ULONG rest = length % 8) {
        BYTE chunk[8] = {};
        std::memcpy(chunk, data + 8 * full, rest);
        hr = SetBuffer(selector, chunk, 8);
    }
    return hr;
}

HRESULT ExtUnitBase::GetBufferChunked(ULONG selector, BYTE *data, ULONG length)
{
    if (!data && length) return E_FAIL;
    HRESULT hr = S_OK;
    // Full chunks land in place; length 0 returns S_OK without a request.
    const ULONG full = length / 8;
    for (ULONG i = 0; i < full; ++i) {
        hr = GetBuffer(selector, data + 8 * i, 8);
        if (FAILED(hr)) return hr;
    }
    if (const ULONG rest = length % 8) {
        BYTE chunk[8] = {};
        // The tail is read into a local chunk and only `rest` bytes are copied, so `data` is not
        // written past `length`.
        hr = GetBuffer(selector, chunk, 8);
        if (SUCCEEDED(hr)) std::memcpy(data + 8 * full, chunk, rest);
    }
    return hr;
}

void ExtUnitBase::ParseRangeBuffer(ULONG selector, const BYTE *members, BYTE *minimum, BYTE *maximum, BYTE *resolution)
{
    const ExtUnitControlInfo *info = Info(selector);
    if (info->accessFlags == 0 || !members) return;
    // Resolution comes first, then minimum and maximum. With L = 2, resolution is bytes 0-1,
    // minimum 2-3 and maximum 4-5.
    const ULONG L = info->length;
    std::memcpy(minimum, members + L, L);
    std::memcpy(maximum, members + 2 * L, L);
    std::memcpy(resolution, members, L);
}

void ExtUnitBase::ParseRangeValue(ULONG selector, const BYTE *members, LONGLONG *minimum, LONGLONG *maximum,
                                  LONGLONG *resolution)
{
    const ExtUnitControlInfo *info = Info(selector);
    if (info->accessFlags == 0 || !ValueWidth(info->length) || !members) return;
    // Same layout as the buffer form, each member sign-extended to 64 bits.
    const ULONG L = info->length;
    *minimum = SignExtend(members + L, L);
    *maximum = SignExtend(members + 2 * L, L);
    *resolution = SignExtend(members, L);
}

void ExtUnitBase::ParseDefaultBuffer(ULONG selector, const BYTE *members, BYTE *def)
{
    const ExtUnitControlInfo *info = Info(selector);
    if (info->accessFlags == 0 || !members) return;
    // The default is the first member, copied at the control's length.
    std::memcpy(def, members, info->length);
}

void ExtUnitBase::ParseDefaultValue(ULONG selector, const BYTE *members, LONGLONG *def)
{
    const ExtUnitControlInfo *info = Info(selector);
    if (info->accessFlags == 0 || !ValueWidth(info->length) || !members) return;
    *def = SignExtend(members, info->length);
}

ExtUnitDummy::ExtUnitDummy(REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone)
    : ExtUnitBase(unitGuid, pDeviceGone)
{
    FunctionTrace trace("ExtUnitDummy::ExtUnitDummy");
    LogPrint("%s use a dummy implement of ExtUnit.\n", GuidToString(unitGuid).c_str());
}

ExtUnitDummy::~ExtUnitDummy()
{
    FunctionTrace trace("ExtUnitDummy::~ExtUnitDummy");
}

ExtUnitBase *CreateExtUnitOrDummy(IUnknown *const *ppSource, REFGUID unitGuid, const std::atomic<int32_t> *pDeviceGone,
                                  HRESULT *pResult)
{
    HRESULT hr = E_FAIL;
    // The real unit is always built first. Only an exact S_OK keeps it; any other result deletes
    // it and returns a dummy built without binding. `*pResult` still carries the binding result,
    // and the caller receives an object allocated with new.
    ExtUnitBase *unit = new ExtUnitBase(ppSource, unitGuid, &hr, pDeviceGone);
    if (pResult) *pResult = hr;
    if (hr == S_OK) return unit;
    delete unit;
    return new ExtUnitDummy(unitGuid, pDeviceGone);
}

void DumpExtendedUnitControls(ExtUnitBase *unit)
{
    if (!unit) return;
    // Logs each selector from 1 to 31 whose GetControlLength answers S_OK, that is, one with
    // access flags; the printed hr is always 0.
    for (ULONG selector = 1; selector <= 31; ++selector) {
        ULONG length = 0;
        if (unit->GetControlLength(selector, &length) != S_OK) continue;
        LogPrint("<DMFT> Check ZdrExtUnit control %40ls, hr=0x%08X, ulCtrlSize=%d\n", ExtControlName(selector), 0u,
                 int(length));
    }
}
