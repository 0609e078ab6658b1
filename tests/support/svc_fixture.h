// Fixtures of the sensor-service tests: a fake HID device table, a fake clock, a scripted
// service control manager and a per-test registry, debug capture and sensor hub.
// Header-only so that nothing of it lands in the support library the other tests link.
#pragma once

#include <cerrno>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/debugout.h>
#include <platform/hid.h>
#include <platform/lid.h>
#include <platform/registry.h>
#include <platform/sensors.h>
#include <platform/service.h>

#include "bounded_wait.h"
#include "hidinfo.h"
#include "service.h"
#include "trace.h"

namespace svctest
{

using Report = std::array<uint8_t, 32>;

// Builds a 32-byte report with a fixed three-byte header, byte 3 left zero, the three given values
// at bytes 4 to 6 and zeros after them; MakeReport(1, 2, 3) gives bytes 4, 5 and 6 as 1, 2 and 3.
inline Report MakeReport(uint8_t rotate, uint8_t mode, uint8_t modelType)
{
    Report r{};
    r[0] = 0xE0;
    r[1] = 0x07;
    r[2] = 0x07;
    r[4] = rotate;
    r[5] = mode;
    r[6] = modelType;
    return r;
}

// One scripted interface; Enumerate copies each field into a hid_device_info, keeping the order of
// the vector.
struct FakeHidDevice {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t usagePage = 0xFF1B;
    uint16_t usage = 0x8000;
};

// Stands in for hidapi: lists scripted interfaces, records reports and counts handles.
class FakeHid
{
  public:
    // Registers this object as the one the static callbacks reach through Current() and installs
    // its table. Only one FakeHid may live at a time, and the callbacks must not run after it is
    // destroyed.
    FakeHid()
    {
        Current() = this;
        platform::SetHidApi(&m_table);
    }
    ~FakeHid()
    {
        platform::SetHidApi(nullptr);
        Current() = nullptr;
    }

    // Takes effect at the next Enumerate; lists already handed out keep their own copies.
    void SetDevices(std::vector<FakeHidDevice> devices)
    {
        std::lock_guard l(m);
        m_devices = std::move(devices);
    }
    std::vector<Report> Reports()
    {
        std::lock_guard l(m);
        return m_reports;
    }
    // Blocks until at least count reports were sent or testsupport::kFailBound passes, and returns
    // false on timeout; Send notifies cv after each report it records.
    bool WaitReports(size_t count)
    {
        std::unique_lock l(m);
        return cv.wait_for(l, testsupport::kFailBound, [&] { return m_reports.size() >= count; });
    }

    // m guards every public field and both private lists; the accessors take it, so read the
    // fields directly only under it.
    std::mutex m;
    std::condition_variable cv;
    // Scripted answers: Init returns initResult, Open fails with EACCES while openFails is set,
    // and Send returns sendResult, recording nothing when it is negative.
    int initResult = 0;
    bool openFails = false;
    int sendResult = 32;
    int inits = 0, exits = 0, opens = 0, closes = 0, enumerations = 0, frees = 0;
    // Handles Open gave out that Close has not yet taken back; Send and Close check against this
    // set.
    std::set<hid_device *> openHandles;
    std::vector<std::string> openedPaths;
    std::vector<std::string> reportPaths; // which interface got each report

