/*
 * Drives AsyncClient against a FakeHttpServer on its own AioThread, one request at a time. Each
 * test starts a request and waits on a Signal that the completion fills from the client's state as
 * it stands inside that completion. The cases cover every method, the failure reasons, replies
 * that never end, authentication challenges, stopping, and a new request ending the one in flight.
 * ScopedTimeScale shrinks time-outs only in the cases that wait for one, so the other replies are
 * never cut short by a slow machine.
 */
#include <vorn/network/http/async_client.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/testing/allocation_count.h>
#include <vorn/testing/fake_http_server.h>
#include <vorn/utils/mapped_block.h>
#include <vorn/utils/scaled_clock.h>

#include "aio_test_helpers.h"
#include "endless_replies.h"

namespace vorn::network::http {
namespace {

using namespace std::chrono_literals;
using aio::test::Signal;
using testing::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

// A copy of the client's state inside a completion, so it can be checked later on the test's
// thread.
struct Outcome
{
    bool succeeded = false;
    int status = 0;
    std::string body;
    SystemError::ErrorCode error = 0;
    bool onClientThread = false;
};

class AsyncClientTest : public ::testing::Test
{
protected:
    AsyncClientTest()
    {
        // Every one of the three time-outs is 5000 ms; a test that changes them sets them back
        // before its next row.
        client.setTimeouts({5000ms, 5000ms, 5000ms});
        // Sent with every request; the first test checks the server received it.
        client.addAdditionalHeader("Connection", "close");
    }

    utils::Url url(std::string_view pathAndQuery = "/") const { return utils::Url(server.url(pathAndQuery)); }

    // A completion that records the client's outcome into `signal`.
    AsyncClient::CompletionHandler recordInto(Signal<Outcome> signal)
    {
        // Takes a copy of the Signal, which shares its state, so the test keeps its own copy to
        // wait on. It is mutable because set is not const. The client's state is read here, inside
        // the completion.
        return [this, signal]() mutable {
            Outcome outcome;
            outcome.succeeded = client.hasRequestSucceeded();
            outcome.status = client.response() ? client.response()->statusLine.statusCode : 0;
            outcome.body = client.fetchMessageBodyBuffer();
            outcome.error = client.lastSysErrorCode();
            // The tests expect this to be true, so every completion must run on the client's own
            // thread.
            outcome.onClientThread = client.isInSelfThread();
            signal.set(outcome);
        };
    }

    // Uses EXPECT rather than ASSERT so the caller's own checks still run. On a time-out it
    // returns a default Outcome, because value() would block on a future that is never set.
    Outcome run(std::function<void(AsyncClient::CompletionHandler)> start)
    {
        Signal<Outcome> done;
        start(recordInto(done));
        EXPECT_TRUE(done.wait());
        return done.isSet() ? done.value() : Outcome();
    }

    // Members are destroyed in reverse order, so the client goes first, before the thread and the
    // server it uses.
    FakeHttpServer server;
    aio::AioThread thread;
    AsyncClient client{&thread};
};

TEST_F(AsyncClientTest, EachMethodSendsItsRequestAndReportsTheReply)
{
    server.route("GET", "/LAPI/V1.0/Channels/0/Smart/Capabilities", Reply::ok(R"({"Response":{}})"));
    server.route("POST", "/LAPI/V1.0/System/Event/Subscription", Reply::ok("created"));
    server.route("PUT", "/LAPI/V1.0/System/Event/Subscription/7", Reply::ok("renewed"));
    server.route("DELETE", "/LAPI/V1.0/System/Event/Subscription/7", Reply::ok("deleted"));

    struct Row
    {
        const char* method;
        std::string path;
        std::optional<BufferSource> body;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"GET", "/LAPI/V1.0/Channels/0/Smart/Capabilities", std::nullopt, R"({"Response":{}})"},
        {"POST", "/LAPI/V1.0/System/Event/Subscription", BufferSource("application/json", R"({"Duration":1800})"),
         "created"},
        {"PUT", "/LAPI/V1.0/System/Event/Subscription/7", BufferSource("application/json", R"({"Duration":1800})"),
         "renewed"},
        {"DELETE", "/LAPI/V1.0/System/Event/Subscription/7", std::nullopt, "deleted"},
    };
    // An index is used because the server keeps every request of the test, so this row's request
    // is the i-th.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.method);
        const Outcome outcome = run([&](AsyncClient::CompletionHandler done) {
            const std::string method = row.method;
            if (method == "GET")
                client.doGet(url(row.path), std::move(done));
            else if (method == "POST")
                client.doPost(url(row.path), *row.body, std::move(done));
            else if (method == "PUT")
                client.doPut(url(row.path), *row.body, std::move(done));
            else
                client.doDelete(url(row.path), std::move(done));
        });
        EXPECT_TRUE(outcome.succeeded);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, row.reply);
        EXPECT_EQ(outcome.error, 0u);
        EXPECT_TRUE(outcome.onClientThread);

