#include <gtest/gtest.h>

#include <string>

#include <platform/clock.h>

#include "pins/frametiming.h"
#include "pins/inputgate.h"

namespace
{

// Gate sequences, one token per event: P a frame that passes, r one refused, s one skipped,
// X one that passes and whose delivery fails, O output taken, Y the frame path is ready;
// p a frame that passes and is still on its way until d, S a stream start.
struct GateCase {
    const char *name;
    bool paced;
    const char *events;
};

const GateCase kGateCases[] = {
    {"first passes, next wait for output", false, "P r r O P r"},
    {"pipeline ready reopens", false, "P r Y P r"},
    {"ninth refused frame passes", false, "P r r r r r r r r P r"},
    {"failed delivery reopens", false, "X P r"},
    {"paced: five refusals then ready, no skip", true, "P r r r r r Y P r"},
    {"paced: six refusals then ready skips the next", true, "P r r r r r r Y P O s P"},
    {"paced: valve after eight refusals skips the next", true, "P r r r r r r r r P s Y P"},
    {"paced: a frame outlasting a stream start leaves the new gate open", true, "p S d P r"},
    {"paced: a frame within one stream closes the gate", true, "p d r"},
    {"a frame outlasting a stream start", false, "p S d P r"},
};

TEST(InputGate, FrameSequences)
{
    for (const GateCase &c : kGateCases) {
        SCOPED_TRACE(c.name);
        CInputGate gate;
        int index = 0;
        uint32_t pendingEpoch = 0;
        for (const char *e = c.events; *e; ++e) {
            if (*e == ' ') continue;
            SCOPED_TRACE("event " + std::to_string(index++) + " " + *e);
            switch (*e) {
            case 'O':
                gate.OutputTaken();
                break;
            case 'Y':
                gate.PipelineReady();
                break;
            case 'S':
                gate.Reset();
                break;
            case 'd':
                gate.Delivered(c.paced, S_OK, pendingEpoch);
                break;
            default: {
                const uint32_t epoch = gate.Epoch();
                const GateVerdict v = gate.Enter(c.paced);
                const GateVerdict expected = (*e == 'P' || *e == 'X' || *e == 'p') ? GateVerdict::Pass
                                             : *e == 's'                           ? GateVerdict::Skip
                                                                                   : GateVerdict::Refuse;
                EXPECT_EQ(int(v), int(expected));
                if (v != GateVerdict::Pass) break;
                if (*e == 'p')
                    pendingEpoch = epoch;
                else
                    gate.Delivered(c.paced, *e == 'X' ? E_FAIL : S_OK, epoch);
            }
            }
        }
    }
}

struct PacingCase {
    const char *name;
    PacingInput in;
    int32_t lateBefore;
    bool dropped;
    int32_t lateAfter;
};

// 30 frames per second: P = 33, so 2P - 5 = 61 and 2P - 15 = 51.
const PacingCase kPacingCases[] = {
    {"slow step drops", {33, 70, 33, 0, 1}, 0, true, 0},
    {"step in time passes", {33, 50, 33, 0, 1}, 0, false, 0},
    {"short gap and long step drop", {2, 60, 33, 0, 1}, 0, true, 0},
    {"short gap, short step pass", {2, 50, 33, 0, 1}, 0, false, 0},
    {"late flag drops a dark frame", {33, 10, 33, 0, 1}, 1, true, 1},
    {"illuminated frame never dropped by timing", {0, 200, 33, 2, 1}, 0, false, 1},
    {"blur off drops every lit frame", {33, 0, 33, 1, 0}, 0, true, 0},
    {"blur off keeps unlit frames", {33, 0, 33, 0, 0}, 0, false, 0},
    {"blur off drops flag 2 too", {0, 0, 33, 2, 0}, 0, true, 0},
    {"unknown rate never drops", {0, 500, 0, 1, 0}, 0, false, 0},
};

TEST(Pacing, RuleTable)
{
    for (const PacingCase &c : kPacingCases) {
        SCOPED_TRACE(c.name);
        int32_t late = c.lateBefore;
        EXPECT_EQ(PacingDropsFrame(c.in, &late), c.dropped);
        EXPECT_EQ(late, c.lateAfter);
    }
}

// A clock the test moves by hand.
class ManualClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ms * 1000000; }
    int64_t m_ms = 1000;
};

