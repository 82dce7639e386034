/*
 * Sends HTTP POSTs from a camera's address and reports each one as sent, failed, or cut by a limit
 * of this machine, with the answer's status. post() builds the whole request text and dispatches
 * an Exchange onto the loop. The Exchange either takes an idle kept connection to the same target
 * or connects anew, then writes and reads the answer through readHttpAnswerFrom, which parses with
 * readHttpAnswer until the answer is complete. The Pool is shared by the sender and every
 * Exchange, and only the loop's thread touches it. It holds the idle sockets, a busy count and a
 * queue of exchanges waiting for a slot under maxConnections. Every Exchange ends in finish, which
 * keeps or closes the socket, frees the slot and posts the next waiting exchange.
 */
#include "http_push_sender.h"

#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <deque>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace vorn::bench::scale {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Outcome = PushResult::Outcome;

namespace {

// The receiver answers a push with a status line and a few fields: far below this.
constexpr std::size_t kMaxAnswerSize = 64 * 1024;
// What one read of an answer takes at most.
constexpr std::size_t kReadChunk = 4096;

// The source port is picked at the connect, for the receiver's address and port, instead of at the bind
// among the ports free for every peer at once: a camera's thousands of connections a second need that.
using BindAddressNoPort = asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
// which the C library does not accept.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of the first header field of that name, or empty; `head` ends before the blank line.
std::string_view fieldValue(std::string_view head, std::string_view name)
{
    // Starts after the first CRLF, so the status line is never taken for a field. For "HTTP/1.1
    // 200 OK\r\nContent-Length: 2", start is 17, the line is "Content-Length: 2", and the value
    // after the stripped space is "2".
    for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
        start += 2;
        const std::size_t end = std::min(head.find("\r\n", start), head.size());
        const std::string_view line = head.substr(start, end - start);
        // The size test keeps line[name.size()] in range, and the colon test rejects a longer name
        // that merely begins with `name`.
        if (line.size() > name.size() && line[name.size()] == ':' && iequals(line.substr(0, name.size()), name)) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return value;
        }
        // The last line ends at head.size(), because head stops before the blank line; start then
        // becomes npos and the loop ends.
        start = end < head.size() ? end : std::string_view::npos;
    }
    return {};
}

// Errors from this machine's resources become cutByLimit and keep their errno; any other error is
// a plain failure.
PushResult failure(const error_code& error)
{
    if (isLimitOfThisMachine(error))
        return {Outcome::cutByLimit, error.value()};
    return {Outcome::failed};
}

} // namespace

bool isLimitOfThisMachine(const error_code& error)
{
    // The errno values below mean these limits only in the system category.
    if (error.category() != boost::system::system_category())
        return false;
    switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EADDRNOTAVAIL:
        return true;
    default:
        return false;
    }
}

HttpAnswer::Read readHttpAnswer(std::string_view bytes, HttpAnswer* answer)
{
    // The blank line is sought only in the first 64 KiB. Without it, 64 KiB already received is
    // bad, while less means more bytes are needed.
    const std::size_t headEnd = bytes.substr(0, kMaxAnswerSize).find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return bytes.size() >= kMaxAnswerSize ? HttpAnswer::Read::bad : HttpAnswer::Read::incomplete;
    const std::string_view head = bytes.substr(0, headEnd);
    int status = 0;
    // The status comes from bytes 9 to 11, so "HTTP/1.1 200 OK" gives 200.
    if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." ||
        std::from_chars(head.data() + 9, head.data() + 12, status).ec != std::errc()) {
        return HttpAnswer::Read::bad;
    }
    const std::string_view length = fieldValue(head, "Content-Length");
    std::size_t bodySize = 0;
    // A missing Content-Length means an empty body; one that does not parse as a number makes the
    // answer bad.
    if (!length.empty() && std::from_chars(length.data(), length.data() + length.size(), bodySize).ec != std::errc())
        return HttpAnswer::Read::bad;
    if (bodySize > kMaxAnswerSize)
        return HttpAnswer::Read::bad;
    answer->status = status;
    answer->close = iequals(fieldValue(head, "Connection"), "close");
    // For example, a head of 40 bytes plus the 4 of the blank line plus a body of 2 gives 46. The
    // answer is complete only once 46 bytes have arrived.
    answer->size = headEnd + 4 + bodySize;
    return bytes.size() < answer->size ? HttpAnswer::Read::incomplete : HttpAnswer::Read::complete;
}

