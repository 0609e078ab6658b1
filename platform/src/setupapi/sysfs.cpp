// Present USB devices from sysfs, named the way the Windows USB hub driver names them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <platform/printable.h>
#include <platform/sysfs.h>

namespace platform
{
namespace
{

// What a path that is not a regular file is, for the reason it is not read.
const char *NotAFile(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISDIR(mode)) return "a folder, not a file";
    return "not a file";
}

// Opens a regular file (as sysfs shows its attributes) for reading; anything else is refused
// without being waited on: a FIFO with no writer would block a read for ever, a device's open
// could do anything. -1 with the reason in `why` on failure.
int OpenRegular(const std::string &path, std::string &why)
{
    // A socket cannot be opened at all: say what it is rather than "No such device or address".
    struct stat st {
    };
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = NotAFile(st.st_mode);
        return -1;
    }
    // Non-blocking, so an entry swapped for a FIFO after the check is refused below, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = st.st_mode == 0 ? std::strerror(errno) : NotAFile(st.st_mode);
        close(fd);
        return -1;
    }
    return fd;
}

// Attribute files are a few bytes; anything longer is not what we expect. On failure `why` (when
// given) gets the reason.
bool ReadAttribute(const std::string &path, std::string &out, std::string *why = nullptr, size_t limit = 256)
{
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    std::string reason;
    int fd = OpenRegular(path, reason);
    if (fd < 0) return fail(reason);
    std::string text(limit + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0) {
            const int error = errno;
            close(fd);
            return fail(std::strerror(error));
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    if (got > limit) return fail("longer than " + std::to_string(limit) + " bytes");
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
    std::string why;
    int fd = OpenRegular(dir + "/descriptors", why);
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

// Room for a deep sysfs path in a message.
constexpr size_t kPathBytes = 400;

// An id file holding exactly `digits` hex digits; false with the reason, naming the file, in `why`.
bool ReadId(const std::string &path, size_t digits, unsigned &value, std::string &why)
{
    std::string text;
    if (!ReadAttribute(path, text, &why)) {
        why = Printable(path, kPathBytes) + ": " + why;
        return false;
    }
    if (ParseHex(text, digits, value)) return true;
    why = Printable(path, kPathBytes) +
          (text.empty() ? std::string(" is empty")
                        : " holds '" + Printable(text, 40) + "', not " + std::to_string(digits) + " hex digits");
    return false;
}

void Note(std::vector<std::string> *unreadable, std::string what)
{
    if (unreadable) unreadable->push_back(std::move(what));
}

// Whether a link on the way from the sysfs root to the devices folder leads nowhere: that folder is
// then not plainly missing, but hidden.
bool DanglingLinkOnTheWay(const std::string &sysfs)
{
    std::string path = sysfs;
    for (const char *part : {"/bus", "/usb", "/devices"}) {
        path += part;
        struct stat link {
        }, target{};
        if (lstat(path.c_str(), &link) != 0) return false;
        if (S_ISLNK(link.st_mode) && stat(path.c_str(), &target) != 0) return true;
    }
    return false;
}

// The entries of the devices folder, sorted. A folder that is not there is a machine without a USB
// bus (or a CAMLUMEN_SYSFS that SysfsRootProblem names): no entries, nothing noted. One behind a
// link that leads nowhere is named like one that cannot be listed.
std::vector<std::string> DeviceFolderNames(const std::string &root, std::vector<std::string> *unreadable)
{
    std::vector<std::string> names;
    DIR *dir = opendir(root.c_str());
    if (!dir) {
        const int error = errno;
        if (!SysfsRootProblem().empty()) return names;
        if (error != ENOENT)
            Note(unreadable,
                 Printable(root, kPathBytes) + ": " + std::strerror(error) + "; no USB device is seen there");
        else if (DanglingLinkOnTheWay(SysfsRoot()))
            Note(unreadable, Printable(root, kPathBytes) + ": " + std::strerror(error) +
                                 " (a link on the way leads nowhere); no USB device is seen there");
        return names;
    }
    errno = 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    if (error != 0)
        Note(unreadable,
             Printable(root, kPathBytes) + ": " + std::strerror(error) + "; some USB devices may not be seen");
    std::sort(names.begin(), names.end());
    return names;
}

// The child nodes of a composite device `dev` (sysfs folder `name`): one per function.
void AddFunctions(const std::string &root, const std::string &name, const std::vector<std::string> &names,
                  const DeviceNode &dev, const unsigned (&ids)[3], std::vector<DeviceNode> &nodes,
                  std::vector<std::string> *unreadable)
{
    std::set<unsigned> interfaces;
    std::map<std::string, unsigned> ifaceDirs;
    for (const std::string &other : names) {
        if (other.rfind(name + ":", 0) != 0) continue;
        unsigned number;
        std::string why;
        if (ReadId(root + "/" + other + "/bInterfaceNumber", 2, number, why)) {
            interfaces.insert(number);
            ifaceDirs[other] = number;
        } else {
            Note(unreadable,
                 "interface " + Printable(other) + " of USB device " + Printable(name) + " is not seen: " + why);
        }
    }
    std::map<unsigned, unsigned> assoc = ReadAssociations(root + "/" + name);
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
        child.hardwareIds = BuildUsbHardwareIds(uint16_t(ids[0]), uint16_t(ids[1]), uint16_t(ids[2]), int(number));
        for (const auto &[dirName, n] : ifaceDirs)
            if (n == number) {
                child.sysfsName = dirName;
                break;
            }
        nodes.push_back(child);
    }
}

// The device of sysfs folder `name`, and its functions when it is composite.
void AddDevice(const std::string &root, const std::string &name, const std::vector<std::string> &names,
               std::vector<DeviceNode> &nodes, std::vector<std::string> *unreadable)
{
    const std::string path = root + "/" + name;
    static const char *const kIdFiles[] = {"idVendor", "idProduct", "bcdDevice"};
    unsigned ids[3];
    for (size_t i = 0; i < 3; ++i) {
        std::string why;
        if (!ReadId(path + "/" + kIdFiles[i], 4, ids[i], why))
            return Note(unreadable, "USB device " + Printable(name) + " is not seen: " + why);
    }
    const unsigned vid = ids[0], pid = ids[1], rev = ids[2];
    DeviceNode dev;
    dev.enumerator = L"USB";
    dev.deviceId = L"VID_" + Hex4(vid) + L"&PID_" + Hex4(pid);
    std::string text, serial;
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
    if (composite) AddFunctions(root, name, names, dev, ids, nodes, unreadable);
}

} // namespace