class TimingTest : public ::testing::Test
{
  protected:
    void SetUp() override { platform::SetClock(&m_clock); }
    void TearDown() override { platform::SetClock(nullptr); }
    ManualClock m_clock;
};

TEST_F(TimingTest, PeriodFromRate)
{
    struct {
        UINT32 num, den;
        uint32_t rate;
        int64_t period;
    } cases[] = {{30, 1, 30, 33}, {15, 2, 7, 142}, {30000, 1001, 29, 34}, {25, 0, 25, 40}, {0, 1, 0, 0}};
    for (auto &c : cases) {
        CFrameTiming timing;
        FrameTimingSample s = timing.Start(c.num, c.den);
        EXPECT_EQ(s.frameRate, c.rate);
        EXPECT_EQ(s.periodMs, c.period);
    }
}

// Frames start every 40 ms and each step takes 10 ms: the gap is the idle time before each
// step, and the smoothed interval moves a fifth of the way to each new interval.
TEST_F(TimingTest, FrameSequence)
{
    CFrameTiming timing;
    struct Step {
        int64_t startMs;
        int64_t gap;
        int64_t smoothed;
    } steps[] = {{0, 33, 33}, {40, 30, 34}, {80, 30, 35}, {200, 110, 52}};
    const int64_t base = m_clock.m_ms;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.startMs);
        m_clock.m_ms = base + s.startMs;
        FrameTimingSample frame = timing.Start(30, 1);
        EXPECT_EQ(frame.gapMs, s.gap);
        EXPECT_EQ(timing.SmoothedIntervalMs(), s.smoothed);
        m_clock.m_ms += 10;
        timing.End(frame);
        EXPECT_EQ(timing.LastProcessingMs(), 10);
    }
}

// A pacing drop clears the step time and the late flag; the next gap counts from the dropped
// frame's start.
TEST_F(TimingTest, PacingDropResetsTheRecord)
{
    CFrameTiming timing;
    const int64_t base = m_clock.m_ms;
    FrameTimingSample first = timing.Start(30, 1);
    m_clock.m_ms = base + 70;
    timing.End(first); // a 70 ms step: the next dark frame is late
    m_clock.m_ms = base + 100;
    FrameTimingSample second = timing.Start(30, 1);
    EXPECT_TRUE(timing.PacingDrop(second, 0, 1));
    EXPECT_EQ(timing.LastProcessingMs(), 0);
    EXPECT_FALSE(timing.LateFrame());
    m_clock.m_ms = base + 133;
    FrameTimingSample third = timing.Start(30, 1);
    EXPECT_EQ(third.gapMs, 33);
    EXPECT_FALSE(timing.PacingDrop(third, 0, 1));
}

// The privacy-thread stop clears the start tick and the step time: the next frame's interval
// is not counted from the cleared tick, and measuring goes on from that frame.
TEST_F(TimingTest, ClearedStartTickCountsNoInterval)
{
    CFrameTiming timing;
    const int64_t base = m_clock.m_ms;
    FrameTimingSample first = timing.Start(30, 1);
    m_clock.m_ms = base + 10;
    timing.End(first);
    timing.ClearStartTick();
    EXPECT_EQ(timing.LastProcessingMs(), 0);
    m_clock.m_ms = base + 3000;
    timing.Start(30, 1);
    EXPECT_EQ(timing.SmoothedIntervalMs(), 33);
    m_clock.m_ms = base + 3040;
    timing.Start(30, 1);
    EXPECT_EQ(timing.SmoothedIntervalMs(), 34);
}

} // namespace
