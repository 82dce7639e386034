#include <vorn/vms_server_plugins/analytics/uniview/subscription.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/http_client.h>
#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/assert.h>
#include <vorn/utils/log/log_capture.h>

namespace vorn::vms_server_plugins::analytics::uniview {
namespace {

using namespace vorn::network;

// Routes match this path exactly, including letter case, as the "letter case differs" row shows.
constexpr char kAlarmPath[] = "/LAPI/V1.0/System/Event/Notification/Alarm";

// Handlers may run off the test thread, so every access goes through the mutex. The body is copied
// into a `std::string`, so a stored record does not depend on the view the handler was given.
struct Received
{
    std::mutex mutex;
    std::vector<std::pair<QString, std::string>> bodies;

    void add(const QString& path, std::string_view body)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        bodies.emplace_back(path, std::string(body));
    }
    // Returns a copy taken under the lock, so callers can inspect it while handlers keep adding.
    std::vector<std::pair<QString, std::string>> all()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return bodies;
    }
};

class SubscriptionTest : public ::testing::Test
{
protected:
    // Any method other than "GET" is sent as a POST. It returns 0 when no answer came, so a
    // dropped request is told apart from an error status. It reads `subscription`, so it must not
    // be called after that pointer is reset.
    int send(const std::string& method, const std::string& path, const std::string& body)
    {
        http::HttpClient client(ssl::kAcceptAnyCertificate);
        const utils::Url url("http://" + subscription->serverHost() + ":" + std::to_string(subscription->serverPort()) +
                             path);
        const bool answered =
            method == "GET" ? client.doGet(url) : client.doPost(url, "application/json", std::string_view(body));
        return answered ? client.statusCode() : 0;
    }

    // Declared before `subscription`, so the thread is built first and destroyed after the
    // receiver that uses it.
    aio::AioThread thread;
    // Construction already listens: the port is nonzero at once, and a bad address throws (see the
    // last test).
    std::unique_ptr<Subscription> subscription = std::make_unique<Subscription>("127.0.0.1", &thread);
    Received received;
};

TEST_F(SubscriptionTest, ListensOnTheGivenAddressWithAPortOfTheSystem)
{
    EXPECT_EQ(subscription->serverHost(), "127.0.0.1");
    EXPECT_NE(subscription->serverPort(), 0);
    // Before any setter runs, the id shows as -1 and the expiration time as 0.
    EXPECT_EQ(subscription->toString(),
              QStringLiteral("id -1 expirationTime 0 listening 127.0.0.1:%1").arg(subscription->serverPort()));
    subscription->setExpirationTime(1700000000);
    EXPECT_EQ(subscription->expirationTime(), 1700000000);

    // Collects assertion reports. `setId(-1)` yields exactly one report yet still stores -1, and
    // `setId(7)` adds none, so the count stays 1.
    utils::AssertionCapture assertions(false);
    subscription->setId(-1);
    EXPECT_EQ(subscription->id(), -1);
    EXPECT_EQ(assertions.reports().size(), 1);
    subscription->setId(7);
    EXPECT_EQ(subscription->id(), 7);
    EXPECT_EQ(assertions.reports().size(), 1);
}

