// How HttpStreamSocketServer hands its requests to the processors on the work pool: one server's heavy
// request holds no other server's behind it, a server's requests wait their turn counted in its bounds, the
// camera's go first, a large body's pages go back once it is processed, and a stop leaves nothing running.
#include <vorn/network/http/http_stream_socket_server.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/message_dispatcher.h>
#include <vorn/network/http/status_code.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/mapped_block.h>
#include <vorn/utils/scaled_clock.h>

#include "aio_test_helpers.h"
#include "raw_client.h"
#include "scoped_pacing_clock.h"

namespace vorn::network::http {
namespace {

using aio::test::Journal;
using aio::test::Signal;
using test::eachPieceCounted;
using test::postHeader;
using test::RawClient;
using test::ScopedPacingClock;
using vorn::testing::waitUntil;

constexpr std::size_t kMiB = 1024 * 1024;

// A server whose "/block" holds its processor until the test opens the gate, and whose other POSTs note
// their path and answer at once; its thread unpaced, unless a test gives it a clock of its own.
struct Receiver
{
    explicit Receiver(aio::AbstractAioThread* thread, aio::WorkPool* pool = nullptr, const char* host = "127.0.0.1")
        : server(&dispatcher, thread, pool)
    {
        dispatcher.registerRequestProcessorFunc("POST", "/block", [this] {
            return std::make_unique<CustomRequestHandler>([this](RequestContext, RequestProcessedHandler done) {
                journal.add("/block");
                blocked.set();
                opened.wait();
                done(RequestResult(StatusCode::ok));
            });
        });
        dispatcher.registerRequestProcessorFunc("POST", "", [this] {
            return std::make_unique<CustomRequestHandler>([this](RequestContext request, RequestProcessedHandler done) {
                journal.add(request.path);
                done(RequestResult(StatusCode::ok));
            });
        });
        EXPECT_TRUE(server.bind(SocketAddress(HostAddress(host), 0)));
        EXPECT_TRUE(server.listen(128));
    }

    std::uint16_t port() const { return server.address().port; }

    // Until `count` complete requests wait for their turn.
    bool waiting(std::size_t count)
    {
        return waitUntil([&] { return server.bookkeepingForTests().waiting == count; });
    }

