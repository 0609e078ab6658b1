// Debug dumps of samples (with the Media Foundation stand-in).
#pragma once

#include <mfobjects.h>

// Writes the sample's bytes into the dump folder under a name made of `tag`, the format and
// size of `currentType` (the pin's current media type) and the sample time. E_FAIL when the
// sample's bytes cannot be reached; a failed file write is only logged.
HRESULT SaveSampleToFile(IMFSample *sample, IMFMediaType *currentType, const char *tag);

// Nothing calls this. Writes the sample's bytes to `fileName` (a plain name) in the dump folder; a
// YUY2 frame goes through the YUY2-to-RGB24 converter first when one is installed. E_FAIL when the
// bytes cannot be reached, converted or written.
HRESULT SaveMediaSampleToFile(IMFMediaType *type, IMFSample *sample, const char *fileName);
