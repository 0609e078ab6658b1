// Test seam of the power stand-in: registrations can be counted and notifications fired.
#pragma once

#include <cstddef>

#include <powersetting.h>

namespace platform
{

// Live callback registrations for a power setting.
size_t PowerSettingRegistrationCount(REFGUID setting);
// Live effective-power-mode registrations.
size_t EffectivePowerModeRegistrationCount();

// Delivers a POWERBROADCAST_SETTING with `data` to every registration of `setting`, on one
// separate thread as the system would, and returns when all callbacks have returned. A null
// `data` with `nullSetting` hands the callbacks a null setting pointer.
void FirePowerSetting(REFGUID setting, const void *data, DWORD size, bool nullSetting = false);
// Delivers `mode` to every effective-power-mode registration, likewise.
void FireEffectivePowerMode(int mode);

} // namespace platform
