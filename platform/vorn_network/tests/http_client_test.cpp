/*
 * Tests HttpClient, a blocking HTTP client, against a FakeHttpServer on the loopback address. Each
 * test routes replies on the server, makes requests with doGet or doPost, then checks what the
 * client kept (status, headers, body, lastSysErrorCode) and what the server recorded of each
 * request. A request that got no response returns false with an errno value such as ECONNREFUSED,
 * ETIMEDOUT or EMSGSIZE. Any response, a 401 or 500 included, returns true, and
 * fetchEntireMessageBody then gives the body or nullopt when it could not be read whole. Tables of
 * rows cover the variants, and SCOPED_TRACE names the row that fails.
 */
#include <vorn/network/http/http_client.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <vorn/network/http/status_code.h>
#include <vorn/testing/allocation_count.h>
#include <vorn/testing/fake_http_server.h>
#include <vorn/utils/mapped_block.h>
#include <vorn/utils/scaled_clock.h>

#include "endless_replies.h"

namespace vorn::network::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using Delivery = FakeHttpServer::Reply::Delivery;
using AuthScheme = FakeHttpServer::AuthScheme;

class HttpClientTest : public ::testing::Test
{
protected:
    // An absolute URL on the fixture's server; the server hands out the scheme, address and port,
    // and the caller supplies only the path and query.
    utils::Url url(std::string_view pathAndQuery = "/") const { return utils::Url(server.url(pathAndQuery)); }

    FakeHttpServer server;
    // One client serves every request of a test, so later requests find the state the earlier ones
    // left, as EachRequestReplacesTheLastResponse checks.
    HttpClient client{ssl::kAcceptAnyCertificate};
};

TEST_F(HttpClientTest, GetDeliversStatusHeadersAndBody)
{
    server.route("GET", "/cgi-bin/admin/admin.cgi",
                 Reply::ok("var system_lpr_support='1';").header("X-Camera", "zodivadad"));

    ASSERT_TRUE(client.doGet(url("/cgi-bin/admin/admin.cgi?action=get.system.information")));
    EXPECT_EQ(client.lastSysErrorCode(), 0u);
    EXPECT_EQ(client.statusCode(), 200);
    ASSERT_NE(client.response(), nullptr);
    EXPECT_EQ(client.response()->statusLine.toString(), "HTTP/1.1 200 OK");
    // The route sets "X-Camera" and the lookup asks for "x-camera": header names are matched
    // without regard to case.
    EXPECT_EQ(client.response()->header("x-camera"), "zodivadad");
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("var system_lpr_support='1';"));
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("var system_lpr_support='1';")); // same again

    ASSERT_EQ(server.requestCount(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/cgi-bin/admin/admin.cgi");
    EXPECT_EQ(request.query, "action=get.system.information");
    // The Host header carries the port the server was bound to, which differs from run to run.
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    // No credentials are set and the route asks for none, so the client adds no Authorization of
    // its own.
    EXPECT_FALSE(request.header("Authorization"));
}

// A server asks each of its cameras over HTTP: a request to an address must not cost a thread (asio
// resolves names on a thread of its own, kept as long as the client lives).
TEST_F(HttpClientTest, RequestToAnAddressStartsNoThread)
{
    // Each thread of the process has an entry under /proc/self/task, so the entry count is the
    // thread count (Linux only).
    const auto threadCount = [] {
        const std::filesystem::directory_iterator tasks("/proc/self/task");
        return std::distance(begin(tasks), end(tasks));
    };
    server.route("GET", "/", Reply::ok("var a='1';"));
    const auto before = threadCount();
    ASSERT_TRUE(client.doGet(url("/")));
    EXPECT_EQ(client.statusCode(), 200);
    // An equal count means the request to a literal address connected from the calling thread,
    // without a resolver thread left behind.
    EXPECT_EQ(threadCount(), before);
}

TEST_F(HttpClientTest, PostSendsBodyAndContentType)
{
    server.route("POST", "/vapix/services", Reply::ok("<reply/>", "application/soap+xml"));
    // The value, with its quotes and URL, must arrive as Content-Type byte for byte.
    const std::string contentType = R"(action="http://example.com/event1/GetEventInstances")";
    // The leading newline and spaces must not be trimmed: 1 + 8 + 13 + 1 + 4 bytes, so
    // Content-Length must read 27.
    const std::string envelope = "\n        <s:Envelope/>\n    ";

    ASSERT_TRUE(client.doPost(url("/vapix/services?keep=1"), contentType, envelope));
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("<reply/>"));

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    // The target keeps the query exactly as given in the URL.
    EXPECT_EQ(request.target, "/vapix/services?keep=1");
    EXPECT_EQ(request.header("Content-Type"), contentType);
    EXPECT_EQ(request.header("Content-Length"), std::to_string(envelope.size()));
    EXPECT_EQ(request.body, envelope);
}