TEST_F(SubscriptionTest, RoutesPushesAndAnswersEveryOneWith200)
{
    // Verbose capture, so the catch-all's "Unknown incoming data" lines can be counted at the end.
    utils::log::LogCapture capture(utils::log::Level::verbose);
    // Before the route exists, an alarm goes to the catch-all.
    EXPECT_EQ(send("POST", kAlarmPath, R"({"early":1})"), 200);
    // Installed only after the early push, so that push was handled by the catch-all, as the log
    // check at the end confirms.
    subscription->installProcessor(kAlarmPath, [this](const QString& path, std::string_view body) {
        received.add(path, body);
        return PushAnswer::ok;
    });

    // `handled` says whether the processor must get the push, and `seen` is the body as the
    // processor gets it.
    struct Row
    {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        bool handled;
        std::string seen;
    };
    // A body cleaned in several steps, with control bytes at the ends of each.
    std::string longBody(2 * Subscription::kCleanStep + 10, 'a');
    // Control bytes go at 0, `kCleanStep`-1, `kCleanStep` and the last index, so both sides of a
    // step boundary and both ends are cleaned. With a size of 2*`kCleanStep`+10, the last index is
    // 2*`kCleanStep`+9.
    std::string longSeen = longBody;
    for (const std::size_t at :
         {std::size_t(0), Subscription::kCleanStep - 1, Subscription::kCleanStep, longBody.size() - 1}) {
        longBody[at] = '\x1f';
        longSeen[at] = ' ';
    }
    // Bytes below 0x20 become blanks, except tab, line feed and carriage return. 0x7F and higher
    // bytes stay as they are.
    const std::vector<Row> rows = {
        {"control byte becomes a blank", "POST", kAlarmPath, std::string("{\"a\":\"x\x01y\"}"), true,
         "{\"a\":\"x y\"}"},
        {"a body of several cleaning steps", "POST", kAlarmPath, longBody, true, longSeen},
        {"tab, line feed, carriage return stay", "POST", kAlarmPath, "{\t\"a\":\r\n1}", true, "{\t\"a\":\r\n1}"},
        {"high bytes stay", "POST", kAlarmPath, "{\"a\":\"\xC3\xA9\x7F\"}", true, "{\"a\":\"\xC3\xA9\x7F\"}"},
        {"letter case differs", "POST", "/lapi/V1.0/System/Event/Notification/Alarm", "{}", false, ""},
        {"GET gets no handler", "GET", kAlarmPath, "", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Taken before each push, so every row checks for exactly zero or one new record.
        const std::size_t before = received.all().size();
        const int status = send(row.method, row.path, row.body);
        // Each POST is answered 200, even when only the catch-all took it. A GET is not answered
        // 200.
        if (row.method == "POST")
            EXPECT_EQ(status, 200);
        else
            EXPECT_NE(status, 200);
        const auto all = received.all();
        ASSERT_EQ(all.size(), before + (row.handled ? 1 : 0));
        if (row.handled) {
            EXPECT_EQ(all.back().first, QString(kAlarmPath));
            EXPECT_EQ(all.back().second, row.seen);
            // Cleaning swaps bytes one for one, so the length never changes.
            EXPECT_EQ(all.back().second.size(), row.body.size());
        }
    }
    const QStringList texts = capture.logger().texts();
    // The early body appears once in the log. On failure, all captured lines are printed.
    EXPECT_TRUE(texts.filter(QStringLiteral("Unknown incoming data on %1: {\"early\":1}").arg(kAlarmPath)).size() == 1)
        << texts.join('\n').toStdString();
    // The wrong-case push is logged once by the catch-all.
    EXPECT_EQ(texts.filter("Unknown incoming data on /lapi/V1.0/").size(), 1);
}

TEST_F(SubscriptionTest, APushThatItsHandlerRefusesIsAnswered400)
{
    subscription->installProcessor(kAlarmPath, [](const QString&, std::string_view body) {
        // Accepts only "{}", so the same route yields both a 400 and a 200.
        return body == "{}" ? PushAnswer::ok : PushAnswer::refused;
    });
    EXPECT_EQ(send("POST", kAlarmPath, R"({"beyond":"its budget"})"), 400);
    EXPECT_EQ(send("POST", kAlarmPath, "{}"), 200);
}

TEST_F(SubscriptionTest, DestructionWaitsForARunningHandlerAndStopsTheReceiver)
{
    // `entered` tells the test the handler is running, and `release` lets the handler return.
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    subscription->installProcessor(kAlarmPath, [&](const QString&, std::string_view) {
        entered.set_value();
        release.get_future().wait();
        finished = true;
        return PushAnswer::ok;
    });
    // Saved now because the receiver is gone by the time the port is probed.
    const uint16_t port = subscription->serverPort();
    std::thread pusher([&] { send("POST", kAlarmPath, "{}"); });
    entered.get_future().wait();
    // Destruction runs on another thread so the test can see it block: a 50 ms wait must time out
    // while the handler is held.
    auto destroyed = std::async(std::launch::async, [&] { subscription.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    // `get` waits for destruction to end and rethrows anything it threw. `finished` must already
    // be true.
    destroyed.get();
    EXPECT_TRUE(finished);
    pusher.join();

    http::HttpClient client(ssl::kAcceptAnyCertificate);
    // Once the receiver is destroyed, nothing accepts on its old port, so the POST fails.
    EXPECT_FALSE(client.doPost(utils::Url("http://127.0.0.1:" + std::to_string(port) + kAlarmPath), "application/json",
                               std::string_view("{}")));
}

// The receivers of a process share its I/O threads but run their handlers on its work pool: a handler that
// takes long holds no other receiver's pushes behind it, though both receivers are on one I/O thread.
TEST_F(SubscriptionTest, AHandlerThatTakesLongHoldsNoOtherReceiversPush)
{
    std::promise<void> entered;
    std::promise<void> release;
    subscription->installProcessor(kAlarmPath, [&](const QString&, std::string_view) {
        entered.set_value();
        release.get_future().wait();
        return PushAnswer::ok;
    });
    // Shares the same `AioThread` as `subscription`.
    Subscription other("127.0.0.1", &thread);
    std::atomic<int> otherPushes{0};
    other.installProcessor(kAlarmPath, [&](const QString&, std::string_view) {
        ++otherPushes;
        return PushAnswer::ok;
    });
    // Pushed from another thread so the test thread stays free to push to `other` while the
    // handler is held.
    auto held = std::async(std::launch::async, [&] { return send("POST", kAlarmPath, "{}"); });
    entered.get_future().wait();

    http::HttpClient client(ssl::kAcceptAnyCertificate);
    const utils::Url otherUrl("http://127.0.0.1:" + std::to_string(other.serverPort()) + kAlarmPath);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.doPost(otherUrl, "application/json", std::string_view("{}")));
        EXPECT_EQ(client.statusCode(), 200);
    }
    // All three were handled while the first handler was still blocked.
    EXPECT_EQ(otherPushes.load(), 3);
    release.set_value();
    EXPECT_EQ(held.get(), 200);
}

// The steps of the reads of large pushes, by how much their body falls short of the receiver's cap: each large
// push of a test is one byte shorter than the one before it.
constexpr std::size_t kLargePushes = 8;
// Indexed by how far a body falls short of the cap. Entries are atomic because the hook is called
// from pool threads.
std::array<std::atomic<int>, kLargePushes> s_largeReadSteps{};

void countLargeReadStep(std::size_t bodySize)
{
    // For example, a body of cap-3 bytes increments entry 3. Any result of 8 or more, including an
    // unsigned wrap when the size exceeds the cap, is ignored.
    const std::size_t shortBy = http::HttpStreamSocketServer::kMaxRequestBodySize - bodySize;
    if (shortBy < kLargePushes)
        ++s_largeReadSteps[shortBy];
}

// A JSON push's read runs in steps on the work pool: a receiver's 16 MiB push of tiny values, which takes
// hundreds of milliseconds to read, holds no other receiver's alarm behind it, even while such pushes keep
// every thread of the pool busy.
TEST_F(SubscriptionTest, ALargePushReadInStepsHoldsNoOtherReceiversAlarm)
{
    const std::size_t threads = aio::WorkPool::instance().size();
    // One large push per pool thread keeps every thread busy, and each index i must fit the
    // counter array.
    ASSERT_LE(threads, kLargePushes);
    // The array is static and outlives each test, so it is zeroed first.
    for (auto& steps : s_largeReadSteps)
        steps = 0;
    Subscription::setReadStepHookForTests(&countLargeReadStep);
    std::atomic<int> largeProcessed{0};
    std::vector<std::unique_ptr<Subscription>> large;
    for (std::size_t i = 0; i < threads; ++i) {
        large.push_back(std::make_unique<Subscription>("127.0.0.1", &thread));
        large.back()->setCameraHost("127.0.0.1");
        large.back()->installProcessor(kAlarmPath, {}, [&](const QString&, std::string_view, const ParsedPush&) {
            ++largeProcessed;
            return PushAnswer::ok;
        });
    }
    std::atomic<int> alarms{0};
    // Stays -1 if no alarm arrives. Otherwise each alarm records how many large pushes had been
    // processed by then, and 0 is expected.
    std::atomic<int> largeProcessedBeforeAlarms{-1};
    subscription->installProcessor(kAlarmPath, {}, [&](const QString&, std::string_view, const ParsedPush& push) {
        EXPECT_TRUE(push.json["AlarmInfo"].is_object());
        largeProcessedBeforeAlarms = largeProcessed.load();
        ++alarms;
        return PushAnswer::ok;
    });

    std::vector<std::future<int>> answers;
    for (std::size_t i = 0; i < threads; ++i) {
        // "[0,0,...,0]" of the cap's size less i.
        std::string body(http::HttpStreamSocketServer::kMaxRequestBodySize - i, ',');
        for (std::size_t at = 1; at < body.size(); at += 2)
            body[at] = '0';
        body.front() = '[';
        body.back() = ']';
        if (body[body.size() - 2] == ',')
            body[body.size() - 2] = ' ';
        const std::string url = "http://127.0.0.1:" + std::to_string(large[i]->serverPort()) + kAlarmPath;
        answers.push_back(std::async(std::launch::async, [url, body = std::move(body)] {
            http::HttpClient client(ssl::kAcceptAnyCertificate);
            // The reads take seconds in an instrumented build on a busy machine: no client time-out may end them.
            using vorn::testing::kWaitDeadline;
            client.setTimeouts({kWaitDeadline, kWaitDeadline, kWaitDeadline});
            return client.doPost(utils::Url(url), "application/json", std::string_view(body)) ? client.statusCode() : 0;
        }));
    }
    // Alarms are sent only after every large read has taken a step, so they arrive while all pool
    // threads hold large reads.
    ASSERT_TRUE(vorn::testing::waitUntil([&] {
        for (std::size_t i = 0; i < threads; ++i) {
            if (s_largeReadSteps[i] == 0)
                return false;
        }
        return true;
    })) << "the large pushes' reads did not begin";

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send("POST", kAlarmPath, R"({"AlarmInfo":{"AlarmType":"MotionDetectionOn"}})"), 200);
    EXPECT_EQ(alarms.load(), 3);
    EXPECT_EQ(largeProcessedBeforeAlarms.load(), 0) << "an alarm waited for a large push's read to end";

    for (auto& answer : answers)
        EXPECT_NE(answer.get(), 0);
    EXPECT_EQ(largeProcessed.load(), static_cast<int>(threads));
    // Removed before the final checks, so later tests run without the hook.
    Subscription::setReadStepHookForTests(nullptr);
    for (std::size_t i = 0; i < threads; ++i)
        EXPECT_GT(s_largeReadSteps[i].load(), 100) << "large push " << i;
}

