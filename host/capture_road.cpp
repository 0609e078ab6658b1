/*
 * Names the road frames take through the transform by comparing the input type currently set on it
 * with the chosen output type, and lets the pipeline fetch that input type.
 */
#include "capture_road.h"

#include <mfapi.h>
#include <wrl/client.h>

#include "frameformat.h"
#include "pipeline.h"

// The subtype decides between decoder (MJPG or H264 input) and conversion, and a size change
// appends size adaptation. For example, MJPG 1920x1080 in and NV12 1280x720 out gives "decoder +
// size adaptation: ...". A missing or unreadable type gives "unknown".
std::string DescribeRoad(IMFMediaType *input, IMFMediaType *output)
{
    FrameFormat in, out;
    if (!input || !output || !ReadFrameFormat(input, &in) || !ReadFrameFormat(output, &out)) return "unknown";
    auto sized = [](const FrameFormat &f) {
        return SubtypeName(f.subtype) + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
    };
    const bool sameFormat = IsEqualGUID(in.subtype, out.subtype);
    const bool sameSize = in.width == out.width && in.height == out.height;
    if (sameFormat && sameSize) return "pass-through: " + sized(in);
    std::string road;
    if (!sameFormat)
        road = IsEqualGUID(in.subtype, MFVideoFormat_MJPG) || IsEqualGUID(in.subtype, MFVideoFormat_H264)
                   ? "decoder"
                   : "conversion";
    if (!sameSize) road += road.empty() ? "size adaptation" : " + size adaptation";
    return road + ": " + sized(in) + " -> " + sized(out);
}

HRESULT CPipeline::InputType(IMFMediaType **type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    // *type is cleared first so callers see null on any failure; without a transform the result is
    // MF_E_NOT_INITIALIZED.
    return m_transform ? m_transform->GetInputCurrentType(m_inputStream, type) : MF_E_NOT_INITIALIZED;
}
