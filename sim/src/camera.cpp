/*
 * The simulated camera answers IKsControl requests as a UVC camera driver would and offers the
 * stream side of a device transform. KsProperty first delays and possibly parks each request
 * (Arrive). It then answers with a device-removed error, an injected failure from FailNext, or
 * Dispatch, which routes by property set to extension-unit topology requests, the camera-control
 * and procamp tables, video-control modes or extended camera controls; finished requests can be
 * logged as SimRequest records. Selectors 10 and 11 of a firmware unit go to the shared
 * FirmwareModel with m_lock released. m_lock guards the profile, injected failures, events and
 * request log, and m_holdLock guards the hold state.
 */
#include <sim/camera.h>
#include <platform/attributesforwarder.h>
#include <platform/clock.h>
#include <wrl/implements.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace sim
{

using Microsoft::WRL::ComPtr;

namespace
{

// The operation part of a request's Flags, without TOPOLOGY and other modifiers. Handlers compare
// the masked value against one type, so a request carrying two operation bits matches none of them
// and mostly ends in ERROR_NOT_SUPPORTED.
constexpr ULONG kOperationBits = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_SETSUPPORT |
                                 KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_DEFAULTVALUES;
constexpr ULONG kVtUi1 = 17; // VARTYPE of a byte array member

// Host byte order through memcpy, so `p` need not be aligned.
void Put32(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A profile's bytes may be fewer than the control's length (or none): the rest of the reply is zero.
void CopyPadded(uint8_t *dst, const std::vector<uint8_t> &src, size_t length)
{
    // Example: length 4 with 2 source bytes copies 2 and zeroes 2; a 10-byte source with length 4
    // copies only the first 4; length 0 touches nothing.
    const size_t n = std::min(length, src.size());
    if (n) std::memcpy(dst, src.data(), n);
    if (length > n) std::memset(dst + n, 0, length - n);
}

// The firmware model takes and gives whole 8-byte blocks.
constexpr ULONG kFirmwareBlock = 8;

// What one property description says: who may use it, its type, its size in all, and its one
// members list.
struct DescriptionShape {
    ULONG access;
    ULONG typeId;
    // Description plus members header plus the members' bytes; WriteDescription compares the
    // caller's buffer against it, and it is reported as DescriptionSize.
    ULONG total;
    ULONG membersFlags;
    ULONG membersSize;
    // Set for DEFAULTVALUES answers, marking the one member as the default value.
    bool isDefault;
};

// Writes the description into `data` (at least its own size) and, when the buffer holds `total`
// bytes, the members header after it. Returns where the members go, or null when they do not fit.
uint8_t *WriteDescription(uint8_t *data, ULONG dataLength, const DescriptionShape &shape, ULONG *returned)
{
    KSPROPERTY_DESCRIPTION desc{};
    desc.AccessFlags = shape.access;
    desc.DescriptionSize = shape.total;
    desc.PropTypeSet.Set = KSPROPTYPESETID_General;
    desc.PropTypeSet.Id = shape.typeId;
    desc.MembersListCount = 1;
    // The description is written before any length check, so callers must first make sure
    // dataLength covers KSPROPERTY_DESCRIPTION; both callers do.
    std::memcpy(data, &desc, sizeof(desc));
    *returned = sizeof(desc);
    // With room for the description only, *returned stays at its size and the caller learns the
    // full size from DescriptionSize; callers then return S_OK with that partial answer.
    if (dataLength < shape.total) return nullptr;
    KSPROPERTY_MEMBERSHEADER header{};
    header.MembersFlags = shape.membersFlags;
    header.MembersSize = shape.membersSize;
    header.MembersCount = 1;
    header.Flags = shape.isDefault ? KSPROPERTY_MEMBER_FLAG_DEFAULT : 0;
    std::memcpy(data + sizeof(desc), &header, sizeof(header));
    // Members follow the header directly; the caller writes them and then sets *returned to
    // `total`.
    return data + sizeof(desc) + sizeof(header);
}

// A UVC camera told to go automatic switches its auto control and picks the value itself, so the
// value that came with the request is neither checked nor kept; a manual value must lie in range.
HRESULT ApplyStdSet(SimStdControl &c, LONG value, LONG flags)
{
    // Only the low two bits (auto and manual) are checked against the capabilities. Example:
    // control 0 offers manual only, so a request with the auto flag gives 1 & ~2 & 3 = 1 and is
    // refused. Higher flag bits pass unchecked and are stored.
    if (flags & ~c.caps & 3) return E_INVALIDARG;
    if (!(flags & KSPROPERTY_CAMERACONTROL_FLAGS_AUTO)) {
        // The range is inclusive; the step is not enforced, so any value between minimum and
        // maximum is taken.
        if (value < c.minimum || value > c.maximum) return E_INVALIDARG;
        c.value = value;
    }
    // Flags are stored in both cases; under auto the previous value stays as it was.
    c.flags = flags;
    return S_OK;
}

} // namespace

// Little-endian bytes of `value`, at most 8 of them; wider controls get zeros past byte 8.
// Negative values fill the upper bytes with 0xFF: XuBytes(-5, 4) is FB FF FF FF, XuBytes(0x0123,
// 2) is 23 01, and a maximum of -1 makes every byte 0xFF.
std::vector<uint8_t> XuBytes(int64_t value, uint32_t length)
{
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; i < length && i < 8; ++i)
        out[i] = uint8_t(uint64_t(value) >> (8 * i));
    return out;
}

// Linear search returning the first unit with this GUID, or null; the pointer is into `units` and
// stays valid only while that vector is not resized.
SimXu *SimProfile::Unit(const GUID &guid)
{
    for (auto &u : units)
        if (u.guid == guid) return &u;
    return nullptr;
}

namespace
{

// Value, minimum, maximum, step and default all become `length` bytes through XuBytes; access
// defaults to GET and SET.
SimXuControl Control(uint32_t length, int64_t value, int64_t minimum, int64_t maximum, int64_t step, int64_t def,
                     uint32_t access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)
{
    SimXuControl c;
    c.length = length;
    c.access = access;
    c.value = XuBytes(value, length);
    c.minimum = XuBytes(minimum, length);
    c.maximum = XuBytes(maximum, length);
    c.step = XuBytes(step, length);
    c.def = XuBytes(def, length);
    return c;
}

// Fills camera-control ids 0 to 19 and procamp ids 0 to 13, overwriting any entries already
// present under those ids.
void StandardTables(SimProfile &p)
{
    // Distinct ranges per control, so a request for the wrong id cannot pass by luck.
    for (ULONG i = 0; i <= 19; ++i) {
        SimStdControl c;
        c.minimum = -LONG(10 * i + 5);
        c.maximum = LONG(100 + 7 * i);
        c.step = LONG(1 + i % 4);
        c.def = LONG(i + 1);
        c.value = c.def;
        // Only ids 4 and 6 also offer auto. Example for id 4: minimum -45, maximum 128, step 1,
        // default and value 5.
        c.caps = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL | (i == 4 || i == 6 ? KSPROPERTY_CAMERACONTROL_FLAGS_AUTO : 0);
        p.cameraControl[i] = c;
    }
    for (ULONG i = 0; i <= 13; ++i) {
        SimStdControl c;
        c.minimum = -LONG(20 * i + 3);
        c.maximum = LONG(200 + 11 * i);
        c.step = LONG(1 + i % 3);
        c.def = LONG(2 * i + 1);
        c.value = c.def;
        // Only procamp id 7 offers auto; its range is -143 to 277 with step 2 and default 15.
        c.caps = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL | (i == 7 ? KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO : 0);
        p.procAmp[i] = c;
    }
}

} // namespace

// Its firmware model is new for each call, so two profiles made by separate calls do not share
// firmware state.
SimProfile SimProfile::RgbCamera()
{
    SimProfile p;
    p.devicePath = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}"
                   L"\\GLOBAL";
    p.usbVid = 0x04F2;
    p.usbPid = 0xB6CB;
    p.chipVid = 0x0BDA;
    p.chipPid = 0x5846;
    p.fwRev = 0x1234;
    p.fwRev2 = 0x5678;
    p.firmware = std::make_shared<FirmwareModel>();
    // The firmware's status block gets the same chip and firmware ids this profile carries.
    p.firmware->SetStatus(p.chipVid, p.chipPid, p.fwRev, p.fwRev2);

    SimXu vendor;
    vendor.guid = kVendorCmdUnit;
    vendor.node = 2;
    // Marks the unit whose selectors 10 and 11 TopologyRequest hands to the firmware model instead
    // of the stored value.
    vendor.firmware = true;
    // Eight bytes each; the maximum of -1 becomes eight 0xFF bytes.
    vendor.controls[10] = Control(8, 0, 0, -1, 1, 0);
    vendor.controls[11] = Control(8, 0, 0, -1, 1, 0);
    p.units.push_back(vendor);

    // Widths 1, 2, 4, 8 and the odd ones (3, 10) the value accessors must refuse.
    SimXu ext;
    ext.guid = kExtendedUnit;
    ext.node = 3;
    ext.controls[4] = Control(1, 0, 0, 1, 1, 0);
    ext.controls[7] = Control(2, 0x0123, 0, 0x0FFF, 3, 0x0040);
    ext.controls[9] = Control(4, -5, -100, 100, 5, -10);
    ext.controls[12] = Control(1, 1, 0, 1, 1, 1);
    // GET only, so a SET returns ERROR_INVALID_FUNCTION; control 28 below is the reverse case for
    // GET.
    ext.controls[13] = Control(1, 0, 0, 3, 1, 0, KSPROPERTY_TYPE_GET);
    ext.controls[15] = Control(1, 0xFF, 0, 0xFF, 1, 0x80);
    ext.controls[16] = Control(1, 0, 0, 1, 1, 0);
    ext.controls[17] = Control(2, 30, 5, 60, 5, 30);
    ext.controls[19] = Control(1, 0, 0, 2, 1, 0);
    ext.controls[20] = Control(10, 0, 0, 0, 0, 0);
    // XuBytes would give ten zero bytes here, so the value is replaced by distinct bytes; its
    // ranges stay zero.
    ext.controls[20].value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Stored as 88 77 66 55 44 33 22 11.
    ext.controls[21] = Control(8, 0x1122334455667788LL, 0, -1, 1, 0, KSPROPERTY_TYPE_GET);
    ext.controls[22] = Control(3, 0x010203, 0, 0xFFFFFF, 1, 0);
    ext.controls[28] = Control(1, 0, 0, 1, 1, 0, KSPROPERTY_TYPE_SET);
    p.units.push_back(ext);

    StandardTables(p);
    // Stream ids are positions in `streams`: preview is 0, still is 1.
    SimStream preview;
    preview.category = PINNAME_VIDEO_CAPTURE;
    preview.frameSourceTypes = 1;
    preview.formats = {{MFVideoFormat_YUY2, 640, 480, 30, 1},
                       {MFVideoFormat_YUY2, 1280, 720, 10, 1},
                       {MFVideoFormat_NV12, 1280, 720, 30, 1},
                       {MFVideoFormat_MJPG, 1920, 1080, 30, 1},
                       {MFVideoFormat_MJPG, 1280, 720, 30, 1}};
    SimStream still;
    still.category = PINNAME_VIDEO_STILL;
    still.frameSourceTypes = 1;
    still.formats = {{MFVideoFormat_MJPG, 1920, 1080, 30, 1}, {MFVideoFormat_YUY2, 640, 480, 30, 1}};
    p.streams = {preview, still};
    // VideoControlRequest refuses any SET mode with a bit outside these.
    p.videoControlCaps = KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger |
                         KS_VideoControlFlag_IndependentImagePin;
    // EV compensation: mode, minimum, maximum, value (steps of 1/6 EV from -12 to 12), reserved.
    SimExtendedControl ev;
    ev.capability = 0x10; // KSCAMERA_EXTENDEDPROP_EVCOMP_SIXTHSTEP
    ev.flags = 0x10;
    // The extended SET path requires header.Size to equal the header plus these 24 bytes, so a
    // payload of another length is never taken.
    ev.payload.resize(24);
    const LONG evRange[3] = {-12, 12, 0};
    // Minimum -12 at offset 4, maximum 12 at 8, value 0 at 12; the mode at offset 0 and bytes 16
    // to 23 stay zero.
    std::memcpy(ev.payload.data() + 4, evRange, sizeof(evRange));
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION] = ev;
    return p;
}

