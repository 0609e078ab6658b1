// Device nodes, device-interface keys and properties, device notifications.
#include <atomic>
#include <thread>

#include <cfgmgr32.h>
#include <gtest/gtest.h>
#include <platform/devices.h>
#include <windows.h>

#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

const std::wstring kPath =
    L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL";
const DEVPROPKEY kMepKey = {{0x6EDC630D, 0xC2E3, 0x43B7, {0xB2, 0xD1, 0x20, 0x52, 0x5A, 0x1A, 0xF1, 0x20}}, 4};

} // namespace

TEST(DeviceInterfaces, KeyPathFromInterfacePath)
{
    struct Case {
        std::wstring path;
        bool ok;
        std::wstring key;
    } cases[] = {
        {kPath, true,
         L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4F5B-9B55-B94699C46E44}\\##?#USB#VID_04F2&"
         L"PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\#GLOBAL"},
        {L"\\\\?\\USB#VID_1#2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", true,
         L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\##?#USB#VID_1#2#"
         L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\#"},
        {L"USB#VID_1#2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", false, L""},
        {L"\\\\?\\USB#VID_1#2#{not-a-guid}\\GLOBAL", false, L""},
        {L"\\\\?\\USB#VID_1#2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\A\\B", false, L""},
        {L"\\\\?\\{65e8773d-8f56-11d0-a3b9-00a0c9223196}", false, L""},
        {L"\\\\?\\" + std::wstring(300, L'X') + L"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}", false, L""},
    };
    for (const Case &c : cases) {
        std::wstring key;
        EXPECT_EQ(platform::DeviceInterfaceKeyPath(c.path, &key), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(key, c.key);
        }
    }
}

