// Debugger output. There is no debugger to attach to here: lines go to the process's debug
// sink, which writes them to stderr unless a test installs its own (platform/debugout.h).
#pragma once

#include "windef.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
#define OutputDebugString OutputDebugStringW
