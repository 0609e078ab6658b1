// The Windows base API subset the system uses. Area headers (registry, modules, tracing...)
// are included from here as on Windows.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "guiddef.h"
#include "errhandlingapi.h"
#include "interlockedapi.h"
#include "synchapi.h"
#include "processthreadsapi.h"
#include "sysinfoapi.h"
#include "stringapiset.h"
#if __has_include("libloaderapi.h")
#include "libloaderapi.h"
#endif
#if __has_include("winreg.h")
#include "winreg.h"
#endif