TEST(DeviceInterfaces, OpenInterfaceKey)
{
    TempRegistry reg;
    HKEY key = nullptr;
    // Before the interface exists, a well-formed path gives CR_NO_SUCH_DEVICE_INTERFACE, text that
    // is not an interface path gives CR_INVALID_DATA, and flags of 1 give CR_INVALID_FLAG.
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kPath.c_str(), KEY_QUERY_VALUE, RegDisposition_OpenExisting, &key, 0),
              CONFIGRET(CR_NO_SUCH_DEVICE_INTERFACE));
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(L"garbage", KEY_QUERY_VALUE, RegDisposition_OpenExisting, &key, 0),
              CONFIGRET(CR_INVALID_DATA));
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kPath.c_str(), KEY_QUERY_VALUE, RegDisposition_OpenExisting, &key, 1),
              CONFIGRET(CR_INVALID_FLAG));
    ASSERT_EQ(platform::AddDeviceInterface(kPath), ERROR_SUCCESS);
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(kPath.c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, RegDisposition_OpenExisting,
                                            &key, 0),
              CONFIGRET(CR_SUCCESS));
    DWORD v = 0x01050102;
    ASSERT_EQ(RegSetValueExW(key, L"FSColorInfoOverride", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The same interface by a lower-case path reads the value back, through a read-only handle.
    std::wstring lower = kPath;
    // The lower-cased path, GUID included, still reaches the interface that was added under the
    // mixed-case path.
    for (wchar_t &c : lower)
        c = wchar_t(towlower(c));
    ASSERT_EQ(CM_Open_Device_Interface_KeyW(lower.c_str(), KEY_QUERY_VALUE, RegDisposition_OpenExisting, &key, 0),
              CONFIGRET(CR_SUCCESS));
    DWORD read = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, L"FSColorInfoOverride", nullptr, nullptr, reinterpret_cast<BYTE *>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, v);
    // The handle was opened with KEY_QUERY_VALUE only, so setting a value through it is denied.
    EXPECT_EQ(RegSetValueExW(key, L"X", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(platform::RemoveDeviceInterface(kPath), ERROR_SUCCESS);
    // Even RegDisposition_OpenAlways does not bring back a removed interface.
    EXPECT_EQ(CM_Open_Device_Interface_KeyW(kPath.c_str(), KEY_QUERY_VALUE, RegDisposition_OpenAlways, &key, 0),
              CONFIGRET(CR_NO_SUCH_DEVICE_INTERFACE));
}

TEST(DeviceInterfaces, Properties)
{
    TempRegistry reg;
    DEVPROPTYPE type = 0;
    BYTE value = 0;
    ULONG size = 1;
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kPath.c_str(), &kMepKey, &type, &value, &size, 0),
              CONFIGRET(CR_NO_SUCH_DEVICE_INTERFACE));
    ASSERT_EQ(platform::AddDeviceInterface(kPath), ERROR_SUCCESS);
    // The interface exists but has no such property yet, which gives CR_NO_SUCH_VALUE rather than
    // the missing-interface error.
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kPath.c_str(), &kMepKey, &type, &value, &size, 0),
              CONFIGRET(CR_NO_SUCH_VALUE));
    DEVPROP_BOOLEAN yes = DEVPROP_TRUE;
    ASSERT_EQ(platform::SetDeviceInterfaceProperty(kPath, kMepKey, DEVPROP_TYPE_BOOLEAN, &yes, 1), ERROR_SUCCESS);
    ASSERT_EQ(CM_Get_Device_Interface_PropertyW(kPath.c_str(), &kMepKey, &type, &value, &size, 0),
              CONFIGRET(CR_SUCCESS));
    EXPECT_EQ(type, DEVPROPTYPE(DEVPROP_TYPE_BOOLEAN));
    EXPECT_EQ(size, 1u);
    // DEVPROP_TRUE is stored as the byte 0xFF, and type and size come back as they were set.
    EXPECT_EQ(value, 0xFF);
    DWORD word = 7;
    DEVPROPKEY other = kMepKey;
    other.pid = 5;
    ASSERT_EQ(platform::SetDeviceInterfaceProperty(kPath, other, DEVPROP_TYPE_UINT32, &word, 4), ERROR_SUCCESS);
    size = 1;
    // Only 1 byte is offered for a 4-byte UINT32, so the call fails with CR_BUFFER_SMALL and
    // writes the needed 4 into size.
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kPath.c_str(), &other, &type, &value, &size, 0),
              CONFIGRET(CR_BUFFER_SMALL));
    EXPECT_EQ(size, 4u);
    // A null buffer with a nonzero size is CR_INVALID_POINTER, not a size query.
    EXPECT_EQ(CM_Get_Device_Interface_PropertyW(kPath.c_str(), &other, &type, nullptr, &size, 0),
              CONFIGRET(CR_INVALID_POINTER));
}

TEST(DeviceNodes, Locate)
{
    TempRegistry reg;
    DEVINST inst = 123;
    wchar_t id[] = L"USB\\VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000";
    // An unknown id gives CR_NO_SUCH_DEVNODE; after AddDeviceNode, the same id or its lower-case
    // form locates one DEVINST, and that value is above 1.
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, id, CM_LOCATE_DEVNODE_NORMAL), CONFIGRET(CR_NO_SUCH_DEVNODE));
    ASSERT_EQ(platform::AddDeviceNode(id), ERROR_SUCCESS);
    ASSERT_EQ(CM_Locate_DevNodeW(&inst, id, CM_LOCATE_DEVNODE_NORMAL), CONFIGRET(CR_SUCCESS));
    DEVINST again = 0;
    wchar_t lower[] = L"usb\\vid_04f2&pid_b6cb&mi_00\\6&1a2b3c4d&0&0000";
    ASSERT_EQ(CM_Locate_DevNodeW(&again, lower, 0), CONFIGRET(CR_SUCCESS));
    EXPECT_EQ(again, inst);
    EXPECT_GT(inst, 1u);
    // The doubled backslash leaves an empty component, which makes the id invalid; flags of 0x100
    // are refused on their own.
    wchar_t bad[] = L"USB\\\\X";
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, bad, 0), CONFIGRET(CR_INVALID_DEVICE_ID));
    EXPECT_EQ(CM_Locate_DevNodeW(&inst, id, 0x100), CONFIGRET(CR_INVALID_FLAG));
}

