// Raw YUV test files: the frame reader over a file of any length with any frame size.
#include <vector>

#include "fuzz_support.h"
#include "processing/yuvfilereader.h"

namespace
{

void Seeds(const fuzzsupport::SeedSink &add)
{
    fuzzsupport::Output two;
    two.U32(24).U8(3).U16(24);
    two.Raw(fuzzsupport::Bytes(48, 0x80)); // two 4x4 NV12 frames
    add("two-frames", two.Get());
    fuzzsupport::Output partial;
    partial.U32(24).U8(1).U16(30).Raw(fuzzsupport::Bytes(30, 0x10));
    add("partial-frame", partial.Get());
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const uint64_t frameSize = in.U32() % 100000;
    const unsigned reads = in.U8() % 8;
    const size_t length = in.U16();
    const std::string path = fuzzsupport::WriteScratchFile("frames.yuv", in.Rest());
    YUVFileReader reader(path.c_str(), frameSize);
    std::vector<uint8_t> buffer(length ? length : 1);
    for (unsigned i = 0; i < reads; ++i)
        reader.readFrame(i * 7, buffer.data(), length);
    return 0;
}
