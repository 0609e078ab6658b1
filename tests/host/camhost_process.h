// Runs the built camhost as a process for the end-to-end tests: its exit code and what it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#ifndef CAMHOST_PATH
#error CAMHOST_PATH names the built camhost
#endif

struct CamhostResult {
    int code = -1;   // exit code; -1 when it did not exit
    int signal = 0;  // the signal that ended it, if one did
    std::string out; // what the shell line's standard output carried
};

// `camhost ARGS REDIRECTS` through the shell: "2>&1" keeps both streams, "2>/dev/null" stdout only.
inline CamhostResult RunCamhost(const std::string &args, const std::string &redirects = "2>&1")
{
    CamhostResult r;
    const std::string command = std::string("'") + CAMHOST_PATH + "' " + args + " " + redirects;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe))
        r.out += line;
    const int status = pclose(pipe);
    if (WIFEXITED(status)) {
        r.code = WEXITSTATUS(status);
        // The shell reports a child killed by a signal as 128 + the signal.
        if (r.code > 128 && r.code < 160) r.signal = r.code - 128;
    }
    return r;
}
