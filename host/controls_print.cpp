/*
 * Turns the raw KS answers for a camera control into a table row of text, then lays rows out in
 * aligned columns. Fields are read at fixed byte offsets with bounds-checked copies, so a short
 * answer shows '?' in the affected cell instead of failing. Flag words become names through
 * per-control tables, and bits that no table names are shown by number. Menu tables name the
 * states of controls whose value is a single choice; a standard control counts as a menu only when
 * the camera's range matches its table. StandardRow, ExtendedRow and CustomRow each build one row,
 * and FormatControlTable prints any mix of rows with their notes under them.
 */
#include "controls_print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <ks.h>
#include <ksmedia.h>

namespace
{

// Copies sizeof(T) bytes at offset with memcpy, so unaligned offsets are fine. Returns false, with
// *v untouched, when the answer is too short.
template <class T> bool At(const std::vector<uint8_t> &d, size_t offset, T *v)
{
    if (offset + sizeof(T) > d.size()) return false;
    std::memcpy(v, d.data() + offset, sizeof(T));
    return true;
}

template <class T> std::string Num(const std::vector<uint8_t> &d, size_t offset)
{
    T v{};
    // '?' marks a field the answer is too short to hold; for example, an int32 at offset 68 needs
    // 72 bytes.
    return At(d, offset, &v) ? std::to_string(v) : "?";
}

struct Bit {
    uint64_t bit;
    const char *word;
};

// Set bits as words; a bit no table names is said as its number ("bit 11").
std::string Words(uint64_t flags, const std::vector<Bit> &names, const char *none = "none")
{
    // Named bits are taken first and then cleared, so no bit is said twice; for example, torch
    // flags 0x5 give 'on,bit 2'. An entry matches only when all its bits are set, and a zero entry
    // is skipped because it would match any value.
    std::string out;
    for (const Bit &b : names)
        if (b.bit && (flags & b.bit) == b.bit) {
            out += (out.empty() ? "" : ",") + std::string(b.word);
            flags &= ~b.bit;
        }
    for (int i = 0; i < 64; ++i)
        if (flags & (1ull << i)) out += (out.empty() ? "bit " : ",bit ") + std::to_string(i);
    // A value of zero prints the none word, which for each control names what flags 0 means.
    return out.empty() ? none : out;
}

constexpr uint64_t kAsync = KSCAMERA_EXTENDEDPROP_CAPS_ASYNCCONTROL;
constexpr uint64_t kCancellable = KSCAMERA_EXTENDEDPROP_CAPS_CANCELLABLE;
constexpr uint64_t kManualMode = 0x0080000000000000ull; // scene and ISO: set by hand

const std::vector<Bit> kStandardFlags = {{KSPROPERTY_CAMERACONTROL_FLAGS_AUTO, "auto"},
                                         {KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, "manual"},
                                         {KSPROPERTY_CAMERACONTROL_FLAGS_RELATIVE, "relative"}};

// The flag words of the extended controls, per control: the flags select modes, the capability
// lists the modes offered plus how the control completes (async, cancellable).
struct ExtendedFlags {
    const char *control;
    const char *zero; // the flags word 0
    std::vector<Bit> bits;
};
const std::vector<Bit> kVideoProc = {{KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO, "auto"},
                                     {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_MANUAL, "manual"},
                                     {KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK, "lock"}};
// a is taken by value, so the tables being joined are left unchanged.
std::vector<Bit> Join(std::vector<Bit> a, const std::vector<Bit> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Looked up by control name through FlagsOf. A control missing from this table shows its flags as
// bare bit numbers.
const ExtendedFlags kExtendedFlags[] = {
    {"scenemode",
     "auto",
     {{0x1, "macro"},
      {0x2, "portrait"},
      {0x4, "sport"},
      {0x8, "snow"},
      {0x10, "night"},
      {0x20, "beach"},
      {0x40, "sunset"},
      {0x80, "candlelight"},
      {0x100, "landscape"},
      {0x200, "night portrait"},
      {0x400, "backlit"},
      {kManualMode, "manual"}}},
    {"torch", "off", {{0x1, "on"}, {0x2, "on at a set power"}}},
    {"flash",
     "off",
     {{0x1, "on"},
      {0x2, "on at a set power"},
      {0x4, "auto"},
      {0x8, "auto at a set power"},
      {0x10, "red-eye reduction"},
      {0x20, "single flash"},
      {0x40, "flash every frame"}}},
    {"opthint", "default", {{0x1, "photo"}, {0x2, "video"}, {0x4, "quality"}, {0x8, "latency"}, {0x10, "power"}}},
    {"wbmode", "none", kVideoProc},
    {"exposuremode", "none", kVideoProc},
    {"focusmode", "none",
     Join(kVideoProc, {{0x100, "continuous"},
                       {0x10000, "macro range"},
                       {0x20000, "normal range"},
                       {0x40000, "full range"},
                       {0x80000, "infinity range"},
                       {0x100000, "hyperfocal range"}})},
    {"iso", "none", {{0x1, "auto"}, {kManualMode, "manual"}}},
    {"evcomp",
     "none",
     {{0x1, "1/6 EV steps"},
      {0x2, "1/4 EV steps"},
      {0x4, "1/3 EV steps"},
      {0x8, "1/2 EV steps"},
      {0x10, "1 EV steps"}}},
    {"videohdr", "off", {{0x1, "on"}, {0x2, "auto"}}},
    {"warmstart", "disabled", {{0x1, "enabled"}}},
    {"thumbnail", "disabled", {{0x1, "enabled"}}},
    {"faceauth", "none", {{0x1, "disabled"}, {0x2, "alternative frame illumination"}, {0x4, "background subtraction"}}},
    {"extzoom", "default", {{0x1, "direct"}, {0x2, "smooth"}}},
};
// Appended to every extended control's own mode bits to name its capability note.
const std::vector<Bit> kCompletion = {{kAsync, "async"}, {kCancellable, "cancellable"}};

const ExtendedFlags *FlagsOf(const char *control)
{
    // Linear search by name; returns null for a control with no flags table.
    for (const ExtendedFlags &f : kExtendedFlags)
        if (std::strcmp(f.control, control) == 0) return &f;
    return nullptr;
}

// Menus: the values a control takes, where a value is a state and not a set of bits.
struct Menu {
    const char *control;
    std::vector<std::pair<uint64_t, const char *>> entries;
};
// Each menu's entries run upward from 0 with no gap. This is why StandardMenu can compare only the
// two ends of the camera's range.
const Menu kMenus[] = {
    {"powerline", {{0, "disabled"}, {1, "50 Hz"}, {2, "60 Hz"}, {3, "auto"}}},
    {"privacy", {{0, "off"}, {1, "on"}}},
    {"colorenable", {{0, "off"}, {1, "on"}}},
    {"backlight", {{0, "off"}, {1, "on"}}},
    {"focusstate", {{0, "uninitialised"}, {1, "lost"}, {2, "searching"}, {3, "focused"}, {4, "failed"}}},
};

const Menu *MenuOf(const HostControl &c)
{
    for (const Menu &m : kMenus)
        if (std::strcmp(m.control, c.name) == 0) return &m;
    return nullptr;
}

// A standard control is a menu only when the camera's range is the menu's: every value from its
// minimum to its maximum has an entry.
const Menu *StandardMenu(const HostControl &c, const std::vector<uint8_t> *basic)
{
    const Menu *menu = MenuOf(c);
    int32_t low = 0, high = 0;
    // The minimum and maximum sit at bytes 64 and 68 of the basic support answer. For example,
    // powerline reporting 0 to 3 is a menu, while 0 to 2 would make it a plain int row with no
    // menu words.
    if (!menu || !basic || !At(*basic, 64, &low) || !At(*basic, 68, &high)) return nullptr;
    return low == int32_t(menu->entries.front().first) && high == int32_t(menu->entries.back().first) ? menu : nullptr;
}

// "2 (60 Hz)" for a menu value, the number alone otherwise.
std::string MenuValue(const Menu *menu, uint64_t value, const std::string &text)
{
    // A value with no entry, or a control with no menu, gives the number alone.
    if (menu)
        for (const auto &[v, word] : menu->entries)
            if (v == value) return text + " (" + word + ")";
    return text;
}

std::string MenuNote(const Menu &menu)
{
    // Produces text like 'menu: 0 off, 1 on'. The comma is left off the last entry, which is found
    // by comparing addresses with the last element.
    std::string out = "menu:";
    for (const auto &[v, word] : menu.entries)
        out += " " + std::to_string(v) + " " + word + (&menu.entries.back().first == &v ? "" : ",");
    return out;
}

std::string Control(const HostControl &c)
{
    // For example, 'procamp:13' for powerline.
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
    // Shows at most eight words (32 bytes) from `from`, and only whole words, so 1 to 3 trailing
    // bytes are not shown.
    for (size_t at = from; at + 4 <= d.size() && at < from + 32; at += 4)
        out += (out.empty() ? "" : " ") + Num<uint32_t>(d, at);
    return out.empty() ? "-" : out;
}

// The flags column and the capability note of an extended control, in its own words.
void ExtendedFlagWords(const HostControl &c, uint64_t flags, uint64_t capability, ControlRow *r)
{
    const ExtendedFlags *named = FlagsOf(c.name);
    const std::vector<Bit> none;
    const std::vector<Bit> &bits = named ? named->bits : none;
    const Menu *menu = MenuOf(c);
    // A menu control, such as focusstate among the extended ones, shows its flags as a number with
    // its menu word instead of as bit words.
    if (menu)
        r->flags = MenuValue(menu, flags, std::to_string(flags));
    else
        r->flags = Words(flags, bits, named ? named->zero : "none");
    // The capability note uses the same bit names as the flags, plus async and cancellable.
    r->notes.push_back("capability: " + Words(capability, Join(bits, kCompletion)));
    if (menu) r->notes.push_back(MenuNote(*menu));
}

} // namespace

ControlRow StandardRow(const HostControl &c, const std::vector<uint8_t> &value, const std::vector<uint8_t> *basic,
                       const std::vector<uint8_t> *defaults)
{
    // Without a basic support answer there is no range, so the row is never a menu.
    const Menu *menu = StandardMenu(c, basic);
    ControlRow r;
    r.name = c.name;
    r.control = Control(c);
    r.kind = menu ? "menu" : "int";
    // Basic support: description (24 bytes), members header (16), then step, minimum, maximum.
    r.step = basic ? Num<uint32_t>(*basic, 56) : "?";
    r.minimum = basic ? Num<int32_t>(*basic, 64) : "?";
    r.maximum = basic ? Num<int32_t>(*basic, 68) : "?";
    // The current value is at byte 24 and the flags at 28 of the GET answer; the default is at
    // byte 56 of the defaults answer. Each missing or short answer puts '?' only in its own cell.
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
    // Starts with every column set to '-', and each branch fills only the columns its payload has.
    ControlRow r = Blank(c);
    uint64_t flags = 0, capability = 0;
    // flags is at 16 and capability at 24. A short answer leaves them at 0, which prints as the
    // control's none word.
    At(value, 16, &flags);
    At(value, 24, &capability);
    const size_t size = value.size(); // the answer may be longer than the payload the table names
    // The branch follows the table's payload size, not the name. Any 64-byte control answered with
    // at least 64 bytes is read as videoproc; one answered with fewer bytes falls through to
    // packed, since no later case matches 64.
    if (size >= 64 && c.payload == 64) {
        // Video-processing setting: mode, minimum, maximum, step, then the value.
        r.kind = "videoproc";
        r.minimum = Num<int32_t>(value, 36);
        r.maximum = Num<int32_t>(value, 40);
        r.step = Num<int32_t>(value, 44);
        r.current = Num<int64_t>(value, 48);
    } else if (c.payload == 56) {
        // EV compensation: mode, minimum, maximum, value.
        r.kind = "evcomp";
        r.minimum = Num<int32_t>(value, 36);
        r.maximum = Num<int32_t>(value, 40);
        r.current = Num<int32_t>(value, 44) + " (mode " + Num<uint32_t>(value, 32) + ")";
    } else if (c.payload == 40) {
        // A 40-byte payload holds one 64-bit value at offset 32. 'mode' marks the controls that
        // have a flags or menu table.
        r.kind = FlagsOf(c.name) || MenuOf(c) ? "mode" : "extended";
        r.current = Num<uint64_t>(value, 32);
    } else {
        // Other payload sizes, and short 64-byte answers, show their raw u32 words.
        r.kind = "packed";
        r.current = PayloadWords(value, 32);
    }
    ExtendedFlagWords(c, flags, capability, &r);
    return r;
}

std::string ExtendedFlagsText(const char *control, uint64_t flags)
{
    const ExtendedFlags *named = FlagsOf(control);
    // An unknown control still prints its bits by number, and 0 as 'none'.
    return named ? Words(flags, named->bits, named->zero) : Words(flags, {});
}

ControlRow CustomRow(const HostControl &c, const std::vector<uint8_t> &value)
{
    ControlRow r = Blank(c);
    r.kind = "custom";
    // Only a payload of 44 bytes or more carries the minimum and maximum, at 28 and 32; every
    // custom control has its current value at 24.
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
    // Each column is as wide as its heading or its widest cell, whichever is wider.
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
            // Two spaces separate the columns. The last column is not padded, so lines have no
            // trailing blanks.
            if (i + 1 < row.size()) out += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        return out + "\n";
    };
    std::string out = line(std::vector<std::string>(std::begin(kHeads), std::end(kHeads)));
    for (const ControlRow &r : rows) {
        out += line(cells(r));
        // Notes are not counted in the widths; each follows its row, indented by four spaces.
        for (const std::string &note : r.notes)
            out += "    " + note + "\n";
    }
    return out;
}