namespace
{

// Written by OnDevice on the delivering thread and read by the test afterwards; calls and
// lastAction are atomic, while lastId and thread are read only after FireDeviceInstanceEvent has
// returned.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> lastAction{-1};
    std::wstring lastId;
    std::thread::id thread;
    HCMNOTIFICATION self = nullptr;
    bool unregisterInside = false;
};

// Records the event into the Seen passed as context and, when unregisterInside is set, unregisters
// its own handle from within the call; it returns 0.
DWORD CALLBACK OnDevice(HCMNOTIFICATION h, PVOID context, CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                        DWORD size)
{
    auto *seen = static_cast<Seen *>(context);
    seen->lastId = data->u.DeviceInstance.InstanceId;
    seen->thread = std::this_thread::get_id();
    seen->lastAction = action;
    ++seen->calls;
    EXPECT_GE(size, sizeof(CM_NOTIFY_EVENT_DATA));
    if (seen->unregisterInside) {
        EXPECT_EQ(CM_Unregister_Notification(h), CONFIGRET(CR_SUCCESS));
    }
    return 0;
}

} // namespace

TEST(DeviceNotifications, InstanceEventsReachTheirRegistration)
{
    Seen seen;
    CM_NOTIFY_FILTER filter = {};
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    wcscpy(filter.u.DeviceInstance.InstanceId, L"USB\\VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000");
    HCMNOTIFICATION h = nullptr;
    ASSERT_EQ(CM_Register_Notification(&filter, &seen, OnDevice, &h), CONFIGRET(CR_SUCCESS));

    // The lower-case id still matches the filter's mixed-case id, and the return value counts the
    // callbacks run, here 1. Seen is read right after the call, so delivery must have finished by
    // the time it returns.
    EXPECT_EQ(platform::FireDeviceInstanceEvent(L"usb\\vid_04f2&pid_b6cb&mi_00\\6&1a2b3c4d&0&0000",
                                                CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED),
              1);
    EXPECT_EQ(seen.lastAction, int(CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED));
    EXPECT_EQ(seen.lastId, L"usb\\vid_04f2&pid_b6cb&mi_00\\6&1a2b3c4d&0&0000");
    EXPECT_NE(seen.thread, std::this_thread::get_id()) << "delivered on a system thread";
    // An id that matches no filter reaches no callback.
    EXPECT_EQ(platform::FireDeviceInstanceEvent(L"USB\\OTHER\\1", CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED), 0);

    ASSERT_EQ(CM_Unregister_Notification(h), CONFIGRET(CR_SUCCESS));
    // A handle that was already unregistered is invalid, and events for its id reach nobody, so
    // calls stays at 1.
    EXPECT_EQ(CM_Unregister_Notification(h), CONFIGRET(CR_INVALID_DATA));
    EXPECT_EQ(
        platform::FireDeviceInstanceEvent(filter.u.DeviceInstance.InstanceId, CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED),
        0);
    EXPECT_EQ(seen.calls, 1);

    // Unregistering from inside the callback ends further calls without hanging.
    Seen inside;
    inside.unregisterInside = true;
    ASSERT_EQ(CM_Register_Notification(&filter, &inside, OnDevice, &h), CONFIGRET(CR_SUCCESS));
    EXPECT_EQ(
        platform::FireDeviceInstanceEvent(filter.u.DeviceInstance.InstanceId, CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED),
        1);
    // The callback unregistered itself during the first event, so the second event finds no
    // registration.
    EXPECT_EQ(
        platform::FireDeviceInstanceEvent(filter.u.DeviceInstance.InstanceId, CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED),
        0);

    CM_NOTIFY_FILTER bad = filter;
    // Registration checks cbSize: the same filter with cbSize changed to 416 is refused with
    // CR_INVALID_DATA.
    bad.cbSize = 416;
    EXPECT_EQ(CM_Register_Notification(&bad, &seen, OnDevice, &h), CONFIGRET(CR_INVALID_DATA));
}
