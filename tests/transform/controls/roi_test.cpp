// Region of interest: conversion between frame sizes, the camera's ROI road and region requests
// from normalised coordinates through the pin's mapping to the input frame.
#include "controls/roi.h"
#include "controls_fixture.h"
#include "support/bounded_wait.h"

namespace
{

// Stores each signed coordinate as its unsigned 16-bit pattern, so a negative value keeps its
// bits; `bits` fills the fifth field, which the conversion cases expect to be carried through
// unchanged.
RoiControlData R(int16_t top, int16_t left, int16_t bottom, int16_t right, uint16_t bits = 0)
{
    return {uint16_t(top), uint16_t(left), uint16_t(bottom), uint16_t(right), bits};
}
// Compares the raw bytes of the whole struct, so every field, including the fifth, must match;
// this is why `out` is value-initialised before each conversion.
bool Same(const RoiControlData &a, const RoiControlData &b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Each case runs through both conversion forms, the out-pointer one and the returning one, and
// both must give the same region. In the 1080p case both axes scale by 2/3 and truncate: top 100
// gives 66, left 200 gives 133, bottom 500 gives 333, right 600 gives 400, and the 5 in the fifth
// field is kept.
TEST(ConvertRegion, Table)
{
    struct Case {
        const char *name;
        uint32_t sw, sh, dw, dh;
        RoiControlData in, out;
        // A zero vid/pid pair takes no module-specific path; the two nonzero pairs show one module
        // raising a top of 0 to 50 and another leaving a whole-frame region alone.
        uint16_t vid, pid;
    };
    const Case cases[] = {
        {"1080p to 720p", 1920, 1080, 1280, 720, R(100, 200, 500, 600, 5), R(66, 133, 333, 400, 5), 0, 0},
        {"equal sizes copy", 640, 480, 640, 480, R(1, 2, 3, 4), R(1, 2, 3, 4), 0, 0},
        {"zero source size leaves it", 0, 0, 1280, 720, R(10, 20, 30, 40), R(10, 20, 30, 40), 0, 0},
        {"listed module lifts a low top", 960, 540, 960, 540, R(0, 10, 540, 900), R(50, 10, 540, 900), 0x13D3, 0x5619},
        {"listed module keeps the whole frame", 960, 540, 960, 540, R(0, 0, 540, 960), R(0, 0, 540, 960), 0x5986,
         0x111C},
        {"results stay within 16 bits", 1, 1, 60000, 60000, R(1, 1, 1, 1), R(32767, 32767, 32767, 32767), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed first so the byte comparison does not depend on what was on the stack.
        RoiControlData out{};
        // The last case scales 1 by 60000 for every edge, and the result is held at 32767, so it
        // still fits a signed 16-bit field.
        ConvertRegion(&out, c.sw, c.sh, c.dw, c.dh, &c.in, c.vid, c.pid);
        EXPECT_TRUE(Same(out, c.out)) << out.top << "," << out.left << "," << out.bottom << "," << out.right;
        EXPECT_TRUE(Same(ConvertRegionValue(c.in, c.sw, c.sh, c.dw, c.dh, c.vid, c.pid), c.out));
    }
}

// A Q31 value is a fraction of 2^31: 0x40000000 is one half, giving 640 of 1280. A negative value
// is clamped to 0, and a value close to one is clamped to the last pixel, 719 of 720. The other
// way, 5000 of 1280 saturates at 0x7FFFFFFF, and a zero size gives 0 instead of dividing.
TEST(Q31, ClampedBothWays)
{
    EXPECT_EQ(Q31ToPixels(0x40000000, 1280), 640u);
    EXPECT_EQ(Q31ToPixels(-5, 1280), 0u);
    EXPECT_EQ(Q31ToPixels(0x7FFFFFFF, 720), 719u);
    EXPECT_EQ(PixelsToQ31(640, 1280), 0x40000000);
    EXPECT_EQ(PixelsToQ31(5000, 1280), 0x7FFFFFFF);
    EXPECT_EQ(PixelsToQ31(10, 0), 0);
}

class RoiTest : public ControlsTest
{
  protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        // Every RoiTest therefore starts from the same streaming 1920x1080 to 1280x720 state.
        StartStreamingCamera();
    }
    // The transform on a camera with focus and exposure ranges, streaming 1920x1080 into 1280x720.
    void StartStreamingCamera()
    {
        sim::SimProfile p = sim::SimProfile::ControlsCamera();
        // Replaces the profile's focus and exposure entries, which a later test expects to be
        // switched back to automatic by a region request.
        p.cameraControl[KSPROPERTY_CAMERACONTROL_FOCUS] = {0, 250, 5, 100, 100, 2, 3};
        p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE] = {-11, -3, 1, -6, -6, 2, 3};
        // Start runs without the test clock, and `m_clock` is installed only afterwards, so the
        // throttling tests control every later reading of time.
        platform::SetClock(nullptr);
        ASSERT_EQ(Start(p), S_OK);
        // The streaming state and both frame sizes are set directly rather than through a stream;
        // the region conversion reads these sizes, and the input is 1.5 times the output on each
        // axis.
        m_dmft->m_streamingState = 2;
        m_dmft->m_outputWidth = 1280;
        m_dmft->m_outputHeight = 720;
        m_dmft->m_inputWidth = 1920;
        m_dmft->m_inputHeight = 1080;
        m_clock.Install();
    }
    // A region request with one control of one region.
    HRESULT Request(ULONG control, int32_t l, int32_t t, int32_t r, int32_t b, int32_t type, ULONG controls = 1,
                    ULONG declaredSize = 0, ULONG bufferSize = 0)
    {
        // The control area begins at offset 48: a 16-byte control header, then a 40-byte region.
        // The default buffer is therefore 48 + 16 + 40 = 104 bytes, and the declared size at
        // offset 32 is 72 by default, since 32 + 72 reaches the buffer's end.
        const ULONG size = bufferSize ? bufferSize : 48 + (controls ? 16 + 40 : 0);
        // Zero-filled, so any field the request does not write reads as zero.
        std::vector<BYTE> d(size, 0);
        ksbuf::Write<ULONG>(d.data(), size, 32, declaredSize ? declaredSize : (controls ? 16 + 16 + 40 : 16));
        ksbuf::Write<ULONG>(d.data(), size, 36, controls);
        if (controls) {
            // The control id goes at 48 and a region count of 1 at 52. The rectangle goes at 64 in
            // left, top, right, bottom order, and the type goes 28 bytes into the region.
            ksbuf::Write<ULONG>(d.data(), size, 48, control);
            ksbuf::Write<ULONG>(d.data(), size, 52, 1);
            const int32_t rect[4] = {l, t, r, b};
            for (int i = 0; i < 4; ++i)
                ksbuf::Write<LONG>(d.data(), size, 64 + 4 * i, rect[i]);
            ksbuf::Write<LONG>(d.data(), size, 64 + 28, type);
        }
        KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL,
                     KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        // Sent through KsProperty as an application's SET would be, so the size checks and routing
        // of the transform all take part.
        return m_dmft->KsProperty(&p, sizeof(p), d.data(), size, &returned);
    }
    RoiControlData DeviceRegion()
    {
        // Reads the value last written to the simulated camera's region control. Copying at most
        // sizeof(r) means a shorter value leaves the remaining fields zero.
        auto v = m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_ROI_CTL);
        RoiControlData r{};
        std::memcpy(&r, v.data(), std::min(v.size(), sizeof(r)));
        return r;
    }
    size_t RegionWrites()
    {
        size_t n = 0;
        // Only SET requests count, so tests compare the total before and after a request to tell
        // whether that request reached the device.
        for (const auto &r : SimRequestsOn(*m_camera.Get(), sim::kExtendedUnit, ZDR_EXT_ROI_CTL))
            if (r.flags & KSPROPERTY_TYPE_SET) ++n;
        return n;
    }
};

