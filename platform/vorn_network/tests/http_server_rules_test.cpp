// Tests of the rules by which HttpStreamSocketServer shares its places, its held bytes and its time among the
// addresses that reach it, each seen from outside through peers on addresses of their own: which connection
// makes room for a new one or for a request's bytes, and when none does; what counts as progress; when an
// answer may still go out; what each server keeps for its camera while the process's bound is full; and
// that an address which leaves leaves nothing behind.
#include <vorn/network/http/http_stream_socket_server.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/message_dispatcher.h>
#include <vorn/network/http/request_handler.h>
#include <vorn/network/http/status_code.h>
#include <vorn/testing/allocation_count.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/scaled_clock.h>

#include "raw_client.h"
#include "scoped_pacing_clock.h"

namespace vorn::network::http {
namespace {

using Clock = utils::ScaledClock;
using test::postHeader;
using test::RawClient;
using Clients = std::vector<std::unique_ptr<RawClient>>;
using vorn::testing::waitUntil;

constexpr std::size_t kFull = HttpStreamSocketServer::kMaxConnections;
constexpr std::size_t kCap = HttpStreamSocketServer::kMaxRequestBodySize;
constexpr std::size_t kMiB = 1024 * 1024;
// However long the sends take on a busy machine, no time-out closes a connection that a test keeps waiting.
constexpr double kSlow = 100;

const std::string kPush = postHeader("/push", 2) + "{}";

// Bytes to send as bodies, of any length up to the cap.
std::string_view bodyBytes(std::size_t size)
{
    static const std::string bytes(kCap, 'b');
    return std::string_view(bytes).substr(0, size);
}

// A connection from `from` that sends nothing, once the server has accepted it (its first read takes room in
// the count); none when the server closed it instead.
std::unique_ptr<RawClient> accepted(HttpStreamSocketServer& server, const char* from)
{
    const std::size_t before = server.heldRequestBytes();
    auto client = std::make_unique<RawClient>(server.address().port, from);
    EXPECT_TRUE(waitUntil([&] { return client->isClosed() || server.heldRequestBytes() > before; }));
    return client->isClosed() ? nullptr : std::move(client);
}

// Until the server has read every byte that has reached its sockets, or `done`: its thread takes as many turns
// as reads of a body at the cap could still wait there (while a socket has bytes, each read of a connection is
// followed at once by the next, at least one a turn).
void settle(
    HttpStreamSocketServer& server, const std::function<bool()>& done = [] { return false; })
{
    constexpr std::size_t kTurns = kCap / (64 * 1024) + 16;
    for (std::size_t turn = 0; turn < kTurns && !done(); ++turn)
        server.executeInAioThreadSync([] {});
}

// A connection from `from` whose request declares a body of `size` + 1 bytes and stalls after `size` of them,
// once they have all reached the server's socket and the server holds as many more bytes (or has read all that
// came, when another connection let go of bytes meanwhile); none when the server closed it instead. Once its
// server has settled, its body's room is the declared length, which no later byte grows.
std::unique_ptr<RawClient> stalled(HttpStreamSocketServer& server, const char* from, std::size_t size)
{
    const std::size_t before = server.heldRequestBytes();
    auto client = std::make_unique<RawClient>(server.address().port, from);
    if (client->send(postHeader("/push", size + 1)))
        client->send(bodyBytes(size)); // fails when the server closes the connection on the way
    EXPECT_TRUE(waitUntil([&] { return client->isClosed() || client->delivered(); }));
    settle(server, [&] { return client->isClosed() || server.heldRequestBytes() >= before + size; });
    return client->isClosed() ? nullptr : std::move(client);
}

// Whether `rest` (a whole push by default) is answered: the server kept or made room for the connection.
bool served(RawClient& client, const std::string& rest = kPush)
{
    client.send(rest); // fails when the server closed the connection
    return client.readStatus() == StatusCode::ok;
}

std::size_t closedCount(const Clients& clients)
{
    return static_cast<std::size_t>(
        std::count_if(clients.begin(), clients.end(), [](const auto& client) { return client->isClosed(); }));
}

// A dispatcher whose "/push" answers at once and whose "/park" waits for the test's answer.
struct Routes
{
    Routes()
    {
        dispatcher.registerRequestProcessorFunc("POST", "/push", [] {
            return std::make_unique<CustomRequestHandler>(
                [](RequestContext, RequestProcessedHandler done) { done(RequestResult(StatusCode::ok)); });
        });
        dispatcher.registerRequestProcessorFunc("POST", "/park", [this] {
            return std::make_unique<CustomRequestHandler>([this](RequestContext, RequestProcessedHandler done) {
                const std::lock_guard<std::mutex> lock(mutex);
                parked.push_back(std::move(done));
            });
        });
    }