TEST_F(HttpClientTest, AnswersOneChallengeAsTheAuthTypeAllows)
{
    struct Row
    {
        const char* name;
        AuthScheme serverScheme;
        AuthType authType;
        std::string password; // empty: no credentials set
        bool credentialsInUrl;
        int expectedStatus;
        std::size_t expectedRequests;
        std::string answerScheme; // of the second request's Authorization
    };
    const Row rows[] = {
        {"basic", AuthScheme::basic, AuthType::basicAndDigest, "secret", false, 200, 2, "Basic "},
        {"digest", AuthScheme::digest, AuthType::basicAndDigest, "secret", false, 200, 2, "Digest "},
        {"both offered: digest preferred", AuthScheme::basicOrDigest, AuthType::basicAndDigest, "secret", false, 200, 2,
         "Digest "},
        {"both offered, basic only", AuthScheme::basicOrDigest, AuthType::basic, "secret", false, 200, 2, "Basic "},
        {"digest only: basic challenge left unanswered", AuthScheme::basic, AuthType::digest, "secret", false, 401, 1,
         ""},
        {"basic only: digest challenge left unanswered", AuthScheme::digest, AuthType::basic, "secret", false, 401, 1,
         ""},
        {"credentials from the URL", AuthScheme::digest, AuthType::basicAndDigest, "secret", true, 200, 2, "Digest "},
        {"wrong password: 401 after one answer", AuthScheme::digest, AuthType::basicAndDigest, "wrong", false, 401, 2,
         "Digest "},
        {"no credentials", AuthScheme::digest, AuthType::basicAndDigest, "", false, 401, 1, ""},
    };
    // Each row gets a fresh camera and client, so request counts and the state of any earlier
    // challenge start from nothing.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeHttpServer camera;
        camera.route("GET", "/axis-cgi/imagesize.cgi", Reply::ok("image width = 1920\r\n"));
        camera.requireAuth(row.serverScheme, "root", "secret");
        HttpClient client(ssl::kAcceptAnyCertificate);
        client.setAuthType(row.authType);
        utils::Url target(camera.url("/axis-cgi/imagesize.cgi?camera=1"));
        // Credentials come from the URL or from setCredentials, never both; an empty password with
        // no URL credentials leaves the client without any.
        if (row.credentialsInUrl) {
            target.setUserName("root");
            target.setPassword(QString::fromStdString(row.password));
        } else if (!row.password.empty()) {
            client.setCredentials(PasswordCredentials("root", row.password));
        }

        ASSERT_TRUE(client.doGet(target)); // a 401 is a response too
        EXPECT_EQ(client.statusCode(), row.expectedStatus);
        // Only the 200 rows count as success; a 401 left unanswered or answered wrongly is a
        // failed response, not a failed request.
        EXPECT_EQ(StatusCode::isSuccessCode(client.statusCode()), row.expectedStatus == 200);
        const auto requests = camera.requests();
        // One request means the challenge went unanswered; two means exactly one answer, even when
        // that answer is refused again.
        ASSERT_EQ(requests.size(), row.expectedRequests);
        // The first request never carries credentials: the client sends them only in reply to a
        // challenge.
        EXPECT_FALSE(requests[0].header("Authorization"));
        if (row.expectedRequests == 2) {
            // rfind(prefix, 0) is 0 only when the header starts with the prefix, e.g. "Digest
            // username=..." against "Digest "; a missing header becomes "" and fails.
            EXPECT_EQ(requests[1].header("Authorization").value_or("").rfind(row.answerScheme, 0), 0u);
        }
        if (row.expectedStatus == 200) {
            EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("image width = 1920\r\n"));
        }
    }
}

