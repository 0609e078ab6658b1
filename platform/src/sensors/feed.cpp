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
#include <charconv>
#include <cerrno>
#include <cstdint>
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

#include "hub.h"

namespace platform::sensors
{
namespace
{

// A longer line is skipped, and said once.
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

// A whole number in decimal (leading zeros are only zeros: "0190" is 190) within the type's range:
// a sign only for the signed types, nothing before or after the digits.
bool ParseWhole(const std::string &type, const std::string &v, long long *n, unsigned long long *u)
{
    const bool isUnsigned = type == "u32" || type == "u64";
    const size_t sign = !isUnsigned && !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (v.size() == sign || v.find_first_not_of("0123456789", sign) != std::string::npos) return false;
    const char *first = v.data() + (v[0] == '+' ? 1 : 0), *last = v.data() + v.size();
    if (isUnsigned) {
        const auto [end, ec] = std::from_chars(first, last, *u);
        return ec == std::errc() && end == last && (type == "u64" || *u <= 0xFFFFFFFFull);
    }
    const auto [end, ec] = std::from_chars(first, last, *n);
    return ec == std::errc() && end == last && (type == "i64" || (*n >= INT32_MIN && *n <= INT32_MAX));
}

// What each type takes, for the error that refuses a value.
const char *Accepted(const std::string &type)
{
    static const struct {
        const char *type, *accepted;
    } kAccepted[] = {
        {"i32", "a decimal whole number -2147483648..2147483647"},
        {"u32", "a decimal whole number 0..4294967295"},
        {"i64", "a decimal whole number of 64 bits"},
        {"u64", "a decimal whole number 0..18446744073709551615"},
        {"f64", "a finite decimal number"},
        {"bool", "0, 1, true or false"},
    };
    for (const auto &a : kAccepted)
        if (type == a.type) return a.accepted;
    return "";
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
    long long n = 0;
    unsigned long long u = 0;
    bool ok = true;
    if (type == "i32" || type == "i64") {
        ok = ParseWhole(type, v, &n, &u);
        if (ok) *value = type == "i32" ? PropertyValue::CreateInt32(int32_t(n)) : PropertyValue::CreateInt64(n);
    } else if (type == "u32" || type == "u64") {
        ok = ParseWhole(type, v, &n, &u);
        if (ok) *value = type == "u32" ? PropertyValue::CreateUInt32(uint32_t(u)) : PropertyValue::CreateUInt64(u);
    } else if (type == "bool") {
        ok = v == "0" || v == "1" || v == "true" || v == "false";
        if (ok) *value = PropertyValue::CreateBoolean(v == "1" || v == "true");
    } else if (type == "f64") {
        char *end = nullptr;
        // strtod also reads hexadecimal ("0x1p4"); the feed's numbers are decimal.
        const double d = v.empty() ? 0 : std::strtod(v.c_str(), &end);
        ok = !v.empty() && !*end && std::isfinite(d) && v.find_first_of("xX") == std::string::npos;
        if (ok) *value = PropertyValue::CreateDouble(d);
    } else if (type == "str") {
        *value = PropertyValue::CreateString(Widen(v));
    } else {
        *error = "unknown type " + type + " (i32 u32 i64 u64 f64 bool str)";
        return false;
    }
    if (!ok) *error = token + ": " + type + " takes " + Accepted(type);
    return ok;
}

// What a device id names now: nothing, an orientation sensor, or a custom sensor of the lid, the
// hinge or another interface.
enum class Kind { None, Orientation, Lid, Hinge, Custom };

Kind KindOf(const std::wstring &id)
{
    using winrt::Windows::Devices::Sensors::Custom::CustomSensor;
    Hub &hub = GetHub();
    std::wstring selector;
    {
        std::lock_guard l(hub.lock);
        std::shared_ptr<SensorDevice> d = hub.Find(id);
        if (!d) return Kind::None;
        if (d->orientation) return Kind::Orientation;
        selector = d->selector;
    }
    if (selector == CustomSensor::GetDeviceSelector(kLidInterface)) return Kind::Lid;
    if (selector == CustomSensor::GetDeviceSelector(kHingeInterface)) return Kind::Hinge;
    return Kind::Custom;
}

// The property id a KEY names: a bare number, or the number after "{FMTID}" and commas; -1 else.
long PropertyIdOf(const std::string &key)
{
    size_t at = 0;
    if (!key.empty() && key[0] == '{') {
        at = key.find('}');
        if (at == std::string::npos) return -1;
        at = key.find_first_not_of(',', at + 1);
        if (at == std::string::npos) return -1;
    }
    const std::string digits = key.substr(at);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atol(digits.c_str());
}

// The types the service reads the lid mode and the hinge angle from.
bool IsServiceNumber(const PropertyValue &value)
{
    using winrt::Windows::Devices::PropertyType;
    const PropertyType type = value.Type();
    return type == PropertyType::Int32 || type == PropertyType::UInt32 || type == PropertyType::Int64 ||
           type == PropertyType::Double;
}

// Whether the service can take `value` (of a type IsServiceNumber accepts) as the 32-bit whole
// number it reads the lid mode and the hinge angle as: an i64 within 32 bits, an f64 whose whole
// part is. A u32 is taken as it is (above 2147483647 it reads as a negative number).
bool FitsServiceNumber(const PropertyValue &value)
{
    using winrt::Windows::Devices::PropertyType;
    if (value.Type() == PropertyType::Int64) {
        const int64_t v = value.GetInt64();
        return v >= INT32_MIN && v <= INT32_MAX;
    }
    if (value.Type() == PropertyType::Double) {
        const double v = std::trunc(value.GetDouble());
        return v >= double(INT32_MIN) && v <= double(INT32_MAX);
    }
    return true;
}

// A reading line: a present custom sensor; a lid or hinge reading carries the property the
// service reads from it, as a number it can take; every value in its type's range. The other
// properties, and every property of a sensor of another interface, may be of any type.
bool ApplyReading(const std::string &id, std::istringstream &in, std::string *error)
{
    const Kind kind = KindOf(Widen(id));
    if (kind == Kind::None || kind == Kind::Orientation) {
        *error = kind == Kind::None ? "no sensor " + id + " (a lid, hinge or custom line adds it)"
                                    : id + " is an orientation sensor: orientation " + id + " N gives its value";
        return false;
    }
    const long wanted = kind == Kind::Lid ? 161 : kind == Kind::Hinge ? 162 : -1;
    const char *wantedName = kind == Kind::Lid ? "the lid mode" : "the hinge angle";
    bool carries = wanted < 0;
    PropertyMap props;
    for (std::string token; in >> token;) {
        std::wstring key;
        PropertyValue value;
        if (!ParseValue(token, &key, &value, error)) return false;
        if (wanted >= 0 && PropertyIdOf(token.substr(0, token.find('='))) == wanted) {
            // The service turns any other type into a made-up value: such a reading is refused here.
            if (!IsServiceNumber(value)) {
                *error =
                    token + ": property " + std::to_string(wanted) + " (" + wantedName + ") takes i32, u32, i64 or f64";
                return false;
            }
            // One it cannot take as a 32-bit number it drops without a word: refused here, said.
            if (!FitsServiceNumber(value)) {
                const bool f64 = value.Type() == winrt::Windows::Devices::PropertyType::Double;
                *error = token + ": property " + std::to_string(wanted) + " (" + wantedName +
                         ") must be within -2147483648..2147483647" + (f64 ? " (its fraction cut off)" : "");
                return false;
            }
            carries = true;
        }
        props.emplace_back(key, value);
    }
    if (!carries) {
        *error = (kind == Kind::Lid ? "lid sensor " + id + " is read by property 161 (the lid mode)"
                                    : "hinge sensor " + id + " is read by property 162 (the hinge angle)") +
                 "; this reading has none";
        return false;
    }
    SetReading(Widen(id), props);
    return true;
}

// A command's whole number, read as a reading's are (decimal, leading zeros being only zeros, no
// sign) and within 0..`most`; else `error` names the word (when there is one) and what is taken.
bool CommandNumber(std::istringstream &in, unsigned long long most, const std::string &takes, unsigned long long *n,
                   std::string *error)
{
    std::string word;
    long long unused = 0;
    if (in >> word && ParseWhole("u32", word, &unused, n) && *n <= most) return true;
    *error = (word.empty() ? std::string() : word + ": ") + takes;
    return false;
}

// Nothing may follow a command's own words: a line with more is refused whole, never half read.
bool NothingMore(std::istringstream &in, const std::string &form, std::string *error)
{
    std::string rest;
    std::getline(in >> std::ws, rest);
    rest.erase(rest.find_last_not_of(" \t\r\v\f") + 1);
    if (rest.empty()) return true;
    *error = "extra words after " + form + ": " + rest;
    return false;
}

bool Sleep(std::istringstream &in, std::string *error)
{
    unsigned long long ms = 0;
    if (!CommandNumber(in, 600000, "sleep takes milliseconds, a decimal whole number 0..600000", &ms, error) ||
        !NothingMore(in, "sleep MS", error))
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_feedStopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<unsigned long long>(ms, 20)));
    return true;
}