SimProfile SimProfile::IrInterfaceOf(const SimProfile &rgb)
{
    // The copy keeps rgb's vendor and extended units, standard tables and extended controls; the
    // IR unit is added and the streams replaced.
    SimProfile p = rgb;
    p.irInterface = true;
    p.devicePath = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_02#6&2B8F1234&0&0002#{24e552d7-6523-47f7-a647-d3465bf1f5ca}"
                   L"\\GLOBAL";
    SimXu ir;
    ir.guid = kIRUnit;
    ir.node = 4;
    ir.controls[1] = Control(1, 0, 0, 1, 1, 0);
    ir.controls[2] = Control(2, 0x0200, 0, 0x0400, 2, 0x0100);
    p.units.push_back(ir);
    SimStream stream;
    stream.category = PINNAME_VIDEO_CAPTURE;
    // Frame source type 2 is infrared, where the RGB streams carry 1 (color).
    stream.frameSourceTypes = 2;
    stream.formats = {{MFVideoFormat_L8, 640, 360, 15, 1}, {MFVideoFormat_YUY2, 640, 360, 15, 1}};
    p.streams = {stream};
    return p; // the firmware pointer is shared with `rgb`
}

SimProfile SimProfile::WithoutVendorUnit()
{
    // A fresh RgbCamera, so this profile has a firmware model of its own even though no unit
    // routes to it once the vendor unit is erased.
    SimProfile p = RgbCamera();
    p.devicePath = L"\\\\?\\USB#VID_30C9&PID_00F7&MI_00#7&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}"
                   L"\\GLOBAL";
    p.usbVid = 0x30C9;
    p.usbPid = 0x00F7;
    std::erase_if(p.units, [](const SimXu &u) { return u.guid == kVendorCmdUnit; });
    return p;
}

