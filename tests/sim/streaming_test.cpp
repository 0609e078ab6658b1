// The simulated camera's frames: the pattern any test can recompute, the stream's pacing and the
// camera's running streams.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <sim/pattern.h>
#include <sim/streaming.h>

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimFormat;
using sim::SimFrameStream;
using sim::SimPacing;
using sim::SimProfile;

namespace
{

// Time moves only when someone sleeps.
class StepClock : public platform::Clock
{
  public:
    // The reading never moves by itself; only Sleep and Advance change it, so every elapsed
    // nanosecond in a test comes from a wait the stream asked for or from a stall the test makes.
    int64_t MonotonicNs() override { return m_ns; }
    void Sleep(DWORD ms) override
    {
        // A sleep of ms milliseconds adds ms * 1'000'000 ns and counts one sleep, so a test can
        // check both the total waited and how many waits it took.
        m_ns += int64_t(ms) * 1'000'000;
        ++sleeps;
    }
    void Advance(int64_t ns) { m_ns += ns; }
    int sleeps = 0;

  private:
    // Starts at one second, so the pacing test's expected readings are 1'000'000'000 plus what was
    // slept or advanced.
    int64_t m_ns = 1'000'000'000;
};

// Installs the clock for the scope's lifetime and puts back the default (nullptr) on destruction,
// also when an ASSERT leaves the test early.
struct ClockScope {
    explicit ClockScope(platform::Clock *c) { platform::SetClock(c); }
    ~ClockScope() { platform::SetClock(nullptr); }
};

// Copies the whole sample into a vector through its contiguous buffer; the checks are EXPECTs, so
// a failed Lock leaves length 0 and an empty vector.
std::vector<uint8_t> Bytes(IMFSample *sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()), S_OK);
    BYTE *data = nullptr;
    DWORD length = 0;
    EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    std::vector<uint8_t> out(data, data + length);
    buffer->Unlock();
    return out;
}

