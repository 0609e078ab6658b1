// camhost list: the simulated cameras, the transform's streams on each and every type a stream
// offers, grouped by format and size as v4l2-ctl --list-formats-ext groups them.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <ksmedia.h>
#include <mfapi.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "commands.h"
#include "frameformat.h"
#include "pipeline.h"
#include "transform_library.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The same class identifier the other commands ask for.
DEFINE_GUID(CLSID_ZdDMFT_List, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

// Each entry is one simulated camera to list. `ir` selects the IR interface profile derived from
// the colour camera's profile.
struct Camera {
    const char *option; // --camera value
    const char *label;
    bool ir;
};
const Camera kCameras[] = {{"colour", "colour camera", false}, {"ir", "IR camera", true}};

// Returns "no category" when the stream's attributes or their category cannot be read, and "other
// category" for a category missing from the table.
std::string CategoryName(IMFDeviceTransform *transform, DWORD stream)
{
    static const struct {
        const GUID *category;
        const char *name;
    } kNames[] = {{&PINNAME_VIDEO_CAPTURE, "capture"},
                  {&PINNAME_VIDEO_PREVIEW, "preview"},
                  {&PINNAME_VIDEO_STILL, "still"},
                  {&PINNAME_IMAGE, "photo"}};
    ComPtr<IMFAttributes> attributes;
    GUID category = GUID_NULL;
    if (FAILED(transform->GetOutputStreamAttributes(stream, attributes.GetAddressOf())) || !attributes ||
        FAILED(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category)))
        return "no category";
    for (const auto &n : kNames)
        if (IsEqualGUID(*n.category, category)) return n.name;
    return "other category";
}

std::string RateText(const FrameFormat &f)
{
    // A zero numerator means the type has no rate. Otherwise %g prints at most six significant
    // digits: 30000/1001 prints "29.97 fps (30000/1001)".
    if (!f.fpsNumerator) return "no rate";
    char text[64];
    std::snprintf(text, sizeof(text), "%g fps (%u/%u)", double(f.fpsNumerator) / f.fpsDenominator, f.fpsNumerator,
                  f.fpsDenominator);
    return text;
}

// One stream's types: each format once, its sizes under it, each size's rates under that; the
// index is the position in the offered list (the order --format/--size/--fps choose by).
void PrintTypes(const std::vector<FrameFormat> &offered)
{
    // Formats, and sizes within a format, are kept in the order they first appear in the list.
    std::vector<std::string> formats;
    for (const FrameFormat &f : offered)
        if (std::find(formats.begin(), formats.end(), SubtypeName(f.subtype)) == formats.end())
            formats.push_back(SubtypeName(f.subtype));
    for (const std::string &format : formats) {
        std::printf("      %s\n", format.c_str());
        std::vector<std::string> sizes;
        for (const FrameFormat &f : offered) {
            const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
            if (SubtypeName(f.subtype) == format && std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
        }
        for (const std::string &size : sizes) {
            std::printf("        %s\n", size.c_str());
            // The whole list is scanned again so each rate keeps its index in `offered`, the index
            // the selection options use, not its position under the heading.
            for (size_t i = 0; i < offered.size(); ++i) {
                const FrameFormat &f = offered[i];
                if (SubtypeName(f.subtype) == format &&
                    std::to_string(f.width) + "x" + std::to_string(f.height) == size)
                    std::printf("          %-24s [%zu]\n", RateText(f).c_str(), i);
            }
        }
    }
}

bool ListCamera(IClassFactory *factory, const Camera &camera)
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    if (camera.ir) profile = sim::SimProfile::IrInterfaceOf(profile);
    auto device = sim::SimCamera::Create(profile);
    CPipeline pipeline;
    // The camera's heading line is printed after Create, so a start-up failure appears under the
    // camera it belongs to.
    HRESULT hr = pipeline.Create(factory, device.Get());
    std::printf("%s (--camera %s), simulated %04X:%04X\n", camera.label, camera.option, profile.usbVid, profile.usbPid);
    if (FAILED(hr)) {
        std::printf("  cannot start the transform: %s: %s\n", pipeline.LastErrorCall(), HrText(hr).c_str());
        return false;
    }
    bool ok = true;
    for (DWORD stream = 0; stream < pipeline.OutputStreamCount(); ++stream) {
        std::vector<ComPtr<IMFMediaType>> types;
        hr = pipeline.OutputTypes(stream, &types);
        std::printf("  stream %u (--stream %u): %s\n", stream, stream,
                    CategoryName(pipeline.Transform(), stream).c_str());
        if (FAILED(hr)) {
            std::printf("    cannot read its types: %s\n", HrText(hr).c_str());
            ok = false;
            continue;
        }
        // Types that ReadFrameFormat rejects are left out of the count and the indices.
        std::vector<FrameFormat> offered;
        for (const auto &type : types) {
            FrameFormat f;
            if (ReadFrameFormat(type.Get(), &f)) offered.push_back(f);
        }
        std::printf("    %zu %s offered\n", offered.size(), offered.size() == 1 ? "type" : "types");
        PrintTypes(offered);
    }
    // Shutdown runs even after a stream failed, because it is evaluated before `ok`; its failure
    // also marks the camera failed.
    ok = SUCCEEDED(pipeline.Shutdown()) && ok;
    return ok;
}

} // namespace

int RunList(const HostOptions &options)
{
    TransformLibrary library;
    if (!library.LoadOrSay(options.library)) return 1;
    bool ok = true;
    {
        ComPtr<IClassFactory> factory;
        HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_List, IID_IClassFactory,
                                               reinterpret_cast<void **>(factory.GetAddressOf()));
        if (FAILED(hr)) {
            std::fprintf(stderr, "camhost list: DllGetClassObject failed, hr = %s\n", HrText(hr).c_str());
            return 1;
        }
        MFStartup(MF_VERSION);
        for (const Camera &camera : kCameras)
            ok = ListCamera(factory.Get(), camera) && ok;
        MFShutdown();
    }
    // The factory's block has closed by now, so the factory is released before the library is
    // unloaded.
    library.Unload();
    std::fflush(stdout);
    return ok ? 0 : 1;
}