    std::size_t parkedCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return parked.size();
    }

    // Answers every parked request with `result`.
    void answerParked(const RequestResult& result)
    {
        std::vector<RequestProcessedHandler> answers;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            answers.swap(parked);
        }
        for (RequestProcessedHandler& answer : answers)
            answer(result);
    }

    std::mutex mutex; //< Guards `parked`, which the server's thread fills.
    std::vector<RequestProcessedHandler> parked;
    MessageDispatcher dispatcher;
};

class HttpServerRulesTest : public ::testing::Test
{
protected:
    // An answer far larger than the kernel buffers of a client that reads little of it: its write stays
    // pending.
    static constexpr std::size_t kLargeAnswer = 8 * kMiB;
    static constexpr int kSmallReceiveBuffer = 2048;

    void SetUp() override
    {
        ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
        ASSERT_TRUE(server.listen(128));
    }

    std::uint16_t port() const { return server.address().port; }

    std::unique_ptr<RawClient> connect(const char* from, int receiveBuffer = 0)
    {
        auto client = std::make_unique<RawClient>(port(), from, receiveBuffer);
        EXPECT_TRUE(client->connected());
        return client;
    }

    // Opens `count` silent connections from `from`; they reach the server in the order they were opened.
    void open(Clients& clients, const char* from, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            clients.push_back(connect(from));
    }

    // Until every connection that the server had is closed.
    bool emptied()
    {
        return waitUntil([&] { return server.heldRequestBytes() == 0; });
    }

    // Runs `func` on the only thread of the server's work pool.
    void onWorkThread(utils::MoveOnlyFunc<void()> func)
    {
        aio::WorkPool::Lane lane(&workPool);
        std::promise<void> ran;
        lane.post([&] {
            func();
            ran.set_value();
            return false;
        });
        ran.get_future().wait();
    }

    Routes routes;
    aio::AioThread thread;
    aio::WorkPool workPool{1};
    HttpStreamSocketServer server{&routes.dispatcher, &thread, &workPool};
    const test::ScopedPacingClock unpaced{server, test::unpaced()};
};

