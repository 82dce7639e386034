#include <vorn/network/http/http_stream_socket_server.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <linux/filter.h>
#include <sys/socket.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/container/devector.hpp>

#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/status_code.h>
#include <vorn/utils/log/log.h>
#include <vorn/utils/scaled_clock.h>

#include "../log_line.h"
#include "http_server_private.h"
#include "listener_steering.h"
#include "request_reader.h"
#include "request_support.h"
#include "work_pacer.h"

namespace vorn::network::http {

using detail::eraseAll;
using detail::kDrainChunkSize;
using detail::kDrainTimeout;
using detail::kMaxDrainSize;
using detail::kOtherReadSize;
using detail::kOtherReadsPerTurn;
using detail::OtherWork;
using detail::ThreadPacing;

namespace {

// A request of the camera's address with a body up to this, the text of one step of a push's parse, may run
// on the server's thread (see process()).
constexpr std::size_t kOnThreadBodySize = 16 * 1024;
// How long the steps of such a request run on the server's thread before the rest goes to the work pool.
constexpr std::chrono::microseconds kOnThreadSlice = aio::WorkPool::kStepTarget;

// The answer to one request, sent once on the server's thread whatever thread the processor answers from:
// an answer dropped unsent (its processor gone without answering) sends 500, so the connection never hangs.
struct AnswerOnce
{
    std::function<void(RequestResult)> send;
    bool sent = false;

    AnswerOnce() = default;
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    ~AnswerOnce()
    {
        if (!sent && send)
            send(RequestResult(StatusCode::internalServerError));
    }
};

// Calls `call` when it is destroyed, unless it was moved from: a task that holds one says so when it goes,
// having ended, thrown or been dropped.
struct CallOnDestruction
{
    std::function<void()> call;

    explicit CallOnDestruction(std::function<void()> call)
        : call(std::move(call))
    {}
    CallOnDestruction(CallOnDestruction&& other) noexcept
        : call(std::exchange(other.call, nullptr))
    {}
    CallOnDestruction& operator=(CallOnDestruction&&) = delete;
    ~CallOnDestruction()
    {
        if (call)
            call();
    }
};

void logAcceptFailure(const SocketAddress& address, SystemError::ErrorCode error)
{
    vorn::network::detail::writeLogLine(
        vorn::utils::log::Level::warning, QStringLiteral("vorn::network::http::HttpStreamSocketServer"), [&] {
            return QStringLiteral("Accepting a connection on %1 failed: %2. Trying again every %3 ms")
                .arg(QString::fromStdString(address.toString()), SystemError::toString(error))
                .arg(HttpStreamSocketServer::kAcceptRetryDelay.count());
        });
}

} // namespace

namespace detail {

ProcessHeldBytes& ProcessHeldBytes::shared()
{
    // Made before any code runs and with nothing to destroy: a server that outlives the statics of the
    // library still counts in it.
    static_assert(std::is_trivially_destructible_v<ProcessHeldBytes>);
    static constinit ProcessHeldBytes bytes(HttpStreamSocketServer::kMaxProcessHeldRequestBytes);
    return bytes;
}

} // namespace detail

void HttpStreamSocketServer::Private::close(const ConnectionPtr& connection)
{
    if (!connection->open)
        return;
    connection->open = false;
    error_code ignored;
    connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection->stream.socket().close(ignored);
    // The memory goes with the last pending operation; nothing of it is used from here on.
    connection->releaseShares();
    connections.erase(connection->position);
    Peer& peer = connection->peer->second;
    if (connection->phase == Connection::Phase::waiting) {
        eraseAll(peer.waiting, connection);
        if (peer.waiting.empty())
            eraseAll(turns, connection->peer);
        connection->request = {};
        connection->handler.reset();
    }
    if (connection->kept) {
        --peer.keptConnections;
        --keptConnections;
        // The place goes to another connection of the camera's address, if it has one.
        for (const ConnectionPtr& other : connections) {
            if (other->peer == connection->peer && !other->kept) {
                other->kept = true;
                ++peer.keptConnections;
                ++keptConnections;
                break;
            }
        }
    }
    if (--peer.connections == 0)
        forget(connection->peer);
}

void HttpStreamSocketServer::Private::progressed(const ConnectionPtr& connection)
{
    connections.splice(connections.end(), connections, connection->position);
}

void HttpStreamSocketServer::Private::closeAll()
{
    for (Listener* each : {&listener, &cameraListener}) {
        if (each->acceptor) {
            error_code ignored;
            each->acceptor->close(ignored);
            each->acceptor.reset();
        }
        each->retryTimer.reset(); // cancels a pending retry; made again from the thread's loop when needed
        each->held = false;
    }
    acceptFailing = false;
    pausing = nullptr;
    cameraResolver.reset();
    lane.cancel();
    otherReadsWaiting.clear();
    otherReads = 0;
    turnPosted = false; // a turn posted before is dropped with the server's generation, or finds none waiting
    readTurnTimer.reset();
    processing = false;
    while (!connections.empty())
        close(ConnectionPtr(connections.front()));
}

void HttpStreamSocketServer::Private::accept(Listener& from)
{
    if (pausing && pausing != &from) {
        from.held = true;
        return;
    }
    from.acceptor->async_accept(bind([this, &from](error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !from.acceptor)
            return;
        if (error)
            return acceptLater(from, detail::toSystemError(error));
        accepted(from, std::move(socket));
    }));
}

