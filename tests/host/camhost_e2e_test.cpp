// camhost as a user meets it, end to end: every type a stream offers gives frames, the list of
// what is offered, interrupts, refused controls, where controls went, saved values, the controls
// table, errors found before streaming, and frames on standard output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <sim/camera.h>
#include <sim/frames.h>

#include "camhost_process.h"
#include "support/registry_fixture.h"
#include "y4m_reader.h"

using testsupport::TempRegistry;

namespace
{

// Each test gets its own TempRegistry, and SetUp exports it with ExportToChildren before any
// camhost process starts. File builds paths inside the registry's folder, and TearDown clears the
// environment the tests change.
class CamhostEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    // setenv changes this test process's own environment, which lasts from one test to the next in
    // the same binary. Without these unsets, a customer data file or trace setting from one test
    // would reach every camhost run of the tests after it.
    void TearDown() override
    {
        for (const char *name :
             {"CAMLUMEN_CUSTOMER_DATA", "CAMLUMEN_TRACE", "CAMLUMEN_TRACE_LEVEL", "CAMLUMEN_TRACE_FLAGS"})
            unsetenv(name);
    }
    // The name is joined with "/" and nothing more, so "missing/x.png" gives a path in a folder
    // that does not exist; some tests rely on that.
    std::string File(const char *name) const { return m_registry.Dir() + "/" + name; }
    // A customer data file with these rows, used by every camhost run after.
    void UseCustomerData(const std::string &rows)
    {
        // The temporary stream is flushed and closed at the end of this statement, before the
        // variable is set. So the file is whole by the time any camhost reads it, and each call
        // replaces the rows of the one before.
        std::ofstream(File("customer.data")) << rows;
        setenv("CAMLUMEN_CUSTOMER_DATA", File("customer.data").c_str(), 1);
    }
    TempRegistry m_registry;
};

// One offered type as `camhost list` shows it.
struct Offered {
    // Kept as the text the listing shows. fps is empty when the rate is not a whole number of
    // frames per second.
    std::string camera, format, size, fps;
    unsigned stream = 0;
    // For example, camera "colour", stream 1, format MJPG, size 1920x1080 and fps "30" give
    // "--camera colour --stream 1 --format MJPG --size 1920x1080 --fps 30". An empty fps leaves
    // --fps out altogether.
    std::string Args() const
    {
        return "--camera " + camera + " --stream " + std::to_string(stream) + " --format " + format + " --size " +
               size + (fps.empty() ? "" : " --fps " + fps);
    }
};

// Reads the listing: camera and stream lines, then format, size and rate lines, each indented
// one step further.
std::vector<Offered> ParseList(const std::string &listing)
{
    // `at` carries the last camera, stream, format and size seen across lines, and each header
    // line overwrites one field. A rate line then pushes a copy, so the result has one entry per
    // rate line. Its fields come from whichever headers came before it, so the listing's order
    // matters.
    std::vector<Offered> out;
    Offered at;
    std::istringstream lines(listing);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        // The camera is matched anywhere in a line and is tested first. Format and size use
        // regex_match, so those lines must hold exactly that indentation and one word.
        if (std::regex_search(line, m, std::regex(R"(\(--camera (\w+)\))")))
            at.camera = m[1];
        else if (std::regex_search(line, m, std::regex(R"(^  stream (\d+) )")))
            at.stream = unsigned(std::stoul(m[1]));
        else if (std::regex_match(line, m, std::regex(R"(^      (\w+)$)")))
            at.format = m[1];
        else if (std::regex_match(line, m, std::regex(R"(^        (\d+x\d+)$)")))
            at.size = m[1];
        else if (std::regex_search(line, m, std::regex(R"(^          \S+ fps \((\d+)/(\d+)\))"))) {
            // For example, "(30/1)" gives n 30 and d 1, so fps "30". "(30000/1001)" leaves a
            // remainder, so fps is "" and Args() omits --fps.
            const unsigned long n = std::stoul(m[1]), d = std::stoul(m[2]);
            at.fps = n % d == 0 ? std::to_string(n / d) : "";
            out.push_back(at);
        }
    }
    return out;
}