bool AddCustom(std::istringstream &in, std::string *error)
{
    std::string guid, id;
    GUID g{};
    if (!(in >> guid >> id) || FAILED(CLSIDFromString(Widen(guid).c_str(), &g))) {
        *error = "custom needs {INTERFACE-GUID} ID";
        return false;
    }
    if (!NothingMore(in, "custom {INTERFACE-GUID} ID", error)) return false;
    if (KindOf(Widen(id)) != Kind::None) {
        *error = "a sensor " + id + " is there already";
        return false;
    }
    AddCustomSensor(g, Widen(id));
    return true;
}

bool Orientation(const std::string &id, Kind kind, std::istringstream &in, std::string *error)
{
    if (kind != Kind::Orientation) {
        *error = id + " is not an orientation sensor (orientation-sensor " + id + " adds one)";
        return false;
    }
    unsigned long long o = 0;
    if (!CommandNumber(in, 5, "orientation takes a decimal whole number 0-5", &o, error) ||
        !NothingMore(in, "orientation ID N", error))
        return false;
    SetOrientation(Widen(id), int(o));
    return true;
}

} // namespace

bool ApplyFeedLine(const std::string &raw, std::string *error)
{
    std::string line = raw.substr(0, raw.find('#'));
    std::istringstream in(line);
    std::string cmd, id;
    if (!(in >> cmd)) return true; // blank or comment
    if (cmd == "sleep") return Sleep(in, error);
    if (cmd == "custom") return AddCustom(in, error);
    if (!(in >> id)) {
        *error = cmd + " needs a device id";
        return false;
    }
    std::wstring wid = Widen(id);
    if (cmd == "reading") return ApplyReading(id, in, error);
    const Kind kind = KindOf(wid);
    const bool adds = cmd == "lid" || cmd == "hinge" || cmd == "orientation-sensor";
    if (adds && kind != Kind::None) {
        *error = "a sensor " + id + " is there already";
        return false;
    }
    if (!adds && kind == Kind::None && (cmd == "remove" || cmd == "update" || cmd == "orientation")) {
        *error = "no sensor " + id;
        return false;
    }
    if (cmd == "orientation") return Orientation(id, kind, in, error);
    using Action = void (*)(const std::wstring &);
    static const struct {
        const char *cmd;
        Action act;
    } kCommands[] = {
        {"lid", [](const std::wstring &w) { AddCustomSensor(kLidInterface, w); }},
        {"hinge", [](const std::wstring &w) { AddCustomSensor(kHingeInterface, w); }},
        {"orientation-sensor", [](const std::wstring &w) { AddOrientationSensor(w); }},
        {"remove", [](const std::wstring &w) { RemoveDevice(w); }},
        {"update", [](const std::wstring &w) { UpdateDevice(w); }},
    };
    for (const auto &c : kCommands) {
        if (cmd != c.cmd) continue;
        if (!NothingMore(in, cmd + " ID", error)) return false;
        c.act(wid);
        return true;
    }
    *error = "unknown command " + cmd;
    return false;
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
    if (line.size() > kMaxLineBytes) return SayTooLong(number);
    std::string error;
    if (!ApplyFeedLine(line, &error)) Say("line " + std::to_string(number) + ": " + error);
}

void SensorFeed::SayTooLong(int number) const
{
    Say("line " + std::to_string(number) + ": longer than " + std::to_string(kMaxLineBytes) + " bytes, skipped");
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
    bool overlong = false; // the line being read is too long and was said to be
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
        if (int error = ReadUntilEnd(fd, &pending, &number, &overlong))
            Say(std::string("read failed (") + std::strerror(error) + ")" + (fifo ? ", opening it again" : ""));
        close(fd);
        if (!pending.empty() && !m_stop && !overlong) Apply(pending, ++number);
        pending.clear();
        overlong = false; // the writer's end ends its line
        if (!fifo) return;
        // The writer closed the FIFO: wait for the next one.
        if (!Pause(milliseconds(100))) return;
    }
}

int SensorFeed::ReadUntilEnd(int fd, std::string *pending, int *number, bool *overlong)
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
            if (*overlong)
                *overlong = false; // the end of a line already said to be too long
            else
                Apply(line, ++*number);
        }
        // A writer that never ends its line must not grow this without bound: the line is said
        // once and the rest of it, up to its end, dropped.
        if (*overlong) {
            pending->clear();
        } else if (pending->size() > kMaxLineBytes) {
            SayTooLong(++*number);
            pending->clear();
            *overlong = true;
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