// Where each component of pixel (x, y) sits in a frame of the format, written out per layout
// rather than taken from the generator.
struct Layout {
    const char *name;
    GUID subtype;
    // Each function maps pixel (x, y) of a w-by-h frame to the byte offset of that component.
    size_t (*y)(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    size_t (*u)(uint32_t x, uint32_t y, uint32_t w, uint32_t h); // SIZE_MAX: no chroma
    size_t (*v)(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
};

// YUY2 packs a pixel pair into four bytes Y0 U Y1 V with a row stride of 2w: for pixel (3, 0), Y
// is at 6, U at 4 * 1 + 1 = 5 and V at 7. NV12 puts a w*h luma plane before one interleaved UV
// pair per 2x2 block: for w = 4, h = 2 and pixel (3, 1), U is at 8 + 0 + 2 = 10. L8 has luma only.
const Layout kLayouts[] = {
    {"YUY2", MFVideoFormat_YUY2, [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return size_t(y) * w * 2 + 2 * x; },
     [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return size_t(y) * w * 2 + 4 * (x / 2) + 1; },
     [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return size_t(y) * w * 2 + 4 * (x / 2) + 3; }},
    {"NV12", MFVideoFormat_NV12, [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return size_t(y) * w + x; },
     [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return size_t(w) * h + size_t(y / 2) * w + 2 * (x / 2); },
     [](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
         // In NV12, V is the byte right after its U.
         return size_t(w) * h + size_t(y / 2) * w + 2 * (x / 2) + 1;
     }},
    {"L8", MFVideoFormat_L8, [](uint32_t x, uint32_t y, uint32_t w, uint32_t) { return size_t(y) * w + x; },
     [](uint32_t, uint32_t, uint32_t, uint32_t) { return SIZE_MAX; },
     [](uint32_t, uint32_t, uint32_t, uint32_t) { return SIZE_MAX; }},
};

} // namespace

TEST(SimPattern, KnownValuesAndPeriods)
{
    // Luma runs from 16 at x = 0 to 235 at x = 219 and wraps back to 16 at x = 220, so its period
    // along a row is 220.
    EXPECT_EQ(sim::PatternY(0, 0, 0), 16);
    EXPECT_EQ(sim::PatternY(219, 0, 0), 235);
    EXPECT_EQ(sim::PatternY(220, 0, 0), 16);
    EXPECT_EQ(sim::PatternY(0, 0, 1), 18); // two pixels per frame
    // Each frame shifts luma by two pixels, so 110 frames cover the 220-pixel period and give the
    // frame-0 value back.
    EXPECT_EQ(sim::PatternY(5, 7, 110), sim::PatternY(5, 7, 0));
    EXPECT_EQ(sim::PatternU(0, 9, 0), 64);
    EXPECT_EQ(sim::PatternU(1, 0, 0), 64); // the pair shares its chroma
    EXPECT_EQ(sim::PatternU(2, 0, 127), 64);
    EXPECT_EQ(sim::PatternV(9, 0, 1), 67);
    EXPECT_EQ(sim::PatternV(0, 255, 0), 191);
    EXPECT_EQ(sim::PatternV(0, 0, 1ull << 40), sim::PatternV(0, 0, 0)); // large frame numbers stay in range
}

TEST(SimPattern, EveryPixelOfEveryRawLayoutMatchesTheFunction)
{
    // 446 = 2 * 220 + 6, so every row wraps the luma ramp twice. Even width and height keep all
    // three layouts valid (see the next test).
    const uint32_t w = 446, h = 6; // wider than the luma period, so rows wrap
    for (const Layout &layout : kLayouts)
        for (uint64_t n : {0ull, 1ull, 137ull, 7041ull}) {
            // PatternFrameBytes gives the exact frame size for the format, and empty for one it
            // cannot produce.
            std::vector<uint8_t> frame(sim::PatternFrameBytes(layout.subtype, w, h));
            ASSERT_FALSE(frame.empty()) << layout.name;
            ASSERT_TRUE(sim::FillPatternFrame(layout.subtype, w, h, n, frame.data(), frame.size()));
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(frame[layout.y(x, y, w, h)], sim::PatternY(x, y, n))
                        << layout.name << " n=" << n << " (" << x << "," << y << ")";
                    const size_t u = layout.u(x, y, w, h);
                    if (u == SIZE_MAX) continue;
                    // NV12 shares one chroma pair between two rows, so the expected value is taken
                    // at the pair's even row; YUY2 has chroma on every row. x & ~1u picks the even
                    // pixel of the horizontal pair.
                    const uint32_t cy = layout.subtype == MFVideoFormat_NV12 ? y & ~1u : y;
                    ASSERT_EQ(frame[u], sim::PatternU(x & ~1u, cy, n)) << layout.name << " U (" << x << "," << y << ")";
                    ASSERT_EQ(frame[layout.v(x, y, w, h)], sim::PatternV(x & ~1u, cy, n))
                        << layout.name << " V (" << x << "," << y << ")";
                }
        }
}

TEST(SimPattern, SizesTheFormatsCannotHave)
{
    struct Case {
        const char *name;
        GUID subtype;
        uint32_t w, h;
        size_t bytes;
    } cases[] = {
        {"YUY2 odd width", MFVideoFormat_YUY2, 5, 4, 0},
        {"YUY2 odd height", MFVideoFormat_YUY2, 4, 5, 40},
        {"NV12 odd height", MFVideoFormat_NV12, 4, 5, 0},
        {"L8 odd", MFVideoFormat_L8, 5, 3, 15},
        {"zero", MFVideoFormat_L8, 0, 3, 0},
        {"too wide", MFVideoFormat_L8, 8193, 2, 0},
        {"MJPG is not raw", MFVideoFormat_MJPG, 64, 64, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sim::PatternFrameBytes(c.subtype, c.w, c.h), c.bytes) << c.name;
        std::vector<uint8_t> buffer(64);
        // Even in the two cases with a nonzero size (40 and 15 bytes), filling the 64-byte buffer
        // must fail.
        EXPECT_FALSE(sim::FillPatternFrame(c.subtype, c.w, c.h, 0, buffer.data(), buffer.size())) << c.name;
    }
}

