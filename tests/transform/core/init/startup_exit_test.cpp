// A process may end while a request the start-up gave up on is still with the camera: the
// request's thread, let go as exit begins, finishes while exit destroys the static objects. What
// it touches outlives exit: the probe process (exitprobe/) ends with 0 and, in the thread-checker
// build, without a report. Both roads: a KS request and a call on the camera-control face.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/registry_fixture.h"
#include "support/sim_fixture.h"
#include "support/tools_fixture.h"

namespace
{

class StartupExitTest : public testing::TestWithParam<const char *>
{
  protected:
    testsupport::TempRegistry m_registry;
    SimLockDir m_lockDir;
};

TEST_P(StartupExitTest, TheProcessEndsCleanlyWhileAGivenUpRequestIsStillWithTheCamera)
{
    // A few processes: where the left thread's work falls in exit differs from run to run.
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const tools_test::RunResult result = tools_test::RunProgram(
            STARTUP_EXIT_PROBE_PATH, {{"CAMLUMEN_REGISTRY", m_registry.Path()}, {"CAMLUMEN_LOCKDIR", m_lockDir.Path()}},
            {GetParam()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(StartupExit, StartupExitTest, testing::Values("ks", "face"),
                         [](const testing::TestParamInfo<const char *> &tpi) { return std::string(tpi.param); });

} // namespace
