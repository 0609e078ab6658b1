// The privacy picture on real frames: every pixel replaced by the fitted stand-in, the picture
// table, the MJPG roads, the switching rules and the frames it must refuse rather than pass.
#include <set>

#include "runtime/formatcodes.h"
#include "processing/pixelhelpers.h"
#include "processing/privacypicture_fit.h"
#include "processing/privacypictures.h"
#include "processing/vp_privacy.h"
#include "processing/vphelpers.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

// Each byte is i*37+11 truncated to a byte. Since 37 is odd, every block of 256 bytes holds all
// 256 values, so the frame never matches a uniform fill.
std::vector<BYTE> Live(size_t bytes)
{
    std::vector<BYTE> f(bytes);
    for (size_t i = 0; i < bytes; ++i)
        f[i] = BYTE(i * 37 + 11);
    return f;
}

// What the privacy processor must write: the table's picture fitted to the frame.
std::vector<BYTE> Expected(uint32_t kind, bool covered, UINT32 w, UINT32 h, UINT32 format)
{
    // Looks up the picture for the kind, variant, type 0 and frame size, then fits it from MJPG
    // into the frame's format. The expectation inside records a failure in the calling test if
    // resizing fails.
    const PrivacyPictureEntry p = FindPrivacyPicture(kind, covered, 0, w, h);
    // The output is sized by PrivacyOutputSize for this format, which the processed sample must
    // match byte for byte.
    std::vector<BYTE> out(PrivacyOutputSize(w, h, format));
    UINT32 size = UINT32(p.length);
    EXPECT_TRUE(ResizePrivacyImage(p.data, p.width, p.height, FMT_MJPG, out.data(), out.size(), w, h, format, 0, &size,
                                   0, 0, 0));
    return out;
}

// subtype sets the media type given to the processor, and format is the matching code for the
// pixel helpers; both must name the same format.
struct ReplaceCase {
    uint32_t kind;
    UINT32 w, h;
    GUID subtype;
    UINT32 format;
};

TEST_F(ProcessorTest, PrivacyReplacesEveryPixelWithTheFittedPicture)
{
    const ReplaceCase cases[] = {
        {1, 1280, 720, MFVideoFormat_YUY2, FMT_YUY2}, {1, 640, 360, MFVideoFormat_NV12, FMT_NV12},
        {6, 800, 600, MFVideoFormat_NV12, FMT_NV12},  {3, 864, 486, MFVideoFormat_YUY2, FMT_YUY2},
        {9, 320, 180, MFVideoFormat_NV12, FMT_NV12},  {2, 1920, 1080, MFVideoFormat_NV12, FMT_NV12},
    };
    for (const ReplaceCase &c : cases) {
        // A new processor per case, so switching state from earlier cases does not carry over.
        VP_Privacy privacy(m_dmft.Get());
        privacy.SetPrivacyImage(c.kind);
        privacy.SetPrivacyControl(true);
        ASSERT_TRUE(privacy.GetEnableProcess());
        const size_t bytes = UncompressedFrameBytes(c.format, c.w, c.h);
        for (int frame = 0; frame < 2; ++frame) { // the second one comes from the cache
            // Fresh live pixels each time, so the cached second frame must still overwrite every
            // byte.
            auto sample = FrameSample(Live(bytes));
            auto type = VideoType(c.subtype, c.w, c.h);
            ASSERT_EQ(RunHeld(&privacy, sample, type.Get()), S_OK) << c.kind << " " << c.w << "x" << c.h;
            // The whole buffer is compared with an independently computed fit, so any pixel left
            // from the live frame fails.
            EXPECT_EQ(Bytes(sample.Get()), Expected(c.kind, false, c.w, c.h, c.format))
                << c.kind << " " << c.w << "x" << c.h << " frame " << frame;
        }
    }
}

