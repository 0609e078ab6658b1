// The service dispatcher runs the service's main routine on a service thread and calls the
// control handler on the dispatcher's own thread, as the service control manager does.
// SIGTERM and SIGINT arrive as SERVICE_CONTROL_STOP. It returns once the service reported
// SERVICE_STOPPED and its main routine has returned.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <errhandlingapi.h>
#include <platform/service.h>
#include <winsvc.h>

#include "service_internal.h"

namespace platform
{
namespace
{

// A control waiting in the dispatcher's queue. The data is a private copy, so the caller's buffer
// may go away once posting returns.
struct Control {
    DWORD control;
    DWORD eventType;
    std::vector<unsigned char> data;
};

struct Dispatcher;

// What one status handle stands for. The dispatcher pointer is set only when the handler was
// registered under the running dispatcher's service name.
struct StatusRecord {
    std::wstring name;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    std::vector<SERVICE_STATUS> history;
    bool reported = false; // controls wait for the first status, as the SCM's do
    Dispatcher *dispatcher = nullptr;
    // The mutex is recursive, so a handler that delivers again to its own handle on the same
    // thread does not deadlock.
    std::recursive_mutex callLock; // direct deliveries (no dispatcher) one at a time
};

std::mutex g_lock; // guards the records, the dispatcher pointer and the dispatcher's fields
std::map<uintptr_t, std::shared_ptr<StatusRecord>> g_records;
// Each registration adds 4 before use, so the first handle is 0x5C4 and no handle is null.
uintptr_t g_nextHandle = 0x5C0;

// SetServiceStatus copies this under g_lock and calls the copy outside it, so the observer may
// call back into these functions.
std::function<void(SERVICE_STATUS_HANDLE, const SERVICE_STATUS &)> g_observer;

// Write end of the running dispatcher's pipe. The signal handler may run on any thread, so it
// reads this atomically (lock-free, hence safe in a handler) rather than under g_lock.
std::atomic<int> g_wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Lives on the stack of StartServiceCtrlDispatcherW. Bytes on the pipe only wake its loop: 'Q' for
// a queued control, 'R' for registration, 'S' for a status, 'D' when main returns, and 'T' for a
// signal. Only 'T' changes what the loop does.
struct Dispatcher {
    std::wstring name;
    int pipe[2] = {-1, -1};
    std::deque<Control> queue;
    std::shared_ptr<StatusRecord> record;
    bool stopped = false;
    bool mainReturned = false;
    bool stopSignalled = false;

    // The pipe is non-blocking, so a failed write on a full pipe is ignored. The loop is woken
    // anyway by the bytes still unread.
    void Wake(char c)
    {
        ssize_t r = write(pipe[1], &c, 1);
        (void)r;
    }
};
Dispatcher *g_dispatcher = nullptr;

// Does only an atomic load and a write, both fit for a signal handler. It restores errno so the
// interrupted code does not see the write's error.
void OnSignal(int)
{
    int saved = errno;
    if (int fd = g_wakeFd.load(); fd >= 0) {
        char c = 'T';
        ssize_t r = write(fd, &c, 1);
        (void)r;
    }
    errno = saved;
}

// The caller holds g_lock. An unknown handle gives null.
std::shared_ptr<StatusRecord> FindRecord(SERVICE_STATUS_HANDLE handle)
{
    auto it = g_records.find(reinterpret_cast<uintptr_t>(handle));
    return it == g_records.end() ? nullptr : it->second;
}

} // namespace

// Queues for the running dispatcher whatever service it runs. Returns false when no dispatcher is
// running.
bool PostServiceControl(DWORD control, DWORD eventType, const void *data, size_t size)
{
    std::lock_guard lock(g_lock);
    if (!g_dispatcher) return false;
    Control c{control, eventType, {}};
    if (data && size)
        c.data.assign(static_cast<const unsigned char *>(data), static_cast<const unsigned char *>(data) + size);
    g_dispatcher->queue.push_back(std::move(c));
    g_dispatcher->Wake('Q');
    return true;
}

// With a dispatcher, the control is queued and handled on the dispatcher's thread. Otherwise the
// handler runs on the caller's thread, with handler and context read under g_lock but called
// outside it, since the handler may call SetServiceStatus, which takes g_lock.
bool DeliverServiceControl(SERVICE_STATUS_HANDLE handle, DWORD control, DWORD eventType, const void *data, size_t size)
{
    std::shared_ptr<StatusRecord> record;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    {
        std::lock_guard lock(g_lock);
        record = FindRecord(handle);
        if (!record) return false;
        if (record->dispatcher) {
            Control c{control, eventType, {}};
            if (data && size)
                c.data.assign(static_cast<const unsigned char *>(data),
                              static_cast<const unsigned char *>(data) + size);
            record->dispatcher->queue.push_back(std::move(c));
            record->dispatcher->Wake('Q');
            return true;
        }
        handler = record->handler;
        context = record->context;
    }
    std::lock_guard call(record->callLock);
    std::vector<unsigned char> copy(static_cast<const unsigned char *>(data),
                                    static_cast<const unsigned char *>(data) + (data ? size : 0));
    // After the dispatcher has ended, the handler is null: nothing is called, yet delivery reports
    // success.
    if (handler) handler(control, eventType, copy.empty() ? nullptr : copy.data(), context);
    return true;
}

void SetServiceStatusObserver(std::function<void(SERVICE_STATUS_HANDLE, const SERVICE_STATUS &)> observer)
{
    std::lock_guard lock(g_lock);
    g_observer = std::move(observer);
}

std::vector<SERVICE_STATUS> ServiceStatusHistory(SERVICE_STATUS_HANDLE handle)
{
    std::lock_guard lock(g_lock);
    auto record = FindRecord(handle);
    return record ? record->history : std::vector<SERVICE_STATUS>{};
}

} // namespace platform

