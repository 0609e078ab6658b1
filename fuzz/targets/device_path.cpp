// Device paths and hardware ids: the identity parsing, the per-camera key segments, the
// debug-option id rewrite and the USB hardware ids built from sysfs numbers.
#include <string>
#include <vector>

#include <platform/sysfs.h>
#include <windows.h>

#include "device/devicepath.h"
#include "fuzz_support.h"
#include "runtime/registry.h"
#include "runtime/systemfacts.h"

namespace
{

// Each seed follows the layout the target reads: vid, pid and rev as 16-bit values, an interface
// byte of 0, then each path character widened to one 16-bit unit.
void Seeds(const fuzzsupport::SeedSink &add)
{
    const char *paths[] = {
        "\\\\?\\USB#VID_04F2&PID_B5E2&MI_00#6&2a0c61f8&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\GLOBAL",
        "\\\\?\\usb#vid_04f2&pid_b5e2#200901010001#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
        "\\\\?\\USB#VID_04F2&PID_B5E2&MI_02#6&2a0c61f8&0&0002#{e5323777-f976-4f5b-9b55-b94699c46e44}\\GLOBAL",
        "USB\\VID_04F2&PID_B5E2&REV_0001&MI_00",
    };
    int n = 0;
    for (const char *p : paths) {
        fuzzsupport::Output out;
        // An interface byte of 0 becomes interface number 0 - 1 = -1 in the target.
        out.U16(0x04F2).U16(0xB5E2).U16(0x0001).U8(0);
        for (const char *c = p; *c; ++c)
            out.U16(uint8_t(*c));
        add("path-" + std::to_string(n++), out.Get());
    }
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const uint16_t vid = in.U16(), pid = in.U16(), rev = in.U16();
    // The interface number therefore ranges from -1 to 254.
    const int interfaceNumber = int(in.U8()) - 1;
    std::wstring path;
    // Zero units are dropped, so the path has no embedded NUL and its C-string length equals its
    // size. An odd trailing byte is never read.
    while (in.Left() >= 2)
        if (wchar_t c = wchar_t(in.U16())) path.push_back(c);
    // Paths longer than 4096 characters are skipped.
    if (path.size() > 4096) return 0;

    USHORT v = 0, p = 0;
    ParseVidPid(&v, &p, path.c_str());
    ExtractHardwareId(path.c_str());

    // UpperCaseAscii works in place on a writable NUL-terminated buffer, so it gets a copy and the
    // original path stays unchanged.
    std::vector<WCHAR> upper(path.begin(), path.end());
    upper.push_back(0);
    UpperCaseAscii(upper.data());
    CameraKeySegments segments;
    CutCameraKeySegments(std::wstring(upper.data()), &segments);

    std::vector<WCHAR> rewritten(path.begin(), path.end());
    rewritten.push_back(0);
    ReplaceVidPidInPath(rewritten.data(), vid, pid);
    // The path has no embedded zeros, so a rewrite that writes a zero, or drops the terminator,
    // fails this check.
    fuzzsupport::Check(rewritten.back() == 0 && std::wstring(rewritten.data()).size() == path.size(),
                       "id rewrite changed the path's length");

    // The hardware ids come from the numbers alone, not from the path.
    platform::BuildUsbHardwareIds(vid, pid, rev, interfaceNumber);
    return 0;
}