TEST_F(HttpClientTest, ServerErrorIsAResponseWithItsBody)
{
    const std::string html = "<html><body><h1>500 Internal Server Error</h1></body></html>";
    // A 500 reply with an HTML body: the client must still report it as a response and keep the
    // body.
    server.route("GET", "/cgi-bin/operator/operator.cgi", Reply::withStatus(500, html, "text/html"));

    ASSERT_TRUE(client.doGet(url("/cgi-bin/operator/operator.cgi?action=get.lpr.settings")));
    EXPECT_EQ(client.statusCode(), 500);
    EXPECT_FALSE(StatusCode::isSuccessCode(client.statusCode()));
    // toString joins the code and its reason phrase.
    EXPECT_EQ(StatusCode::toString(client.statusCode()), "500 Internal Server Error");
    EXPECT_EQ(client.response()->statusLine.toString(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray::fromStdString(html));
}

TEST_F(HttpClientTest, RefusedConnectionIsNoResponse)
{
    // Nothing accepts on the port any more, so the connect is refused.
    server.stopListening();
    EXPECT_FALSE(client.doGet(url("/")));
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ECONNREFUSED));
    EXPECT_EQ(client.response(), nullptr);
    EXPECT_EQ(client.statusCode(), 0);
    // With no response there is no body either: nullopt, not an empty array.
    EXPECT_FALSE(client.fetchEntireMessageBody());
}

TEST_F(HttpClientTest, SilentPeerTimesOut)
{
    // The defaults are finite, since callers set none; the test shortens the wait for the response.
    EXPECT_EQ(client.timeouts(), Timeouts());
    // Only these two defaults are pinned here.
    EXPECT_EQ(Timeouts().sendTimeout, 10s);
    EXPECT_EQ(Timeouts().responseReadTimeout, 30s);
    client.setResponseReadTimeout(100ms);
    server.route("GET", "/LAPI/V1.0/System/Time", Reply::silent());

    EXPECT_FALSE(client.doGet(url("/LAPI/V1.0/System/Time")));
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
    EXPECT_EQ(client.response(), nullptr);
    // The request did reach the server, which never answered, so the time-out is the response
    // read's, not the connect's.
    EXPECT_EQ(server.requestCount(), 1u);
}