SimProfile SimProfile::KruvCamera()
{
    // Same units, tables and streams as RgbCamera; only the device path and USB ids differ.
    SimProfile p = RgbCamera();
    p.devicePath = L"\\\\?\\USB#VID_0BDA&PID_5500&MI_00#7&3C4D5E6F&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}"
                   L"\\GLOBAL";
    p.usbVid = 0x0BDA;
    p.usbPid = 0x5500;
    return p;
}

ComPtr<SimCamera> SimCamera::Create(SimProfile profile)
{
    ComPtr<SimCamera> camera;
    // Attach adopts the pointer without calling AddRef.
    camera.Attach(new SimCamera(std::move(profile)));
    return camera;
}

SimCamera::SimCamera(SimProfile profile) : m_profile(std::move(profile))
{
    m_cameraControl.outer = this;
    m_procAmp.outer = this;
    m_deviceTransform.outer = this;
    m_transform.outer = this;
    // The per-stream vectors are indexed by stream id in the transform faces and
    // VideoControlRequest; every stream starts stopped, with no current type and video-control
    // mode 0.
    m_currentTypes.resize(m_profile.streams.size());
    m_streamStates.assign(m_profile.streams.size(), DeviceStreamState_Stop);
    m_frames.resize(m_profile.streams.size());
    m_videoControlModes.assign(m_profile.streams.size(), 0);
    // Guarantees a model behind the firmware selectors even when a profile was built without one.
    if (!m_profile.firmware) m_profile.firmware = std::make_shared<FirmwareModel>();
}

HRESULT SimCamera::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the IKsControl face; the other interfaces are member objects
    // reached through their `outer` pointer.
    if (riid == IID_IUnknown || riid == IID_IKsControl)
        *ppv = static_cast<IKsControl *>(this);
    else if (riid == IID_IAMCameraControl)
        *ppv = static_cast<IAMCameraControl *>(&m_cameraControl);
    else if (riid == IID_IAMVideoProcAmp)
        *ppv = static_cast<IAMVideoProcAmp *>(&m_procAmp);
    else if (riid == IID_IMFDeviceTransform)
        *ppv = static_cast<IMFDeviceTransform *>(&m_deviceTransform);
    else if (riid == IID_IMFTransform)
        *ppv = static_cast<IMFTransform *>(&m_transform);
    else
        return E_NOINTERFACE;
    // The count taken is the camera's, whichever face was handed out.
    AddRef();
    return S_OK;
}

ULONG SimCamera::AddRef()
{
    return ++m_refs;
}
ULONG SimCamera::Release()
{
    ULONG n = --m_refs;
    // The object deletes itself when the last reference goes.
    if (n == 0) delete this;
    return n;
}

std::vector<uint8_t> SimCamera::Descriptor(const SimXu &unit) const
{
    // A raw descriptor from the profile is returned as it stands, with no check against the unit's
    // controls.
    if (unit.rawDescriptor) return *unit.rawDescriptor;
    uint32_t bitmap = 0;
    // Bit selector-1 for each selector from 1 to 32. Example: the vendor unit's selectors 10 and
    // 11 set bits 9 and 10, giving 0x600, sent as 00 06 00 00.
    for (auto &[selector, control] : unit.controls)
        if (selector >= 1 && selector <= 32) bitmap |= 1u << (selector - 1);
    std::vector<uint8_t> d(16);
    std::memcpy(d.data(), &unit.guid, 16);
    // Counts every control in the map, including selectors outside 1 to 32 that have no bitmap
    // bit; the finished descriptor is 25 bytes.
    d.push_back(uint8_t(unit.controls.size())); // bNumControls
    d.push_back(1);                             // bNrInPins
    d.push_back(1);                             // baSourceID
    d.push_back(4);                             // bControlSize
    for (int i = 0; i < 4; ++i)
        d.push_back(uint8_t(bitmap >> (8 * i)));
    d.push_back(0); // iExtension
    return d;
}

