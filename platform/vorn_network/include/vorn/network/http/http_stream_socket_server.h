// vorn::network::http::HttpStreamSocketServer: an HTTP/1.1 server on an I/O thread that reads requests whole
// and hands each to its processor (from a message dispatcher) on the process's work pool, or, a camera's small
// request, runs it on its own thread.
//
//     MessageDispatcher dispatcher;                       // outlives the server
//     HttpStreamSocketServer server(&dispatcher, thread);
//     if (!server.bind(SocketAddress(HostAddress("192.0.2.5"), 0)) || !server.listen(128))
//         return fail();
//     announce(server.address());                         // the port the system picked
//     ...
//     server.pleaseStopSync();                            // no processor runs after this
//
// Rules of use (see also BasicPollable):
// - The server's thread does the I/O: accepting, reading, answering. Processors run on a lane of the work pool
//   (aio::WorkPool), one request at a time per server, so that a heavy request of one server never holds
//   another's behind it. Of the requests that wait, the camera's address (setCameraHost()) goes first; the
//   other addresses take turns, each address's requests in the order they were complete.
// - A request of the camera's address with a body of at most 16 KiB (the text of one step of a push's parse)
//   begins on the server's thread instead, when its turn comes: its steps run there for a step's time
//   (aio::WorkPool::kStepTarget), the rest of them on the lane. A camera's alarm then costs no hand-over to
//   the pool and back, two thread wake-ups that cost more than its processing. Such runs take a bounded share
//   of the thread, for all the servers of the thread: after each, the next waits a factor times as long as
//   it took (a little of such waits may be owed, so that requests that come together all run there), and
//   the requests meanwhile go to the pool. The factor and what may be owed are kOnThreadWaitFactor and
//   kOnThreadOwedAtMost of src/http/work_pacer.h, with their reasons.
// - pleaseStopSync() closes the listening socket and every connection, drops the requests that wait and the
//   rest of the one being processed, and waits for a processor's step that runs; when it returns, nothing of
//   the server runs. From within a processor it does not wait for that processor. pleaseStop() does not wait
//   for the step either.
// - Requests are read whole: a body above kMaxRequestBodySize is answered with 413 and the connection is
//   closed; a header above kMaxHeaderSize (a chunk's size line or a chunked body's trailer too) or malformed
//   HTTP with 400 and a close; a body in a transfer coding other than chunked (gzip, or chunked and gzip),
//   whose end the server cannot tell, with 501 and a close. A client that asks for "100 Continue" before it
//   sends a body (curl, for a body over 1 MiB) gets it. A request for which the dispatcher has no processor
//   is answered with 404.
// - Whoever reaches the port gets bounded time, connections and memory, and shares them with the other peer
//   addresses, so that peers which connect and stall, connect again and again or never read their answers
//   cannot keep a camera's pushes out:
//   - Time: a request must be complete kRequestTimeout after the accept (a connection's first request) or
//     after its first byte (a later one); a kept connection waits at most kIdleTimeout for its next request;
//     an answer must be taken within kRequestTimeout. Then the connection is closed. What waits meanwhile
//     in the system's send queue of a connection is bounded by kAnswerSendBufferSize.
//   - Connections: at most kMaxConnections. A new one beyond them closes, of the address that then holds the
//     most (the newcomer counted), the connection that has waited longest for progress (its accept, bytes of
//     a request received, an answer begun or written); never one whose request is with a processor. When
//     none is left, the new connection is closed.
//   - Accept queues: on a port the system picks (port 0), on Linux, the camera's address's connection
//     attempts wait in an accept queue of their own (a second listening socket that shares the port; the
//     system picks the socket by the attempt's source address), so that no flood of other addresses'
//     connections fills the queue in front of them: a full queue drops the camera's attempts, which its
//     system sends again only a second later, and then later still. Elsewhere one queue takes them all.
//   - Memory: what the server holds for requests not yet answered (read buffers, headers, bodies received or
//     waiting for their turn, buffers of refused requests being drained) is counted as it is allocated (a
//     large body's room in whole pages) and stays within kMaxHeldRequestBytes; bodies above
//     kMaxSmallBodySize leave kHeldBytesKeptForSmallRequests of it to the rest. A body's room grows with
//     what arrives, never ahead of it. Bytes the bound would refuse are taken from the address that holds
//     the most, if it holds more than the requester's would with them: its connection that has waited
//     longest for progress is closed. Only when none is left is the requester's connection closed.
//   - The servers of one process hold at most kMaxProcessHeldRequestBytes beyond kHeldBytesKeptPerServer
//     each.
//   - Reads: the connections of other addresses than the camera's begin one read (up to 16 KiB) of each
//     server per turn of its thread (the handlers queued on the thread when the turn began), in the order
//     they came to read; so peers that keep many connections sending hold the thread that serves other
//     cameras a bounded time per turn. The camera's connections read as their bytes come.
//   - Time of the thread: the work of other addresses' connections on a thread (their accepts, their reads
//     begun, the bytes of each read handled), of all the servers of that thread, takes a bounded share of
//     it: after each piece of it they begin no read, and their server no accept, for a factor times as long
//     as it took, a larger one after a piece of a read, an accept counted as at least a least cost (what a
//     connection accepted and closed costs the process in all, the kernel's work for it counted, is mostly
//     outside the piece). The factors and the least cost are kOtherWorkWaitFactor, kOtherReadWaitFactor and
//     kOtherAcceptCostAtLeast of src/http/work_pacer.h, with their reasons and the share they leave. Peers
//     that would keep a thread busy, sending or connecting, leave it to the other cameras' pushes for most
//     of its time, and peers that send without end are read slowly, so that they send slowly; the camera's
//     own connections are not held back once accepted. The pacing reads steady_clock; the library's tests
//     give a thread's pacing a clock of their own (setPacingClockForTests()).
//   - The camera's own address keeps kConnectionsKeptForCamera connections and kHeldBytesKeptForCamera bytes
//     outside all these bounds, and no connection of it is closed for another address; beyond them it
//     shares the rest as any address. An address's entry keeps what it had when its first connection came.
//   The server does not check who sends: whoever reaches the port is served as a camera would be.
// - Connections are kept alive between requests unless the client asks otherwise.
// - A failed accept (no file descriptor left) is tried again every kAcceptRetryDelay and logged once. Every
//   time-out runs on the ScaledClock.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <vorn/network/aio/basic_pollable.h>
#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/message_dispatcher.h>
#include <vorn/network/http/pacing_clock.h>
#include <vorn/network/socket_address.h>
#include <vorn/utils/system_error.h>