    Journal journal;
    Signal<> blocked;
    Signal<> opened;
    MessageDispatcher dispatcher;
    HttpStreamSocketServer server;
    const ScopedPacingClock unpaced{server, test::unpaced()};
};

std::string post(const std::string& path, std::size_t size = 2)
{
    return postHeader(path, size) + std::string(size, 'b');
}

// A processor that holds its work pool's thread holds neither another server's requests, though both servers
// share one I/O thread, nor runs beside its own server's next request.
TEST(HttpServerWorkTest, AHeavyRequestOfOneServerHoldsNoOtherServersRequest)
{
    aio::AioThread thread;
    aio::WorkPool pool(2);
    // The heavy server's step holds a thread until the test opens it: were the other server's steps slow
    // enough to count as heavy (as in an instrumented build), they would wait for that thread.
    pool.setLongStepForTests(std::chrono::minutes(10));
    Receiver heavy(&thread, &pool);
    Receiver other(&thread, &pool);
    RawClient blocking(heavy.port());
    ASSERT_TRUE(blocking.send(post("/block")));
    ASSERT_TRUE(heavy.blocked.wait());
    RawClient next(heavy.port(), "127.0.0.2");
    ASSERT_TRUE(next.send(post("/next")));
    ASSERT_TRUE(heavy.waiting(1));

    RawClient alarm(other.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(alarm.send(post("/alarm")));
        EXPECT_EQ(alarm.readStatus(), StatusCode::ok) << "the other server's alarm waited behind the heavy one";
    }
    EXPECT_EQ(heavy.journal.all(), std::vector<std::string>{"/block"}) << "a second request of the server ran";

    heavy.opened.set();
    EXPECT_EQ(blocking.readStatus(), StatusCode::ok);
    EXPECT_EQ(next.readStatus(), StatusCode::ok);
    EXPECT_EQ(heavy.journal.all(), (std::vector<std::string>{"/block", "/next"}));
}

// Of the requests that wait, the camera's address goes first; the other addresses take turns, each with its
// requests in the order they were complete.
TEST(HttpServerWorkTest, TheCamerasRequestsGoFirstAndTheOtherAddressesTakeTurns)
{
    aio::AioThread thread;
    Receiver receiver(&thread);
    receiver.server.setCameraHost(HostAddress("127.0.0.1"));
    RawClient blocking(receiver.port(), "127.0.0.2");
    ASSERT_TRUE(blocking.send(post("/block")));
    ASSERT_TRUE(receiver.blocked.wait());
    struct Push
    {
        const char* from;
        const char* path;
    };
    const Push pushes[] = {
        {"127.0.0.2", "/a1"}, {"127.0.0.3", "/b1"}, {"127.0.0.2", "/a2"},
        {"127.0.0.3", "/b2"}, {"127.0.0.1", "/c1"}, {"127.0.0.1", "/c2"},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const Push& push : pushes) {
        clients.push_back(std::make_unique<RawClient>(receiver.port(), push.from));
        ASSERT_TRUE(clients.back()->send(post(push.path)));
        ASSERT_TRUE(receiver.waiting(clients.size())) << push.path;
    }
    receiver.opened.set();
    for (const auto& client : clients)
        EXPECT_EQ(client->readStatus(), StatusCode::ok);
    EXPECT_EQ(receiver.journal.all(), (std::vector<std::string>{"/block", "/c1", "/c2", "/a1", "/b1", "/a2", "/b2"}));
    EXPECT_EQ(receiver.server.bookkeepingForTests().fault, "");
}

// Turns of a server's thread, counted by a task that queues itself again behind whatever the thread has
// queued, until `expected` complete requests wait for the server's processor (held meanwhile): the turns
// at which the first and the last of them were complete.
struct TurnCount
{
    TurnCount(aio::AioThread& thread, HttpStreamSocketServer& server, std::size_t expected)
        : thread(thread)
        , server(server)
        , expected(expected)
    {}

    void turn()
    {
        ++turns;
        const std::size_t waiting = server.bookkeepingForTests().waiting; // on its thread: at once
        if (firstComplete == 0 && waiting > 0)
            firstComplete = turns;
        if (waiting >= expected || turns == kMaxTurns) {
            lastComplete = turns;
            return done.set();
        }
        thread.post([this] { turn(); });
    }

