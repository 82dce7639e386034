// The connection cycle of the channel base, over 127.0.0.1 against the fake camera's push port, with a
// small channel of the test's own that reads frames until the camera closes or sends garbage.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <gtest/gtest.h>

#include <fake_zodivadad_camera/vca_push_server.h>
#include <fake_zodivadad_camera/vca_wire.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/tcp_data_monitor.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/vca_frame.h>

#include "larkspur_test_support.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using namespace std::chrono_literals;
using vorn::network::SocketAddress;
using vorn::testing::VcaPushServer;
using vorn::utils::ScaledClock;
using vorn::utils::ScopedTimeScale;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;
namespace wire = vorn::testing::vca_wire;

// At this scale the 5000 ms reconnection delay takes 50 ms.
using larkspur_test::kTimeScale;
using larkspur_test::letScaledTimePass;
using vorn::testing::waitUntil;

// Compares each captured line with text as a whole, so a line with anything before or after it is
// not counted; with failureLine() this checks that a failure was logged exactly once.
int countLogged(LogCapture& capture, const QString& text)
{
    int count = 0;
    for (const QString& line : capture.logger().texts())
        count += line == text ? 1 : 0;
    return count;
}

// A frame of this command makes the probe channel start a second read beside the one in progress.
constexpr std::uint16_t kReadTwiceCommand = wire::kFaceCommand;

// Registers with one frame, then takes frames until the camera closes (reason "Closed") or sends
// something that is not a frame (reason "Garbage"). After a frame of kReadTwiceCommand it starts a
// second read, records how that ends and, when asked to, reconnects then (reason "Second read").
class ProbeChannel final : public TcpDataMonitor
{
public:
    // No test here exercises the time-out of a reply: the camera's own, however late a busy machine makes
    // it, must never look silent.
    ProbeChannel()
        : TcpDataMonitor(nullptr)
    {
        // Both time-outs are set in the constructor, so they are in place before the first start()
        // and hold for every connection this channel makes.
        setDataTimeoutForTests(larkspur_test::kDataTimeoutBeyondTheTest);
        setConnectTimeoutForTests(larkspur_test::kDataTimeoutBeyondTheTest);
    }
    // The channel stops itself before its members are destroyed, because every read handler it
    // issues captures this; the last test destroys a channel mid-cycle and expects nothing of it
    // to run afterwards.
    ~ProbeChannel() override { stop(); }

    std::string portSettingName() const override { return "Probe.Port"; }
    // Accepts any set of types and reports success; no test here depends on them.
    bool setNeededTypes(const std::set<std::string>&, const std::set<std::string>&) override { return true; }

    // Called once for each connection that succeeds, and never while the camera refuses. requests
    // therefore counts registrations: 2 after one reconnection, 0 while the port refuses.
    BasicBuffer<char> makeRegisterRequest() override
    {
        ++requests;
        return BasicBuffer<char>(wire::frame(wire::kRegisterCommand, R"({"user":"probe"})"));
    }

    // Returns a copy taken under the lock, because frames are appended on the I/O thread while the
    // test thread polls this.
    std::vector<std::uint16_t> commands() const
    {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }

    // One record per completion of the extra read that a kReadTwiceCommand frame starts.
    struct SecondRead
    {
        SystemError::ErrorCode code = SystemError::noError;
        std::size_t bytesRead = 0;
        bool insideTheCall = false; //< Whether it ended inside the readSome() that started it.
    };
    std::vector<SecondRead> secondReads() const
    {
        const std::lock_guard lock(m_mutex);
        return m_secondReads;
    }

