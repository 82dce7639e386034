// HttpStreamSocketServer at its connection limit: whatever peers from many addresses open, close, stall,
// push or drop, the server stays up, serves, and its counts of connections, addresses and held bytes add up.
#include <vorn/network/http/http_stream_socket_server.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/http/status_code.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/scaled_clock.h>

#include "../src/http/held_bytes.h"
#include "raw_client.h"
#include "scoped_pacing_clock.h"

namespace vorn::network::http {
namespace {

using test::postHeader;
using test::RawClient;

// 127.0.0.`index`: every address of 127.0.0.0/8 is this machine's.
std::string localAddress(int index)
{
    return "127.0.0." + std::to_string(index);
}

// What the other servers of the process hold: all of the process's bound, for as long as it lives.
struct ProcessBoundTaken
{
    ProcessBoundTaken()
        : bytes(detail::ProcessHeldBytes::shared().left())
    {
        EXPECT_TRUE(detail::ProcessHeldBytes::shared().tryAdd(bytes));
    }
    ~ProcessBoundTaken() { detail::ProcessHeldBytes::shared().remove(bytes); }
    ProcessBoundTaken(const ProcessBoundTaken&) = delete;
    ProcessBoundTaken& operator=(const ProcessBoundTaken&) = delete;

    const std::size_t bytes;
};

class HttpServerBookkeepingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dispatcher.registerRequestProcessorFunc("POST", "/push", [] {
            return std::make_unique<CustomRequestHandler>(
                [](RequestContext, RequestProcessedHandler done) { done(RequestResult(StatusCode::ok)); });
        });
        // Requests that stay with the processor until the test answers or drops them.
        dispatcher.registerRequestProcessorFunc("POST", "/park", [this] {
            return std::make_unique<CustomRequestHandler>([this](RequestContext, RequestProcessedHandler done) {
                const std::lock_guard<std::mutex> lock(parkedMutex);
                parked.push_back(std::move(done));
            });
        });
        ASSERT_TRUE(server.bind(SocketAddress(HostAddress("127.0.0.1"), 0)));
        ASSERT_TRUE(server.listen(128));
    }

    void TearDown() override { EXPECT_EQ(server.bookkeepingForTests().fault, ""); }

    std::uint16_t port() const { return server.address().port; }

    // Until the server has taken in `count` connections in all, admitted or closed at once; its bookkeeping
    // then. Asks the server's thread again at once: each question is a turn of the thread, and a run of many
    // steps waits for many accepts.
    std::optional<HttpStreamSocketServer::BookkeepingForTests> admitted(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + vorn::testing::kWaitDeadline;
        for (;;) {
            auto bookkeeping = server.bookkeepingForTests();
            if (bookkeeping.admitted >= count)
                return bookkeeping;
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
        }
    }

    // Pushes on a connection of its own from `from` and tells whether each got its answer.
    int alarmsAnswered(const char* from, int count)
    {
        int answered = 0;
        RawClient client(port(), from);
        for (int i = 0; i < count; ++i) {
            if (client.send(alarm) && client.readStatus() == 200)
                ++answered;
        }
        return answered;
    }

    const std::string alarm = postHeader("/push", 2) + "{}";
    std::mutex parkedMutex; //< Guards `parked`, which the processors fill.
    std::vector<RequestProcessedHandler> parked;
    MessageDispatcher dispatcher;
    aio::AioThread thread;
    HttpStreamSocketServer server{&dispatcher, &thread};
    const test::ScopedPacingClock unpaced{server, test::unpaced()};
};