HRESULT SimCamera::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                              ULONG *bytesReturned)
{
    // *bytesReturned is cleared first, so an injected failure or an early refusal reports 0 bytes.
    if (!property || propertyLength < sizeof(KSPROPERTY) || !bytesReturned) return E_INVALIDARG;
    *bytesReturned = 0;
    // Latency and holds come before the removal check and the log entry, so a parked request is
    // neither answered nor recorded until released.
    Arrive(*property);

    SimRequest record;
    record.set = property->Set;
    record.id = property->Id;
    record.flags = property->Flags;
    record.dataLength = dataLength;
    record.nullData = data == nullptr;
    record.thread = GetCurrentThreadId();
    // The node id is read only when the request is long enough to be a KSP_NODE.
    if ((property->Flags & KSPROPERTY_TYPE_TOPOLOGY) && propertyLength >= sizeof(KSP_NODE))
        record.node = reinterpret_cast<const KSP_NODE *>(property)->NodeId;
    // SET payloads are copied before dispatch, so the record keeps what the caller sent even if
    // the handler changes the buffer.
    if ((property->Flags & KSPROPERTY_TYPE_SET) && data) {
        auto *bytes = static_cast<const uint8_t *>(data);
        record.dataIn.assign(bytes, bytes + dataLength);
    }

    HRESULT hr = S_OK;
    bool injected = false;
    // Removal wins over injected failures and uses none of their counts.
    if (m_removed) {
        hr = HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
        injected = true;
    } else {
        std::lock_guard lock(m_lock);
        // Entries are tried in the order added; the first live match spends one use. The set must
        // match exactly, while the id may be kAnyId and the operation bits need only overlap.
        for (auto &f : m_faults) {
            if (f.remaining > 0 && f.set == property->Set && (f.id == kAnyId || f.id == property->Id) &&
                (property->Flags & kOperationBits & f.operations)) {
                --f.remaining;
                hr = f.hr;
                injected = true;
                break;
            }
        }
    }
    // An injected result skips Dispatch entirely, so no state changes and nothing is written to
    // `data`.
    if (!injected)
        hr = Dispatch(property, propertyLength, static_cast<uint8_t *>(data), dataLength, bytesReturned, &record);

    record.hr = hr;
    // Only successful GETs record output, clamped to the smaller of the reported and the buffer
    // length; BASICSUPPORT and DEFAULTVALUES answers are not GETs and record none.
    if ((property->Flags & KSPROPERTY_TYPE_GET) && data && SUCCEEDED(hr)) {
        auto *bytes = static_cast<const uint8_t *>(data);
        record.dataOut.assign(bytes, bytes + std::min<ULONG>(*bytesReturned, dataLength));
    }
    // Records are appended when the call finishes, so with several threads the log is in
    // completion order, not arrival order.
    if (m_logging) {
        std::lock_guard lock(m_lock);
        m_requests.push_back(std::move(record));
    }
    return hr;
}