    // Atomic counters and flag, because the test thread reads or sets them while the I/O thread
    // updates or reads them.
    std::atomic<int> requests{0};
    // The sum of bytesRead over successful reads, the register reply included; tests wait on it to
    // know that a partial frame has reached the buffer.
    std::atomic<std::size_t> bytesReceived{0};
    // Read in onSecondRead. Set it before start() so that the first second read already sees it.
    std::atomic<bool> reconnectAfterSecondRead{false};

private:
    // The register reply goes through the same path as later data, so the reply's command is
    // always the first entry of commands().
    void onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead) override { onData(code, bytesRead); }

    void onData(SystemError::ErrorCode code, std::size_t bytesRead)
    {
        // An error or a read of zero bytes, as an orderly close gives, ends this connection
        // without issuing another read. scheduleReconnect() logs "<reason>. Next connection
        // attempt in 5 seconds", the line failureLine() builds.
        if (code != SystemError::noError || bytesRead == 0)
            return scheduleReconnect("Closed");
        bytesReceived += bytesRead;
        bool readTwice = false;
        for (;;) {
            // Each ok result takes one whole frame off the front of m_receiveBuffer, so the loop
            // drains every complete frame. A partial frame stays in the buffer for the next read.
            VcaParseResult frame = parseVcaPacket(&m_receiveBuffer, this);
            // Returns without a new readSome(), so nothing more is read from a connection that
            // sent bytes that are not a frame.
            if (frame.status == ParseStatus::error)
                return scheduleReconnect("Garbage");
            if (frame.status == ParseStatus::needMoreData)
                break;
            readTwice = readTwice || frame.command == kReadTwiceCommand;
            const std::lock_guard lock(m_mutex);
            m_commands.push_back(frame.command);
        }
        // The next read is issued only after the buffer is drained, so its handler always sees the
        // unparsed tail followed by the new bytes.
        readSome(ReadWait::idle,
                 [this](SystemError::ErrorCode code, std::size_t bytesRead) { onData(code, bytesRead); });
        if (!readTwice)
            return;
        // True only for the length of the second readSome() call. If the failure's handler ran
        // synchronously inside that call, it would record insideTheCall true; the test expects
        // false, meaning the error arrives later on the I/O thread.
        m_insideSecondRead = true;
        readSome(ReadWait::idle,
                 [this](SystemError::ErrorCode code, std::size_t bytesRead) { onSecondRead(code, bytesRead); });
        m_insideSecondRead = false;
    }

    void onSecondRead(SystemError::ErrorCode code, std::size_t bytesRead)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_secondReads.push_back({code, bytesRead, m_insideSecondRead});
        }
        // Without the flag the failure is only recorded, and the first read stays pending and
        // keeps taking frames. With it, the connection ends and a new one registers.
        if (reconnectAfterSecondRead)
            scheduleReconnect("Second read");
    }

    bool m_insideSecondRead = false; //< I/O thread only.
    mutable std::mutex m_mutex;      //< Guards m_commands and m_secondReads.
    std::vector<std::uint16_t> m_commands;
    std::vector<SecondRead> m_secondReads;
};

// The exact line logged for a failure, for example "Closed. Next connection attempt in 5 seconds".
QString failureLine(const char* reason)
{
    return QString("%1. Next connection attempt in 5 seconds").arg(reason);
}

SocketAddress localAddress(std::uint16_t port)
{
    return SocketAddress("127.0.0.1", port);
}

