// The clients' deadline: a call that waits for a peer ends by it, however many requests the call makes and
// however the peer paces its bytes. The peer here is the worst a client's time-outs admit: it asks for
// Digest credentials (so a request is two) and answers one byte at a time, each phase just inside its
// time-out; the tests check how long the calling thread was held, not only the outcome.
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/http/async_client.h>
#include <vorn/network/http/http_client.h>
#include <vorn/testing/fake_http_server.h>
#include <vorn/utils/scaled_clock.h>

#include "aio_test_helpers.h"

namespace vorn::network::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using Clock = utils::ScaledClock;

// Each phase's time-out, and how long the peer takes for each phase: just inside it. Without a deadline a
// request costs the challenge's header, the answer's header and the body: 3 * kPaced.
constexpr std::chrono::milliseconds kPhaseTimeout = 1200ms;
constexpr std::chrono::milliseconds kPaced = 600ms;
// How late past its deadline a call may end: the end of a read that the deadline cut, and the late wake-ups
// of a loaded machine. Short of the time the call would take without the deadline in the first two rows.
constexpr std::chrono::milliseconds kLateness = 400ms;
const std::string kBody = "var system_lpr_support='1';";

struct Row
{
    const char* name;
    std::chrono::milliseconds deadline; //< from the start of the call
    std::size_t requests;               //< that reach the peer
    bool response;                      //< the answer's header arrived
    bool body;                          //< and its body, whole
};

// The deadline falls in each phase in turn, and past the whole call.
const Row kRows[] = {
    {"in the challenge's header", kPaced / 2, 1, false, false},
    {"in the answer's header", kPaced * 3 / 2, 2, false, false},
    {"in the body", kPaced * 5 / 2, 2, true, false},
    {"past the whole call", 1h, 2, true, true},
};

class ClientDeadlineTest : public ::testing::Test
{
protected:
    ClientDeadlineTest()
    {
        server.route("GET", "/cgi-bin/admin/admin.cgi", FakeHttpServer::Reply::ok(kBody));
        server.requireAuth(FakeHttpServer::AuthScheme::digest, "admin", "secret");
        server.setPacing({.header = kPaced, .body = kPaced});
    }

    utils::Url url() const
    {
        utils::Url result(server.url("/cgi-bin/admin/admin.cgi"));
        result.setUserName(QStringLiteral("admin"));
        result.setPassword(QStringLiteral("secret"));
        return result;
    }

    static void expectHeldUntil(Clock::duration held, const Row& row)
    {
        if (row.body) {
            EXPECT_GE(held, 3 * kPaced) << "the whole reply, read to its end";
        } else {
            EXPECT_GE(held, row.deadline);
            EXPECT_LT(held, row.deadline + kLateness);
        }
    }

    FakeHttpServer server;
};

TEST_F(ClientDeadlineTest, SynchronousCallEndsByItsDeadline)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::size_t requestsBefore = server.requestCount();
        HttpClient client(ssl::kAcceptAnyCertificate);
        client.setTimeouts({kPhaseTimeout, kPhaseTimeout, kPhaseTimeout});

        const Clock::time_point start = Clock::now();
        client.setDeadline(start + row.deadline);
        const bool responded = client.doGet(url());
        const std::optional<QByteArray> body = responded ? client.fetchEntireMessageBody() : std::nullopt;
        const Clock::duration held = Clock::now() - start;

        EXPECT_EQ(responded, row.response);
        EXPECT_EQ(body.has_value(), row.body);
        if (row.body)
            EXPECT_EQ(body->toStdString(), kBody);
        else
            EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
        EXPECT_EQ(server.requestCount() - requestsBefore, row.requests);
        expectHeldUntil(held, row);
    }
}

TEST_F(ClientDeadlineTest, AsynchronousRequestEndsByItsDeadline)
{
    aio::AioThread thread;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::size_t requestsBefore = server.requestCount();
        AsyncClient client(&thread);
        client.setTimeouts({kPhaseTimeout, kPhaseTimeout, kPhaseTimeout});

        struct Outcome
        {
            bool response = false;
            bool succeeded = false;
            std::string body;
            SystemError::ErrorCode error = 0;
            Clock::time_point end;
        };
        aio::test::Signal<Outcome> done;
        const Clock::time_point start = Clock::now();
        client.setDeadline(start + row.deadline);
        client.doGet(url(), [&client, done]() mutable {
            done.set({client.response() != nullptr, client.hasRequestSucceeded(), client.fetchMessageBodyBuffer(),
                      client.lastSysErrorCode(), Clock::now()});
        });
        ASSERT_TRUE(done.wait());
        const Outcome outcome = done.value();
        client.pleaseStopSync();

        // The response of an answered challenge is that of the answer: a cut body leaves it in place.
        EXPECT_EQ(outcome.response, row.response);
        EXPECT_EQ(outcome.succeeded, row.body);
        if (row.body)
            EXPECT_EQ(outcome.body, kBody);
        else
            EXPECT_EQ(outcome.error, static_cast<SystemError::ErrorCode>(ETIMEDOUT));
        EXPECT_EQ(server.requestCount() - requestsBefore, row.requests);
        expectHeldUntil(outcome.end - start, row);
    }
}

// A call whose time is up asks the peer nothing more: neither client connects.
TEST_F(ClientDeadlineTest, RequestPastItsDeadlineFailsWithoutConnecting)
{
    const Clock::time_point passed = Clock::now() - 1ms;

    HttpClient client(ssl::kAcceptAnyCertificate);
    client.setDeadline(passed);
    EXPECT_FALSE(client.doGet(url()));
    EXPECT_EQ(client.lastSysErrorCode(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));

    aio::AioThread thread;
    AsyncClient asyncClient(&thread);
    asyncClient.setDeadline(passed);
    aio::test::Signal<SystemError::ErrorCode> done;
    asyncClient.doGet(url(), [&asyncClient, done]() mutable { done.set(asyncClient.lastSysErrorCode()); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.value(), static_cast<SystemError::ErrorCode>(ETIMEDOUT));
    asyncClient.pleaseStopSync();

    EXPECT_EQ(server.requestCount(), 0u);
}

} // namespace
} // namespace vorn::network::http
