// camhost's capture run on the roads the simulated camera's own configuration never offers:
// YUY2 converted to NV12, and a 720p picture in a 1080p frame, each switched on by a device profile
// row of the customer data. The run goes through the same pipeline, writers and summary as camhost,
// in process; the Y4M file is read back and every pixel compared with the pattern.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <platform/sysfacts.h>
#include <sim/pattern.h>

#include "core/ZdDMFT.h"
#include "customize/customerdata.h"
#include "capture_run.h"
#include "support/registry_fixture.h"
#include "support/sim_fixture.h"
#include "y4m_reader.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The transform as the library's class factory makes it.
class CDmftFactory final : public IClassFactory
{
  public:
    STDMETHOD(QueryInterface)(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown *, REFIID riid, void **ppv) override
    {
        ComPtr<CZdDMFT> dmft;
        dmft.Attach(new CZdDMFT());
        dmft->AddRef();
        return dmft->QueryInterface(riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

// Frame n as the file must hold it: the pattern inside the camera's picture (top left), grey
// (0x80) outside it.
std::vector<uint8_t> ExpectedPlanes(const Y4mFile &file, uint32_t picW, uint32_t picH, uint64_t n)
{
    const uint32_t w = file.width, h = file.height;
    const bool full = file.fields.at('C') == "422";
    const uint32_t cw = (w + 1) / 2, ch = full ? h : (h + 1) / 2;
    std::vector<uint8_t> planes(size_t(w) * h + 2 * size_t(cw) * ch, 0x80);
    for (uint32_t y = 0; y < picH; ++y)
        for (uint32_t x = 0; x < picW; ++x)
            planes[size_t(y) * w + x] = sim::PatternY(x, y, n);
    uint8_t *u = planes.data() + size_t(w) * h, *v = u + size_t(cw) * ch;
    for (uint32_t r = 0; r < (full ? picH : picH / 2); ++r)
        for (uint32_t c = 0; c < picW / 2; ++c) {
            const uint32_t y = full ? r : 2 * r;
            u[size_t(r) * cw + c] = sim::PatternU(2 * c, y, n);
            v[size_t(r) * cw + c] = sim::PatternV(2 * c, y, n);
        }
    return planes;
}

struct RoadCase {
    const char *name;
    const char *profile; // the simulated camera's device profile row
    const char *args;    // the type chosen, as on camhost's command line
    const char *road;    // the summary's road line
    uint32_t picW, picH; // the camera's picture inside the output frame
};

const RoadCase kCases[] = {
    {"YUY2 to NV12", "device 04F2 B6CB NV12Output=1 OutputYuvFromMjpg=0", "--format NV12 --size 640x480",
     "road             conversion: YUY2 640x480 -> NV12 640x480\n", 640, 480},
    {"NV12 720p in 1080p", "device 04F2 B6CB ExpandTo1080p=1", "--format NV12 --size 1920x1080",
     "road             size adaptation: NV12 1280x720 -> NV12 1920x1080\n", 1280, 720},
    {"YUY2 720p in 1080p", "device 04F2 B6CB ExpandTo1080p=1", "--format YUY2 --size 1920x1080 --fps 10",
     "road             size adaptation: YUY2 1280x720 -> YUY2 1920x1080\n", 1280, 720},
};

void PrintTo(const RoadCase &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<std::string> Words(const std::string &text)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

class CaptureRoads : public ::testing::TestWithParam<RoadCase>
{
  protected:
    void SetUp() override
    {
        // A build that keeps the camera's own YUY2 types beside the decoded ones.
        platform::OsVersionFacts facts;
        facts.build = 26100;
        platform::SetOsVersion(facts);
    }
    void TearDown() override
    {
        InstallCustomerData(nullptr);
        platform::ResetOsVersion();
    }
    void UseProfile(const char *row)
    {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ASSERT_EQ(ParseCustomerData(row, data.get()), 0u) << row;
        InstallCustomerData(data);
    }
    testsupport::TempRegistry m_registry;
    SimLockDir m_lockDir;
};

} // namespace

TEST_P(CaptureRoads, EveryPixelOfEveryFrameIsThePatternWhereThePictureIsAndGreyElsewhere)
{
    const RoadCase &c = GetParam();
    const std::string y4m = m_registry.Dir() + "/road.y4m";
    constexpr uint64_t kFrames = 4;
    CaptureOptions options;
    std::string error;
    ASSERT_TRUE(
        ParseCaptureOptions(Words(std::string(c.args) + " --frames 4 --pull --output " + y4m), &options, &error))
        << error;
    UseProfile(c.profile);
    CDmftFactory factory;
    testing::internal::CaptureStdout();
    const int code = CCaptureRun(options).Execute(&factory);
    const std::string summary = testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << summary;
    EXPECT_NE(summary.find(c.road), std::string::npos) << summary;
    EXPECT_NE(summary.find("dropped          0 (refused 0, lost 0, out of order 0)"), std::string::npos) << summary;
    Y4mFile file = ReadY4m(y4m);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.frames.size(), kFrames);
    for (uint64_t n = 0; n < kFrames; ++n) {
        const std::vector<uint8_t> expected = ExpectedPlanes(file, c.picW, c.picH, n);
        const std::vector<uint8_t> &got = file.frames[n];
        ASSERT_EQ(got.size(), expected.size());
        const std::string difference = FirstDifference(got, expected);
        if (!difference.empty()) FAIL() << "frame " << n << difference;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, CaptureRoads, ::testing::ValuesIn(kCases), [](const auto &tpi) {
    std::string name;
    for (const char *p = tpi.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});