// The time-outs are those of the ScaledClock: a test (or a host run with a time scale) that makes the clock
// a hundred times faster sees a silent or stalled peer given up in a hundredth of the time.
TEST_F(HttpClientTest, TimeOutsRunOnTheScaledClock)
{
    // For this scope the ScaledClock runs a hundred times faster; the client's waits and the
    // test's measures both use it.
    const utils::ScopedTimeScale fast(0.01);
    // The time-outs a row does not exercise (the connect and send, and the header's before a stalled body):
    // far beyond the test even at this scale.
    constexpr std::chrono::milliseconds kFar = std::chrono::hours(1);
    // The default response read time-out, 30 s on the scaled clock and about 0.3 s of real time
    // here.
    constexpr std::chrono::milliseconds kRead = Timeouts::kDefaultResponseReadTimeout;
    // Both rows expect to end at kRead, so the two defaults must match.
    static_assert(Timeouts::kDefaultMessageBodyReadTimeout == kRead, "one bound for both rows");
    const struct
    {
        const char* name;
        Reply reply;
        bool response; //< the header arrived, the body did not
    } rows[] = {
        {"silent: the response read time-out", Reply::silent(), false},
        {"stalled body: the body read time-out", Reply::stalledBody("<a>", 100), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets only the time-out it exercises to its default and the others to kFar, so
        // no other time-out can end the request first.
        client.setTimeouts({.sendTimeout = kFar,
                            .responseReadTimeout = row.response ? kFar : Timeouts::kDefaultResponseReadTimeout,
                            .messageBodyReadTimeout = row.response ? Timeouts::kDefaultMessageBodyReadTimeout : kFar});
        server.route("GET", "/", row.reply);
        const auto start = utils::ScaledClock::now();
        const bool responded = client.doGet(url("/"));
        // Silent: doGet fails, so false equals false. Stalled: the header arrives and the body
        // comes back nullopt, so true equals true.
        EXPECT_EQ(responded && !client.fetchEntireMessageBody(), row.response);
        const auto elapsed = utils::ScaledClock::now() - start;
        EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
        // The lower bound shows the request waited for the full time-out on the scaled clock
        // rather than failing early.
        EXPECT_GE(elapsed, kRead);
        EXPECT_LT(elapsed, 50 * kRead); // not 30 s of real time, which is a hundred times kRead here
    }
}

TEST_F(HttpClientTest, AdditionalHeadersGoWithEveryRequest)
{
    // The header is added once and must ride on every later request, the unauthorised first tries
    // included.
    client.addAdditionalHeader("Connection", "close");
    client.setCredentials(PasswordCredentials("root", "pass"));
    server.requireAuth(AuthScheme::digest, "root", "pass");
    server.route("GET", "/", Reply::ok("a"));
    ASSERT_TRUE(client.doGet(url("/")));
    EXPECT_EQ(client.statusCode(), 200);
    ASSERT_TRUE(client.doGet(url("/")));
    const auto requests = server.requests();
    // Each doGet is challenged again before it is answered, so two calls make four requests.
    ASSERT_EQ(requests.size(), 4u); // each request challenged first
    for (const auto& request : requests)
        EXPECT_EQ(request.header("Connection"), "close");
}

TEST_F(HttpClientTest, BodyIsReadWhateverItsFraming)
{
    // 300 KiB, large enough to be sent in several chunks when chunked.
    const std::string large(300 * 1024, 'x'); // several chunks
    const struct
    {
        const char* name;
        Delivery delivery;
        std::string body;
    } rows[] = {
        {"content length", Delivery::contentLength, "abc"},
        {"content length, empty", Delivery::contentLength, ""},
        {"chunked", Delivery::chunked, large},
        {"chunked, empty", Delivery::chunked, ""},
        {"until close", Delivery::untilClose, large},
        {"until close, empty", Delivery::untilClose, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.route("GET", "/body", Reply::ok(row.body).deliver(row.delivery));
        ASSERT_TRUE(client.doGet(url("/body")));
        const std::optional<QByteArray> body = client.fetchEntireMessageBody();
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(body->toStdString(), row.body);
    }

    // A 204 has no body, so the result is an empty array rather than nullopt.
    server.route("GET", "/empty", Reply::withStatus(204));
    ASSERT_TRUE(client.doGet(url("/empty")));
    EXPECT_EQ(client.statusCode(), 204);
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray());
}

TEST_F(HttpClientTest, IncompleteBodyIsNone)
{
    // The reply declares 100 bytes and sends only 11 before the peer goes; the missing rest is
    // ECONNRESET.
    server.route("GET", "/cut", Reply::cutBody("only a part", 100));
    ASSERT_TRUE(client.doGet(url("/cut")));
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_FALSE(client.fetchEntireMessageBody());
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ECONNRESET));

    // This makes the stalled body end after 100 ms instead of the default.
    client.setMessageBodyReadTimeout(100ms);
    server.route("GET", "/stalled", Reply::stalledBody("only a part", 100));
    ASSERT_TRUE(client.doGet(url("/stalled")));
    EXPECT_FALSE(client.fetchEntireMessageBody());
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
}

