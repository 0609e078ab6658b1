// The simulated camera's own contract: what a driver answers that the transform relies on.
#include <cstring>

#include <gtest/gtest.h>

#include "support/sim_fixture.h"
#include "support/bounded_wait.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;

namespace
{

// Builds a plain KSPROPERTY with no node, for the standard property sets, and passes its size as
// the request length.
HRESULT Std(SimCamera &cam, const GUID &set, ULONG id, ULONG flags, void *data, ULONG length, ULONG *returned)
{
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = flags;
    return cam.KsProperty(&p, sizeof(p), data, length, returned);
}

} // namespace

TEST(SimCamera, StandardSetSizeNegotiationAndRanges)
{
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    ULONG got = 0;
    // A GET with no buffer reports ERROR_MORE_DATA with the needed size, 40 bytes, and a buffer
    // one byte smaller is refused as insufficient. Id 3 is the zoom control, read back later
    // through IAMCameraControl.
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET, nullptr, 0, &got),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(got, 40u);
    BYTE small[39];
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET, small, sizeof(small), &got),
              HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    KSPROPERTY_CAMERACONTROL_S value{};
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET, &value, sizeof(value), &got),
              S_OK);
    EXPECT_EQ(value.Value, 4);
    // Camera control basic support asks for 72 bytes. A 72-byte request on hue holds its stepping
    // at byte 56, and a 60-byte default request holds the default at byte 56.
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, &got),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(got, 72u);
    BYTE basic[72];
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_VIDEOPROCAMP, 2, KSPROPERTY_TYPE_BASICSUPPORT, basic, 72, &got), S_OK);
    KSPROPERTY_STEPPING_LONG stepping;
    std::memcpy(&stepping, basic + 56, sizeof(stepping));
    EXPECT_EQ(stepping.Bounds.SignedMinimum, -43);
    EXPECT_EQ(stepping.Bounds.SignedMaximum, 222);
    BYTE defaults[60];
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_VIDEOPROCAMP, 2, KSPROPERTY_TYPE_DEFAULTVALUES, defaults, 60, &got),
              S_OK);
    LONG def;
    std::memcpy(&def, defaults + 56, 4);
    EXPECT_EQ(def, 5);
    ULONG access = 0;
    // A 4-byte basic support request also succeeds, answering with access flags only.
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_VIDEOPROCAMP, 2, KSPROPERTY_TYPE_BASICSUPPORT, &access, 4, &got), S_OK);
    // SET inside and outside the range.
    value.Value = 200;
    // 200 lies outside the zoom range and is refused. 50 with the manual flag is taken, and
    // IAMCameraControl then reports it, so both roads share one value.
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_SET, &value, sizeof(value), &got),
              E_INVALIDARG);
    value.Value = 50;
    value.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_SET, &value, sizeof(value), &got),
              S_OK);
    ComPtr<IAMCameraControl> cc;
    ASSERT_EQ(cam->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void **>(cc.GetAddressOf())), S_OK);
    LONG v = 0, flags = 0;
    EXPECT_EQ(cc->Get(CameraControl_Zoom, &v, &flags), S_OK);
    EXPECT_EQ(v, 50);
    ComPtr<IAMVideoProcAmp> pa;
    ASSERT_EQ(cam->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void **>(pa.GetAddressOf())), S_OK);
    LONG mn, mx, st, df, caps;
    // The hue range read through IAMVideoProcAmp matches the KS replies: minimum -43 and default
    // 5.
    EXPECT_EQ(pa->GetRange(VideoProcAmp_Hue, &mn, &mx, &st, &df, &caps), S_OK);
    EXPECT_EQ(mn, -43);
    EXPECT_EQ(df, 5);
}