  private:
    // Static, so that the plain function pointers in m_table can find the live instance.
    static FakeHid *&Current()
    {
        static FakeHid *current = nullptr;
        return current;
    }
    static int Init()
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        ++f->inits;
        return f->initResult;
    }
    static int Exit()
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        ++f->exits;
        return 0;
    }
    // Builds a fresh singly linked list in m_devices order, appending through tail so that no
    // reversal is needed; the vendor and product filters are ignored, and each list must be handed
    // back to Free.
    static hid_device_info *Enumerate(unsigned short, unsigned short)
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        ++f->enumerations;
        hid_device_info *head = nullptr, **tail = &head;
        for (auto &d : f->m_devices) {
            auto *info = new hid_device_info{};
            info->path = strdup(d.path.c_str());
            info->vendor_id = d.vendorId;
            info->product_id = d.productId;
            info->usage_page = d.usagePage;
            info->usage = d.usage;
            *tail = info;
            tail = &info->next;
        }
        return head;
    }
    // The count is taken under the lock, but the nodes are freed outside it; path came from strdup
    // and goes to free, and the node came from new and goes to delete.
    static void Free(hid_device_info *list)
    {
        auto *f = Current();
        {
            std::lock_guard l(f->m);
            ++f->frees;
        }
        while (list) {
            auto *next = list->next;
            free(list->path);
            delete list;
            list = next;
        }
    }
    struct Handle {
        std::string path;
    };
    // The handle is a Handle holding the path, cast to hid_device, so that Send can record which
    // interface each report went to.
    static hid_device *Open(const char *path)
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        ++f->opens;
        if (f->openFails) {
            errno = EACCES; // as hidraw answers a user without access
            return nullptr;
        }
        auto *h = reinterpret_cast<hid_device *>(new Handle{path});
        f->openHandles.insert(h);
        f->openedPaths.push_back(path);
        return h;
    }
    // Copies at most 32 bytes into a zeroed Report, so a shorter report is padded with zeros once
    // the failed length expectation is logged.
    static int Send(hid_device *device, const unsigned char *data, size_t length)
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        EXPECT_TRUE(f->openHandles.count(device)) << "report sent on a closed handle";
        EXPECT_EQ(length, 32u);
        if (f->sendResult < 0) return f->sendResult;
        Report r{};
        std::copy(data, data + std::min<size_t>(length, 32), r.begin());
        f->m_reports.push_back(r);
        f->reportPaths.push_back(reinterpret_cast<Handle *>(device)->path);
        f->cv.notify_all();
        return f->sendResult;
    }
    static void Close(hid_device *device)
    {
        auto *f = Current();
        std::lock_guard l(f->m);
        ++f->closes;
        // An erase count other than 1 flags a second close or a handle Open never gave out.
        EXPECT_EQ(f->openHandles.erase(device), 1u) << "closed a handle twice";
        delete reinterpret_cast<Handle *>(device);
    }

    std::vector<FakeHidDevice> m_devices;
    std::vector<Report> m_reports;
    // The table is installed by pointer, so this object must outlive any use of the HID api.
    HidApiTable m_table = {Init, Exit, Enumerate, Free, Open, Send, Close};
};

// Sleeps return at once and move the clock; each read of the clock can move it too.
class FakeClock : public platform::Clock
{
  public:
    // fetch_add returns the old time, so each read returns the time after its own advance: with
    // now at 1000000000 and advancePerRead 5, two reads return 1000000005 and then 1000000010.
    int64_t MonotonicNs() override { return now.fetch_add(advancePerRead) + advancePerRead; }
    // Records the request and moves now by ms in nanoseconds, so 20 ms adds 20000000; the yield
    // then lets other threads run.
    void Sleep(DWORD ms) override
    {
        {
            std::lock_guard l(m);
            sleeps.push_back(ms);
        }
        now += int64_t(ms) * 1000000;
        std::this_thread::yield();
    }
    std::vector<DWORD> Sleeps()
    {
        std::lock_guard l(m);
        return sleeps;
    }
    DWORD TotalSleep()
    {
        // Sums a copy taken under the lock; the DWORD total wraps on overflow.
        DWORD total = 0;
        for (DWORD s : Sleeps())
            total += s;
        return total;
    }
    std::atomic<int64_t> now{1000000000};
    std::atomic<int64_t> advancePerRead{0};
    std::mutex m;
    std::vector<DWORD> sleeps;
};

// A service control manager whose answers the test scripts.
class FakeScm : public platform::ServiceManager
{
  public:
    // Counts every call; createError wins over ERROR_SERVICE_EXISTS, and only a successful create
    // records the config and marks the service installed.
    DWORD Create(const platform::ServiceConfig &config) override
    {
        ++creates;
        if (createError) return createError;
        if (installed) return ERROR_SERVICE_EXISTS;
        installed = true;
        created = config;
        return 0;
    }
    DWORD Exists(const std::wstring &) override { return installed ? 0 : ERROR_SERVICE_DOES_NOT_EXIST; }
    DWORD Start(const std::wstring &) override
    {
        ++starts;
        return 0;
    }
    // Every successful control answers STOP_PENDING whatever control was asked, and leaves
    // installed unchanged.
    DWORD Control(const std::wstring &, DWORD /*control*/, SERVICE_STATUS *status) override
    {
        ++controls;
        if (controlError) return controlError;
        *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOP_PENDING, 0, 0, 0, 0, 0};
        return 0;
    }
    // With states {RUNNING, STOPPED}, Query answers RUNNING, then STOPPED for every later call;
    // with no states it answers STOP_PENDING, and an uninstalled service gets
    // ERROR_SERVICE_DOES_NOT_EXIST.
    DWORD Query(const std::wstring &, SERVICE_STATUS *status) override
    {
        ++queries;
        if (!installed) return ERROR_SERVICE_DOES_NOT_EXIST;
        DWORD state = states.empty() ? SERVICE_STOP_PENDING : states.front();
        if (states.size() > 1) states.erase(states.begin());
        *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, state, 0, 0, 0, 0, 0};
        return 0;
    }
    DWORD Delete(const std::wstring &) override
    {
        ++deletes;
        if (!installed) return ERROR_SERVICE_DOES_NOT_EXIST;
        installed = false;
        return 0;
    }
    bool installed = false;
    DWORD createError = 0, controlError = 0;
    std::vector<DWORD> states; // answers of Query in turn; the last one repeats
    platform::ServiceConfig created;
    int creates = 0, starts = 0, controls = 0, queries = 0, deletes = 0;
};