// JPEG frames back to back: the count of start-of-image markers that begin a frame.
size_t JpegFrames(const std::string &path)
{
    // A file that cannot be opened reads as no bytes, and so as 0 frames.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t frames = 0;
    // Each search starts 3 bytes past the last hit, so every occurrence of the three-byte sequence
    // in the file counts once.
    for (size_t at = bytes.find("\xFF\xD8\xFF"); at != std::string::npos; at = bytes.find("\xFF\xD8\xFF", at + 3))
        ++frames;
    // The file must itself begin with a start-of-image marker. Any leading bytes that are not JPEG
    // make the result 0, whatever the count.
    return bytes.rfind("\xFF\xD8", 0) == 0 ? frames : 0;
}

std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open gives an iterator already at its end, so a missing file reads
    // as "".
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first `count` frames the simulated camera sends for an MJPG type, back to back.
std::string CameraJpegs(const Offered &t, uint64_t count)
{
    // The same profile is rebuilt here, its IR interface for "ir", so the expected JPEGs come from
    // the same frame source camhost's camera uses.
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    if (t.camera == "ir") profile = sim::SimProfile::IrInterfaceOf(profile);
    std::string out;
    // A stream index past the profile's streams gives "", which fails the comparison in the
    // caller.
    if (t.stream >= profile.streams.size()) return out;
    for (const sim::SimFormat &f : profile.streams[t.stream].formats) {
        // The size is compared as text. For example, width 1280 and height 720 give "1280x720".
        // The rate is not compared.
        if (f.subtype != MFVideoFormat_MJPG || std::to_string(f.width) + "x" + std::to_string(f.height) != t.size)
            continue;
        // Frame(n) is called for n = 0 up to count - 1, so the result is the first `count` frames
        // in order.
        const sim::SimFrameSource source(f);
        for (uint64_t n = 0; n < count; ++n) {
            const std::vector<uint8_t> frame = source.Frame(n);
            out.append(frame.begin(), frame.end());
        }
        // Only the first MJPG format of that size is used. Another rate of the same size would
        // otherwise append a second run of frames.
        break;
    }
    return out;
}

} // namespace

// The listing is taken once with the default OS version and once with the given one. Every parsed
// type is captured for 3 frames, and the file is removed first so a leftover from the type before
// cannot pass the checks.
TEST_F(CamhostEndToEnd, EveryOfferedTypeOfEveryStreamGivesFrames)
{
    for (const char *os : {"", "--os-version 10.0.26100"}) {
        CamhostResult list = RunCamhost(std::string("list ") + os);
        ASSERT_EQ(list.code, 0) << list.out;
        const std::vector<Offered> offered = ParseList(list.out);
        // At least six entries: a listing ParseList could not read would otherwise pass with an
        // empty loop.
        ASSERT_GE(offered.size(), 6u) << list.out;
        for (const Offered &t : offered) {
            const bool mjpg = t.format == "MJPG";
            const std::string file = File(mjpg ? "t.mjpg" : "t.y4m");
            std::filesystem::remove(file);
            // The path is in single quotes because the command line goes through a shell.
            CamhostResult r =
                RunCamhost("capture " + t.Args() + " " + os + " --frames 3 --pull --output '" + file + "'");
            ASSERT_EQ(r.code, 0) << t.Args() << " " << os << "\n" << r.out;
            EXPECT_NE(r.out.find("frames out       3\n"), std::string::npos) << t.Args() << "\n" << r.out;
            if (mjpg) {
                EXPECT_EQ(JpegFrames(file), 3u) << t.Args();
                // A byte-for-byte match: the MJPG output must be the camera's JPEGs passed through
                // unchanged, not encoded again.
                EXPECT_TRUE(ReadBytes(file) == CameraJpegs(t, 3)) << t.Args() << ": not the camera's own JPEGs";
            } else {
                const Y4mFile y4m = ReadY4m(file);
                EXPECT_EQ(y4m.error, "") << t.Args();
                EXPECT_EQ(y4m.frames.size(), 3u) << t.Args();
            }
        }
    }
}