TEST(SimCamera, UnknownSetsAndIdsAreNotForwardedAnywhere)
{
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    ULONG got = 0;
    BYTE data[64];
    const GUID unknownSet = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}}; // test value
    // An unknown set gives ERROR_SET_NOT_FOUND, and an unknown id in a known set gives
    // ERROR_NOT_FOUND. An empty event request, and a topology request for the extended unit on
    // node 2 (the wrong node for this profile), both give set not found.
    EXPECT_EQ(Std(*cam.Get(), unknownSet, 0, KSPROPERTY_TYPE_GET, data, 64, &got),
              HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_VIDEOPROCAMP, 14, KSPROPERTY_TYPE_GET, data, 64, &got),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    KSEVENT e{};
    EXPECT_EQ(cam->KsEvent(&e, sizeof(e), nullptr, 0, &got), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    // A topology request on the wrong node.
    KSP_NODE n{};
    n.Property.Set = sim::kExtendedUnit;
    n.Property.Flags = KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET;
    n.NodeId = 2;
    EXPECT_EQ(cam->KsProperty(&n.Property, sizeof(n), data, 64, &got), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
}

TEST(SimCamera, FaultInjectionCountsDown)
{
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    // Arms two GET failures for any id in the camera control set. The SET below passes without
    // using one, the next two GETs fail with E_ACCESSDENIED whatever their ids, and the third
    // succeeds.
    cam->FailNext(PROPSETID_VIDCAP_CAMERACONTROL, sim::kAnyId, KSPROPERTY_TYPE_GET, 2, E_ACCESSDENIED);
    KSPROPERTY_CAMERACONTROL_S value{};
    ULONG got = 0;
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_SET, &value, sizeof(value), &got),
              S_OK);
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 1, KSPROPERTY_TYPE_GET, &value, sizeof(value), &got),
              E_ACCESSDENIED);
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 2, KSPROPERTY_TYPE_GET, &value, sizeof(value), &got),
              E_ACCESSDENIED);
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 2, KSPROPERTY_TYPE_GET, &value, sizeof(value), &got),
              S_OK);
    // After RemoveDevice, requests answer ERROR_DEVICE_REMOVED, and the request log records that
    // result.
    cam->RemoveDevice();
    EXPECT_EQ(Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, 2, KSPROPERTY_TYPE_GET, &value, sizeof(value), &got),
              HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(cam->Requests().back().hr, HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
}

TEST(SimCamera, SourceTransformFaceForInitialisation)
{
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    ComPtr<IMFAttributes> attributes;
    // The transform attributes carry the connected filter as an IUnknown that also answers
    // IMFDeviceTransform, IKsControl and IMFTransform, the faces used when a device transform
    // starts.
    ASSERT_EQ(cam->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
    ComPtr<IUnknown> filter;
    ASSERT_EQ(attributes->GetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, IID_IUnknown,
                                     reinterpret_cast<void **>(filter.GetAddressOf())),
              S_OK);
    ComPtr<IMFDeviceTransform> source;
    ASSERT_EQ(filter->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf())), S_OK);
    ComPtr<IKsControl> ks;
    EXPECT_EQ(source->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(ks.GetAddressOf())), S_OK);
    DWORD inputs = 0, outputs = 0;
    // The source has two output streams, and stream 1 is the still pin.
    ASSERT_EQ(source->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(outputs, 2u);
    ComPtr<IMFAttributes> stream;
    ASSERT_EQ(source->GetOutputStreamAttributes(1, stream.GetAddressOf()), S_OK);
    GUID category{};
    EXPECT_EQ(stream->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_STILL);
    DWORD count = 0;
    // Counts stream 0's types by asking for index 0, 1 and so on until a call fails;
    // ReleaseAndGetAddressOf frees the previous type on each turn. With five types, index 5 gives
    // MF_E_NO_MORE_TYPES, stream 2 does not exist, and type 3 is MJPEG.
    for (ComPtr<IMFMediaType> type; source->GetOutputAvailableType(0, count, type.ReleaseAndGetAddressOf()) == S_OK;)
        ++count;
    EXPECT_EQ(count, 5u);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(source->GetOutputAvailableType(0, 5, type.GetAddressOf()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(source->GetOutputAvailableType(2, 0, type.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(source->GetOutputAvailableType(0, 3, type.GetAddressOf()), S_OK);
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_MJPG);

    ComPtr<IMFTransform> transform;
    ASSERT_EQ(filter->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(transform.GetAddressOf())), S_OK);
    ComPtr<IMFAttributes> sourceAttributes;
    ASSERT_EQ(transform->GetAttributes(sourceAttributes.GetAddressOf()), S_OK);
    wchar_t url[260] = {};
    // The hardware URL attribute must equal the profile's device path.
    EXPECT_EQ(sourceAttributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 260, nullptr), S_OK);
    EXPECT_EQ(std::wstring(url), cam->Profile().devicePath);

    // The IR interface built from the RGB profile marks stream 0 with frame source types 2.
    auto ir = SimCamera::Create(SimProfile::IrInterfaceOf(SimProfile::RgbCamera()));
    ComPtr<IMFDeviceTransform> irSource;
    ASSERT_EQ(ir->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(irSource.GetAddressOf())), S_OK);
    ASSERT_EQ(irSource->GetOutputStreamAttributes(0, stream.ReleaseAndGetAddressOf()), S_OK);
    UINT32 sourceTypes = 0;
    EXPECT_EQ(stream->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &sourceTypes), S_OK);
    EXPECT_EQ(sourceTypes, 2u);
}

