// The sensor feed: every line of the input applied to the sensor hub ("sleep" lines skipped, as
// they only pace the feed), then the hub emptied for the next input.
#include <string>

#include <platform/sensors.h>

#include "fuzz_support.h"

namespace
{

void Seeds(const fuzzsupport::SeedSink &add)
{
    auto text = [](const std::string &s) { return fuzzsupport::Bytes(s.begin(), s.end()); };
    add("lid-hinge", text("lid lid0\nhinge hinge0\nreading lid0 161=i32:1\nreading hinge0 162=f64:100\n"
                          "reading hinge0 162=i32:150 163=bool:true 164=str:x\nremove lid0\n"));
    add("orientation", text("orientation-sensor o1\norientation o1 3\nupdate o1\n# comment\n"));
    add("custom", text("custom {3EC0AF05-7B65-4C1D-9B4F-5F1B0C2A7E11} c1\nreading c1 x=u64:18446744073709551615\n"));
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        std::string error;
        if (line.find("sleep") == std::string::npos) platform::sensors::ApplyFeedLine(line, &error);
        start = end + 1;
    }
    platform::sensors::Reset();
    return 0;
}
