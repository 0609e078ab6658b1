// Lid-switch source behind RegisterPowerSettingNotification(GUID_LIDSWITCH_STATE_CHANGE).
#pragma once

#include <string>

#include <windef.h>

namespace platform
{

// Delivers a lid-switch change (0 closed, else open) to every registration at once, as the
// lid watcher does when the state it polls changes.
void FireLidSwitch(DWORD state);

// What the lid watcher polls every 500 ms: $CAMLUMEN_LID_STATE when set, else the first
// /proc/acpi/button/lid/*/state, else the first /dev/input/event* with a lid switch (SW_LID);
// empty when there is none (no lid events then).
std::string LidStatePath();

// "state:      open" / "closed" as the kernel writes them, or a bare "open", "closed", "1", "0".
bool ParseLidState(const std::string &text, DWORD *state);

} // namespace platform