        // An ASSERT, so requests()[i] is never read past the requests received.
        ASSERT_EQ(server.requestCount(), i + 1);
        const auto request = server.requests()[i];
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.path, row.path);
        EXPECT_EQ(request.header("Connection"), "close");
        if (row.body) {
            EXPECT_EQ(request.body, row.body->body);
            EXPECT_EQ(request.header("Content-Type"), row.body->contentType);
        }
    }
}

TEST_F(AsyncClientTest, FailuresEndInOneCompletionWithTheirReason)
{
    server.route("GET", "/missing", Reply::withStatus(404, "no such thing"));
    server.route("GET", "/silent", Reply::silent());
    server.route("GET", "/huge",
                 Reply::cutBody("x", AsyncClient::kMaxMessageBodySize + 1)); // declared one byte over the cap
    server.route("GET", "/cut", Reply::cutBody("half", 100));
    server.route("GET", "/garbage", [](const auto&) { return Reply::ok("{"); });

    // The address is taken while this server listens and it is stopped at once, so connecting to
    // it is refused.
    FakeHttpServer closed;
    const std::string refusedUrl = closed.url("/");
    closed.stop();

    struct Row
    {
        const char* name;
        std::string url;
        bool response;
        int status;
        SystemError::ErrorCode error;
        std::string body;
    };
    const std::vector<Row> rows = {
        {"404 with body", server.url("/missing"), true, 404, 0, "no such thing"},
        {"silent peer", server.url("/silent"), false, 0, ETIMEDOUT, ""},
        {"body over the cap", server.url("/huge"), true, 200, EMSGSIZE, ""},
        {"body cut short", server.url("/cut"), true, 200, ECONNRESET, ""},
        {"refused", refusedUrl, false, 0, ECONNREFUSED, ""},
        {"https", "https://127.0.0.1:1/", false, 0, EPROTONOSUPPORT, ""},
        {"no host", "http:///path", false, 0, EINVAL, ""},
        {"plain 200 still succeeds", server.url("/garbage"), true, 200, 0, "{"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the silent peer waits for a time-out: its 5000 ms take 5 ms. The others run in real time, so a
        // loaded machine cannot turn their answers into time-outs.
        std::optional<utils::ScopedTimeScale> fast;
        if (row.error == ETIMEDOUT)
            fast.emplace(0.001);
        int calls = 0;
        Signal<Outcome> done;
        // Wraps the recorder to count its calls, so a completion run twice would show.
        client.doGet(utils::Url(row.url), [&, inner = recordInto(done)]() mutable {
            ++calls;
            inner();
        });
        ASSERT_TRUE(done.wait());
        const Outcome outcome = done.value();
        // Success requires both a 200 and no system error; the over-cap and cut-short bodies have
        // a 200 and still fail.
        EXPECT_EQ(outcome.succeeded, row.status == 200 && row.error == 0);
        EXPECT_EQ(outcome.status, row.response ? row.status : 0);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.body, row.body);
        EXPECT_TRUE(outcome.onClientThread);
        // Lets anything the client still had queued run before counting, so a late second
        // completion would be counted.
        aio::test::drain(&thread);
        EXPECT_EQ(calls, 1);
    }
}