// The connection that a newcomer beyond the limit closes is the longest-waiting of the address that holds the
// most, the newcomer counted with its own: whatever address the newcomer comes from, whichever address's
// connections are older.
TEST_F(HttpServerRulesTest, ANewcomerClosesTheLongestWaitingOfTheAddressThatHoldsTheMost)
{
    constexpr const char* kA = "127.0.0.2";
    constexpr const char* kB = "127.0.0.3";
    struct Row
    {
        const char* name;
        std::size_t a; //< connections of kA; kB holds the rest
        bool bFirst;   //< kB's connections are the older ones
        const char* newcomer;
        bool aLoses; //< the one closed is kA's oldest, else kB's
    };
    const Row rows[] = {
        {"a newcomer of a third address", 40, true, "127.0.0.4", true},
        {"a newcomer of the address with fewer", 40, true, kB, true},
        {"a newcomer of the address with the most", 40, true, kA, true},
        {"a tie that the newcomer's own breaks", 32, false, kB, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clients a;
        Clients b;
        if (row.bFirst)
            open(b, kB, kFull - row.a);
        open(a, kA, row.a);
        if (!row.bFirst)
            open(b, kB, kFull - row.a);

        Clients& loser = row.aLoses ? a : b;
        a.push_back(connect(row.newcomer)); // closed with the others
        EXPECT_TRUE(served(*a.back())) << "the newcomer found no room";
        EXPECT_TRUE(loser.front()->closedAt()) << "the longest-waiting of the address with the most is open";
        loser.erase(loser.begin());
        EXPECT_EQ(closedCount(a) + closedCount(b), 0u) << "another connection was closed";
        a.clear();
        b.clear();
        ASSERT_TRUE(emptied());
    }
}

// Of two addresses that hold bytes, the one that holds more gives up the room a third address's request needs,
// though the other has more connections, the larger single body and the longest-waiting connections.
TEST_F(HttpServerRulesTest, RoomForBytesIsTakenFromTheAddressThatHoldsMoreOfTwo)
{
    const utils::ScopedTimeScale slow(kSlow);
    Clients less;
    for (int i = 0; i < 10; ++i)
        less.push_back(accepted(server, "127.0.0.3"));
    less.push_back(stalled(server, "127.0.0.3", kCap - 1));
    Clients more;
    for (int i = 0; i < 3; ++i)
        more.push_back(stalled(server, "127.0.0.2", 12 * kMiB));
    ASSERT_TRUE(std::all_of(less.begin(), less.end(), [](const auto& client) { return client != nullptr; }));
    ASSERT_TRUE(std::all_of(more.begin(), more.end(), [](const auto& client) { return client != nullptr; }));
    settle(server);
    // What large bodies may hold cannot take a body at the cap more.
    ASSERT_GT(server.heldRequestBytes() + kCap,
              HttpStreamSocketServer::kMaxHeldRequestBytes - HttpStreamSocketServer::kHeldBytesKeptForSmallRequests);

    const auto pusher = connect("127.0.0.4");
    ASSERT_TRUE(pusher->send(postHeader("/push", kCap)));
    ASSERT_TRUE(pusher->send(bodyBytes(kCap)));
    EXPECT_EQ(pusher->readStatus(), StatusCode::ok);
    ASSERT_TRUE(waitUntil([&] { return closedCount(more) > 0; })) << "the address that holds more kept its all";
    EXPECT_EQ(closedCount(more), 1u);
    EXPECT_EQ(closedCount(less), 0u) << "the address that holds less lost a connection";
    EXPECT_TRUE(served(*less.back(), "b")) << "the body of the address that holds less was not finished";
}

// No connection of the camera's address is closed to make room for another address, though the camera's
// address holds the most: neither for a newcomer at the limit of connections, nor for the bytes of a request
// that the bound would refuse. The room comes from the other address that holds the most after it.
TEST_F(HttpServerRulesTest, NoConnectionOfTheCamerasAddressIsClosedForAnotherAddress)
{
    const utils::ScopedTimeScale slow(kSlow);
    constexpr const char* kCamera = "127.0.0.1";
    constexpr const char* kOther = "127.0.0.2";
    constexpr const char* kNewcomer = "127.0.0.3";
    constexpr std::size_t kLargeBodies =
        HttpStreamSocketServer::kMaxHeldRequestBytes - HttpStreamSocketServer::kHeldBytesKeptForSmallRequests;
    constexpr std::size_t kCameraBody = 15 * kMiB;
    constexpr std::size_t kOtherBody = 12 * kMiB;
    struct Row
    {
        const char* name;
        std::function<void(Clients& camera, Clients& other)> fill;
        std::size_t newcomersBody; //< 0: an alarm on a new connection
    };
    const Row rows[] = {
        {"a newcomer at the limit of connections",
         [&](Clients& camera, Clients& other) {
             // Its places kept, and more of the shared ones than the other address.
             const std::size_t shared = kFull / 2 + 8;
             for (std::size_t i = 0; i < HttpStreamSocketServer::kConnectionsKeptForCamera + shared; ++i)
                 camera.push_back(accepted(server, kCamera));
             for (std::size_t i = 0; i < kFull - shared; ++i)
                 other.push_back(accepted(server, kOther));
         },
         0},
        {"a body the bound of large bodies would refuse",
         [&](Clients& camera, Clients& other) {
             // Beyond its own room, the camera's address holds more than the other.
             for (int i = 0; i < 4; ++i)
                 camera.push_back(stalled(server, kCamera, kCameraBody));
             for (int i = 0; i < 2; ++i)
                 other.push_back(stalled(server, kOther, kOtherBody));
             settle(server);
             const std::size_t pooled = 4 * kCameraBody - HttpStreamSocketServer::kHeldBytesKeptForCamera;
             ASSERT_GT(pooled, 2 * kOtherBody);
             ASSERT_GT(server.heldRequestBytes() + kOtherBody,
                       kLargeBodies + HttpStreamSocketServer::kHeldBytesKeptForCamera)
                 << "a newcomer's body would fit beside them";
         },
         kOtherBody},
    };
    server.setCameraHost(HostAddress(kCamera));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Clients camera;
        Clients other;
        row.fill(camera, other);
        ASSERT_TRUE(std::all_of(camera.begin(), camera.end(), [](const auto& client) { return client != nullptr; }));
        ASSERT_TRUE(std::all_of(other.begin(), other.end(), [](const auto& client) { return client != nullptr; }));

        auto newcomer = connect(kNewcomer);
        if (row.newcomersBody == 0) {
            EXPECT_TRUE(served(*newcomer)) << "the newcomer found no room";
        } else {
            ASSERT_TRUE(newcomer->send(postHeader("/push", row.newcomersBody)));
            ASSERT_TRUE(newcomer->send(bodyBytes(row.newcomersBody)));
            EXPECT_EQ(newcomer->readStatus(), StatusCode::ok) << "the newcomer's body found no room";
        }
        EXPECT_TRUE(other.front()->closedAt()) << "the other address's longest-waiting connection is open";
        EXPECT_EQ(closedCount(camera), 0u) << "a connection of the camera's address was closed for another";
        newcomer.reset();
        camera.clear();
        other.clear();
        ASSERT_TRUE(emptied());
    }
}

