/*
 * Supplies the HID function table the program calls through. That is the table installed with
 * SetHidApi, else a recorder when CAMLUMEN_HID_RECORD is set and non-empty, else the hidapi
 * library's own functions. The recorder enumerates a single device whose path is the record file.
 * It opens that file for appending and writes each feature report sent to it as one line of hex
 * bytes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <platform/hid.h>

namespace
{

// The recorder: one vendor-defined interface (usage page 0xFF1B, usage 0x8000) whose feature
// reports are appended to the file as hex lines.
std::mutex g_recordLock;
int g_recordInit = 0;
char g_recordPath[] = "camlumen-hid-recorder";
// The recorder's strings point here. RecFree frees only the path and the node, so these strings
// must not be heap copies.
wchar_t g_empty[] = L"";
struct RecordedDevice {
    int fd;
};

int RecInit()
{
    std::lock_guard lock(g_recordLock);
    ++g_recordInit;
    return 0;
}
int RecExit()
{
    std::lock_guard lock(g_recordLock);
    if (g_recordInit > 0) --g_recordInit;
    return 0;
}
// The recorder's device path is its record file, so messages about the device name the file.
const char *RecordFile()
{
    const char *file = getenv("CAMLUMEN_HID_RECORD");
    return file && *file ? file : g_recordPath;
}

hid_device_info *RecEnumerate(unsigned short, unsigned short)
{
    // calloc zeroes next, so the list has exactly one entry.
    auto *info = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
    if (!info) return nullptr;
    info->path = strdup(RecordFile());
    info->serial_number = g_empty;
    info->manufacturer_string = g_empty;
    info->product_string = g_empty;
    info->usage_page = 0xFF1B;
    info->usage = 0x8000;
    info->interface_number = -1;
    return info;
}
void RecFree(hid_device_info *devices)
{
    while (devices) {
        hid_device_info *next = devices->next;
        free(devices->path);
        free(devices);
        devices = next;
    }
}
hid_device *RecOpen(const char *path)
{
    const char *file = getenv("CAMLUMEN_HID_RECORD");
    // Only the path enumeration reported can be opened, and only while the variable is set.
    // Anything else fails with ENODEV.
    if (!path || !file || strcmp(path, RecordFile()) != 0) {
        errno = ENODEV;
        return nullptr;
    }
    // O_NOFOLLOW refuses a symbolic link as the file itself, and a newly created file is readable
    // and writable only by its owner.
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return reinterpret_cast<hid_device *>(new RecordedDevice{fd});
}
int RecSend(hid_device *device, const unsigned char *data, size_t length)
{
    if (!device || !data) return -1;
    std::string line;
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        // Bytes 0x01 0xAB give the line "01 AB". Four chars hold a space, two digits and the
        // terminator.
        snprintf(hex, sizeof(hex), i ? " %02X" : "%02X", data[i]);
        line += hex;
    }
    line += '\n';
    auto *d = reinterpret_cast<RecordedDevice *>(device);
    // A short write counts as failure. Success reports the report length, not the number of bytes
    // written.
    return write(d->fd, line.data(), line.size()) == ssize_t(line.size()) ? int(length) : -1;
}
void RecClose(hid_device *device)
{
    auto *d = reinterpret_cast<RecordedDevice *>(device);
    if (!d) return;
    close(d->fd);
    delete d;
}

// Entries follow HidApiTable's member order: init, exit, enumerate, free, open, send feature
// report, close.
const HidApiTable g_hidapi = {
    hid_init, hid_exit, hid_enumerate, hid_free_enumeration, hid_open_path, hid_send_feature_report, hid_close};
const HidApiTable g_recorder = {RecInit, RecExit, RecEnumerate, RecFree, RecOpen, RecSend, RecClose};
std::atomic<const HidApiTable *> g_table{nullptr};

} // namespace

void platform::SetHidApi(const HidApiTable *table)
{
    // The pointer is stored, not copied, so the table must outlive its use. Null restores the
    // choice by environment.
    g_table = table;
}

const HidApiTable &GetHidApi()
{
    if (const HidApiTable *t = g_table.load()) return *t;
    const char *record = getenv("CAMLUMEN_HID_RECORD");
    // The variable is read on each call, so changing it switches tables for later calls.
    return record && *record ? g_recorder : g_hidapi;
}