// As the synchronous client's: a header, chunk line or trailer that never ends, or a body past the limit chunk
// by chunk, fails with EMSGSIZE once the limit is passed, and the client's thread holds no more than the
// limits meanwhile. A reply whose bytes never stop coming and pass no limit in time ends at the body's
// time-out.
TEST_F(AsyncClientTest, EndlessReplyEndsAtItsLimitOrItsTimeOut)
{
    // Keeps the first two time-outs out of reach, so the streaming row can only end at the body's
    // read time-out.
    constexpr std::chrono::milliseconds kFar = std::chrono::hours(100);
    struct Row
    {
        const char* name;
        Reply reply;
        bool headerArrives;
        SystemError::ErrorCode error;
    };
    std::vector<Row> rows;
    for (test::EndlessReply& endless : test::repliesPastALimit())
        rows.push_back({endless.name, std::move(endless.reply), endless.headerArrives, EMSGSIZE});
    rows.push_back({"a reply that streams past the time-out", test::streamingReply(), true, ETIMEDOUT});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<utils::ScopedTimeScale> fast;
        if (row.error == ETIMEDOUT) {
            fast.emplace(0.001);
            client.setTimeouts({kFar, kFar, Timeouts::kDefaultMessageBodyReadTimeout});
        }
        server.route("GET", "/endless", row.reply);

        // Counted on the client's thread, from the start of the request to its completion.
        std::optional<utils::MappedBlock::Watch> pages;
        std::optional<vorn::testing::AllocationCount> heap;
        Signal<Outcome> done;
        const auto start = utils::ScaledClock::now();
        // Starts counting on the client's thread, just before the request starts, so what the
        // client holds while reading is measured.
        thread.executeSync([&] {
            pages.emplace();
            heap.emplace();
            client.doGet(url("/endless"), [&, record = recordInto(done)]() mutable {
                // Counting stops before the recorder copies the body into the Outcome, so that
                // copy is not charged to the client.
                heap->stop();
                pages->stop();
                record();
            });
        });
        ASSERT_TRUE(done.wait());
        const Outcome outcome = done.value();
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.status, row.headerArrives ? 200 : 0);
        EXPECT_FALSE(outcome.succeeded);
        if (row.error == ETIMEDOUT) {
            EXPECT_GE(utils::ScaledClock::now() - start, Timeouts::kDefaultMessageBodyReadTimeout);
        }
        // Mapped pages may reach the body cap; the heap is held to four times the header cap.
        EXPECT_LE(pages->peakBytes(), AsyncClient::kMaxMessageBodySize);
        EXPECT_LE(heap->peakBytes(), 4 * AsyncClient::kMaxHeaderSize);
        // Released on the client's thread, where they were created.
        thread.executeSync([&] {
            heap.reset();
            pages.reset();
        });
        client.setTimeouts({5000ms, 5000ms, 5000ms});
    }
    // Reached after the loop, so every row's other expectations have run first.
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST_F(AsyncClientTest, AnswersBasicAndDigestChallenges)
{
    server.route("GET", "/LAPI/V1.0/System/Time", Reply::ok("time"));
    client.setCredentials(PasswordCredentials("admin", "p4ss:word"));
    for (auto scheme : {FakeHttpServer::AuthScheme::basic, FakeHttpServer::AuthScheme::digest}) {
        server.requireAuth(scheme, "admin", "p4ss:word");
        const std::size_t before = server.requestCount();
        const Outcome outcome = run(
            [&](AsyncClient::CompletionHandler done) { client.doGet(url("/LAPI/V1.0/System/Time"), std::move(done)); });
        EXPECT_TRUE(outcome.succeeded);
        EXPECT_EQ(outcome.body, "time");
        EXPECT_EQ(server.requestCount(), before + 2); // the challenged try and the answer
    }
    // With the wrong password the answer stays 401 and the request does not succeed.
    client.setCredentials(PasswordCredentials("admin", "wrong"));
    const Outcome refused =
        run([&](AsyncClient::CompletionHandler done) { client.doGet(url("/LAPI/V1.0/System/Time"), std::move(done)); });
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.status, 401);
}