TEST_F(HttpClientTest, BodySizeIsLimited)
{
    // A body of exactly kMaxMessageBodySize bytes must still be accepted.
    const std::string atLimit(HttpClient::kMaxMessageBodySize, 'b');
    const struct
    {
        const char* name;
        Reply reply;
        bool accepted;
    } rows[] = {
        {"declared length at the limit", Reply::ok(atLimit), true},
        // Refused from the header alone: reading would end in ECONNRESET, not EMSGSIZE.
        {"declared length one past the limit", Reply::cutBody("", HttpClient::kMaxMessageBodySize + 1), false},
        {"chunked at the limit", Reply::ok(atLimit).deliver(Delivery::chunked), true},
        {"chunked one past the limit", Reply::ok(atLimit + "b").deliver(Delivery::chunked), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.route("GET", "/big", row.reply);
        ASSERT_TRUE(client.doGet(url("/big")));
        const std::optional<QByteArray> body = client.fetchEntireMessageBody();
        EXPECT_EQ(body.has_value(), row.accepted);
        if (body) {
            EXPECT_EQ(static_cast<std::size_t>(body->size()), atLimit.size());
        } else {
            EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(EMSGSIZE));
        }
    }
}

// The worst a camera can answer: a header, chunk line or trailer that never ends, or a body that goes on past
// the limit chunk by chunk. The request fails with EMSGSIZE once the limit is passed, however much more the
// peer would send, and the client holds no more than its limits meanwhile: the body's room (pages of its
// own) within kMaxMessageBodySize, the heap within a few times kMaxHeaderSize.
TEST_F(HttpClientTest, EndlessReplyFailsAtItsLimit)
{
    for (const test::EndlessReply& row : test::repliesPastALimit()) {
        SCOPED_TRACE(row.name);
        server.route("GET", "/endless", row.reply);
        // For this row, the peak of pages mapped for bodies and the peak of heap bytes, from here
        // until each is read.
        const utils::MappedBlock::Watch pages;
        vorn::testing::AllocationCount heap;
        const bool responded = client.doGet(url("/endless"));
        EXPECT_EQ(responded, row.headerArrives);
        if (responded) {
            EXPECT_EQ(client.statusCode(), 200);
            EXPECT_FALSE(client.fetchEntireMessageBody());
        }
        // Counting ends before the checks, so the allocations gtest makes for them are not charged
        // to the client.
        heap.stop();
        EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(EMSGSIZE));
        EXPECT_LE(pages.peakBytes(), HttpClient::kMaxMessageBodySize);
        // The header limit bounds the heap; the body grows in its own pages, which the line above
        // bounds.
        EXPECT_LE(heap.peakBytes(), 4 * HttpClient::kMaxHeaderSize);
    }
    // Placed after the loop, so every row's other checks have already run before the test can be
    // skipped.
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// A reply whose bytes never stop coming, and pass no limit in time, ends at the body's time-out as a silent
// one does: every read finds bytes waiting, so the deadline, not a wait, has to end it.
TEST_F(HttpClientTest, StreamingReplyEndsAtTheBodysTimeOut)
{
    // A thousand times faster, so the default body time-out passes in a thousandth of its real
    // time.
    const utils::ScopedTimeScale fast(0.001);
    constexpr std::chrono::milliseconds kFar = std::chrono::hours(100);
    // The connect, send and response-read waits are far off, so only the body read time-out can
    // end the call.
    client.setTimeouts({kFar, kFar, Timeouts::kDefaultMessageBodyReadTimeout});
    server.route("GET", "/streaming", test::streamingReply());

    ASSERT_TRUE(client.doGet(url("/streaming")));
    // Timing starts after the header, so it measures only the body read.
    const auto start = utils::ScaledClock::now();
    EXPECT_FALSE(client.fetchEntireMessageBody());
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
    // Every read found bytes waiting, yet the call ended no sooner than the body time-out: the
    // time-out is counted from the start of the body, not renewed by each read.
    EXPECT_GE(utils::ScaledClock::now() - start, Timeouts::kDefaultMessageBodyReadTimeout);
}