TEST_F(CamhostEndToEnd, ListShowsCamerasStreamsAndEveryType)
{
    CamhostResult r = RunCamhost("list");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("colour camera (--camera colour), simulated 04F2:B6CB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IR camera (--camera ir)"), std::string::npos) << r.out;
    // The exact indentation here is what ParseList depends on.
    EXPECT_NE(r.out.find("  stream 1 (--stream 1): still\n    2 types offered\n      MJPG\n        1920x1080\n"
                         "          30 fps (30/1)            [0]\n"),
              std::string::npos)
        << r.out;
    // Each type once, and the capture's own refusal lists the same types.
    const std::vector<Offered> offered = ParseList(r.out);
    // The refusal exits with code 2 and lists the types that stream 0 offers. An offered type with
    // an empty fps is looked for as "MJPG 1920x1080 fps".
    CamhostResult refused = RunCamhost("capture --format L8");
    EXPECT_EQ(refused.code, 2);
    size_t stream0 = 0;
    for (const Offered &t : offered)
        if (t.camera == "colour" && t.stream == 0) {
            ++stream0;
            EXPECT_NE(refused.out.find(t.format + " " + t.size + " " + t.fps + "fps"), std::string::npos)
                << t.Args() << "\n"
                << refused.out;
        }
    // Without this check, a listing with no colour stream 0 entries would pass the loop without
    // checking anything.
    EXPECT_GT(stream0, 0u);
}

TEST_F(CamhostEndToEnd, DroppedFramesNameTheReason)
{
    // Zoom on an MJPG output needs a picture nothing can encode back: every frame is dropped.
    UseCustomerData("customer 04F2 B6CB 10 0\ndevice 04F2 B6CB OutputYuvFromMjpg=0\n");
    // The customer data rows written above apply to this run only through CAMLUMEN_CUSTOMER_DATA.
    CamhostResult r = RunCamhost("capture --format MJPG --size 1280x720 --frames 1 --pull --zoom 200");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("dropped          1 (refused 0, lost 1, out of order 0)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transform drops  no converter 1\n"), std::string::npos) << r.out;
}

TEST_F(CamhostEndToEnd, InterruptStopsAtAFrameBoundaryAndKeepsEveryWholeFrame)
{
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string y4m = File("i.y4m"), out = File("out.txt"), err = File("err.txt");
        std::filesystem::remove(y4m);
        // Spawn returns at once. The run writes its summary to `out` and its errors to `err`, and
        // asks for far more frames than it can write before the signal.
        const pid_t pid = Spawn("capture --format NV12 --frames 100000 --output " + y4m, out, err);
        ASSERT_GT(pid, 0);
        // Two whole frames written: the run is streaming.
        const uintmax_t frameBytes = 6 + 1280 * 720 * 3 / 2;
        // With 60 bytes allowed for the header, the wait is for 2764872 bytes, so at least two
        // whole frames are on disk before the signal is sent.
        ASSERT_TRUE(WaitForCaptureBytes(y4m, 60 + 2 * frameBytes)) << ReadText(err);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string summary = ReadText(out);
        ASSERT_TRUE(WIFEXITED(status)) << summary << ReadText(err);
        // Exit code 128 + signal: 130 for SIGINT, 143 for SIGTERM.
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(summary, m, std::regex("stopped +interrupted after (\\d+) frames"))) << summary;
        EXPECT_NE(summary.find("shutdown         clean\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("camhost capture: FAILED\n"), std::string::npos) << summary;
        const Y4mFile file = ReadY4m(y4m);
        EXPECT_EQ(file.error, "");
        // The count the summary gives must equal the whole frames the file holds, so a frame cut
        // short by the stop is neither written nor counted.
        EXPECT_EQ(file.frames.size(), std::stoul(m[1]));
        EXPECT_GE(file.frames.size(), 2u);
    }
}

TEST_F(CamhostEndToEnd, RefusedControlFailsTheCaptureInWords)
{
    const struct {
        const char *args, *line;
    } cases[] = {
        {"--zoom 150", "camhost capture: --zoom 150 refused: 0x80070057 E_INVALIDARG (an argument or value is not "
                       "valid); the request went to the camera's driver\n"},
        {"--mirror", "camhost capture: --mirror refused: 0x80070492 ERROR_SET_NOT_FOUND (the property set is not "
                     "known); the request went to the camera's driver\n"},
    };
    for (const auto &c : cases) {
        // r.out holds both streams here: the refusal must be there, and no summary.
        CamhostResult r = RunCamhost(std::string("capture --frames 3 --pull ") + c.args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("frames asked"), std::string::npos) << r.out; // no summary of a run that did not happen
        // One line on stderr, and nothing on stdout: no verdict line ends a summary that was not printed.
        const CamhostResult err = RunCamhost(std::string("capture --frames 3 --pull ") + c.args, "2>&1 >/dev/null");
        EXPECT_EQ(err.code, 1);
        EXPECT_EQ(err.out, c.line);
        // Here only stdout is captured, and it must be empty.
        const CamhostResult out = RunCamhost(std::string("capture --frames 3 --pull ") + c.args, "2>/dev/null");
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.out, "");
    }
}

