// TcpDataMonitor: the base of the TCP push channels that a device agent opens to its camera (the
// video-analytics channel and the licence-plate channel). It owns the connection and runs the cycle
// that every channel shares: connect, send the derived class's registration request, read the first
// bytes of the reply; after any failure wait kReconnectDelay and start over on a new socket.
//
// The device agent drives every channel through this base alone:
//
//     monitor->setAddress(SocketAddress(host, kVcaDefaultPort)); // stored; no reconnection
//     if (monitor->setNeededTypes(eventTypeIds, objectTypeIds))
//         monitor->start();                                       // connects in the background
//     ...
//     monitor->stop();                                            // synchronous
//
// A derived class supplies the request (makeRegisterRequest()) and takes over in onRegisterReply(),
// where it reads into m_receiveBuffer with readSome() and sends from m_sendBuffer on m_socket, handing
// completions that capture only `this`, and calls scheduleReconnect() on every failure:
//
//     void onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead) override
//     {
//         if (code != SystemError::noError || bytesRead == 0)
//             return scheduleReconnect("Failed to register");
//         readSome(ReadWait::idle, [this](auto code, auto bytes) { onData(code, bytes); });
//     }
//
// A camera that accepts the connection and then falls silent is not seen by TCP keep-alive while its
// system still answers. So every read that waits for something the camera owes (the reply to a
// request, the rest of a started frame) is ReadWait::forData: it fails with ETIMEDOUT after
// kDataTimeout on the channel's clock, and the channel reconnects as after any failure. Only a read
// between frames (ReadWait::idle) waits for ever: a camera with nothing to report sends nothing.
//
// A camera may push frames of several megabytes back to back, and the I/O thread serves other cameras' channels
// too. So a derived class works through what it received in steps (runInTurns()): the thread runs a channel's
// steps for a turn of about kTurnTime, then the other channels' completions that wait, then the next turn. No
// frame of one camera holds the others' for longer than a turn and a step.
//
//     runInTurns([this, reader = std::make_unique<Reader>(&m_receiveBuffer)] {
//         if (!reader->step())
//             return true;                         // more of this frame in the next step
//         handOver(reader->result());
//         readSome(ReadWait::idle, ...);           // a step that reads or reconnects is the last one
//         return false;
//     });
//
// The read of a large frame (its checksum, its JSON) goes to the process's work pool instead (runOnPool()), in
// fair turns with the other owners of the pool, so that even a step that the library cannot cut short (the
// first use of fresh memory) holds no I/O thread; its result comes back to the I/O thread.
//
// Rules:
// - start(), stop(), setAddress(), address() and isStarted() are called from the server's threads, one
//   at a time (the device agent serialises them).
// - Everything else runs on the channel's I/O thread, the thread of m_timer: every completion, the
//   derived class's handlers, scheduleReconnect(). Only that thread touches the socket, the buffers and
//   the timer, so they need no lock; but for the steps of runOnPool(), which use the buffers while the I/O
//   thread leaves them alone (no read is pending), and which a reconnection or stop() waits for.
// - stop() is one synchronous step on the I/O thread: it drops the pending reconnection and the socket
//   together, so after it returns no completion runs, nothing re-arms the timer and no connection
//   attempt starts. It is safe in any state, also before any socket exists.
// - A final class calls stop() first thing in its destructor: until then the I/O thread may be inside
//   one of its handlers, which use its members.
// - The log tag (connectionInfo()) may be built on any thread: the address and the socket pointer are
//   read under m_connectionMutex, which the I/O thread takes to replace them.
// - Every new connection starts with empty buffers and no read in progress, so bytes of an old
//   connection never mix with the new one's, and the new one's first read is never taken for a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <QtCore/QString>

#include <vorn/network/aio/timer.h>
#include <vorn/network/aio/work_pool.h>
#include <vorn/network/socket_address.h>
#include <vorn/network/tcp_socket.h>
#include <vorn/utils/buffer.h>
#include <vorn/utils/move_only_func.h>
#include <vorn/utils/system_error.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {

class DeviceAgent;

