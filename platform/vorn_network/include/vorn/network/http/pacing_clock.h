// vorn::network::http::PacingClock: what the HTTP server's pacing of its thread reads (the share of the thread
// that other addresses' work and the camera's requests run there take, see HttpStreamSocketServer): the time,
// and what a piece of work from its start to its end counts as taking. The real one, made by default, reads
// steady_clock and counts a piece as long as it took, at least the least cost of its kind. A test gives the
// pacing of a server's thread one of its own (HttpStreamSocketServer::setPacingClockForTests()):
//
//     PacingClock unpaced{.eachPiece = std::chrono::nanoseconds(0)};      // no piece waits at all
//     PacingClock slow{.eachPiece = std::chrono::minutes(1)};              // each piece counts as a minute
//     PacingClock driven{.time = [&] { return testNow; }};                 // a WorkPacer's own tests only
//
// A clock is a value: whoever reads it keeps a copy. `time` runs on the thread that reads the clock. A server
// arms real timers at the times its pacing gives, so a server's tests count pieces (`eachPiece`) and leave
// `time` empty.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace vorn::network::http {

struct PacingClock
{
    using Clock = std::chrono::steady_clock;

    // The time; empty: steady_clock's.
    std::function<Clock::time_point()> time = {};
    // What every piece counts as taking, whatever it took; empty: as long as it took. Zero (or less) turns
    // the waits off entirely; another cost counts as at least the least cost of the piece's kind.
    std::optional<std::chrono::nanoseconds> eachPiece = {};

    Clock::time_point now() const { return time ? time() : Clock::now(); }

    // What a piece from `start` to `end` counts as taking, where a piece of its kind counts as at least
    // `atLeast`.
    std::chrono::nanoseconds counted(Clock::time_point start, Clock::time_point end,
                                     std::chrono::nanoseconds atLeast) const
    {
        if (eachPiece && *eachPiece <= std::chrono::nanoseconds(0))
            return std::chrono::nanoseconds(0);
        return std::max(eachPiece ? *eachPiece : std::chrono::nanoseconds(end - start), atLeast);
    }
};

} // namespace vorn::network::http