namespace vorn::network::http {

class HttpStreamSocketServer : public aio::BasicPollable
{
public:
    // Cameras push JSON events with a few pictures: far below this, which bounds what one request can make
    // the server hold.
    static constexpr std::size_t kMaxRequestBodySize = 16 * 1024 * 1024;
    // Bounds what a peer can make the server buffer before the body, and for a chunk's size line or the
    // trailer of a chunked body.
    static constexpr std::size_t kMaxHeaderSize = 64 * 1024;
    // A camera's push connection kept alive that says nothing for this long is gone; its socket is released.
    static constexpr std::chrono::seconds kIdleTimeout{120};
    // The time a request has to be complete: a camera sends a push of a few MB within a second on a LAN, and a
    // body at kMaxRequestBodySize within 14 s even at 10 Mbit/s; a peer slower than that holds a connection
    // and memory that pushes need.
    static constexpr std::chrono::seconds kRequestTimeout{20};
    static_assert(kRequestTimeout < kIdleTimeout, "a kept connection may wait longer than a request may take");
    // One device pushes over a handful of connections; more are a misbehaving peer.
    static constexpr std::size_t kMaxConnections = 64;
    // What requests not yet answered may make one server hold in all: three bodies at kMaxRequestBodySize at
    // once with room to spare, where a camera's structure push with its pictures takes a few MB.
    static constexpr std::size_t kMaxHeldRequestBytes = 64 * 1024 * 1024;
    // Of kMaxHeldRequestBytes, what bodies above kMaxSmallBodySize leave to the rest (read buffers, headers,
    // small bodies): peers that send large bodies and stall fill only the rest of the bound, and a camera's
    // alarm, which needs a few KiB, still gets through.
    static constexpr std::size_t kHeldBytesKeptForSmallRequests = 4 * 1024 * 1024;
    // A body up to this size is a push without pictures (an alarm is a few hundred bytes).
    static constexpr std::size_t kMaxSmallBodySize = 64 * 1024;
    static_assert(kMaxHeldRequestBytes - kHeldBytesKeptForSmallRequests >= 2 * kMaxRequestBodySize,
                  "room for two requests at both caps and more");
    // What the servers of one process (the receivers of all its cameras) may hold in all for requests not
    // yet answered, beyond kHeldBytesKeptPerServer each: a peer that finds the ports of many servers would
    // otherwise have each hold kMaxHeldRequestBytes. Room for a hundred cameras' structure pushes of a few
    // MB at once, and for four servers at their own bound.
    static constexpr std::size_t kMaxProcessHeldRequestBytes = 256 * 1024 * 1024;
    // What each server holds outside the process's bound: its camera's alarms, and a structure push of a
    // few hundred KiB, get room whatever the other servers hold.
    static constexpr std::size_t kHeldBytesKeptPerServer = 1024 * 1024;
    static_assert(kMaxProcessHeldRequestBytes >= kMaxHeldRequestBytes, "one server may fill its own bound");
    // What each server keeps for its camera's own address, outside kMaxConnections, kMaxHeldRequestBytes
    // and kMaxProcessHeldRequestBytes: the connections a camera pushes over at once, and room for two
    // bodies at kMaxRequestBodySize with their headers and read buffers, so that no flood from other
    // addresses and no other server's peers keep its pushes out.
    static constexpr std::size_t kConnectionsKeptForCamera = 8;
    static constexpr std::size_t kHeldBytesKeptForCamera = 2 * kMaxRequestBodySize + 2 * 1024 * 1024;
    // What the system keeps queued of the server's answers to a connection whose client does not read them
    // (it doubles this for its own bookkeeping). Left to itself it lets each connection's send queue grow to
    // megabytes (on Linux up to 4 MiB, on loopback at once), in the memory that every connection of the
    // machine shares, for each of a peer's connections: a push's answer is a few hundred bytes, and a larger
    // one still goes out, in more round trips.
    static constexpr int kAnswerSendBufferSize = 64 * 1024;
    // The pause after a failed accept: the connection stays in the backlog, and trying again at once would
    // keep the thread busy failing for as long as the cause lasts (a process out of file descriptors).
    static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