std::string SysfsRoot()
{
    const char *root = std::getenv("CAMLUMEN_SYSFS");
    return root && *root ? std::string(root) : std::string("/sys");
}

std::string SysfsRootProblem()
{
    const char *root = std::getenv("CAMLUMEN_SYSFS");
    if (!root || !*root) return {};
    struct stat info {
    };
    const bool there = stat(root, &info) == 0;
    if (there && S_ISDIR(info.st_mode)) return {};
    const std::string why = there ? "it is not a folder" : std::strerror(errno);
    return "CAMLUMEN_SYSFS names " + Printable(root) + ": " + why + "; no USB device is seen there";
}

std::vector<std::wstring> BuildUsbHardwareIds(uint16_t vid, uint16_t pid, uint16_t rev, int interfaceNumber)
{
    std::wstring base = L"USB\\VID_" + Hex4(vid) + L"&PID_" + Hex4(pid);
    std::wstring mi;
    if (interfaceNumber >= 0) mi = L"&MI_" + Hex4(unsigned(interfaceNumber)).substr(2);
    return {base + L"&REV_" + Hex4(rev) + mi, base + mi};
}

std::vector<DeviceNode> ScanSysfsUsbDevices(std::vector<std::string> *unreadable)
{
    std::vector<DeviceNode> nodes;
    const std::string root = SysfsRoot() + "/bus/usb/devices";
    const std::vector<std::string> names = DeviceFolderNames(root, unreadable);
    for (const std::string &name : names) {
        if (name.find(':') != std::string::npos) continue; // interfaces are read with their device
        AddDevice(root, name, names, nodes, unreadable);
    }
    return nodes;
}

} // namespace platform