using namespace platform;

// Every call makes a new record and handle. Only a registration whose name matches the running
// dispatcher's, made while it has no record yet, is bound to it.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler, LPVOID context)
{
    if (!serviceName || !*serviceName || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(g_lock);
    auto record = std::make_shared<StatusRecord>();
    record->name = serviceName;
    record->handler = handler;
    record->context = context;
    if (g_dispatcher && g_dispatcher->name == serviceName && !g_dispatcher->record) {
        record->dispatcher = g_dispatcher;
        g_dispatcher->record = record;
        g_dispatcher->Wake('R'); // controls that came before the handler
    }
    uintptr_t id = (g_nextHandle += 4);
    g_records[id] = record;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(id);
}

// Marking the record reported lets queued controls flow. SERVICE_STOPPED stops further deliveries
// and lets the dispatcher end once main returns.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::function<void(SERVICE_STATUS_HANDLE, const SERVICE_STATUS &)> observer;
    {
        std::lock_guard lock(g_lock);
        auto record = FindRecord(handle);
        if (!record) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // History keeps at most the first 4096 statuses.
        if (record->history.size() < 4096) record->history.push_back(*status);
        record->reported = true;
        if (record->dispatcher) {
            if (status->dwCurrentState == SERVICE_STOPPED) record->dispatcher->stopped = true;
            record->dispatcher->Wake('S');
        }
        observer = g_observer;
    }
    if (observer) observer(handle, *status);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Only the first table entry is run.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table)
{
    if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dispatcher d;
    d.name = table[0].lpServiceName;
    // Non-blocking, so the draining read below returns instead of blocking once the pipe is empty.
    if (pipe2(d.pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    {
        std::lock_guard lock(g_lock);
        if (g_dispatcher) {
            close(d.pipe[0]);
            close(d.pipe[1]);
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        // Points at the stack object d and is cleared before this function returns.
        g_dispatcher = &d;
        g_wakeFd = d.pipe[1];
    }
    struct sigaction sa {
    }, oldTerm{}, oldInt{};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, &oldTerm);
    sigaction(SIGINT, &sa, &oldInt);

    std::wstring name = d.name;
    LPSERVICE_MAIN_FUNCTIONW main = table[0].lpServiceProc;
    // Captures d by reference, which is sound because the thread is joined before d leaves scope.
    // The service main gets argc 1 and an argv of the name and a null.
    std::thread serviceThread([&d, name, main] {
        std::wstring arg0 = name;
        LPWSTR argv[] = {arg0.data(), nullptr};
        main(1, argv);
        // Set under g_lock, so the loop sees it together with the stopped flag.
        std::lock_guard lock(g_lock);
        d.mainReturned = true;
        d.Wake('D');
    });

    for (;;) {
        pollfd p{d.pipe[0], POLLIN, 0};
        // Waits without a timeout. An interrupted poll goes on to read and loop again.
        int r = poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) break;
        char buf[64];
        bool signalled = false;
        ssize_t n;
        // Drains every pending byte, so a burst of signals queues one stop.
        while ((n = read(d.pipe[0], buf, sizeof(buf))) > 0)
            for (ssize_t i = 0; i < n; ++i)
                signalled |= buf[i] == 'T';
        std::unique_lock lock(g_lock);
        // Only the first signal queues a stop, and none is queued once the service has stopped.
        if (signalled && !d.stopSignalled && !d.stopped) {
            d.stopSignalled = true;
            d.queue.push_back(Control{SERVICE_CONTROL_STOP, 0, {}});
        }
        // Controls go to the handler one at a time, in order.
        // The handler learns its status handle only when registration returns: controls go to it once
        // the service has reported a status with that handle.
        while (d.record && d.record->reported && !d.queue.empty() && !d.stopped) {
            Control c = std::move(d.queue.front());
            d.queue.pop_front();
            auto record = d.record;
            // Unlocked during the call, since the handler may call SetServiceStatus or post
            // controls, which take g_lock.
            lock.unlock();
            record->handler(c.control, c.eventType, c.data.empty() ? nullptr : c.data.data(), record->context);
            lock.lock();
        }
        // Ends once main has returned and the service has either stopped or never registered a
        // handler.
        if (d.mainReturned && (d.stopped || !d.record)) break;
    }

    // Joined before the signal handlers are restored and d is unpublished.
    serviceThread.join();
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    {
        std::lock_guard lock(g_lock);
        // The service has ended: late notifications go nowhere.
        if (d.record) {
            d.record->dispatcher = nullptr;
            d.record->handler = nullptr;
        }
        g_dispatcher = nullptr;
        g_wakeFd = -1;
    }
    close(d.pipe[0]);
    close(d.pipe[1]);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
