// What the service says when something is wrong: the HID device it cannot open, a sensor feed it
// cannot read, bytes in the feed, a store it cannot use. One line each, path and reason, printable.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <platform/registry.h>
#include <support/svc_fixture.h>

#include "storecheck.h"
#include "support/bounded_wait.h"

using namespace svctest;
namespace sensors = platform::sensors;

namespace
{

// True when every character is printable ASCII, with CR and LF allowed. Anything below 0x20, or
// 0x7F and above, fails.
bool Printable(const std::wstring &line)
{
    for (wchar_t c : line)
        if ((c < 0x20 && c != L'\n' && c != L'\r') || c >= 0x7F) return false;
    return true;
}

class MessagesTest : public SvcTest
{
  protected:
    // Bounded wait for this line.
    bool WaitForLine(const std::wstring &line)
    {
        return testsupport::WaitUntil([&] { return HasLine(line); });
    }
};

TEST_F(MessagesTest, HidOpenFailureNamesThePathAndTheReason)
{
    hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    hid.openFails = true;
    BVIT_HIDInfo info;
    EXPECT_EQ(info.SetRotate_VXLK(0, 1), E_NOTIMPL);
    EXPECT_TRUE(HasLine(L"Cannot open HID path\r\n")) << "the established line stays";
    // A second line adds the path and the reason the open failed.
    EXPECT_TRUE(HasLine(L"HID path /dev/hidraw-camera: Permission denied\r\n"));
}

TEST_F(MessagesTest, SensorFeedProblemsAreSaidOnce)
{
    platform::SetClock(nullptr); // the feed's pauses run on the real clock
    const std::string notText = dir + "/bytes";
    // The second line holds a control byte and two high bytes. The error must show them escaped as
    // \x01\xFE\xFF.
    std::ofstream(notText, std::ios::binary) << "lid \x1b[31mred\n\x01\xfe\xff go\n";
    const std::string file = dir + "/plain";
    std::ofstream(file) << "x\n";
    const struct {
        const char *what;
        std::string path;
        std::wstring line;
    } cases[] = {
        {"a folder", dir,
         L"sensor feed " + std::wstring(dir.begin(), dir.end()) +
             L": is a folder, not a file or FIFO: no sensors from it\n"},
        {"below a file", file + "/feed",
         L"sensor feed " + std::wstring(file.begin(), file.end()) +
             L"/feed: cannot open (Not a directory), trying again every few seconds\n"},
        {"bytes", notText,
         L"sensor feed " + std::wstring(notText.begin(), notText.end()) +
             L": line 2: unknown command \\x01\\xFE\\xFF\n"},
    };
    // Each case starts with no lines and no sensors. The feed is destroyed at the end of its
    // block, before the next case starts.
    for (const auto &c : cases) {
        {
            std::lock_guard l(linesLock);
            lines.clear();
        }
        sensors::Reset();
        {
            sensors::SensorFeed feed(c.path);
            EXPECT_TRUE(WaitForLine(c.line)) << c.what;
        }
        // Every line the feed produced, escaped bytes included, must stay printable.
        for (const std::wstring &l : Lines())
            EXPECT_TRUE(Printable(l)) << c.what;
    }
    platform::SetClock(&clock);
}

TEST_F(MessagesTest, AStoreThatCannotBeUsedIsOneLine)
{
    EXPECT_EQ(UnusableStoreLine(), "") << "the fixture's store is fine";
    // A folder as the store path gives the one-line explanation. The path is set back to a file in
    // that folder afterwards.
    platform::SetRegistryPath(dir);
    EXPECT_EQ(UnusableStoreLine(), "Tiltwatch: registry store " + dir +
                                       ": this is a folder, not a store file: name a file in it (for example " + dir +
                                       "/registry.db) with CAMLUMEN_REGISTRY (the trace switch and the version stamp "
                                       "are not kept)\n");
    platform::SetRegistryPath(dir + "/registry.db");
}

} // namespace