TEST(TcpDataMonitor, ReconnectsAfterEachKindOfFailureWithAFreshRegistration)
{
    const struct
    {
        const char* name;
        const char* reason;
        std::function<void(VcaPushServer&)> fail;
    } rows[] = {
        {"camera closes", "Closed", [](VcaPushServer& camera) { camera.closeConnections(); }},
        {"camera sends garbage", "Garbage", [](VcaPushServer& camera) { camera.push("garbage, not a frame"); }},
    };
    // Each row gets its own time scale, log capture, camera and channel, so every count and
    // registration number starts from zero.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedTimeScale fast(kTimeScale);
        LogCapture capture(Level::verbose);
        VcaPushServer camera;
        ProbeChannel channel;
        channel.setAddress(localAddress(camera.port()));
        channel.start();
        ASSERT_TRUE(camera.waitForRegistrations(1));
        // The first command is the parsed register reply. Waiting for it ensures the connection is
        // fully up before the failure is caused.
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == 1; })); // The reply.

        // Measured on the scaled clock, so the elapsed time compares directly with the unscaled
        // kReconnectDelay of 5000 ms.
        const auto failedAt = ScaledClock::now();
        row.fail(camera);
        ASSERT_TRUE(camera.waitForRegistrations(2));
        EXPECT_GE(ScaledClock::now() - failedAt, TcpDataMonitor::kReconnectDelay);
        // The second registration arrived on the camera's second accepted connection, so the
        // channel opened a new socket for it.
        EXPECT_EQ(camera.registrations()[1].connection, 2u);
        EXPECT_EQ(channel.requests, 2);
        // Exactly one failure line per row, so a single failure schedules a single reconnection.
        EXPECT_EQ(countLogged(capture, failureLine(row.reason)), 1);
        EXPECT_TRUE(channel.isStarted());
    }
}

// A camera whose URL holds an IPv6 address is reached over IPv6.
TEST(TcpDataMonitor, ConnectsToACameraAtAnIpV6Address)
{
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    // Port 0 lets the system pick a free port. A failure to open, bind or listen on ::1 skips the
    // test instead of failing it.
    const asio::ip::tcp::endpoint loopback(asio::ip::make_address("::1"), 0);
    boost::system::error_code error;
    acceptor.open(loopback.protocol(), error);
    if (!error)
        acceptor.bind(loopback, error);
    if (!error)
        acceptor.listen(1, error);
    if (error)
        GTEST_SKIP() << "this machine has no IPv6 loopback";

    ProbeChannel channel;
    channel.setAddress(SocketAddress("::1", acceptor.local_endpoint().port()));
    channel.start();
    // The registration frame arrives over the accepted connection.
    asio::ip::tcp::socket camera(io);
    // Reads only a header's worth of bytes, which is enough to show that a registration frame
    // arrived over the IPv6 connection.
    std::string received(wire::kHeaderSize, '\0');
    bool registered = false;
    // If the accept fails, no read is started and registered stays false.
    acceptor.async_accept(camera, [&](boost::system::error_code accepted) {
        if (accepted)
            return;
        asio::async_read(camera, asio::buffer(received),
                         [&](boost::system::error_code read, std::size_t) { registered = !read; });
    });
    // run_for() returns once io has no work left, that is after the read handler or a failed
    // accept, or after two minutes at most.
    io.run_for(std::chrono::minutes(2)); // ends once the frame is in
    EXPECT_TRUE(registered) << "no connection over IPv6";
    EXPECT_EQ(channel.requests, 1);
}

TEST(TcpDataMonitor, KeepsTryingARefusingCameraEveryDelay)
{
    ScopedTimeScale fast(kTimeScale);
    LogCapture capture(Level::verbose);
    VcaPushServer camera;
    // Connection attempts to camera.port() are refused until resumeListening().
    camera.stopListening();
    ProbeChannel channel;
    channel.setAddress(localAddress(camera.port()));

    const auto startedAt = ScaledClock::now();
    channel.start();
    const QString refused = failureLine("Failed to connect to Zodivadad camera");
    // Two refusals mean at least one full reconnection delay passed between the attempts.
    ASSERT_TRUE(waitUntil([&] { return countLogged(capture, refused) >= 2; }));
    EXPECT_GE(ScaledClock::now() - startedAt, TcpDataMonitor::kReconnectDelay);
    // No register request is built while every connection attempt is refused.
    EXPECT_EQ(channel.requests, 0);

    camera.resumeListening();
    ASSERT_TRUE(camera.waitForRegistrations(1));
    const int failures = countLogged(capture, refused);
    // Each logged refusal is followed by a full delay before the next attempt. For example, 3
    // refusals put the registration at least 3 × 5000 scaled ms after start.
    EXPECT_GE(ScaledClock::now() - startedAt, failures * TcpDataMonitor::kReconnectDelay);
    EXPECT_TRUE(waitUntil([&] { return channel.commands().size() == 1; }));
}

