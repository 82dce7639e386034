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
#include "listener_steering.h"
#include "request_reader.h"
#include "request_support.h"
#include "work_pacer.h"

namespace vorn::network::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using detail::HeldAccount;
using detail::HeldBytes;
using detail::HeldShare;
using detail::OtherWork;
using detail::ProcessHeldBytes;
using detail::RequestReader;
using detail::ThreadPacing;

namespace {

// What is taken of a refused request before its connection is closed: a body at twice the cap still ends
// in the answer at the client, anything larger is cut off.
constexpr std::size_t kMaxDrainSize = 2 * HttpStreamSocketServer::kMaxRequestBodySize;
// A client that stops sending while its refused request is drained is not waited for longer than this.
constexpr std::chrono::seconds kDrainTimeout{10};
// What a drain reads at once: a refused body of many megabytes goes in few reads.
constexpr std::size_t kDrainChunkSize = 64 * 1024;
// Reads that the connections of other addresses than the camera's begin in one turn of the server's thread
// (the handlers queued on it when the turn began); the others wait, in order, for the next turns. Peers that
// keep many connections sending then take a read of each server a turn, not a read of each connection, from
// a thread that serves other cameras.
constexpr std::size_t kOtherReadsPerTurn = 1;
// What such a read takes at most: a thread that serves a few dozen cameras gives each turn a few tens of
// microseconds to the peers of each server.
constexpr std::size_t kOtherReadSize = 16 * 1024;

struct Connection;

// A queue that takes no memory while it is empty, as most of a receiver's are most of the time (a deque
// allocates blocks up front): an idle receiver has a few, and the entry of an address that connects for each
// push is made anew for each.
template <typename T>
using Queue = boost::container::devector<T>;

template <typename T>
void eraseAll(Queue<T>& queue, const T& value)
{
    queue.erase(std::remove(queue.begin(), queue.end(), value), queue.end());
}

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

// What the connections from one peer address hold: their number, their bytes, and their complete requests
// that wait for their turn with the processors.
struct Peer
{
    std::size_t connections = 0;
    HeldAccount held; //< `kept` is the room of the camera's address
    // The camera's address when the entry was made: it has the connections and bytes the server keeps for
    // its camera, and none of its connections is closed for another address.
    bool camera = false;
    std::size_t keptConnections = 0;            //< of `connections`, those in the places kept for the camera
    Queue<std::shared_ptr<Connection>> waiting; //< the oldest request first

    // The connections it holds of the kMaxConnections that every address shares.
    std::size_t sharedConnections() const { return connections - keptConnections; }
};
using Peers = std::map<asio::ip::address, Peer>;

// One accepted connection, shared with its pending operations (see AsyncClient's Exchange for why).
struct Connection
{
    enum class Phase {
        reading,    //< waiting for its request, or reading it
        waiting,    //< its request is complete and waits for its turn with the processor
        processing, //< its request is with the processor
        writing,    //< its answer is being written
        closing,    //< answered without keep-alive: what the client still sends is dropped until the close
    };

    Connection(tcp::socket socket, HeldBytes* held, Peers::iterator peer)
        : stream(std::move(socket))
        , peer(peer)
        , account{0, &peer->second.held}
        , reader(std::in_place, held, &account)
        , scratchShare{held, &account}
        , requestShare{held, &account}
    {}

    beast::tcp_stream stream;
    // Its address's entry in the server's peers, as long as the connection is open.
    Peers::iterator peer;
    // What it holds, in its address's count; before the holders that count in it.
    HeldAccount account;
    // Its requests, read one after the other; gone once the connection only drains before its close.
    std::optional<RequestReader> reader;
    // Where the rest of a refused request is read to and dropped. Made at the first drain, not with the
    // connection: a camera keeps a connection per push or a few open ones, and each would otherwise carry
    // (and clear) a buffer that only a refused or closing request reads into.
    std::unique_ptr<char[]> scratch;
    bhttp::response<bhttp::string_body> response;
    SocketAddress peerAddress;
    HeldShare scratchShare; //< the scratch buffer while draining
    // Its request from its end until its answer: while it waits, with its processor, the request's header
    // and body as the reader counted them.
    HeldShare requestShare;
    RequestContext request;
    std::unique_ptr<AbstractRequestHandler> handler;
    bool keepAlive = false;
    Phase phase = Phase::reading;
    // Kept alive after an answer and no byte of the next request yet: the idle time-out runs, not the
    // request time-out.
    bool idle = false;
    bool open = true;
    // In one of the places kept for the camera, outside kMaxConnections.
    bool kept = false;
    // What it has drained of a refused request, while it waits for its turn to read more.
    std::size_t drained = 0;
    // Its place in the server's connections, which are in the order of their last progress.
    std::list<std::shared_ptr<Connection>>::iterator position;

