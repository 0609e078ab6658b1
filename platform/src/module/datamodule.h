// Modules loaded as data files: PE images read for their resources only.
#pragma once

#include <windows.h>

namespace platform
{

// `path` is UTF-8. Sets the last error and returns null on failure.
HMODULE LoadDataModule(const char *path, DWORD flags);
BOOL FreeDataModule(HMODULE module);

} // namespace platform