TEST(TcpDataMonitor, StopIsFinalInEveryState)
{
    ScopedTimeScale fast(kTimeScale);
    LogCapture capture(Level::verbose);
    const QString refused = failureLine("Failed to connect to Zodivadad camera");

    {
        SCOPED_TRACE("never started, and right after start");
        VcaPushServer camera;
        ProbeChannel channel;
        channel.setAddress(localAddress(camera.port()));
        // stop() on a channel that was never started is allowed, and start() works after it.
        channel.stop();
        // Twenty quick start/stop pairs, each stop usually landing before the connection attempt
        // queued by start() has made a socket.
        for (int i = 0; i < 20; ++i) {
            channel.start();
            channel.stop(); // Mostly before the queued connection attempt has made a socket.
        }
        EXPECT_FALSE(channel.isStarted());
        const int requests = channel.requests;
        // Four delays of scaled time give any leftover attempt room to connect and register. The
        // request count must not move during them.
        letScaledTimePass(4 * TcpDataMonitor::kReconnectDelay);
        EXPECT_EQ(channel.requests, requests);
    }
    {
        SCOPED_TRACE("during the wait after a failure");
        VcaPushServer camera;
        camera.stopListening();
        ProbeChannel channel;
        channel.setAddress(localAddress(camera.port()));
        channel.start();
        ASSERT_TRUE(waitUntil([&] { return countLogged(capture, refused) >= 1; }));
        // Stopped during the wait after a refusal, so the scheduled retry must not happen.
        channel.stop();
        const int failures = countLogged(capture, refused);
        camera.resumeListening();
        letScaledTimePass(4 * TcpDataMonitor::kReconnectDelay);
        // The camera now accepts connections, yet none arrives, so the retry scheduled before
        // stop() was dropped.
        EXPECT_EQ(camera.connectionCount(), 0u);
        EXPECT_EQ(countLogged(capture, refused), failures);
        EXPECT_FALSE(channel.isStarted());

        // A stop during the wait still leaves the channel startable, and the new start connects at
        // once.
        channel.start();
        EXPECT_TRUE(channel.isStarted());
        EXPECT_TRUE(camera.waitForRegistrations(1));
    }
    {
        SCOPED_TRACE("while connected");
        VcaPushServer camera;
        ProbeChannel channel;
        channel.setAddress(localAddress(camera.port()));
        channel.start();
        ASSERT_TRUE(camera.waitForRegistrations(1));
        channel.stop();
        camera.closeConnections(); // Would make a running channel reconnect.
        letScaledTimePass(4 * TcpDataMonitor::kReconnectDelay);
        EXPECT_EQ(camera.registrations().size(), 1u);
        // After stop() the log tag reports no connection, even though the camera closed its side
        // afterwards.
        EXPECT_TRUE(channel.connectionInfo().endsWith("not connected local addr N/A"));
    }
}