inline std::string MakeTempDir()
{
    // mkdtemp replaces the X's in place, so the template must be a writable array; failure gives
    // an empty string, which SetUp asserts against.
    char tmpl[] = "/tmp/svctest-XXXXXX";
    char *dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

// Holds a named mutex on a thread of its own, as another process would, until Release().
class MutexHolder
{
  public:
    // The mutex is created without initial ownership; the thread then takes it, and the
    // constructor polls m_held, so the mutex is held by another thread once construction returns.
    explicit MutexHolder(LPCWSTR name) : m_handle(CreateMutexW(nullptr, FALSE, name))
    {
        m_thread = std::thread([this] {
            WaitForSingleObject(m_handle, INFINITE);
            m_held = true;
            while (!m_release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ReleaseMutex(m_handle);
        });
        while (!m_held)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~MutexHolder() { Release(); }
    MutexHolder(const MutexHolder &) = delete;
    MutexHolder &operator=(const MutexHolder &) = delete;

    HANDLE Handle() const { return m_handle; }
    // Lets the mutex go and closes the handle.
    void Release()
    {
        // A thread that is no longer joinable means Release already ran, so a second call, the
        // destructor's included, does nothing.
        if (!m_thread.joinable()) return;
        m_release = true;
        m_thread.join();
        // The handle is closed only after the join, so the thread has already released the mutex.
        CloseHandle(m_handle);
    }

  private:
    HANDLE m_handle;
    std::atomic<bool> m_held{false}, m_release{false};
    std::thread m_thread;
};

// Per test: own registry store, captured debug lines, empty sensor hub, fake HID and clock.
class SvcTest : public ::testing::Test
{
  protected:
    // Each test gets its own registry file in a fresh directory and an emptied sensor hub with
    // synchronous delivery; debug lines are collected under linesLock because the sink may be
    // called from threads other than the test's.
    void SetUp() override
    {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        platform::SetRegistryPath(dir + "/registry.db");
        platform::SetDebugOutputSink([this](const std::wstring &line) {
            std::lock_guard l(linesLock);
            lines.push_back(line);
        });
        platform::sensors::Reset();
        platform::sensors::SetAsyncDelivery(false);
        platform::SetClock(&clock);
        ASSERT_TRUE(CreateHidMutex());
        g_modelType = 0;
    }
    void TearDown() override
    {
        // The service instance goes first, while the clock, sensor hub and HID link it was set up
        // with are still in place; the directory is removed through an error code so that a
        // failure there does not throw.
        TiltwatchService::DestroyInstance();
        platform::sensors::SetAsyncDelivery(false);
        platform::sensors::Reset();
        HidLinkShutdown();
        g_modelType = 0;
        platform::SetServiceManager(nullptr);
        platform::SetClock(nullptr);
        platform::SetDebugOutputSink(nullptr);
        platform::SetRegistryPath("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void EnableTrace()
    {
        // Writes a two-byte value whose first byte is 1 under kTraceSwitchValue in the registry
        // store of this test.
        const BYTE on[2] = {1, 0};
        tiltwatch::WriteKitValue(tiltwatch::kTraceSwitchValue, on, 2);
    }
    std::vector<std::wstring> Lines()
    {
        std::lock_guard l(linesLock);
        return lines;
    }
    size_t CountLines(const std::wstring &text)
    {
        // Counts exact whole-line matches over a copy of the lines, so a line that merely contains
        // text is not counted.
        size_t n = 0;
        for (auto &l : Lines())
            n += l == text;
        return n;
    }
    bool HasLine(const std::wstring &text) { return CountLines(text) > 0; }

    std::string dir;
    FakeClock clock;
    // Declared after clock, so it is built after it and destroyed before it; its destructor
    // removes the HID api after TearDown has run.
    FakeHid hid;
    std::mutex linesLock;
    std::vector<std::wstring> lines;
};

} // namespace svctest