    // Whether the server may close it to make room: anything but a request with the processor, whose answer
    // is on its way.
    bool evictable() const { return phase != Phase::processing; }

    void releaseShares()
    {
        if (reader)
            reader->release();
        scratchShare.detach();
        requestShare.detach();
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

struct HttpStreamSocketServer::Private
{
    using ConnectionPtr = std::shared_ptr<Connection>;

    Private(HttpStreamSocketServer* owner, AbstractMessageDispatcher* dispatcher, aio::WorkPool* workPool)
        : q(owner)
        , dispatcher(dispatcher)
        , lane(workPool)
    {
        held.makeRoom = [this](const HeldAccount* requester, std::size_t growth) {
            return makeRoom(requester, growth);
        };
    }

    HttpStreamSocketServer* const q;
    AbstractMessageDispatcher* const dispatcher;

    mutable std::mutex addressMutex; //< Guards the two below, which other threads read.
    SocketAddress boundAddress;
    SystemError::ErrorCode lastError = 0;
    // Read by each timer as it starts; only the library's tests set them.
    std::atomic<std::chrono::milliseconds> requestTimeout{kRequestTimeout};
    std::atomic<std::chrono::milliseconds> idleTimeout{kIdleTimeout};
    std::atomic<std::chrono::milliseconds> answerTimeout{kRequestTimeout};

    // On the server's thread only.
    // A listening socket, and the timer of its next accept.
    struct Listener
    {
        std::optional<tcp::acceptor> acceptor;
        std::optional<asio::steady_timer> retryTimer; //< also the wait of an accept for other addresses' time
    };
    // Every address's connections; all but the camera's where the system steers those to the one below.
    Listener listener;
    // Where the system can tell a connection attempt's address before it is accepted (Linux), the camera's
    // address's own accept queue: a flood of other addresses' connections, whose accepts wait their share of
    // the thread, keeps no camera's connection waiting in the queue behind it (a full queue drops the
    // camera's attempts, which the camera's system then sends again only a second later, and then later
    // still). See steerToTheCamera().
    Listener cameraListener;
    bool acceptFailing = false; //< Since the last accept that worked: its failure is logged once.
    // The open connections, in the order of their last progress (accepted, bytes of a request received, an
    // answer begun or written): the first one is the one that has waited longest.
    std::list<ConnectionPtr> connections;
    // The addresses of the open connections.
    Peers peers;
    // The entry of the last address that closed its last connection, kept for the next new one: a camera
    // that connects for each push then costs no allocation for it.
    Peers::node_type spare;
    // Where the camera pushes from, once known; the connections in the places kept for it.
    std::optional<asio::ip::address> cameraAddress;
    std::optional<tcp::resolver> cameraResolver; //< while the camera's host name is resolved
    std::size_t keptConnections = 0;
    HeldBytes held{kMaxHeldRequestBytes, &ProcessHeldBytes::shared()};
    std::size_t admitted = 0; //< Calls of admit(), for the tests.
    // The addresses whose requests wait for their turn, in the order of their turns.
    Queue<Peers::iterator> turns;
    // A request is with the processor: the next waits until its task has ended.
    bool processing = false;
    // Where the processors run, one task at a time; touched from the server's thread and its stoppers.
    aio::WorkPool::Lane lane;
    // Reads of other addresses' connections begun since the last turn, and the connections that wait for a
    // later turn to begin theirs; a turn is posted while any waits.
    std::size_t otherReads = 0;
    Queue<ConnectionPtr> otherReadsWaiting;
    bool turnPosted = false;
    std::optional<asio::steady_timer> readTurnTimer; //< a turn that waits for the thread's other reads' time

    // The entry of `address`, a new one for an address without connections.
    Peers::iterator entryOf(const asio::ip::address& address);
    // The same, with what it keeps as the camera's address.
    Peers::iterator peerOf(const asio::ip::address& address);
    void forget(Peers::iterator peer);
    void accept(Listener& from);
    void acceptLater(Listener& from, SystemError::ErrorCode error);
    // Points the system at the camera's listening socket for the camera's connection attempts, after a change
    // of the camera's address; false when it refuses.
    bool steerToTheCamera();
    // Whether the connection was another address's than the camera's.
    bool admit(tcp::socket socket);
    // Closes, of the evictable and `eligible` connections of the address that `measure`s the most and at
    // least `atLeast`, the one that has waited longest for progress; false when there is none.
    template <typename Measure, typename Eligible>
    bool closeLongestWaitingOfTheMost(Measure measure, std::size_t atLeast, Eligible eligible);
    bool makeRoomForConnection(const asio::ip::address& newcomer);
    bool makeRoom(const HeldAccount* requester, std::size_t growth);
    void progressed(const ConnectionPtr& connection);
    void startRequest(const ConnectionPtr& connection, bool keptAlive);
    void onReadStatus(const ConnectionPtr& connection, RequestReader::Status status);
    void writeContinue(const ConnectionPtr& connection);
    void readMore(const ConnectionPtr& connection);
    // Whether `connection` may begin a read now; if not, it waits for a later turn, which begins it.
    bool takeReadTurn(const ConnectionPtr& connection);
    void postReadTurn();
    void nextReadTurn();
    void read(const ConnectionPtr& connection);
    void onRead(const ConnectionPtr& connection, error_code error, std::size_t size);
    void onRequest(const ConnectionPtr& connection);
    void processNext();
    void process(const ConnectionPtr& connection);
    // Whether `connection`'s request may run on the server's thread now.
    bool mayRunOnThread(const ConnectionPtr& connection) const;
    void writeResponse(const ConnectionPtr& connection, RequestResult result, bool keepAlive);
    void drainAndClose(const ConnectionPtr& connection, std::size_t drained);
    void drain(const ConnectionPtr& connection);
    void close(const ConnectionPtr& connection);
    void closeAll();
    void setCameraHost(const std::string& host);
    std::string bookkeepingFault() const;

    template <typename Handler>
    auto bind(Handler handler)
    {
        return q->bindToGeneration(std::move(handler));
    }

    void setError(SystemError::ErrorCode error)
    {
        const std::lock_guard<std::mutex> lock(addressMutex);
        lastError = error;
    }
};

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

Peers::iterator HttpStreamSocketServer::Private::entryOf(const asio::ip::address& address)
{
    if (const auto found = peers.find(address); found != peers.end())
        return found;
    if (spare.empty())
        return peers.try_emplace(address).first;
    spare.key() = address;
    spare.mapped() = Peer();
    return peers.insert(std::move(spare)).position;
}

Peers::iterator HttpStreamSocketServer::Private::peerOf(const asio::ip::address& address)
{
    const auto peer = entryOf(address);
    if (peer->second.connections == 0 && cameraAddress == address) {
        peer->second.camera = true;
        peer->second.held.kept = kHeldBytesKeptForCamera;
    }
    return peer;
}

void HttpStreamSocketServer::Private::forget(Peers::iterator peer)
{
    spare = peers.extract(peer);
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
    }
    acceptFailing = false;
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
    from.acceptor->async_accept(bind([this, &from](error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !from.acceptor)
            return;
        if (error)
            return acceptLater(from, detail::toSystemError(error));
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

// A connection beyond kMaxConnections takes the place of one of the address that holds the most
// connections, the newcomer counted: the one of them that has waited longest for progress. Peers that
// connect and stall, or connect again and again, then take the places of their own connections, and a
// camera's push, which comes whole at once, is through long before its own are taken. The camera's own
// address takes the places kept for it first, whatever the others hold.
bool HttpStreamSocketServer::Private::admit(tcp::socket socket)
{
    ++admitted;
    error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) { // gone already
        socket.close(error);
        return false;
    }
    const asio::ip::address address = remote.address();
    const bool other = cameraAddress != address;
    const OtherWork work(other, detail::kOtherWorkWaitFactor, detail::kOtherAcceptCostAtLeast);
    const auto keptFor = [](const Peer& peer) {
        return peer.camera && peer.keptConnections < kConnectionsKeptForCamera;
    };
    const auto found = peers.find(address);
    const bool keptNow = found != peers.end() ? keptFor(found->second) : cameraAddress == address;
    // Room is made before the newcomer's address takes its entry: the connection closed for it may be its
    // address's last one, whose entry goes with it.
    if (!keptNow && connections.size() - keptConnections >= kMaxConnections && !makeRoomForConnection(address)) {
        socket.close(error);
        return other;
    }
    // Decided from the entry the newcomer ends with: one made anew, for an address that became the camera's
    // after its last connection came, is the camera's.
    const auto peer = peerOf(address);
    const bool kept = keptFor(peer->second);
    ++peer->second.connections;
    if (kept) {
        ++peer->second.keptConnections;
        ++keptConnections;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), &held, peer);
    connection->kept = kept;
    connection->peerAddress = SocketAddress(HostAddress(remote.address().to_string()), remote.port());
    connection->position = connections.insert(connections.end(), connection);
    startRequest(connection, /*keptAlive*/ false);
    return other;
}

template <typename Measure, typename Eligible>
bool HttpStreamSocketServer::Private::closeLongestWaitingOfTheMost(Measure measure, std::size_t atLeast,
                                                                   Eligible eligible)
{
    // The connections are in the order of progress: the first one met of the address that measures the
    // most is the one of it that has waited longest.
    const ConnectionPtr* victim = nullptr;
    std::size_t most = atLeast;
    for (const ConnectionPtr& connection : connections) {
        if (!connection->evictable() || !eligible(*connection))
            continue;
        const std::size_t value = measure(connection->peer->second);
        if (value > most || (value == most && !victim)) {
            victim = &connection;
            most = value;
        }
    }
    if (!victim)
        return false;
    close(ConnectionPtr(*victim));
    return true;
}

bool HttpStreamSocketServer::Private::makeRoomForConnection(const asio::ip::address& newcomer)
{
    const auto found = peers.find(newcomer);
    const Peer* const own = found != peers.end() ? &found->second : nullptr;
    // None of an address that holds fewer than the newcomer's would with it, none in a place kept for the
    // camera, and none of the camera's address for another.
    return closeLongestWaitingOfTheMost(
        [&](const Peer& peer) { return peer.sharedConnections() + (&peer == own ? 1 : 0); },
        (own ? own->sharedConnections() : 0) + 1,
        [&](const Connection& connection) {
            return !connection.kept && (!connection.peer->second.camera || &connection.peer->second == own);
        });
}

// Bytes that a request needs and the bounds would refuse are taken from the address that holds the most,
// if it holds more than the requester's would with them: its connection that has waited longest for
// progress is closed. A peer that fills the bounds with stalled requests then keeps them only until
// someone else needs the room, and is refused only what it would take beyond another address's share.
bool HttpStreamSocketServer::Private::makeRoom(const HeldAccount* requester, std::size_t growth)
{
    const HeldAccount* const requesterPeer = requester ? requester->parent : nullptr;
    if (!requesterPeer)
        return false;
    // The request that asks is read on up the stack, from its address's entry: none of that address is
    // closed for it (which the measure alone already rules out). The camera's address counts with what it
    // holds beyond its own room, and loses no connection to another address.
    return closeLongestWaitingOfTheMost([](const Peer& peer) { return peer.held.pooled(); },
                                        requesterPeer->pooled() + growth + 1,
                                        [&](const Connection& connection) {
                                            return connection.account.bytes > 0 &&
                                                   connection.account.parent != requesterPeer &&
                                                   !connection.peer->second.camera;
                                        });
}

// An accept that fails (out of file descriptors, most often) leaves the connection waiting in the backlog,
// so trying again at once would fail again at once, for as long as the cause lasts, on a busy thread.
void HttpStreamSocketServer::Private::acceptLater(Listener& from, SystemError::ErrorCode error)
{
    if (!acceptFailing) {
        acceptFailing = true;
        logAcceptFailure(q->address(), error);
    }
    if (!from.retryTimer)
        from.retryTimer.emplace(q->getAioThread()->ioContext());
    from.retryTimer->expires_after(utils::ScaledClock::toRealDuration(kAcceptRetryDelay));
    from.retryTimer->async_wait(bind([this, &from](error_code error) {
        if (!error && from.acceptor)
            accept(from);
    }));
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

std::string HttpStreamSocketServer::Private::bookkeepingFault() const
{
    std::map<const Peer*, Peer> counted;
    for (const ConnectionPtr& connection : connections) {
        if (!connection->open)
            return "a closed connection is listed";
        const auto found = peers.find(connection->peer->first);
        if (found == peers.end() || &found->second != &connection->peer->second)
            return "the entry of a connection's address is gone: " + connection->peer->first.to_string();
        if (connection->account.parent != &found->second.held)
            return "a connection counts its bytes outside its address";
        if (connection->account.bytes != (connection->reader ? connection->reader->heldBytes() : 0) +
                                             connection->scratchShare.bytes + connection->requestShare.bytes)
            return "a connection's count is not what it holds";
        if ((connection->phase == Connection::Phase::waiting) !=
            (std::count(found->second.waiting.begin(), found->second.waiting.end(), connection) == 1))
            return "a waiting request is not in its address's queue";
        Peer& sum = counted[&found->second];
        ++sum.connections;
        sum.keptConnections += connection->kept ? 1 : 0;
        sum.held.bytes += connection->account.bytes;
    }
    std::size_t pooledByAll = 0;
    std::size_t keptByAll = 0;
    std::size_t keptConnectionsOfAll = 0;
    for (const auto& [address, peer] : peers) {
        const auto sum = counted.find(&peer);
        if (sum == counted.end())
            return "an address without a connection keeps an entry: " + address.to_string();
        if (sum->second.connections != peer.connections)
            return "the connections of " + address.to_string() + " do not add up";
        if (sum->second.held.bytes != peer.held.bytes)
            return "the bytes of " + address.to_string() + " do not add up";
        if (sum->second.keptConnections != peer.keptConnections ||
            peer.keptConnections > (peer.camera ? kConnectionsKeptForCamera : 0) ||
            (peer.camera && peer.keptConnections < kConnectionsKeptForCamera && peer.sharedConnections() > 0))
            return "the kept places of " + address.to_string() + " do not add up";
        if (peer.held.kept != (peer.camera ? kHeldBytesKeptForCamera : 0))
            return "the kept room of " + address.to_string() + " is wrong";
        if (peer.waiting.empty() == (std::count(turns.begin(), turns.end(), peers.find(address)) == 1))
            return "the turns of " + address.to_string() + " are not its waiting requests";
        pooledByAll += peer.held.pooled();
        keptByAll += peer.held.bytes - peer.held.pooled();
        keptConnectionsOfAll += peer.keptConnections;
    }
    if (pooledByAll != held.total || keptByAll != held.keptTotal)
        return "the bytes of the addresses do not add up to the server's";
    if (held.published.load(std::memory_order_relaxed) != held.total + held.keptTotal)
        return "the published bytes are not the server's";
    if (keptConnectionsOfAll != keptConnections)
        return "the kept places do not add up to the server's";
    if (connections.size() - keptConnections > kMaxConnections)
        return "more connections than the limit";
    return {};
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

std::optional<std::chrono::nanoseconds>
HttpStreamSocketServer::setPacedWorkCostForTests(std::optional<std::chrono::nanoseconds> cost)
{
    return detail::WorkPacer::setCostForTests(cost);
}

void HttpStreamSocketServer::setTimeoutsForTests(std::chrono::milliseconds request, std::chrono::milliseconds idle,
                                                 std::chrono::milliseconds answer)
{
    d->requestTimeout = request;
    d->idleTimeout = idle;
    d->answerTimeout = answer;
}

HttpStreamSocketServer::BookkeepingForTests HttpStreamSocketServer::bookkeepingForTests()
{
    BookkeepingForTests result;
    executeInAioThreadSync([&] {
        result.admitted = d->admitted;
        result.connections = d->connections.size();
        result.addresses = d->peers.size();
        for (const auto& [address, peer] : d->peers)
            result.waiting += peer.waiting.size();
        result.readsWaiting = d->otherReadsWaiting.size();
        result.otherWorkWaits = ThreadPacing::ofThisThread().otherWork.waits();
        result.otherWorkCounted = ThreadPacing::ofThisThread().otherWorkCounted;
        result.cameraAddress = d->cameraAddress ? d->cameraAddress->to_string() : std::string();
        result.fault = d->bookkeepingFault();
    });
    return result;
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
