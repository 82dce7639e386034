// The pacing of a kind of work on a thread, and the pacers of each thread: see work_pacer.h.
#include "work_pacer.h"

#include <algorithm>
#include <utility>

namespace vorn::network::http::detail {

std::chrono::nanoseconds WorkPacer::waits() const
{
    // Clamped at zero, since the difference turns negative once the allowed time has passed.
    return std::max<std::chrono::nanoseconds>(m_allowedAt - now(), std::chrono::nanoseconds(0));
}

std::chrono::nanoseconds WorkPacer::paced(int factor, Clock::time_point start, Clock::time_point end,
                                          std::chrono::nanoseconds atLeast)
{
    const std::chrono::nanoseconds took = m_clock.counted(start, end, atLeast);
    // The wait counts from the later of the piece's end and an earlier wait still owed, so pieces
    // in a row add up: a piece counted as 2 ms with factor 5, ending at t, allows the next at t +
    // 10 ms.
    m_allowedAt = std::max(m_allowedAt, end) + factor * took;
    return took;
}

PacingClock ThreadPacing::setClock(PacingClock clock)
{
    // Both pacers get the same clock, so otherWork's stands for both.
    PacingClock was = otherWork.clock();
    otherWork.setClock(clock);
    onThread.setClock(std::move(clock));
    return was;
}

ThreadPacing& ThreadPacing::ofThisThread()
{
    // One per thread, made at its first use there; every caller on the thread gets the same
    // pacers.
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
    // Must run on the thread that made this object, because m_start was read from that thread's
    // clock.
    ThreadPacing& pacing = ThreadPacing::ofThisThread();
    pacing.otherWorkCounted = pacing.otherWork.paced(m_factor, m_start, pacing.otherWork.now(), m_atLeast);
}

} // namespace vorn::network::http::detail
