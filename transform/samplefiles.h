// Debug dumps of samples (with the Media Foundation stand-in).
#pragma once

#include <mfobjects.h>

// Writes the sample's bytes into the dump folder under a name made of `tag`, the format and
// size of `currentType` (the pin's current media type) and the sample time. E_FAIL when the
// sample's bytes cannot be reached; a failed file write is only logged.
HRESULT SaveSampleToFile(IMFSample *sample, IMFMediaType *currentType, const char *tag);