// A connection that receives its push in pieces, or whose answer has begun, has made progress since: a newer
// connection that has sent nothing is the longer-waiting one.
TEST_F(HttpServerRulesTest, BytesReceivedAndAnAnswerBegunCountAsProgress)
{
    const utils::ScopedTimeScale slow(kSlow);
    constexpr const char* kPeer = "127.0.0.2";
    // With the processor until the silent connection is accepted, then answered.
    const auto answered = connect(kPeer, kSmallReceiveBuffer);
    ASSERT_TRUE(answered->send(postHeader("/park", 2) + "{}"));
    ASSERT_TRUE(waitUntil([&] { return routes.parkedCount() == 1; }));
    const auto inPieces = accepted(server, kPeer);
    ASSERT_TRUE(inPieces);
    std::size_t before = server.heldRequestBytes();
    ASSERT_TRUE(inPieces->send(postHeader("/push", 1000) + std::string(10, 'a')));
    ASSERT_TRUE(waitUntil([&] { return server.heldRequestBytes() > before; }));

    const auto silent = accepted(server, kPeer);
    ASSERT_TRUE(silent);
    routes.answerParked(RequestResult(StatusCode::ok, std::string(kLargeAnswer, 'l')));
    ASSERT_TRUE(answered->receive(100)) << "the answer did not begin";
    before = server.heldRequestBytes();
    ASSERT_TRUE(inPieces->send(std::string(100, 'a'))); // more than the body's room holds: it grows
    ASSERT_TRUE(waitUntil([&] { return server.heldRequestBytes() > before; }));

    Clients newer;
    open(newer, kPeer, kFull - 3);
    const auto newcomer = connect(kPeer);
    EXPECT_TRUE(served(*newcomer)) << "the newcomer found no room";
    EXPECT_TRUE(silent->closedAt()) << "the silent connection is still open";
    EXPECT_EQ(closedCount(newer), 0u);
    EXPECT_TRUE(served(*inPieces, std::string(890, 'a'))) << "the push in pieces was closed";
    EXPECT_TRUE(answered->receive(kLargeAnswer - 100)) << "the answer begun was cut off";
}