TEST(TcpDataMonitor, NewConnectionStartsWithEmptyBuffers)
{
    const std::string frame = wire::frame(wire::kBasicAlarmCommand, R"({"event":1})");
    const struct
    {
        const char* name;
        // Each row makes the channel open a second connection in a different way. The third row
        // expects start() on a running channel to reconnect too.
        std::function<void(VcaPushServer&, ProbeChannel&)> newConnection;
    } rows[] = {
        {"after the camera closed", [](VcaPushServer& camera, ProbeChannel&) { camera.closeConnections(); }},
        {"after stop and start",
         [](VcaPushServer&, ProbeChannel& channel) {
             channel.stop();
             channel.start();
         }},
        {"after a start while running", [](VcaPushServer&, ProbeChannel& channel) { channel.start(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedTimeScale fast(kTimeScale);
        LogCapture capture(Level::verbose);
        VcaPushServer camera;
        ProbeChannel channel;
        channel.setAddress(localAddress(camera.port()));
        channel.start();
        ASSERT_TRUE(camera.waitForRegistrations(1));
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == 1; }));

        // Half a frame, left in the buffer when the connection ends.
        const std::size_t before = channel.bytesReceived;
        // 20 bytes: past the 16-byte header but short of the whole frame, so they sit unparsed in
        // the receive buffer.
        ASSERT_TRUE(camera.push(frame.substr(0, 20)));
        // Waiting on the byte count makes sure those 20 bytes are in the buffer before the
        // connection ends.
        ASSERT_TRUE(waitUntil([&] { return channel.bytesReceived == before + 20; }));
        row.newConnection(camera, channel);

        ASSERT_TRUE(camera.waitForRegistrations(2));
        // The second connection's register reply must parse cleanly, so none of the stale 20 bytes
        // came before it.
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == 2; })); // The second reply.
        // A whole frame on the new connection. If the old half frame were still buffered ahead of
        // it, the parse would produce garbage or a wrong command; the checks below on "Garbage"
        // and on two registrations make sure that did not happen.
        ASSERT_TRUE(camera.push(frame));
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == 3; }));
        EXPECT_EQ(channel.commands().back(), wire::kBasicAlarmCommand);
        EXPECT_EQ(countLogged(capture, failureLine("Garbage")), 0);
        EXPECT_EQ(camera.registrations().size(), 2u) << "the new connection worked at its first try";
    }
}

// A second read while one is pending fails with EALREADY, as the socket fails it, and the pending read goes
// on to its end with its own handler; after a reconnection from that failure the next connection reads as
// any does.
TEST(TcpDataMonitor, SecondReadFailsAndTheReadInProgressGoesOn)
{
    const std::string alarm = wire::frame(wire::kBasicAlarmCommand, R"({"event":1})");
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "the channel reconnects after the failure" : "the channel reads on");
        ScopedTimeScale fast(kTimeScale);
        LogCapture capture(Level::verbose);
        VcaPushServer camera;
        ProbeChannel channel;
        // Set before start(), so the handler of the one second read sees the intended value.
        channel.reconnectAfterSecondRead = reconnect;
        channel.setAddress(localAddress(camera.port()));
        channel.start();
        ASSERT_TRUE(camera.waitForRegistrations(1));
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == 1; })); // The reply.

        // A frame of kReadTwiceCommand makes onData() start the second read right after the
        // ordinary one.
        ASSERT_TRUE(camera.push(wire::frame(kReadTwiceCommand, "{}")));
        ASSERT_TRUE(waitUntil([&] { return channel.secondReads().size() == 1; }));
        const ProbeChannel::SecondRead second = channel.secondReads().front();
        // The socket rejects a second read while one is pending, so the second read fails with
        // EALREADY and reads no bytes.
        EXPECT_EQ(second.code, EALREADY);
        EXPECT_EQ(second.bytesRead, 0u);
        EXPECT_FALSE(second.insideTheCall);

        // Two frames so far on the first connection: the register reply and the kReadTwiceCommand
        // frame.
        std::size_t frames = 2;
        if (reconnect) {
            ASSERT_TRUE(camera.waitForRegistrations(2));
            frames = 3; // With the new connection's reply.
            ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == frames; }));
            EXPECT_EQ(countLogged(capture, failureLine("Second read")), 1);
        }
        // Without reconnection, this frame reaches the first read, which is still pending. With
        // reconnection, it reaches the new connection's first read.
        ASSERT_TRUE(camera.push(alarm));
        ASSERT_TRUE(waitUntil([&] { return channel.commands().size() == frames + 1; }));
        EXPECT_EQ(channel.commands().back(), wire::kBasicAlarmCommand);
        // The second read ended once and only once; the pending read's handler never reports
        // through it.
        EXPECT_EQ(channel.secondReads().size(), 1u);
        // The EALREADY failure did not take the pending read down with it, so no "Closed" line
        // appears.
        EXPECT_EQ(countLogged(capture, failureLine("Closed")), 0);
        EXPECT_EQ(camera.registrations().size(), reconnect ? 2u : 1u);
    }
}

