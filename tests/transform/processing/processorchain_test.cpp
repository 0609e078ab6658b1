// The pin's processor chain: pass order and enable rules as tables, lookups, touch mapping, the
// frame holder, the denoise report, and setters racing frames through the processors.
#include <atomic>
#include <mutex>
#include <thread>

#include "controls/controller.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

// A processor that notes its runs in a shared order log and answers a set result.
class CStepProcessor : public CBaseVideoProcessor
{
  public:
    // Enabled or not as the case says, so the chain's own enable check decides whether the step is
    // logged.
    CStepProcessor(const char *name, int priority, bool enabled, HRESULT answer, std::vector<std::string> *log)
        : CBaseVideoProcessor(name, priority), m_answer(answer), m_log(log)
    {
        SetEnableProcess(enabled);
    }
    HRESULT Process(CSampleManager *frame) override
    {
        m_log->push_back(m_name);
        // A null frame gives S_FALSE like the base class, so only real frames return the set
        // answer.
        return frame ? m_answer : S_FALSE;
    }

  private:
    HRESULT m_answer;
    std::vector<std::string> *m_log;
};

struct Step {
    const char *name;
    int priority;
    bool enabled;
    HRESULT answer;
};

struct ChainCase {
    const char *title;
    std::vector<Step> chain;
    std::vector<std::string> ran;
    HRESULT result;
};

TEST_F(ProcessorTest, ChainRunsEnabledProcessorsByPassThenChainOrder)
{
    // The table pins the rules. Priority 0 processors run first, and a priority 0 privacy
    // processor stops the chain after itself. Lower numbers run before higher ones, and equal ones
    // keep insertion order. The chain returns the last answer, while a failing answer becomes
    // E_DROPFRAME and stops the rest.
    const ChainCase cases[] = {
        {"shutter, privacy, ptz: privacy ends the chain",
         {{"VP_SwShutter", 0, true, S_OK}, {"VP_Privacy", 0, true, S_OK}, {"VP_PTZ", 3, true, S_OK}},
         {"VP_SwShutter", "VP_Privacy"},
         S_OK},
        {"shutter then ptz both run",
         {{"VP_SwShutter", 0, true, S_OK}, {"VP_PTZ", 3, true, S_OK}},
         {"VP_SwShutter", "VP_PTZ"},
         S_OK},
        {"passes before chain order",
         {{"VP_PTZ", 3, true, S_OK}, {"VP_FaceROI", 2, true, S_OK}, {"VP_Rotate", 3, true, S_FALSE}},
         {"VP_FaceROI", "VP_PTZ", "VP_Rotate"},
         S_FALSE},
        {"disabled never runs",
         {{"VP_Privacy", 0, false, S_OK}, {"VP_PTZ", 3, false, S_OK}, {"VP_Rotate", 3, true, S_OK}},
         {"VP_Rotate"},
         S_OK},
        {"failure drops the frame and stops",
         {{"VP_FaceROI", 2, true, E_FAIL}, {"VP_PTZ", 3, true, S_OK}},
         {"VP_FaceROI"},
         E_DROPFRAME},
        {"empty chain", {}, {}, S_OK},
    };
    for (const ChainCase &c : cases) {
        // A fresh pin per case, so processors from one case never join the next.
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        std::vector<std::string> log;
        for (const Step &s : c.chain)
            pin->AddVideoProcessor(new CStepProcessor(s.name, s.priority, s.enabled, s.answer, &log));
        ScopedDmftTrace trace;
        auto sample = FrameSample(std::vector<BYTE>(16, 1));
        IMFSample *slot = sample.Get();
        slot->AddRef();
        auto type = VideoType(MFVideoFormat_NV12, 4, 2);
        EXPECT_EQ(pin->ProcessSample(&slot, type.Get()), c.result) << c.title;
        EXPECT_EQ(slot, sample.Get()) << c.title; // the same frame comes back
        slot->Release();
        EXPECT_EQ(log, c.ran) << c.title;
        if (c.result == E_DROPFRAME) {
            EXPECT_TRUE(HasLine(trace.Lines(), "Drop Frame")) << c.title;
        }
        // Only the privacy case has two runs ending in VP_Privacy, so this trace line is checked
        // for that case alone.
        if (c.ran.size() == 2 && c.ran[1] == "VP_Privacy") {
            EXPECT_TRUE(HasLine(trace.Lines(), "PRIORITY_0 Process enable, exit process")) << c.title;
        }
        // NeedFullProcess is true exactly when some processor in the chain is enabled, whatever
        // the case's result.
        EXPECT_EQ(pin->NeedFullProcess() != FALSE,
                  std::any_of(c.chain.begin(), c.chain.end(), [](const Step &s) { return s.enabled; }))
            << c.title;
    }
}

