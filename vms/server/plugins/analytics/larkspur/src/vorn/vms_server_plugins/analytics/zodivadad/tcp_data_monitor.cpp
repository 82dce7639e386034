#include "tcp_data_monitor.h"

#include <sys/socket.h>

#include <cerrno>

#include <utility>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/utils/thread/processor_time.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {

using vorn::network::SocketAddress;
using vorn::network::TCPSocket;

TcpDataMonitor::TcpDataMonitor(DeviceAgent* deviceAgent)
    : m_deviceAgent(deviceAgent)
    , m_timer(nullptr)
{
    m_receiveBuffer.reserve(kReceiveBufferReserve);
}

TcpDataMonitor::~TcpDataMonitor()
{
    // Normally a no-op: the final class has stopped the channel already.
    stop();
}

void TcpDataMonitor::start()
{
    reconnectSocket();
    m_started = true;
}

void TcpDataMonitor::stop()
{
    // One step on the I/O thread, so that no completion can run between the timer's stop and the
    // socket's and re-arm the one or reconnect the other.
    m_timer.executeInAioThreadSync([this] {
        m_timer.pleaseStopSync(); // Also drops a connection attempt that start() has queued.
        stopPoolWork();           // Before the socket that its result would come back through.
        std::unique_ptr<TCPSocket> socket;
        {
            const std::lock_guard lock(m_connectionMutex);
            socket = std::move(m_socket);
        }
        socket.reset();          // Stops it: its pending completions are dropped.
        m_readHandler = nullptr; // Dropped with its read, as the socket drops its own handlers.
    });
    m_started = false;
}

bool TcpDataMonitor::isStarted() const
{
    return m_started;
}

void TcpDataMonitor::setDataTimeoutForTests(std::chrono::milliseconds timeout)
{
    m_dataTimeout.store(timeout, std::memory_order_relaxed);
}

void TcpDataMonitor::setConnectTimeoutForTests(std::chrono::milliseconds timeout)
{
    m_connectTimeout.store(timeout, std::memory_order_relaxed);
}

void TcpDataMonitor::setTurnClockForTests(TurnClock clock)
{
    m_turnClock = std::move(clock);
}

std::chrono::nanoseconds TcpDataMonitor::longestTurn() const
{
    return m_longestTurn.load(std::memory_order_relaxed);
}

std::chrono::nanoseconds TcpDataMonitor::timeInTurns() const
{
    return m_timeInTurns.load(std::memory_order_relaxed);
}

void TcpDataMonitor::setAddress(SocketAddress address)
{
    VN_LOG(5, this, "Setting address %1 -> %2", this->address().toString(), address.toString());
    const std::lock_guard lock(m_connectionMutex);
    m_address = std::move(address);
}

SocketAddress TcpDataMonitor::address() const
{
    const std::lock_guard lock(m_connectionMutex);
    return m_address;
}

QString TcpDataMonitor::connectionInfo() const
{
    QString address;
    bool connected = false;
    QString localAddress = QStringLiteral("N/A");
    {
        const std::lock_guard lock(m_connectionMutex);
        address = QString::fromStdString(m_address.toString());
        connected = m_socket && m_socket->isConnected();
        if (connected)
            localAddress = QString::fromStdString(m_socket->getLocalAddress().toString());
    }
    return QStringLiteral("Addr %1 %2 local addr %3")
        .arg(address, connected ? QStringLiteral("connected") : QStringLiteral("not connected"), localAddress);
}

void TcpDataMonitor::onRegisterReply(SystemError::ErrorCode /*code*/, std::size_t /*bytesRead*/) {}

void TcpDataMonitor::reconnectSocket()
{
    // From start() on a server thread, or from the timer on the I/O thread: either way the attempt
    // itself runs on the I/O thread, and a stop() that comes first drops it.
    m_timer.pleaseStop([this] { connectNewSocket(); });
}

void TcpDataMonitor::connectNewSocket()
{
    SocketAddress address;
    {
        const std::lock_guard lock(m_connectionMutex);
        address = m_address;
    }
    // Made on the channel's thread, so that every completion of the socket runs there too. A camera at an
    // IPv6 address is reached over IPv6; one known by a name over IPv4.
    auto socket = std::make_unique<TCPSocket>(address.address.isIpV6() ? AF_INET6 : AF_INET, m_timer.getAioThread());
    socket->setNonBlockingMode(true);
    // A connect waits for the send time-out when one is set; the channel's sends have none of their own.
    if (const auto connectTimeout = m_connectTimeout.load(std::memory_order_relaxed); connectTimeout.count() > 0)
        socket->setSendTimeout(static_cast<unsigned int>(connectTimeout.count()));

    std::unique_ptr<TCPSocket> previous;
    {
        const std::lock_guard lock(m_connectionMutex);
        previous = std::exchange(m_socket, std::move(socket));
    }
    // Stopped before the buffers change: an operation of the old connection may still hold them.
    stopPoolWork();
    previous.reset();
    m_readHandler = nullptr; // Nor a read in progress: the old connection's went with it.
    m_receiveBuffer.clear();
    m_receiveBuffer.reserve(kReceiveBufferReserve);
    m_sendBuffer.clear();

    m_socket->connectAsync(address, [this](SystemError::ErrorCode code) { onConnect(code); });
}

