// sysfs files: a USB device tree and the firmware's SMBIOS table written from the input into a
// folder that stands in for /sys, then read as the device database and the firmware-table call
// read them, and the device records written to the registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/sysfacts.h>
#include <platform/sysfs.h>
#include <windows.h>

#include "fuzz_support.h"

namespace
{

namespace fs = std::filesystem;
using fuzzsupport::Input;
using fuzzsupport::Output;

const char *const kDeviceFiles[] = {"idVendor",        "idProduct",      "bcdDevice",
                                    "serial",          "bDeviceClass",   "bDeviceSubClass",
                                    "bDeviceProtocol", "bNumInterfaces", "descriptors"};
const char *const kInterfaceFiles[] = {"bInterfaceNumber", "bInterfaceClass"};

// Directory names keep to what sysfs uses; nothing can leave the folder.
std::string Name(const std::string &raw, const char *fallback)
{
    std::string out;
    for (char c : raw)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out.push_back(c);
    return out.empty() || out == "." || out == ".." ? fallback : out.substr(0, 32);
}

// What the input put under the stand-in /sys, in the order it was made. Taking exactly that away
// again is much cheaper than walking the folder; the folders every input has stay.
std::vector<std::string> g_made;

void Write(const std::string &path, const fuzzsupport::Bytes &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    g_made.push_back(path);
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) < 0) std::perror("sysfs write");
    close(fd);
}

void MakeDir(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) == 0) g_made.push_back(path);
}

void RemoveMade()
{
    for (auto it = g_made.rbegin(); it != g_made.rend(); ++it)
        if (std::remove(it->c_str()) != 0 && errno == ENOTEMPTY) {
            std::error_code ec;
            fs::remove_all(*it, ec); // something else appeared in it: goes too
        }
    g_made.clear();
}

void BuildTree(Input &in, const std::string &devices, const std::string &dmi)
{
    const unsigned count = 1 + in.U8() % 3;
    for (unsigned d = 0; d < count; ++d) {
        const std::string dir = devices + "/" + Name(in.Text(40), "1-1");
        MakeDir(dir);
        for (const char *file : kDeviceFiles)
            if (in.Bool()) Write(dir + "/" + file, in.Block(512));
        const unsigned interfaces = in.U8() % 4;
        for (unsigned i = 0; i < interfaces; ++i) {
            const std::string sub = dir + ":1." + std::to_string(i);
            MakeDir(sub);
            for (const char *file : kInterfaceFiles)
                Write(sub + "/" + file, in.Block(16));
        }
    }
    Write(dmi + "/smbios_entry_point", in.Block(64));
    Write(dmi + "/DMI", in.Rest());
}

void Seeds(const fuzzsupport::SeedSink &add)
{
    auto text = [](const char *s) { return fuzzsupport::Bytes(s, s + std::strlen(s)); };
    Output out;
    out.U8(1).U8(0).Text("1-5");
    const char *values[] = {"04f2\n", "b5e2\n", "0001\n", "SN0001\n", "ef\n", "02\n", "01\n", " 2\n"};
    for (const char *v : values)
        out.U8(1).Block(text(v));
    const uint8_t iad[] = {9, 2, 0, 0, 2, 1, 0, 0x80, 50, 8, 0x0B, 0, 2, 14, 3, 0, 0, 0};
    out.U8(1).Block(iad, sizeof(iad));
    out.U8(2).Block(text("00\n")).Block(text("0e\n")).Block(text("01\n")).Block(text("0e\n"));
    const uint8_t entry[] = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 4, 0};
    out.Block(entry, sizeof(entry));
    const auto table = platform::SmbiosBuilder().OemStrings({"PrivacyType=1"}).Build();
    out.Raw(fuzzsupport::Bytes(table.begin() + 8, table.end()));
    add("camera-with-dmi", out.Get());
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fs::path root = fs::path(fuzzsupport::ScratchDir()) / "sys";
    static const std::string devices = (root / "bus/usb/devices").string();
    static const std::string dmi = (root / "firmware/dmi/tables").string();
    static const bool ready = [] {
        std::error_code ec;
        fs::create_directories(devices, ec);
        fs::create_directories(dmi, ec);
        return !ec && setenv("CAMLUMEN_SYSFS", root.c_str(), 1) == 0;
    }();
    if (!ready) return 0;
    Input in(data, size);
    const uint8_t parts = in.U8();
    BuildTree(in, devices, dmi);
    const std::vector<platform::DeviceNode> present = platform::ScanSysfsUsbDevices();
    // Writing the device records is the slow part: every other input does it.
    if (parts & 1) platform::InstallDeviceRecords(present);
    platform::ResetSmbiosTable();
    std::vector<uint8_t> table(GetSystemFirmwareTable('RSMB', 0, nullptr, 0));
    if (!table.empty()) GetSystemFirmwareTable('RSMB', 0, table.data(), DWORD(table.size()));
    // Taken away before the input ends: what it made is freed in the same run, so libFuzzer's leak
    // check does not start for the harness's own bookkeeping.
    RemoveMade();
    return 0;
}