TEST_F(RoiTest, CameraRoadFollowsTheStreamingStateAndControlType)
{
    RoiControlData data = R(1, 2, 3, 4);
    uint32_t lock = 7;
    // Control type 2 is in place after Start. With the streaming state at 0, GET and SET return
    // S_FALSE and leave both the region and the lock untouched.
    EXPECT_EQ(m_dmft->m_ROIControlType, 2u);
    m_dmft->m_streamingState = 0;
    EXPECT_EQ(m_dmft->ROIControl(kRoiGetCur, &data, &lock), S_FALSE);
    EXPECT_EQ(m_dmft->ROIControl(kRoiSetCur, &data, &lock), S_FALSE);
    EXPECT_TRUE(Same(data, R(1, 2, 3, 4)));
    EXPECT_EQ(lock, 7u);
    // GetMax still answers while not streaming: it returns the output frame's bounds in top, left,
    // bottom, right order, 719 and 1279 for 1280x720, and matches the stored maximum.
    EXPECT_EQ(m_dmft->ROIControl(kRoiGetMax, &data, &lock), S_FALSE);
    EXPECT_TRUE(Same(data, R(0, 0, 719, 1279, 0x0D)));
    EXPECT_TRUE(Same(m_dmft->m_roi.RoiMax(), data));
    // With control type 1, a SET returns S_FALSE even while streaming.
    m_dmft->m_ROIControlType = 1;
    m_dmft->m_streamingState = 2;
    EXPECT_EQ(m_dmft->ROIControl(kRoiSetCur, &data, &lock), S_FALSE);
}

