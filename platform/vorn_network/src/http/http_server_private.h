// What the files of vorn::network::http::HttpStreamSocketServer share: its Private part, the connections and
// peer addresses it keeps, and the limits of its reads. Private to the library, for the server's own files:
//
// - http_stream_socket_server.cpp: listening and accepting, reading requests in turns, running them,
//   writing answers, draining refused requests, stopping;
// - http_server_admission.cpp: which connections are admitted, and which are closed to make room for
//   another connection or for bytes a request needs;
// - http_server_bookkeeping.cpp: the check of the server's sums, for the library's tests.
//
// Everything here lives on the server's thread but where a member says otherwise.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/container/devector.hpp>

#include <vorn/network/aio/work_pool.h>
#include <vorn/network/http/http_stream_socket_server.h>

#include "held_bytes.h"
#include "request_reader.h"

namespace vorn::network::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace detail {

// What is taken of a refused request before its connection is closed: a body at twice the cap still ends
// in the answer at the client, anything larger is cut off.
inline constexpr std::size_t kMaxDrainSize = 2 * HttpStreamSocketServer::kMaxRequestBodySize;
// A client that stops sending while its refused request is drained is not waited for longer than this.
inline constexpr std::chrono::seconds kDrainTimeout{10};
// What a drain reads at once: a refused body of many megabytes goes in few reads.
inline constexpr std::size_t kDrainChunkSize = 64 * 1024;
// Reads that the connections of other addresses than the camera's begin in one turn of the server's thread
// (the handlers queued on it when the turn began); the others wait, in order, for the next turns. Peers that
// keep many connections sending then take a read of each server a turn, not a read of each connection, from
// a thread that serves other cameras.
inline constexpr std::size_t kOtherReadsPerTurn = 1;
// What such a read takes at most: a thread that serves a few dozen cameras gives each turn a few tens of
// microseconds to the peers of each server.
inline constexpr std::size_t kOtherReadSize = 16 * 1024;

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

} // namespace detail

using detail::Connection;
using detail::HeldAccount;
using detail::HeldBytes;
using detail::HeldShare;
using detail::Peer;
using detail::Peers;
using detail::ProcessHeldBytes;
using detail::Queue;
using detail::RequestReader;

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
        bool held = false; //< its accepts wait for the end of the pause of the other socket (see acceptLater())
    };
    // Every address's connections; all but the camera's where the system steers those to the one below.
    Listener listener;
    // Where the system can tell a connection attempt's address before it is accepted (Linux), the camera's
    // address's own accept queue: a flood of other addresses' connections, whose accepts wait their share of
    // the thread, keeps no camera's connection waiting in the queue behind it (a full queue drops the
    // camera's attempts, which the camera's system then sends again only a second later, and then later
    // still). See steerToTheCamera().
    Listener cameraListener;
    bool acceptFailing = false;  //< Since the last accept that worked: its failure is logged once.
    Listener* pausing = nullptr; //< The socket whose failed accept waits to be tried again; the other waits too.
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
    void acceptAgain(Listener& from);
    void accepted(Listener& from, tcp::socket socket);
    // Points the system at the camera's listening socket for the camera's connection attempts, after a change
    // of the camera's address; false when it refuses.
    bool steerToTheCamera();
    // Whether the connection was another address's than the camera's.
    bool admit(tcp::socket socket);
    // Closes the connection that the admission policy (admission_policy.h) picks to make room for a new
    // connection of `newcomer`, or for `growth` more bytes of `requester`; false when it picks none.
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

} // namespace vorn::network::http
