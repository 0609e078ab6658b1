// Restart-marker learning on real JPEG data, the format-change decision and the in-place
// conversion with and without a converter in the table.
#include <gtest/gtest.h>

#include <libyuv.h>
#include <sim/frames.h>
#include <sim/jpegframes.h>
#include <turbojpeg.h>

#include "pins/framepool.h"
#include "pins/jpegmarkers.h"
#include "pins/sampleconvert.h"
#include "reshape_support.h"

using namespace reshape_test;

namespace
{

// Checks how restart markers are found in JPEG bytes and learned per pin and device, how a type
// pair is flagged as a format change, and how a sample is converted in place. It also checks the
// damaged frames the simulated camera makes. PatternJpeg makes real JPEGs from the simulated
// camera, with a chosen restart interval (0 for none). The restart tests share CPinJpegRestart and
// CDeviceJpegRestart state across calls, and m_bRestartRecheck decides whether a later frame is
// scanned again. The Conversion fixture copies the global converter table before each test and
// writes it back afterwards, so tests may clear it or install the build's converters.
std::vector<BYTE> PatternJpeg(UINT32 w, UINT32 h, UINT16 restart, uint64_t n = 0)
{
    sim::SimFormat format{MFVideoFormat_MJPG, w, h, 30, 1, restart};
    return sim::SimFrameSource(format).Frame(n);
}

// `found` is the expected return value. `interval` is the expected value after the scan, which
// starts at 7, so 7 means the scan left it alone and 0 means it was cleared.
struct ScanCase {
    const char *name;
    std::vector<BYTE> bytes;
    bool found;
    uint32_t interval; // after the scan, starting from 7
};

// DriBeforeScan: the DRI marker FF DD has length 00 04 and interval 00 50, which is 80, and it
// comes before SOS. ScanBeforeDri: SOS (FF DA) is met first, so the table expects false with the
// interval cleared to 0. The last three cases are too short, or place the DRI too near the end, to
// be read, so 7 is kept.
const ScanCase kScanCases[] = {
    {"DriBeforeScan", {0xFF, 0xD8, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x50, 0xFF, 0xDA, 0, 0}, true, 80},
    {"ScanBeforeDri", {0xFF, 0xD8, 0xFF, 0xDA, 0, 0, 0, 0, 0xFF, 0xDD, 0, 4, 0, 9}, false, 0},
    {"NeitherInRange", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, false, 7},
    {"LengthFiveReadsNothing", {0xFF, 0xDD, 0x00, 0x04, 0x00}, false, 7},
    {"DriInTheLastFiveBytesNotTested", {0x00, 0x00, 0xFF, 0xDD, 0x00, 0x04, 0x00}, false, 7},
};

class RestartScan : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(RestartScan, FirstOfDriOrScanDecides)
{
    const ScanCase &c = GetParam();
    // The start value 7 is not 0 or 80, so a write by the scan shows in the result.
    uint32_t interval = 7;
    EXPECT_EQ(CheckJpegRestartMarker(nullptr, c.bytes.data(), int32_t(c.bytes.size()), &interval), c.found);
    EXPECT_EQ(interval, c.interval);
}

INSTANTIATE_TEST_SUITE_P(Table, RestartScan, ::testing::ValuesIn(kScanCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(RestartScan, RealJpegWithAndWithoutMarkers)
{
    uint32_t interval = 7;
    // Restart interval 5 gives a DRI segment that the scan reads as 5.
    const std::vector<BYTE> with = PatternJpeg(64, 48, 5);
    EXPECT_TRUE(CheckJpegRestartMarker(nullptr, with.data(), int32_t(with.size()), &interval));
    EXPECT_EQ(interval, 5u);
    // No markers: the scan returns false and clears the 5 left by the previous call to 0.
    const std::vector<BYTE> without = PatternJpeg(64, 48, 0);
    EXPECT_FALSE(CheckJpegRestartMarker(nullptr, without.data(), int32_t(without.size()), &interval));
    EXPECT_EQ(interval, 0u);
    // Both decode: the markers are real ones, not just a segment.
    tjhandle tj = tjInitDecompress();
    // 64 × 48 × 3 is 9216 bytes of RGB; pitch 0 lets TurboJPEG use width × 3.
    std::vector<BYTE> rgb(64 * 48 * 3);
    for (const auto *jpeg : {&with, &without})
        EXPECT_EQ(tjDecompress2(tj, jpeg->data(), jpeg->size(), rgb.data(), 64, 0, 48, TJPF_RGB, 0), 0);
    tjDestroy(tj);
}

TEST(RestartLearning, OncePerStreamAgainAfterATypeChange)
{
    // The same MJPG type is used as both input and output, because only MJPG to MJPG learns the
    // interval.
    auto mjpg = Type(MFVideoFormat_MJPG, 64, 48);
    CJpegRestartSwitches switches;
    CPinJpegRestart pin;
    CDeviceJpegRestart device;
    ResaveJpegRestartMarker(BytesSample(PatternJpeg(64, 48, 80)).Get(), mjpg.Get(), mjpg.Get(), switches, pin, device);
    // One frame with interval 80 sets both the pin's copy and the device's copy.
    EXPECT_EQ(pin.m_jpegRestartState.load(), kJpegRestartPresent);
    EXPECT_EQ(pin.m_jpegRestartParam.load(), 80u);
    EXPECT_EQ(device.m_devJpegRestartState.load(), kJpegRestartPresent);
    EXPECT_EQ(device.m_devJpegRestartInterval.load(), 80u);
    // Later frames of the stream are not scanned.
    ResaveJpegRestartMarker(BytesSample(PatternJpeg(64, 48, 0)).Get(), mjpg.Get(), mjpg.Get(), switches, pin, device);
    EXPECT_EQ(pin.m_jpegRestartState.load(), kJpegRestartPresent);
    // A type change asks for a new scan.
    device.m_bRestartRecheck = 1;
    ResaveJpegRestartMarker(BytesSample(PatternJpeg(64, 48, 0)).Get(), mjpg.Get(), mjpg.Get(), switches, pin, device);
    // The rescan sees a frame without markers, so the state becomes None. The recheck flag is then
    // cleared, which makes it a one-shot request.
    EXPECT_EQ(pin.m_jpegRestartState.load(), kJpegRestartNone);
    EXPECT_EQ(device.m_bRestartRecheck.load(), 0u);
    // Hardware decoding or another output: nothing learned.
    CPinJpegRestart other;
    // A fresh pin is used, so any change would show as a move away from Unknown.
    switches.hwMjpegDecode = true;
    ResaveJpegRestartMarker(BytesSample(PatternJpeg(64, 48, 80)).Get(), mjpg.Get(), mjpg.Get(), switches, other,
                            device);
    // Hardware decoding is switched off again, so the next call fails to learn only because its
    // output is NV12.
    switches.hwMjpegDecode = false;
    ResaveJpegRestartMarker(BytesSample(PatternJpeg(64, 48, 80)).Get(), mjpg.Get(),
                            Type(MFVideoFormat_NV12, 64, 48).Get(), switches, other, device);
    EXPECT_EQ(other.m_jpegRestartState.load(), kJpegRestartUnknown);
}

// `change` is the expected return value and the expected value of m_bFormatChange. `after` is the
// expected value of m_bConvertAfterProcess.
struct FormatChangeCase {
    const char *name;
    GUID in, out;
    UINT32 outputYuvFromMjpg;
    uint32_t change, after;
};

// Expected results: MJPG to NV12 sets neither flag. YUY2 to RGB24 sets only the after-process
// flag. MJPG to RGB24 and MJPG to MJPG set both flags. MJPG to YUY2 sets only the change flag.
// NV12 to NV12 counts as a change only because the outputYuvFromMjpg switch is 1.
const FormatChangeCase kFormatChangeCases[] = {
    {"MjpgToNv12", MFVideoFormat_MJPG, MFVideoFormat_NV12, 0, 0, 0},
    {"Yuy2ToRgb24", MFVideoFormat_YUY2, MFVideoFormat_RGB24, 0, 0, 1},
    {"MjpgToRgb24", MFVideoFormat_MJPG, MFVideoFormat_RGB24, 0, 1, 1},
    {"MjpgToMjpg", MFVideoFormat_MJPG, MFVideoFormat_MJPG, 0, 1, 1},
    {"MjpgToYuy2", MFVideoFormat_MJPG, MFVideoFormat_YUY2, 0, 1, 0},
    {"Nv12ToNv12_YuvFromMjpgSwitch", MFVideoFormat_NV12, MFVideoFormat_NV12, 1, 1, 0},
};

class FormatChange : public ::testing::TestWithParam<FormatChangeCase>
{
};

TEST_P(FormatChange, FlagsByCodesAndSwitches)
{
    const FormatChangeCase &c = GetParam();
    CJpegRestartSwitches switches;
    switches.outputYuvFromMjpg = c.outputYuvFromMjpg;
    CPinJpegRestart pin;
    EXPECT_EQ(CompareFormatChange(Type(c.in, 64, 48).Get(), Type(c.out, 64, 48).Get(), switches, pin), c.change);
    EXPECT_EQ(pin.m_bFormatChange.load(), c.change);
    EXPECT_EQ(pin.m_bConvertAfterProcess.load(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatChange, ::testing::ValuesIn(kFormatChangeCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// The converter table as a test found it, restored afterwards.
class Conversion : public ::testing::Test
{
  protected:
    // The table is global, so without this copy a test that clears it would leave later tests with
    // no converters.
    void SetUp() override { std::copy(std::begin(g_FormatConverterTable), std::end(g_FormatConverterTable), m_saved); }
    void TearDown() override { std::copy(std::begin(m_saved), std::end(m_saved), g_FormatConverterTable); }
    static void ClearTable()
    {
        std::fill(std::begin(g_FormatConverterTable), std::end(g_FormatConverterTable), nullptr);
    }
    CPinJpegRestart m_pin;
    CDeviceJpegRestart m_device;
    // A null pool is the default, so a test converts without a frame pool unless it passes one.
    CConvertContext Context(CFrameBufferPool *pool = nullptr)
    {
        CConvertContext context;
        context.pPin = &m_pin;
        context.pDevice = &m_device;
        context.pPool = pool;
        return context;
    }
    // The array has the table's size, rows × columns, so a whole-table copy fits either way.
    FormatConverterFn m_saved[kFormatConverterRows * kFormatConverterColumns] = {};
};

// The values 16 + (i*7) % 200 stay within 16..215 and vary byte to byte, so a wrong conversion
// shows. At 64 × 48 the picture is 6144 bytes.
std::vector<BYTE> Yuy2Picture(UINT32 w, UINT32 h)
{
    std::vector<BYTE> bytes(size_t(w) * h * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = BYTE(16 + (i * 7) % 200);
    return bytes;
}

// Reference NV12 from libyuv: w*h*3/2 bytes, with the interleaved UV plane starting at w*h. At 64
// × 48 that is 4608 bytes, UV from 3072.
std::vector<BYTE> LibyuvNv12(const std::vector<BYTE> &yuy2, UINT32 w, UINT32 h)
{
    std::vector<BYTE> nv12(size_t(w) * h * 3 / 2);
    libyuv::YUY2ToNV12(yuy2.data(), int(w) * 2, nv12.data(), int(w), nv12.data() + size_t(w) * h, int(w), int(w),
                       int(h));
    return nv12;
}

struct ConvertCase {
    const char *name;
    bool converters; // the build's converters installed
    bool pooled;
    HRESULT hr;
    bool converted;
};

// Whether a pool is given does not change the result. Without the build's converters, YUY2 to NV12
// fails with E_FAIL and the sample keeps its YUY2 bytes.
const ConvertCase kConvertCases[] = {
    {"WithConverter", true, false, S_OK, true},
    {"WithConverter_Pooled", true, true, S_OK, true},
    {"EmptyTable", false, false, E_FAIL, false},
    {"EmptyTable_Pooled", false, true, E_FAIL, false},
};

class Yuy2ToNv12 : public Conversion, public ::testing::WithParamInterface<ConvertCase>
{
};

TEST_P(Yuy2ToNv12, ConvertedOrLeftInItsOwnFormat)
{
    const ConvertCase &c = GetParam();
    // The table is cleared first, so a case has either exactly the build's converters or none.
    ClearTable();
    if (c.converters) InstallFormatConverters();
    CFrameBufferPool pool;
    const std::vector<BYTE> yuy2 = Yuy2Picture(64, 48);
    auto sample = BytesSample(yuy2);
    auto context = Context(c.pooled ? &pool : nullptr);
    EXPECT_EQ(ConvertSampleFormat(sample.Get(), Type(MFVideoFormat_YUY2, 64, 48).Get(),
                                  Type(MFVideoFormat_NV12, 64, 48).Get(), context),
              c.hr);
    EXPECT_EQ(SampleBytes(sample.Get()), c.converted ? LibyuvNv12(yuy2, 64, 48) : yuy2);
    ExpectCarried(sample.Get());
}

INSTANTIATE_TEST_SUITE_P(Table, Yuy2ToNv12, ::testing::ValuesIn(kConvertCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// With an empty table, equal input and output types leave a full sample unchanged.
TEST_F(Conversion, SameTypeUnchangedOneBytePerPixelWidened)
{
    ClearTable();
    auto yuy2Type = Type(MFVideoFormat_YUY2, 640, 480);
    auto context = Context();
    const std::vector<BYTE> full = Yuy2Picture(640, 480);
    auto sample = BytesSample(full);
    EXPECT_EQ(ConvertSampleFormat(sample.Get(), yuy2Type.Get(), yuy2Type.Get(), context), S_OK);
    EXPECT_EQ(SampleBytes(sample.Get()), full);

    std::vector<BYTE> luma(640 * 480);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = BYTE(i);
    // The sample holds 307200 luma bytes, only one byte per pixel, where YUY2 at 640 × 480 needs
    // 614400.
    auto narrow = BytesSample(luma, 640 * 480 * 2);
    EXPECT_EQ(ConvertSampleFormat(narrow.Get(), yuy2Type.Get(), yuy2Type.Get(), context), S_OK);
    const std::vector<BYTE> widened = SampleBytes(narrow.Get());
    ASSERT_EQ(widened.size(), 614400u);
    // A step of 997 checks pixels spread over the frame. Each luma byte moves to an even offset
    // and is followed by the neutral chroma 0x80.
    for (size_t i = 0; i < luma.size(); i += 997) {
        EXPECT_EQ(widened[2 * i], luma[i]);
        EXPECT_EQ(widened[2 * i + 1], 0x80);
    }
}

TEST_F(Conversion, UnknownCodesNoConverterAndShortSamples)
{
    InstallFormatConverters();
    auto context = Context();
    const std::vector<BYTE> yuy2 = Yuy2Picture(64, 48);
    auto sample = BytesSample(yuy2);
    // A subtype outside the code table: nothing touched.
    EXPECT_EQ(ConvertSampleFormat(sample.Get(), Type(MFVideoFormat_ARGB32, 64, 48).Get(),
                                  Type(MFVideoFormat_NV12, 64, 48).Get(), context),
              S_FALSE);
    // YUY2 to RGB24 has no converter in this build.
    EXPECT_EQ(ConvertSampleFormat(sample.Get(), Type(MFVideoFormat_YUY2, 64, 48).Get(),
                                  Type(MFVideoFormat_RGB24, 64, 48).Get(), context),
              E_FAIL);
    // Neither of the refused calls changed the sample's bytes.
    EXPECT_EQ(SampleBytes(sample.Get()), yuy2);
    // A sample shorter than its type: refused, never read beyond its bytes.
    const std::vector<BYTE> shortFrame(yuy2.begin(), yuy2.end() - 1);
    auto truncated = BytesSample(shortFrame);
    EXPECT_EQ(ConvertSampleFormat(truncated.Get(), Type(MFVideoFormat_YUY2, 64, 48).Get(),
                                  Type(MFVideoFormat_NV12, 64, 48).Get(), context),
              E_FAIL);
    EXPECT_EQ(SampleBytes(truncated.Get()), shortFrame);
}

TEST_F(Conversion, PrivacyKindTakesTheScalingRoadAtEqualSizes)
{
    // The table is empty, so S_OK can only come from the scaling road that privacyPictureKind
    // selects, not from a converter.
    ClearTable();
    auto context = Context();
    context.privacyPictureKind = 1;
    const std::vector<BYTE> yuy2 = Yuy2Picture(64, 48);
    auto sample = BytesSample(yuy2);
    auto type = Type(MFVideoFormat_YUY2, 64, 48);
    EXPECT_EQ(ConvertSampleFormat(sample.Get(), type.Get(), type.Get(), context), S_OK);
    EXPECT_EQ(SampleBytes(sample.Get()), yuy2); // scaled to its own size: the same picture
}

TEST_F(Conversion, MjpgToMjpgLearnsTheIntervalOnceAfterATypeChange)
{
    ClearTable();
    auto context = Context();
    auto mjpg = Type(MFVideoFormat_MJPG, 64, 48);
    // A type change is simulated, so the first frame is scanned.
    m_device.m_bRestartRecheck = 1;
    auto first = BytesSample(PatternJpeg(64, 48, 80));
    ConvertSampleFormat(first.Get(), mjpg.Get(), mjpg.Get(), context);
    EXPECT_EQ(m_pin.m_jpegRestartState.load(), kJpegRestartPresent);
    EXPECT_EQ(m_pin.m_jpegRestartParam.load(), 80u);
    EXPECT_EQ(m_device.m_devJpegRestartInterval.load(), 80u);
    auto second = BytesSample(PatternJpeg(64, 48, 0));
    ConvertSampleFormat(second.Get(), mjpg.Get(), mjpg.Get(), context);
    EXPECT_EQ(m_pin.m_jpegRestartParam.load(), 80u); // reused, not scanned again
}

struct DamageCase {
    const char *name;
    sim::JpegDamage damage;
    bool headerReads;
    bool decodes;
};

// A truncated frame still has a readable header but fails under TJFLAG_STOPONWARNING, which turns
// the premature end into an error. A bad marker already breaks the header.
const DamageCase kDamageCases[] = {
    {"None", sim::JpegDamage::None, true, true},
    {"Truncated", sim::JpegDamage::Truncated, true, false},
    {"BadMarker", sim::JpegDamage::BadMarker, false, false},
};

class SimDamage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(SimDamage, DamagedFramesFailToDecode)
{
    const DamageCase &c = GetParam();
    // Restart interval 4, so the damage applies to a stream with restart markers.
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 64, 48, 30, 1, 4});
    source.DamageNext(c.damage);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(source.NextSample(sample.GetAddressOf()), S_OK);
    const std::vector<BYTE> jpeg = SampleBytes(sample.Get());
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) == 0, c.headerReads);
    std::vector<BYTE> rgb(64 * 48 * 3);
    EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), 64, 0, 48, TJPF_RGB, TJFLAG_STOPONWARNING) == 0,
              c.decodes);
    tjDestroy(tj);
}

INSTANTIATE_TEST_SUITE_P(Table, SimDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// At 128 × 96, WrongSize gives a 64-wide frame once and the next clean frame is back at 128. After
// SizeChange, later clean frames stay 64 wide.
TEST(SimDamage, WrongSizeOnceSizeChangeForGood)
{
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 128, 96, 30, 1, 0});
    tjhandle tj = tjInitDecompress();
    auto width = [&](sim::JpegDamage damage) {
        source.DamageNext(damage);
        ComPtr<IMFSample> sample;
        source.NextSample(sample.GetAddressOf());
        const std::vector<BYTE> jpeg = SampleBytes(sample.Get());
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        return w;
    };
    EXPECT_EQ(width(sim::JpegDamage::WrongSize), 64);
    EXPECT_EQ(width(sim::JpegDamage::None), 128);
    EXPECT_EQ(width(sim::JpegDamage::SizeChange), 64);
    EXPECT_EQ(width(sim::JpegDamage::None), 64);
    tjDestroy(tj);
}

} // namespace
