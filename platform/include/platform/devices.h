// Device interfaces, device nodes and device notifications for tests and the host.
//
// Registry layout (below HKEY_LOCAL_MACHINE), as Windows keeps it:
//   SYSTEM\CurrentControlSet\Enum\<instance id>                     a device node (CM_Locate_DevNodeW)
//   SYSTEM\CurrentControlSet\Control\DeviceClasses\{class}\##?#<link>\#<reference>
//                                                                   a device interface; its
//       \Device Parameters                                          value key (CM_Open_Device_Interface_KeyW)
//       \Properties\{fmtid}\<pid as 4 hex digits>                   a property: "Type" (REG_DWORD), "Data"
// where the interface path \\?\<link>\<reference> has <link> = USB#VID_...#<instance>#{class}.
#pragma once

#include <string>

#include <cfgmgr32.h>

namespace platform
{

// The interface's key path below HKLM; false when `devicePath` is not an interface path.
bool DeviceInterfaceKeyPath(const std::wstring &devicePath, std::wstring *keyPath);
// Registers the interface (its key and an empty Device Parameters key) / removes it.
LONG AddDeviceInterface(const std::wstring &devicePath);
LONG RemoveDeviceInterface(const std::wstring &devicePath);
// Registers a device node record (its Enum key) so CM_Locate_DevNodeW finds it.
LONG AddDeviceNode(const std::wstring &instanceId);
LONG SetDeviceInterfaceProperty(const std::wstring &devicePath, const DEVPROPKEY &key, DEVPROPTYPE type,
                                const void *data, ULONG size);

// Delivers a device-instance or device-interface event to every matching registration, on a
// thread of its own as the system does, and returns when every callback has returned. Returns
// how many callbacks ran.
int FireDeviceInstanceEvent(const std::wstring &instanceId, CM_NOTIFY_ACTION action);
int FireDeviceInterfaceEvent(const GUID &classGuid, const std::wstring &symbolicLink, CM_NOTIFY_ACTION action);

} // namespace platform