// Every address at the limit holds one connection; a second one from any of them makes room from the
// address that now holds the most, which is its own: its only connection goes, and its entry must stay for
// the newcomer. When that address became the camera's after its first connection came, the entry that the
// newcomer finds is a new one, the camera's: the newcomer takes a place kept for the camera.
TEST_F(HttpServerBookkeepingTest, ASecondConnectionOfAnAddressAtTheLimitTakesThePlaceOfItsFirst)
{
    constexpr int kFull = static_cast<int>(HttpStreamSocketServer::kMaxConnections);
    struct Row
    {
        const char* name;
        int second;     //< the address (127.0.0.x) whose second connection comes at the limit
        int firstOther; //< the others hold one connection each from here on
        bool kept;      //< whether the first has had a push answered and is kept alive between pushes
        bool cameraSet; //< the address becomes the camera's between its first and its second connection
    };
    const Row rows[] = {
        {"a peer's second connection", 2, 3, false, false},
        {"the camera's second push, beside 63 other addresses", 1, 2, true, false},
        {"the camera's address set after its first connection", 1, 2, true, true},
    };
    std::size_t opened = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<RawClient>> first;
        for (int i = 0; i < kFull; ++i) {
            const int address = i == 0 ? row.second : row.firstOther + i - 1;
            first.push_back(std::make_unique<RawClient>(port(), localAddress(address).c_str()));
            ASSERT_TRUE(first.back()->connected());
        }
        opened += first.size();
        ASSERT_TRUE(admitted(opened).has_value());
        if (row.kept) {
            ASSERT_TRUE(first.front()->send(alarm));
            ASSERT_EQ(first.front()->readStatus(), 200);
        }
        ASSERT_EQ(server.bookkeepingForTests().addresses, static_cast<std::size_t>(kFull));
        if (row.cameraSet)
            server.setCameraHost(HostAddress(localAddress(row.second)));

        RawClient second(port(), localAddress(row.second).c_str());
        ++opened;
        ASSERT_TRUE(second.send(alarm));
        EXPECT_EQ(second.readStatus(), 200);
        EXPECT_TRUE(first.front()->closedAt()) << "the address's first connection is still open";
        EXPECT_EQ(server.bookkeepingForTests().fault, "");

        // The server goes on: each of the others still pushes, and new connections are served.
        for (int i = 1; i < kFull; ++i) {
            ASSERT_TRUE(first[i]->send(alarm));
            ASSERT_EQ(first[i]->readStatus(), 200);
        }
        EXPECT_EQ(alarmsAnswered(localAddress(row.second).c_str(), 10), 10);
        opened += 1;
        first.clear();
        second.close();
        ASSERT_TRUE(vorn::testing::waitUntil([&] { return server.bookkeepingForTests().connections == 0; }));
        EXPECT_EQ(server.bookkeepingForTests().fault, "");
        server.setCameraHost(HostAddress(""));
    }
}

