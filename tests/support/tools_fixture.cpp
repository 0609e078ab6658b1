/*
 * Gives the tool tests scratch directories, a fake sysfs tree and a way to run programs as child
 * processes. TempDir makes a private directory that RunProgram and RunProgramWithFileLimit use to
 * catch the child's standard output and error as files. Collect waits for the child and reads
 * those files back before the directory is removed. Command turns a program, its arguments and
 * environment overrides into the null-terminated arrays that exec takes. AddUsbDevice writes a
 * device tree through WriteFile, with its numbers as fixed-width lower-case hex.
 */
#include "support/tools_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace tools_test
{

TempDir::TempDir()
{
    // The X's are replaced in place through data(), which is writable for std::string; failure
    // throws instead of leaving an empty path.
    std::string pattern = (std::filesystem::temp_directory_path() / "camlumen-tools-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

namespace
{

// Zero-pads to the given number of lower-case hex digits: Hex(0x4f2, 4) gives "04f2" and Hex(0xE,
// 2) gives "0e".
std::string Hex(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

std::string ReadAll(const std::string &path)
{
    // A file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

void AddUsbDevice(const std::string &sysfsRoot, const UsbDevice &d)
{
    const std::string dir = sysfsRoot + "/bus/usb/devices/" + d.name;
    WriteFile(dir + "/idVendor", Hex(d.vid, 4) + "\n");
    WriteFile(dir + "/idProduct", Hex(d.pid, 4) + "\n");
    WriteFile(dir + "/bcdDevice", Hex(d.rev, 4) + "\n");
    WriteFile(dir + "/bDeviceClass", Hex(d.deviceClass, 2) + "\n");
    // Only class 0xEF gets subclass 02 and protocol 01; any other class gets 00 for both.
    WriteFile(dir + "/bDeviceSubClass", d.deviceClass == 0xEF ? "02\n" : "00\n");
    WriteFile(dir + "/bDeviceProtocol", d.deviceClass == 0xEF ? "01\n" : "00\n");
    // The kernel pads this one to two columns.
    char count[8];
    // One interface gives " 1\n" and twelve give "12\n".
    std::snprintf(count, sizeof count, "%2zu\n", d.interfaces.size());
    WriteFile(dir + "/bNumInterfaces", count);
    if (!d.serial.empty()) WriteFile(dir + "/serial", d.serial + "\n");
    // An 18-byte block with only its first two bytes set, then one 8-byte record per association
    // holding the first interface and the count at its third and fourth bytes; association (0, 2)
    // appends 08 0B 00 02 0E 03 00 00.
    std::string descriptors(18, '\0');
    descriptors[0] = 18;
    descriptors[1] = 1;
    for (auto [first, n] : d.associations)
        descriptors += std::string{8, 0x0B, char(first), char(n), 0x0E, 3, 0, 0};
    WriteFile(dir + "/descriptors", descriptors);
    for (const UsbInterface &i : d.interfaces) {
        // Device "1-1" with interface 0 gets the directory "1-1:1.0".
        const std::string idir = dir + ":1." + std::to_string(i.number);
        WriteFile(idir + "/bInterfaceNumber", Hex(i.number, 2) + "\n");
        WriteFile(idir + "/bInterfaceClass", Hex(i.cls, 2) + "\n");
    }
}

namespace
{

// A program's words and environment as exec takes them (`env` set in a copy of this process's).
class Command
{
  public:
    // The current environment is split at the first '=' and entries without one are dropped; env
    // replaces by key, and the map orders the result by name. Pointers are taken only after vars_
    // and words_ are complete, because growing a vector would move the strings they point into.
    Command(const std::string &program, const std::map<std::string, std::string> &env,
            const std::vector<std::string> &args)
    {
        std::map<std::string, std::string> merged;
        for (char **e = environ; *e; ++e) {
            std::string kv(*e);
            size_t eq = kv.find('=');
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto &[k, v] : env)
            merged[k] = v;
        for (const auto &[k, v] : merged)
            vars_.push_back(k + "=" + v);
        for (auto &s : vars_)
            envp_.push_back(s.data());
        envp_.push_back(nullptr);
        words_.push_back(program);
        words_.insert(words_.end(), args.begin(), args.end());
        for (auto &w : words_)
            argv_.push_back(w.data());
        argv_.push_back(nullptr);
    }
    // The program is used as a path; neither posix_spawn nor execve looks it up in PATH.
    const char *path() const { return words_[0].c_str(); }
    char *const *argv() const { return argv_.data(); }
    char *const *envp() const { return envp_.data(); }

  private:
    std::vector<std::string> vars_, words_;
    std::vector<char *> envp_, argv_;
};

// waitpid is retried when a signal interrupts it; exitCode stays -1 unless the child exited
// normally, and signal stays 0 unless one ended it. The files are read only after the child is
// gone, so they hold everything it wrote.
RunResult Collect(pid_t pid, const std::string &outPath, const std::string &errPath)
{
    RunResult result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}

} // namespace

// Standard input comes from /dev/null, and standard output and error go to files in io created
// with mode 0600. A failed spawn returns a default RunResult, with exitCode -1 and nothing
// captured; io is removed on return, after Collect has read the files.
RunResult RunProgram(const std::string &program, const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args)
{
    TempDir io;
    const std::string outPath = io.path() + "/out", errPath = io.path() + "/err";
    const Command command(program, env, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawn(&pid, command.path(), &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    return Collect(pid, outPath, errPath);
}

RunResult RunProgramWithFileLimit(const std::string &program, const std::map<std::string, std::string> &env,
                                  const std::vector<std::string> &args, rlim_t maxFileBytes)
{
    TempDir io;
    const std::string outPath = io.path() + "/out", errPath = io.path() + "/err";
    const Command command(program, env, args);
    // Command is built before the fork, so the child only reads arrays that already exist.
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec; the output files are opened before the
        // limit holds.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit codes 125, 126 and 127 tell apart a failed redirection, a failed limit and a failed
        // exec.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
        // Soft and hard limits are both set, so the program cannot raise the limit again.
        const rlimit limit{maxFileBytes, maxFileBytes};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        struct sigaction defaults {
        };
        // An ignored SIGXFSZ inherited from this process would survive execve; restoring the
        // default lets a write past the limit end the program.
        defaults.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &defaults, nullptr);
        execve(command.path(), command.argv(), command.envp());
        _exit(127);
    }
    // A failed fork returns a default RunResult.
    if (pid < 0) return {};
    return Collect(pid, outPath, errPath);
}

} // namespace tools_test
