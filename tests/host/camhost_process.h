// Runs the built camhost as a process for the end-to-end tests: its exit code and what it wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bounded_wait.h"

extern char **environ;

#ifndef CAMHOST_PATH
#error CAMHOST_PATH names the built camhost
#endif

struct CamhostResult {
    int code = -1;   // exit code; -1 when it did not exit
    int signal = 0;  // the signal that ended it, if one did
    std::string out; // what the shell line's standard output carried
};

// `PREFIX camhost ARGS REDIRECTS` through the shell: "2>&1" keeps both streams, "2>/dev/null"
// stdout only; the prefix sets variables or runs camhost through another program (setpriv).
inline CamhostResult RunCamhostAs(const std::string &prefix, const std::string &args,
                                  const std::string &redirects = "2>&1")
{
    CamhostResult r;
    // Appended piece by piece: gcc 12 misreads a chain of string + as an out-of-bounds copy.
    std::string command = prefix;
    command.append(" '").append(CAMHOST_PATH).append("' ").append(args).append(" ").append(redirects);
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

// `camhost ARGS REDIRECTS` through the shell.
inline CamhostResult RunCamhost(const std::string &args, const std::string &redirects = "2>&1")
{
    return RunCamhostAs("", args, redirects);
}

// camhost and ARGS split at spaces.
inline std::vector<std::string> CamhostWords(const std::string &args)
{
    std::vector<std::string> words = {CAMHOST_PATH};
    std::istringstream in(args);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// camhost ARGS (split at spaces) under a file-size limit of `maxFileBytes` (ulimit -f), both its
// streams read; `signal` is the signal that ended it, if one did.
inline CamhostResult RunCamhostWithFileLimit(const std::string &args, rlim_t maxFileBytes)
{
    CamhostResult r;
    std::vector<std::string> words = CamhostWords(args);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const rlimit limit{maxFileBytes, maxFileBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        struct sigaction defaults {
        };
        defaults.sa_handler = SIG_DFL;
        for (const int s : {SIGINT, SIGTERM, SIGXFSZ})
            sigaction(s, &defaults, nullptr);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return r;
    }
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) != 0;)
        if (n > 0)
            r.out.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    close(pipeFds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return r;
    if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// `words` (the program first) started in the background, its standard output and error in files;
// the pid to signal, -1 when it did not start.
inline pid_t SpawnProgram(std::vector<std::string> words, const std::string &out, const std::string &err)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with the default stop signals, whatever this test process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// camhost ARGS (split at spaces) in the background.
inline pid_t Spawn(const std::string &args, const std::string &out, const std::string &err)
{
    return SpawnProgram(CamhostWords(args), out, err);
}

// Waits (bounded, generously) until the file holds at least `bytes`.
inline bool WaitForBytes(const std::string &path, uintmax_t bytes)
{
    return testsupport::WaitUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(path, ec) >= bytes && !ec;
    });
}

// Waits (bounded, generously) until the file a capture writes for `target` (beside it, until the
// run ends: TARGET.camhost-PID.partial) holds at least `bytes`.
inline bool WaitForCaptureBytes(const std::string &target, uintmax_t bytes)
{
    const std::filesystem::path path(target);
    const std::string prefix = path.filename().string() + ".camhost-";
    return testsupport::WaitUntil([&] {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".partial" &&
                std::filesystem::file_size(entry.path(), ec) >= bytes && !ec)
                return true;
        }
        return false;
    });
}

inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