TEST_F(CamhostEndToEnd, SummarySaysWhereEachControlWentAndTheSavedValuesReadBack)
{
    // Without a rotation processor the roll goes to the camera's driver; it is saved, and the
    // next start reads it back.
    CamhostResult first = RunCamhost("capture --frames 2 --pull --rotate 90");
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_NE(first.out.find("control          --rotate 90: ok, sent to the camera's driver\n"), std::string::npos)
        << first.out;
    // No --rotate on this run. The temporary registry lives for the whole test, so the value shown
    // can only have been read back from what the first run saved.
    CamhostResult second = RunCamhost("capture --frames 2 --pull");
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(std::regex_search(second.out, std::regex("saved values +.*CAMERA_ROOL 1 \\(--rotate 90\\)")))
        << second.out;
}

TEST_F(CamhostEndToEnd, ControlsTableAndSavedValues)
{
    CamhostResult list = RunCamhost("controls list");
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_TRUE(
        std::regex_search(list.out, std::regex("^NAME +CONTROL +KIND +MIN +MAX +STEP +DEFAULT +CURRENT +FLAGS\n")))
        << list.out;
    // A menu control's row is followed by an indented line naming each menu value.
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\npowerline +procamp:13 +menu +0 +3 +1 +2 \\(60 Hz\\) +2 "
                                                       "\\(60 Hz\\) +manual\n    menu: 0 disabled, 1 50 Hz, 2 60 "
                                                       "Hz, 3 auto\n")))
        << list.out;
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\nevcomp +ext:16 +evcomp +-12 +12 "))) << list.out;

    // What a later start gives back: the flags of an extended control and the privacy value are
    // saved and read back; `get` shows what the transform holds beside them. The automatic exposure
    // and white balance are taken whatever the camera's manual range.
    for (const char *set : {"privacy=1", "focusmode=2,120", "exposuremode=1", "wbmode=1"})
        ASSERT_EQ(RunCamhost(std::string("controls set ") + set).code, 0) << set;
    CamhostResult get = RunCamhost("controls get focusmode");
    ASSERT_EQ(get.code, 0) << get.out;
    // The current value is matched as any number, since the test does not fix what the transform
    // holds.
    EXPECT_TRUE(std::regex_search(get.out, std::regex("\nfocusmode +ext:13 +videoproc +0 +250 +5 +- +\\d+ +manual\n")))
        << get.out;
    EXPECT_TRUE(std::regex_search(
        get.out, std::regex("saved values read back at start-up: .*EXT_FOCUSMODE manual \\(flags 0x2\\)")))
        << get.out;
    EXPECT_NE(get.out.find("CAMERA_PRIVACY 1 (--privacy on)"), std::string::npos) << get.out;
}

TEST_F(CamhostEndToEnd, ControlsEventsRefusesAnUnknownSetBeforeListening)
{
    CamhostResult r = RunCamhost("controls events 0 bogus=1");
    EXPECT_EQ(r.code, 2) << r.out;
    // Code 2 with no "listening" in the output: the unknown set was refused before listening
    // began.
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
}