// A connection from one of the local addresses, driven without waits: what it sends goes to its socket
// buffer, whatever the server has read of it so far.
class Peer
{
public:
    Peer(std::uint16_t port, const std::string& from)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~Peer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return m_connected; }
    // As much of `bytes` as the socket takes now.
    void send(const std::string& bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }
    // The close is a reset, not an orderly end.
    void drop()
    {
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The connection bookkeeping under a random run that reaches the connection limit and the bound of held
// bytes again and again: after each step the counts of every address add up to the server's, and no
// address without a connection keeps an entry.
TEST_F(HttpServerBookkeepingTest, CountsAddUpAfterEveryStepOfARandomRunAtTheLimits)
{
    // The server holds no more than what it keeps for itself, and stalled bodies of some 100 KiB make it
    // take room from the address that holds the most, often.
    const ProcessBoundTaken taken;

    // 127.0.0.1 is the camera's: its places and room kept for it are taken and given back too.
    server.setCameraHost(HostAddress("127.0.0.1"));
#if defined(__SANITIZE_THREAD__)
    constexpr int kSteps = 2'000; //< ThreadSanitizer slows each turn of the server's thread many times
#else
    constexpr int kSteps = 10'000;
#endif
    // The addresses the connections come from, 127.0.0.1 on, by phases of kPhase steps: a handful, where
    // the limit makes an address take the places of its own, and more than the limit, where most hold one
    // connection and a newcomer takes the place of another address's only one.
    constexpr int kAddresses[] = {6, 250, 3};
    constexpr int kPhase = 500;
    constexpr std::size_t kPeers = 96; //< open at once at most, well beyond the limit
    // A small body, a large one, and one above the cap that is refused and drained.
    const std::size_t kBodies[] = {100, 200 * 1024, HttpStreamSocketServer::kMaxRequestBodySize + 1};
    constexpr std::size_t kMostSent = 64 * 1024; //< of a body in one step
    const std::string filler(kMostSent, 'b');
    const std::string park = postHeader("/park", 2) + "{}";

    std::mt19937 random(35);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::vector<std::unique_ptr<Peer>> peers;
    std::size_t opened = 0;
    for (int step = 0; step < kSteps; ++step) {
        std::optional<HttpStreamSocketServer::BookkeepingForTests> bookkeeping;
        const std::size_t action = pick(100);
        if (peers.empty() || (action < 35 && peers.size() < kPeers)) {
            peers.push_back(std::make_unique<Peer>(
                port(), localAddress(1 + static_cast<int>(pick(kAddresses[step / kPhase % std::size(kAddresses)])))));
            ASSERT_TRUE(peers.back()->connected());
            bookkeeping = admitted(++opened);
            ASSERT_TRUE(bookkeeping);
        } else if (action < 55) {
            peers[pick(peers.size())]->send(alarm);
        } else if (action < 70) {
            const std::size_t body = kBodies[pick(std::size(kBodies))];
            Peer& peer = *peers[pick(peers.size())];
            peer.send(postHeader("/push", body));
            peer.send(filler.substr(0, std::min(pick(body), kMostSent)));
        } else if (action < 75) {
            peers[pick(peers.size())]->send(park);
        } else if (action < 80) {
            // Answered, or dropped unanswered, by the processor.
            std::vector<RequestProcessedHandler> answers;
            {
                const std::lock_guard<std::mutex> lock(parkedMutex);
                answers.swap(parked);
            }
            for (RequestProcessedHandler& answer : answers) {
                if (pick(2) == 0)
                    answer(RequestResult(StatusCode::ok));
            }
        } else {
            const std::size_t index = pick(peers.size());
            if (action < 90)
                peers[index]->drop();
            peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(index));
        }
        if (!bookkeeping)
            bookkeeping = server.bookkeepingForTests();
        ASSERT_EQ(bookkeeping->fault, "") << "step " << step;
    }
    peers.clear();
    // A parked request that still waited for its turn parks its completion later: each is dropped unanswered
    // as it comes.
    ASSERT_TRUE(vorn::testing::waitUntil([&] {
        {
            const std::lock_guard<std::mutex> lock(parkedMutex);
            parked.clear();
        }
        return server.bookkeepingForTests().connections == 0;
    }));
    EXPECT_EQ(server.heldRequestBytes(), 0u);
}

// The camera's own address keeps its connections against a flood from many addresses that each hold no
// more than one: its connection kept alive between pushes stays open, and each new one is served.
TEST_F(HttpServerBookkeepingTest, TheCamerasAddressKeepsItsConnectionsAgainstAFloodFromManyAddresses)
{
    constexpr int kFlooders = 249; //< 127.0.0.2 to 127.0.0.250
    struct Row
    {
        const char* name;
        const char* camera; //< the camera's host as set; none: not set
        bool kept;
    };
    const Row rows[] = {
        {"the camera's address", "127.0.0.1", true},
        {"no camera's address known", nullptr, false},
        {"the camera's host as a name", "localhost", true}, //< after none, so that it must resolve
        {"the camera behind another address", "127.0.0.251", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.setCameraHost(HostAddress(row.camera ? row.camera : ""));
        // A name resolves on the server's thread.
        ASSERT_TRUE(vorn::testing::waitUntil([&] {
            const std::string address = server.bookkeepingForTests().cameraAddress;
            return row.camera ? address == "127.0.0.1" || address == row.camera : address.empty();
        }));
        RawClient kept(port());
        ASSERT_TRUE(kept.send(alarm));
        ASSERT_EQ(kept.readStatus(), 200);
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kFlooders; ++i) {
                flood.push_back(std::make_unique<RawClient>(port(), localAddress(2 + i).c_str()));
                if (flood.size() > 2 * HttpStreamSocketServer::kMaxConnections)
                    flood.erase(flood.begin());
            }
        }
        ASSERT_TRUE(flood.back()->send(alarm));
        ASSERT_EQ(flood.back()->readStatus(), 200);
        EXPECT_EQ(kept.send(alarm) && kept.readStatus() == 200, row.kept);
        EXPECT_EQ(alarmsAnswered("127.0.0.1", 3), 3);
        EXPECT_EQ(server.bookkeepingForTests().fault, "");
        flood.clear();
        kept.close();
        ASSERT_TRUE(vorn::testing::waitUntil([&] { return server.bookkeepingForTests().connections == 0; }));
    }
}

