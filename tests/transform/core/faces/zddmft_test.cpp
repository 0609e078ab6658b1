/*
 * Exercises CZdDMFT. It checks one reference count shared by all its COM interfaces, its start
 * values, and its power-setting and device-instance notifications, which depend on the OS build.
 * It also checks its shutdown behaviour, its event generator, and its search for a hardware MJPEG
 * decoder. The Transform fixture sets the build before each test and holds the object's only
 * reference in m_dmft. Its TearDown releases that reference, drains the work queues, and then
 * requires g_objectCount and the power registrations to be back at zero. Every test must therefore
 * leave no live object or registration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <platform/devices.h>
#include <platform/mf.h>
#include <platform/power.h>
#include <platform/sysfacts.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "runtime/dmftutils.h"
#include "support/core_trace.h"
#include "support/mf_fakes.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Installs OS version facts carrying only the given build. The constructor reads them: it logs the
// version and sets m_osBuildNumber and m_bWin10After19040.
void SetBuild(DWORD build)
{
    platform::OsVersionFacts facts;
    facts.build = build;
    platform::SetOsVersion(facts);
}

class Transform : public ::testing::Test
{
  protected:
    // Build 22631 is above 19040, so StartValues expects m_bWin10After19040 to be set. It is below
    // 26052, so no energy-saver registration is made.
    void SetUp() override { SetBuild(22631); }
    // The order matters. Reset drops the last reference, and DrainWorkQueues runs any release work
    // posted to a queue. Only after both are the counts checked, because checking earlier could
    // still see the object alive.
    void TearDown() override
    {
        m_dmft.Reset();
        platform::DrainWorkQueues();
        platform::ResetOsVersion();
        EXPECT_EQ(g_objectCount, 0);
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_CONSOLE_DISPLAY_STATE), 0u);
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_ENERGY_SAVER_STATUS), 0u);
    }
    // Refs() is 1 right after Make, so the new object starts at zero and the ComPtr assignment's
    // AddRef makes m_dmft the only owner. The returned raw pointer is borrowed and dangles once
    // m_dmft is reset.
    CZdDMFT *Make()
    {
        auto *raw = new CZdDMFT();
        m_dmft = raw; // the only reference
        return raw;
    }
    // Reads the count without changing it. Release returns the count after its decrement, which
    // equals the count before the AddRef: for example 1 goes to 2 and back to 1, so 1 is returned.
    LONG Refs()
    {
        m_dmft->AddRef();
        return LONG(m_dmft->Release());
    }
    bool HasLine(const ScopedDmftTrace &trace, const std::string &text)
    {
        auto lines = trace.Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &l) { return l.find(text) != std::string::npos; });
    }

    ComPtr<CZdDMFT> m_dmft;
};

// Each interface answers S_OK and raises the shared count from 1 to 2, and releasing it returns
// the count to 1. An unsupported IID gets E_NOINTERFACE with the out pointer set to null even
// though it held 1. A null out pointer gets E_POINTER.
TEST_F(Transform, FacesShareOneCountAndUnknownIdsAreRefused)
{
    CZdDMFT *dmft = Make();
    ASSERT_EQ(Refs(), 1);
    const GUID *faces[] = {
        &IID_IUnknown,     &IID_IMFDeviceTransform, &IID_IMFMediaEventGenerator, &IID_IMFShutdown,
        &IID_IMFTransform, &IID_IKsControl,         &IID_IMFRealTimeClientEx,    &IID_IMFSampleAllocatorControl};
    for (const GUID *iid : faces) {
        IUnknown *face = nullptr;
        ASSERT_EQ(dmft->QueryInterface(*iid, reinterpret_cast<void **>(&face)), S_OK) << GetGuidNameW(*iid);
        EXPECT_EQ(Refs(), 2);
        EXPECT_EQ(face->Release(), 1u);
        EXPECT_EQ(Refs(), 1);
    }
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(dmft->QueryInterface(IID_IMFAttributes, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Refs(), 1);
    EXPECT_EQ(dmft->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// On the IMFTransform interface, ProcessMessage and SetInputType answer E_NOTIMPL. Its attribute
// store reports async = 1, holds the dynamic-format and D3D-aware flags, and holds the hardware
// URL.
TEST_F(Transform, TransformFaceKeepsItsOwnAnswers)
{
    CZdDMFT *dmft = Make();
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(dmft->QueryInterface(IID_PPV_ARGS(mft.GetAddressOf())), S_OK);
    EXPECT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), E_NOTIMPL);
    EXPECT_EQ(mft->SetInputType(0, nullptr, 0), E_NOTIMPL);
    ComPtr<IMFAttributes> attrs;
    ASSERT_EQ(mft->GetAttributes(attrs.GetAddressOf()), S_OK);
    UINT32 v = 0;
    EXPECT_EQ(attrs->GetUINT32(MF_TRANSFORM_ASYNC, &v), S_OK);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(attrs->GetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, &v), S_OK);
    EXPECT_EQ(attrs->GetUINT32(MF_SA_D3D_AWARE, &v), S_OK);
    // 32 wide characters leave room for "ZdDeviceMFT" and its terminator.
    WCHAR url[32];
    ASSERT_EQ(attrs->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 32, nullptr), S_OK);
    EXPECT_STREQ(url, L"ZdDeviceMFT");
}

TEST_F(Transform, StartValues)
{
    CZdDMFT *dmft = Make();
    EXPECT_EQ(dmft->GetWorkQueueId(), DWORD(MFASYNC_CALLBACK_QUEUE_MULTITHREADED));
    EXPECT_EQ(dmft->m_extWbTemperature, 2800u);
    EXPECT_EQ(dmft->m_extWbMin, 2800u);
    EXPECT_EQ(dmft->m_extWbMax, 6500u);
    EXPECT_EQ(dmft->m_extWbStep, 10u);
    EXPECT_EQ(dmft->m_dmftChainType, 3u);
    EXPECT_EQ(dmft->m_bNoOwnPrivacyControl, 1);
    EXPECT_EQ(dmft->m_wevoPowerLine, 3u);
    EXPECT_EQ(dmft->m_roiCapabilities, 0x80000003u);
    EXPECT_EQ(dmft->m_osBuildNumber, 22631u);
    EXPECT_TRUE(dmft->m_bWin10After19040);
    EXPECT_FALSE(dmft->IsCrashDetectActive());
    LONGLONG value = 0;
    // E_POINTER is returned even though the out pointer is valid, because no extended unit exists
    // yet.
    EXPECT_EQ(dmft->ExtGetValue(1, &value), E_POINTER); // no extended unit yet
}

// Gives, for each build, the expected number of energy-saver registrations and the expected value
// of the after-19040 flag.
struct BuildCase {
    DWORD build;
    size_t energySaver;
    bool win10After19040;
};

TEST_F(Transform, NotificationsFollowTheBuild)
{
    // The builds bracket two thresholds. 19041 is the first with the flag set, and 26052 is the
    // first with an energy-saver registration. Exactly one display-state registration is expected
    // for every build.
    const BuildCase cases[] = {{17763, 0, false}, {19041, 0, true}, {26051, 0, true}, {26052, 1, true}};
    for (const auto &c : cases) {
        SetBuild(c.build);
        ScopedDmftTrace trace;
        CZdDMFT *dmft = Make();
        EXPECT_TRUE(HasLine(trace, "Current windows version is 10.0." + std::to_string(c.build) + ".2."));
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_CONSOLE_DISPLAY_STATE), 1u) << c.build;
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_ENERGY_SAVER_STATUS), c.energySaver) << c.build;
        // The power library is looked for in the system directory only; this machine has none.
        EXPECT_EQ(platform::EffectivePowerModeRegistrationCount(), 0u);
        EXPECT_EQ(bool(dmft->m_bWin10After19040), c.win10After19040) << c.build;
        // Each instance is released inside the loop and its registrations drop to zero, so release
        // unregisters them.
        m_dmft.Reset();
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_CONSOLE_DISPLAY_STATE), 0u);
        EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_ENERGY_SAVER_STATUS), 0u);
    }
}

// Display states 0 and 2 leave the pending flag at 0, and only state 1 sets it. A notification
// without data logs the GetLastError line.
TEST_F(Transform, DisplayOnSetsThePendingFlagOnly)
{
    CZdDMFT *dmft = Make();
    ScopedDmftTrace trace;
    for (BYTE state : {BYTE(0), BYTE(2)}) {
        platform::FirePowerSetting(GUID_CONSOLE_DISPLAY_STATE, &state, 1);
        EXPECT_EQ(dmft->m_bDisplayOnPending.load(), 0);
    }
    platform::FirePowerSetting(GUID_CONSOLE_DISPLAY_STATE, nullptr, 0, true);
    EXPECT_TRUE(HasLine(trace, "pSetting Null. GetLastError:"));
    BYTE on = 1;
    platform::FirePowerSetting(GUID_CONSOLE_DISPLAY_STATE, &on, 1);
    EXPECT_EQ(dmft->m_bDisplayOnPending.load(), 1);
    EXPECT_TRUE(HasLine(trace, "OnNotifyPowerSetting. Display on"));
}

TEST_F(Transform, EnergySaverTexts)
{
    // 26100 is at least 26052, so the energy-saver setting is registered and can be fired.
    SetBuild(26100);
    Make();
    const struct {
        BYTE data;
        const char *text;
    } cases[] = {{0, "Energy saver is off."},
                 {1, "Energy saver is in standard mode."},
                 {2, "Energy saver is in high savings mode."},
                 {7, "Unknown energy saver status"}};
    for (const auto &c : cases) {
        ScopedDmftTrace trace;
        platform::FirePowerSetting(GUID_ENERGY_SAVER_STATUS, &c.data, 1);
        EXPECT_TRUE(HasLine(trace, "OnNotifyPowerSetting: GUID_ENERGY_SAVER_STATUS"));
        EXPECT_TRUE(HasLine(trace, c.text)) << c.text;
    }
}

// PowerModeCallback is static and is called here with a null context. A named mode is logged by
// its name, and the exact text, punctuation included, is compared. The out-of-range value 9 still
// gives a line that begins with EFFECTIVE_POWER_MODE.
TEST_F(Transform, PowerModeLines)
{
    ScopedDmftTrace trace;
    CZdDMFT::PowerModeCallback(EffectivePowerModeBalanced, nullptr);
    CZdDMFT::PowerModeCallback(static_cast<EFFECTIVE_POWER_MODE>(9), nullptr);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "EFFECTIVE_POWER_MODE：EffectivePowerModeBalanced ");
    EXPECT_EQ(lines[1].rfind("EFFECTIVE_POWER_MODE", 0), 0u);
}

// Builds a CM_NOTIFY_EVENT_DATA in a byte vector: the header up to InstanceId, then the id and a
// terminator. The vector is zero-filled, so the terminator is 0. For example, the id "X" takes the
// header plus 2 * sizeof(WCHAR) bytes.
std::vector<BYTE> InstanceEvent(const std::wstring &id)
{
    const size_t header = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInstance.InstanceId);
    std::vector<BYTE> bytes(header + (id.size() + 1) * sizeof(WCHAR));
    auto *data = reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(bytes.data());
    data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    std::copy(id.begin(), id.end(), data->u.DeviceInstance.InstanceId);
    return bytes;
}

// A started event logs the id and leaves the gone flag at 0. A removal whose size of 4 bytes is
// below the header still sets the gone flag. Refs() stays at 1, so the callback keeps no reference
// after it returns.
TEST_F(Transform, DeviceRemovalSetsTheGoneFlag)
{
    CZdDMFT *dmft = Make();
    ScopedDmftTrace trace;
    auto started = InstanceEvent(L"USB\\VID_04F2&PID_B6CB\\0001");
    CZdDMFT::DeviceNotificationCallback(nullptr, dmft, CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED,
                                        reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(started.data()), DWORD(started.size()));
    EXPECT_EQ(dmft->m_bDeviceGone.load(), 0);
    EXPECT_TRUE(HasLine(trace, "DeviceInstanceStarted: USB\\VID_04F2&PID_B6CB\\0001"));
    // A short event reads no id beyond its bytes.
    CZdDMFT::DeviceNotificationCallback(nullptr, dmft, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED,
                                        reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(started.data()), 4);
    EXPECT_EQ(dmft->m_bDeviceGone.load(), 1);
    EXPECT_TRUE(HasLine(trace, "DeviceInstanceRemoved: \n") || HasLine(trace, "DeviceInstanceRemoved: "));
    EXPECT_EQ(Refs(), 1);
}

// The notification thread ends up holding the last reference, and its Release frees the object on
// that thread. DrainWorkQueues runs before the count is checked, in case freeing is done from a
// work queue.
TEST_F(Transform, LastReferenceInsideANotificationIsDroppedElsewhere)
{
    CZdDMFT *dmft = Make();
    auto removed = InstanceEvent(L"X");
    std::thread system([&] {
        dmft->AddRef();
        m_dmft.Reset(); // the notification's own reference is now the last
        CZdDMFT::DeviceNotificationCallback(nullptr, dmft, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED,
                                            reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(removed.data()),
                                            DWORD(removed.size()));
        dmft->Release();
    });
    system.join();
    platform::DrainWorkQueues();
    EXPECT_EQ(g_objectCount, 0);
}

// The last Release (without Shutdown) while a device notification runs: the callback must not
// take a reference that would be dropped after the object is freed (ASan watches).
TEST_F(Transform, DeviceNotificationDuringTheLastRelease)
{
    const std::wstring id = L"USB\\VID_04F2&PID_B6CB\\RACE";
    // Each of the 300 rounds busy-waits i microseconds before releasing. This moves the release
    // from before the callback starts to after it.
    for (int i = 0; i < 300; ++i) {
        CZdDMFT *dmft = Make();
        CM_NOTIFY_FILTER filter{};
        filter.cbSize = sizeof(filter);
        filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
        std::copy(id.begin(), id.end(), filter.u.DeviceInstance.InstanceId);
        // Registers the notification with the object as its context, as the transform does. The
        // event is then delivered on another thread by FireDeviceInstanceEvent.
        ASSERT_EQ(CM_Register_Notification(&filter, dmft, CZdDMFT::DeviceNotificationCallback, &dmft->m_hDeviceNotify),
                  CR_SUCCESS);
        std::thread system([&] { platform::FireDeviceInstanceEvent(id, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED); });
        // Sweeps the release across the callback's start.
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i);
        while (std::chrono::steady_clock::now() < until) {
        }
        m_dmft.Reset();
        system.join();
        platform::DrainWorkQueues();
        ASSERT_EQ(g_objectCount, 0) << i;
    }
}

// Before Shutdown, GetShutdownStatus answers MF_E_INVALIDREQUEST, and null arguments get
// E_POINTER.
TEST_F(Transform, ShutdownAnswersEverythingWithShutdown)
{
    CZdDMFT *dmft = Make();
    MFSHUTDOWN_STATUS status;
    EXPECT_EQ(dmft->GetShutdownStatus(&status), MF_E_INVALIDREQUEST);
    EXPECT_EQ(dmft->GetShutdownStatus(nullptr), E_POINTER);
    EXPECT_EQ(dmft->GetStreamCount(nullptr, nullptr), E_POINTER);
    // Shutdown removes the power registrations at once. After it, every call answers
    // MF_E_SHUTDOWN, even with null arguments, so the shutdown check comes before the argument
    // check. A second Shutdown also answers MF_E_SHUTDOWN.
    ASSERT_EQ(dmft->Shutdown(), S_OK);
    EXPECT_EQ(platform::PowerSettingRegistrationCount(GUID_CONSOLE_DISPLAY_STATE), 0u);
    EXPECT_EQ(dmft->GetShutdownStatus(&status), S_OK);
    EXPECT_EQ(status, MFSHUTDOWN_COMPLETED);
    EXPECT_EQ(dmft->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(dmft->GetStreamCount(nullptr, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(dmft->KsProperty(nullptr, 0, nullptr, 0, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(dmft->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(dmft->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.GetAddressOf()), MF_E_SHUTDOWN);
    ComPtr<IMFTransform> mft;
    dmft->QueryInterface(IID_PPV_ARGS(mft.GetAddressOf()));
    EXPECT_EQ(mft->GetInputStreamInfo(0, nullptr), MF_E_SHUTDOWN);
    ComPtr<IMFAttributes> attrs;
    EXPECT_EQ(mft->GetAttributes(attrs.GetAddressOf()), MF_E_SHUTDOWN);
}

// QueueEvent and QueueMediaEvent feed one queue, and GetEvent returns the events in the order they
// were queued.
TEST_F(Transform, EventsFlowThroughTheGenerator)
{
    CZdDMFT *dmft = Make();
    ASSERT_EQ(dmft->QueueEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
    ComPtr<IMFMediaEvent> event;
    MFCreateMediaEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr, event.GetAddressOf());
    ASSERT_EQ(dmft->QueueMediaEvent(event.Get()), S_OK);
    ComPtr<IMFMediaEvent> got;
    MediaEventType type = 0;
    ASSERT_EQ(dmft->GetEvent(0, got.GetAddressOf()), S_OK);
    got->GetType(&type);
    EXPECT_EQ(type, DWORD(METransformNeedInput));
    ASSERT_EQ(dmft->GetEvent(0, got.ReleaseAndGetAddressOf()), S_OK);
    got->GetType(&type);
    EXPECT_EQ(type, DWORD(METransformHaveOutput));
}

// The generator on its own.
TEST(MediaEventGenerator, ShutdownAndQueueLifetime)
{
    // On an empty queue, GetEvent with MF_EVENT_FLAG_NO_WAIT answers MF_E_NO_EVENTS_AVAILABLE. A
    // QueryInterface for an unsupported IID leaves unk null.
    ComPtr<CMediaEventGenerator> gen(new CMediaEventGenerator());
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(gen->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);
    IUnknown *unk = nullptr;
    EXPECT_EQ(gen->QueryInterface(IID_IMFMediaEventGenerator, reinterpret_cast<void **>(&unk)), S_OK);
    unk->Release();
    EXPECT_EQ(gen->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(&unk)), E_NOINTERFACE);
    EXPECT_EQ(unk, nullptr);

    // A reader blocked in GetEvent while the queue is shut down and released wakes with
    // MF_E_SHUTDOWN; the queue outlives the call.
    HRESULT readerResult = S_OK;
    std::thread reader([&] {
        ComPtr<IMFMediaEvent> ev;
        readerResult = gen->GetEvent(0, ev.GetAddressOf());
    });
    // The sleep gives the reader time to block. If it has not blocked yet, GetEvent still answers
    // MF_E_SHUTDOWN after the queue is shut down.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gen->ShutdownEventQueue(), S_OK);
    reader.join();
    EXPECT_EQ(readerResult, MF_E_SHUTDOWN);
    EXPECT_EQ(gen->QueueEvent(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(gen->QueueMediaEvent(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(gen->ShutdownEventQueue(), MF_E_SHUTDOWN);
    EXPECT_EQ(gen->CheckShutdown(), MF_E_SHUTDOWN);
}

// Shut-down state asked from one thread while another shuts down (ThreadSanitizer watches).
TEST(MediaEventGenerator, ShutdownStateIsReadUnderTheLock)
{
    ComPtr<CMediaEventGenerator> gen(new CMediaEventGenerator());
    // Polls at most 1000 times and stops at the first answer other than S_OK, so the loop ends
    // whether or not the shutdown is seen.
    std::thread asker([&] {
        for (int i = 0; i < 1000 && gen->CheckShutdown() == S_OK; ++i)
            std::this_thread::yield();
    });
    EXPECT_EQ(gen->ShutdownEventQueue(), S_OK);
    asker.join();
    EXPECT_EQ(gen->CheckShutdown(), MF_E_SHUTDOWN);
}

} // namespace

namespace
{

// Just enough of a transform to be activated.
class FakeDecoder final : public CFakeTransformBase
{
};

// The three class ids differ only in their last byte; they serve as three distinct registrations.
const CLSID kFailingHw = {0x7e570001, 0, 0, {1, 0, 0, 0, 0, 0, 0, 1}};
const CLSID kWorkingHw = {0x7e570001, 0, 0, {1, 0, 0, 0, 0, 0, 0, 2}};
const CLSID kSoftware = {0x7e570001, 0, 0, {1, 0, 0, 0, 0, 0, 0, 3}};

// Registers an MJPG-to-NV12 video decoder on adapter LUID 7. When works is false, create answers
// E_FAIL; otherwise it makes a FakeDecoder and returns it through QueryInterface, then drops its
// own reference.
platform::MftRegistration Decoder(const CLSID &clsid, UINT32 flags, bool works)
{
    platform::MftRegistration r;
    r.clsid = clsid;
    r.category = MFT_CATEGORY_VIDEO_DECODER;
    r.flags = flags;
    r.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    r.outputs = {{MFMediaType_Video, MFVideoFormat_NV12}};
    r.friendlyName = L"test data decoder";
    r.adapterLuid = 7;
    r.create = [works](REFIID riid, void **ppv) -> HRESULT {
        if (!works) return E_FAIL;
        auto *d = new FakeDecoder();
        HRESULT hr = d->QueryInterface(riid, ppv);
        d->Release();
        return hr;
    };
    return r;
}

// Both with no decoder and with only a failing hardware decoder, the check answers S_OK and leaves
// the flag at 0, so an activation failure is not an error. The software decoder is skipped, and
// the working hardware decoder sets the flag to 1.
TEST_F(Transform, HardwareMjpegDecoderCheck)
{
    CZdDMFT *dmft = Make();
    platform::ClearMfts();
    ASSERT_EQ(dmft->CheckHwMjpegDecoderSupport(), S_OK);
    EXPECT_EQ(dmft->m_bHwMjpegDecoderSupported, 0);
    platform::RegisterMft(Decoder(kSoftware, MFT_ENUM_FLAG_SYNCMFT, true)); // not hardware: not looked at
    platform::RegisterMft(Decoder(kFailingHw, MFT_ENUM_FLAG_HARDWARE, false));
    ASSERT_EQ(dmft->CheckHwMjpegDecoderSupport(), S_OK);
    EXPECT_EQ(dmft->m_bHwMjpegDecoderSupported, 0);
    platform::RegisterMft(Decoder(kWorkingHw, MFT_ENUM_FLAG_HARDWARE, true));
    ASSERT_EQ(dmft->CheckHwMjpegDecoderSupport(), S_OK);
    EXPECT_EQ(dmft->m_bHwMjpegDecoderSupported, 1);
    platform::ClearMfts();
}

TEST(MftEnum, FiltersByKindTypeAndAdapter)
{
    platform::ClearMfts();
    platform::RegisterMft(Decoder(kSoftware, MFT_ENUM_FLAG_SYNCMFT, true));
    platform::RegisterMft(Decoder(kWorkingHw, MFT_ENUM_FLAG_HARDWARE, true));
    MFT_REGISTER_TYPE_INFO mjpg = {MFMediaType_Video, MFVideoFormat_MJPG};
    MFT_REGISTER_TYPE_INFO h264 = {MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate **list = nullptr;
    UINT32 n = 0;
    // Releases each activation object, frees the array, and nulls list, so the next enumeration
    // starts clean.
    auto release = [&] {
        for (UINT32 i = 0; i < n; ++i)
            list[i]->Release();
        CoTaskMemFree(list);
        list = nullptr;
    };
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER,
                        MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &mjpg, nullptr,
                        &list, &n),
              S_OK);
    ASSERT_EQ(n, 2u);
    GUID clsid;
    list[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    // With MFT_ENUM_FLAG_SORTANDFILTER, the hardware decoder comes before the software one.
    EXPECT_EQ(clsid, kWorkingHw); // hardware first when sorted
    release();
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT, &h264, nullptr, &list, &n), S_OK);
    // When nothing matches, the count is 0 and no array is allocated.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list, nullptr);
    ComPtr<IMFAttributes> attrs;
    MFCreateAttributes(attrs.GetAddressOf(), 1);
    uint64_t otherLuid = 8;
    attrs->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8 *>(&otherLuid), 8);
    // Only hardware decoders whose adapter LUID matches the blob are listed: 8 finds none and 7
    // finds the working decoder.
    ASSERT_EQ(MFTEnum2(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_HARDWARE, &mjpg, nullptr, attrs.Get(), &list, &n),
              S_OK);
    EXPECT_EQ(n, 0u); // another adapter's decoder
    uint64_t luid = 7;
    attrs->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<UINT8 *>(&luid), 8);
    ASSERT_EQ(MFTEnum2(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_HARDWARE, &mjpg, nullptr, attrs.Get(), &list, &n),
              S_OK);
    ASSERT_EQ(n, 1u);
    ComPtr<IMFTransform> decoder;
    EXPECT_EQ(list[0]->ActivateObject(IID_PPV_ARGS(decoder.GetAddressOf())), S_OK);
    release();
    platform::ClearMfts();
}

} // namespace
