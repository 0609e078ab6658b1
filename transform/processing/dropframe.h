// The frame path's own result for a frame it drops: a processor answers it to end the frame's
// run, and the pin counts it; it never reaches the pipeline.
#pragma once

#include <windows.h>

inline constexpr HRESULT E_DROPFRAME = HRESULT(0x8FFFFFFEL);
