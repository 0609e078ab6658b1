/*
 * Sends posture feature reports to a vendor-defined HID interface. SetModelType_VXLK and
 * SetRotate_VXLK both go through Transaction. Transaction takes the named HID mutex with a bounded
 * wait, opens the device matching kHidUsage and kHidUsagePage, builds a 32-byte report, sends it,
 * then releases the mutex. The open handle, its path and the last model type are shared file-level
 * state, guarded by that mutex. hidapi is started on the first open and ended only by
 * HidLinkShutdown, and CreateHidMutex must run before any transaction.
 */
#include "hidinfo.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/printable.h>

#include "trace.h"

using namespace tiltwatch;

// Byte 6 of every report carries this value, so a rotate sent before any model type is set carries
// 0.
uint8_t g_modelType = 0;
hid_device *g_hidDevice = nullptr;
HANDLE g_hHidMutex = nullptr;

namespace
{
// hidapi is started by the first transaction and ended once, at program end, so it is never
// ended while a handle is open.
bool g_hidStarted = false;
// The record file has been named on the debug output.
std::atomic<bool> g_recordNamed{false};
// The path of g_hidDevice, for the line that says why a report was not sent (guarded by the HID mutex).
std::string g_hidPath;

// "HID path PATH: REASON": which device (or record file) and why, after a line that names neither.
void SayHidPathProblem(const std::string &path, int error)
{
    const std::string why = error ? std::strerror(error) : "the HID library gave no reason";
    const std::string detail = "HID path " + platform::Printable(path) + ": " + why + "\r\n";
    DebugFormat(L"%ls", std::wstring(detail.begin(), detail.end()).c_str());
}
} // namespace

// A second call keeps the existing handle. FALSE means no thread owns the mutex when it is
// created.
bool CreateHidMutex()
{
    if (g_hHidMutex) return true;
    g_hHidMutex = CreateMutexW(nullptr, FALSE, kHidMutexName);
    return g_hHidMutex != nullptr;
}

void HidLinkShutdown()
{
    if (!g_hHidMutex) return;
    // The device and hidapi are ended only if the mutex is taken within the timeout, but the mutex
    // handle is closed in every case.
    DWORD wait = WaitForSingleObject(g_hHidMutex, kHidMutexTimeoutMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        const HidApiTable &hid = GetHidApi();
        if (g_hidDevice) hid.close(g_hidDevice);
        g_hidDevice = nullptr;
        if (g_hidStarted) hid.exit();
        g_hidStarted = false;
        ReleaseMutex(g_hHidMutex);
    }
    CloseHandle(g_hHidMutex);
    g_hHidMutex = nullptr;
}

// Takes the first enumerated device with a path whose usage and usage page both match, and returns
// 0 or E_NOTIMPL. Callers hold the HID mutex.
int32_t BVIT_HIDInfo::OpenHidDevice(uint16_t usage, uint16_t usagePage)
{
    const HidApiTable &hid = GetHidApi();
    if (!g_hidStarted) {
        if (hid.init() != 0) {
            DebugFormat(L"HID init Fail!\r\n");
            return E_NOTIMPL;
        }
        g_hidStarted = true;
    }
    hid_device_info *list = hid.enumerate(0, 0);
    std::string path;
    bool found = false;
    for (hid_device_info *d = list; d; d = d->next) {
        if (d->usage == usage && d->usage_page == usagePage && d->path) {
            path = d->path; // whole, whatever its length
            m_vendorId = d->vendor_id;
            m_productId = d->product_id;
            found = true;
            // The record file has no vendor or product id: it is named once instead.
            const char *record = getenv("CAMLUMEN_HID_RECORD");
            // When the record variable names this path, the ids line is skipped. The exchange lets
            // only the first such match in the process name the record file.
            if (!record || !*record || path != record) {
                DebugFormat(L"found: 0x%04X, 0x%04X\r\n", unsigned(m_vendorId), unsigned(m_productId));
            } else if (!g_recordNamed.exchange(true)) {
                const std::string line =
                    "HID reports are appended to the record file " + platform::Printable(path) + "\r\n";
                DebugFormat(L"%ls", std::wstring(line.begin(), line.end()).c_str());
            }
            break;
        }
    }
    hid.free_enumeration(list);
    if (!found) {
        DebugFormat(L"Cannot find user defined HID device\r\n");
        return E_NOTIMPL;
    }
    // Cleared so that a failure which sets no errno is reported as "the HID library gave no
    // reason", not as a stale error.
    errno = 0;
    hid_device *device = hid.open_path(path.c_str());
    if (!device) {
        const int error = errno;
        DebugFormat(L"Cannot open HID path\r\n");
        SayHidPathProblem(path, error); // hidraw needs read/write access
        return E_NOTIMPL;
    }
    // The old handle is closed only after the new open succeeds, so a failed open leaves
    // g_hidDevice as it was.
    if (g_hidDevice) hid.close(g_hidDevice);
    g_hidDevice = device;
    g_hidPath = path;
    return 0;
}

