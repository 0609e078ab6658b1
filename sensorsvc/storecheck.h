// The registry store the service keeps its settings in, checked once at program start.
#pragma once

#include <string>

#include <windows.h>

// Empty when the store can be opened and written; else one line saying what is wrong.
std::string UnusableStoreLine();
// Writes that line, if any, on standard error. The service runs on without its settings.
void ReportUnusableStore();
// A write of `what` (the trace switch, the version stamp) that the store refused after start: the
// store's problem is named on standard error, once per run (the start's line counts).
void ReportRefusedStoreWrite(LONG status, const char *what);
