#include "device/ksdeadline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <platform/clock.h>

#include "runtime/logging.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{

enum CallState : int { kQueued, kRunning, kAnswered, kGivenUp };

// A KS property or method request with its own copies of the caller's buffers: the caller may
// stop waiting and let its own go while the driver still writes the answer.
class CKsRequest : public CCameraCall
{
  public:
    CKsRequest(IKsControl *device, bool method, const void *header, ULONG headerLength, const void *data,
               ULONG dataLength, bool wantsCount)
        : m_device(device), m_bMethod(method), m_bNullData(data == nullptr), m_bWantsCount(wantsCount)
    {
        const auto *h = static_cast<const BYTE *>(header);
        m_header.assign(h, h + headerLength);
        // A present buffer stays present even when empty (a length probe passes none).
        if (data) m_data.assign(static_cast<const BYTE *>(data), static_cast<const BYTE *>(data) + dataLength);
        m_data.reserve(1);
    }

    HRESULT Call() override
    {
        void *data = m_bNullData ? nullptr : m_data.data();
        const ULONG length = ULONG(m_data.size());
        ULONG *count = m_bWantsCount ? &m_returned : nullptr;
        return m_bMethod ? m_device->KsMethod(reinterpret_cast<PKSMETHOD>(m_header.data()), ULONG(m_header.size()),
                                              data, length, count)
                         : m_device->KsProperty(reinterpret_cast<PKSPROPERTY>(m_header.data()), ULONG(m_header.size()),
                                                data, length, count);
    }

    // Once answered: the driver's answer, into the caller's buffers. Bytes the driver left as
    // they were are not written back (a SET may pass a buffer the caller cannot write).
    void Answer(LPVOID data, ULONG dataLength, ULONG *bytesReturned) const
    {
        if (bytesReturned) *bytesReturned = m_returned;
        if (data && dataLength && std::memcmp(data, m_data.data(), dataLength) != 0)
            std::memcpy(data, m_data.data(), dataLength);
    }

  private:
    ComPtr<IKsControl> m_device;
    const bool m_bMethod;
    const bool m_bNullData;
    const bool m_bWantsCount; // the caller passed a place for the byte count
    std::vector<BYTE> m_header;
    std::vector<BYTE> m_data;
    ULONG m_returned = 0;
};

// A thread left in the driver's hands still runs this library's code when the driver answers:
// from then on the library is never unloaded.
void PinThisLibrary()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinThisLibrary), &self);
}

} // namespace

// The thread the bounded requests run on, one at a time in the order given: the driver sees one
// caller for them (a vendor command's data phase comes from the thread that sent the command), as
// it would without the deadline.
class CDeadlineKsControl::CRequestThread : public std::enable_shared_from_this<CRequestThread>
{
  public:
    // False when the thread could not be started or has been stopped.
    bool Post(std::shared_ptr<CCameraCall> call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bStop) return false;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([self = shared_from_this()] { self->Run(); });
            } catch (const std::system_error &) {
                return false;
            }
        }
        m_items.push_back(std::move(call));
        m_wake.notify_one();
        return true;
    }

    // A call nobody waits for any more (or past the time its caller waits) is still with the
    // driver: the camera is not answering.
    bool Stuck()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_current &&
               (m_current->m_state.load() == kGivenUp || GetTickCount64() >= m_current->m_deadlineMs.load());
    }

    // The thread ends once what was posted has run. Idle, it is joined; still in the driver, it
    // is left to end by itself when the driver answers (it holds its own share of this state).
    void Stop()
    {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bStop = true;
            busy = m_current || !m_items.empty();
        }
        m_wake.notify_one();
        if (!m_thread.joinable()) return;
        if (!busy) {
            m_thread.join();
            return;
        }
        PinThisLibrary();
        m_thread.detach();
    }

  private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bStop || !m_items.empty(); });
            if (m_items.empty()) return;
            std::shared_ptr<CCameraCall> call = std::move(m_items.front());
            m_items.pop_front();
            int queued = kQueued;
            // A call given up before it started never reaches the driver.
            if (!call->m_state.compare_exchange_strong(queued, kRunning)) continue;
            m_current = call;
            lock.unlock();
            Send(*call);
            call.reset();
            lock.lock();
            m_current.reset();
        }
    }

    static void Send(CCameraCall &call)
    {
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = call.Call();
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        call.m_hr = hr;
        if (call.m_return) call.m_return->returned = true;
        int running = kRunning;
        call.m_state.compare_exchange_strong(running, kAnswered); // the waiter reads the answer only after this
        if (call.m_signal) call.m_signal->Notify();
    }

    std::mutex m_lock; // guards m_items, m_bStop and m_current
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<CCameraCall>> m_items;
    bool m_bStop = false;
    std::shared_ptr<CCameraCall> m_current; // with the driver now
    std::thread m_thread;                   // started by the first Post; joined or left by Stop (deadline's thread)
};