TEST_F(HttpClientTest, EachRequestReplacesTheLastResponse)
{
    // A 503 with a body is a response like any other, and it stays in the client until the next
    // request.
    server.route("GET", "/first", Reply::withStatus(503, "busy"));
    server.route("GET", "/second", Reply::ok("fine"));
    ASSERT_TRUE(client.doGet(url("/first")));
    EXPECT_EQ(client.statusCode(), 503);
    ASSERT_TRUE(client.doGet(url("/second")));
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("fine"));

    server.stopListening();
    // A failed request leaves nothing of the previous response: no response and no body, not the
    // earlier "fine".
    EXPECT_FALSE(client.doGet(url("/second")));
    EXPECT_EQ(client.response(), nullptr);
    EXPECT_FALSE(client.fetchEntireMessageBody());
}

TEST_F(HttpClientTest, UnusableUrlsFailWithoutConnecting)
{
    const struct
    {
        const char* url;
        int error;
    } rows[] = {
        {"ftp://127.0.0.1/file", EPROTONOSUPPORT},
        {"rtsp://127.0.0.1/stream", EPROTONOSUPPORT},
        {"http:///no/host", EINVAL},
        {"", EPROTONOSUPPORT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_FALSE(client.doGet(utils::Url(row.url)));
        EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(row.error));
    }
    // The count covers every row: no unusable URL reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClientTls, CertificateCheckDecidesWhetherASelfSignedPeerIsTrusted)
{
    // A TLS server whose certificate the default check does not accept, as the test's name says.
    FakeHttpServer server(FakeHttpServer::Transport::tls);
    server.route("GET", "/axis-cgi/imagesize.cgi", Reply::ok("image width = 640"));
    server.requireAuth(AuthScheme::digest, "root", "pass");

    HttpClient trusting(ssl::kAcceptAnyCertificate);
    trusting.setCredentials(PasswordCredentials("root", "pass"));
    ASSERT_TRUE(trusting.doGet(utils::Url(server.url("/axis-cgi/imagesize.cgi"))));
    EXPECT_EQ(trusting.statusCode(), 200);
    EXPECT_EQ(trusting.fetchEntireMessageBody(), QByteArray("image width = 640"));
    // The challenge and its answer.
    EXPECT_EQ(server.requestCount(), 2u);

    HttpClient verifying(ssl::kDefaultCertificateCheck);
    verifying.setCredentials(PasswordCredentials("root", "pass"));
    EXPECT_FALSE(verifying.doGet(utils::Url(server.url("/axis-cgi/imagesize.cgi"))));
    // A failed certificate check ends the request during the handshake with EPROTO.
    EXPECT_EQ(verifying.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(EPROTO));
    EXPECT_EQ(verifying.response(), nullptr);
    EXPECT_EQ(server.requestCount(), 2u); // nothing was sent to the untrusted peer
}

TEST(HttpClientTls, BodyEndsOnlyWithAnOrderlyClose)
{
    FakeHttpServer server(FakeHttpServer::Transport::tls);
    // Over TLS the body ends at the peer's orderly close, and that close makes it whole.
    server.route("GET", "/until-close", Reply::ok("whole").deliver(Delivery::untilClose));
    server.route("GET", "/cut", Reply::cutBody("part", 10));
    HttpClient client(ssl::kAcceptAnyCertificate);

    ASSERT_TRUE(client.doGet(utils::Url(server.url("/until-close"))));
    EXPECT_EQ(client.fetchEntireMessageBody(), QByteArray("whole"));

    ASSERT_TRUE(client.doGet(utils::Url(server.url("/cut"))));
    EXPECT_FALSE(client.fetchEntireMessageBody());
    // A TLS stream that stops without an orderly close is reported as ECONNRESET, the same as on
    // plain TCP.
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ECONNRESET));
}

} // namespace
} // namespace vorn::network::http