void TcpDataMonitor::onConnect(SystemError::ErrorCode code)
{
    if (code != SystemError::noError) {
        scheduleReconnect(QStringLiteral("Failed to connect to Zodivadad camera"));
        return;
    }
    VN_LOG(6, this, "Connection to Zodivadad camera established.");
    m_sendBuffer = makeRegisterRequest();
    m_socket->sendAsync(&m_sendBuffer, [this](SystemError::ErrorCode code, std::size_t) { onRegister(code); });
}

void TcpDataMonitor::onRegister(SystemError::ErrorCode code)
{
    if (code != SystemError::noError) {
        scheduleReconnect(QStringLiteral("Failed to register"));
        return;
    }
    VN_LOG(6, this, "Wait for registration reply.");
    readSome(ReadWait::forData,
             [this](SystemError::ErrorCode code, std::size_t bytesRead) { onRegisterReply(code, bytesRead); });
}

void TcpDataMonitor::readSome(ReadWait wait, vorn::network::TCPSocket::IoCompletionHandler handler)
{
    if (m_readHandler) {
        // One read at a time, as on the socket: a second one fails with EALREADY, later and on the socket's
        // thread as the socket fails it, and the read in progress goes on with its own handler.
        m_socket->post([handler = std::move(handler)]() mutable { handler(EALREADY, 0); });
        return;
    }
    const std::chrono::milliseconds dataTimeout = m_dataTimeout.load(std::memory_order_relaxed);
    m_socket->setRecvTimeout(wait == ReadWait::forData ? static_cast<unsigned int>(dataTimeout.count())
                                                       : 0U); // Channel's clock.
    // The caller's handler waits here, so that what the socket holds is small enough to take no
    // allocation on a read.
    m_readHandler = std::move(handler);
    m_socket->readSomeAsync(
        &m_receiveBuffer,
        [this, wait, dataTimeout](SystemError::ErrorCode code, std::size_t bytesRead) {
            if (code == ETIMEDOUT && wait == ReadWait::forData) { // Not keep-alive's ETIMEDOUT of a vanished peer.
                VN_LOG(5, this, "No data from Zodivadad camera for %1 seconds",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(dataTimeout).count()));
            }
            // Taken out first: the handler usually starts the next read, which stores its own.
            const auto handler = std::move(m_readHandler);
            handler(code, bytesRead);
        },
        kMaxReadBytes);
}

void TcpDataMonitor::runInTurns(Step step)
{
    VN_ASSERT(m_timer.isInSelfThread());
    runTurn(std::move(step));
}

void TcpDataMonitor::runTurn(Step step)
{
    const auto now = [this] { return m_turnClock ? m_turnClock() : vorn::utils::threadProcessorTime(); };
    const std::chrono::nanoseconds start = now();
    bool more = true;
    std::chrono::nanoseconds held{0};
    while (more) {
        more = step();
        held = now() - start;
        if (held >= kTurnTime)
            break;
    }
    // Written on the I/O thread only, read anywhere.
    if (held > m_longestTurn.load(std::memory_order_relaxed))
        m_longestTurn.store(held, std::memory_order_relaxed);
    m_timeInTurns.store(m_timeInTurns.load(std::memory_order_relaxed) + held, std::memory_order_relaxed);
    // Behind what waits on the thread; dropped with the socket, by a reconnection or stop().
    if (more)
        m_socket->post([this, step = std::move(step)]() mutable { runTurn(std::move(step)); });
}

void TcpDataMonitor::runOnPool(Step step, vorn::utils::MoveOnlyFunc<void()> then)
{
    VN_ASSERT(m_timer.isInSelfThread());
    if (!m_lane)
        m_lane.emplace();
    // The socket outlives the task: it is replaced or destroyed only after stopPoolWork().
    m_lane->post([socket = m_socket.get(), step = std::move(step), then = std::move(then)]() mutable {
        if (step())
            return true;
        socket->post(std::move(then)); // Dropped with the socket's other work by a reconnection or stop().
        return false;
    });
}

void TcpDataMonitor::stopPoolWork()
{
    if (m_lane)
        m_lane->stopSync();
}

void TcpDataMonitor::scheduleReconnect(const QString& reason)
{
    VN_ASSERT(m_timer.isInSelfThread());
    VN_LOG(5, this, "%1. Next connection attempt in %2 seconds", reason,
           static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kReconnectDelay).count()));
    // The socket stays, for the log tag, until the next attempt replaces it; what it still has pending
    // (a send beside a failed read, work on the pool) is dropped now, before the buffers change.
    stopPoolWork();
    if (m_socket)
        m_socket->pleaseStopSync();
    m_timer.start(kReconnectDelay, [this] { reconnectSocket(); });
    m_receiveBuffer.clear();
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