// A camera at an IPv6 address is probed over IPv6, and its receiver listens on the local IPv6 address.
TEST(SubscriptionStart, ListensOnAnIpV6AddressAndTakesItsCamerasPushes)
{
    aio::AioThread thread;
    std::unique_ptr<Subscription> made;
    try {
        made = std::make_unique<Subscription>("::1", &thread);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
    Subscription& subscription = *made;
    subscription.setCameraHost("::1");
    EXPECT_EQ(subscription.serverHost(), "::1");
    std::atomic<int> pushes{0};
    subscription.installProcessor(kAlarmPath, [&](const QString&, std::string_view) {
        ++pushes;
        return PushAnswer::ok;
    });
    http::HttpClient client(ssl::kAcceptAnyCertificate);
    // An IPv6 host needs square brackets in the URL.
    ASSERT_TRUE(client.doPost(utils::Url("http://[::1]:" + std::to_string(subscription.serverPort()) + kAlarmPath),
                              "application/json", std::string_view("{}")));
    EXPECT_EQ(client.statusCode(), 200);
    EXPECT_EQ(pushes.load(), 1);
}

TEST(SubscriptionStart, AnAddressTheMachineLacksThrows)
{
    aio::AioThread thread;
    try {
        Subscription subscription("192.0.2.1", &thread); // documentation range, never local
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exact text of the bind failure is checked.
        EXPECT_STREQ(e.what(), "Unable to start HTTP server: bind returned false");
    }
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::uniview