int32_t BVIT_HIDInfo::SendFeatureReport(uint8_t reportId, uint8_t *report, size_t length)
{
    // Byte 0 is the report id in hidapi's layout, and length counts that byte.
    report[0] = reportId;
    errno = 0;
    if (GetHidApi().send_feature_report(g_hidDevice, report, length) < 0) {
        const int error = errno;
        DebugFormat(L"Unable to send a feature report.\r\n");
        SayHidPathProblem(g_hidPath, error); // a device gone, a record file on a full disk
        return 1;
    }
    DebugFormat(L"Send feature report success.\r\n");
    return 0;
}

// rotateArg and modeArg feed only the trace line. Both returns that skip ReleaseMutex come before
// the mutex is owned.
int32_t BVIT_HIDInfo::Transaction(bool setModelType, uint8_t modelType, uint8_t byte4, uint8_t byte5, int32_t rotateArg,
                                  int32_t modeArg)
{
    const char *name = setModelType ? "BVIT_HIDInfo::SetModelType_VXLK" : "BVIT_HIDInfo::SetRotate_VXLK";
    TraceIn(name);
    if (!setModelType) TraceLine(L"SetRotate_VXLK\r\n");
    if (!g_hHidMutex) {
        TraceLine(L"HID mutex missing, nothing sent\r\n");
        return E_HANDLE;
    }
    // Bounded: a holder that never lets go costs this report, not the caller's thread.
    DWORD wait = WaitForSingleObject(g_hHidMutex, kHidMutexTimeoutMs);
    // An abandoned wait still grants ownership, so the report goes on.
    if (wait == WAIT_ABANDONED) {
        TraceLine(L"HID mutex abandoned by its owner, taken over\r\n");
    } else if (wait != WAIT_OBJECT_0) {
        TraceFormat(L"Wait for %ls failed (0x%X), nothing sent\r\n", kHidMutexName, unsigned(wait));
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    int32_t result;
    if (OpenHidDevice(kHidUsage, kHidUsagePage) != 0) {
        TraceLine(setModelType ? L"Init HID Device to set model type fail!\r\n" : L"SetRotate_VXLK fail!\r\n");
        result = E_NOTIMPL;
    } else {
        if (setModelType) g_modelType = modelType;
        // Bytes 0 to 6 are set and the other 25 are zero. For example, SetRotate_VXLK(270, 1)
        // gives byte4 = uint8_t(270) = 14 and byte5 = 1.
        uint8_t report[kPostureReportSize] = {kPostureReportId, 0x07, 0x07, 0x00, byte4, byte5, g_modelType};
        result = SendFeatureReport(kPostureReportId, report, sizeof(report));
        if (!setModelType) {
            TraceFormat(L"SetRotate rotate: %d, screen angle: %d, model type: %d\r\n", rotateArg, modeArg,
                        int(g_modelType));
        } else {
            if (result == 0)
                TraceFormat(L"Set model type(%d) pass! \r\n", int(modelType));
            else
                TraceLine(L"Get Model Type fail!\r\n");
        }
    }
    ReleaseMutex(g_hHidMutex);
    TraceOut(name);
    return result;
}

int32_t BVIT_HIDInfo::SetModelType_VXLK(uint8_t modelType, uint8_t byte4, uint8_t byte5)
{
    return Transaction(true, modelType, byte4, byte5, 0, 0);
}

int32_t BVIT_HIDInfo::SetRotate_VXLK(int32_t rotate, int32_t mode)
{
    // rotate and mode keep only their low 8 bits in the report.
    return Transaction(false, 0, uint8_t(rotate), uint8_t(mode), rotate, mode);
}

// Only stores the value; nothing is sent to the device.
int32_t BVIT_HIDInfo::GetOrientation(int32_t orientation)
{
    TraceIn("BVIT_HIDInfo::GetOrientation");
    m_orientation = orientation;
    TraceOut("BVIT_HIDInfo::GetOrientation");
    return 0;
}

int32_t BVIT_HIDInfo::CloseDevice()
{
    TraceIn("BVIT_HIDInfo::CloseDevice");
    TraceOut("BVIT_HIDInfo::CloseDevice");
    return 0;
}

// Releases nothing; HidLinkShutdown closes the handle, hidapi and the mutex.
int32_t BVIT_HIDInfo::UnInit()
{
    TraceIn("BVIT_HIDInfo::UnInit");
    TraceLine(L"uninit");
    TraceOut("BVIT_HIDInfo::UnInit");
    return E_NOTIMPL;
}
