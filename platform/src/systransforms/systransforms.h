// Factories of the system transforms.
#pragma once

#include <unknwn.h>

namespace systf
{

HRESULT CreateMjpegDecoder(REFIID riid, void **ppv);
// Asynchronous, hands out texture-like samples.
HRESULT CreateHardwareMjpegDecoder(REFIID riid, void **ppv);
HRESULT CreateVideoProcessor(REFIID riid, void **ppv);
HRESULT CreateSampleCopier(REFIID riid, void **ppv);

} // namespace systf