// The camera's own address keeps room for its pushes with pictures against many addresses that each stall a
// body no larger than a push, and against other servers' peers that fill the process's bound; a push from
// any other address is held to the shared bounds.
TEST_F(HttpServerBookkeepingTest, TheCamerasAddressKeepsRoomForItsPushesAgainstStalledBodies)
{
    // However long the sends take on a busy machine, no request time-out runs out while the bound fills.
    const utils::ScopedTimeScale slow(100);
    constexpr std::size_t kPush = 1400 * 1000; //< a structure push with its pictures
    const std::string push = postHeader("/push", kPush) + std::string(kPush, 'p');
    constexpr std::size_t kLargeBodyBound =
        HttpStreamSocketServer::kMaxHeldRequestBytes - HttpStreamSocketServer::kHeldBytesKeptForSmallRequests;
    struct Row
    {
        const char* name;
        bool processBoundTaken; //< by other servers' peers: this server holds what it keeps for itself
        int stallers;           //< addresses from 127.0.0.2 on, each with a body stalled one byte short
        std::size_t stalled;
        std::size_t full; //< what the server holds with them, at least
        const char* from; //< where the pushes come from; the camera is 127.0.0.1
        bool served;
    };
    const Row rows[] = {
        {"the server's bound filled by 60 addresses", false, 60, 1024 * 1024, kLargeBodyBound - 1024 * 1024,
         "127.0.0.1", true},
        {"the process's bound filled by other servers' peers", true, 2, 400 * 1024, 600 * 1024, "127.0.0.1", true},
        {"from another address: as any other", true, 2, 400 * 1024, 600 * 1024, "127.0.0.251", false},
    };
    server.setCameraHost(HostAddress("127.0.0.1"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<ProcessBoundTaken> taken;
        if (row.processBoundTaken)
            taken.emplace();
        const std::string stalledBody(row.stalled - 1, 's');
        std::vector<std::unique_ptr<RawClient>> stalled;
        for (int i = 0; i < row.stallers; ++i) {
            stalled.push_back(std::make_unique<RawClient>(port(), localAddress(2 + i).c_str()));
            // The server may close one on the way once its bound is reached.
            if (stalled.back()->send(postHeader("/push", row.stalled)))
                stalled.back()->send(stalledBody);
        }
        ASSERT_TRUE(vorn::testing::waitUntil([&] {
            return std::all_of(stalled.begin(), stalled.end(),
                               [](const auto& c) { return c->delivered() || c->isClosed(); });
        }));
        ASSERT_TRUE(vorn::testing::waitUntil([&] { return server.heldRequestBytes() > row.full; }))
            << server.heldRequestBytes();

        // Two at once, the second begun before the first ends.
        RawClient first(port(), row.from);
        RawClient second(port(), row.from);
        const std::size_t half = push.size() / 2;
        const bool sent =
            first.send(std::string_view(push).substr(0, half)) && second.send(std::string_view(push).substr(0, half)) &&
            first.send(std::string_view(push).substr(half)) && second.send(std::string_view(push).substr(half));
        EXPECT_EQ(sent && first.readStatus() == 200 && second.readStatus() == 200, row.served);
        EXPECT_EQ(server.bookkeepingForTests().fault, "");
        stalled.clear();
        first.close();
        second.close();
        ASSERT_TRUE(vorn::testing::waitUntil([&] { return server.heldRequestBytes() == 0; }));
    }
}

} // namespace
} // namespace vorn::network::http
