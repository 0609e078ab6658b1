// The registry store the service keeps its settings in, checked once at program start.
#pragma once

#include <string>

// Empty when the store can be opened and written; else one line saying what is wrong.
std::string UnusableStoreLine();
// Writes that line, if any, on standard error. The service runs on without its settings.
void ReportUnusableStore();