bool CCameraCall::Answered() const
{
    return m_state.load() == kAnswered;
}

CDeadlineKsControl::CDeadlineKsControl(IKsControl *device)
    : m_device(device), m_signal(std::make_shared<CCallSignal>()), m_requestThread(std::make_shared<CRequestThread>())
{
}

CDeadlineKsControl::~CDeadlineKsControl()
{
    m_requestThread->Stop();
}

void CDeadlineKsControl::Arm(DWORD budgetMs)
{
    m_expired = false;
    m_aborted = false;
    m_budgetMs = budgetMs;
    m_deadlineMs = GetTickCount64() + budgetMs;
}

void CDeadlineKsControl::Disarm()
{
    m_deadlineMs = 0;
    m_expired = false;
}

void CDeadlineKsControl::Abort()
{
    if (m_deadlineMs.load() == 0) return;
    m_aborted = true;
    m_signal->Notify();
}

bool CDeadlineKsControl::OutOfTime()
{
    if (m_expired) return true;
    const uint64_t deadline = m_deadlineMs.load();
    if (deadline == 0) return false;
    if (m_aborted) {
        m_expired = true;
        return true;
    }
    if (GetTickCount64() < deadline) return false;
    if (!m_expired.exchange(true))
        LogError("<DMFT> camera requests ran past the %u ms allowed: no further request reaches the driver\n",
                 unsigned(m_budgetMs.load()));
    return true;
}

void CDeadlineKsControl::GiveUp(bool aborted)
{
    ++m_abandoned;
    if (aborted) {
        LogError("<DMFT> a camera request is no longer waited for: the transform is shutting down\n");
        m_expired = true;
        return;
    }
    if (!m_expired.exchange(true))
        LogError("<DMFT> a camera request got no answer within the %u ms allowed: it is no longer waited for and no "
                 "further request reaches the driver\n",
                 unsigned(m_budgetMs.load()));
}

HRESULT CDeadlineKsControl::Run(const std::shared_ptr<CCameraCall> &call)
{
    if (!call) return E_OUTOFMEMORY;
    const uint64_t deadline = m_deadlineMs.load();
    if (deadline != 0) return RunStartup(call, deadline);
    if (CCameraRequestBound *scope = CCameraRequestBound::Current()) return RunScoped(call, *scope);
    call->m_state = kAnswered;
    return call->Call();
}

HRESULT CDeadlineKsControl::RunStartup(const std::shared_ptr<CCameraCall> &call, uint64_t deadlineMs)
{
    if (OutOfTime()) {
        ++m_refused;
        return kWaitTimeoutResult;
    }
    const HRESULT hr = RunBounded(call, deadlineMs, true);
    OutOfTime(); // a slow answer may be the one that used the time up
    return hr;
}