TEST(SimCamera, ExtendedControlsAndTheirEvents)
{
    SimProfile p = SimProfile::RgbCamera();
    // A torch control with capability 0x3, an 8-byte payload and asynchronous completion.
    sim::SimExtendedControl torch;
    torch.capability = 0x3;
    torch.payload.resize(8);
    torch.async = true;
    p.extended[KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE] = torch;
    auto cam = SimCamera::Create(p);
    ULONG got = 0;
    EXPECT_EQ(Std(*cam.Get(), KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE,
                  KSPROPERTY_TYPE_GET, nullptr, 0, &got),
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    // The size needed is 40 bytes: the 32-byte extended property header plus the 8-byte payload,
    // which is why the value is written at byte 32 below.
    EXPECT_EQ(got, 40u);

    HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENT e{};
    e.Set = KSEVENTSETID_ExtendedCameraControl;
    e.Id = KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE;
    e.Flags = KSEVENT_TYPE_ENABLE;
    KSEVENTDATA ed{};
    ed.NotificationType = KSEVENTF_EVENT_HANDLE;
    ed.EventHandle.Event = done;
    // Enabling the event with an event handle registers it once; the asynchronous SET later
    // signals that handle.
    ASSERT_EQ(cam->KsEvent(&e, sizeof(e), &ed, sizeof(ed), &got), S_OK);
    EXPECT_EQ(cam->RegisteredEvents(), 1u);

    BYTE payload[40] = {};
    KSCAMERA_EXTENDEDPROP_HEADER header{};
    header.Version = 1;
    header.Size = 40;
    header.Flags = 0x4; // not offered
    std::memcpy(payload, &header, sizeof(header));
    // Flags 0x4 lie outside capability 0x3, so this SET is refused; 0x2 below lies within it and
    // is accepted.
    EXPECT_EQ(Std(*cam.Get(), KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE,
                  KSPROPERTY_TYPE_SET, payload, 40, &got),
              E_INVALIDARG);
    header.Flags = 0x2;
    std::memcpy(payload, &header, sizeof(header));
    payload[32] = 7;
    EXPECT_EQ(Std(*cam.Get(), KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE,
                  KSPROPERTY_TYPE_SET, payload, 40, &got),
              S_OK);
    // The handle is signalled once the asynchronous SET has completed, after which the stored
    // payload holds 7.
    EXPECT_EQ(WaitForSingleObject(done, testsupport::kFailBoundMs), WAIT_OBJECT_0); // bound only against a hang
    EXPECT_EQ(cam->ExtendedControl(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE).payload[0], 7);
    BYTE answer[40] = {};
    EXPECT_EQ(Std(*cam.Get(), KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE,
                  KSPROPERTY_TYPE_GET, answer, 40, &got),
              S_OK);
    // A GET returns the flags set last and the capability from the profile.
    std::memcpy(&header, answer, sizeof(header));
    EXPECT_EQ(header.Flags, 0x2u);
    EXPECT_EQ(header.Capability, 0x3u);

    // Disabling removes the registration; the client may close its handle.
    EXPECT_EQ(cam->KsEvent(nullptr, 0, &ed, sizeof(ed), &got), S_OK);
    EXPECT_EQ(cam->RegisteredEvents(), 0u);
    CloseHandle(done);
}

TEST(SimCamera, VideoControlCapsAndMode)
{
    // VIDEOCONTROL CAPS for stream 1 reports the profile's caps. MODE accepts Trigger and refuses
    // FlipHorizontal, a GET returns the mode last set, and stream index 5 is refused.
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    KSPROPERTY_VIDEOCONTROL_MODE_S request{};
    request.Property.Set = PROPSETID_VIDCAP_VIDEOCONTROL;
    request.Property.Id = KSPROPERTY_VIDEOCONTROL_CAPS;
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    request.StreamIndex = 1;
    KSPROPERTY_VIDEOCONTROL_MODE_S answer{};
    ULONG got = 0;
    ASSERT_EQ(cam->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &got), S_OK);
    EXPECT_EQ(ULONG(answer.Mode), cam->Profile().videoControlCaps);
    request.Property.Id = KSPROPERTY_VIDEOCONTROL_MODE;
    request.Property.Flags = KSPROPERTY_TYPE_SET;
    answer.Mode = KS_VideoControlFlag_Trigger;
    EXPECT_EQ(cam->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &got), S_OK);
    answer.Mode = KS_VideoControlFlag_FlipHorizontal;
    EXPECT_EQ(cam->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &got), E_INVALIDARG);
    request.Property.Flags = KSPROPERTY_TYPE_GET;
    ASSERT_EQ(cam->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &got), S_OK);
    EXPECT_EQ(answer.Mode, KS_VideoControlFlag_Trigger);
    request.StreamIndex = 5;
    EXPECT_EQ(cam->KsProperty(&request.Property, sizeof(request), &answer, sizeof(answer), &got), E_INVALIDARG);
}