void HttpStreamSocketServer::Private::accepted(Listener& from, tcp::socket socket)
{
    acceptFailing = false;
    if (!admit(std::move(socket)) || ThreadPacing::ofThisThread().otherWork.allowsNow())
        return accept(from);
    // After another address's connection, the next accept waits for the thread's time of other addresses'
    // work too: peers that connect again and again take no more of it than peers that send.
    if (!from.retryTimer)
        from.retryTimer.emplace(q->getAioThread()->ioContext());
    from.retryTimer->expires_at(ThreadPacing::ofThisThread().otherWork.allowedAt());
    from.retryTimer->async_wait(bind([this, &from](error_code error) {
        if (!error && from.acceptor)
            accept(from);
    }));
}

bool HttpStreamSocketServer::Private::steerToTheCamera()
{
    if (!cameraListener.acceptor)
        return true;
#if defined(__linux__)
    std::vector<sock_filter> program = detail::steeringProgram(cameraAddress);
    const sock_fprog code{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(cameraListener.acceptor->native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &code,
                        sizeof(code)) == 0;
#else
    return false;
#endif
}

// An accept that fails (out of file descriptors, most often) leaves the connection waiting in the backlog,
// so trying again at once would fail again at once, for as long as the cause lasts, on a busy thread.
// The causes (out of file descriptors, of memory) are the process's, not the socket's: while one socket pauses,
// the other does not accept either (it would fail the same way at once), and only the pausing socket tries
// again, once each pause.
void HttpStreamSocketServer::Private::acceptLater(Listener& from, SystemError::ErrorCode error)
{
    if (pausing && pausing != &from) { // an accept of the other socket that completed before it was held
        from.held = true;
        return;
    }
    if (!acceptFailing) {
        acceptFailing = true;
        logAcceptFailure(q->address(), error);
    }
    pausing = &from;
    for (Listener* other : {&listener, &cameraListener}) {
        if (other == &from || !other->acceptor)
            continue;
        error_code ignored;
        other->acceptor->cancel(ignored); // its pending accept, made again when the pause is over
        if (other->retryTimer)
            other->retryTimer->cancel();
        other->held = true;
    }
    if (!from.retryTimer)
        from.retryTimer.emplace(q->getAioThread()->ioContext());
    from.retryTimer->expires_after(utils::ScaledClock::toRealDuration(kAcceptRetryDelay));
    from.retryTimer->async_wait(bind([this, &from](error_code error) {
        if (!error && from.acceptor)
            acceptAgain(from);
    }));
}

// The pausing socket tries once, without waiting: the connection may wait in the other socket's queue, or be
// gone. Unless it fails again, the pause is over for both sockets.
void HttpStreamSocketServer::Private::acceptAgain(Listener& from)
{
    error_code error;
    from.acceptor->non_blocking(true, error);
    // A connection aborted before it is accepted is reported rather than waited past, blocking the thread.
    from.acceptor->set_option(tcp::acceptor::enable_connection_aborted(true), error);
    tcp::socket socket = from.acceptor->accept(error);
    error_code ignored;
    from.acceptor->set_option(tcp::acceptor::enable_connection_aborted(false), ignored);
    const bool again = error == asio::error::would_block || error == asio::error::try_again ||
                       error == asio::error::connection_aborted || error == asio::error::interrupted
#if defined(EPROTO)
                       || error.value() == EPROTO
#endif
        ;
    if (error && !again)
        return acceptLater(from, detail::toSystemError(error));
    pausing = nullptr;
    for (Listener* other : {&listener, &cameraListener}) {
        if (other != &from && other->held) {
            other->held = false;
            if (other->acceptor)
                accept(*other);
        }
    }
    if (error)
        return accept(from);
    accepted(from, std::move(socket));
}

void HttpStreamSocketServer::Private::startRequest(const ConnectionPtr& connection, bool keptAlive)
{
    connection->phase = Connection::Phase::reading;
    progressed(connection);
    RequestReader& reader = *connection->reader;
    connection->idle = keptAlive && !reader.hasBufferedBytes();
    connection->stream.expires_after(
        utils::ScaledClock::toRealDuration(connection->idle ? idleTimeout.load() : requestTimeout.load()));
    onReadStatus(connection, reader.start());
}

void HttpStreamSocketServer::Private::onReadStatus(const ConnectionPtr& connection, RequestReader::Status status)
{
    switch (status) {
    case RequestReader::Status::needMore:
        return readMore(connection);
    case RequestReader::Status::done:
        return onRequest(connection);
    case RequestReader::Status::bodyTooLarge:
        return writeResponse(connection, RequestResult(StatusCode::payloadTooLarge), /*keepAlive*/ false);
    case RequestReader::Status::continueExpected:
        return writeContinue(connection);
    case RequestReader::Status::malformed:
        return writeResponse(connection, RequestResult(StatusCode::badRequest), /*keepAlive*/ false);
    case RequestReader::Status::unknownCoding:
        return writeResponse(connection, RequestResult(StatusCode::notImplemented), /*keepAlive*/ false);
    case RequestReader::Status::overHeldBytes:
        break;
    }
    close(connection);
}

// The client waits for this before it sends the body; the body is then read as after any header.
void HttpStreamSocketServer::Private::writeContinue(const ConnectionPtr& connection)
{
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(connection->stream, asio::buffer(kContinue.data(), kContinue.size()),
                      bind([this, connection](error_code error, std::size_t) {
                          if (!connection->open)
                              return;
                          if (error)
                              return close(connection);
                          readMore(connection);
                      }));
}

void HttpStreamSocketServer::Private::readMore(const ConnectionPtr& connection)
{
    if (takeReadTurn(connection))
        read(connection);
}

bool HttpStreamSocketServer::Private::takeReadTurn(const ConnectionPtr& connection)
{
    if (connection->peer->second.camera)
        return true;
    if (otherReads < kOtherReadsPerTurn && otherReadsWaiting.empty() &&
        ThreadPacing::ofThisThread().otherWork.allowsNow()) {
        ++otherReads;
        return true;
    }
    otherReadsWaiting.push_back(connection);
    if (!turnPosted)
        postReadTurn();
    return false;
}

// The next turn of other addresses' reads: at once, or when their work on this thread allows it.
void HttpStreamSocketServer::Private::postReadTurn()
{
    turnPosted = true;
    const detail::WorkPacer& pacer = ThreadPacing::ofThisThread().otherWork;
    const auto allowedAt = pacer.allowedAt();
    if (pacer.now() >= allowedAt)
        return asio::post(q->getAioThread()->ioContext(), bind([this] { nextReadTurn(); }));
    if (!readTurnTimer)
        readTurnTimer.emplace(q->getAioThread()->ioContext());
    readTurnTimer->expires_at(allowedAt);
    readTurnTimer->async_wait(bind([this](error_code error) {
        if (!error)
            nextReadTurn();
    }));
}

void HttpStreamSocketServer::Private::nextReadTurn()
{
    turnPosted = false;
    otherReads = 0;
    if (!ThreadPacing::ofThisThread().otherWork.allowsNow())
        return postReadTurn(); // the servers of the thread whose turns came first took the time
    while (otherReads < kOtherReadsPerTurn && !otherReadsWaiting.empty()) {
        const ConnectionPtr connection = std::move(otherReadsWaiting.front());
        otherReadsWaiting.pop_front();
        if (!connection->open)
            continue;
        ++otherReads;
        if (connection->phase == Connection::Phase::closing)
            drain(connection);
        else
            read(connection);
    }
    if (!otherReadsWaiting.empty())
        postReadTurn();
}

void HttpStreamSocketServer::Private::read(const ConnectionPtr& connection)
{
    const OtherWork work(!connection->peer->second.camera, detail::kOtherReadWaitFactor);
    const asio::mutable_buffer room = connection->reader->room();
    connection->stream.async_read_some(
        connection->peer->second.camera ? room : asio::buffer(room.data(), std::min(room.size(), kOtherReadSize)),
        bind([this, connection](error_code error, std::size_t size) { onRead(connection, error, size); }));
}

void HttpStreamSocketServer::Private::onRead(const ConnectionPtr& connection, error_code error, std::size_t size)
{
    if (!connection->open)
        return;
    const OtherWork work(!connection->peer->second.camera, detail::kOtherReadWaitFactor);
    if (error)
        return close(connection);
    progressed(connection);
    if (connection->idle) {
        connection->idle = false;
        connection->stream.expires_after(utils::ScaledClock::toRealDuration(requestTimeout.load()));
    }
    onReadStatus(connection, connection->reader->commit(size));
}

void HttpStreamSocketServer::Private::onRequest(const ConnectionPtr& connection)
{
    // The request stays counted, in the connection's share, until its answer.
    RequestContext request = connection->reader->takeRequest(&connection->keepAlive, &connection->requestShare);
    request.peer = connection->peerAddress;
    connection->handler = dispatcher->handlerFor(request.method, request.path);
    if (!connection->handler)
        return writeResponse(connection, RequestResult(StatusCode::notFound), connection->keepAlive);
    connection->request = std::move(request);
    connection->phase = Connection::Phase::waiting;
    Peer& peer = connection->peer->second;
    if (peer.waiting.empty())
        turns.push_back(connection->peer);
    peer.waiting.push_back(connection);
    processNext();
}

// The camera's address goes first; the others take turns, each with its oldest request, so that no address
// that pushes much holds another's requests behind its own.
void HttpStreamSocketServer::Private::processNext()
{
    if (processing || turns.empty())
        return;
    auto turn = std::find_if(turns.begin(), turns.end(), [](Peers::iterator peer) { return peer->second.camera; });
    if (turn == turns.end())
        turn = turns.begin();
    const Peers::iterator peer = *turn;
    turns.erase(turn);
    Queue<ConnectionPtr>& waiting = peer->second.waiting;
    const ConnectionPtr connection = std::move(waiting.front());
    waiting.pop_front();
    if (!waiting.empty())
        turns.push_back(peer);
    process(connection);
}

void HttpStreamSocketServer::Private::process(const ConnectionPtr& connection)
{
    connection->phase = Connection::Phase::processing;
    processing = true;
    aio::AbstractAioThread* const thread = q->getAioThread();
    // Runs on the server's thread, whatever thread calls it, unless the server has stopped since; holds no
    // connection, so that none is destroyed off the server's thread.
    const auto onThread = [thread](auto handler) {
        return [thread, handler = std::move(handler)](auto... args) mutable {
            thread->post([handler, ... args = std::move(args)]() mutable { handler(std::move(args)...); });
        };
    };

    auto answer = std::make_shared<AnswerOnce>();
    answer->send = onThread(bind(
        [this, weak = std::weak_ptr<Connection>(connection), keepAlive = connection->keepAlive](RequestResult result) {
            if (const ConnectionPtr connection = weak.lock())
                writeResponse(connection, std::move(result), keepAlive);
        }));
    RequestProcessedHandler completion = [answer](RequestResult result) {
        if (answer->sent)
            return;
        answer->sent = true;
        answer->send(std::move(result));
    };
    const bool runHere = mayRunOnThread(connection);
    aio::WorkPool::Task task = [request = std::move(connection->request), handler = std::move(connection->handler),
                                completion = std::move(completion), ended = CallOnDestruction(onThread(bind([this] {
                                                                        processing = false;
                                                                        processNext();
                                                                    }))),
                                begun = false]() mutable {
        if (begun)
            return handler->nextStep();
        begun = true;
        return handler->beginRequest(std::move(request), std::move(completion));
    };
    if (runHere) {
        // A small request of the camera costs no hand-over to the pool and back, two wake-ups of threads that
        // cost more than its processing: its steps run here for a slice, the rest of them on the pool.
        // A processor may stop, or delete, the server: whatever calls this uses nothing of it afterwards.
        // Whether it did shows in a handler bound to the server's generation: one made before a stop does
        // nothing when called after it.
        bool stopped = true;
        auto markRunning = bind([&stopped] { stopped = false; });
        const auto hasStopped = [&] {
            stopped = true;
            markRunning();
            return stopped;
        };
        detail::WorkPacer& pacer = ThreadPacing::ofThisThread().onThread;
        const auto start = pacer.now();
        bool more = true;
        do {
            more = aio::WorkPool::runStep(task);
        } while (more && !hasStopped() && pacer.now() - start < kOnThreadSlice);
        pacer.paced(detail::kOnThreadWaitFactor, start, pacer.now());
        if (!more || stopped)
            return; // ended, or stopped: nothing of it runs after the stop
    }
    lane.post(std::move(task));
}

bool HttpStreamSocketServer::Private::mayRunOnThread(const ConnectionPtr& connection) const
{
    const detail::WorkPacer& pacer = ThreadPacing::ofThisThread().onThread;
    return connection->peer->second.camera && connection->request.body.size() <= kOnThreadBodySize &&
           pacer.now() + detail::kOnThreadOwedAtMost >= pacer.allowedAt();
}

void HttpStreamSocketServer::Private::writeResponse(const ConnectionPtr& connection, RequestResult result,
                                                    bool keepAlive)
{
    if (!connection->open)
        return;
    connection->requestShare.release();
    connection->phase = Connection::Phase::writing;
    progressed(connection);
    bhttp::response<bhttp::string_body>& response = connection->response;
    response = {};
    response.version(11);
    response.result(static_cast<unsigned>(result.statusCode));
    response.set(bhttp::field::server, "vorn_network");
    if (!result.contentType.empty())
        response.set(bhttp::field::content_type, result.contentType);
    response.body() = std::move(result.body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    // A client that does not read its answers holds the connection no longer than a request may take.
    connection->stream.expires_after(utils::ScaledClock::toRealDuration(answerTimeout.load()));
    bhttp::async_write(connection->stream, response, bind([this, connection, keepAlive](error_code error, std::size_t) {
                           if (!connection->open)
                               return;
                           if (error)
                               return close(connection);
                           if (!keepAlive)
                               return drainAndClose(connection, 0);
                           startRequest(connection, /*keptAlive*/ true);
                       }));
}

void HttpStreamSocketServer::Private::drainAndClose(const ConnectionPtr& connection, std::size_t drained)
{
    // A client that is still sending the body of a refused request reads the answer only once its send
    // has gone through: take what it sends (up to kMaxDrainSize) and drop it, then close.
    if (!connection->scratch) {
        connection->phase = Connection::Phase::closing;
        connection->reader.reset();
        if (!connection->scratchShare.resize(detail::allocationFootprint(kDrainChunkSize)))
            return close(connection);
        error_code ignored;
        connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        connection->stream.expires_after(utils::ScaledClock::toRealDuration(kDrainTimeout));
        connection->scratch = std::make_unique_for_overwrite<char[]>(kDrainChunkSize);
    }
    connection->drained = drained;
    if (takeReadTurn(connection))
        drain(connection);
}

void HttpStreamSocketServer::Private::drain(const ConnectionPtr& connection)
{
    const OtherWork work(!connection->peer->second.camera, detail::kOtherReadWaitFactor);
    connection->stream.async_read_some(asio::buffer(connection->scratch.get(), kDrainChunkSize),
                                       bind([this, connection](error_code error, std::size_t size) {
                                           if (!connection->open)
                                               return;
                                           if (error || connection->drained + size > kMaxDrainSize)
                                               return close(connection);
                                           progressed(connection);
                                           drainAndClose(connection, connection->drained + size);
                                       }));
}

HttpStreamSocketServer::HttpStreamSocketServer(AbstractMessageDispatcher* dispatcher, aio::AbstractAioThread* thread,
                                               aio::WorkPool* workPool)
    : BasicPollable(thread)
    , d(std::make_shared<Private>(this, dispatcher, workPool))
{}

HttpStreamSocketServer::~HttpStreamSocketServer()
{
    pleaseStopSync();
}

bool HttpStreamSocketServer::bind(const SocketAddress& address)
{
    bool ok = false;
    executeInAioThreadSync([&] {
        d->closeAll();
        error_code error;
        const asio::ip::address ip = asio::ip::make_address(address.address.toString(), error);
        if (error) {
            d->setError(EINVAL);
            return;
        }
        const tcp::endpoint endpoint(ip, address.port);
        // The camera's listening socket shares the port the system picks: a port asked for by number stays
        // refused when taken, which a group of sockets that share it would not be.
        const bool cameraSocket = address.port == 0;
        const auto open = [&](tcp::acceptor& acceptor, const tcp::endpoint& at, bool shared, error_code& error) {
            acceptor.open(at.protocol(), error);
            if (!error)
                acceptor.set_option(asio::socket_base::reuse_address(true), error);
            // The connections accepted take it from their listening socket.
            if (!error)
                acceptor.set_option(asio::socket_base::send_buffer_size(kAnswerSendBufferSize), error);
#if defined(__linux__)
            if (!error && shared) {
                const int on = 1;
                if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0)
                    error = error_code(errno, boost::system::system_category());
            }
#endif
            if (!error)
                acceptor.bind(at, error);
        };
        tcp::acceptor acceptor(getAioThread()->ioContext());
        open(acceptor, endpoint, cameraSocket, error);
        if (error && cameraSocket) { // a system without sockets that share a port: one for all
            acceptor = tcp::acceptor(getAioThread()->ioContext());
            error = {};
            open(acceptor, endpoint, /*shared*/ false, error);
        }
        if (error) {
            d->setError(detail::toSystemError(error));
            return;
        }
        const tcp::endpoint local = acceptor.local_endpoint(error);
#if defined(__linux__)
        if (cameraSocket && !error) {
            tcp::acceptor camera(getAioThread()->ioContext());
            error_code failed;
            open(camera, local, /*shared*/ true, failed);
            if (!failed)
                d->cameraListener.acceptor.emplace(std::move(camera));
        }
#endif
        {
            const std::lock_guard<std::mutex> lock(d->addressMutex);
            d->boundAddress = SocketAddress(HostAddress(local.address().to_string()), local.port());
            d->lastError = 0;
        }
        d->listener.acceptor.emplace(std::move(acceptor));
        ok = true;
    });
    return ok;
}

bool HttpStreamSocketServer::listen(int backlog)
{
    bool ok = false;
    executeInAioThreadSync([&] {
        if (!d->listener.acceptor) {
            d->setError(EBADF);
            return;
        }
        error_code error;
        // The camera's socket listens first: the first of the group, which the steering program names.
        std::optional<tcp::acceptor>& camera = d->cameraListener.acceptor;
        if (camera) {
            camera->listen(backlog, error);
            if (error) {
                camera.reset();
                error = {};
            }
        }
        d->listener.acceptor->listen(backlog, error);
        if (error) {
            d->setError(detail::toSystemError(error));
            camera.reset();
            return;
        }
        // Without steering the system would share the connections out between the two sockets by chance: the
        // camera's would wait in the others' queue half the time. One socket then takes them all.
        if (camera && !d->steerToTheCamera())
            camera.reset();
        d->accept(d->listener);
        if (camera)
            d->accept(d->cameraListener);
        ok = true;
    });
    return ok;
}

SocketAddress HttpStreamSocketServer::address() const
{
    const std::lock_guard<std::mutex> lock(d->addressMutex);
    return d->boundAddress;
}

SystemError::ErrorCode HttpStreamSocketServer::lastError() const
{
    const std::lock_guard<std::mutex> lock(d->addressMutex);
    return d->lastError;
}

std::size_t HttpStreamSocketServer::heldRequestBytes() const
{
    return d->held.published.load(std::memory_order_relaxed);
}

std::size_t HttpStreamSocketServer::processHeldRequestBytes()
{
    return ProcessHeldBytes::shared().total();
}

void HttpStreamSocketServer::Private::setCameraHost(const std::string& host)
{
    cameraResolver.reset();
    error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    if (!error || host.empty()) {
        cameraAddress = error ? std::nullopt : std::optional(address);
        steerToTheCamera();
        return;
    }
    // A name: the address it had stays the camera's until the name resolves anew.
    cameraResolver.emplace(q->getAioThread()->ioContext());
    cameraResolver->async_resolve(
        host, std::string(), bind([this](error_code error, const tcp::resolver::results_type& results) {
            if (error == asio::error::operation_aborted || !cameraResolver)
                return;
            cameraResolver.reset();
            if (error)
                return;
            // The camera pushes to the server's address, from one of its own family.
            error_code ignored;
            const bool v4 = !listener.acceptor || listener.acceptor->local_endpoint(ignored).address().is_v4();
            for (const auto& entry : results) {
                if (entry.endpoint().address().is_v4() == v4) {
                    cameraAddress = entry.endpoint().address();
                    steerToTheCamera();
                    return;
                }
            }
        }));
}

void HttpStreamSocketServer::setCameraHost(const HostAddress& host)
{
    executeInAioThreadSync([this, host = host.toString()] { d->setCameraHost(host); });
}

PacingClock HttpStreamSocketServer::setPacingClockForTests(PacingClock clock)
{
    PacingClock was;
    executeInAioThreadSync([&] { was = ThreadPacing::ofThisThread().setClock(std::move(clock)); });
    return was;
}

void HttpStreamSocketServer::setTimeoutsForTests(std::chrono::milliseconds request, std::chrono::milliseconds idle,
                                                 std::chrono::milliseconds answer)
{
    d->requestTimeout = request;
    d->idleTimeout = idle;
    d->answerTimeout = answer;
}

void HttpStreamSocketServer::stopWhileInAioThread()
{
    d->closeAll();
}

void HttpStreamSocketServer::stopOutsideAioThreadSync()
{
    d->lane.stopSync();
}

} // namespace vorn::network::http
