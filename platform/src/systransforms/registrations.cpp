// The system transforms as the transform table lists them.
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include <mfapi.h>

#include "systransforms.h"

namespace systf
{

// Builds a fresh list on every call, in a fixed order: MJPEG decoder, video processor, colour
// converter. RegisterHardwareMjpegDecoder depends on the decoder coming first because it takes
// front().
std::vector<platform::MftRegistration> SystemTransformRegistrations()
{
    // The same seven subtypes, in the same order, as the kSubtypes table that CVideoProcessor
    // enumerates and checks against.
    const std::vector<MFT_REGISTER_TYPE_INFO> uncompressed = {
        {MFMediaType_Video, MFVideoFormat_NV12},  {MFMediaType_Video, MFVideoFormat_YUY2},
        {MFMediaType_Video, MFVideoFormat_I420},  {MFMediaType_Video, MFVideoFormat_IYUV},
        {MFMediaType_Video, MFVideoFormat_RGB32}, {MFMediaType_Video, MFVideoFormat_ARGB32},
        {MFMediaType_Video, MFVideoFormat_RGB24}};
    std::vector<platform::MftRegistration> list;
    platform::MftRegistration decoder;
    decoder.clsid = CLSID_MJPEGDecoderMFT;
    decoder.category = MFT_CATEGORY_VIDEO_DECODER;
    decoder.flags = MFT_ENUM_FLAG_SYNCMFT;
    decoder.inputs = {{MFMediaType_Video, MFVideoFormat_MJPG}};
    // The software decoder offers three outputs, against the processor's seven.
    decoder.outputs = {{MFMediaType_Video, MFVideoFormat_NV12},
                       {MFMediaType_Video, MFVideoFormat_YUY2},
                       {MFMediaType_Video, MFVideoFormat_I420}};
    decoder.friendlyName = L"MJPEG Decoder MFT";
    decoder.create = CreateMjpegDecoder;
    list.push_back(decoder);

    platform::MftRegistration processor;
    processor.clsid = CLSID_VideoProcessorMFT;
    processor.category = MFT_CATEGORY_VIDEO_PROCESSOR;
    processor.flags = MFT_ENUM_FLAG_SYNCMFT;
    processor.inputs = uncompressed;
    processor.outputs = uncompressed;
    processor.friendlyName = L"Microsoft Video Processor MFT";
    processor.create = CreateVideoProcessor;
    list.push_back(processor);

    // The colour converter is the processor without geometry changes.
    platform::MftRegistration converter = processor;
    // Only the class id and name change. Category, flags, both type lists and the factory are
    // inherited, so this entry also creates a CVideoProcessor.
    converter.clsid = CLSID_CColorConvertDMO;
    converter.friendlyName = L"Color Converter MFT";
    list.push_back(converter);
    return list;
}

// Class ids creatable whatever the table holds, as COM registration is separate from it.
HRESULT CreateSystemClass(REFCLSID clsid, REFIID riid, void **ppv)
{
    // Both processor ids go to one factory, matching the converter entry above. Any other id is
    // reported as a class that is not registered.
    if (clsid == CLSID_VideoProcessorMFT || clsid == CLSID_CColorConvertDMO) return CreateVideoProcessor(riid, ppv);
    if (clsid == CLSID_MJPEGDecoderMFT) return CreateMjpegDecoder(riid, ppv);
    return REGDB_E_CLASSNOTREG;
}

} // namespace systf

namespace platform
{

void RegisterSystemTransforms()
{
    // Each entry is registered in list order.
    for (const auto &r : systf::SystemTransformRegistrations())
        RegisterMft(r);
}

void RegisterHardwareMjpegDecoder(uint64_t adapterLuid)
{
    // Starts from the software decoder entry so its category and MJPEG input carry over. The
    // outputs are then narrowed to NV12 and YUY2, leaving I420 out.
    MftRegistration decoder = systf::SystemTransformRegistrations().front();
    decoder.clsid = kHardwareMjpegDecoderClsid;
    // The hardware flag replaces the synchronous flag, which matches the header's note that this
    // decoder is asynchronous.
    decoder.flags = MFT_ENUM_FLAG_HARDWARE;
    decoder.adapterLuid = adapterLuid;
    decoder.friendlyName = L"Simulated Hardware MJPEG Decoder";
    decoder.outputs = {{MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_YUY2}};
    decoder.create = systf::CreateHardwareMjpegDecoder;
    RegisterMft(decoder);
}

} // namespace platform
