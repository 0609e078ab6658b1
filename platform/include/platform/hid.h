// Test seam of the HID table.
#pragma once

#include <hidapi_table.h>

namespace platform
{
// Installs a table (nullptr restores the default). The caller keeps it alive.
void SetHidApi(const HidApiTable *table);
} // namespace platform
