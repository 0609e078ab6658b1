#include "controls_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <ks.h>
#include <ksmedia.h>

namespace
{

template <class T> bool At(const std::vector<uint8_t> &d, size_t offset, T *v)
{
    if (offset + sizeof(T) > d.size()) return false;
    std::memcpy(v, d.data() + offset, sizeof(T));
    return true;
}

template <class T> std::string Num(const std::vector<uint8_t> &d, size_t offset)
{
    T v{};
    return At(d, offset, &v) ? std::to_string(v) : "?";
}

struct Bit {
    uint64_t bit;
    const char *word;
};

// Set bits as words; bits without a name as hex.
std::string Words(uint64_t flags, const std::vector<Bit> &names, const char *none = "none")
{
    std::string out;
    for (const Bit &b : names)
        if (b.bit && (flags & b.bit) == b.bit) {
            out += (out.empty() ? "" : ",") + std::string(b.word);
            flags &= ~b.bit;
        }
    for (int i = 0; i < 64; ++i)
        if (flags & (1ull << i)) {
            char text[24];
            std::snprintf(text, sizeof(text), "0x%llx", 1ull << i);
            out += (out.empty() ? "" : ",") + std::string(text);
        }
    return out.empty() ? none : out;
}

const std::vector<Bit> kStandardFlags = {{KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, "auto"},
                                         {KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, "manual"},
                                         {KSPROPERTY_CAMERACONTROL_FLAGS_RELATIVE, "relative"}};
const std::vector<Bit> kVideoProcFlags = {{KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO, "auto"},
                                          {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL, "manual"},
                                          {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK, "lock"}};
const std::vector<Bit> kCapabilityFlags = {{KSCAMERA_EXTENDEDPROP_CAPS_ASYNCCONTROL, "async"},
                                           {KSCAMERA_EXTENDEDPROP_CAPS_CANCELLABLE, "cancellable"}};
const std::vector<Bit> kVideoProcCapability = {{KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO, "auto"},
                                               {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL, "manual"},
                                               {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK, "lock"},
                                               {KSCAMERA_EXTENDEDPROP_CAPS_ASYNCCONTROL, "async"},
                                               {KSCAMERA_EXTENDEDPROP_CAPS_CANCELLABLE, "cancellable"}};

// Menus: the values a standard control takes, and the modes an extended control's flags select.
struct Menu {
    const char *control;
    std::vector<std::pair<uint64_t, const char *>> entries;
};
const Menu kMenus[] = {
    {"powerline", {{0, "disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "auto"}}},
    {"privacy", {{0, "off"}, {1, "on"}}},
    {"colorenable", {{0, "off"}, {1, "on"}}},
    {"backlight", {{0, "off"}, {1, "on"}}},
    {"torch", {{0, "off"}, {1, "on"}, {2, "on, adjustable power"}}},
    {"flash", {{0, "off"}, {1, "on"}, {2, "on, adjustable power"}, {3, "auto"}, {4, "auto, adjustable power"}}},
    {"videohdr", {{0, "off"}, {1, "on"}, {2, "auto"}}},
    {"warmstart", {{0, "disabled"}, {1, "enabled"}}},
    {"thumbnail", {{0, "disabled"}, {1, "enabled"}}},
};

const Menu *MenuOf(const HostControl &c)
{
    for (const Menu &m : kMenus)
        if (std::strcmp(m.control, c.name) == 0) return &m;
    return nullptr;
}

// "2 (60 Hz)" for a menu value, the number alone otherwise.
std::string MenuValue(const Menu *menu, uint64_t value, const std::string &text)
{
    if (menu)
        for (const auto &[v, word] : menu->entries)
            if (v == value) return text + " (" + word + ")";
    return text;
}

std::string MenuNote(const Menu &menu)
{
    std::string out = "menu:";
    for (const auto &[v, word] : menu.entries)
        out += " " + std::to_string(v) + " " + word + (&menu.entries.back().first == &v ? "" : ",");
    return out;
}

std::string Control(const HostControl &c)
{
    return std::string(SetName(*c.set)) + ":" + std::to_string(c.id);
}

// A row whose columns the control does not fill show "-".
ControlRow Blank(const HostControl &c)
{
    ControlRow r;
    r.name = c.name;
    r.control = Control(c);
    r.kind = "extended";
    r.minimum = r.maximum = r.step = r.def = r.current = r.flags = "-";
    return r;
}

// The u32 words of the payload after the header: packed values as their parts.
std::string PayloadWords(const std::vector<uint8_t> &d, size_t from)
{
    std::string out;
    for (size_t at = from; at + 4 <= d.size() && at < from + 32; at += 4)
        out += (out.empty() ? "" : " ") + Num<uint32_t>(d, at);
    return out.empty() ? "-" : out;
}

} // namespace

ControlRow StandardRow(const HostControl &c, const std::vector<uint8_t> &value, const std::vector<uint8_t> *basic,
                       const std::vector<uint8_t> *defaults)
{
    const Menu *menu = MenuOf(c);
    ControlRow r;
    r.name = c.name;
    r.control = Control(c);
    r.kind = menu ? "menu" : "int";
    // Basic support: description (24 bytes), members header (16), then step, minimum, maximum.
    r.step = basic ? Num<uint32_t>(*basic, 56) : "?";
    r.minimum = basic ? Num<int32_t>(*basic, 64) : "?";
    r.maximum = basic ? Num<int32_t>(*basic, 68) : "?";
    int32_t def = 0, current = 0;
    r.def = defaults && At(*defaults, 56, &def) ? MenuValue(menu, uint64_t(def), std::to_string(def)) : "?";
    r.current = At(value, 24, &current) ? MenuValue(menu, uint64_t(current), std::to_string(current)) : "?";
    uint32_t flags = 0;
    r.flags = At(value, 28, &flags) ? Words(flags, kStandardFlags) : "?";
    if (menu) r.notes.push_back(MenuNote(*menu));
    return r;
}

ControlRow ExtendedRow(const HostControl &c, const std::vector<uint8_t> &value)
{
    const Menu *menu = MenuOf(c);
    ControlRow r = Blank(c);
    uint64_t flags = 0, capability = 0;
    At(value, 16, &flags);
    At(value, 24, &capability);
    const size_t size = value.size(); // the answer may be longer than the payload the table names
    if (size >= 64 && c.payload == 64) {
        // Video-processing setting: mode, minimum, maximum, step, then the value.
        r.kind = "videoproc";
        r.minimum = Num<int32_t>(value, 36);
        r.maximum = Num<int32_t>(value, 40);
        r.step = Num<int32_t>(value, 44);
        r.current = Num<int64_t>(value, 48);
        r.flags = Words(flags, kVideoProcFlags);
    } else if (c.payload == 56) {
        // EV compensation: mode, minimum, maximum, value.
        r.kind = "evcomp";
        r.minimum = Num<int32_t>(value, 36);
        r.maximum = Num<int32_t>(value, 40);
        r.current = Num<int32_t>(value, 44) + " (mode " + Num<uint32_t>(value, 32) + ")";
        r.flags = Words(flags, {});
    } else if (c.payload == 40) {
        r.kind = menu ? "mode" : "extended";
        r.current = Num<uint64_t>(value, 32);
        r.flags = menu ? MenuValue(menu, flags, std::to_string(flags)) : Words(flags, {});
    } else {
        r.kind = "packed";
        r.current = PayloadWords(value, 32);
        r.flags = Words(flags, {});
    }
    r.notes.push_back("capability: " +
                      Words(capability, r.kind == "videoproc" ? kVideoProcCapability : kCapabilityFlags));
    if (menu) r.notes.push_back(MenuNote(*menu));
    return r;
}

ControlRow CustomRow(const HostControl &c, const std::vector<uint8_t> &value)
{
    ControlRow r = Blank(c);
    r.kind = "custom";
    if (c.payload >= 44) {
        r.minimum = Num<int32_t>(value, 28);
        r.maximum = Num<int32_t>(value, 32);
    }
    r.current = Num<int32_t>(value, 24);
    r.flags = "-";
    return r;
}

std::string FormatControlTable(const std::vector<ControlRow> &rows)
{
    static const char *const kHeads[] = {"NAME", "CONTROL", "KIND",    "MIN",  "MAX",
                                         "STEP", "DEFAULT", "CURRENT", "FLAGS"};
    auto cells = [](const ControlRow &r) {
        return std::vector<std::string>{r.name, r.control, r.kind,    r.minimum, r.maximum,
                                        r.step, r.def,     r.current, r.flags};
    };
    std::vector<size_t> widths;
    for (const char *h : kHeads)
        widths.push_back(std::strlen(h));
    for (const ControlRow &r : rows) {
        const auto row = cells(r);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    auto line = [&](const std::vector<std::string> &row) {
        std::string out;
        for (size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            if (i + 1 < row.size()) out += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        return out + "\n";
    };
    std::string out = line(std::vector<std::string>(std::begin(kHeads), std::end(kHeads)));
    for (const ControlRow &r : rows) {
        out += line(cells(r));
        for (const std::string &note : r.notes)
            out += "    " + note + "\n";
    }
    return out;
}
