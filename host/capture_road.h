// Which road a stream's frames take through the transform, told from the input type the camera
// runs and the output type the pipeline asked for: pass-through, decoder (MJPG in, raw out),
// conversion (another raw format) and size adaptation (another size).
#pragma once

#include <string>

#include <mfobjects.h>

// "decoder: MJPG 1920x1080 -> NV12 1920x1080", "pass-through: YUY2 640x480", ...
std::string DescribeRoad(IMFMediaType *input, IMFMediaType *output);