// Grows `received` by one chunk and reads into that tail. Each pass re-parses from the front, so
// an incomplete answer keeps everything read before it.
void readHttpAnswerFrom(tcp::socket& socket, std::string& received, AnswerDone done)
{
    const std::size_t size = received.size();
    received.resize(size + kReadChunk);
    socket.async_read_some(asio::buffer(received.data() + size, kReadChunk),
                           [&socket, &received, size, done = std::move(done)](error_code error, std::size_t count) {
                               // Shrinks back to the bytes actually read before anything else, so
                               // the unread tail never stays in `received`, even on error.
                               received.resize(size + count);
                               if (error)
                                   return done(error, HttpAnswer::Read::bad, HttpAnswer());
                               HttpAnswer answer;
                               const HttpAnswer::Read read = readHttpAnswer(received, &answer);
                               if (read == HttpAnswer::Read::incomplete)
                                   return readHttpAnswerFrom(socket, received, std::move(done));
                               done(error, read, answer);
                           });
}

struct HttpPushSender::Pool
{
    // maxConnections is raised to at least 1, so a sender given 0 still posts, one at a time.
    Pool(asio::io_context& loop, std::string from, Connections connections, std::size_t maxConnections)
        : loop(loop)
        , from(std::move(from))
        , connections(connections)
        , maxConnections(std::max<std::size_t>(maxConnections, 1))
    {}

    asio::io_context& loop;
    const std::string from;
    const Connections connections;
    const std::size_t maxConnections;
    // The loop's thread only: connections that answered posts left open, all to idleTarget; the posts under
    // way, and those that wait for one of them to end.
    std::vector<std::unique_ptr<tcp::socket>> idle;
    // Every idle socket leads here; keeping a connection to another target clears them first (see
    // finish).
    tcp::endpoint idleTarget;
    // Counts exchanges that hold a slot, from start to finish.
    std::size_t busy = 0;
    std::deque<std::shared_ptr<Exchange>> waiting;
};

// One post, from its connect (or a kept connection) to its answer or its time-out. Its handlers hold it;
// whichever ends it first (answer, error, time-out) calls Done, and the others find it finished.
class HttpPushSender::Exchange : public std::enable_shared_from_this<Exchange>
{
public:
    Exchange(std::shared_ptr<Pool> pool, tcp::endpoint target, std::string request, Done done)
        : m_pool(std::move(pool))
        , m_target(std::move(target))
        , m_request(std::move(request))
        , m_done(std::move(done))
        , m_timer(m_pool->loop)
    {}

    void start()
    {
        // A reusable idle socket adds no connection, so it is taken even at the limit. Otherwise,
        // with busy plus idle at maxConnections (say 3 busy and 1 idle to another target, under a
        // maximum of 4), the post queues.
        const bool idleOne = !m_pool->idle.empty() && m_pool->idleTarget == m_target;
        if (!idleOne && m_pool->busy + m_pool->idle.size() >= m_pool->maxConnections) {
            m_waited = true;
            m_pool->waiting.push_back(shared_from_this());
            return;
        }
        ++m_pool->busy;
        // The time-out starts only once a slot is held, so queueing time is not counted. A
        // cancelled wait arrives with an error and does nothing.
        m_timer.expires_after(kAnswerTimeout);
        m_timer.async_wait([self = shared_from_this()](error_code error) {
            if (!error)
                self->finish({Outcome::failed}, 0);
        });
        if (!m_pool->idle.empty() && m_pool->idleTarget == m_target) {
            m_socket = std::move(m_pool->idle.back());
            m_pool->idle.pop_back();
            m_reused = true;
            return write();
        }
        connect();
    }

private:
    void connect()
    {
        // Also the retry path from broken. Clearing m_reused makes a second failure final, and
        // replacing the socket destroys the broken one.
        m_reused = false;
        m_socket = std::make_unique<tcp::socket>(m_pool->loop);
        error_code error;
        m_socket->open(tcp::v4(), error);
        if (!error)
            m_socket->set_option(tcp::no_delay(true), error);
        if (!error && !m_pool->from.empty()) {
            // Setup errors end the post at once through failure, so for example EMFILE at open
            // reports cutByLimit.
            m_socket->set_option(BindAddressNoPort(true), error);
            const asio::ip::address_v4 from = asio::ip::make_address_v4(m_pool->from, error);
            if (!error)
                m_socket->bind(tcp::endpoint(from, 0), error);
        }
        if (error)
            return finish(failure(error), 0);
        m_socket->async_connect(m_target, [self = shared_from_this()](error_code error) {
            if (self->m_finished)
                return;
            if (error)
                return self->finish(failure(error), 0);
            self->write();
        });
    }

    void write()
    {
        asio::async_write(*m_socket, asio::buffer(m_request),
                          [self = shared_from_this()](error_code error, std::size_t) {
                              if (self->m_finished)
                                  return;
                              if (error)
                                  return self->broken(error);
                              self->read();
                          });
    }