// The time an answer has to be taken counts from the answer: one that the processor gives long after the
// request's own time has run out, and that takes the client a while to read, still goes out whole.
TEST_F(HttpServerRulesTest, AnAnswerGivenAfterTheRequestTimeoutIsStillDelivered)
{
    const utils::ScopedTimeScale fast(0.01); // kRequestTimeout takes 200 ms
    // Every time-out but the parked request's lies far beyond the test.
    constexpr std::chrono::seconds kFar = std::chrono::hours(1);
    server.setTimeoutsForTests(kFar, kFar, kFar);
    const auto client = connect("127.0.0.2", kSmallReceiveBuffer);
    // A request on a kept connection: its time begins with its first bytes, which the server reads together
    // with the rest of it, so no busy machine makes it run out before the request is with the processor.
    ASSERT_TRUE(client->send(postHeader("/push", 2) + "{}"));
    ASSERT_EQ(client->readStatus(), StatusCode::ok);
    server.setTimeoutsForTests(HttpStreamSocketServer::kRequestTimeout, kFar, kFar);
    ASSERT_TRUE(client->send(postHeader("/park", 2) + "{}"));
    ASSERT_TRUE(waitUntil([&] { return routes.parkedCount() == 1; }));
    const auto late = Clock::now() + 2 * HttpStreamSocketServer::kRequestTimeout;
    ASSERT_TRUE(waitUntil([&] { return Clock::now() >= late; }));

    routes.answerParked(RequestResult(StatusCode::ok, std::string(kLargeAnswer, 'l')));
    EXPECT_EQ(client->readStatus(), StatusCode::ok);
    EXPECT_TRUE(served(*client)) << "the connection was not kept";
}

// A newcomer whose address holds as many connections as any other already, all of them with the processor,
// has no place: it is closed, and no connection of another address is closed for it. A newcomer of a third
// address still takes the place of the longest-waiting of the other.
TEST_F(HttpServerRulesTest, ANewcomerOfAnAddressWhoseConnectionsAreAllBeingHandledIsRefused)
{
    constexpr const char* kHandled = "127.0.0.2";
    constexpr const char* kWaiting = "127.0.0.3";
    for (const std::size_t handledCount : {kFull / 2, kFull / 2 + 8}) {
        SCOPED_TRACE(handledCount);
        Clients handled;
        for (std::size_t i = 0; i < handledCount; ++i) {
            handled.push_back(connect(kHandled));
            ASSERT_TRUE(handled.back()->send(postHeader("/park", 2) + "{}"));
        }
        ASSERT_TRUE(waitUntil([&] { return routes.parkedCount() == handledCount; }));
        Clients waiting;
        open(waiting, kWaiting, kFull - handledCount);

        EXPECT_FALSE(served(*connect(kHandled))) << "a newcomer of the address with the most was served";
        EXPECT_EQ(closedCount(waiting), 0u) << "another address's connection was closed for it";
        waiting.push_back(connect("127.0.0.4")); // closed with the others
        EXPECT_TRUE(served(*waiting.back())) << "a newcomer of a third address found no room";
        EXPECT_TRUE(waiting.front()->closedAt()) << "the longest-waiting of the other address is open";

        routes.answerParked(RequestResult(StatusCode::ok));
        for (std::size_t i = 0; i < handled.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(handled[i]->readStatus(), StatusCode::ok);
        }
        handled.clear();
        waiting.clear();
        ASSERT_TRUE(emptied());
    }
}