HRESULT SimCamera::Dispatch(PKSPROPERTY property, ULONG propertyLength, uint8_t *data, ULONG dataLength,
                            ULONG *returned, SimRequest *record)
{
    if (property->Flags & KSPROPERTY_TYPE_TOPOLOGY) {
        if (propertyLength < sizeof(KSP_NODE)) return E_INVALIDARG;
        // Topology requests take m_lock inside TopologyRequest, which must release it around
        // firmware calls.
        return TopologyRequest(*reinterpret_cast<const KSP_NODE *>(property), data, dataLength, returned, record);
    }
    std::lock_guard lock(m_lock);
    if (property->Set == PROPSETID_VIDCAP_CAMERACONTROL)
        return StandardRequest(*property, m_profile.cameraControl, data, dataLength, returned);
    if (property->Set == PROPSETID_VIDCAP_VIDEOPROCAMP)
        return StandardRequest(*property, m_profile.procAmp, data, dataLength, returned);
    if (property->Set == PROPSETID_VIDCAP_VIDEOCONTROL)
        return VideoControlRequest(*property, propertyLength, data, dataLength, returned);
    // ExtendedRequest gathers the event handles; they are signalled once the control holds its new
    // value, and m_lock is still held here, so a waiter that reads the control sees that value.
    if (property->Set == KSPROPERTYSETID_ExtendedCameraControl) {
        std::vector<HANDLE> toSignal;
        HRESULT hr = ExtendedRequest(*property, data, dataLength, returned, &toSignal);
        for (HANDLE h : toSignal)
            SetEvent(h);
        return hr;
    }
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT SimCamera::ExtendedRequest(const KSPROPERTY &request, uint8_t *data, ULONG dataLength, ULONG *returned,
                                   std::vector<HANDLE> *toSignal)
{
    auto it = m_profile.extended.find(request.Id);
    if (it == m_profile.extended.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    SimExtendedControl &c = it->second;
    const ULONG size = ULONG(sizeof(KSCAMERA_EXTENDEDPROP_HEADER) + c.payload.size());
    const ULONG op = request.Flags & kOperationBits;
    if (op == KSPROPERTY_TYPE_GET) {
        *returned = size;
        if (!data || dataLength < size) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        KSCAMERA_EXTENDEDPROP_HEADER header{};
        header.Version = KSCAMERA_EXTENDEDPROP_VERSION;
        header.PinId = KSCAMERA_EXTENDEDPROP_FILTERSCOPE;
        header.Size = size;
        header.Flags = c.flags;
        header.Capability = c.capability;
        std::memcpy(data, &header, sizeof(header));
        if (!c.payload.empty()) std::memcpy(data + sizeof(header), c.payload.data(), c.payload.size());
        return S_OK;
    }
    if (op == KSPROPERTY_TYPE_SET) {
        if (!data || dataLength < size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        KSCAMERA_EXTENDEDPROP_HEADER header;
        std::memcpy(&header, data, sizeof(header));
        // Size must be exact, so the payload length of a control never changes through a SET.
        if (header.Size != size) return E_INVALIDARG;
        // Flags the control does not offer are refused (the top byte carries requests such as cancel).
        if (header.Flags & ~c.capability & ~KSCAMERA_EXTENDEDPROP_CAPS_RESERVED) return E_INVALIDARG;
        c.flags = header.Flags;
        // The stored flags keep any reserved bits the caller sent.
        c.payload.assign(data + sizeof(header), data + size);
        // Every registered event for this id is signalled, one SetEvent per registration, even
        // when one caller enabled several.
        if (c.async)
            for (auto &e : m_events)
                if (e.id == request.Id) toSignal->push_back(e.event);
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

HRESULT SimCamera::VideoControlRequest(const KSPROPERTY &request, ULONG propertyLength, uint8_t *data, ULONG dataLength,
                                       ULONG *returned)
{
    if (request.Id != KSPROPERTY_VIDEOCONTROL_CAPS && request.Id != KSPROPERTY_VIDEOCONTROL_MODE)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    constexpr ULONG kSize = sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S);
    // A probe gets the size of the mode structure, used for both CAPS and MODE.
    if (!data || dataLength == 0) {
        *returned = kSize;
        return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
    }
    if (dataLength < kSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    // The stream index travels in the request (or in the data when the request is a bare KSPROPERTY).
    ULONG stream = 0;
    // A request as long as the mode structure carries the stream index right after its KSPROPERTY;
    // a bare KSPROPERTY leaves it at the same offset in the data buffer.
    if (propertyLength >= kSize)
        std::memcpy(&stream, reinterpret_cast<const uint8_t *>(&request) + sizeof(KSPROPERTY), sizeof(stream));
    else
        std::memcpy(&stream, data + sizeof(KSPROPERTY), sizeof(stream));
    // Each stream's mode is kept on its own, so the index must name an existing stream.
    if (stream >= m_profile.streams.size()) return E_INVALIDARG;
    auto *answer = reinterpret_cast<KSPROPERTY_VIDEOCONTROL_MODE_S *>(data);
    const ULONG op = request.Flags & kOperationBits;
    if (request.Id == KSPROPERTY_VIDEOCONTROL_CAPS) {
        // Capabilities can only be read.
        if (op != KSPROPERTY_TYPE_GET) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        answer->Property = request;
        answer->StreamIndex = stream;
        answer->Mode = LONG(m_profile.videoControlCaps);
        *returned = kSize;
        return S_OK;
    }
    if (op == KSPROPERTY_TYPE_SET) {
        // Mode 0 always passes; any bit outside the profile's capabilities is refused. *returned
        // stays 0 on SET.
        if (ULONG(answer->Mode) & ~m_profile.videoControlCaps) return E_INVALIDARG;
        m_videoControlModes[stream] = answer->Mode;
        return S_OK;
    }
    if (op != KSPROPERTY_TYPE_GET) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    answer->Property = request;
    answer->StreamIndex = stream;
    answer->Mode = m_videoControlModes[stream];
    *returned = kSize;
    return S_OK;
}

HRESULT SimCamera::TopologyRequest(const KSP_NODE &request, uint8_t *data, ULONG dataLength, ULONG *returned,
                                   SimRequest *)
{
    const KSPROPERTY &p = request.Property;
    // unique_lock because the firmware paths must release m_lock before calling the model.
    std::unique_lock lock(m_lock);
    SimXu *unit = m_profile.Unit(p.Set);
    // A known unit GUID sent to the wrong node fails just like an unknown GUID.
    if (!unit || unit->node != request.NodeId) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    const ULONG op = p.Flags & kOperationBits;

    // The unit's configured answer, whatever it is, with no data touched.
    if (op == KSPROPERTY_TYPE_SETSUPPORT) return unit->setSupportAnswer;

    if (p.Id == KSPROPERTY_EXTENSION_UNIT_INFO) {
        if (op != KSPROPERTY_TYPE_GET) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        std::vector<uint8_t> d = Descriptor(*unit);
        *returned = ULONG(d.size());
        // A short buffer receives the leading bytes and ERROR_MORE_DATA. Example: a 25-byte
        // descriptor into 16 bytes copies the GUID and reports 16; with no buffer the full 25 is
        // reported.
        if (!data || dataLength < d.size()) {
            if (data) {
                CopyPadded(data, d, dataLength);
                *returned = dataLength;
            }
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        CopyPadded(data, d, d.size());
        return S_OK;
    }

    // The property id is the control selector.
    auto it = unit->controls.find(p.Id);
    if (it == unit->controls.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    SimXuControl &c = it->second;
    const ULONG L = c.length;

    if (op == KSPROPERTY_TYPE_BASICSUPPORT || op == KSPROPERTY_TYPE_DEFAULTVALUES) {
        const bool ranges = op == KSPROPERTY_TYPE_BASICSUPPORT;
        // The usual 4-byte BASICSUPPORT query gets only the access flags; DEFAULTVALUES has no
        // such form and a 4-byte buffer fails the description check below.
        if (ranges && dataLength == sizeof(ULONG) && data) {
            Put32(data, c.access);
            *returned = sizeof(ULONG);
            return S_OK;
        }
        // Ranges send step, minimum and maximum, each `L` bytes in that order; defaults send one
        // `L`-byte value.
        const ULONG members = ranges ? 3 * L : L;
        const ULONG total = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + members;
        if (!data || dataLength == 0) {
            *returned = sizeof(KSPROPERTY_DESCRIPTION);
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        if (dataLength < sizeof(KSPROPERTY_DESCRIPTION)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        const DescriptionShape shape{.access = c.access,
                                     .typeId = kVtUi1,
                                     .total = total,
                                     .membersFlags =
                                         ULONG(ranges ? KSPROPERTY_MEMBER_RANGES : KSPROPERTY_MEMBER_VALUES),
                                     .membersSize = members,
                                     .isDefault = !ranges};
        uint8_t *m = WriteDescription(data, dataLength, shape, returned);
        // Buffer held the description but not the members: S_OK with the description alone.
        if (!m) return S_OK;
        if (ranges) {
            CopyPadded(m, c.step, L);
            CopyPadded(m + L, c.minimum, L);
            CopyPadded(m + 2 * L, c.maximum, L);
        } else {
            CopyPadded(m, c.def, L);
        }
        *returned = total;
        return S_OK;
    }

    if (op == KSPROPERTY_TYPE_GET) {
        if (!data || dataLength == 0) {
            // The profile can make a length probe succeed with 0 bytes instead of reporting the
            // length.
            if (c.lengthProbeAnswersOk) return S_OK;
            *returned = L;
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        if (dataLength < L) {
            *returned = L;
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        // Access is checked after the length checks, so a set-only control still answers length
        // probes and short-buffer calls with its length.
        if (!(c.access & KSPROPERTY_TYPE_GET)) return HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);
        if (unit->firmware && p.Id == 11) {
            if (dataLength < kFirmwareBlock) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
            // The shared_ptr copy keeps the model alive after the unlock; the model serialises its
            // own calls.
            auto firmware = m_profile.firmware;
            lock.unlock();
            HRESULT hr = firmware->DataRead(data);
            // The model always fills 8 bytes; replyBytes can report fewer, at most 8.
            if (SUCCEEDED(hr)) *returned = c.replyBytes ? std::min<ULONG>(*c.replyBytes, 8) : 8;
            return hr;
        }
        // replyBytes can shorten the reply below the control length. Example: replyBytes 1 on a
        // 2-byte control writes and reports only the first byte.
        const ULONG reply = c.replyBytes ? std::min<ULONG>(*c.replyBytes, L) : L;
        CopyPadded(data, c.value, reply);
        *returned = reply;
        return S_OK;
    }

    if (op == KSPROPERTY_TYPE_SET) {
        // Unlike GET, access is checked before the buffer length here.
        if (!(c.access & KSPROPERTY_TYPE_SET)) return HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION);
        if (!data || dataLength < L) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        if (unit->firmware && (p.Id == 10 || p.Id == 11)) {
            if (dataLength < kFirmwareBlock) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            auto firmware = m_profile.firmware;
            const bool command = p.Id == 10;
            lock.unlock();
            // Selector 10 sends a command block, selector 11 a data unit; exactly the first 8
            // bytes of `data` are passed.
            return command ? firmware->Command(data) : firmware->DataWrite(data);
        }
        // Exactly `L` bytes are stored, extra data is ignored, and the value is not checked
        // against minimum or maximum; *returned stays 0.
        c.value.assign(data, data + L);
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

HRESULT SimCamera::StandardRequest(const KSPROPERTY &request, std::map<ULONG, SimStdControl> &table, uint8_t *data,
                                   ULONG dataLength, ULONG *returned)
{
    auto it = table.find(request.Id);
    if (it == table.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    SimStdControl &c = it->second;
    const ULONG op = request.Flags & kOperationBits;
    // Used for both tables; the procamp structure has the same fields.
    constexpr ULONG kValueSize = sizeof(KSPROPERTY_CAMERACONTROL_S);

    if (op == KSPROPERTY_TYPE_GET || op == KSPROPERTY_TYPE_SET) {
        if (!data || dataLength == 0) {
            *returned = kValueSize;
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        if (dataLength < kValueSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        auto *s = reinterpret_cast<KSPROPERTY_CAMERACONTROL_S *>(data);
        if (op == KSPROPERTY_TYPE_SET) {
            // Same rules as IAMCameraControl::Set through SetStd; *returned stays 0.
            return ApplyStdSet(c, s->Value, LONG(s->Flags));
        }
        s->Property = request;
        s->Value = c.value;
        s->Flags = ULONG(c.flags);
        s->Capabilities = ULONG(c.caps);
        *returned = kValueSize;
        return S_OK;
    }

    if (op == KSPROPERTY_TYPE_BASICSUPPORT || op == KSPROPERTY_TYPE_DEFAULTVALUES) {
        const bool ranges = op == KSPROPERTY_TYPE_BASICSUPPORT;
        const ULONG total = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                            (ranges ? sizeof(KSPROPERTY_STEPPING_LONG) : sizeof(LONG));
        // Unlike the extension-unit path, a probe here learns the full size.
        if (!data || dataLength == 0) {
            *returned = total;
            return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
        }
        // A 4-byte buffer gets GET and SET access for both BASICSUPPORT and DEFAULTVALUES.
        if (dataLength == sizeof(ULONG)) {
            Put32(data, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
            *returned = sizeof(ULONG);
            return S_OK;
        }
        if (dataLength < sizeof(KSPROPERTY_DESCRIPTION)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        const DescriptionShape shape{.access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                                     .typeId = 3, // VT_I4
                                     .total = total,
                                     .membersFlags =
                                         ULONG(ranges ? KSPROPERTY_MEMBER_STEPPEDRANGES : KSPROPERTY_MEMBER_VALUES),
                                     .membersSize = ULONG(ranges ? sizeof(KSPROPERTY_STEPPING_LONG) : sizeof(LONG)),
                                     .isDefault = !ranges};
        uint8_t *m = WriteDescription(data, dataLength, shape, returned);
        if (!m) return S_OK;
        if (ranges) {
            // One stepped range. Example for camera-control id 4: delta 1, bounds -45 to 128; its
            // default answer is 5.
            KSPROPERTY_STEPPING_LONG stepping{};
            stepping.SteppingDelta = ULONG(c.step);
            stepping.Bounds.SignedMinimum = c.minimum;
            stepping.Bounds.SignedMaximum = c.maximum;
            std::memcpy(m, &stepping, sizeof(stepping));
        } else {
            std::memcpy(m, &c.def, sizeof(LONG));
        }
        *returned = total;
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
}

// No method sets are served.
HRESULT SimCamera::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *bytesReturned)
{
    if (bytesReturned) *bytesReturned = 0;
    return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
}

HRESULT SimCamera::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned)
{
    if (bytesReturned) *bytesReturned = 0;
    // Enable and disable both fail once the device is removed.
    if (m_removed) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
    std::lock_guard lock(m_lock);
    if (!event) {
        // Disable: the client names the KSEVENTDATA it enabled with.
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            // Disable matches the KSEVENTDATA pointer given at enable, not its contents; with
            // several enables for one pointer, the first is removed.
            if (it->data == data) {
                CloseHandle(it->event);
                m_events.erase(it);
                return S_OK;
            }
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    if (eventLength < sizeof(KSEVENT)) return E_INVALIDARG;
    if (event->Set != KSEVENTSETID_ExtendedCameraControl) return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    // Only extended camera controls the profile holds can be watched.
    if (!m_profile.extended.count(event->Id)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (!(event->Flags & KSEVENT_TYPE_ENABLE)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    if (!data || dataLength < sizeof(KSEVENTDATA)) return E_INVALIDARG;
    const auto *eventData = static_cast<const KSEVENTDATA *>(data);
    if (eventData->NotificationType != KSEVENTF_EVENT_HANDLE) return E_INVALIDARG;
    HANDLE copy = nullptr;
    // The camera keeps its own handle, so the caller may close its event handle; the copy is
    // closed on disable or in the destructor.
    if (!DuplicateHandle(GetCurrentProcess(), eventData->EventHandle.Event, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return E_HANDLE;
    m_events.push_back({event->Id, data, copy});
    return S_OK;
}

SimCamera::~SimCamera()
{
    for (auto &e : m_events)
        CloseHandle(e.event);
}

SimExtendedControl SimCamera::ExtendedControl(ULONG id)
{
    std::lock_guard lock(m_lock);
    auto it = m_profile.extended.find(id);
    // An unknown id gives a default-constructed control.
    return it == m_profile.extended.end() ? SimExtendedControl{} : it->second;
}

size_t SimCamera::RegisteredEvents() const
{
    std::lock_guard lock(m_lock);
    return m_events.size();
}

std::vector<uint8_t> SimCamera::XuValue(const GUID &unit, uint32_t selector)
{
    std::lock_guard lock(m_lock);
    SimXu *u = m_profile.Unit(unit);
    // An empty vector when the unit or selector is missing.
    if (!u || !u->controls.count(selector)) return {};
    return u->controls[selector].value;
}

void SimCamera::SetXuValue(const GUID &unit, uint32_t selector, std::vector<uint8_t> value)
{
    std::lock_guard lock(m_lock);
    // The length is not checked: a TopologyRequest GET zero-pads a shorter value and cuts a longer
    // one to the control length.
    if (SimXu *u = m_profile.Unit(unit); u && u->controls.count(selector))
        u->controls[selector].value = std::move(value);
}

SimStdControl SimCamera::StdControl(const GUID &set, ULONG id)
{
    std::lock_guard lock(m_lock);
    // Any set other than camera control reads the procamp table.
    auto &table = set == PROPSETID_VIDCAP_CAMERACONTROL ? m_profile.cameraControl : m_profile.procAmp;
    auto it = table.find(id);
    return it == table.end() ? SimStdControl{} : it->second;
}

std::vector<SimRequest> SimCamera::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_requests;
}

void SimCamera::ClearRequests()
{
    std::lock_guard lock(m_lock);
    m_requests.clear();
}

void SimCamera::Arrive(const KSPROPERTY &request)
{
    // Whole milliseconds pass on the platform clock, so a test clock can run them without waiting.
    if (int64_t us = m_latencyUs.load(); us > 0) {
        // Example: 2500 µs waits 2 ms on the platform clock, then 500 µs of real time.
        if (us >= 1000) platform::GetClock().Sleep(DWORD(us / 1000));
        if (us % 1000) std::this_thread::sleep_for(std::chrono::microseconds(us % 1000));
    }
    WaitWhileHeld(request);
}

// GUID_NULL matches any set and kAnyId any id; `skip` lets that many matching requests through
// first. Example: skip 1 passes the first match and parks the second.
void SimCamera::HoldRequests(const GUID &set, ULONG id, ULONG operations, size_t skip)
{
    std::lock_guard lock(m_holdLock);
    m_bHolding = true;
    m_holdSet = set;
    m_holdId = id;
    m_holdOperations = operations;
    m_holdSkip = skip;
}

void SimCamera::ReleaseHeldRequests()
{
    {
        std::lock_guard lock(m_holdLock);
        m_bHolding = false;
    }
    // Notified after the lock is dropped; every parked request wakes, and holding stays off until
    // the next HoldRequests.
    m_holdChanged.notify_all();
}

size_t SimCamera::HeldRequests() const
{
    std::lock_guard lock(m_holdLock);
    return m_held;
}

void SimCamera::WaitWhileHeld(const KSPROPERTY &request)
{
    std::unique_lock lock(m_holdLock);
    // Requests that do not match never touch the skip count.
    if (!m_bHolding || (m_holdSet != GUID_NULL && m_holdSet != request.Set) ||
        (m_holdId != kAnyId && m_holdId != request.Id) || !(request.Flags & kOperationBits & m_holdOperations))
        return;
    if (m_holdSkip > 0) {
        --m_holdSkip;
        return;
    }
    // m_held counts threads parked right now, so a test can poll HeldRequests until its request is
    // waiting before it acts.
    ++m_held;
    // The predicate makes a spurious wakeup park again.
    m_holdChanged.wait(lock, [this] { return !m_bHolding; });
    --m_held;
}

void SimCamera::FailNext(const GUID &set, ULONG id, ULONG operations, int count, HRESULT hr)
{
    std::lock_guard lock(m_lock);
    // `count` matching requests fail with `hr`; a count of 0 or less never fires. Entries are
    // never removed, only used up.
    m_faults.push_back({set, id, operations, count, hr});
}

HRESULT SimCamera::RangeOf(std::map<ULONG, SimStdControl> &table, LONG p, LONG *mn, LONG *mx, LONG *st, LONG *df,
                           LONG *caps)
{
    // Pointers are checked before removal, so a null pointer gives E_POINTER even on a removed
    // device.
    if (!mn || !mx || !st || !df || !caps) return E_POINTER;
    if (m_removed) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
    std::lock_guard lock(m_lock);
    auto it = table.find(ULONG(p));
    if (it == table.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *mn = it->second.minimum;
    *mx = it->second.maximum;
    *st = it->second.step;
    *df = it->second.def;
    *caps = it->second.caps;
    return S_OK;
}

HRESULT SimCamera::SetStd(std::map<ULONG, SimStdControl> &table, LONG p, LONG value, LONG flags)
{
    if (m_removed) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
    std::lock_guard lock(m_lock);
    auto it = table.find(ULONG(p));
    if (it == table.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // Same checks as a KsProperty SET of the table, through ApplyStdSet.
    return ApplyStdSet(it->second, value, flags);
}

HRESULT SimCamera::GetStd(std::map<ULONG, SimStdControl> &table, LONG p, LONG *value, LONG *flags)
{
    if (!value || !flags) return E_POINTER;
    if (m_removed) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
    std::lock_guard lock(m_lock);
    auto it = table.find(ULONG(p));
    if (it == table.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *value = it->second.value;
    *flags = it->second.flags;
    return S_OK;
}

HRESULT SimCamera::CreateTransformAttributes(IMFAttributes **attributes)
{
    if (!attributes) return E_POINTER;
    ComPtr<IMFAttributes> store;
    HRESULT hr = MFCreateAttributes(store.GetAddressOf(), 2);
    // The camera's IKsControl and device path are stored where a device transform reads its
    // connected filter and symbolic link; on any failure *attributes is left untouched.
    if (SUCCEEDED(hr)) hr = store->SetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, static_cast<IKsControl *>(this));
    if (SUCCEEDED(hr))
        hr = store->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, m_profile.devicePath.c_str());
    if (SUCCEEDED(hr)) *attributes = store.Detach();
    return hr;
}

HRESULT SimCamera::StreamCount(DWORD *inputs, DWORD *outputs)
{
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = DWORD(m_profile.streams.size());
    return S_OK;
}

HRESULT SimCamera::StreamIDs(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds)
{
    const DWORD n = DWORD(m_profile.streams.size());
    if (!inIds || !outIds) return E_POINTER;
    if (inSize < n || outSize < n) return MF_E_BUFFERTOOSMALL;
    // Stream ids equal their indices.
    for (DWORD i = 0; i < n; ++i)
        inIds[i] = outIds[i] = i;
    return S_OK;
}

namespace
{
// A source stream's attribute store: as a driver pin's, it also answers IKsControl (the camera's).
class SimStreamStore final
    : public platform::CAttributesForwarder<Microsoft::WRL::RuntimeClass<IMFAttributes, IKsControl>>
{
  public:
    SimStreamStore(IMFAttributes *inner, IKsControl *control) : m_inner(inner), m_control(control) {}
    STDMETHOD(KsProperty)(PKSPROPERTY p, ULONG pl, LPVOID d, ULONG dl, ULONG *r) override
    {
        // Requests made on a stream's attributes pass through the camera's KsProperty, so they are
        // delayed, held, failed and logged like any other.
        return m_control->KsProperty(p, pl, d, dl, r);
    }
    STDMETHOD(KsMethod)(PKSMETHOD m, ULONG ml, LPVOID d, ULONG dl, ULONG *r) override
    {
        return m_control->KsMethod(m, ml, d, dl, r);
    }
    STDMETHOD(KsEvent)(PKSEVENT e, ULONG el, LPVOID d, ULONG dl, ULONG *r) override
    {
        return m_control->KsEvent(e, el, d, dl, r);
    }

  protected:
    // The plain store StreamAttributes creates, which holds the attribute values.
    IMFAttributes *ForwardedAttributes() override { return m_inner.Get(); }

  private:
    ComPtr<IMFAttributes> m_inner;
    // Holds a reference to the camera, which lives at least as long as any stream store.
    ComPtr<IKsControl> m_control;
};
} // namespace

HRESULT SimCamera::StreamAttributes(DWORD id, IMFAttributes **attributes)
{
    if (!attributes) return E_POINTER;
    if (id >= m_profile.streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    const SimStream &stream = m_profile.streams[id];
    ComPtr<IMFAttributes> store;
    HRESULT hr = MFCreateAttributes(store.GetAddressOf(), 3);
    if (SUCCEEDED(hr)) {
        ComPtr<IMFAttributes> inner = store;
        // Attributes set through the wrapper land in the inner store; a null result from Make
        // means allocation failed.
        store = Microsoft::WRL::Make<SimStreamStore>(inner.Get(), this);
        if (!store) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = store->SetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, stream.category);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_DEVICESTREAM_STREAM_ID, id);
    if (SUCCEEDED(hr)) hr = store->SetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, stream.frameSourceTypes);
    // The plugin attribute is written only when the stream names one.
    if (SUCCEEDED(hr) && stream.extensionPlugin != GUID_NULL)
        hr = store->SetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, stream.extensionPlugin);
    if (SUCCEEDED(hr)) *attributes = store.Detach();
    return hr;
}

HRESULT SimCamera::AvailableType(DWORD id, DWORD index, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    if (id >= m_profile.streams.size()) return MF_E_INVALIDSTREAMNUMBER;
    const auto &formats = m_profile.streams[id].formats;
    // An index past the end ends the caller's enumeration of types.
    if (index >= formats.size()) return MF_E_NO_MORE_TYPES;
    const SimFormat &f = formats[index];
    ComPtr<IMFMediaType> media;
    HRESULT hr = MFCreateMediaType(media.GetAddressOf());
    if (SUCCEEDED(hr)) hr = media->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = media->SetGUID(MF_MT_SUBTYPE, f.subtype);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(media.Get(), MF_MT_FRAME_SIZE, f.width, f.height);
    // Rate as numerator over denominator, e.g. 30/1 for 30 frames per second.
    if (SUCCEEDED(hr)) hr = MFSetAttributeRatio(media.Get(), MF_MT_FRAME_RATE, f.fpsNumerator, f.fpsDenominator);
    if (SUCCEEDED(hr)) hr = media->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) hr = media->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (SUCCEEDED(hr)) *type = media.Detach();
    return hr;
}

HRESULT SimCamera::DeviceTransformFace::GetOutputCurrentType(DWORD id, IMFMediaType **type)
{
    if (!type) return E_POINTER;
    std::lock_guard lock(outer->m_lock);
    if (id >= outer->m_currentTypes.size()) return MF_E_INVALIDSTREAMNUMBER;
    // Until SetOutputStreamState gives a type, the stream has none.
    if (!outer->m_currentTypes[id]) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *type = outer->m_currentTypes[id].Get();
    (*type)->AddRef();
    return S_OK;
}

HRESULT SimCamera::DeviceTransformFace::SetOutputStreamState(DWORD id, IMFMediaType *type, DeviceStreamState state,
                                                             DWORD)
{
    // m_readLock is taken before m_lock; any other path that takes both must use the same order.
    std::lock_guard readLock(outer->m_readLock);
    std::lock_guard lock(outer->m_lock);
    if (id >= outer->m_streamStates.size()) return MF_E_INVALIDSTREAMNUMBER;
    outer->m_streamStates[id] = state;
    // A null type keeps the stream's current type, so a state change alone leaves the format as it
    // was.
    if (type) outer->m_currentTypes[id] = type;
    // UpdateFrames runs with both locks held, after the new state and type are stored.
    outer->UpdateFrames(id);
    return S_OK;
}

HRESULT SimCamera::DeviceTransformFace::GetOutputStreamState(DWORD id, DeviceStreamState *state)
{
    if (!state) return E_POINTER;
    std::lock_guard lock(outer->m_lock);
    if (id >= outer->m_streamStates.size()) return MF_E_INVALIDSTREAMNUMBER;
    *state = outer->m_streamStates[id];
    return S_OK;
}

HRESULT SimCamera::TransformFace::GetAttributes(IMFAttributes **attributes)
{
    if (!attributes) return E_POINTER;
    ComPtr<IMFAttributes> store;
    HRESULT hr = MFCreateAttributes(store.GetAddressOf(), 1);
    // A fresh store each call, carrying the device path as the hardware URL.
    if (SUCCEEDED(hr)) hr = store->SetString(MFT_ENUM_HARDWARE_URL_Attribute, outer->m_profile.devicePath.c_str());
    if (SUCCEEDED(hr)) *attributes = store.Detach();
    return hr;
}

} // namespace sim