    static constexpr int kMaxTurns = 100000;
    aio::AioThread& thread;
    HttpStreamSocketServer& server;
    const std::size_t expected;
    int turns = 0;
    int firstComplete = 0;
    int lastComplete = 0;
    Signal<> done;
};

// The connections of other addresses than the camera's begin one read of a few kilobytes a turn of the
// server's thread, the server's as a whole, however many keep sending, while the camera's connection reads
// as its bytes come: its push is complete in the first turns, and the peers' requests take a turn for each
// of their reads.
TEST(HttpServerWorkTest, OtherAddressesReadOnceATurnAndTheCamerasPushGoesAhead)
{
    constexpr std::size_t kPeers = 16;
    constexpr std::size_t kBody = 64 * 1024; // a few reads of a peer
    aio::AioThread thread;
    Receiver receiver(&thread);
    receiver.server.setCameraHost(HostAddress("127.0.0.1"));
    RawClient blocking(receiver.port(), "127.0.0.3");
    ASSERT_TRUE(blocking.send(post("/block")));
    ASSERT_TRUE(receiver.blocked.wait());
    std::vector<std::unique_ptr<RawClient>> peers;
    for (std::size_t i = 0; i < kPeers; ++i)
        peers.push_back(std::make_unique<RawClient>(receiver.port(), "127.0.0.2"));
    ASSERT_TRUE(waitUntil([&] { return receiver.server.bookkeepingForTests().connections == kPeers + 1; }));

    // With the thread held, every peer's request and the camera's push arrive at once.
    Signal<> held;
    Signal<> released;
    thread.post([&] {
        held.set();
        released.wait();
    });
    ASSERT_TRUE(held.wait());
    for (const auto& peer : peers)
        ASSERT_TRUE(peer->send(post("/peer", kBody)));
    RawClient camera(receiver.port());
    ASSERT_TRUE(camera.send(post("/alarm")));
    TurnCount count(thread, receiver.server, kPeers + 1);
    thread.post([&] { count.turn(); });
    released.set();
    ASSERT_TRUE(count.done.wait());

    EXPECT_LE(count.firstComplete, 8) << "the camera's push waited behind the peers' reads";
    EXPECT_GE(count.lastComplete, static_cast<int>(kPeers * kBody / (16 * 1024)))
        << "the peers' connections read more than once a turn";
    EXPECT_LT(count.lastComplete, TurnCount::kMaxTurns) << "not every request was read";
    receiver.opened.set();
    EXPECT_EQ(camera.readStatus(), StatusCode::ok);
    for (const auto& peer : peers)
        EXPECT_EQ(peer->readStatus(), StatusCode::ok);
    EXPECT_EQ(receiver.journal.all().at(1), "/alarm");
    EXPECT_EQ(receiver.server.bookkeepingForTests().fault, "");
}

// The work of other addresses' connections on a thread (their accepts and reads) waits five times as long as
// it took (a read's forty times, see below) before their next read, or their server's next accept, for all
// the servers of the thread at once: with each piece of it counted as taking minutes, a peer's request of a
// few reads, the next connection to its server and another server's peer on the same thread wait, while that
// server's camera and a peer of a server on another thread are served; counted as taking a millisecond, the
// peers' requests go through.
TEST(HttpServerWorkTest, OtherAddressesWorkASixthOfTheirThreadAtMost)
{
    {
        aio::AioThread thread;
        aio::AioThread otherThread;
        Receiver first(&thread);
        Receiver second(&thread);
        Receiver elsewhere(&otherThread);
        const ScopedPacingClock minutes(first.server, eachPieceCounted(std::chrono::minutes(10))); // and second's
        const ScopedPacingClock elsewhereMinutes(elsewhere.server, eachPieceCounted(std::chrono::minutes(10)));
        second.server.setCameraHost(HostAddress("127.0.0.1"));

        RawClient peer(first.port(), "127.0.0.2");
        ASSERT_TRUE(peer.send(post("/peer", 64 * 1024)));
        ASSERT_TRUE(waitUntil([&] { return first.server.bookkeepingForTests().readsWaiting == 1; }))
            << "the peer's connection did not wait for the thread after its first read";
        RawClient camera(second.port());
        ASSERT_TRUE(waitUntil([&] { return second.server.bookkeepingForTests().connections == 1; }));
        RawClient secondPeer(second.port(), "127.0.0.2");
        ASSERT_TRUE(secondPeer.send(post("/peer")));
        RawClient latePeer(first.port(), "127.0.0.4"); // not accepted before the thread's time allows
        ASSERT_TRUE(camera.send(post("/alarm")));
        EXPECT_EQ(camera.readStatus(), StatusCode::ok);
        RawClient elsewherePeer(elsewhere.port(), "127.0.0.2");
        ASSERT_TRUE(elsewherePeer.send(post("/peer")));
        EXPECT_EQ(elsewherePeer.readStatus(), StatusCode::ok) << "a peer of another thread waited";
        ASSERT_TRUE(waitUntil([&] { return second.server.bookkeepingForTests().readsWaiting == 1; }))
            << "the other server's peer read on the thread's time";

        // Many turns of the thread later, the peers still wait.
        std::atomic<int> turns{0};
        Signal<> turned;
        std::function<void()> turn = [&] {
            if (++turns == 1000)
                return turned.set();
            thread.post([&] { turn(); });
        };
        thread.post([&] { turn(); });
        ASSERT_TRUE(turned.wait());
        for (Receiver* receiver : {&first, &second}) {
            const auto bookkeeping = receiver->server.bookkeepingForTests();
            EXPECT_EQ(bookkeeping.readsWaiting, 1u);
            EXPECT_EQ(bookkeeping.fault, "");
        }
        EXPECT_EQ(first.server.bookkeepingForTests().admitted, 1u) << "a peer's accept did not wait";
        EXPECT_EQ(second.server.bookkeepingForTests().admitted, 2u);
        EXPECT_EQ(first.journal.all(), std::vector<std::string>{});
        EXPECT_EQ(second.journal.all(), std::vector<std::string>{"/alarm"});
    }

    aio::AioThread thread;
    Receiver first(&thread);
    Receiver second(&thread);
    const ScopedPacingClock millisecond(first.server, eachPieceCounted(std::chrono::milliseconds(1)));
    RawClient peer(first.port(), "127.0.0.2");
    RawClient secondPeer(second.port(), "127.0.0.3");
    ASSERT_TRUE(peer.send(post("/peer", 64 * 1024)));
    ASSERT_TRUE(secondPeer.send(post("/peer", 64 * 1024)));
    EXPECT_EQ(peer.readStatus(), StatusCode::ok);
    EXPECT_EQ(secondPeer.readStatus(), StatusCode::ok);
}

// A clock given to a server paces its thread, and so every server on that thread, until it is set back, and no
// server on another thread: with each piece counted as a millisecond on one thread, a peer's accept counts as
// that on both its servers, and on another thread's as the clock there counts it (unpaced: as nothing); set
// back, the thread's pieces count as they did before.
TEST(HttpServerWorkTest, APacingClockPacesTheServersOfItsThreadOnly)
{
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    aio::AioThread thread;
    aio::AioThread otherThread;
    Receiver given(&thread);
    Receiver sameThread(&thread);
    Receiver elsewhere(&otherThread);
    std::vector<std::unique_ptr<RawClient>> peers;
    // What the accept of another address's new connection to `receiver` counted as taking.
    const auto acceptCounted = [&](Receiver& receiver) {
        const std::size_t admitted = receiver.server.bookkeepingForTests().admitted;
        peers.push_back(std::make_unique<RawClient>(receiver.port(), "127.0.0.2"));
        EXPECT_TRUE(waitUntil([&] { return receiver.server.bookkeepingForTests().admitted == admitted + 1; }));
        return receiver.server.bookkeepingForTests().otherWorkCounted;
    };
    {
        const ScopedPacingClock millisecond(given.server, eachPieceCounted(milliseconds(1)));
        EXPECT_EQ(acceptCounted(given), milliseconds(1));
        EXPECT_EQ(acceptCounted(sameThread), milliseconds(1)) << "another server of the thread";
        EXPECT_EQ(acceptCounted(elsewhere), nanoseconds(0)) << "a server of another thread";
    }
    EXPECT_EQ(acceptCounted(sameThread), nanoseconds(0)) << "the clock stayed";
    EXPECT_EQ(acceptCounted(elsewhere), nanoseconds(0));
}

// Other addresses' reads wait forty times as long as they took, their accepts five times: with each piece of
// their work counted as taking a minute, a connection of another address that sends nothing (its accept, and
// the read it begins) holds their next work on the thread 45 minutes, and one whose request comes in one read
// 85 (the bytes of that read handled); the camera's connection holds nothing.
TEST(HttpServerWorkTest, OtherAddressesReadsWaitLongerThanTheirAccepts)
{
    using std::chrono::minutes;
    struct Row
    {
        const char* name;
        const char* from;
        std::optional<std::string> request;
        minutes waits;
    };
    const Row rows[] = {
        {"another address's idle connection", "127.0.0.2", std::nullopt, minutes(45)},
        {"another address's request in one read", "127.0.0.2", post("/peer"), minutes(85)},
        {"the camera's request", "127.0.0.1", post("/alarm"), minutes(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        aio::AioThread thread; // a thread of its own: its time is untouched
        Receiver receiver(&thread);
        const ScopedPacingClock minute(receiver.server, eachPieceCounted(minutes(1)));
        receiver.server.setCameraHost(HostAddress("127.0.0.1"));
        RawClient client(receiver.port(), row.from);
        ASSERT_TRUE(waitUntil([&] { return receiver.server.bookkeepingForTests().admitted == 1; }));
        if (row.request) {
            ASSERT_TRUE(client.send(*row.request));
            EXPECT_EQ(client.readStatus(), StatusCode::ok);
        }
        const auto bookkeeping = receiver.server.bookkeepingForTests();
        EXPECT_LE(bookkeeping.otherWorkWaits, row.waits);
        // Less the time the test took since (minutes would be a hang).
        EXPECT_GE(bookkeeping.otherWorkWaits, std::max(row.waits - minutes(10), minutes(0)));
        EXPECT_EQ(bookkeeping.fault, "");
    }
}

// Other addresses' accepts wait for their share of the thread, and the camera's connections do not wait
// behind them: with each piece of other addresses' work counted as a minute, a flood of another address's
// connections waits in the system's queue for an hour, while the camera's push is answered, from the address
// set anew as well, over IPv6 to a server that takes both families too.
TEST(HttpServerWorkTest, TheCamerasConnectionsWaitBehindNoOtherAddressesAccepts)
{
    struct Row
    {
        const char* name;
        const char* host;                     //< where the server listens
        std::vector<const char*> cameraHosts; //< set one after the other
        const char* camera;
        const char* flood;
    };
    const Row rows[] = {
        {"IPv4", "127.0.0.1", {"127.0.0.1"}, "127.0.0.1", "127.0.0.2"},
        {"the camera's address set anew", "127.0.0.1", {"127.0.0.5", "127.0.0.3"}, "127.0.0.3", "127.0.0.2"},
        {"IPv6, the flood over IPv4", "::", {"::1"}, "::1", "127.0.0.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        aio::AioThread thread;
        Receiver receiver(&thread, nullptr, row.host);
        const ScopedPacingClock minute(receiver.server, eachPieceCounted(std::chrono::minutes(1)));
        for (const char* host : row.cameraHosts)
            receiver.server.setCameraHost(HostAddress(host));
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 4; ++i)
            flood.push_back(std::make_unique<RawClient>(receiver.port(), row.flood));
        ASSERT_TRUE(waitUntil([&] { return receiver.server.bookkeepingForTests().admitted == 1; }));

        RawClient camera(receiver.port(), row.camera);
        ASSERT_TRUE(camera.connected());
        ASSERT_TRUE(camera.send(post("/alarm")));
        EXPECT_EQ(camera.readStatus(), StatusCode::ok) << "the camera's connection waited behind the flood";
        const auto bookkeeping = receiver.server.bookkeepingForTests();
        EXPECT_EQ(bookkeeping.admitted, 2u) << "the flood's accepts did not wait";
        EXPECT_EQ(bookkeeping.fault, "");
        EXPECT_EQ(receiver.journal.all(), std::vector<std::string>{"/alarm"});
    }
}

// An accept of another address's connection counts as taking at least 100 us, whatever the piece timed took
// (the handshake, the accept in the reactor and the close are outside it); its reads count as they took.
TEST(HttpServerWorkTest, OtherAddressesAcceptsCountAsTakingAtLeastATenthOfAMillisecond)
{
    using std::chrono::microseconds;
    using std::chrono::nanoseconds;
    aio::AioThread thread;
    Receiver receiver(&thread);
    const ScopedPacingClock nanosecond(receiver.server, eachPieceCounted(nanoseconds(1)));
    receiver.server.setCameraHost(HostAddress("127.0.0.1"));
    RawClient peer(receiver.port(), "127.0.0.2");
    ASSERT_TRUE(waitUntil([&] { return receiver.server.bookkeepingForTests().admitted == 1; }));
    EXPECT_EQ(receiver.server.bookkeepingForTests().otherWorkCounted, microseconds(100)) << "the accept";
    ASSERT_TRUE(peer.send(post("/peer")));
    EXPECT_EQ(peer.readStatus(), StatusCode::ok);
    const auto bookkeeping = receiver.server.bookkeepingForTests();
    EXPECT_EQ(bookkeeping.otherWorkCounted, nanoseconds(1)) << "the bytes of a read handled";
    EXPECT_EQ(bookkeeping.fault, "");
}

// A camera's request whose body fits a step of a push's parse runs on its server's thread, which spares it the
// hand-over to the work pool and back; the camera's larger requests and other addresses' requests go to the
// pool, and so do the camera's small ones once such runs have taken a quarter of the thread: with each run
// counted as taking minutes, the next request goes to the pool.
TEST(HttpServerWorkTest, ACamerasSmallRequestsRunOnItsThreadForAQuarterOfItAtMost)
{
    using std::chrono::nanoseconds;
    constexpr std::size_t kStepText = 16 * 1024;
    struct Row
    {
        const char* name;
        const char* from;
        std::size_t body;
        nanoseconds cost;
        std::vector<std::string> where;
    };
    const Row rows[] = {
        {"the camera's small requests", "127.0.0.1", 2, nanoseconds(0), {"thread", "thread", "thread"}},
        {"the camera's at a step's text", "127.0.0.1", kStepText, nanoseconds(0), {"thread", "thread", "thread"}},
        {"the camera's beyond it", "127.0.0.1", kStepText + 1, nanoseconds(0), {"pool", "pool", "pool"}},
        {"another address's", "127.0.0.2", 2, nanoseconds(0), {"pool", "pool", "pool"}},
        {"the camera's past its share", "127.0.0.1", 2, std::chrono::minutes(10), {"thread", "pool", "pool"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> where; //< outlives the server whose processor fills it
        aio::AioThread thread;          // a thread of its own: its share is untouched
        Receiver receiver(&thread);
        const ScopedPacingClock cost(receiver.server, eachPieceCounted(row.cost));
        receiver.dispatcher.registerRequestProcessorFunc("POST", "/where", [&] {
            return std::make_unique<CustomRequestHandler>([&](RequestContext, RequestProcessedHandler done) {
                where.push_back(receiver.server.isInSelfThread() ? "thread" : "pool");
                done(RequestResult(StatusCode::ok));
            });
        });
        receiver.server.setCameraHost(HostAddress("127.0.0.1"));
        RawClient client(receiver.port(), row.from);
        for (std::size_t i = 0; i < row.where.size(); ++i) {
            ASSERT_TRUE(client.send(post("/where", row.body)));
            ASSERT_EQ(client.readStatus(), StatusCode::ok);
        }
        EXPECT_EQ(where, row.where);
        EXPECT_EQ(receiver.server.bookkeepingForTests().fault, "");
    }
}

// A camera's request run on its server's thread ends as one on the pool: a processor that throws is answered
// 500 and the next request is served; one that stops its server ends there, and no step of it runs after the
// stop, on the thread or on the pool; one that deletes its server leaves nothing of it used.
TEST(HttpServerWorkTest, ACamerasRequestOnItsThreadEndsAsOnThePool)
{
    aio::AioThread thread;
    aio::WorkPool pool(1);
    Journal journal;
    MessageDispatcher dispatcher;
    HttpStreamSocketServer server(&dispatcher, &thread, &pool);
    const ScopedPacingClock unpaced(server, test::unpaced()); // and `owned`'s below, on the same thread
    dispatcher.registerRequestProcessorFunc("POST", "/throw", [&] {
        return std::make_unique<CustomRequestHandler>([&](RequestContext, RequestProcessedHandler) {
            journal.add(server.isInSelfThread() ? "throw on the thread" : "throw on the pool");
            throw std::runtime_error("a processor's fault");
        });
    });
    dispatcher.registerRequestProcessorFunc("POST", "/ok", [&] {
        return std::make_unique<CustomRequestHandler>([&](RequestContext, RequestProcessedHandler done) {
            journal.add("ok");
            done(RequestResult(StatusCode::ok));
        });
    });
    dispatcher.registerRequestProcessorFunc("POST", "/stop", [&] {
        return std::make_unique<SlicedRequestHandler>([&](RequestContext, RequestProcessedHandler done) {
            return [&, step = 0, done = std::move(done)]() mutable {
                journal.add("step " + std::to_string(++step));
                if (step == 1)
                    server.pleaseStopSync();
                if (step < 3)
                    return true;
                done(RequestResult(StatusCode::ok));
                return false;
            };
        });
    });
    ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
    ASSERT_TRUE(server.listen(128));
    server.setCameraHost(HostAddress("127.0.0.1"));
    RawClient client(server.address().port);
    ASSERT_TRUE(client.send(post("/throw")));
    EXPECT_EQ(client.readStatus(), StatusCode::internalServerError);
    ASSERT_TRUE(client.send(post("/ok")));
    EXPECT_EQ(client.readStatus(), StatusCode::ok);

    RawClient stopper(server.address().port);
    ASSERT_TRUE(stopper.send(post("/stop")));
    EXPECT_EQ(stopper.readStatus(), 0) << "the connection outlived the stop";
    // A step posted to the pool's one thread before this lane's task would run before it.
    aio::WorkPool::Lane later(&pool);
    Signal<> ran;
    later.post([&] {
        ran.set();
        return false;
    });
    ASSERT_TRUE(ran.wait());
    thread.executeSync([] {});
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"throw on the thread", "ok", "step 1"}));

    // A processor that deletes its server.
    MessageDispatcher ownDispatcher;
    auto owned = std::make_unique<HttpStreamSocketServer>(&ownDispatcher, &thread, &pool);
    ownDispatcher.registerRequestProcessorFunc("POST", "/delete", [&] {
        return std::make_unique<CustomRequestHandler>([&](RequestContext, RequestProcessedHandler) {
            owned.reset();
            journal.add("deleted");
        });
    });
    ASSERT_TRUE(owned->bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
    ASSERT_TRUE(owned->listen(128));
    owned->setCameraHost(HostAddress("127.0.0.1"));
    RawClient deleter(owned->address().port);
    ASSERT_TRUE(deleter.send(post("/delete")));
    EXPECT_EQ(deleter.readStatus(), 0);
    thread.executeSync([] {});
    EXPECT_EQ(journal.all().back(), "deleted");
}

// Complete requests that wait for their turn stay in the server's count until they are answered, so that
// they cannot pile up beyond its bound: a request whose bytes the bound would refuse takes the room from
// the address whose waiting requests hold the most, and the one it loses is never processed.
TEST(HttpServerWorkTest, WaitingRequestsCountInTheBoundAndGiveUpTheirRoom)
{
    const utils::ScopedTimeScale slow(100); // no request time-out runs out while the bodies are sent
    constexpr std::size_t kBody = 13 * kMiB;
    constexpr std::size_t kLargeBodies =
        HttpStreamSocketServer::kMaxHeldRequestBytes - HttpStreamSocketServer::kHeldBytesKeptForSmallRequests;
    constexpr int kWaiting = 4;
    static_assert(kWaiting * kBody < kLargeBodies && (kWaiting + 1) * kBody > kLargeBodies);
    aio::AioThread thread;
    Receiver receiver(&thread);
    RawClient blocking(receiver.port(), "127.0.0.2");
    ASSERT_TRUE(blocking.send(post("/block")));
    ASSERT_TRUE(receiver.blocked.wait());

    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<RawClient>(receiver.port(), "127.0.0.2"));
        ASSERT_TRUE(waiting.back()->send(post("/w" + std::to_string(i), kBody)));
        ASSERT_TRUE(receiver.waiting(waiting.size()));
    }
    EXPECT_GE(receiver.server.heldRequestBytes(), kWaiting * kBody) << "the waiting bodies are not counted";

    RawClient newcomer(receiver.port(), "127.0.0.3");
    ASSERT_TRUE(newcomer.send(post("/new", kBody)));
    EXPECT_TRUE(waiting.front()->closedAt()) << "the oldest waiting request of the address that holds the most";
    ASSERT_TRUE(receiver.waiting(kWaiting));
    EXPECT_LE(receiver.server.heldRequestBytes(), HttpStreamSocketServer::kMaxHeldRequestBytes);

    receiver.opened.set();
    for (std::size_t i = 1; i < waiting.size(); ++i)
        EXPECT_EQ(waiting[i]->readStatus(), StatusCode::ok);
    EXPECT_EQ(newcomer.readStatus(), StatusCode::ok);
    // The addresses take turns: the newcomer's between the first and the second of the others.
    EXPECT_EQ(receiver.journal.all(), (std::vector<std::string>{"/block", "/w1", "/new", "/w2", "/w3"}));
    blocking.close();
    newcomer.close();
    waiting.clear();
    EXPECT_TRUE(waitUntil([&] { return receiver.server.heldRequestBytes() == 0; }));
}

// A large body reaches its processor in pages mapped for it, which are the system's again once the processor
// has dropped it: no heap keeps them.
TEST(HttpServerWorkTest, ALargeBodysPagesGoBackOnceItIsProcessed)
{
    aio::AioThread thread;
    MessageDispatcher dispatcher;
    std::atomic<bool> mapped{false};
    dispatcher.registerRequestProcessorFunc("POST", "/push", [&] {
        return std::make_unique<CustomRequestHandler>([&](RequestContext request, RequestProcessedHandler done) {
            mapped = request.body.isMapped() && request.body.size() == HttpStreamSocketServer::kMaxRequestBodySize;
            done(RequestResult(StatusCode::ok));
        });
    });
    HttpStreamSocketServer server(&dispatcher, &thread);
    const ScopedPacingClock unpaced(server, test::unpaced());
    ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
    ASSERT_TRUE(server.listen(128));
    const std::size_t before = utils::MappedBlock::libraryBytes();
    RawClient client(server.address().port);
    ASSERT_TRUE(client.send(post("/push", HttpStreamSocketServer::kMaxRequestBodySize)));
    EXPECT_EQ(client.readStatus(), StatusCode::ok);
    EXPECT_TRUE(mapped);
    EXPECT_TRUE(waitUntil([&] { return utils::MappedBlock::libraryBytes() <= before; }))
        << utils::MappedBlock::libraryBytes() - before << " bytes of pages kept";
}

// A stop while a request is between two steps of its processing and others wait: it waits for the step that
// runs, and afterwards no step of that request, nor any request that waited, runs. From within a processor
// of its own server, a stop does not wait for that processor.
TEST(HttpServerWorkTest, AStopWaitsForTheRunningStepAndNothingRunsAfterIt)
{
    aio::AioThread thread;
    Journal journal;
    Signal<> inSecondStep;
    Signal<> opened;
    MessageDispatcher dispatcher;
    HttpStreamSocketServer server(&dispatcher, &thread);
    const ScopedPacingClock unpaced(server, test::unpaced());
    dispatcher.registerRequestProcessorFunc("POST", "/sliced", [&] {
        return std::make_unique<SlicedRequestHandler>([&](RequestContext request, RequestProcessedHandler done) {
            journal.add(request.path + " taken");
            return [&, step = 0, done = std::move(done)]() mutable {
                journal.add("step " + std::to_string(++step));
                if (step == 2) {
                    inSecondStep.set();
                    opened.wait();
                }
                if (step < 5)
                    return true;
                done(RequestResult(StatusCode::ok));
                return false;
            };
        });
    });
    dispatcher.registerRequestProcessorFunc("POST", "/stop", [&] {
        return std::make_unique<CustomRequestHandler>([&](RequestContext, RequestProcessedHandler done) {
            server.pleaseStopSync();
            journal.add("stopped from within");
            done(RequestResult(StatusCode::ok));
        });
    });
    ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
    ASSERT_TRUE(server.listen(128));
    RawClient sliced(server.address().port);
    ASSERT_TRUE(sliced.send(post("/sliced")));
    ASSERT_TRUE(inSecondStep.wait());
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::make_unique<RawClient>(server.address().port));
        ASSERT_TRUE(waiting.back()->send(post("/sliced")));
    }
    ASSERT_TRUE(waitUntil([&] { return server.bookkeepingForTests().waiting == 2; }));

    auto stopped = std::async(std::launch::async, [&] { server.pleaseStopSync(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the stop did not wait for the running step";
    opened.set();
    stopped.get();
    const std::vector<std::string> atStop = journal.all();
    EXPECT_EQ(atStop, (std::vector<std::string>{"/sliced taken", "step 1", "step 2"}));
    EXPECT_EQ(sliced.readStatus(), 0) << "the stopped request was answered";
    for (const auto& client : waiting)
        EXPECT_EQ(client->readStatus(), 0);
    thread.executeSync([] {});
    EXPECT_EQ(journal.all(), atStop) << "a step ran after the stop";

    // Listening again, a processor stops its own server.
    ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
    ASSERT_TRUE(server.listen(128));
    RawClient stopper(server.address().port);
    ASSERT_TRUE(stopper.send(post("/stop")));
    EXPECT_EQ(stopper.readStatus(), 0) << "the connection outlived the stop";
    EXPECT_TRUE(waitUntil([&] { return journal.all().back() == "stopped from within"; }));
}

} // namespace
} // namespace vorn::network::http
