// The sensor feed: a text file or FIFO of lines that add and remove sensors and push readings,
// named by $CAMLUMEN_SENSOR_FEED. Format in the README.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <debugapi.h>
#include <objbase.h>
#include <platform/printable.h>
#include <platform/sensors.h>

namespace platform::sensors
{
namespace
{

// Longer lines are cut there (and fail as lines).
constexpr size_t kMaxLineBytes = 64 * 1024;

// Set when the program ends: a feed pausing on a "sleep" line stops at once.
std::atomic<bool> g_feedStopping{false};

// The custom-sensor interface ids the feed's "lid" and "hinge" words stand for.
constexpr GUID kLidInterface = {0x00000300, 0x766D, 0x4333, {0x82, 0x62, 0x27, 0xE8, 0x2D, 0xD1, 0x58, 0xB1}};
constexpr GUID kHingeInterface = {0x0000020B, 0x766D, 0x4333, {0x82, 0x62, 0x27, 0xE8, 0x2D, 0xD1, 0x58, 0xB1}};

std::wstring Widen(const std::string &s)
{
    return std::wstring(s.begin(), s.end());
}

bool ParseValue(const std::string &token, std::wstring *key, PropertyValue *value, std::string *error)
{
    size_t eq = token.find('=');
    size_t colon = eq == std::string::npos ? std::string::npos : token.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos || eq == 0) {
        *error = "property must be KEY=TYPE:VALUE: " + token;
        return false;
    }
    std::string k = token.substr(0, eq), type = token.substr(eq + 1, colon - eq - 1), v = token.substr(colon + 1);
    bool digits = k.find_first_not_of("0123456789") == std::string::npos;
    *key = digits ? FeedPropertyKey(std::atoi(k.c_str())) : Widen(k);
    char *end = nullptr;
    errno = 0;
    if (type == "i32" || type == "u32" || type == "i64" || type == "bool") {
        long long n = std::strtoll(v.c_str(), &end, 0);
        if (*end || v.empty() || errno) goto bad;
        if (type == "i32")
            *value = PropertyValue::CreateInt32(int32_t(n));
        else if (type == "u32")
            *value = PropertyValue::CreateUInt32(uint32_t(n));
        else if (type == "bool")
            *value = PropertyValue::CreateBoolean(n != 0);
        else
            *value = PropertyValue::CreateInt64(n);
    } else if (type == "u64") {
        unsigned long long n = std::strtoull(v.c_str(), &end, 0);
        if (*end || v.empty() || errno) goto bad;
        *value = PropertyValue::CreateUInt64(n);
    } else if (type == "f64") {
        double d = std::strtod(v.c_str(), &end);
        if (*end || v.empty()) goto bad;
        *value = PropertyValue::CreateDouble(d);
    } else if (type == "str") {
        *value = PropertyValue::CreateString(Widen(v));
    } else {
        *error = "unknown type " + type + " (i32 u32 i64 u64 f64 bool str)";
        return false;
    }
    return true;
bad:
    *error = "bad value: " + token;
    return false;
}

} // namespace

bool ApplyFeedLine(const std::string &raw, std::string *error)
{
    std::string line = raw.substr(0, raw.find('#'));
    std::istringstream in(line);
    std::string cmd, id;
    if (!(in >> cmd)) return true; // blank or comment
    if (cmd == "sleep") {
        long ms = -1;
        if (!(in >> ms) || ms < 0 || ms > 600000) {
            *error = "sleep needs milliseconds (0..600000)";
            return false;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!g_feedStopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(ms, 20)));
        return true;
    }
    if (cmd == "custom") {
        std::string guid;
        GUID g{};
        if (!(in >> guid >> id) || FAILED(CLSIDFromString(Widen(guid).c_str(), &g))) {
            *error = "custom needs {INTERFACE-GUID} ID";
            return false;
        }
        AddCustomSensor(g, Widen(id));
        return true;
    }
    if (!(in >> id)) {
        *error = cmd + " needs a device id";
        return false;
    }
    std::wstring wid = Widen(id);
    if (cmd == "lid")
        AddCustomSensor(kLidInterface, wid);
    else if (cmd == "hinge")
        AddCustomSensor(kHingeInterface, wid);
    else if (cmd == "orientation-sensor")
        AddOrientationSensor(wid);
    else if (cmd == "remove")
        RemoveDevice(wid);
    else if (cmd == "update")
        UpdateDevice(wid);
    else if (cmd == "orientation") {
        int o = 0;
        if (!(in >> o)) {
            *error = "orientation needs a value";
            return false;
        }
        SetOrientation(wid, o);
    } else if (cmd == "reading") {
        PropertyMap props;
        std::string token;
        while (in >> token) {
            std::wstring key;
            PropertyValue value;
            if (!ParseValue(token, &key, &value, error)) return false;
            props.emplace_back(key, value);
        }
        SetReading(wid, props);
    } else {
        *error = "unknown command " + cmd;
        return false;
    }
    return true;
}