TEST(PrivacyPictures, TableChoosesBySizeKindAndVariantWithItsFallbacks)
{
    struct {
        const char *name;
        uint32_t kind;
        bool covered;
        uint32_t type;
        UINT32 w, h;
        UINT32 pw, ph;
        uint16_t interval;
    } cases[] = {
        {"kind 1 exact", 1, false, 0, 1280, 720, 1280, 720, 40},
        {"kind 1 fallback", 1, false, 0, 800, 600, 1280, 720, 40},
        {"kind 4 fallback", 4, false, 0, 800, 600, 640, 480, 40},
        {"kind 6 fallback", 6, false, 0, 800, 600, 1920, 1080, 40},
        {"kind 3 own interval", 3, false, 0, 424, 240, 424, 240, 27},
        {"kind 3 large", 3, false, 0, 1920, 1080, 1920, 1080, 80},
        {"kind 3 at 40", 3, false, 0, 864, 486, 864, 486, 40},
        {"kind 2 big", 2, true, 0, 3840, 2400, 3840, 2400, 40},
        {"unknown kind as 2", 77, false, 0, 2592, 1944, 2592, 1944, 40},
        {"kind 8 own set", 8, false, 0, 800, 640, 800, 640, 40},
        {"kind 8 on type 4", 8, false, 4, 800, 640, 640, 480, 40},
    };
    for (const auto &c : cases) {
        const PrivacyPictureEntry p = FindPrivacyPicture(c.kind, c.covered, c.type, c.w, c.h);
        ASSERT_NE(p.data, nullptr) << c.name;
        EXPECT_EQ(p.width, c.pw) << c.name;
        EXPECT_EQ(p.height, c.ph) << c.name;
        EXPECT_EQ(p.restartInterval, c.interval) << c.name;
        // Every entry must be a well-formed JPEG whose restart marker carries the interval
        // recorded in the table.
        EXPECT_TRUE(CheckJpegHeader(p.data, p.length)) << c.name;
        int64_t interval = 0;
        EXPECT_TRUE(CheckJpegRestartMarker(p.data, p.length, &interval)) << c.name;
        EXPECT_EQ(interval, c.interval) << c.name;
    }
    // Pictures of the same size differ by kind and by the lens-covered variant.
    std::set<std::vector<BYTE>> seen;
    // Seven kind and variant pairs at 640x360 must all yield different bytes.
    for (auto [kind, covered] : std::vector<std::pair<uint32_t, bool>>{
             {1, false}, {4, false}, {5, false}, {2, false}, {2, true}, {3, false}, {9, false}}) {
        const PrivacyPictureEntry p = FindPrivacyPicture(kind, covered, 0, 640, 360);
        EXPECT_TRUE(seen.emplace(p.data, p.data + p.length).second) << kind << covered;
    }
    // Kind 2 offers 21 picture sizes and kind 3 offers 15.
    EXPECT_EQ(PrivacyPictureSizes(2).size(), 21u);
    EXPECT_EQ(PrivacyPictureSizes(3).size(), 15u);
}