TEST_F(RoiTest, TouchRegionGoesFromNormalisedToOutputThroughZoomAndRotationToInput)
{
    // The pin's processors: a 2x zoom about the centre, then a half turn.
    GetControlHooks().processTouchRoi = [](COutPin *, uint32_t w, uint32_t h, const RoiRect &in, RoiRect *out) {
        // Centres are integers, and the halving truncates toward zero. The half turn swaps the
        // edges, keeping left below right and top below bottom.
        const LONG cx = LONG(w / 2), cy = LONG(h / 2);
        RoiRect z{cx + (in.left - cx) / 2, cy + (in.top - cy) / 2, cx + (in.right - cx) / 2, cy + (in.bottom - cy) / 2};
        *out = {LONG(w) - z.right, LONG(h) - z.bottom, LONG(w) - z.left, LONG(h) - z.top};
        return true;
    };
    // The capabilities GET comes before the region request and leaves 0x700 in the capability
    // word.
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, KSPROPERTY_TYPE_GET, 96).hr, S_OK);
    EXPECT_EQ(m_dmft->m_roi.m_capabilityWord.load(), 0x700u);
    // Type 0 with control 12. The 1.5 input scale is applied last: 480 gives 720, 270 gives 405,
    // 640 gives 960 and 360 gives 540.
    EXPECT_EQ(Request(12, 0x40000000, 0x40000000, 0x60000000, 0x60000000, 0), S_OK);
    // Output (640,360)-(960,540); zoomed (640,360)-(800,450); turned (480,270)-(640,360); input x1.5.
    const RoiControlData r = DeviceRegion();
    EXPECT_EQ(int16_t(r.top), 405);
    EXPECT_EQ(int16_t(r.left), 720);
    EXPECT_EQ(int16_t(r.bottom), 540);
    EXPECT_EQ(int16_t(r.right), 960);
    EXPECT_EQ(r.autoControls & 0x1, 0x1) << "exposure follows the region";
    // Besides the device region, the request also sets the transform's own automatic exposure
    // flag.
    EXPECT_EQ(m_dmft->m_bExposureModeAuto, 1);
    // Manual focus and exposure were switched back to automatic.
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS).flags, 1);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE).flags, 1);
    // A GET returns the request's control header and controls.
    auto get = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, KSPROPERTY_TYPE_GET, 32 + 72);
    EXPECT_EQ(get.hr, S_OK);
    EXPECT_EQ(get.At<ULONG>(36), 1u);
    EXPECT_EQ(get.At<ULONG>(48), 12u);
}

