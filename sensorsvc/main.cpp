// Program start: the HID mutex exists before the program entry runs and until it has ended.
#include <cstdio>
#include <string>

#include <windows.h>

#include "hidinfo.h"
#include "service.h"

int main(int argc, char **argv)
{
    if (!CreateHidMutex()) {
        fputs("Failed to create mutex\n", stderr);
        return 1;
    }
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