// The server keeps nothing of an address once its last connection is gone: after many addresses have come and
// gone, what its thread allocated meanwhile is back where it was.
TEST_F(HttpServerRulesTest, AnAddressWhoseLastConnectionClosesLeavesNothingBehind)
{
    if (!vorn::testing::AllocationCount::available())
        GTEST_SKIP() << "this build's allocator reports no allocations";
    constexpr int kBatch = 10;
    // Addresses [first, last] connect kBatch at a time, each pushes, and all leave.
    const auto comeAndGo = [&](int first, int last) {
        for (int batch = first; batch <= last; batch += kBatch) {
            Clients clients;
            for (int address = batch; address < batch + kBatch && address <= last; ++address)
                clients.push_back(connect(("127.0.0." + std::to_string(address)).c_str()));
            for (const auto& client : clients)
                ASSERT_TRUE(served(*client));
            clients.clear();
            ASSERT_TRUE(emptied());
        }
    };
    // What the I/O thread keeps for reuse grows to what a batch needs first.
    comeAndGo(2, 2 + 2 * kBatch - 1);
    // On both threads of the server: a request is made on its I/O thread and freed on its work thread.
    std::optional<vorn::testing::AllocationCount> ioCount;
    std::optional<vorn::testing::AllocationCount> workCount;
    server.executeInAioThreadSync([&] { ioCount.emplace(); });
    onWorkThread([&] { workCount.emplace(); });
    comeAndGo(2 + 2 * kBatch, 250);
    server.executeInAioThreadSync([&] { ioCount->stop(); });
    onWorkThread([&] { workCount->stop(); });
    // A few blocks that the threads keep for reuse may have been made anew; one an address kept would be more
    // than a hundred.
    EXPECT_LT(ioCount->heldBlocks() + workCount->heldBlocks(), kBatch)
        << ioCount->heldBytes() + workCount->heldBytes() << " bytes";
}

// The servers of a process (the receivers of its cameras) beside servers of the test's whose stalled bodies
// fill the process's bound, from one flood address, until not even a new connection's first read fits.
class HttpServerProcessBoundTest : public ::testing::Test
{
protected:
    static constexpr const char* kFlood = "127.0.0.250";
    static constexpr std::size_t kProcessBound = HttpStreamSocketServer::kMaxProcessHeldRequestBytes;

    struct Receiver
    {
        explicit Receiver(aio::AbstractAioThread* thread)
            : server(&routes.dispatcher, thread)
        {
            EXPECT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
            EXPECT_TRUE(server.listen(128));
        }
        Routes routes;
        HttpStreamSocketServer server;
        const test::ScopedPacingClock unpaced{server, test::unpaced()};
    };

    void TearDown() override
    {
        flood.clear();
        EXPECT_TRUE(waitUntil([] { return HttpStreamSocketServer::processHeldRequestBytes() == 0; }))
            << HttpStreamSocketServer::processHeldRequestBytes();
    }

    std::unique_ptr<Receiver> makeReceiver() { return std::make_unique<Receiver>(&threads[++made % 2]); }

    static std::size_t left()
    {
        return kProcessBound - std::min(kProcessBound, HttpStreamSocketServer::processHeldRequestBytes());
    }