TEST_F(ProcessorTest, MjpegOutputGetsThePictureJpegAsItIsOrEncodedWithTheCameraInterval)
{
    const UINT32 w = 640, h = 360;
    auto type = VideoType(MFVideoFormat_MJPG, w, h);
    const PrivacyPictureEntry picture = FindPrivacyPicture(1, false, 0, w, h);
    struct {
        const char *name;
        uint16_t cameraInterval; // 0: camera frames carry none
        bool asIs;
    } cases[] = {{"same interval", 40, true}, {"other interval", 16, false}, {"no interval", 0, false}};
    for (const auto &c : cases) {
        // Reset before each case; after processing the state is 2 when the camera frame carried a
        // restart interval and 1 when it did not.
        m_dmft->m_devJpegRestart.m_devJpegRestartState = 0;
        std::vector<BYTE> rgb(size_t(w) * h * 3, 100);
        // The camera frame is a uniform 4:2:2 JPEG with the given restart interval.
        const auto camera = EncodeJpeg422(rgb.data(), w, h, c.cameraInterval);
        VP_Privacy privacy(m_dmft.Get());
        privacy.SetPrivacyImage(1);
        privacy.SetPrivacyControl(true);
        auto sample = FrameSample(camera, 400000);
        ASSERT_EQ(RunHeld(&privacy, sample, type.Get()), S_OK) << c.name;
        const auto out = Bytes(sample.Get());
        EXPECT_EQ(m_dmft->m_devJpegRestart.m_devJpegRestartState.load(), c.cameraInterval ? 2u : 1u) << c.name;
        // The output must be a well-formed JPEG whenever the camera had an interval; without one
        // this check is not enforced.
        EXPECT_TRUE(CheckJpegHeader(out.data(), out.size()) || !c.cameraInterval) << c.name;
        // The picture's own interval is 40, so a camera at 40 gets the picture's JPEG bytes
        // unchanged.
        if (c.asIs) {
            EXPECT_EQ(out, std::vector<BYTE>(picture.data, picture.data + picture.length)) << c.name;
        } else {
            int64_t interval = 0;
            // Otherwise the picture is re-encoded: it carries a restart marker exactly when the
            // camera frame had one, using the camera's interval.
            EXPECT_EQ(CheckJpegRestartMarker(out.data(), out.size(), &interval), c.cameraInterval != 0) << c.name;
            if (c.cameraInterval) {
                EXPECT_EQ(interval, c.cameraInterval) << c.name;
            }
            // The live camera frame must never come out as it went in.
            EXPECT_NE(out, camera) << c.name;
        }
    }
}

// A frame the picture cannot replace never leaves with its live pixels: it is refused (dropped).
TEST_F(ProcessorTest, PrivacyRefusesWhatItCannotReplace)
{
    struct {
        const char *name;
        UINT32 w, h;
        GUID subtype;
        size_t bytes, capacity;
        HRESULT expected;
    } cases[] = {
        {"buffer smaller than the picture", 640, 360, MFVideoFormat_NV12, 1000, 1000, E_FAIL},
        {"odd NV12 size", 641, 361, MFVideoFormat_NV12, 641 * 361 * 3 / 2 + 2, 0, E_FAIL},
        {"huge frame", 20000, 20000, MFVideoFormat_YUY2, 4096, 0, E_FAIL},
    };
    for (const auto &c : cases) {
        VP_Privacy privacy(m_dmft.Get());
        privacy.SetPrivacyImage(1);
        privacy.SetPrivacyControl(true);
        auto sample = FrameSample(Live(c.bytes), c.capacity);
        auto type = VideoType(c.subtype, c.w, c.h);
        EXPECT_EQ(RunHeld(&privacy, sample, type.Get()), c.expected) << c.name;
    }
    VP_Privacy privacy(m_dmft.Get());
    UINT32 zero = 0;
    BYTE byte = 0;
    // A direct call with a one-byte buffer and a size of zero is rejected as an invalid argument.
    EXPECT_EQ(privacy.Process(&byte, 640, 480, &zero), E_INVALIDARG);
    // A frame without a buffer is dropped.
    ComPtr<IMFSample> empty;
    // A sample with no buffer attached.
    MFCreateSample(empty.GetAddressOf());
    CSampleManager manager(empty.Get(), VideoType(MFVideoFormat_NV12, 640, 480).Get());
    EXPECT_EQ(privacy.Process(&manager), E_DROPFRAME);
    // RGB frames have no picture road: they go black, whole.
    auto rgb = FrameSample(Live(64 * 48 * 3));
    auto rgbType = VideoType(MFVideoFormat_RGB24, 64, 48);
    EXPECT_EQ(RunHeld(&privacy, rgb, rgbType.Get()), S_OK);
    // Every byte of the RGB24 frame becomes 0.
    EXPECT_EQ(Bytes(rgb.Get()), std::vector<BYTE>(64 * 48 * 3, 0));
}

// One row of the switching table: the control value, the shutter verdict and saved flag, the
// module status, and the enabled and covered results expected.
struct SwitchCase {
    const char *name;
    bool control;
    int verdict; // -1 none, 0 open, 1 closed
    bool saved;
    int module; // the module's per-frame status: -1 none, 0 off, 1 on
    bool enabled;
    bool covered;
};