TEST_F(CamhostEndToEnd, SnapshotIntoAMissingFolderIsFoundBeforeStreaming)
{
    CamhostResult r = RunCamhost("capture --frames 3 --snapshot '" + File("missing/x.png") + "'");
    EXPECT_EQ(r.code, 2) << r.out;
    // rfind at position 0 finds the text only as a prefix, so the output must start with this
    // line.
    EXPECT_EQ(r.out.rfind("camhost capture: --snapshot " + File("missing/x.png") + ": the folder " + File("missing") +
                              " does not exist\n",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(r.out.find("frames asked"), std::string::npos) << r.out;
}

TEST_F(CamhostEndToEnd, FramesOnStandardOutputAndTheSummaryOnStandardError)
{
    const std::string y4m = File("stdout.y4m"), err = File("err.txt");
    CamhostResult r =
        RunCamhost("capture --format NV12 --frames 3 --pull --output -", "> '" + y4m + "' 2> '" + err + "'");
    ASSERT_EQ(r.code, 0) << ReadText(err);
    const Y4mFile file = ReadY4m(y4m);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.frames.size(), 3u);
    const std::string summary = ReadText(err);
    EXPECT_NE(summary.find("output           standard output, 3 frames\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("camhost capture: ok\n"), std::string::npos) << summary;
}

TEST_F(CamhostEndToEnd, HelpOnEveryCommandSucceeds)
{
    for (const char *args :
         {"--help", "info --help", "list --help", "capture --help", "controls --help", "controls list --help",
          "controls get --help", "controls set --help", "controls events --help"}) {
        // stderr is dropped, so the usage text must be on stdout.
        CamhostResult r = RunCamhost(args, "2>/dev/null");
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_NE(r.out.find("Usage: camhost"), std::string::npos) << args << "\n" << r.out;
    }
}

TEST_F(CamhostEndToEnd, RefusedOutputIsFoundBeforeStreaming)
{
    std::filesystem::create_directory(File("folder.y4m"));
    std::filesystem::create_directory(File("readonly"));
    std::ofstream(File("readonly/old.y4m")) << "an earlier capture\n";
    // Read and search only: the folder can be listed and entered, but no file can be created in
    // it.
    std::filesystem::permissions(File("readonly"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const struct {
        const char *what;
        std::string path;
        bool needsNonRoot;
    } cases[] = {
        {"a missing folder", File("missing/x.y4m"), false},
        {"a folder", File("folder.y4m"), false},
        {"a read-only folder", File("readonly/x.y4m"), true}, // root writes anywhere
        // The new capture is written beside the old one: the folder must take new files.
        {"a file in a read-only folder", File("readonly/old.y4m"), true},
    };
    for (const auto &c : cases) {
        // Root passes permission checks whatever the mode bits, so it would not be refused here.
        if (c.needsNonRoot && geteuid() == 0) continue;
        CamhostResult r = RunCamhost("capture --frames 3 --pull --output '" + c.path + "'");
        EXPECT_EQ(r.code, 2) << c.what << "\n" << r.out;
        // Output that starts with the refusal, no summary and no FAILED verdict: the path was
        // refused before streaming began.
        EXPECT_EQ(r.out.rfind("camhost capture: --output " + c.path + ": ", 0), 0u) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find("frames asked"), std::string::npos) << c.what << "\n" << r.out; // no summary
        EXPECT_EQ(r.out.find("camhost capture: FAILED"), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST_F(CamhostEndToEnd, CaptureSaysWhatItCannotUseOfTheCustomerData)
{
    std::filesystem::create_directory(File("data-folder"));
    const std::string y4m = File("c.y4m");
    const struct {
        const char *what;
        // An empty `rows` means nothing is written: the path is missing, or is the folder made
        // above.
        std::string path, rows; // rows written to path when not empty
        int code;
        std::string said; // a line of the output
    } cases[] = {
        {"a missing file", File("missing.data"), "", 1,
         "camhost capture: customer data unreadable: " + File("missing.data") + " (named by CAMLUMEN_CUSTOMER_DATA): "},
        {"a folder", File("data-folder"), "", 1,
         "camhost capture: customer data unreadable: " + File("data-folder") + " (named by CAMLUMEN_CUSTOMER_DATA): "},
        {"random bytes", File("random.data"), std::string("\xF2\x9C\x01\xFE junk\n", 10), 1,
         "\n  skipped        line 1: not text"},
        {"a file cut short", File("cut.data"), "device 04F2 B6CB NV12Output=1 OutputYuv", 1,
         "\n  skipped        line 1: 'OutputYuv' is not <switch>=<0|1> (the file ends inside this line: cut short?)\n"},
        {"a value not 0 or 1", File("banana.data"), "device 04F2 B6CB NV12Output=banana\n", 1,
         "\n  skipped        line 1: switch NV12Output wants 0 or 1, not 'banana'\n"},
        {"a misspelt switch", File("misspelt.data"), "device 04F2 B6CB NV12Outptu=1\n", 1,
         "\n  skipped        line 1: unknown switch 'NV12Outptu' (known: NV12Output, "},
        {"a good file", File("good.data"), "device 04F2 B6CB NV12Output=1\n", 0,
         "\ncustomer data    read: " + File("good.data") + ", 1 entry taken, 0 lines skipped\n"},
    };
    for (const auto &c : cases) {
        // Written in binary, so the bytes, including a last line with no newline, reach the file
        // as given.
        if (!c.rows.empty()) std::ofstream(c.path, std::ios::binary) << c.rows;
        setenv("CAMLUMEN_CUSTOMER_DATA", c.path.c_str(), 1);
        // The file is removed first, so the exists and frame-count checks reflect this run only.
        std::filesystem::remove(y4m);
        CamhostResult r = RunCamhost("capture --frames 2 --pull --output '" + y4m + "'");
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
        if (c.rows.empty()) {
            // Not readable at all: the transform would run on its built-in rows; nothing is streamed.
            EXPECT_EQ(r.out.find("frames asked"), std::string::npos) << c.what << "\n" << r.out;
            EXPECT_FALSE(std::filesystem::exists(y4m)) << c.what;
        } else {
            EXPECT_NE(r.out.find("\ncustomer data    read: " + c.path + ", "), std::string::npos) << c.what << r.out;
            EXPECT_EQ(ReadY4m(y4m).frames.size(), 2u) << c.what;
            // Files with skipped lines still stream both frames but end with code 1 and FAILED;
            // only the good file ends with ok.
            EXPECT_NE(r.out.find(c.code ? "camhost capture: FAILED\n" : "camhost capture: ok\n"), std::string::npos)
                << c.what << "\n"
                << r.out;
        }
    }
}

// A trace that leaves out the start-up lines hides the transform's word on the data file: camhost
// looks at a named file itself, and one that cannot be read fails capture and info all the same.
TEST_F(CamhostEndToEnd, CustomerDataThatCannotBeReadFailsUnderATraceWithoutTheStartUpLines)
{
    std::filesystem::create_directory(File("data-folder"));
    // (1 << 20) + 1 = 1048577 bytes, one more than the 1024 KiB the expected reason names.
    std::ofstream(File("large.data")) << std::string((1 << 20) + 1, '#');
    std::ofstream(File("good.data")) << "device 04F2 B6CB NV12Output=1\n";
    // The trace goes to a file, so no trace lines mix into the output compared below.
    setenv("CAMLUMEN_TRACE", File("trace.txt").c_str(), 1);
    const struct {
        const char *name, *level, *flags;
    } traces[] = {{"level 2", "2", nullptr}, {"flags without 0x1", nullptr, "0x2"}};
    const struct {
        const char *file, *reason; // reason: nullptr for a file that is read
    } files[] = {
        {"missing.data", "No such file or directory"},
        {"data-folder", "it is a folder, not a file"},
        {"large.data", "it is larger than 1024 KiB"},
        {"good.data", nullptr},
    };
    const std::string y4m = File("c.y4m");
    for (const auto &t : traces) {
        for (const auto &f : files) {
            SCOPED_TRACE(std::string(t.name) + ", " + f.file);
            // Each variable is either set or unset on every pass, so a value from the trace before
            // cannot carry over into this one.
            t.level ? setenv("CAMLUMEN_TRACE_LEVEL", t.level, 1) : unsetenv("CAMLUMEN_TRACE_LEVEL");
            t.flags ? setenv("CAMLUMEN_TRACE_FLAGS", t.flags, 1) : unsetenv("CAMLUMEN_TRACE_FLAGS");
            setenv("CAMLUMEN_CUSTOMER_DATA", File(f.file).c_str(), 1);
            std::filesystem::remove(y4m);
            const std::string account =
                File(f.file) + " (named by CAMLUMEN_CUSTOMER_DATA): " + (f.reason ? f.reason : "");
            const CamhostResult capture = RunCamhost("capture --frames 2 --pull --output '" + y4m + "'");
            const CamhostResult info = RunCamhost("info");
            // The good file's content is not reported under these traces: the summary says "not
            // known" and names the trace variable. capture and info both succeed.
            if (!f.reason) {
                EXPECT_EQ(capture.code, 0) << capture.out;
                EXPECT_NE(capture.out.find("\ncustomer data    not known: CAMLUMEN_TRACE_"), std::string::npos)
                    << capture.out;
                EXPECT_EQ(info.code, 0) << info.out;
                continue;
            }
            EXPECT_EQ(capture.code, 1) << capture.out;
            // Full equality: an unreadable file gives this one line and nothing else, not even a
            // summary.
            EXPECT_EQ(capture.out, "camhost capture: customer data unreadable: " + account + "; nothing streamed\n");
            EXPECT_FALSE(std::filesystem::exists(y4m));
            EXPECT_EQ(info.code, 1) << info.out;
            EXPECT_NE(info.out.find("\n  customer data (unreadable) "), std::string::npos) << info.out;
            EXPECT_NE(info.out.find(" " + account + "; built-in rows only\n"), std::string::npos) << info.out;
        }
    }
}

// A level or flags set empty (`CAMLUMEN_TRACE_LEVEL=`) is no number: named like any other value
// that is not one, and no trace lines follow; the run goes on.
TEST_F(CamhostEndToEnd, AnEmptyTraceLevelOrFlagsIsNamed)
{
    // Trace lines would go to stderr, where the tests look for them.
    setenv("CAMLUMEN_TRACE", "stderr", 1);
    const struct {
        const char *name, *line;
    } cases[] = {
        {"CAMLUMEN_TRACE_LEVEL", "camlumen trace: CAMLUMEN_TRACE_LEVEL= is not a level (a number 0-255: 2 errors, 3 "
                                 "warnings, 4 information, 5 verbose); no trace lines are written\n"},
        {"CAMLUMEN_TRACE_FLAGS", "camlumen trace: CAMLUMEN_TRACE_FLAGS= is not a flag mask (a 32-bit number such as "
                                 "0x21 or 33); no trace lines are written\n"},
    };
    for (const auto &c : cases) {
        setenv(c.name, "", 1);
        const CamhostResult r = RunCamhost("info");
        // Unset straight after the run, so the next case has only its own variable set empty.
        unsetenv(c.name);
        EXPECT_EQ(r.code, 0) << c.name << "\n" << r.out;
        // The output must start with the naming line. The two checks after it confirm that no
        // trace lines follow.
        EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Camlumen attached"), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("--> "), std::string::npos) << c.name << "\n" << r.out;
    }
}

// The user's CAMLUMEN_TRACE, its level and flags hold from start-up to unload, in capture and info.
TEST_F(CamhostEndToEnd, TheUsersTraceHoldsForTheWholeRun)
{
    setenv("CAMLUMEN_TRACE", "stderr", 1);
    CamhostResult all = RunCamhost("capture --frames 3 --pull");
    EXPECT_EQ(all.code, 0) << all.out;
    // Lines from streaming, from shutdown and from the unload check: the trace holds from start-up
    // to unload.
    for (const char *line : {"--> CZdDMFT::ProcessInput\n", "--> CZdDMFT::Shutdown\n", "<DMFT> DllCanUnloadNow "})
        EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;
    // This test sets no customer data file, so either wording is accepted.
    EXPECT_TRUE(std::regex_search(all.out, std::regex("\ncustomer data    (absent|read): "))) << all.out;

    // Errors only: no information lines, not even while camhost reads the start-up's lines.
    setenv("CAMLUMEN_TRACE_LEVEL", "2", 1);
    CamhostResult errors = RunCamhost("capture --frames 3 --pull");
    // Unset straight after this run, so the info run below traces at the default level.
    unsetenv("CAMLUMEN_TRACE_LEVEL");
    EXPECT_EQ(errors.code, 0) << errors.out;
    EXPECT_EQ(errors.out.find("ReadRegistry"), std::string::npos) << errors.out;
    EXPECT_EQ(errors.out.find("--> "), std::string::npos) << errors.out;
    const std::string why = "not known: CAMLUMEN_TRACE_LEVEL 2 leaves out the start-up lines that tell it (4 or more "
                            "shows them)\n";
    // At level 2, both lines must say why the value is not known instead of guessing it.
    EXPECT_NE(errors.out.find("\nsaved values     " + why), std::string::npos) << errors.out;
    EXPECT_NE(errors.out.find("\ncustomer data    " + why), std::string::npos) << errors.out;

    // info starts two transforms: both start-ups are traced.
    CamhostResult info = RunCamhost("info");
    unsetenv("CAMLUMEN_TRACE");
    EXPECT_EQ(info.code, 0) << info.out;
    size_t starts = 0;
    // The search resumes one byte past each hit, so every start-up line is counted once.
    for (size_t at = info.out.find("<DMFT> Customer start-up: "); at != std::string::npos;
         at = info.out.find("<DMFT> Customer start-up: ", at + 1))
        ++starts;
    // Exactly two start-ups, one for each transform info starts, and both are traced.
    EXPECT_EQ(starts, 2u) << info.out;
}