TEST_F(ProcessorTest, ProcessorsAreFoundByExactNameAndTouchNeedsATakingProcessor)
{
    std::vector<std::string> log;
    auto *rotate = new VP_Rotate(m_dmft.Get());
    m_pin->AddVideoProcessor(new CStepProcessor("VP_PTZ", 3, true, S_OK, &log));
    m_pin->AddVideoProcessor(rotate);
    // A null processor is refused with E_POINTER.
    EXPECT_EQ(m_pin->AddVideoProcessor(nullptr), E_POINTER);
    EXPECT_EQ(m_pin->GetVideoProcessor("VP_Rotate"), rotate);
    // Lookup is exact and case sensitive: a different case or a prefix finds nothing.
    EXPECT_EQ(m_pin->GetVideoProcessor("vp_rotate"), nullptr);
    EXPECT_EQ(m_pin->GetVideoProcessor("VP_Rotat"), nullptr);
    RECT in{1, 2, 3, 4}, out{9, 9, 9, 9};
    // The result counts the processors that mapped the touch rectangle, and out is left alone when
    // none did.
    EXPECT_EQ(m_pin->ProcessTouchROI(1280, 720, &in, &out), 0u); // rotation off: nobody takes part
    EXPECT_EQ(out.left, 9);
    rotate->SetRollValue(2);
    EXPECT_EQ(m_pin->ProcessTouchROI(1280, 720, &in, &out), 1u);
    // With roll 2 the new left edge is the old right edge mirrored: 1280 - in.right = 1280 - 3 =
    // 1277.
    EXPECT_EQ(out.left, 1280 - 3);
    // Every processor learns the pin and the type at a type change.
    EXPECT_EQ(rotate->OwnerPin(), m_pin.Get());
}

// A processor whose two face answers are set by the test.
class CFaceAnswerProcessor : public CBaseVideoProcessor
{
  public:
    CFaceAnswerProcessor(bool enabled, UINT32 recreate, UINT32 processed) : CBaseVideoProcessor("VP_Test", 3)
    {
        SetEnableProcess(enabled);
        // Sets the base class's two answer fields directly.
        m_bNeedRecreateSample = recreate;
        m_bHasProcessedROIs = processed;
    }
};