class TcpDataMonitor
{
public:
    /** Wait after a failure before the next connection attempt; fixed, no back-off, no limit. */
    static constexpr std::chrono::milliseconds kReconnectDelay{5000};
    /** Reserved in the receive buffer at every connection start: most pushes fit without growth. */
    static constexpr std::size_t kReceiveBufferReserve = 4096;
    /**
     * How long a read of ReadWait::forData waits for the camera's next bytes: far beyond any reply time
     * of a working camera, short enough that a silent one does not hold the channel (and the buffer of
     * an announced frame) for long.
     */
    static constexpr std::chrono::milliseconds kDataTimeout{30000};
    /**
     * How long a turn of a channel's work runs on the I/O thread before the thread's other channels get theirs:
     * a step of the work pool's, for the same reason (a camera's alarm waits a fraction of a millisecond behind
     * another camera's large frame). A turn ends after the step that passes it, so a step should take well
     * under it.
     */
    static constexpr std::chrono::microseconds kTurnTime = vorn::network::aio::WorkPool::kStepTarget;
    /**
     * A frame or packet up to this size is read on the I/O thread, in a few steps of its turns (a camera's
     * usual push takes one); a larger one on the work pool (runOnPool), whose steps include the copies of its
     * images and the first use of the memory it takes.
     */
    static constexpr std::size_t kReadOnThreadBytes = 64 * 1024;
    /**
     * What one read takes from the socket at most: the kernel's copy of it runs on the I/O thread before any
     * turn, and 256 KiB take some 50 µs, where a whole 8 MiB frame that the socket holds would take
     * milliseconds. Reads of a large frame then come as 256 KiB pieces, into the room reserved for all of it.
     */
    static constexpr std::size_t kMaxReadBytes = 256 * 1024;

    /** What turns are timed on: the processor time of the calling thread unless a test sets another. */
    using TurnClock = std::function<std::chrono::nanoseconds()>;

    /** What a read waits for; see the class comment. */
    enum class ReadWait {
        idle,   //< Nothing started: no time-out.
        forData //< A reply or the rest of a frame: fails with ETIMEDOUT after kDataTimeout.
    };

    explicit TcpDataMonitor(DeviceAgent* deviceAgent);
    virtual ~TcpDataMonitor();

    TcpDataMonitor(const TcpDataMonitor&) = delete;
    TcpDataMonitor& operator=(const TcpDataMonitor&) = delete;

    /** Begins connecting to address() and keeps the channel up until stop(). */
    virtual void start();

    /** Synchronous: no callback of the channel runs after it returns. */
    virtual void stop();

    /** Follows start() and stop() only; lost connections do not change it. */
    virtual bool isStarted() const;

    /** The device agent setting that holds this channel's port ("VCA.Port", "LPR.Port"). */
    virtual std::string portSettingName() const = 0;

    /** Takes the types the server needs now; true when this channel has anything to fetch for them. */
    virtual bool setNeededTypes(const std::set<std::string>& neededEventTypeIds,
                                const std::set<std::string>& neededObjectTypeIds) = 0;

    /** The bytes sent right after connecting; built anew for every connection, on the I/O thread. */
    virtual BasicBuffer<char> makeRegisterRequest() = 0;

    /**
     * How long a read of ReadWait::forData waits from the next read on (kDataTimeout unless set), and how long
     * a connect waits (TCPSocket::kDefaultConnectTimeout unless set); any thread. A test whose camera must
     * never look silent sets them far beyond its length, so that a busy machine cannot fake a silent camera.
     */
    void setDataTimeoutForTests(std::chrono::milliseconds timeout);
    void setConnectTimeoutForTests(std::chrono::milliseconds timeout);
    /** Before start(): turns are timed, and end, on `clock`. */
    void setTurnClockForTests(TurnClock clock);

    /** The longest turn the channel's work held its I/O thread for, on the turn clock; any thread. */
    std::chrono::nanoseconds longestTurn() const;
    /** All the turns of the channel's work together, on the turn clock; any thread. */
    std::chrono::nanoseconds timeInTurns() const;

