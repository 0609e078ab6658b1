// PE images: the resource reader over the bytes, then the data-module loader and the library's
// resource read over the same bytes as a file.
#include <string>

#include <windows.h>

#include "fuzz_support.h"
#include "peres/peres.h"
#include "support/pe_builder.h"
#include "runtime/systemfacts.h"

namespace
{

void Seeds(const fuzzsupport::SeedSink &add)
{
    using namespace pebuild;
    Layout layout;
    add("sample", PeImage(ResourceSection(SampleResources(), layout)));
    add("named-type", PeImage(ResourceSection({{"CFG", 0, 101, 0, {'[', 'n', 'e', 't', ']'}}}, layout)));
    add("version-only", PeImage(ResourceSection({{"", 16, 1, 0, VersionBlob()}}, layout)));
    // Directories whose entries share long names or tables (the reader refuses them after bounded work).
    for (const HostileImage &hostile : SharedNameImages())
        add(hostile.name, hostile.image);
    add("shared-subtables", SharedSubtableImage());
}

void ReadImage(const fuzzsupport::Bytes &bytes)
{
    try {
        const peres::Image image = peres::Image::Parse(bytes);
        for (const peres::Resource &res : image.Resources()) {
            const auto data = image.Data(res);
            if (!res.type.isName && res.type.id == peres::kRtVersion) peres::ParseVersionInfo(data);
        }
        image.Find("WEIGHTS", 107, 1028);
    } catch (const peres::Error &) {
    }
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fuzzsupport::Bytes bytes(data, data + size);
    ReadImage(bytes);
    static const std::string path = fuzzsupport::WriteScratchFile("image.dll", {});
    fuzzsupport::WriteScratchFile("image.dll", bytes);
    static const std::wstring wide(path.begin(), path.end());
    std::vector<BYTE> out;
    ReadLibraryResource(wide.c_str(), 107, L"WEIGHTS", &out);
    ReadLibraryResource(wide.c_str(), 1, MAKEINTRESOURCEW(16), &out);
    return 0;
}