TEST_F(ProcessorTest, RecreateAndProcessedRegionsAskEnabledProcessorsWhileFacesAreKnown)
{
    struct Processor {
        bool enabled;
        UINT32 recreate, processed;
    };
    struct Case {
        const char *title;
        bool seen;
        bool faces;
        std::vector<Processor> chain;
        BOOL recreate, processed;
    };
    // Both answers are ORs over the enabled processors. They are asked only once face metadata has
    // been seen and the frame has at least one face.
    const Case cases[] = {
        {"an enabled processor that needs both", true, true, {{true, 1, 1}}, TRUE, TRUE},
        {"the second of two answers", true, true, {{true, 0, 0}, {true, 1, 0}}, TRUE, FALSE},
        {"each answer from its own processor", true, true, {{true, 0, 1}, {true, 1, 0}}, TRUE, TRUE},
        {"a disabled processor is not asked", true, true, {{false, 1, 1}}, FALSE, FALSE},
        {"no face metadata seen yet", false, true, {{true, 1, 1}}, FALSE, FALSE},
        {"metadata seen, no face in the frame", true, false, {{true, 1, 1}}, FALSE, FALSE},
        {"no processor", true, true, {}, FALSE, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        for (const Processor &p : c.chain)
            pin->AddVideoProcessor(new CFaceAnswerProcessor(p.enabled, p.recreate, p.processed));
        m_dmft->m_faceState.m_bFaceMetadataSeen = c.seen ? 1 : 0;
        SetFaces(c.faces ? std::vector<RECT>{{10, 10, 50, 50}} : std::vector<RECT>{});
        EXPECT_EQ(pin->NeedRecreateSample(), c.recreate);
        EXPECT_EQ(pin->HasProcessedROIs(), c.processed);
    }
    // TearDown does not clear the metadata-seen flag, so it is reset here.
    m_dmft->m_faceState.m_bFaceMetadataSeen = 0;
}

TEST(SampleManager, HoldsOneFrameAndLocksItsBufferOnce)
{
    auto sample = FrameSample(std::vector<BYTE>(24, 5), 64, true, 42);
    auto type = VideoType(MFVideoFormat_NV12, 4, 4);
    CSampleManager manager(sample.Get(), type.Get());
    EXPECT_EQ(manager.Width(), 4u);
    BYTE *first = nullptr, *second = nullptr;
    UINT32 w = 0, h = 0, length = 0;
    // The length is the 24 data bytes, not the 64-byte capacity, and the frame number 42 comes
    // from the trace record.
    ASSERT_EQ(manager.ExportSampleBuffer(&first, &w, &h, &length), S_OK);
    EXPECT_EQ(length, 24u);
    EXPECT_EQ(manager.BufferCapacity(), 64u);
    EXPECT_EQ(manager.FrameNumber(), 42u);
    ASSERT_EQ(manager.ExportSampleBuffer(&second, &w, &h, &length), S_OK);
    // A second export returns the same pointer: the buffer is locked once and not again per call.
    EXPECT_EQ(first, second);
    manager.SetBufferLength(20);
    IMFSample *out = nullptr;
    IMFMediaType *outType = nullptr;
    ASSERT_EQ(manager.ExportSample(&out, &outType), S_OK);
    EXPECT_EQ(out, sample.Get());
    EXPECT_EQ(Bytes(out).size(), 20u);                       // the reported length became the buffer's
    EXPECT_EQ(manager.ExportSample(&out, &outType), E_FAIL); // handed over: the holder is empty
    // Importing puts the sample back in the holder. A second import of the same sample keeps the
    // first type, so the width stays 4.
    EXPECT_EQ(manager.ImportSample(out, outType), S_OK);
    EXPECT_EQ(manager.ImportSample(out, VideoType(MFVideoFormat_YUY2, 8, 8).Get()), S_OK); // same sample: kept
    EXPECT_EQ(manager.Width(), 4u);
    // Both references came from ExportSample and are the test's to release.
    out->Release();
    outType->Release();

    // Without the trace record a buffer processor gets no buffer.
    ScopedDmftTrace trace;
    auto bare = FrameSample(std::vector<BYTE>(24, 5), 0, false);
    CSampleManager noBlob(bare.Get(), type.Get());
    EXPECT_EQ(noBlob.ExportSampleBuffer(&first, &w, &h, &length), E_FAIL);
    bool found = false;
    for (const auto &line : trace.Lines())
        found = found || line.find("GetBlob failure") != std::string::npos;
    EXPECT_TRUE(found);
    CBaseVideoProcessor plain("VP_Test", 1);
    // The base class's Process answers S_FALSE for a null frame.
    EXPECT_EQ(plain.Process(static_cast<CSampleManager *>(nullptr)), S_FALSE);
}

// A controller that keeps the internal requests sent to it.
class CRecordingController : public BaseController
{
  public:
    CRecordingController() : BaseController(nullptr, L"", nullptr) {}
    HRESULT KsProperty(PKSPROPERTY property, ULONG, LPVOID data, ULONG length, ULONG *) override
    {
        // Copies each payload and its property id so the test can read the fields after the call.
        requests.emplace_back(static_cast<BYTE *>(data), static_cast<BYTE *>(data) + length);
        ids.push_back(property->Id);
        return S_OK;
    }
    std::vector<std::vector<BYTE>> requests;
    std::vector<ULONG> ids;
};

TEST_F(ProcessorTest, DenoiseRateReportFollowsTheMeasuredRate)
{
    auto *controller = new CRecordingController();
    // The device object owns the controller from here on. The raw pointer stays in use only for
    // reading what was recorded.
    m_dmft->m_pController.reset(controller);
    m_dmft->m_deviceConfig.EnableTNR = 1;
    m_dmft->m_tnrSetting.Level = 8;
    struct {
        int64_t interval;
        UINT32 on, rate;
    } cases[] = {{200, 1, 5}, {100, 0, 0}, {0, 0, 0}};
    auto type = VideoType(MFVideoFormat_NV12, 4, 2);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    for (const auto &c : cases) {
        m_pin->DenoiseRateReport(type.Get(), c.interval);
        ASSERT_FALSE(controller->requests.empty());
        const auto &data = controller->requests.back();
        // Each report is a 112-byte payload sent with property id 31. The on flag is at offset 0,
        // the rate at 24, and the frame-rate numerator at 28, which carries the type's 30 only
        // while on.
        ASSERT_EQ(data.size(), 112u);
        EXPECT_EQ(controller->ids.back(), 31u);
        UINT32 on = 0, rate = 0, numerator = 0;
        memcpy(&on, data.data(), 4);
        memcpy(&rate, data.data() + 24, 4);
        memcpy(&numerator, data.data() + 28, 4);
        EXPECT_EQ(on, c.on) << c.interval;
        EXPECT_EQ(rate, c.rate) << c.interval;
        EXPECT_EQ(numerator, c.on ? 30u : 0u) << c.interval;
    }
}

// Controls change zoom, pan, tilt and roll while frames run through the processors on other
// threads: every frame comes out whole and nothing races.
TEST_F(ProcessorTest, SettersRaceFramesSafely)
{
    auto *ptz = new VP_PTZ(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
    auto *rotate = new VP_Rotate(m_dmft.Get());
    auto *privacy = new VP_Privacy(m_dmft.Get());
    privacy->SetPrivacyImage(1);
    m_pin->AddVideoProcessor(privacy);
    m_pin->AddVideoProcessor(ptz);
    m_pin->AddVideoProcessor(rotate);
    // Pan and tilt are first set with 0 and 20. The setter then keeps the 20 while pan cycles from
    // -10 to 10.
    ptz->SetPan(0, 20);
    ptz->SetTilt(0, 20);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Zoom cycles through 100, 160, 220 and 280, roll through 0 to 3, and privacy turns on
            // every seventh pass.
            ptz->SetZoom(100 + (i % 4) * 60);
            ptz->SetPan(i % 21 - 10, 20);
            rotate->SetRollValue(i % 4);
            privacy->SetPrivacyControl(i % 7 == 0);
            std::this_thread::yield();
        }
    });
    // Three threads send 20 frames each, with a luma ramp and flat chroma, while the setter keeps
    // changing controls.
    const int bad = ProcessFramesOnThreads(20, 320, 180, [](int, int) {
        return Nv12(
            320, 180, [](int x, int) { return x % 256; }, [](int, int) { return std::make_pair(100, 150); });
    });
    // stop is set only after all 60 frames are done, so every frame races the setter.
    stop = true;
    setter.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