    void fillTheProcessBound()
    {
        constexpr std::size_t kLargeBodies =
            HttpStreamSocketServer::kMaxHeldRequestBytes - HttpStreamSocketServer::kHeldBytesKeptForSmallRequests;
        // Bodies of a share of what is left, each with room for its read buffer and header: large ones while
        // the bound is far, then ever smaller ones. A body whose last room the bound refused once the bytes came
        // that were still on their way is closed: its place is filled again.
        for (int round = 0;; ++round) {
            ASSERT_LT(round, 8) << "bodies are still closed";
            std::size_t share = 3;
            for (int step = 0; step < 200; ++step) {
                const std::size_t size = std::min(kCap - 1, left() / share);
                if (size < 1024)
                    break;
                if (fillers.empty() || fillers.back()->server.heldRequestBytes() + size + kMiB > kLargeBodies)
                    fillers.push_back(makeReceiver());
                if (auto client = stalled(fillers.back()->server, kFlood, size))
                    flood.push_back(std::move(client));
                else
                    share *= 2;
            }
            for (const auto& filler : fillers)
                settle(filler->server);
            if (std::erase_if(flood, [](const auto& client) { return client->isClosed(); }) == 0)
                break;
        }
        // Then connections that take no more than their first read, until one finds no room, on a server that
        // has taken all it keeps for itself already.
        HttpStreamSocketServer& fullest =
            (*std::max_element(fillers.begin(), fillers.end(), [](const auto& a, const auto& b) {
                return a->server.heldRequestBytes() < b->server.heldRequestBytes();
            }))->server;
        ASSERT_GT(fullest.heldRequestBytes(), HttpStreamSocketServer::kHeldBytesKeptPerServer);
        for (int i = 0;; ++i) {
            ASSERT_LT(i, 64) << left();
            auto client = accepted(fullest, kFlood);
            if (!client)
                break;
            flood.push_back(std::move(client));
        }
    }

    aio::AioThread threads[2];
    std::size_t made = 0;
    std::vector<std::unique_ptr<Receiver>> fillers;
    Clients flood;
};

// While the process's bound is full:
// - a server that holds nothing of a peer's has the room it keeps for itself: its camera's alarm and a push of
//   a few hundred KiB come through;
// - room that a request's growth would need is not taken from an address that would then hold less than the
//   requester's: the requester is refused. Here the other address holds what the requester's holds and one
//   silent connection more, which is just what the requester's new connection needs for its first read: the
//   other holds more than the requester now, but not more than the requester would with the growth.
TEST_F(HttpServerProcessBoundTest, WhileOtherServersFillTheProcessBound)
{
    const utils::ScopedTimeScale slow(kSlow);
    constexpr const char* kOther = "127.0.0.2";
    constexpr const char* kRequester = "127.0.0.3";
    // Beyond what the server keeps from the process: its every growth counts in the process's bound.
    constexpr std::size_t kBody = 2 * kMiB;
    const std::unique_ptr<Receiver> twoAddresses = makeReceiver();
    HttpStreamSocketServer& server = twoAddresses->server;
    Clients other;
    other.push_back(stalled(server, kOther, kBody));
    other.push_back(accepted(server, kOther));
    const auto requesters = stalled(server, kRequester, kBody);
    ASSERT_TRUE(other[0] && other[1] && requesters);
    settle(server);
    fillTheProcessBound();

    {
        SCOPED_TRACE("a server that holds nothing of a peer's");
        const std::unique_ptr<Receiver> receiver = makeReceiver();
        RawClient camera(receiver->server.address().port);
        for (const std::size_t size : {std::size_t(300), std::size_t(300 * 1024)}) {
            SCOPED_TRACE(size);
            ASSERT_TRUE(camera.send(postHeader("/push", size)));
            ASSERT_TRUE(camera.send(bodyBytes(size)));
            EXPECT_EQ(camera.readStatus(), StatusCode::ok);
        }
        EXPECT_EQ(closedCount(flood), 0u) << "the process's bound was not full throughout";
    }
    {
        SCOPED_TRACE("an address that would hold less than the requester");
        RawClient newcomer(server.address().port, kRequester);
        EXPECT_TRUE(newcomer.closedAt()) << "the requester's new connection was given room";
        EXPECT_TRUE(served(*other[0], "b")) << "the other address's body was closed";
        EXPECT_TRUE(served(*requesters, "b"));
        EXPECT_TRUE(served(*other[1])) << "the other address's second connection was closed";
    }
}

} // namespace
} // namespace vorn::network::http
