// Event provider header: the system traces through the classic message form of evntrace.h;
// this header carries the shared level names and brings that form in.
#pragma once

#include "evntrace.h"

#define WINEVENT_LEVEL_LOG_ALWAYS 0
#define WINEVENT_LEVEL_CRITICAL 1
#define WINEVENT_LEVEL_ERROR 2
#define WINEVENT_LEVEL_WARNING 3
#define WINEVENT_LEVEL_INFO 4
#define WINEVENT_LEVEL_VERBOSE 5
