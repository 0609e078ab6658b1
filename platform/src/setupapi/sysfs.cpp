// Present USB devices from sysfs, named the way the Windows USB hub driver names them.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <platform/sysfs.h>

namespace platform
{
namespace
{

// Attribute files are a few bytes; anything longer is not what we expect.
bool ReadAttribute(const std::string &path, std::string &out, size_t limit = 256)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text(limit + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got > limit) return false;
    text.resize(got);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    out = start == std::string::npos ? std::string() : text.substr(start);
    return true;
}

// Exactly `digits` hex digits.
bool ParseHex(const std::string &text, size_t digits, unsigned &value)
{
    if (text.size() != digits) return false;
    value = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        value = value * 16 + d;
    }
    return true;
}

bool ParseDecimal(const std::string &text, unsigned &value)
{
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return true;
}

std::wstring Widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

std::wstring Hex4(unsigned v)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring s(4, L'0');
    for (int i = 3; i >= 0; --i, v >>= 4)
        s[size_t(i)] = digits[v & 0xF];
    return s;
}

// A serial number names the instance only when it is plain printable ASCII that a key name can hold.
bool UsableSerial(const std::string &s)
{
    if (s.empty() || s.size() > 126) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c > 0x20 && c < 0x7F && c != ',' && c != '\\' && c != '/'; });
}

// Interface associations (first interface, count) from the raw descriptors: a function spread over
// several interfaces (video control + streaming) is one child device named after its first interface.
std::map<unsigned, unsigned> ReadAssociations(const std::string &dir)
{
    std::map<unsigned, unsigned> out;
    int fd = open((dir + "/descriptors").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    std::vector<unsigned char> data(65536);
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    for (size_t pos = 0; pos + 2 <= got;) {
        size_t len = data[pos];
        if (len < 2 || pos + len > got) break;
        if (data[pos + 1] == 0x0B && len >= 4) out[data[pos + 2]] = data[pos + 3];
        pos += len;
    }
    return out;
}

} // namespace

std::string SysfsRoot()
{
    const char *root = std::getenv("CAMLUMEN_SYSFS");
    return root && *root ? std::string(root) : std::string("/sys");
}

std::vector<std::wstring> BuildUsbHardwareIds(uint16_t vid, uint16_t pid, uint16_t rev, int interfaceNumber)
{
    std::wstring base = L"USB\\VID_" + Hex4(vid) + L"&PID_" + Hex4(pid);
    std::wstring mi;
    if (interfaceNumber >= 0) mi = L"&MI_" + Hex4(unsigned(interfaceNumber)).substr(2);
    return {base + L"&REV_" + Hex4(rev) + mi, base + mi};
}

std::vector<DeviceNode> ScanSysfsUsbDevices()
{
    std::vector<DeviceNode> nodes;
    const std::string root = SysfsRoot() + "/bus/usb/devices";
    DIR *dir = opendir(root.c_str());
    if (!dir) return nodes;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string &name : names) {
        if (name.find(':') != std::string::npos) continue; // interfaces are read with their device
        const std::string path = root + "/" + name;
        std::string text;
        unsigned vid, pid, rev;
        if (!ReadAttribute(path + "/idVendor", text) || !ParseHex(text, 4, vid)) continue;
        if (!ReadAttribute(path + "/idProduct", text) || !ParseHex(text, 4, pid)) continue;
        if (!ReadAttribute(path + "/bcdDevice", text) || !ParseHex(text, 4, rev)) continue;

        DeviceNode dev;
        dev.enumerator = L"USB";
        dev.deviceId = L"VID_" + Hex4(vid) + L"&PID_" + Hex4(pid);
        std::string serial;
        dev.instance =
            ReadAttribute(path + "/serial", serial) && UsableSerial(serial) ? Widen(serial) : L"0&" + Widen(name);
        dev.present = true;
        dev.hardwareIds = BuildUsbHardwareIds(uint16_t(vid), uint16_t(pid), uint16_t(rev), -1);
        dev.sysfsName = name;
        nodes.push_back(dev);

        // Composite devices (class 0, or the interface-association class triple, with several
        // interfaces) get a child per function.
        unsigned cls = 0, sub = 0, proto = 0, count = 0;
        bool classOk = ReadAttribute(path + "/bDeviceClass", text) && ParseHex(text, 2, cls);
        if (classOk && ReadAttribute(path + "/bDeviceSubClass", text)) ParseHex(text, 2, sub);
        if (classOk && ReadAttribute(path + "/bDeviceProtocol", text)) ParseHex(text, 2, proto);
        if (!ReadAttribute(path + "/bNumInterfaces", text) || !ParseDecimal(text, count)) count = 0;
        bool composite = classOk && count > 1 && (cls == 0 || (cls == 0xEF && sub == 0x02 && proto == 0x01));
        if (!composite) continue;

        std::set<unsigned> interfaces;
        std::map<std::string, unsigned> ifaceDirs;
        for (const std::string &other : names) {
            if (other.rfind(name + ":", 0) != 0) continue;
            unsigned number;
            if (ReadAttribute(root + "/" + other + "/bInterfaceNumber", text) && ParseHex(text, 2, number)) {
                interfaces.insert(number);
                ifaceDirs[other] = number;
            }
        }
        std::map<unsigned, unsigned> assoc = ReadAssociations(path);
        std::set<unsigned> covered;
        for (unsigned number : interfaces) {
            if (covered.count(number)) continue;
            auto a = assoc.find(number);
            if (a != assoc.end())
                for (unsigned k = number + 1; k < number + a->second; ++k)
                    covered.insert(k);
            DeviceNode child;
            child.enumerator = L"USB";
            child.deviceId = dev.deviceId + L"&MI_" + Hex4(number).substr(2);
            child.instance = L"1&" + Widen(name) + L"&" + Hex4(number);
            child.present = true;
            child.hardwareIds = BuildUsbHardwareIds(uint16_t(vid), uint16_t(pid), uint16_t(rev), int(number));
            for (const auto &[dirName, n] : ifaceDirs)
                if (n == number) {
                    child.sysfsName = dirName;
                    break;
                }
            nodes.push_back(child);
        }
    }
    return nodes;
}

} // namespace platform
