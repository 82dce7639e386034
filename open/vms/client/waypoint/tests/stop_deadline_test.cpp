#include "stop_deadline.h"

#include <atomic>
#include <chrono>

#include <vorn/testing/wait_until.h>

#include <gtest/gtest.h>

namespace vorn::vms::waypoint {
namespace {

using namespace std::chrono_literals;
using vorn::testing::waitUntil;

TEST(StopDeadline, FiresOnceWhenTheTeardownOutlastsTheGrace)
{
    std::atomic<int> fired{0};
    StopDeadline deadline;
    EXPECT_FALSE(deadline.hasFired());
    deadline.start(0ms, [&] { ++fired; });
    // A second stop (a quit request and a signal) neither restarts nor doubles it.
    deadline.start(0ms, [&] { fired += 100; });
    EXPECT_TRUE(waitUntil([&] { return fired.load() > 0; }));
    EXPECT_TRUE(deadline.hasFired());
    EXPECT_EQ(fired.load(), 1);
}

TEST(StopDeadline, ATeardownDoneWithinTheGraceEndsItUnfired)
{
    std::atomic<bool> fired{false};
    {
        StopDeadline deadline;
        // Far beyond the test: only the destruction can end its wait, and must not wait it out.
        deadline.start(std::chrono::hours(1), [&] { fired = true; });
    }
    EXPECT_FALSE(fired.load());
    // Never started: nothing runs.
    const StopDeadline idle;
    EXPECT_FALSE(idle.hasFired());
}

} // namespace
} // namespace vorn::vms::waypoint