SensorFeed::SensorFeed(std::string path) : m_path(std::move(path))
{
    m_thread = std::thread([this] { Run(); });
}

SensorFeed::~SensorFeed()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool SensorFeed::Pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return !m_wake.wait_for(lock, delay, [this] { return m_stop.load(); });
}

void SensorFeed::Say(const std::string &what) const
{
    // Feed text may be any bytes: only printable characters reach the log.
    OutputDebugStringA(("sensor feed " + Printable(m_path) + ": " + Printable(what, 200) + "\n").c_str());
}

void SensorFeed::Apply(const std::string &line, int number)
{
    std::string error;
    if (!ApplyFeedLine(line, &error)) Say("line " + std::to_string(number) + ": " + error);
}

// Lines are read in order; "sleep" lines pace them. A FIFO is read until the program ends. A
// feed that cannot be opened (not made yet, or emptied by a reboot) is tried again, with the
// pause doubling up to kMaxRetry.
void SensorFeed::Run()
{
    using std::chrono::milliseconds;
    constexpr milliseconds kFirstRetry{100}, kMaxRetry{5000};
    milliseconds retry = kFirstRetry;
    int reported = 0; // the open error last said, so a changed reason is said again
    int number = 0;
    std::string pending;
    while (!m_stop) {
        int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno != reported) {
                reported = errno;
                Say(std::string("cannot open (") + std::strerror(errno) + "), trying again every few seconds");
            }
            if (!Pause(retry)) return;
            retry = std::min(retry * 2, kMaxRetry);
            continue;
        }
        retry = kFirstRetry;
        reported = 0;
        struct stat st {
        };
        if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) {
            Say(S_ISDIR(st.st_mode) ? "is a folder, not a file or FIFO: no sensors from it"
                                    : "is not a file or FIFO: no sensors from it");
            close(fd);
            return;
        }
        const bool fifo = S_ISFIFO(st.st_mode);
        if (int error = ReadUntilEnd(fd, &pending, &number))
            Say(std::string("read failed (") + std::strerror(error) + ")" + (fifo ? ", opening it again" : ""));
        close(fd);
        if (!pending.empty() && !m_stop) {
            Apply(pending, ++number);
            pending.clear();
        }
        if (!fifo) return;
        // The writer closed the FIFO: wait for the next one.
        if (!Pause(milliseconds(100))) return;
    }
}

int SensorFeed::ReadUntilEnd(int fd, std::string *pending, int *number)
{
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        pending->append(buf, size_t(n));
        size_t nl;
        while (!m_stop && (nl = pending->find('\n')) != std::string::npos) {
            std::string line = pending->substr(0, nl);
            pending->erase(0, nl + 1);
            Apply(line, ++*number);
        }
        // A writer that never ends its line must not grow this without bound.
        if (pending->size() > kMaxLineBytes) {
            Apply(*pending, ++*number);
            pending->clear();
        }
    }
    return 0;
}

namespace
{
// The feed of the environment, ended (and its "sleep" lines cut short) when the program ends.
struct EnvironmentFeed {
    std::unique_ptr<SensorFeed> feed;
    ~EnvironmentFeed()
    {
        g_feedStopping = true;
        feed.reset();
    }
};
} // namespace

void StartFeedFromEnvironment()
{
    static EnvironmentFeed environment;
    static std::once_flag once;
    const char *path = getenv("CAMLUMEN_SENSOR_FEED");
    if (!path || !*path) return;
    std::call_once(once, [path] { environment.feed = std::make_unique<SensorFeed>(path); });
}

} // namespace platform::sensors