    /** Stores the camera address for the next connection attempt; does not reconnect. */
    void setAddress(vorn::network::SocketAddress address);
    vorn::network::SocketAddress address() const;

    /** "Addr <address> <connected or not connected> local addr <address or N/A>", the log tag suffix. */
    QString connectionInfo() const;
    QString logTagSuffix() const { return connectionInfo(); }

protected:
    /** The derived class's part of the cycle: the first read of the registration reply has completed. */
    virtual void onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead);

    /** Logs the reason, drops the connection's pending operations and tries again after kReconnectDelay. */
    void scheduleReconnect(const QString& reason);

    /**
     * Reads what the socket has into the spare room of m_receiveBuffer, kMaxReadBytes at most; a time-out is
     * logged here. One
     * read at a time: while one is pending, another fails with EALREADY (as the socket fails it, never
     * inside this call) and leaves the pending one alone.
     */
    void readSome(ReadWait wait, vorn::network::TCPSocket::IoCompletionHandler handler);

    /** One step of a channel's work: true while more remains; false once it has read, sent or reconnected. */
    using Step = vorn::utils::MoveOnlyFunc<bool()>;

    /**
     * Runs `step` until it gives false, in turns of about kTurnTime on the I/O thread: the first turn at once,
     * the others each behind what waits on the thread meanwhile. The work of a connection goes with it: a
     * reconnection or stop() drops the turn that waits. One work at a time; I/O thread only.
     */
    void runInTurns(Step step);

    /**
     * Runs `step` on the process's work pool (vorn::network::aio::WorkPool) until it gives false, a step at a
     * time in turns with the pool's other lanes, then `then` on the I/O thread. Meanwhile the I/O thread touches
     * nothing that the steps use (m_receiveBuffer above all: no read is pending). `then` may own what `step`
     * uses: both go together. A reconnection or stop() drops them, after waiting for a step that runs. One work
     * at a time; I/O thread only.
     */
    void runOnPool(Step step, vorn::utils::MoveOnlyFunc<void()> then);

    DeviceAgent* const m_deviceAgent; //< Owns this channel and outlives it.

private:
    // Declared before everything it serves, so that it goes last.
    vorn::network::aio::Timer m_timer; //< Its thread is the channel's I/O thread.

protected:
    BasicBuffer<char> m_receiveBuffer; //< I/O thread only.
    BasicBuffer<char> m_sendBuffer;    //< I/O thread only; alive until the send completes.
    /** The current connection; replaced on the I/O thread under m_connectionMutex. Null when stopped. */
    std::unique_ptr<vorn::network::TCPSocket> m_socket;

private:
    void reconnectSocket();
    void connectNewSocket();
    void onConnect(SystemError::ErrorCode code);
    void onRegister(SystemError::ErrorCode code);
    void runTurn(Step step);
    /** Drops what runOnPool() started; returns once no step of it runs. */
    void stopPoolWork();

    /** The channel's lane on the work pool, made on first use (the pool's threads start then); I/O thread only. */
    std::optional<vorn::network::aio::WorkPool::Lane> m_lane;
    /** The handler of the read in progress, empty when none is; I/O thread only. */
    vorn::network::TCPSocket::IoCompletionHandler m_readHandler;
    mutable std::mutex m_connectionMutex; //< Guards m_address, and m_socket against readers on other threads.
    vorn::network::SocketAddress m_address;
    std::atomic<bool> m_started{false};
    std::atomic<std::chrono::milliseconds> m_dataTimeout{kDataTimeout};
    std::atomic<std::chrono::milliseconds> m_connectTimeout{
        std::chrono::milliseconds::zero()}; //< Zero: the socket's own.
    TurnClock m_turnClock;                  //< Empty: the thread's processor time. Set before start().
    std::atomic<std::chrono::nanoseconds> m_longestTurn{std::chrono::nanoseconds::zero()};
    std::atomic<std::chrono::nanoseconds> m_timeInTurns{std::chrono::nanoseconds::zero()};
};

} // namespace vorn::vms_server_plugins::analytics::zodivadad