TEST_F(RoiTest, FaceRequestsAreThrottledOnTheClock)
{
    struct Step {
        int64_t afterMs;
        bool written;
    };
    size_t writes = RegionWrites();
    // The delays add up to 0, 300 and 600 ms since the first request, so the throttle interval is
    // above 300 ms and at most 600 ms after the last write.
    for (const Step s : {Step{0, true}, Step{300, false}, Step{300, true}}) {
        m_clock.AdvanceMs(s.afterMs);
        EXPECT_EQ(Request(12, 0x10000000, 0x10000000, 0x30000000, 0x30000000, 1), S_OK);
        const size_t now = RegionWrites();
        // Each step is compared with the count after the previous step, so it judges only its own
        // request.
        EXPECT_EQ(now > writes, s.written) << "after " << s.afterMs << " ms";
        writes = now;
    }
}

TEST_F(RoiTest, StableFaceRegionsAreNotWrittenAgain)
{
    // With the remember-point switch on, a type 1 region that has hardly moved is not written
    // again.
    m_dmft->m_bRoiRememberPoint = 1;
    struct Step {
        int32_t q31;
        bool written;
    };
    size_t writes = RegionWrites();
    // 0x20000000 -> 160 px; 30 % more is 208 px (stable); 50 % more is 240 px (moved).
    for (const Step s : {Step{0x20000000, true}, Step{0x29999999, false}, Step{0x30000000, true}}) {
        // Steps are 1000 ms apart, so the clock throttle never decides these results; only the
        // size of the move does.
        m_clock.AdvanceMs(1000);
        // Each region's size stays at 0x10000000 while its corner moves. The stability limit
        // therefore lies between the 30 % and 50 % shifts named above.
        EXPECT_EQ(Request(13, s.q31, s.q31, s.q31 + 0x10000000, s.q31 + 0x10000000, 1), S_OK);
        const size_t now = RegionWrites();
        EXPECT_EQ(now > writes, s.written) << std::hex << s.q31;
        writes = now;
    }
}

