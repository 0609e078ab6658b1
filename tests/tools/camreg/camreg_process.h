// camreg run as a separate process, as a user runs it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tools_fixture.h"

namespace camreg_test
{

struct Outcome {
    int code;
    std::string out;
};

// Runs camreg with `args` (already shell-quoted), stderr folded into the output; `env` is put before
// the command (shell assignments).
inline Outcome Camreg(const std::string &args, const std::string &env = "")
{
    std::string cmd = env + "'" + CAMREG_PATH + "' " + args + " 2>&1 </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LimitedOutcome {
    int code = -1;  // the exit code, -1 when it did not exit
    int signal = 0; // the signal that ended it
    std::string out, err;
};

// camreg `args` (one word each) under a file-size limit of `maxFileBytes` (ulimit -f), with SIGXFSZ
// at its default: camreg must set it aside itself.
inline LimitedOutcome CamregWithFileLimit(const std::vector<std::string> &args, rlim_t maxFileBytes)
{
    const tools_test::RunResult run = tools_test::RunProgramWithFileLimit(CAMREG_PATH, {}, args, maxFileBytes);
    LimitedOutcome r;
    r.code = run.exitCode;
    r.signal = run.signal;
    r.out = run.out;
    r.err = run.err;
    return r;
}

} // namespace camreg_test
