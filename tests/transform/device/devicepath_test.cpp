/*
 * Table-driven checks of two parsers for Windows device interface paths. ParseVidPid reads the
 * four hex digits after VID_ and PID_, in either letter case and either order, and writes both
 * outputs or neither. ExtractHardwareId returns the text after the second '#' up to the third '&'
 * that follows it, or an empty string.
 */
#include <gtest/gtest.h>

#include "device/devicepath.h"

TEST(DevicePath, VidPid)
{
    // parsed false means both outputs must keep the values they had before the call.
    struct Case {
        const wchar_t *path;
        bool parsed;
        USHORT vid, pid;
    } cases[] = {
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL", true,
         0x04F2, 0xB6CB},
        {L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_02#6&2b8f1234&0&0002#{24e552d7-6523-47f7-a647-d3465bf1f5ca}", true, 0x04F2,
         0xB6CB},
        {L"\\\\?\\USB#VID_04F2&MI_00#6&2B8F1234&0&0000", false, 0, 0}, // no PID_
        {L"\\\\?\\USB#VID_ZZZZ&PID_0001#6&1&0&0", false, 0, 0},        // not hex
        {L"\\\\?\\USB#VID_12&PID_34", false, 0, 0},                    // short: both or neither
        {L"\\\\?\\USB#VID_1234&PID_5", false, 0, 0},                   // PID cut short by the end
        {L"\\\\?\\USB#VID_1234&PID_0x12", false, 0, 0},                // no prefixes
        {L"\\\\?\\USB#VID_ 123&PID_4567", false, 0, 0},                // no white space
        {L"\\\\?\\USB#PID_ABCD&VID_0BDA", true, 0x0BDA, 0xABCD},       // order does not matter
        {L"VID_FFFF5&PID_00001", true, 0xFFFF, 0x0000},                // four digits taken
        {L"", false, 0, 0},
    };
    for (auto &c : cases) {
        // The sentinels show whether a refused path wrote either output. "VID_12&PID_34" must
        // leave both 0x1111 and 0x2222 in place, while "VID_FFFF5&PID_00001" keeps only four
        // digits of each, giving 0xFFFF and 0x0000.
        USHORT vid = 0x1111, pid = 0x2222;
        ParseVidPid(&vid, &pid, c.path);
        EXPECT_EQ(vid, c.parsed ? c.vid : 0x1111) << c.path;
        EXPECT_EQ(pid, c.parsed ? c.pid : 0x2222) << c.path;
    }
    USHORT vid = 7, pid = 8;
    // A null path is accepted and leaves both outputs as they were.
    ParseVidPid(&vid, &pid, nullptr);
    EXPECT_EQ(vid, 7);
    EXPECT_EQ(pid, 8);
}

TEST(DevicePath, HardwareId)
{
    struct Case {
        const wchar_t *path;
        const wchar_t *id;
    } cases[] = {
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL",
         L"6&2B8F1234&0"},
        {L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_02#6&2b8f1234&0&0002#{24e552d7-6523-47f7-a647-d3465bf1f5ca}",
         L"6&2B8F1234&0"},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB#6&2B8F1234&0&0000", L"6&2B8F1234&0"}, // no third '#'
        {L"\\\\?\\USB#VID_04F2&PID_B6CB#5&1A2B3C&0#{x}", L""},                // two '&' only
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00", L""},                         // one '#'
        {L"abc#", L""},                                                       // '#' is the last character
        {L"#", L""},
        {L"a#b#&&&", L"&&"},
        {L"", L""},
    };
    // For the first path the text after the second '#' is "6&2B8F1234&0&0000#...", and cutting
    // before its third '&' gives "6&2B8F1234&0". "a#b#&&&" likewise gives "&&", while a segment
    // with fewer than three '&', such as "5&1A2B3C&0#{x}", gives an empty string.
    for (auto &c : cases)
        EXPECT_EQ(ExtractHardwareId(c.path), c.id) << c.path;
    EXPECT_EQ(ExtractHardwareId(nullptr), L"");
}
