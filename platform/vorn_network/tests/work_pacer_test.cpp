// The pacing of a kind of work on a thread, on a clock of the test's own.
#include "../src/http/work_pacer.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace vorn::network::http::detail {
namespace {

using namespace std::chrono_literals;
using Clock = WorkPacer::Clock;

// A pacing clock whose time the test sets; each piece counted as `eachPiece`, or as long as it took.
struct TestClock
{
    explicit TestClock(Clock::time_point start, std::optional<std::chrono::nanoseconds> eachPiece = std::nullopt)
        : now(start)
        , pacing{.time = [this] { return now; }, .eachPiece = eachPiece}
    {}
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    Clock::time_point now;
    const PacingClock pacing;
};

TEST(WorkPacer, NextPieceWaitsTheFactorTimesWhatThePieceCounted)
{
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const struct
    {
        const char* name;
        std::optional<std::chrono::nanoseconds> eachPiece;
        std::chrono::nanoseconds took;
        std::chrono::nanoseconds atLeast;
        std::chrono::nanoseconds counted;
    } rows[] = {
        {"as long as it took", std::nullopt, 10us, 0us, 10us},
        {"at least its least cost", std::nullopt, 10us, 100us, 100us},
        {"its least cost, not less than it took", std::nullopt, 150us, 100us, 150us},
        {"the test clock's cost in place of what it took", 7us, 10us, 0us, 7us},
        {"the test clock's cost, at least the least cost", 7us, 10us, 100us, 100us},
        {"a test clock's cost of zero: no wait at all", 0us, 10us, 100us, 0us},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestClock clock(t0, row.eachPiece);
        WorkPacer pacer(clock.pacing);
        EXPECT_TRUE(pacer.allowsNow());
        const auto end = t0 + row.took;
        EXPECT_EQ(pacer.paced(kOtherWorkWaitFactor, t0, end, row.atLeast), row.counted);
        EXPECT_EQ(pacer.allowedAt(), end + kOtherWorkWaitFactor * row.counted);
        clock.now = end;
        EXPECT_EQ(pacer.waits(), kOtherWorkWaitFactor * row.counted);
        EXPECT_EQ(pacer.allowsNow(), row.counted == 0us);
        clock.now = pacer.allowedAt();
        EXPECT_TRUE(pacer.allowsNow());
        EXPECT_EQ(pacer.waits(), 0ns);
    }
}

// A piece that runs while the wait is still owed (a camera's request allowed kOnThreadOwedAtMost early)
// adds its wait after the one owed, so that the share holds over many pieces.
TEST(WorkPacer, WaitsOwedAddUp)
{
    TestClock clock(Clock::time_point{} + 1h);
    WorkPacer pacer(clock.pacing);
    const auto start = clock.now;
    pacer.paced(kOnThreadWaitFactor, start, start + 100us);
    const auto owed = pacer.allowedAt();
    EXPECT_EQ(owed, start + 400us);
    pacer.paced(kOnThreadWaitFactor, start + 100us, start + 200us);
    EXPECT_EQ(pacer.allowedAt(), owed + 300us);
    // However the pieces came, each owes its own wait after those owed before it.
    for (int i = 0; i < 98; ++i)
        pacer.paced(kOnThreadWaitFactor, start + 200us, start + 300us);
    EXPECT_EQ(pacer.allowedAt() - start, 100us + 100 * kOnThreadWaitFactor * 100us);
}

} // namespace
} // namespace vorn::network::http::detail