    // `dispatcher` is not owned and must outlive the server. `workPool`: where the processors run; null, the
    // process's.
    explicit HttpStreamSocketServer(AbstractMessageDispatcher* dispatcher, aio::AbstractAioThread* thread = nullptr,
                                    aio::WorkPool* workPool = nullptr);
    ~HttpStreamSocketServer() override;

    // Binds to an IP address (not a name); port 0 lets the system pick one. False, with the reason in
    // lastError(), when the address cannot be bound (for example one the machine does not have).
    bool bind(const SocketAddress& address);
    // Starts accepting. False when not bound or the system refuses.
    bool listen(int backlog);

    // Where the server's camera pushes from: the host of its URL, an IP address, or a name that the server
    // resolves on its thread (until it has, the address set before stays); an empty host sets none. From
    // any thread; set again when the host may have moved (a renewal of the camera's subscription).
    void setCameraHost(const HostAddress& host);

    // The bound address, with the port the system picked; empty before bind().
    SocketAddress address() const;
    SystemError::ErrorCode lastError() const;
    // What the server holds now for requests not yet answered (see kMaxHeldRequestBytes); from any thread.
    std::size_t heldRequestBytes() const;
    // What the servers of the process hold now beyond kHeldBytesKeptPerServer each; from any thread.
    static std::size_t processHeldRequestBytes();

    // For the library's own tests, not for use: the time-outs of a request (kRequestTimeout), of the wait of a
    // kept connection (kIdleTimeout) and of an answer (kRequestTimeout) replaced, from any thread, for each
    // one that starts afterwards. A test sets those it does not exercise far beyond its own length, so that
    // a busy machine cannot make them run out.
    void setTimeoutsForTests(std::chrono::milliseconds request, std::chrono::milliseconds idle,
                             std::chrono::milliseconds answer);

    // For the library's own tests, not for use: `clock` in place of the clock of the pacing of the server's
    // thread (the work whose share of the thread is bounded: of other addresses' connections, an accept, a read
    // begun, the bytes of a read handled; a camera's request run on the thread), from any thread, taking effect
    // on the server's thread. That pacing is the thread's, so the clock paces every server on that thread,
    // until a clock is set there again; servers on other threads keep theirs. Returns the clock it replaced,
    // which the test puts back before its servers go and their thread may serve another test's. The server's
    // timers wait on steady_clock: a test's clock here counts pieces (PacingClock::eachPiece) and keeps the
    // real time.
    PacingClock setPacingClockForTests(PacingClock clock);

    // For the library's own tests, not for use: the server's bookkeeping as its thread sees it between two
    // steps, checked against the connections it adds up. `fault` names the first sum found wrong.
    struct BookkeepingForTests
    {
        std::size_t admitted = 0; //< accepted connections handed to admission, admitted or closed at once
        std::size_t connections = 0;
        std::size_t addresses = 0;
        std::size_t waiting = 0;      //< complete requests that wait for their turn with the processors
        std::size_t readsWaiting = 0; //< connections of other addresses than the camera's that wait to read
        // How long from now other addresses' work on the server's thread waits; zero when it may run.
        std::chrono::nanoseconds otherWorkWaits{0};
        // What the last piece of other addresses' work on the server's thread counted as taking.
        std::chrono::nanoseconds otherWorkCounted{0};
        std::string cameraAddress; //< as the server has it; empty while none
        std::string fault;
    };
    BookkeepingForTests bookkeepingForTests();

protected:
    void stopWhileInAioThread() override;
    void stopOutsideAioThreadSync() override;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace vorn::network::http
