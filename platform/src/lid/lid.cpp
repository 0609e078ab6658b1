// Lid-switch power-setting notifications from the lid state Linux exposes.
#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <errhandlingapi.h>
#include <platform/lid.h>
#include <winsvc.h>
#include <winuser.h>

#include "../service/service_internal.h"

namespace platform
{
namespace
{

std::mutex g_lock;
std::condition_variable g_wake;
// Maps each handle value to the service that registered it.
std::map<uintptr_t, SERVICE_STATUS_HANDLE> g_registrations;
// Handles step by 4 from here, so the first is 0x1D4 and none is zero.
uintptr_t g_nextId = 0x1D0;
std::thread g_watcher;
// Guarded by g_lock. It is set to end the watcher and reset before a new watcher starts.
bool g_stopWatcher = false;

void Deliver(DWORD state)
{
    // Recipients are copied under the lock and served after it is released, so g_lock is not held
    // while any of them runs.
    std::vector<SERVICE_STATUS_HANDLE> targets;
    {
        std::lock_guard lock(g_lock);
        for (auto &[id, h] : g_registrations)
            targets.push_back(h);
    }
    // The buffer is a POWERBROADCAST_SETTING header followed by one DWORD of data: 1 for open, 0
    // for shut.
    unsigned char buf[offsetof(POWERBROADCAST_SETTING, Data) + sizeof(DWORD)] = {};
    auto *setting = reinterpret_cast<POWERBROADCAST_SETTING *>(buf);
    setting->PowerSetting = GUID_LIDSWITCH_STATE_CHANGE;
    setting->DataLength = sizeof(DWORD);
    std::memcpy(buf + offsetof(POWERBROADCAST_SETTING, Data), &state, sizeof(state));
    for (auto h : targets)
        DeliverServiceControl(h, SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, buf, sizeof(buf));
}

// The lid switch of an input device (SW_LID set = lid shut).
bool ReadInputSwitch(const std::string &path, DWORD *state)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char bits[(SW_MAX + 8) / 8] = {};
    // The first query checks that the device has a lid switch at all, and the second reads which
    // switches are currently on. Each array holds one bit per switch code up to SW_MAX.
    bool ok = ioctl(fd, EVIOCGBIT(EV_SW, sizeof(bits)), bits) >= 0 && (bits[SW_LID / 8] & (1 << (SW_LID % 8)));
    unsigned char on[(SW_MAX + 8) / 8] = {};
    ok = ok && ioctl(fd, EVIOCGSW(sizeof(on)), on) >= 0;
    close(fd);
    if (ok) *state = (on[SW_LID / 8] & (1 << (SW_LID % 8))) ? 0 : 1;
    return ok;
}

bool ReadState(const std::string &path, DWORD *state)
{
    // Event devices are queried by ioctl, and any other path is read as text and parsed.
    if (path.rfind("/dev/input/", 0) == 0) return ReadInputSwitch(path, state);
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return ParseLidState(text.str(), state);
}

// `known` and `last` are the state read at registration, so a change made right after it counts.
void WatchLid(std::string path, bool known, DWORD last)
{
    std::unique_lock lock(g_lock);
    // Polls every 500 ms, and a notify after g_stopWatcher is set ends the wait at once. The lock
    // is dropped around the read and the delivery so that registration calls are not blocked by
    // them.
    while (!g_wake.wait_for(lock, std::chrono::milliseconds(500), [] { return g_stopWatcher; })) {
        lock.unlock();
        DWORD now = 0;
        if (ReadState(path, &now)) {
            // If the read at registration failed, the first successful read here only sets the
            // baseline and sends nothing.
            if (known && now != last) Deliver(now);
            last = now;
            known = true;
        }
        lock.lock();
    }
}

} // namespace

void FireLidSwitch(DWORD state)
{
    Deliver(state);
}

std::string LidStatePath()
{
    // Looks first at the environment override, then the first ACPI lid state file, then the first
    // event device with a lid switch. An empty result means there is nothing to watch.
    if (const char *p = getenv("CAMLUMEN_LID_STATE"); p && *p) return p;
    glob_t g{};
    std::string found;
    if (glob("/proc/acpi/button/lid/*/state", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
    globfree(&g);
    if (!found.empty()) return found;
    // Else the input device that has a lid switch.
    if (glob("/dev/input/event*", 0, nullptr, &g) == 0) {
        DWORD state;
        for (size_t i = 0; i < g.gl_pathc && found.empty(); ++i)
            if (ReadInputSwitch(g.gl_pathv[i], &state)) found = g.gl_pathv[i];
    }
    globfree(&g);
    return found;
}

bool ParseLidState(const std::string &text, DWORD *state)
{
    std::string t = text;
    // Text after the first colon is kept, then trimmed: "state:      open\n" becomes "open" and
    // gives 1, while "0\n" with no colon gives 0. Anything else, or only whitespace, fails.
    if (auto colon = t.find(':'); colon != std::string::npos) t = t.substr(colon + 1);
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return false;
    size_t e = t.find_last_not_of(" \t\r\n");
    t = t.substr(b, e - b + 1);
    if (t == "open" || t == "1")
        *state = 1;
    else if (t == "closed" || t == "close" || t == "0")
        *state = 0;
    else
        return false;
    return true;
}

} // namespace platform

using namespace platform;

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID guid, DWORD flags)
{
    // Only service-handle recipients asking for lid-switch changes are accepted.
    if (!recipient || !guid || flags != DEVICE_NOTIFY_SERVICE_HANDLE || *guid != GUID_LIDSWITCH_STATE_CHANGE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard lock(g_lock);
    uintptr_t id = (g_nextId += 4);
    g_registrations[id] = static_cast<SERVICE_STATUS_HANDLE>(recipient);
    // The watcher starts with the first registration. If no lid path is found the registration
    // still succeeds, and each later registration tries again while no watcher runs.
    if (!g_watcher.joinable()) {
        std::string path = LidStatePath();
        if (!path.empty()) {
            // A previous stop left this true, so it must be cleared before the new thread's first
            // wait.
            g_stopWatcher = false;
            DWORD first = 0;
            // Reading the state now, under the lock, gives the watcher its baseline, so a change
            // right after registration is reported.
            const bool known = ReadState(path, &first);
            g_watcher = std::thread(WatchLid, path, known, first);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HPOWERNOTIFY>(id);
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle)
{
    std::thread done;
    {
        std::lock_guard lock(g_lock);
        if (!g_registrations.erase(reinterpret_cast<uintptr_t>(handle))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Removing the last registration stops the watcher. The thread is moved out and joined
        // after g_lock is released, because the watcher needs g_lock to return from its wait.
        if (g_registrations.empty() && g_watcher.joinable()) {
            g_stopWatcher = true;
            g_wake.notify_all();
            done = std::move(g_watcher);
        }
    }
    if (done.joinable()) {
        // Joining from the watcher thread itself would throw std::system_error, so that case
        // detaches instead.
        if (done.get_id() == std::this_thread::get_id())
            done.detach();
        else
            done.join();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