// An automatic SET leaves the value to the camera (a UVC driver writes the auto control only), so
// its value is neither range-checked nor kept; a manual one must be in range; auto on a control
// without the capability is refused. Both roads: the KS request and IAMCameraControl.
TEST(SimCamera, AutomaticSetKeepsTheCamerasValue)
{
    // Each case sets either the range's minimum or one past its maximum, with the auto or manual
    // flag, then checks the answer and whether the camera's value moved.
    struct Case {
        const char *name;
        bool inRange; // the range's minimum, else one above its maximum
        ULONG flags;
        HRESULT answer;
        bool kept; // the camera takes the requested value
    };
    const LONG exposure = CameraControl_Exposure; // auto-capable
    const Case cases[] = {
        {"auto with a value outside the range", false, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, S_OK, false},
        {"auto with a value inside the range", true, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, S_OK, false},
        {"manual outside the range", false, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, E_INVALIDARG, false},
        {"manual inside the range", true, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, S_OK, true},
    };
    for (bool viaInterface : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (viaInterface ? " (IAMCameraControl)" : " (KS request)"));
            auto cam = SimCamera::Create(SimProfile::RgbCamera());
            ComPtr<IAMCameraControl> cc;
            ASSERT_EQ(cam->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void **>(cc.GetAddressOf())), S_OK);
            LONG before = 0, flags = 0, mn, mx, st, df, caps;
            ASSERT_EQ(cc->Get(exposure, &before, &flags), S_OK);
            ASSERT_EQ(cc->GetRange(exposure, &mn, &mx, &st, &df, &caps), S_OK);
            // The starting value must differ from the minimum; otherwise a kept in-range value
            // could not be told apart from an unchanged one.
            ASSERT_NE(before, mn);
            const LONG value = c.inRange ? mn : mx + 1;
            HRESULT hr;
            if (viaInterface) {
                hr = cc->Set(exposure, value, LONG(c.flags));
            } else {
                KSPROPERTY_CAMERACONTROL_S s{};
                s.Value = value;
                s.Flags = c.flags;
                ULONG got = 0;
                hr = Std(*cam.Get(), PROPSETID_VIDCAP_CAMERACONTROL, ULONG(exposure), KSPROPERTY_TYPE_SET, &s,
                         sizeof(s), &got);
            }
            EXPECT_EQ(hr, c.answer);
            LONG after = 0;
            ASSERT_EQ(cc->Get(exposure, &after, &flags), S_OK);
            EXPECT_EQ(after, c.kept ? value : before);
            // Flags are compared only after an accepted SET, and they must then match the flags
            // requested, auto included.
            if (SUCCEEDED(c.answer)) {
                EXPECT_EQ(ULONG(flags), c.flags);
            }
        }
    }
    // Zoom has no automatic mode.
    auto cam = SimCamera::Create(SimProfile::RgbCamera());
    ComPtr<IAMCameraControl> cc;
    ASSERT_EQ(cam->QueryInterface(IID_IAMCameraControl, reinterpret_cast<void **>(cc.GetAddressOf())), S_OK);
    // Zoom lacks the automatic capability, so an auto SET through IAMCameraControl is refused.
    EXPECT_EQ(cc->Set(CameraControl_Zoom, 50, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO), E_INVALIDARG);
}
