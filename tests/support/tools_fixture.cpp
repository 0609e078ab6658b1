#include "support/tools_fixture.h"

#include <fcntl.h>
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
    std::string pattern = (std::filesystem::temp_directory_path() / "camlumen-tools-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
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

std::string Hex(unsigned value, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

std::string ReadAll(const std::string &path)
{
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
    WriteFile(dir + "/bDeviceSubClass", d.deviceClass == 0xEF ? "02\n" : "00\n");
    WriteFile(dir + "/bDeviceProtocol", d.deviceClass == 0xEF ? "01\n" : "00\n");
    // The kernel pads this one to two columns.
    char count[8];
    std::snprintf(count, sizeof count, "%2zu\n", d.interfaces.size());
    WriteFile(dir + "/bNumInterfaces", count);
    if (!d.serial.empty()) WriteFile(dir + "/serial", d.serial + "\n");
    std::string descriptors(18, '\0');
    descriptors[0] = 18;
    descriptors[1] = 1;
    for (auto [first, n] : d.associations)
        descriptors += std::string{8, 0x0B, char(first), char(n), 0x0E, 3, 0, 0};
    WriteFile(dir + "/descriptors", descriptors);
    for (const UsbInterface &i : d.interfaces) {
        const std::string idir = dir + ":1." + std::to_string(i.number);
        WriteFile(idir + "/bInterfaceNumber", Hex(i.number, 2) + "\n");
        WriteFile(idir + "/bInterfaceClass", Hex(i.cls, 2) + "\n");
    }
}

RunResult RunProgram(const std::string &program, const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args)
{
    TempDir io;
    const std::string outPath = io.path() + "/out", errPath = io.path() + "/err";

    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        std::string kv(*e);
        size_t eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[k, v] : env)
        merged[k] = v;
    std::vector<std::string> strings;
    for (const auto &[k, v] : merged)
        strings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (rc != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}

} // namespace tools_test
