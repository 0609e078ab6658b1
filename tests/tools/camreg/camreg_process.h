// camreg run as a separate process, as a user runs it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
// at its default: camreg must set it aside itself. Its standard output and error go to files in
// `dir` (opened before the limit holds).
inline LimitedOutcome CamregWithFileLimit(std::vector<std::string> args, rlim_t maxFileBytes, const std::string &dir)
{
    LimitedOutcome r;
    args.insert(args.begin(), CAMREG_PATH);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir + "/camreg.out", errPath = dir + "/camreg.err";
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
        const rlimit limit{maxFileBytes, maxFileBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        struct sigaction defaults {
        };
        defaults.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &defaults, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

} // namespace camreg_test