TEST(SimFrameStream, ClockPacingWaitsForEachFrameAndStampsTimes)
{
    StepClock clock;
    ClockScope scope(&clock);
    // 30/1 frames per second gives 10'000'000 / 30 = 333333 units of 100 ns per frame.
    SimFrameStream stream(SimFormat{MFVideoFormat_NV12, 64, 48, 30, 1}, SimPacing::Clock);
    for (int i = 0; i < 4; ++i) {
        ComPtr<IMFSample> sample;
        ASSERT_EQ(stream.ReadSample(sample.GetAddressOf()), S_OK);
        LONGLONG time = 0, duration = 0;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        EXPECT_EQ(duration, 333333);
        EXPECT_EQ(time, i * 333333LL);
        std::vector<uint8_t> bytes = Bytes(sample.Get());
        // NV12 is 1.5 bytes per pixel: 64 * 48 * 3 / 2 = 4608.
        ASSERT_EQ(bytes.size(), 64u * 48 * 3 / 2);
        // The frame number is the read index, so frame i carries the pattern of frame i.
        EXPECT_EQ(bytes[0], sim::PatternY(0, 0, i));
    }
    // The first frame at once, then each on its due time (whole ms), without drift.
    EXPECT_EQ(clock.sleeps, 3);
    // Frame 3 is due at 100 ms. The three waits add up to exactly that, not to three rounded 33 ms
    // periods, which would give 99 ms.
    EXPECT_EQ(clock.MonotonicNs(), 1'000'000'000 + 100'000'000);
    EXPECT_EQ(stream.LateFrames(), 0u);

    // Frame 4 was due at 133 ms after the start, but the clock now reads 300 ms.
    clock.Advance(200'000'000); // the reader stalls for six periods
    ComPtr<IMFSample> late;
    ASSERT_EQ(stream.ReadSample(late.GetAddressOf()), S_OK);
    EXPECT_EQ(clock.sleeps, 3); // no wait for a frame that is overdue
    EXPECT_EQ(stream.LateFrames(), 1u);
}

TEST(SimFrameStream, PullPacingNeverSleepsAndStartsWhereItIsTold)
{
    StepClock clock;
    ClockScope scope(&clock);
    // 15 frames per second gives 666666 per frame. The stream starts at frame 40 and at sample
    // time 123.
    SimFrameStream stream(SimFormat{MFVideoFormat_L8, 32, 16, 15, 1}, SimPacing::Pull, 40, 123);
    for (int i = 0; i < 10; ++i) {
        ComPtr<IMFSample> sample;
        ASSERT_EQ(stream.ReadSample(sample.GetAddressOf()), S_OK);
        if (i == 0) {
            LONGLONG time = 0;
            sample->GetSampleTime(&time);
            EXPECT_EQ(time, 123);
            // In L8, byte 1 is pixel (1, 0).
            EXPECT_EQ(Bytes(sample.Get())[1], sim::PatternY(1, 0, 40));
        }
    }
    EXPECT_EQ(clock.sleeps, 0);
    // Ten reads from frame 40 leave the next frame at 50, and the next time at ten durations past
    // 123.
    EXPECT_EQ(stream.NextFrame(), 50u);
    EXPECT_EQ(stream.NextTime(), 123 + 10 * 666666LL);
}

TEST(SimCameraFrames, RunningStreamsHandOutTheirTypeAndCountOnAcrossRuns)
{
    auto camera = SimCamera::Create(SimProfile::RgbCamera());
    // Pull pacing lets reads return without waiting on the real clock.
    camera->SetPacing(SimPacing::Pull);
    ComPtr<IMFDeviceTransform> source;
    ASSERT_EQ(camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf())), S_OK);
    ComPtr<IMFSample> sample;
    // With no stream running, a read of stream 0 is refused; stream 7 is past the camera's streams
    // and gets a different error.
    EXPECT_EQ(camera->ReadSample(0, sample.GetAddressOf()), MF_E_INVALIDREQUEST); // not running
    EXPECT_EQ(camera->ReadSample(7, sample.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);

    ComPtr<IMFMediaType> yuy2, nv12;
    ASSERT_EQ(source->GetOutputAvailableType(0, 0, yuy2.GetAddressOf()), S_OK); // YUY2 640x480
    ASSERT_EQ(source->GetOutputAvailableType(0, 2, nv12.GetAddressOf()), S_OK); // NV12 1280x720
    ASSERT_EQ(source->SetOutputStreamState(0, yuy2.Get(), DeviceStreamState_Run, 0), S_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(camera->ReadSample(0, sample.ReleaseAndGetAddressOf()), S_OK);
        // YUY2 is two bytes per pixel.
        EXPECT_EQ(Bytes(sample.Get()).size(), 640u * 480 * 2);
    }
    ASSERT_EQ(source->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    EXPECT_EQ(camera->ReadSample(0, sample.ReleaseAndGetAddressOf()), MF_E_INVALIDREQUEST);
    // Stopping keeps the count: three frames were read, so the next number is 3.
    EXPECT_EQ(camera->NextFrameNumber(0), 3u);

    ASSERT_EQ(source->SetOutputStreamState(0, nv12.Get(), DeviceStreamState_Run, 0), S_OK);
    ASSERT_EQ(camera->ReadSample(0, sample.ReleaseAndGetAddressOf()), S_OK);
    std::vector<uint8_t> bytes = Bytes(sample.Get());
    ASSERT_EQ(bytes.size(), 1280u * 720 * 3 / 2);
    EXPECT_EQ(bytes[0], sim::PatternY(0, 0, 3)); // numbering goes on
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    // The sample time follows the frame number: 3 * 333333.
    EXPECT_EQ(time, 3 * 333333LL);

    // A type the stream does not offer runs without frames.
    ComPtr<IMFMediaType> odd;
    // NV12 at 320x240 is not among the stream's types, yet SetOutputStreamState accepts it; only
    // reads fail.
    ASSERT_EQ(MFCreateMediaType(odd.GetAddressOf()), S_OK);
    odd->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(odd.Get(), MF_MT_FRAME_SIZE, 320, 240);
    ASSERT_EQ(source->SetOutputStreamState(0, odd.Get(), DeviceStreamState_Run, 0), S_OK);
    EXPECT_EQ(camera->ReadSample(0, sample.ReleaseAndGetAddressOf()), MF_E_INVALIDMEDIATYPE);

    // A valid running type first, so the removed-device error is the only reason the read fails.
    ASSERT_EQ(source->SetOutputStreamState(0, nv12.Get(), DeviceStreamState_Run, 0), S_OK);
    camera->RemoveDevice();
    EXPECT_EQ(camera->ReadSample(0, sample.ReleaseAndGetAddressOf()), HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
}

TEST(SimCameraFrames, IrInterfaceStreamsL8AndMjpegStreamsDecodableFrames)
{
    struct Case {
        const char *name;
        SimProfile profile;
        DWORD typeIndex;
        GUID subtype;
    } cases[] = {
        {"IR L8", SimProfile::IrInterfaceOf(SimProfile::RgbCamera()), 0, MFVideoFormat_L8},
        {"colour MJPG", SimProfile::RgbCamera(), 4, MFVideoFormat_MJPG},
    };
    for (Case &c : cases) {
        // Each case uses a fresh camera, so the first read is frame 0.
        auto camera = SimCamera::Create(c.profile);
        camera->SetPacing(SimPacing::Pull);
        ComPtr<IMFDeviceTransform> source;
        ASSERT_EQ(camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf())),
                  S_OK);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(source->GetOutputAvailableType(0, c.typeIndex, type.GetAddressOf()), S_OK) << c.name;
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        ASSERT_EQ(subtype, c.subtype) << c.name;
        UINT32 w = 0, h = 0;
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        ASSERT_EQ(source->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), S_OK);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(camera->ReadSample(0, sample.GetAddressOf()), S_OK) << c.name;
        std::vector<uint8_t> bytes = Bytes(sample.Get());
        if (c.subtype == MFVideoFormat_L8) {
            ASSERT_EQ(bytes.size(), size_t(w) * h);
            // In L8, byte w + 5 is pixel (5, 1) of frame 0.
            EXPECT_EQ(bytes[size_t(w) + 5], sim::PatternY(5, 1, 0));
        } else {
            ASSERT_GT(bytes.size(), 2u);
            EXPECT_EQ(bytes[0], 0xFF); // a JPEG start-of-image marker
            EXPECT_EQ(bytes[1], 0xD8);
        }
    }
}