TEST(TcpDataMonitor, AddressAndConnectionInLogTag)
{
    ScopedTimeScale fast(kTimeScale);
    LogCapture capture(Level::verbose);
    VcaPushServer first;
    VcaPushServer second;
    ProbeChannel channel;

    // Before setAddress() the tag shows an empty address with port 0 and no local address.
    EXPECT_EQ(channel.connectionInfo(), "Addr :0 not connected local addr N/A");
    channel.setAddress(localAddress(first.port()));
    // setAddress() logs the change from the old address to the new one.
    EXPECT_EQ(countLogged(capture, QString("Setting address :0 -> 127.0.0.1:%1").arg(first.port())), 1);
    const QString firstAddress = QString("Addr 127.0.0.1:%1 ").arg(first.port());
    EXPECT_EQ(channel.connectionInfo(), firstAddress + "not connected local addr N/A");

    channel.start();
    ASSERT_TRUE(first.waitForRegistrations(1));
    EXPECT_TRUE(channel.connectionInfo().startsWith(firstAddress + "connected local addr 127.0.0.1:"))
        << channel.connectionInfo().toStdString();

    // A new address is used from the next connection attempt on.
    channel.setAddress(localAddress(second.port()));
    // The leading space keeps "not connected" from matching. The channel is still connected to the
    // first camera, because the new address is used only on the next attempt.
    EXPECT_TRUE(channel.connectionInfo().contains(" connected local addr 127.0.0.1:"));
    first.closeConnections();
    ASSERT_TRUE(second.waitForRegistrations(1));
    // The first camera saw only its one connection, so the reconnection after the close went to
    // the second address.
    EXPECT_EQ(first.connectionCount(), 1u);
}

TEST(TcpDataMonitor, SurvivesStartAndStopFromAnotherThreadWhileTheCameraPushes)
{
    ScopedTimeScale fast(kTimeScale);
    LogCapture capture(Level::verbose);
    VcaPushServer camera;
    // Every accepted connection receives a complete frame followed by garbage, so each connection
    // ends with "Garbage" and the channel keeps reconnecting.
    camera.setBehindAcceptance(wire::frame(wire::kBasicAlarmCommand, "{}") + "garbage, certainly not a frame");
    auto channel = std::make_unique<ProbeChannel>();
    channel->setAddress(localAddress(camera.port()));

    std::atomic<bool> done{false};
    // Builds the log tag over and over from a third thread while the driver starts and stops the
    // channel.
    std::thread reader([&] {
        while (!done)
            (void)channel->connectionInfo(); // The log tag, built on another thread.
    });
    std::thread driver([&] {
        // 300 start/stop pairs with a yield every third round to vary the interleaving. The
        // channel is left started at the end.
        for (int i = 0; i < 300; ++i) {
            channel->start();
            if (i % 3 == 0)
                std::this_thread::yield();
            channel->stop();
        }
        channel->start();
    });
    driver.join();
    ASSERT_TRUE(camera.waitForRegistrations(1));
    // Three registrations show that the channel is still cycling through garbage and reconnection
    // after the driver thread finished.
    ASSERT_TRUE(waitUntil([&] { return camera.registrations().size() >= 3; })); // Garbage keeps it cycling.
    done = true;
    reader.join();

    // Destroyed while a connection or a wait for reconnection is in progress.
    channel.reset(); // Destroyed in the middle of its cycle.
    const qsizetype lines = capture.logger().texts().size();
    letScaledTimePass(4 * TcpDataMonitor::kReconnectDelay);
    // No log line after destruction, so no timer or read handler of the channel ran afterwards.
    EXPECT_EQ(capture.logger().texts().size(), lines) << "nothing of the channel runs after it is gone";
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
