// The pacing of a kind of work on a thread, on a clock of the test's own.
#include "../src/http/work_pacer.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

namespace vorn::network::http::detail {
namespace {

using namespace std::chrono_literals;
using Clock = WorkPacer::Clock;

Clock::time_point g_now{};

Clock::time_point fakeNow()
{
    return g_now;
}

// Sets the tests' cost for the life of the object, and puts back what was.
class ScopedCost
{
public:
    explicit ScopedCost(std::optional<std::chrono::nanoseconds> cost)
        : m_was(WorkPacer::setCostForTests(cost))
    {}
    ~ScopedCost() { WorkPacer::setCostForTests(m_was); }

private:
    std::optional<std::chrono::nanoseconds> m_was;
};

TEST(WorkPacer, NextPieceWaitsTheFactorTimesWhatThePieceCounted)
{
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    const struct
    {
        const char* name;
        std::optional<std::chrono::nanoseconds> costForTests;
        std::chrono::nanoseconds took;
        std::chrono::nanoseconds atLeast;
        std::chrono::nanoseconds counted;
    } rows[] = {
        {"as long as it took", std::nullopt, 10us, 0us, 10us},
        {"at least its least cost", std::nullopt, 10us, 100us, 100us},
        {"its least cost, not less than it took", std::nullopt, 150us, 100us, 150us},
        {"the tests' cost in place of what it took", 7us, 10us, 0us, 7us},
        {"the tests' cost, at least the least cost", 7us, 10us, 100us, 100us},
        {"a tests' cost of zero: no wait at all", 0us, 10us, 100us, 0us},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedCost cost(row.costForTests);
        g_now = t0;
        WorkPacer pacer(&fakeNow);
        EXPECT_TRUE(pacer.allowsNow());
        const auto end = t0 + row.took;
        EXPECT_EQ(pacer.paced(kOtherWorkWaitFactor, t0, end, row.atLeast), row.counted);
        EXPECT_EQ(pacer.allowedAt(), end + kOtherWorkWaitFactor * row.counted);
        g_now = end;
        EXPECT_EQ(pacer.waits(), kOtherWorkWaitFactor * row.counted);
        EXPECT_EQ(pacer.allowsNow(), row.counted == 0us);
        g_now = pacer.allowedAt();
        EXPECT_TRUE(pacer.allowsNow());
        EXPECT_EQ(pacer.waits(), 0ns);
    }
}

// A piece that runs while the wait is still owed (a camera's request allowed kOnThreadOwedAtMost early)
// adds its wait after the one owed, so that the share holds over many pieces.
TEST(WorkPacer, WaitsOwedAddUp)
{
    const ScopedCost cost(std::nullopt);
    g_now = Clock::time_point{} + 1h;
    WorkPacer pacer(&fakeNow);
    const auto start = g_now;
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
