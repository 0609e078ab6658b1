// Program start: the HID mutex exists before the program entry runs and until it has ended.
#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/printable.h>
#include <windows.h>

#include "hidinfo.h"
#include "service.h"
#include "storecheck.h"

namespace
{

constexpr char kUsage[] = "usage: tiltwatch [-install | -uninstall]   (no option: run the service in the foreground "
                          "until SIGTERM or SIGINT)\n";

// The service entry reads only the first word; here every word must be one the program takes, so a
// stray or misspelt argument neither starts the service nor installs it. -1: go on.
int CheckArguments(int argc, char **argv)
{
    if (argc == 1) return -1;
    const char *first = argv[1];
    if (argc == 2 && (!strcasecmp(first, "-install") || !strcasecmp(first, "-uninstall"))) return -1;
    if (argc == 2 && (!std::strcmp(first, "--help") || !std::strcmp(first, "-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const char *stray =
        argc > 2 && (!strcasecmp(first, "-install") || !strcasecmp(first, "-uninstall")) ? argv[2] : first;
    std::fprintf(stderr, "tiltwatch: unexpected argument '%s'\n%s", platform::Printable(stray).c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // At a file-size limit (ulimit -f) a store write fails with EFBIG, which the error names, instead of
    // the signal ending tiltwatch without a word.
    signal(SIGXFSZ, SIG_IGN);
    if (int done = CheckArguments(argc, argv); done >= 0) return done;
    if (!CreateHidMutex()) {
        fputs("Failed to create mutex\n", stderr);
        return 1;
    }
    ReportUnusableStore();
    // The command-line text holds the arguments only, separated by single spaces.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::wstring wide;
    if (!line.empty()) {
        int chars = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
        if (chars > 0) {
            wide.resize(size_t(chars));
            MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), chars);
            wide.resize(size_t(chars - 1));
        }
    }
    int exitCode = wWinMain(nullptr, nullptr, wide.data(), 1);
    HidLinkShutdown();
    return exitCode;
}
