// Per-thread message queues: enough for a thread that waits in GetMessageW until it is told
// to quit. There are no windows; DispatchMessageW has nothing to dispatch to.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <errhandlingapi.h>
#include <processthreadsapi.h>
#include <sysinfoapi.h>
#include <winuser.h>

namespace
{
// Each thread's queue keeps posted messages in FIFO order. Quit is a flag, not a queued message,
// so a quit posted after other messages is reported only once all of them have been read.
struct Queue {
    std::deque<MSG> messages;
    bool quit = false;
    int quitCode = 0;
};
std::mutex g_lock;
std::condition_variable g_changed;
// Keyed by thread id. An entry is made by the first post or the first wait, so messages posted to
// a thread that has not yet waited are kept for it.
std::map<DWORD, std::shared_ptr<Queue>> g_queues;

std::shared_ptr<Queue> QueueOf(DWORD threadId)
{
    // operator[] inserts an empty pointer for an unknown id, which is then filled. Callers hold
    // g_lock.
    auto &q = g_queues[threadId];
    if (!q) q = std::make_shared<Queue>();
    return q;
}
} // namespace

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    // Only the whole-queue form is served: any window or message filter is refused with -1.
    if (!msg || hwnd || filterMin || filterMax) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const DWORD me = GetCurrentThreadId();
    std::unique_lock lock(g_lock);
    auto q = QueueOf(me);
    // One condition variable serves every thread. Each post wakes all waiters, and each waiter
    // rechecks only its own queue.
    g_changed.wait(lock, [&] { return !q->messages.empty() || q->quit; });
    if (!q->messages.empty()) {
        *msg = q->messages.front();
        q->messages.pop_front();
        return TRUE;
    }
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = WPARAM(q->quitCode);
    // q still holds the queue, so quitCode was read safely. Erasing also clears the quit flag for
    // this thread.
    g_queues.erase(me); // the loop is over; a later GetMessageW starts afresh
    return FALSE;
}

BOOL TranslateMessage(const MSG * /*msg*/)
{
    return FALSE;
}

LRESULT DispatchMessageW(const MSG * /*msg*/)
{
    return 0;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_lock);
    auto q = QueueOf(threadId);
    if (message == WM_QUIT) {
        q->quit = true;
        q->quitCode = int(wParam);
    } else {
        MSG m{};
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        m.time = GetTickCount();
        q->messages.push_back(m);
    }
    g_changed.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, WPARAM(exitCode), 0);
}