// The privacy control, the shutter verdicts and the module's per-frame status: an off status or
// an open verdict never switches off a picture another source asked for.
TEST_F(ProcessorTest, PrivacySwitchesByControlAndShutterVerdicts)
{
    const SwitchCase cases[] = {
        {"control on", true, -1, false, -1, true, false},
        {"control off", false, -1, false, -1, false, false},
        {"closed", false, 1, false, -1, true, true},
        {"open", false, 0, false, -1, false, false},
        {"open keeps control", true, 0, false, -1, true, false},
        {"open keeps saved privacy", false, 0, true, -1, true, false},
        {"closed with control", true, 1, false, -1, true, true},
        {"module on", false, -1, false, 1, true, false},
        {"module off", false, -1, false, 0, false, false},
        {"module off keeps control", true, -1, false, 0, true, false},
        {"module off keeps closed shutter", false, 1, false, 0, true, true},
        {"module off after open verdict", false, 0, false, 0, false, false},
    };
    for (const SwitchCase &c : cases) {
        VP_Privacy privacy(m_dmft.Get());
        privacy.SetPrivacyControl(c.control);
        // The verdict and module status are set only when the case gives one (not -1).
        if (c.verdict >= 0) privacy.SetShutterVerdict(c.verdict == 1, c.saved);
        if (c.module >= 0) privacy.SetModuleVerdict(c.module == 1);
        EXPECT_EQ(privacy.GetEnableProcess() != FALSE, c.enabled) << c.name;
        // The covered flag follows a closed shutter verdict only; the control and the module
        // status never set it.
        EXPECT_EQ(privacy.m_EnableShutterOn.load() != 0, c.covered) << c.name;
    }
    // Switching the control off while the lens is covered keeps the picture.
    VP_Privacy privacy(m_dmft.Get());
    // The closed verdict is applied before the control goes off, so the order of these calls
    // matters to the result.
    privacy.SetShutterVerdict(true, false);
    privacy.SetPrivacyControl(false);
    EXPECT_TRUE(privacy.GetEnableProcess());
    // An open verdict or the control going off keeps the picture the module still asks for.
    VP_Privacy module(m_dmft.Get());
    // Returns true only when the module status changes, so repeating the same status returns
    // false.
    EXPECT_TRUE(module.SetModuleVerdict(true));
    EXPECT_FALSE(module.SetModuleVerdict(true));
    module.SetShutterVerdict(false, false);
    module.SetPrivacyControl(false);
    EXPECT_TRUE(module.GetEnableProcess());
    // Only when the module itself turns off, with no other source asking, does the picture go
    // away.
    EXPECT_TRUE(module.SetModuleVerdict(false));
    EXPECT_FALSE(module.GetEnableProcess());
}

TEST_F(ProcessorTest, CoveredVariantIsADifferentPicture)
{
    auto type = VideoType(MFVideoFormat_NV12, 640, 480);
    VP_Privacy privacy(m_dmft.Get());
    privacy.SetPrivacyImage(2);
    privacy.SetPrivacyControl(true);
    auto open = FrameSample(Live(640 * 480 * 3 / 2));
    ASSERT_EQ(RunHeld(&privacy, open, type.Get()), S_OK);
    // The closed verdict switches the next frame to the covered variant of kind 2.
    privacy.SetShutterVerdict(true, false);
    auto covered = FrameSample(Live(640 * 480 * 3 / 2));
    ASSERT_EQ(RunHeld(&privacy, covered, type.Get()), S_OK);
    EXPECT_NE(Bytes(open.Get()), Bytes(covered.Get()));
    // The covered frame equals the covered picture fitted to 640x480 NV12, and it differs from the
    // open one.
    EXPECT_EQ(Bytes(covered.Get()), Expected(2, true, 640, 480, FMT_NV12));
}

} // namespace
