// sysfs files: a USB device tree and the firmware's SMBIOS table written from the input into a
// folder that stands in for /sys, then read as the device database and the firmware-table call
// read them, and the device records written to the registry.
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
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

const char *const kDeviceFiles[] = {"idVendor",        "idProduct",      "bcdDevice",     "serial",
                                    "bDeviceClass",    "bDeviceSubClass", "bDeviceProtocol", "bNumInterfaces",
                                    "descriptors"};
const char *const kInterfaceFiles[] = {"bInterfaceNumber", "bInterfaceClass"};

// Directory names keep to what sysfs uses; nothing can leave the folder.
std::string Name(const std::string &raw, const char *fallback)
{
    std::string out;
    for (char c : raw)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') out.push_back(c);
    return out.empty() || out == "." || out == ".." ? fallback : out.substr(0, 32);
}

void Write(const fs::path &path, const fuzzsupport::Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void BuildTree(Input &in, const fs::path &root)
{
    const fs::path devices = root / "bus/usb/devices";
    const unsigned count = 1 + in.U8() % 3;
    for (unsigned d = 0; d < count; ++d) {
        const std::string name = Name(in.Text(40), "1-1");
        fs::create_directories(devices / name);
        for (const char *file : kDeviceFiles)
            if (in.Bool()) Write(devices / name / file, in.Block(512));
        const unsigned interfaces = in.U8() % 4;
        for (unsigned i = 0; i < interfaces; ++i) {
            const fs::path dir = devices / (name + ":1." + std::to_string(i));
            fs::create_directories(dir);
            for (const char *file : kInterfaceFiles)
                Write(dir / file, in.Block(16));
        }
    }
    const fs::path dmi = root / "firmware/dmi/tables";
    fs::create_directories(dmi);
    Write(dmi / "smbios_entry_point", in.Block(64));
    Write(dmi / "DMI", in.Rest());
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
    static const bool env = setenv("CAMLUMEN_SYSFS", root.c_str(), 1) == 0;
    if (!env) return 0;
    std::error_code ec;
    fs::remove_all(root, ec);
    Input in(data, size);
    const uint8_t parts = in.U8();
    BuildTree(in, root);
    const std::vector<platform::DeviceNode> present = platform::ScanSysfsUsbDevices();
    // Writing the device records is the slow part: every other input does it.
    if (parts & 1) platform::InstallDeviceRecords(present);
    platform::ResetSmbiosTable();
    std::vector<uint8_t> table(GetSystemFirmwareTable('RSMB', 0, nullptr, 0));
    if (!table.empty()) GetSystemFirmwareTable('RSMB', 0, table.data(), DWORD(table.size()));
    return 0;
}
