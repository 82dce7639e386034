#include <vorn/testing/fake_http_server.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "../src/auth_check.h"

namespace vorn::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Reply = FakeHttpServer::Reply;
using Delivery = FakeHttpServer::Reply::Delivery;

// A bare client: writes the bytes given and reads what comes back until the server closes.
class RawConnection
{
public:
    explicit RawConnection(std::uint16_t port, const std::string& host = FakeHttpServer::kDefaultHost)
        : m_socket(m_io)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
    }

    void send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }

    std::string readUntilClosed()
    {
        std::string received;
        boost::system::error_code error;
        asio::read(m_socket, asio::dynamic_buffer(received), error);
        return received;
    }

    // Reads until at least `size` bytes have arrived.
    std::string readAtLeast(std::size_t size)
    {
        std::string received;
        asio::read(m_socket, asio::dynamic_buffer(received), asio::transfer_at_least(size));
        return received;
    }

    // Reads until `marker` has arrived (and whatever came with it).
    std::string readUntil(const std::string& marker)
    {
        std::string received;
        asio::read_until(m_socket, asio::dynamic_buffer(received), marker);
        return received;
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

TEST(FakeHttpServer, RoutesRecordsAndAnswers404)
{
    FakeHttpServer server;
    server.route("POST", "/LAPI/V1.0/System/Event/Subscription", Reply::ok(R"({"Response":{}})", "application/json"));
    server.route("GET", "/echo", [](const FakeHttpServer::RecordedRequest& request) {
        return Reply::ok("query was " + request.query);
    });
    server.route("GET", "/throws",
                 [](const FakeHttpServer::RecordedRequest&) -> Reply { throw std::runtime_error("script error"); });

    RawConnection post(server.port());
    post.send("POST /LAPI/V1.0/System/Event/Subscription?x=1 HTTP/1.1\r\nHost: cam\r\nX-Extra: a\r\n"
              "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
    const std::string reply = post.readUntilClosed();
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(reply.find("Content-Length: 15\r\n"), std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - 19), "\r\n\r\n{\"Response\":{}}");

    // Keep-alive: two requests on one connection.
    RawConnection twice(server.port());
    twice.send(
        "GET /echo?a=1 HTTP/1.1\r\nHost: cam\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
    const std::string replies = twice.readUntilClosed();
    EXPECT_NE(replies.find("query was a=1"), std::string::npos) << replies;
    EXPECT_NE(replies.find("HTTP/1.1 404 Not Found"), std::string::npos) << replies;

    RawConnection throwing(server.port());
    throwing.send("GET /throws HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
    const std::string failure = throwing.readUntilClosed();
    EXPECT_EQ(failure.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << failure;
    EXPECT_NE(failure.find("handler threw: script error"), std::string::npos) << failure;

    ASSERT_TRUE(server.waitForRequests(4));
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/LAPI/V1.0/System/Event/Subscription?x=1");
    EXPECT_EQ(requests[0].path, "/LAPI/V1.0/System/Event/Subscription");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].header("x-extra"), "a");
    EXPECT_EQ(requests[0].body, "body");
    EXPECT_EQ(requests[2].path, "/nowhere");
    EXPECT_FALSE(server.waitForRequests(5, std::chrono::milliseconds(1)));
}

// Any loopback address, the IPv6 one included, and the URL that names it.
TEST(FakeHttpServer, ListensOnTheLoopbackAddressGiven)
{
    struct Row
    {
        const char* host;
        const char* urlStart;
    };
    const Row rows[] = {
        {"127.0.0.1", "http://127.0.0.1:"}, {"127.0.0.2", "http://127.0.0.2:"}, {"::1", "http://[::1]:"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        FakeHttpServer server(FakeHttpServer::Transport::plain, row.host);
        server.route("GET", "/x", Reply::ok("here"));
        EXPECT_EQ(server.url("/x"), row.urlStart + std::to_string(server.port()) + "/x");
        RawConnection connection(server.port(), row.host);
        connection.send("GET /x HTTP/1.1\r\nHost: camera\r\nConnection: close\r\n\r\n");
        const std::string reply = connection.readUntilClosed();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\nhere")) << reply;
    }
}

TEST(FakeHttpServer, DeliversBodiesAsScripted)
{
    FakeHttpServer server;
    server.route("GET", "/chunked", Reply::ok("hello").deliver(Delivery::chunked));
    server.route("GET", "/until-close", Reply::ok("hello").deliver(Delivery::untilClose));
    server.route("GET", "/cut", Reply::cutBody("hel", 5));
    const struct
    {
        const char* path;
        std::string expectedEnd; // the end of what the client receives
    } rows[] = {
        {"/chunked", "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
        {"/until-close", "Connection: close\r\n\r\nhello"},
        {"/cut", "Content-Length: 5\r\nConnection: close\r\n\r\nhel"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        RawConnection connection(server.port());
        connection.send(std::string("GET ") + row.path + " HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
        const std::string received = connection.readUntilClosed();
        ASSERT_GE(received.size(), row.expectedEnd.size());
        EXPECT_EQ(received.substr(received.size() - row.expectedEnd.size()), row.expectedEnd) << received;
    }
}

// An endless reply goes on past anything a client would read, and ends when the client closes.
TEST(FakeHttpServer, EndlessReplyRepeatsUntilTheClientCloses)
{
    FakeHttpServer server;
    const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;";
    const std::string repeated(4096, 'r');
    server.route("GET", "/endless", Reply::endless(start, repeated));
    {
        RawConnection connection(server.port());
        connection.send("GET /endless HTTP/1.1\r\nHost: cam\r\n\r\n");
        const std::string received = connection.readAtLeast(4 * 1024 * 1024);
        ASSERT_EQ(received.rfind(start, 0), 0u);
        EXPECT_EQ(received.find_first_not_of('r', start.size()), std::string::npos);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (server.openConnections() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(server.openConnections(), 0u);
}

TEST(FakeHttpServer, SilentAndStalledConnectionsStayOpenUntilStop)
{
    FakeHttpServer server;
    server.route("GET", "/silent", Reply::silent());
    server.route("GET", "/stalled", Reply::stalledBody("hel", 5));
    RawConnection silent(server.port());
    silent.send("GET /silent HTTP/1.1\r\nHost: cam\r\n\r\n");
    RawConnection stalled(server.port());
    stalled.send("GET /stalled HTTP/1.1\r\nHost: cam\r\n\r\n");
    EXPECT_NE(stalled.readUntil("hel").find("Content-Length: 5\r\n\r\nhel"), std::string::npos);
    ASSERT_TRUE(server.waitForRequests(2));

    server.stop();
    EXPECT_EQ(silent.readUntilClosed(), "");
    EXPECT_EQ(stalled.readUntilClosed(), "");
}

// A late reply keeps only its own connection waiting: another is answered meanwhile, and stop() closes the
// waiting one without a reply.
TEST(FakeHttpServer, LateRepliesWaitOnTheirOwnConnection)
{
    FakeHttpServer server;
    constexpr std::chrono::milliseconds kDelay{50};
    server.route("GET", "/late", Reply::ok("late").after(kDelay));
    server.route("GET", "/never", Reply::ok("never").after(std::chrono::hours(1)));
    server.route("GET", "/now", Reply::ok("now"));

    RawConnection never(server.port());
    never.send("GET /never HTTP/1.1\r\nHost: cam\r\n\r\n");
    ASSERT_TRUE(server.waitForRequests(1));
    RawConnection now(server.port());
    now.send("GET /now HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
    EXPECT_NE(now.readUntilClosed().find("\r\n\r\nnow"), std::string::npos);

    RawConnection late(server.port());
    const auto sent = std::chrono::steady_clock::now();
    late.send("GET /late HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
    EXPECT_NE(late.readUntilClosed().find("\r\n\r\nlate"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);

    server.stop();
    EXPECT_EQ(never.readUntilClosed(), "");
}

// A paced reply goes out whole: its header's last byte when the header's time is up, its body's when the
// body's is, and no earlier. The challenge of a camera that wants credentials too.
TEST(FakeHttpServer, PacedRepliesTakeTheTimeOfEachPhase)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kHeader{200};
    constexpr std::chrono::milliseconds kBody{100};
    FakeHttpServer server;
    server.route("GET", "/slow", Reply::ok("slow body"));
    server.setPacing({.header = kHeader, .body = kBody});
    const struct
    {
        const char* name;
        bool challenge;
        const char* status;
    } rows[] = {
        {"a reply", false, "HTTP/1.1 200 OK\r\n"},
        {"a challenge", true, "HTTP/1.1 401 Unauthorized\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.challenge)
            server.requireAuth(FakeHttpServer::AuthScheme::digest, "admin", "secret");
        RawConnection connection(server.port());
        const Clock::time_point sent = Clock::now();
        connection.send("GET /slow HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n");
        const std::string header = connection.readUntil("\r\n\r\n");
        const Clock::duration headerTook = Clock::now() - sent;
        const std::string rest = connection.readUntilClosed();
        const Clock::duration took = Clock::now() - sent;

        EXPECT_EQ(header.rfind(row.status, 0), 0U) << header;
        EXPECT_GE(headerTook, kHeader);
        EXPECT_GE(took, kHeader + kBody);
        if (!row.challenge) {
            EXPECT_NE((header + rest).find("\r\n\r\nslow body"), std::string::npos);
        }
    }
}

// A held reply goes out at the release; one held after it waits for the next, and stop() closes its
// connection without it.
TEST(FakeHttpServer, HeldRepliesGoOutWhenReleased)
{
    FakeHttpServer server;
    server.route("GET", "/held", Reply::ok("held").hold());
    const std::string request = "GET /held HTTP/1.1\r\nHost: cam\r\nConnection: close\r\n\r\n";

    RawConnection released(server.port());
    released.send(request);
    ASSERT_TRUE(server.waitForRequests(1));
    server.releaseHeldReplies();
    EXPECT_NE(released.readUntilClosed().find("\r\n\r\nheld"), std::string::npos);

    RawConnection stillHeld(server.port());
    stillHeld.send(request);
    ASSERT_TRUE(server.waitForRequests(2));
    server.stop();
    EXPECT_EQ(stillHeld.readUntilClosed(), "");
}

TEST(FakeHttpServer, StopListeningRefusesNewConnections)
{
    FakeHttpServer server;
    server.stopListening();
    EXPECT_THROW(RawConnection(server.port()), boost::system::system_error);
}

TEST(FakeHttpServer, ChallengesUntilCredentialsAreValid)
{
    FakeHttpServer server;
    server.route("GET", "/", Reply::ok("in"));
    server.requireAuth(FakeHttpServer::AuthScheme::basicOrDigest, "Aladdin", "open sesame", "cam");
    RawConnection connection(server.port());
    connection.send("GET / HTTP/1.1\r\nHost: cam\r\n\r\n");
    const std::string challenge = connection.readUntil("</html>");
    EXPECT_EQ(challenge.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest realm=\"cam\", nonce=\""), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("WWW-Authenticate: Basic realm=\"cam\"\r\n"), std::string::npos) << challenge;

    connection.send("GET / HTTP/1.1\r\nHost: cam\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
                    "Connection: close\r\n\r\n");
    EXPECT_EQ(connection.readUntilClosed().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(FakeHttpServer, DigestCheckFollowsRfc2617)
{
    // The worked example of RFC 2617, section 3.5.
    const std::string valid = R"(Digest username="Mufasa", realm="testrealm@host.com", )"
                              R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", qop=auth, )"
                              R"(nc=00000001, cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1", )"
                              R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")";
    const auto check = [&](const std::string& header, const std::string& method = "GET",
                           const std::string& target = "/dir/index.html",
                           const std::string& password = "Circle Of Life",
                           const std::set<std::string>& nonces = {"dcd98b7102dd2f0e8b11d0f600bfb0c093"}) {
        return isValidDigestAuthorization(header, method, target, "Mufasa", password, "testrealm@host.com", nonces);
    };
    EXPECT_TRUE(check(valid));
    EXPECT_FALSE(check(valid, "POST"));
    EXPECT_FALSE(check(valid, "GET", "/dir/other.html"));
    EXPECT_FALSE(check(valid, "GET", "/dir/index.html", "wrong"));
    EXPECT_FALSE(check(valid, "GET", "/dir/index.html", "Circle Of Life", {}));
    std::string tampered = valid;
    tampered.replace(tampered.find("6629fae4"), 8, "6629fae5");
    EXPECT_FALSE(check(tampered));
    EXPECT_FALSE(check("Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl"));

    EXPECT_TRUE(isValidBasicAuthorization("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin", "open sesame"));
    EXPECT_FALSE(isValidBasicAuthorization("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin", "open"));
    EXPECT_FALSE(isValidBasicAuthorization("Basic !!!!", "Aladdin", "open sesame"));
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

} // namespace
} // namespace vorn::testing
