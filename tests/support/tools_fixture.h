// Fixtures for the console-tool tests: a private temporary directory, a fake sysfs tree of USB
// devices, and running a program as a user would, with its own environment.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tools_test
{

// A fresh directory (mkdtemp) removed with everything in it when the object goes.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

struct UsbInterface {
    unsigned number;
    unsigned cls = 0x0E; // video
};

struct UsbDevice {
    std::string name; // sysfs name, "1-1"
    uint16_t vid = 0, pid = 0, rev = 0x0100;
    std::string serial;       // empty: no serial file
    unsigned deviceClass = 0; // 0: per interface; 0xEF with 02/01: interface-association device
    std::vector<UsbInterface> interfaces{{0}};
    // (first interface, count) associations written into the raw descriptors.
    std::vector<std::pair<unsigned, unsigned>> associations;
};

inline UsbDevice Usb(const std::string &name, uint16_t vid, uint16_t pid, const std::string &serial = "")
{
    UsbDevice d;
    d.name = name;
    d.vid = vid;
    d.pid = pid;
    d.serial = serial;
    return d;
}

// Writes the device below <root>/bus/usb/devices as the kernel shows it (lower-case hex).
void AddUsbDevice(const std::string &sysfsRoot, const UsbDevice &device);

// Writes a whole file, creating parent directories.
void WriteFile(const std::string &path, const std::string &text);

struct RunResult {
    int exitCode = -1; // -1: did not exit normally
    std::string out, err;
    int signal = 0; // the signal that ended it, when one did
};

// Runs `program` with `args` (none by default); `env` entries are set (or replace) in a copy of this
// process's environment. Output is captured through files in a temporary directory.
RunResult RunProgram(const std::string &program, const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args = {});
// A file-size limit too small for a new registry store's files: making one meets it.
inline constexpr rlim_t kBelowANewStore = 16 * 1024;

// As RunProgram, under a file-size limit of `maxFileBytes` (ulimit -f) with SIGXFSZ at its default:
// a program that does not set the signal aside itself is ended by it.
RunResult RunProgramWithFileLimit(const std::string &program, const std::map<std::string, std::string> &env,
                                  const std::vector<std::string> &args, rlim_t maxFileBytes);

} // namespace tools_test