HRESULT CDeadlineKsControl::RunScoped(const std::shared_ptr<CCameraCall> &call, CCameraRequestBound &scope)
{
    // While an earlier call is still with the driver, the camera is not answering: a later one
    // would only queue behind it until its own time ran out.
    const bool stuck = m_requestThread->Stuck();
    if (!stuck)
        m_bStuckLogged = false;
    else if (!m_bStuckLogged.exchange(true))
        LogError("<DMFT> %s: the camera has not answered an earlier request; camera requests are refused until it "
                 "does\n",
                 scope.Who());
    // With the scope's time already spent, a call posted now could still reach the driver (and its
    // answer win the race with the zero wait): it never goes either.
    if (stuck || GetTickCount64() >= scope.DeadlineMs()) {
        ++m_refused;
        scope.CountRefused();
        return kWaitTimeoutResult;
    }
    try {
        call->m_return = std::make_shared<CCameraCallReturn>();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    Ending ending = Ending::Answered;
    const HRESULT hr = RunBounded(call, scope.DeadlineMs(), false, &ending);
    // Told by how the wait ended, not by the result: a camera may answer ERROR_TIMEOUT itself.
    if (ending == Ending::NeverSent) scope.CountRefused();
    if (ending == Ending::WithDriver) {
        scope.CountGivenUp(call->m_return);
        LogError("<DMFT> %s: a camera request got no answer in time; going on without it\n", scope.Who());
    }
    return hr;
}

HRESULT CDeadlineKsControl::RunBounded(const std::shared_ptr<CCameraCall> &call, uint64_t deadlineMs, bool startup,
                                       Ending *ending)
{
    call->m_deadlineMs = deadlineMs;
    call->m_signal = m_signal;
    if (!m_requestThread->Post(call)) {
        if (ending) *ending = Ending::NeverSent;
        return E_OUTOFMEMORY;
    }
    ++m_waiting;
    struct Done {
        std::atomic<uint64_t> &waiting;
        ~Done() { --waiting; }
    } done{m_waiting};
    const WaitEnd end = WaitForAnswer(*call, deadlineMs, startup);
    if (end != WaitEnd::Answered) {
        int state = kQueued;
        if (call->m_state.compare_exchange_strong(state, kGivenUp) ||
            (state == kRunning && call->m_state.compare_exchange_strong(state, kGivenUp))) {
            // The request thread keeps its own reference: the call finishes on its copies, unread.
            if (startup)
                GiveUp(end == WaitEnd::Aborted);
            else if (state == kRunning)
                ++m_abandoned; // else it never reached the driver
            if (ending) *ending = state == kRunning ? Ending::WithDriver : Ending::NeverSent;
            m_signal->Notify(); // calls queued behind it look again
            return kWaitTimeoutResult;
        }
        // Else answered just as the time ran out.
    }
    return call->m_hr;
}

// The platform clock is read again now and then (its re-check period) rather than waited on: a
// test clock moves without waking anyone, and a wait measured on a clock that moved once while it
// was being set up, then stood still, would never end.
CDeadlineKsControl::WaitEnd CDeadlineKsControl::WaitForAnswer(CCameraCall &call, uint64_t deadlineMs, bool startup)
{
    std::unique_lock<std::mutex> lock(m_signal->lock);
    for (;;) {
        if (call.m_state.load() == kAnswered) return WaitEnd::Answered;
        if (startup && m_aborted.load()) return WaitEnd::Aborted;
        const uint64_t now = GetTickCount64();
        if (now >= deadlineMs) return WaitEnd::TimeUp;
        // Still queued behind a call the camera is not answering: it would only wait out its time.
        if (!startup && call.m_state.load() == kQueued && m_requestThread->Stuck()) return WaitEnd::TimeUp;
        m_signal->changed.wait_for(lock, platform::ClockRecheckSlice(deadlineMs - now));
    }
}

HRESULT CDeadlineKsControl::Forward(bool method, void *header, ULONG headerLength, LPVOID data, ULONG dataLength,
                                    ULONG *bytesReturned)
{
    if (!m_device) return E_POINTER;
    const bool bounded = m_deadlineMs.load() != 0 || CCameraRequestBound::Active();
    if (!bounded) {
        return method
                   ? m_device->KsMethod(static_cast<PKSMETHOD>(header), headerLength, data, dataLength, bytesReturned)
                   : m_device->KsProperty(static_cast<PKSPROPERTY>(header), headerLength, data, dataLength,
                                          bytesReturned);
    }
    if (!header || (!data && dataLength)) return E_INVALIDARG;
    std::shared_ptr<CKsRequest> request;
    try {
        request = std::make_shared<CKsRequest>(m_device.Get(), method, header, headerLength, data, dataLength,
                                               bytesReturned != nullptr);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = Run(request);
    if (hr != kWaitTimeoutResult || request->m_state.load() == kAnswered)
        request->Answer(data, dataLength, bytesReturned);
    return hr;
}

STDMETHODIMP CDeadlineKsControl::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                            ULONG *bytesReturned)
{
    return Forward(false, property, propertyLength, data, dataLength, bytesReturned);
}

STDMETHODIMP CDeadlineKsControl::KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                                          ULONG *bytesReturned)
{
    return Forward(true, method, methodLength, data, dataLength, bytesReturned);
}

STDMETHODIMP CDeadlineKsControl::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                                         ULONG *bytesReturned)
{
    if (!m_device) return E_POINTER;
    if (OutOfTime()) {
        ++m_refused;
        return kWaitTimeoutResult;
    }
    const HRESULT hr = m_device->KsEvent(event, eventLength, data, dataLength, bytesReturned);
    OutOfTime();
    return hr;
}
