// A clock of the test's own for the pacing of an HttpStreamSocketServer's thread, for as long as the object
// lives: then the clock that thread's pacing had (see HttpStreamSocketServer::setPacingClockForTests()). It
// paces every server on that thread, not those of other threads.
//
//     aio::AioThread thread;
//     HttpStreamSocketServer server(&dispatcher, &thread);
//     const test::ScopedPacingClock unpaced(server, test::unpaced()); // after the server: it goes first
//
// The library's tests give each of their servers unpaced(), so that the rules they test, and the turns they
// count, are not paced by the time their work took; those that test the pace count each piece as a cost of
// their own (eachPieceCounted()). Several on one thread end in the reverse order of their making.
#pragma once

#include <chrono>
#include <utility>

#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/network/http/pacing_clock.h>

namespace vorn::network::http::test {

// Each piece of paced work counted as taking `cost` (at least the least cost of its kind); zero turns the waits
// off entirely.
inline PacingClock eachPieceCounted(std::chrono::nanoseconds cost)
{
    return PacingClock{.eachPiece = cost};
}

// No piece of work waits for another.
inline PacingClock unpaced()
{
    return eachPieceCounted(std::chrono::nanoseconds(0));
}

class ScopedPacingClock
{
public:
    // `server` outlives the object.
    ScopedPacingClock(HttpStreamSocketServer& server, PacingClock clock)
        : m_server(server)
        , m_was(server.setPacingClockForTests(std::move(clock)))
    {}
    ~ScopedPacingClock() { m_server.setPacingClockForTests(std::move(m_was)); }
    ScopedPacingClock(const ScopedPacingClock&) = delete;
    ScopedPacingClock& operator=(const ScopedPacingClock&) = delete;

private:
    HttpStreamSocketServer& m_server;
    PacingClock m_was;
};

} // namespace vorn::network::http::test
