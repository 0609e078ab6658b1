// How camhost shows controls: named columns, flags as words, packed values decoded, menus named;
// and the saved values the transform's start-up trace says it read back.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>
#include <winerror.h>

#include "controls_print.h"
#include "saved_values.h"

namespace
{

// Writes the bytes of v at a byte offset in a payload. memcpy needs no alignment, but offset plus
// sizeof(T) must lie inside d.
template <class T> void Put(std::vector<uint8_t> *d, size_t offset, T v)
{
    std::memcpy(d->data() + offset, &v, sizeof(T));
}

// Looks up a control by its camhost name. The result is dereferenced without a check, so only
// names that FindHostControl knows may be passed.
const HostControl &Named(const char *name)
{
    return *FindHostControl(name);
}

} // namespace

TEST(ControlsPrint, StandardControlWithAMenu)
{
    // value holds the current-value answer, basic the range answer and defaults the default-value
    // answer.
    std::vector<uint8_t> value(40), basic(72), defaults(60);
    // Offset 24 holds the current value, 2, shown as '2 (60 Hz)'; offset 28 holds its flags, shown
    // as 'manual'.
    Put<int32_t>(&value, 24, 2);
    Put<uint32_t>(&value, 28, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
    // In the range answer, 56 is the step, 64 the minimum and 68 the maximum, which give '0 3 1'
    // below.
    Put<uint32_t>(&basic, 56, 1);
    Put<int32_t>(&basic, 64, 0);
    Put<int32_t>(&basic, 68, 3);
    // The default sits at offset 56 of its own answer: 1, named '1 (50 Hz)'.
    Put<int32_t>(&defaults, 56, 1);
    const ControlRow r = StandardRow(Named("powerline"), value, &basic, &defaults);
    EXPECT_EQ(r.control, "procamp:13");
    EXPECT_EQ(r.kind, "menu");
    EXPECT_EQ(r.minimum + " " + r.maximum + " " + r.step, "0 3 1");
    EXPECT_EQ(r.def, "1 (50 Hz)");
    EXPECT_EQ(r.current, "2 (60 Hz)");
    EXPECT_EQ(r.flags, "manual");
    ASSERT_EQ(r.notes.size(), 1u);
    // A menu control gets one note that names every entry from its minimum to its maximum.
    EXPECT_EQ(r.notes[0], "menu: 0 disabled, 1 50 Hz, 2 60 Hz, 3 auto");

    // No range answer: the columns say so instead of inventing one.
    const ControlRow bare = StandardRow(Named("zoom"), value, nullptr, nullptr);
    // Without range answers the kind still comes from the control, while minimum, maximum and
    // default each become a lone '?'.
    EXPECT_EQ(bare.kind, "int");
    EXPECT_EQ(bare.minimum + bare.maximum + bare.def, "???");
}

TEST(ControlsPrint, ExtendedPayloadsAreDecoded)
{
    // Each case writes the words listed here, then the flags and capability set for its control
    // below, and checks the row that ExtendedRow makes of them.
    struct Case {
        const char *control;
        // A word at offset 48 is written as 64 bits and any other as 32 bits, as the loop shows.
        std::vector<std::pair<size_t, int64_t>> words; // offset, value (4 or 8 bytes by offset)
        const char *kind, *minimum, *current, *flags, *capability;
    } cases[] = {
        // Video-processing setting: mode, min, max, step, then a 64-bit value.
        {"focusmode", {{48, 120}}, "videoproc", "0", "120", "manual", "capability: auto,manual,lock,async,cancellable"},
        // EV compensation packs mode and minimum where a plain control has its value.
        {"evcomp", {}, "evcomp", "-12", "-3 (mode 0)", "1 EV steps", "capability: 1 EV steps"},
        {"torch", {{32, 50}}, "mode", "-", "50", "on", "capability: none"},
        {"roicaps", {{32, 12}, {36, 1}}, "packed", "-", "12 1 0 0 0 0 0 0", "none", "capability: none"},
    };
    for (const Case &c : cases) {
        const HostControl &control = Named(c.control);
        // The buffer is sized to the control's payload and zeroed, so unwritten words read as 0,
        // as in the trailing zeros of roicaps.
        std::vector<uint8_t> value(control.payload);
        uint64_t flags = 0, capability = 0;
        if (std::string(c.control) == "focusmode") {
            flags = 2;
            capability = 0xC000000000000007ull;
            Put<int32_t>(&value, 36, 0);
        } else if (std::string(c.control) == "evcomp") {
            flags = 0x10;
            capability = 0x10;
            Put<int32_t>(&value, 36, -12);
            Put<int32_t>(&value, 40, 12);
            Put<int32_t>(&value, 44, -3);
        } else if (std::string(c.control) == "torch") {
            flags = 1;
        }
        // Every case has 64-bit flags at offset 16 and a 64-bit capability at 24. A zero
        // capability, as for torch and roicaps, is shown as 'capability: none'.
        Put<uint64_t>(&value, 16, flags);
        Put<uint64_t>(&value, 24, capability);
        for (const auto &[offset, v] : c.words)
            offset == 48 ? Put<int64_t>(&value, offset, v) : Put<int32_t>(&value, offset, int32_t(v));
        // For focusmode the current value 120 is the 64-bit word at 48. For roicaps it is the
        // eight 32-bit words from offset 32 on, of which only the first two were set.
        const ControlRow r = ExtendedRow(control, value);
        EXPECT_EQ(r.kind, c.kind) << c.control;
        EXPECT_EQ(r.minimum, c.minimum) << c.control;
        EXPECT_EQ(r.current, c.current) << c.control;
        EXPECT_EQ(r.flags, c.flags) << c.control;
        // ASSERT stops the case before notes[0] is read from an empty list.
        ASSERT_FALSE(r.notes.empty());
        EXPECT_EQ(r.notes[0], c.capability) << c.control;
    }
}

TEST(ControlsPrint, TableHasNamedAlignedColumns)
{
    ControlRow a{"zoom", "camera:3", "int", "1", "500", "1", "100", "200", "manual", {}};
    ControlRow b{"powerline", "procamp:13", "menu", "0", "3", "1", "2 (60 Hz)", "1 (50 Hz)", "manual", {"menu: 0 off"}};
    // Each column is as wide as its widest entry plus two spaces; NAME, for example, is
    // 'powerline' 9 + 2 = 11. FLAGS, the last column, is not padded, and each note follows its
    // row, indented by four spaces.
    EXPECT_EQ(FormatControlTable({a, b}), "NAME       CONTROL     KIND  MIN  MAX  STEP  DEFAULT    CURRENT    FLAGS\n"
                                          "zoom       camera:3    int   1    500  1     100        200        manual\n"
                                          "powerline  procamp:13  menu  0    3    1     2 (60 Hz)  1 (50 Hz)  manual\n"
                                          "    menu: 0 off\n");
}

TEST(ControlsPrint, SavedValuesFromTheStartUpTrace)
{
    // The text is found anywhere in a line, as the trace stamp at the start of the first line
    // shows; lines without ReadRegistryQWord are skipped.
    const std::vector<std::string> lines = {
        "[1][00:00:001] ReadRegistryQWord CAMERA_ROOL: 1\n",
        "ReadRegistryQWord EXT_FOCUSMODE: 2\n",
        "ReadRegistryQWord CAMERA_ROOL: 1\n",        // read twice, listed once
        "ReadRegistryQWord ResetBasicSettings: 1\n", // a marker, not a control value
        "ReadRegistryQWord CAMERA_PRIVACY: 1\n",
        "ReadRegistryQWord CAMERA_ZOOM: 200\n",
        "something else\n",
    };
    const SavedValues restored = RestoredValues(lines);
    // Values are listed in the order they were first read, each with the camhost option that would
    // set it where one exists.
    EXPECT_EQ(restored.set,
              (std::vector<std::string>{"CAMERA_ROOL 1 (--rotate 90)", "EXT_FOCUSMODE manual (flags 0x2)",
                                        "CAMERA_PRIVACY 1 (--privacy on)", "CAMERA_ZOOM 200 (--zoom 200)"}));
    // own stays empty when no line matches a value that the transform writes for itself.
    EXPECT_TRUE(restored.own.empty());
}

TEST(ControlsPrint, SavedValuesTheTransformWritesItselfAreListedApartAndDecoded)
{
    // What one plain capture leaves: the modes put back to automatic at the stream's end and the
    // zoom the first stream start wrote; a value an application set stays among the set ones.
    const std::vector<std::string> lines = {
        "ReadRegistryQWord EXT_FOCUSMODE: 262400\n",
        "ReadRegistryQWord EXT_WB: 1\n",
        "ReadRegistryQWord EXT_EXPOSURE: 1\n",
        "ReadRegistryQWord CAMERA_ZOOM: 100\n",
        "ReadRegistryQWord EXT_WB: 2\n",
        "ReadRegistryQWord CAMERA_ZOOM: 20\n",
    };
    const SavedValues restored = RestoredValues(lines);
    // A name read more than once can land in both lists: EXT_WB 1 and CAMERA_ZOOM 100 go to own,
    // while the later EXT_WB 2 and CAMERA_ZOOM 20 stay in set.
    EXPECT_EQ(restored.set, (std::vector<std::string>{"EXT_WB manual (flags 0x2)", "CAMERA_ZOOM 20 (--zoom 20)"}));
    // The flags are printed in hex, so the value 262400 appears as 0x40100.
    EXPECT_EQ(restored.own, (std::vector<std::string>{
                                "EXT_FOCUSMODE continuous,full range (flags 0x40100), written when a stream ends",
                                "EXT_WB auto (flags 0x1), written when a stream ends",
                                "EXT_EXPOSURE auto (flags 0x1), written when a stream ends",
                                "CAMERA_ZOOM 100, written when a stream starts with no zoom set"}));
    // An empty list reads 'none'; a longer one is joined with '; '.
    EXPECT_EQ(SavedValuesList({}), "none");
    EXPECT_EQ(SavedValuesList(restored.set), "EXT_WB manual (flags 0x2); CAMERA_ZOOM 20 (--zoom 20)");
}

TEST(ControlsPrint, HresultsOfAFailedRunAreNamed)
{
    const struct {
        HRESULT hr;
        const char *words;
    } cases[] = {
        {E_ABORT, "0x80004004 E_ABORT (the operation was stopped)"},
        {HRESULT(0x80070070), "0x80070070 ERROR_DISK_FULL (there is not enough space on the disk)"},
        {HRESULT(0xC00D36B2), "0xC00D36B2 MF_E_INVALIDREQUEST (the request is not valid in this state)"},
    };
    // Each HRESULT is printed as eight upper-case hex digits, then its name, then its meaning in
    // brackets.
    for (const auto &c : cases)
        EXPECT_EQ(HrWords(c.hr), c.words);
}
