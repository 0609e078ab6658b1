// SMBIOS tables: the firmware-table call over an arbitrary 'RSMB' blob and the library's walk of
// the OEM strings that decide the privacy type.
#include <optional>
#include <vector>

#include <platform/sysfacts.h>
#include <windows.h>

#include "fuzz_support.h"
#include "runtime/systemfacts.h"

namespace
{

void Seeds(const fuzzsupport::SeedSink &add)
{
    using platform::SmbiosBuilder;
    add("oem-strings", SmbiosBuilder()
                           .Add(0, {1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Vendor", "1.02", "01/01/2024"})
                           .OemStrings({"PrivacyType=1", "Camera"})
                           .Build());
    add("oem-count-high", SmbiosBuilder().OemStrings({"one"}, 5).Build());
    add("end-only", SmbiosBuilder().Add(127, {}, {}).Build(2, 8));
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> blob(data, data + size);
    PrivacyTypeFromSmbiosTable(blob.data(), blob.size());
    platform::SetSmbiosTable(std::move(blob));
    GetPrivacyTypeFromSMBIOSType11Strings();
    return 0;
}