TEST_F(AsyncClientTest, StopDestroysThePendingCompletionAndTheClientWorksAfterwards)
{
    server.route("GET", "/silent", Reply::silent());
    server.route("GET", "/ok", Reply::ok("fine"));

    // Owned by a completion: tells when the completion is destroyed.
    struct SetOnDestroy
    {
        explicit SetOnDestroy(Signal<> signal)
            : signal(std::move(signal))
        {}
        ~SetOnDestroy() { signal.set(); }
        Signal<> signal;
    };
    Signal<> destroyed;
    std::atomic<bool> called{false};
    // The guard lives only in this completion, so the signal is set exactly when the client drops
    // it.
    client.doGet(url("/silent"), [&, guard = std::make_shared<SetOnDestroy>(destroyed)] { called = true; });
    ASSERT_TRUE(server.waitForRequests(1));
    client.pleaseStopSync();
    // Checked right after the stop returns: the completion must already be gone, not merely left
    // unrun.
    EXPECT_TRUE(destroyed.isSet()) << "the completion outlived the stop";

    // Long after the first request's time-out (5 ms on the fast clock): its completion still never runs.
    const utils::ScopedTimeScale fast(0.001);
    // The same client then runs a new request to its time-out, which also shows it still works
    // after the stop.
    const Outcome outcome =
        run([&](AsyncClient::CompletionHandler done) { client.doGet(url("/silent"), std::move(done)); });
    EXPECT_EQ(outcome.error, ETIMEDOUT);
    EXPECT_FALSE(called);

    // A stop also destroys the completion of a request that a newer one ended, when it has not run yet.
    Signal<> cancelledDestroyed;
    std::atomic<bool> cancelledCalled{false};
    // Both requests and the stop run on the client's thread in one task, so the ended request's
    // cancellation cannot run before the stop.
    thread.executeSync([&] {
        client.doGet(url("/silent"),
                     [&, guard = std::make_shared<SetOnDestroy>(cancelledDestroyed)] { cancelledCalled = true; });
        client.doGet(url("/silent"), [&] { called = true; });
        client.pleaseStopSync();
        EXPECT_TRUE(cancelledDestroyed.isSet()) << "the ended request's completion outlived the stop";
    });
    // Anything still queued runs before the two flags are read.
    aio::test::drain(&thread);
    EXPECT_FALSE(cancelledCalled);
    EXPECT_FALSE(called);

    // Stopping from inside the completion is legal and returns.
    Signal<> stoppedInside;
    client.doGet(url("/ok"), [&] {
        client.pleaseStopSync();
        stoppedInside.set();
    });
    EXPECT_TRUE(stoppedInside.wait());
}

TEST_F(AsyncClientTest, NewRequestEndsTheOneInFlightWithItsOwnCompletion)
{
    server.route("GET", "/silent", Reply::silent());
    server.route("GET", "/ok", Reply::ok("fine"));
    Signal<Outcome> first;
    Signal<Outcome> second;
    client.doGet(url("/silent"), recordInto(first));
    // Waiting until the server has seen the first request makes sure it is in flight when the
    // second one starts.
    ASSERT_TRUE(server.waitForRequests(1));
    client.doGet(url("/ok"), recordInto(second));
    ASSERT_TRUE(first.wait());
    // The ended request still gets its completion, carrying ECANCELED.
    EXPECT_EQ(first.value().error, static_cast<SystemError::ErrorCode>(ECANCELED));
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(second.value().succeeded);
}

TEST_F(AsyncClientTest, RequestStartedByACancelledCompletionGetsItsOwnCompletion)
{
    // A retry loop: the completion of the request that a newer one ends starts another request at once.
    server.route("GET", "/silent", Reply::silent());
    server.route("GET", "/ok", Reply::ok("fine"));
    Signal<Outcome> first;
    Signal<Outcome> second;
    Signal<Outcome> retry;
    // The first request's completion records its outcome, then starts the retry from inside
    // itself.
    client.doGet(url("/silent"), [this, record = recordInto(first), retry]() mutable {
        record();
        client.doGet(url("/ok"), recordInto(retry));
    });
    ASSERT_TRUE(server.waitForRequests(1));
    client.doGet(url("/ok"), recordInto(second));

    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.value().error, static_cast<SystemError::ErrorCode>(ECANCELED));
    ASSERT_TRUE(retry.wait()) << "the retry's completion was lost";
    ASSERT_TRUE(second.wait());
    // The retry started last: it goes through, and the request it ended learns so.
    EXPECT_TRUE(retry.value().succeeded);
    EXPECT_EQ(retry.value().body, "fine");
    EXPECT_EQ(second.value().error, static_cast<SystemError::ErrorCode>(ECANCELED));
    EXPECT_TRUE(second.value().onClientThread);
}

TEST_F(AsyncClientTest, CompletionNeverRunsInsideTheStartingCall)
{
    Signal<> done;
    // Starts as true, so the check fails unless the code in executeSync really ran.
    bool calledInside = true;
    thread.executeSync([&] {
        // An https address fails without reaching the network, the fastest case in which a
        // completion could be called early.
        client.doGet(utils::Url("https://127.0.0.1:1/"), [done]() mutable { done.set(); });
        // Read on the client's thread right after the call returns, before the thread can run
        // anything it queued.
        calledInside = done.isSet();
    });
    EXPECT_FALSE(calledInside);
    EXPECT_TRUE(done.wait());
}

} // namespace
} // namespace vorn::network::http
