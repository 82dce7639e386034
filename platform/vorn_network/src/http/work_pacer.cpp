#include "work_pacer.h"

#include <algorithm>
#include <atomic>

namespace vorn::network::http::detail {

namespace {

// What every piece counts as taking, set by the tests; negative: as long as it took.
std::atomic<std::int64_t> g_costForTests{-1};

} // namespace

std::chrono::nanoseconds WorkPacer::waits() const
{
    return std::max<std::chrono::nanoseconds>(m_allowedAt - now(), std::chrono::nanoseconds(0));
}

std::chrono::nanoseconds WorkPacer::paced(int factor, Clock::time_point start, Clock::time_point end,
                                          std::chrono::nanoseconds atLeast)
{
    const std::int64_t cost = g_costForTests.load(std::memory_order_relaxed);
    const std::chrono::nanoseconds took =
        cost == 0 ? std::chrono::nanoseconds(0)
                  : std::max(cost > 0 ? std::chrono::nanoseconds(cost) : end - start, atLeast);
    m_allowedAt = std::max(m_allowedAt, end) + factor * took;
    return took;
}

std::optional<std::chrono::nanoseconds> WorkPacer::setCostForTests(std::optional<std::chrono::nanoseconds> cost)
{
    const std::int64_t was = g_costForTests.exchange(cost ? std::max<std::int64_t>(cost->count(), 0) : -1);
    return was >= 0 ? std::optional(std::chrono::nanoseconds(was)) : std::nullopt;
}

ThreadPacing& ThreadPacing::ofThisThread()
{
    thread_local ThreadPacing pacing;
    return pacing;
}

OtherWork::OtherWork(bool counted, int factor, std::chrono::nanoseconds atLeast)
    : m_counted(counted)
    , m_factor(factor)
    , m_atLeast(atLeast)
    , m_start(counted ? ThreadPacing::ofThisThread().otherWork.now() : WorkPacer::Clock::time_point{})
{}

OtherWork::~OtherWork()
{
    if (!m_counted)
        return;
    ThreadPacing& pacing = ThreadPacing::ofThisThread();
    pacing.otherWorkCounted = pacing.otherWork.paced(m_factor, m_start, pacing.otherWork.now(), m_atLeast);
}

} // namespace vorn::network::http::detail
