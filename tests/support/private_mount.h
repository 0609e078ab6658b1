// Full-disk tests mount a small tmpfs of their own in a private mount namespace.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport
{

// The unshare command under which `folder` can take a small tmpfs: a user namespace where the
// kernel allows one, else (as root) a mount namespace alone; empty when neither can.
inline std::string PrivateMountCommand(const std::string &folder)
{
    std::string quoted = "'";
    for (char c : folder)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    for (const char *how : {"unshare -Urm", "unshare -m"}) {
        const std::string probe =
            std::string(how) + " sh -c \"mount -t tmpfs -o size=64k probe " + quoted + "\" >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return how;
    }
    return "";
}

} // namespace testsupport
