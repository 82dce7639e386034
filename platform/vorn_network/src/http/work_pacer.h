// vorn::network::http::detail::WorkPacer: bounds the share of a thread that one kind of work takes. After
// each piece of it, the next piece of its kind waits a factor times as long as the piece took. Private to
// the library; the HTTP server paces with it the work of peers other than its camera on its thread, and the
// camera's requests that it runs there (ThreadPacing, with the factors below and their reasons).
//
//     WorkPacer pacer;                                   // or WorkPacer(PacingClock{...}) in a test
//     if (!pacer.allowsNow())
//         return waitUntil(pacer.allowedAt());
//     const auto start = pacer.now();
//     doThePiece();
//     pacer.paced(kFactor, start, pacer.now());          // the next piece waits kFactor times as long
//
// Rules of use:
// - One thread. The clock is injected (PacingClock: the time, and what a piece counts as taking; the real one
//   by default), so that a test drives it or counts each piece as a cost of its own.
// - ThreadPacing::ofThisThread() holds the pacers of the calling thread, which every server on it shares; a
//   clock given to it (ThreadPacing::setClock()) paces them all until another is given.
#pragma once

#include <chrono>
#include <utility>

#include <vorn/network/http/pacing_clock.h>

namespace vorn::network::http::detail {

// The work of other addresses' connections on a thread (accepts, reads begun, the bytes of a read handled)
// waits this many times as long as it took before their next read or accept begins, after a read longer
// (below): the pieces timed take at most about a sixth of a thread that serves other cameras. What such
// connections cost the thread beyond them (the reactor's accept and registration, their closed operations'
// completions, the thread's wake-ups for their turns) comes to about as much again, measured under a flood
// of connections: a third in all.
inline constexpr int kOtherWorkWaitFactor = 5;
// Their reads (one begun, the bytes of one handled, a closing connection's bytes drained) wait this many
// times as long: most of what the bytes that peers send cost the machine is the kernel's, on their way in
// and at the sender, and bytes read slower are sent slower (the peer's window closes). Peers that send
// without end (stalled bodies, pipelined requests, the largest pushes) then cost the thread's other cameras
// less, and the server holds less of their bytes; their requests still go through, slower. Their accepts
// keep the factor above: where the system cannot steer the camera's connections to a queue of their own,
// those wait in the same queue as theirs.
inline constexpr int kOtherReadWaitFactor = 40;
// An accept of another address's connection counts as taking at least this: a connection that is accepted
// and closed again costs the server's process 50-70 microseconds of processor time in all under a flood of
// connections (the handshake, the accept and the registration in the reactor, the close, the kernel's work
// for them), of which the piece timed sees a third to a half. Peers that connect again and again, as fast as
// the server closes their connections, then make it accept a third as many. The camera's connections wait
// in a queue of their own: its pushes do not wait behind the paced accepts.
inline constexpr std::chrono::microseconds kOtherAcceptCostAtLeast{100};
// After a camera's request ran on the server's thread, the next one on the thread waits this many times as
// long as it took: the cameras' requests take at most about a quarter of a thread this way, the others go to
// the work pool.
inline constexpr int kOnThreadWaitFactor = 3;
// Of those waits, up to this much may be owed: the pushes of a thread's cameras that come together all run
// there, in turns with the thread's other work, and only a camera that keeps pushing finds the pool.
inline constexpr std::chrono::milliseconds kOnThreadOwedAtMost{1};

class WorkPacer
{
public:
    using Clock = PacingClock::Clock;

    explicit WorkPacer(PacingClock clock = {})
        : m_clock(std::move(clock))
    {}

    const PacingClock& clock() const { return m_clock; }
    // From the next reading on; what is owed stays owed.
    void setClock(PacingClock clock) { m_clock = std::move(clock); }

    Clock::time_point now() const { return m_clock.now(); }
    // When the next piece may begin.
    Clock::time_point allowedAt() const { return m_allowedAt; }
    bool allowsNow() const { return now() >= m_allowedAt; }
    // How long from now the next piece waits; zero when it may begin.
    std::chrono::nanoseconds waits() const;

    // After a piece from `start` to `end`: the next waits `factor` times as long as the clock counts it as
    // taking (as long as it took, by the real one), at least `atLeast`. Returns what it counted the piece as.
    std::chrono::nanoseconds paced(int factor, Clock::time_point start, Clock::time_point end,
                                   std::chrono::nanoseconds atLeast = {});

private:
    PacingClock m_clock;
    Clock::time_point m_allowedAt{};
};

// The pacers of the calling thread, shared by every server on it: peers that keep the servers of a thread
// busy leave it to the other cameras' pushes for most of its time, however many servers they reach.
struct ThreadPacing
{
    // When the connections of other addresses than the cameras' may begin their next read, and their servers
    // their next accept.
    WorkPacer otherWork;
    // What the last piece of other addresses' work counted as taking, for the tests.
    std::chrono::nanoseconds otherWorkCounted{0};
    // When a camera's request may next run on the thread.
    WorkPacer onThread;

    // Gives both pacers `clock`, for every server of the thread; returns the one they had.
    PacingClock setClock(PacingClock clock);

    static ThreadPacing& ofThisThread();
};

// Counts the time from its making to its end as work of other addresses' connections on the calling thread,
// when `counted`, of the kind that waits `factor` times as long as it took, at least `atLeast`. A read begun
// as its connection is accepted counts in both.
class OtherWork
{
public:
    explicit OtherWork(bool counted, int factor = kOtherWorkWaitFactor, std::chrono::nanoseconds atLeast = {});
    ~OtherWork();
    OtherWork(const OtherWork&) = delete;
    OtherWork& operator=(const OtherWork&) = delete;

private:
    const bool m_counted;
    const int m_factor;
    const std::chrono::nanoseconds m_atLeast;
    const WorkPacer::Clock::time_point m_start;
};

} // namespace vorn::network::http::detail