TEST_F(RoiTest, BadRegionRequestsChangeNothing)
{
    const size_t writes = RegionWrites();
    // A snapshot of the saved request, to show that refused requests do not replace it.
    const auto before = m_dmft->m_roi.m_savedIsp;
    struct Case {
        const char *name;
        ULONG controls, declared, buffer;
    };
    // With one control the buffer needs 104 bytes and the declared size needs 72. Four controls do
    // not fit in 72 bytes, 4000 exceeds the 104-byte buffer, 20 is below the 72 needed, and a
    // 40-byte buffer ends before the control area at 48.
    const Case cases[] = {
        {"control count past the data", 4, 72, 104},
        {"declared size past the buffer", 1, 4000, 104},
        {"declared size below what the counts need", 1, 20, 104},
        {"buffer shorter than the control header", 1, 72, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every malformed shape gets the same ERROR_MORE_DATA answer.
        EXPECT_EQ(Request(12, 1, 1, 2, 2, 0, c.controls, c.declared, c.buffer), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    }
    EXPECT_EQ(RegionWrites(), writes);
    EXPECT_EQ(m_dmft->m_roi.m_savedIsp, before);
    // A region outside the frame or negative is clamped, an empty one becomes the full frame.
    EXPECT_EQ(Request(12, -100, -100, INT32_MAX, INT32_MAX, 0), S_OK);
    RoiControlData r = DeviceRegion();
    EXPECT_EQ(int16_t(r.top), 0);
    EXPECT_EQ(int16_t(r.right), 1918) << "1279 output pixels, x1.5";
    EXPECT_EQ(Request(12, 0x40000000, 0x40000000, 0x40000000, 0x40000000, 0), S_OK);
    r = DeviceRegion();
    EXPECT_EQ(int16_t(r.bottom), 719) << "full region of the output frame";
    // Before an output type exists nothing is written.
    m_dmft->m_outputWidth = 0;
    m_dmft->m_outputHeight = 0;
    const size_t n = RegionWrites();
    EXPECT_EQ(Request(12, 0x40000000, 0x40000000, 0x60000000, 0x60000000, 0), S_OK);
    EXPECT_EQ(RegionWrites(), n);
}

TEST_F(RoiTest, PollPassWaitsForTheRequestedControls)
{
    // Focus waiting is switched on, so a pass also checks focus and stops at it.
    m_dmft->m_bNeedWaitFocusReady = 1;
    // The progress starts with nothing done and is carried through all three passes; a flag set in
    // one pass stays set.
    C3APollWorker::Progress p{false, false, false};
    m_camera->SetXuValue(sim::kExtendedUnit, ZDR_EXT_3ASTS_CTL, {1, 2, 0, 0});
    // The first status marks exposure done but not focus, so the pass returns false.
    EXPECT_FALSE(C3APollWorker::PollPass(m_dmft.Get(), 0, &p));
    EXPECT_TRUE(p.exposureDone);
    EXPECT_FALSE(p.focusDone) << "the pass ends while focus is not ready";
    m_camera->SetXuValue(sim::kExtendedUnit, ZDR_EXT_3ASTS_CTL, {1, 4, 0, 0});
    EXPECT_FALSE(C3APollWorker::PollPass(m_dmft.Get(), 1, &p));
    EXPECT_TRUE(p.focusDone);
    EXPECT_FALSE(p.whiteBalanceDone);
    m_camera->SetXuValue(sim::kExtendedUnit, ZDR_EXT_3ASTS_CTL, {1, 4, 1, 0});
    // Only when the status also marks white balance does a pass report that the poll is finished.
    EXPECT_TRUE(C3APollWorker::PollPass(m_dmft.Get(), 2, &p));
}

TEST_F(RoiTest, RequestCompletesThroughThePollWorker)
{
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSEVENT e{KSEVENTSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL,
              KSEVENT_TYPE_ENABLE};
    KSEVENTDATA data{};
    data.EventHandle.Event = h;
    ULONG returned = 0;
    // Enabling the event with this handle lets the poll worker signal it when the request
    // completes.
    ASSERT_EQ(m_dmft->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned), S_OK);
    EXPECT_EQ(Request(12, 0x10000000, 0x10000000, 0x30000000, 0x30000000, 0), S_OK);
    // The wait is bounded, so a completion that never comes fails the test instead of hanging it.
    EXPECT_EQ(WaitForSingleObject(h, testsupport::kFailBoundMs), WAIT_OBJECT_0);
    // The worker is stopped before the handle it would signal is closed.
    m_dmft->StopRoiPolling();
    CloseHandle(h);
}

// The poll worker's stop (StopRoiPolling, and Shutdown, which joins it) ends within its bounds
// whatever holds the worker: a status read the camera does not answer is given up at the pass's
// bound, and a completion that meets the camera's request lock kept by an application's request
// the camera holds does not wait for it: it is left to that request, and the application's event
// is signalled as the request ends.
TEST_F(RoiTest, PollWorkerStopsWithinItsBoundsWhateverHoldsIt)
{
    struct Case {
        const char *name;
        bool readHeld;       // the camera holds the worker's status read
        bool requestHeld;    // the camera holds an application's request, which keeps the lock
        bool shutdown;       // stopped by Shutdown rather than StopRoiPolling
        bool completionSent; // the application's event is signalled
    };
    const Case cases[] = {
        {"status read held, stop", true, false, false, true},
        {"status read held, Shutdown", true, false, true, true},
        {"application holds the lock, stop", false, true, false, false},
        {"application holds the lock, Shutdown", false, true, true, false},
        {"both, Shutdown", true, true, true, false},
    };
    // Every case runs twice, so the transforms rebuilt after Shutdown cases are also put through
    // each stop.
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            // A shut-down transform takes no more requests, so a new one is made and streaming is
            // set up again.
            if (m_dmft->IsShutdown()) {
                m_dmft.Reset();
                m_dmft.Attach(new CZdDMFT());
                m_dmft->AddRef();
                StartStreamingCamera();
            }
            platform::UniqueHandle completion(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            KSEVENT e{KSEVENTSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL,
                      KSEVENT_TYPE_ENABLE};
            KSEVENTDATA data{};
            data.EventHandle.Event = completion.Get();
            ULONG returned = 0;
            ASSERT_EQ(m_dmft->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned), S_OK);
            auto *property = dynamic_cast<CExtendedProperty *>(Rgb()->FindProperty(
                KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL));
            ASSERT_NE(property, nullptr);
            // Converged: a pass that gets its answer ends the poll at once.
            m_camera->SetXuValue(sim::kExtendedUnit, ZDR_EXT_3ASTS_CTL, {1, 0, 1, 0});
            // With both held, the GUID_NULL and kAnyId pair is the target. With only the read
            // held, it is the status control of the extended unit. Otherwise it is the brightness
            // GET that the application issues.
            const GUID holdSet = c.readHeld && c.requestHeld ? GUID_NULL
                                 : c.readHeld                ? sim::kExtendedUnit
                                                             : PROPSETID_VIDCAP_VIDEOPROCAMP;
            const ULONG holdId = c.readHeld && c.requestHeld ? sim::kAnyId
                                 : c.readHeld                ? ULONG(ZDR_EXT_3ASTS_CTL)
                                                             : ULONG(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS);
            std::unique_ptr<HeldApplicationGet> application;
            // The application's request is issued and held through HeldApplicationGet; in the
            // other cases the camera holds GETs on the target directly, which catches the worker's
            // status read.
            if (c.requestHeld)
                application = std::make_unique<HeldApplicationGet>(m_dmft.Get(), m_camera.Get(), holdSet, holdId);
            else
                m_camera->HoldRequests(holdSet, holdId, KSPROPERTY_TYPE_GET);
            // The number of requests the camera should be holding before the stop is timed.
            const size_t held = (c.readHeld ? 1 : 0) + (c.requestHeld ? 1 : 0);
            m_dmft->m_roi.m_pollWorker = std::make_unique<C3APollWorker>();
            // A fresh worker is started directly on the ROI property, so each case polls from the
            // same state.
            ASSERT_EQ(m_dmft->m_roi.m_pollWorker->Start(m_dmft.Get(), property, 1, 1, 0), S_OK);
            // The stop is timed only once the camera really holds what the case expects.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == held; }));

            const int64_t tookMs = AsTimePasses([&] {
                if (c.shutdown)
                    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
                else
                    m_dmft->StopRoiPolling();
            });
            // A held read costs its pass's bound; the lock costs nothing.
            EXPECT_LT(tookMs, c.readHeld ? int64_t(kOwnRequestTimeoutMs) * 3 / 2 : int64_t(kOwnRequestTimeoutMs) / 2);
            // The stop does not wait for the camera to release anything.
            EXPECT_EQ(m_camera->HeldRequests(), held) << "stopped while the camera still holds what it held";
            EXPECT_EQ(WaitForSingleObject(completion.Get(), 0) == WAIT_OBJECT_0, c.completionSent);
            if (application) {
                // Once the application's request is answered, the completion left to it is
                // signalled.
                application->ExpectWaitingThenAnswered();
                EXPECT_EQ(WaitForSingleObject(completion.Get(), 0), WAIT_OBJECT_0)
                    << "the completion left to the request is signalled as it ends";
            }
            // Everything is released and drained, so the next case starts with nothing held.
            m_camera->ReleaseHeldRequests();
            EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
        }
    }
}

} // namespace