    void read()
    {
        readHttpAnswerFrom(
            *m_socket, m_answer,
            [self = shared_from_this()](const error_code& error, HttpAnswer::Read read, const HttpAnswer& answer) {
                if (self->m_finished)
                    return;
                if (error)
                    return self->broken(error);
                if (read == HttpAnswer::Read::bad)
                    return self->finish({Outcome::failed}, 0);
                // A connection is kept only in keptAlive mode, when the receiver did not ask to
                // close, and when the buffer holds exactly this answer. Extra bytes would
                // otherwise be read as the next post's answer.
                self->m_keep = self->m_pool->connections == Connections::keptAlive && !answer.close &&
                               answer.size == self->m_answer.size();
                self->finish({answer.status == 200 ? Outcome::sent : Outcome::failed}, answer.status);
            });
    }

    // A kept connection that the receiver closed before this post's answer began: once more on a new one.
    void broken(const error_code& error)
    {
        // Only a reused socket with nothing of the answer received earns a retry; a fresh
        // connection's error or a half-read answer is final.
        if (m_reused && m_answer.empty())
            return connect();
        finish(failure(error), 0);
    }

    void finish(PushResult result, int status)
    {
        // The first of answer, error or time-out ends the post; later handlers return on
        // m_finished. Closing the socket on a time-out makes the pending operation's handler run
        // with an error.
        if (m_finished)
            return;
        m_finished = true;
        m_timer.cancel();
        if (m_keep) {
            if (m_pool->idleTarget != m_target)
                m_pool->idle.clear();
            m_pool->idleTarget = m_target;
            m_pool->idle.push_back(std::move(m_socket));
        } else if (m_socket) {
            error_code ignored;
            m_socket->close(ignored);
        }
        // Frees the slot before the waiting exchange starts, so its start sees room under
        // maxConnections.
        --m_pool->busy;
        if (!m_pool->waiting.empty()) {
            // Posted: a next one that fails at once must not start the one after it from within this call.
            asio::post(m_pool->loop, [next = std::move(m_pool->waiting.front())] { next->start(); });
            m_pool->waiting.pop_front();
        }
        result.waited = m_waited;
        m_done(result, status);
    }

    // Exchanges share the Pool, so it outlives a destroyed sender until the last post ends.
    const std::shared_ptr<Pool> m_pool;
    const tcp::endpoint m_target;
    const std::string m_request;
    const Done m_done;
    asio::steady_timer m_timer;
    std::unique_ptr<tcp::socket> m_socket;
    bool m_waited = false;
    bool m_reused = false;
    bool m_keep = false;
    bool m_finished = false;
    std::string m_answer;
};

HttpPushSender::HttpPushSender(asio::io_context& loop, std::string from, Connections connections,
                               std::size_t maxConnections)
    : m_pool(std::make_shared<Pool>(loop, std::move(from), connections, maxConnections))
{}

// Defined here, where Pool and Exchange are complete types for the shared_ptr.
HttpPushSender::~HttpPushSender() = default;

void HttpPushSender::post(const Target& target, std::string_view path, std::string_view body, Done done)
{
    error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(target.first, error);
    // A bad address reports failure at once, on the caller's thread rather than the loop's.
    if (error)
        return done({Outcome::failed}, 0);
    std::string request;
    request.reserve(256 + body.size());
    request.append("POST ").append(path).append(" HTTP/1.1\r\nHost: ").append(target.first).append(":");
    request.append(std::to_string(target.second)).append("\r\nContent-Type: application/json\r\nContent-Length: ");
    request.append(std::to_string(body.size())).append("\r\n");
    // Only onePerPost asks the receiver to close; keptAlive sends no Connection field and relies
    // on HTTP/1.1's default of staying open.
    if (m_pool->connections == Connections::onePerPost)
        request.append("Connection: close\r\n");
    request.append("\r\n").append(body);
    auto exchange =
        std::make_shared<Exchange>(m_pool, tcp::endpoint(address, target.second), std::move(request), std::move(done));
    // Runs start inline when called on the loop's thread, and otherwise queues it on the loop.
    asio::dispatch(m_pool->loop, [exchange] { exchange->start(); });
}

int HttpPushSender::postAndWait(const Target& target, std::string_view path, std::string_view body)
{
    asio::io_context loop;
    int answered = 0;
    {
        // The sender is destroyed before the loop runs; the queued exchange holds the Pool, so the
        // post still happens.
        HttpPushSender sender(loop, {}, Connections::onePerPost, 1);
        sender.post(target, path, body, [&](PushResult, int status) { answered = status; });
    }
    // Returns once the post has finished and no work is left. Failures and time-outs leave
    // `answered` at 0.
    loop.run();
    return answered;
}

} // namespace vorn::bench::scale
