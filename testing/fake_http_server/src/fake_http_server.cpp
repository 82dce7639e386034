/*
 * Runs a scripted HTTP peer on one io_context thread. The acceptor makes a Session per connection;
 * the Session does the TLS handshake if any, reads each request with a beast parser, records it,
 * and asks the server for the reply (auth check, then route lookup). The Session then sends that
 * reply according to its delivery: at once, after a delay timer, held in m_heldReplies until
 * released, one byte at a time under pacing, without end, or not at all, parked in
 * m_silentSessions. Routes, auth settings and pacing sit behind m_configMutex, and records behind
 * m_recordsMutex. Members that touch the sessions, acceptor or held replies post a call onto the
 * io_context and wait for it through a promise.
 */
#include <vorn/testing/fake_http_server.h>

#include <future>
#include <random>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "auth_check.h"
#include "self_signed_certificate.h"

namespace vorn::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The fake's own reason phrases, so that what the client prints comes from the peer.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Any status not listed gets the generic phrase; the numeric code still goes out as the test
    // gave it.
    default:
        return "Status";
    }
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name)
{
    // Letter case is ignored, so a test's own "content-length" field is found too and keeps
    // serialize from adding one.
    for (const auto& header : headers) {
        if (equalsIgnoringCase(header.first, name))
            return true;
    }
    return false;
}

bool statusHasNoBody(int status)
{
    // 1xx, 204 and 304 carry no body under HTTP, so serialize sends only their header, whatever
    // body the reply holds.
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Largest chunk of a chunked reply; small enough that a large body goes out in many chunks.
constexpr std::size_t kChunkSize = 64 * 1024;

std::string serialize(const FakeHttpServer::Reply& reply, bool closeAfter)
{
    using Delivery = FakeHttpServer::Reply::Delivery;
    // An endless reply goes out raw: the test wrote its own status line and fields in body, and no
    // Connection field is added.
    if (reply.delivery == Delivery::endless)
        return reply.body;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    const bool noBody = statusHasNoBody(reply.status);
    // A length field the test set itself wins: with its own Content-Length or Transfer-Encoding
    // the fake adds neither.
    if (!noBody && !hasHeader(reply.headers, "Content-Length") && !hasHeader(reply.headers, "Transfer-Encoding")) {
        switch (reply.delivery) {
        case Delivery::contentLength:
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            break;
        case Delivery::cutBody:
        case Delivery::stalledBody:
            // The announced length is larger than what is sent: declaredLength 100 with a 10-byte
            // body leaves the client waiting for 90 more bytes.
            out += "Content-Length: " + std::to_string(reply.declaredLength) + "\r\n";
            break;
        case Delivery::chunked:
            out += "Transfer-Encoding: chunked\r\n";
            break;
        // No length field: the client can only find the body's end when the connection closes.
        case Delivery::untilClose:
        case Delivery::silent:
        case Delivery::endless:
            break;
        }
    }
    // Added whenever the connection will not be reused, so that the client does not send another
    // request on it.
    if (closeAfter)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (noBody)
        return out;
    if (reply.delivery == Delivery::chunked) {
        char size[32];
        // A 150000-byte body goes out as chunks of 65536, 65536 and 18928 bytes, their sizes
        // written in hex (10000, 10000, 49f0), then the zero-size last chunk; an empty body yields
        // only that last chunk.
        for (std::size_t offset = 0; offset < reply.body.size(); offset += kChunkSize) {
            const std::size_t length = std::min(kChunkSize, reply.body.size() - offset);
            std::snprintf(size, sizeof(size), "%zx\r\n", length);
            out += size;
            out.append(reply.body, offset, length);
            out += "\r\n";
        }
        out += "0\r\n\r\n";
    } else {
        out += reply.body;
    }
    return out;
}

} // namespace

//-------------------------------------------------------------------------------------------------

class FakeHttpServer::Session : public std::enable_shared_from_this<Session>
{
public:
    // With a TLS context the session speaks TLS, starting with the handshake.
    Session(FakeHttpServer& server, tcp::socket socket, asio::ssl::context* tlsContext)
        : m_server(server)
        , m_delayTimer(socket.get_executor())
    {
        // Exactly one of m_plain and m_tls is set for the session's whole life; socket() and
        // withStream() pick the stream by which one it is.
        if (tlsContext)
            m_tls.emplace(std::move(socket), *tlsContext);
        else
            m_plain.emplace(std::move(socket));
    }

    void start()
    {
        if (!m_tls) {
            read();
            return;
        }
        // A failed handshake closes the connection without reading a request; the lambda's
        // shared_ptr keeps the session alive until the handshake ends.
        m_tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](error_code error) {
            if (error)
                self->close();
            else
                self->read();
        });
    }

    void close()
    {
        // Cancelling the timer makes a pending delay or paced byte finish with an error, and those
        // handlers then return without writing.
        m_delayTimer.cancel();
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

private:
    tcp::socket& socket() { return m_tls ? m_tls->next_layer() : *m_plain; }

    template <typename Operation>
    void withStream(Operation operation)
    {
        if (m_tls)
            operation(*m_tls);
        else
            operation(*m_plain);
    }

    void read()
    {
        // A fresh parser for each request, because a beast parser holds one message; m_buffer
        // outlives it, so bytes the client sent ahead of time stay for the next read.
        m_parser.emplace();
        m_parser->body_limit(kMaxRequestBodySize);
        withStream([this](auto& stream) {
            bhttp::async_read(stream, m_buffer, *m_parser,
                              [self = shared_from_this()](error_code error, std::size_t) { self->onRead(error); });
        });
    }

    void onRead(error_code error)
    {
        // An oversized body gets 413 without being recorded, and the connection closes after that
        // reply.
        if (error == bhttp::error::body_limit) {
            send(Reply::withStatus(413, "request body too large"), /*keepAlive*/ false);
            return;
        }
        if (error) {
            close();
            return;
        }

        const auto& message = m_parser->get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        // Target "/a?b=1?c" gives path "/a" and query "b=1?c"; without "?" the whole target is the
        // path and the query stays empty.
        const std::size_t queryStart = request.target.find('?');
        request.path = request.target.substr(0, queryStart);
        if (queryStart != std::string::npos)
            request.query = request.target.substr(queryStart + 1);
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        const bool keepAlive = message.keep_alive();

        // The request is recorded before the reply is chosen, so 401 challenges and 404s appear in
        // requests(), and waitForRequests wakes even when the reply is held, delayed or silent.
        m_server.record(request);
        Reply reply = m_server.replyTo(request);
        // held is cleared before the reply is stored, so the stored call goes straight to respond
        // when releaseHeldReplies runs it, and the delay counts from then; the captured shared_ptr
        // keeps the session alive while it waits.
        if (reply.held) {
            reply.held = false;
            m_server.m_heldReplies.push_back(
                [self = shared_from_this(), reply = std::move(reply), keepAlive] { self->respond(reply, keepAlive); });
            return;
        }
        respond(reply, keepAlive);
    }

    // Answers now or after the reply's delay.
    void respond(const Reply& reply, bool keepAlive)
    {
        // A zero or negative delay answers at once, with no timer.
        if (reply.delay <= std::chrono::milliseconds::zero()) {
            answer(reply, keepAlive);
            return;
        }
        m_delayTimer.expires_after(reply.delay);
        m_delayTimer.async_wait([self = shared_from_this(), reply, keepAlive](error_code error) {
            if (!error) // else cancelled: the connection was closed as the server stops
                self->answer(reply, keepAlive);
        });
    }

    void answer(const Reply& reply, bool keepAlive)
    {
        // The session never reads or writes again; the reference in m_silentSessions keeps the
        // connection open until stop() closes it and clears that list.
        if (reply.delivery == Reply::Delivery::silent) {
            m_server.m_silentSessions.push_back(shared_from_this());
            return;
        }
        // Only deliveries that mark where their body ends let the connection carry another
        // request; the others close or stall after the reply, whatever the client asked for.
        const bool reusable = keepAlive && (reply.delivery == Reply::Delivery::contentLength ||
                                            reply.delivery == Reply::Delivery::chunked);
        send(reply, reusable);
    }

    void send(const Reply& reply, bool keepAlive)
    {
        if (reply.delivery == Reply::Delivery::endless) {
            m_out = serialize(reply, false);
            m_repeated = reply.repeated;
            sendEndlessly(m_out);
            return;
        }
        const bool stall = reply.delivery == Reply::Delivery::stalledBody;
        // A cut body ends without TLS close_notify, as a peer that dies mid-message would.
        const bool closeCleanly = reply.delivery != Reply::Delivery::cutBody;
        // A stalled reply keeps its connection open, so it does not announce Connection: close.
        m_out = serialize(reply, !keepAlive && !stall);
        const Sent sent{keepAlive, stall, closeCleanly};
        const Pacing pacing = m_server.pacing();
        // Pacing is read anew for each reply, so setPacing takes effect from the next reply that
        // goes out.
        if (pacing.header > Pacing::Duration::zero() || pacing.body > Pacing::Duration::zero()) {
            // The header phase ends after the blank line; a reply without one (an endless start
            // has its own path, but a test's odd fields could lack it) counts as all header.
            const std::size_t headerEnd = m_out.find("\r\n\r\n");
            m_paced = PacedSend{pacing, asio::steady_timer::clock_type::now(),
                                headerEnd == std::string::npos ? m_out.size() : headerEnd + 4, sent};
            sendPaced(0);
            return;
        }
        withStream([&](auto& stream) {
            asio::async_write(
                stream, asio::buffer(m_out),
                [self = shared_from_this(), sent](error_code error, std::size_t) { self->afterSent(error, sent); });
        });
    }

    // What follows a reply once it is out (or failed to go out).
    struct Sent
    {
        bool keepAlive = false;
        bool stall = false;
        bool closeCleanly = true;
    };

    void afterSent(error_code error, Sent sent)
    {
        // Keep-alive loops back to read the next request on the same connection; a stall parks the
        // session like a silent one; anything else, a failed write included, ends the connection.
        if (!error && sent.keepAlive)
            read();
        else if (!error && sent.stall)
            m_server.m_silentSessions.push_back(shared_from_this());
        else
            finish(sent.closeCleanly && !error);
    }

    // A reply going out one byte at a time: when it started, and where its header ends.
    struct PacedSend
    {
        Pacing pacing;
        asio::steady_timer::time_point start;
        std::size_t headerSize = 0;
        Sent sent;
    };

    // When byte `offset` of m_out is due: the header's bytes spread evenly over its time, the body's over its
    // own after it, so that the last byte of each goes out at the end of its phase.
    asio::steady_timer::time_point dueAt(std::size_t offset) const
    {
        // With header pacing 100 ms and a 20-byte header, byte 0 is due at start+5 ms and byte 19
        // at start+100 ms; with body pacing 1 s and a 50-byte body, body byte 0 is due at
        // start+120 ms and the last at start+1100 ms.
        const PacedSend& paced = *m_paced;
        if (offset < paced.headerSize)
            return paced.start + paced.pacing.header * static_cast<std::int64_t>(offset + 1) /
                                     static_cast<std::int64_t>(paced.headerSize);
        // Reached only when headerSize <= offset < m_out.size(), so bodySize is at least 1 here.
        const auto bodySize = static_cast<std::int64_t>(m_out.size() - paced.headerSize);
        return paced.start + paced.pacing.header +
               paced.pacing.body * static_cast<std::int64_t>(offset - paced.headerSize + 1) / bodySize;
    }

    void sendPaced(std::size_t offset)
    {
        if (offset == m_out.size()) {
            afterSent(error_code(), m_paced->sent);
            return;
        }
        // Due times are absolute, counted from the reply's start, so the time the writes take does
        // not add up into drift; a byte that is already overdue fires at once.
        m_delayTimer.expires_at(dueAt(offset));
        m_delayTimer.async_wait([self = shared_from_this(), offset](error_code error) {
            if (error)
                return; // cancelled: the connection was closed as the server stops
            self->withStream([&](auto& stream) {
                // m_out stays as it is while the paced send runs, because the session reads no new
                // request until afterSent.
                asio::async_write(stream, asio::buffer(self->m_out.data() + offset, 1),
                                  [self, offset](error_code error, std::size_t) {
                                      if (error)
                                          self->afterSent(error, self->m_paced->sent);
                                      else
                                          self->sendPaced(offset + 1);
                                  });
            });
        });
    }

    // Sends `bytes`, then m_repeated again and again, until a write fails: the client closed, or the server
    // stops and closes the connection.
    void sendEndlessly(const std::string& bytes)
    {
        withStream([&](auto& stream) {
            asio::async_write(stream, asio::buffer(bytes), [self = shared_from_this()](error_code error, std::size_t) {
                // An empty repeated part ends the stream right after the start by closing the
                // connection.
                if (error || self->m_repeated.empty())
                    self->close();
                else
                    self->sendEndlessly(self->m_repeated);
            });
        });
    }

    void finish(bool cleanly)
    {
        // A clean TLS end sends close_notify first and closes whatever the shutdown's result; a
        // cut body or a failed write skips close_notify.
        if (m_tls && cleanly) {
            m_tls->async_shutdown([self = shared_from_this()](error_code) { self->close(); });
            return;
        }
        // Half-close first, so that the peer reads everything before it sees the end.
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_send, ignored);
        close();
    }

    FakeHttpServer& m_server;
    std::optional<tcp::socket> m_plain;
    std::optional<asio::ssl::stream<tcp::socket>> m_tls;
    boost::beast::flat_buffer m_buffer;
    std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
    std::string m_out;
    std::string m_repeated;           //< of an endless reply
    std::optional<PacedSend> m_paced; //< of a reply going out one byte at a time
    asio::steady_timer m_delayTimer;  //< a reply's delay, then the bytes of a paced one
};

//-------------------------------------------------------------------------------------------------

std::optional<std::string> FakeHttpServer::RecordedRequest::header(std::string_view name) const
{
    for (const auto& [fieldName, value] : headers) {
        if (equalsIgnoringCase(fieldName, name))
            return value;
    }
    return std::nullopt;
}

FakeHttpServer::Reply FakeHttpServer::Reply::ok(std::string body, std::string contentType)
{
    return withStatus(200, std::move(body), std::move(contentType));
}

FakeHttpServer::Reply FakeHttpServer::Reply::withStatus(int status, std::string body, std::string contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    // Content-Type goes with a non-empty body only: withStatus(404) alone sends no such field.
    if (!reply.body.empty())
        reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::Reply::silent()
{
    Reply reply;
    reply.delivery = Delivery::silent;
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::Reply::cutBody(std::string sentPart, std::size_t declaredLength)
{
    Reply reply;
    reply.body = std::move(sentPart);
    reply.declaredLength = declaredLength;
    reply.delivery = Delivery::cutBody;
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::Reply::stalledBody(std::string sentPart, std::size_t declaredLength)
{
    // The same as cutBody apart from the delivery, which keeps the connection open after the short
    // body.
    Reply reply = cutBody(std::move(sentPart), declaredLength);
    reply.delivery = Delivery::stalledBody;
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::Reply::endless(std::string start, std::string repeated)
{
    Reply reply;
    reply.body = std::move(start);
    reply.repeated = std::move(repeated);
    reply.delivery = Delivery::endless;
    return reply;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::deliver(Delivery how)
{
    delivery = how;
    return *this;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::after(std::chrono::milliseconds replyDelay)
{
    delay = replyDelay;
    return *this;
}

FakeHttpServer::Reply& FakeHttpServer::Reply::hold()
{
    held = true;
    return *this;
}

//-------------------------------------------------------------------------------------------------

FakeHttpServer::FakeHttpServer(Transport transport, std::string host)
    : m_acceptor(m_io)
    , m_host(std::move(host))
{
    if (transport == Transport::tls) {
        m_tlsContext.emplace(asio::ssl::context::tls_server);
        useSelfSignedCertificate(m_tlsContext->native_handle(), m_host);
    }
    // Port 0 lets the system choose a free port, which is read back afterwards. make_address, bind
    // and listen throw on failure before the thread exists, so a constructor that throws leaves no
    // thread behind.
    const tcp::endpoint endpoint(asio::ip::make_address(m_host), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // The first accept is queued before run() starts; the work guard keeps run() going when
    // nothing is pending, for example after stopListening with no connection open.
    accept();
    m_thread = std::thread([this] {
        const auto work = asio::make_work_guard(m_io);
        m_io.run();
    });
}

FakeHttpServer::~FakeHttpServer()
{
    stop();
}

std::string FakeHttpServer::urlHost() const
{
    return m_host.find(':') == std::string::npos ? m_host : "[" + m_host + "]";
}

std::string FakeHttpServer::url(std::string_view pathAndQuery) const
{
    std::string text = (m_tlsContext ? "https://" : "http://") + urlHost() + ":" + std::to_string(m_port);
    // A path without a leading slash gets one: url("x") ends in ":<port>/x", and an empty path
    // gives just "/".
    if (pathAndQuery.empty() || pathAndQuery.front() != '/')
        text += '/';
    return text + std::string(pathAndQuery);
}

void FakeHttpServer::route(std::string method, std::string path, Reply reply)
{
    // The fixed reply is wrapped in a handler that returns a copy of it, so every matching request
    // gets the same reply.
    route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler)
{
    const std::lock_guard lock(m_configMutex);
    // A later route for the same method and path replaces the earlier one; the path is matched
    // exactly, without the query.
    m_routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::requireAuth(AuthScheme scheme, std::string user, std::string password, std::string realm)
{
    const std::lock_guard lock(m_configMutex);
    m_authScheme = scheme;
    m_authUser = std::move(user);
    m_authPassword = std::move(password);
    m_authRealm = std::move(realm);
}

void FakeHttpServer::setChallengeReply(Handler handler)
{
    const std::lock_guard lock(m_configMutex);
    m_challengeReply = std::move(handler);
}

void FakeHttpServer::stopListening()
{
    std::promise<void> closed;
    // The acceptor belongs to the server thread, so closing it is posted there. The promise on the
    // caller's stack outlives the posted call because the caller waits for it.
    asio::post(m_io, [this, &closed] {
        error_code ignored;
        m_acceptor.close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

void FakeHttpServer::releaseHeldReplies()
{
    // After stop() the io_context no longer runs, so a posted call would never run and the wait
    // would never end.
    if (m_stopped)
        return;
    std::promise<void> released;
    asio::post(m_io, [this, &released] {
        // std::exchange empties the list before the sends run, so replies held after this point
        // wait for the next call.
        for (const std::function<void()>& send : std::exchange(m_heldReplies, {}))
            send();
        released.set_value();
    });
    released.get_future().wait();
}

void FakeHttpServer::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Closing each session cancels its timer and socket, so its pending handlers end with errors.
    // Clearing the silent and held lists drops the last references to sessions that nothing else
    // keeps alive. m_io.stop() ends run() even though the work guard is still in place.
    asio::post(m_io, [this] {
        error_code ignored;
        m_acceptor.close(ignored);
        for (const std::weak_ptr<Session>& weak : m_sessions) {
            if (const std::shared_ptr<Session> session = weak.lock())
                session->close();
        }
        m_silentSessions.clear();
        m_heldReplies.clear();
        m_io.stop();
    });
    // Returns once run() has returned, after which no handler of this server runs.
    m_thread.join();
}

std::size_t FakeHttpServer::openConnections()
{
    if (m_stopped)
        return 0;
    // The sessions are the server thread's: counted there.
    std::promise<std::size_t> counted;
    asio::post(m_io, [this, &counted] {
        // A session expires once no pending operation or list holds a shared_ptr to it, that is,
        // once its connection is done.
        std::erase_if(m_sessions, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
        counted.set_value(m_sessions.size());
    });
    return counted.get_future().get();
}

std::vector<FakeHttpServer::RecordedRequest> FakeHttpServer::requests() const
{
    const std::lock_guard lock(m_recordsMutex);
    return m_records;
}

std::size_t FakeHttpServer::requestCount() const
{
    const std::lock_guard lock(m_recordsMutex);
    return m_records.size();
}

void FakeHttpServer::setPacing(Pacing pacing)
{
    const std::lock_guard lock(m_configMutex);
    m_pacing = pacing;
}

FakeHttpServer::Pacing FakeHttpServer::pacing() const
{
    const std::lock_guard lock(m_configMutex);
    return m_pacing;
}

bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_recordsMutex);
    // The predicate is checked first and after every wake, so a count already reached returns true
    // at once; record() notifies after each push.
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
}

void FakeHttpServer::accept()
{
    // A session is tracked here only by weak_ptr: its own pending operations keep it alive.
    // Expired entries are pruned on every accept, so the list does not grow with closed
    // connections.
    m_acceptor.async_accept([this](error_code error, tcp::socket socket) {
        if (error)
            return; // closed: stopListening() or stop()
        auto session = std::make_shared<Session>(*this, std::move(socket), m_tlsContext ? &*m_tlsContext : nullptr);
        std::erase_if(m_sessions, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
        m_sessions.push_back(session);
        session->start();
        accept();
    });
}

void FakeHttpServer::record(const RecordedRequest& request)
{
    {
        const std::lock_guard lock(m_recordsMutex);
        m_records.push_back(request);
    }
    // The notification comes after the lock is released, so a woken waiter can take it at once.
    m_recordsChanged.notify_all();
}

FakeHttpServer::Reply FakeHttpServer::replyTo(const RecordedRequest& request)
{
    // Authentication comes first: a request without valid credentials never reaches a handler, and
    // it gets its 401 whether or not it has a route.
    if (std::optional<Reply> challenge = checkAuth(request))
        return std::move(*challenge);
    Handler handler;
    {
        const std::lock_guard lock(m_configMutex);
        // Method and path must match exactly, letter case included; the query plays no part.
        const auto found = m_routes.find({request.method, request.path});
        if (found != m_routes.end())
            handler = found->second;
    }
    if (!handler)
        return Reply::withStatus(404, "no route for " + request.method + " " + request.path);
    // A throwing handler must not take the server thread (and the test process) down with it.
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return Reply::withStatus(500, std::string("handler threw: ") + error.what());
    } catch (...) {
        return Reply::withStatus(500, "handler threw");
    }
}

std::optional<FakeHttpServer::Reply> FakeHttpServer::checkAuth(const RecordedRequest& request)
{
    AuthScheme scheme;
    std::string user, password, realm;
    Handler challengeReply;
    {
        // The settings are copied under the lock so that the checks below run without it while the
        // test thread changes them.
        const std::lock_guard lock(m_configMutex);
        scheme = m_authScheme;
        user = m_authUser;
        password = m_authPassword;
        realm = m_authRealm;
        challengeReply = m_challengeReply;
    }
    if (scheme == AuthScheme::none)
        return std::nullopt;

    // A missing Authorization field is checked as an empty string.
    const std::string authorization = request.header("Authorization").value_or("");
    const bool allowBasic = scheme == AuthScheme::basic || scheme == AuthScheme::basicOrDigest;
    const bool allowDigest = scheme == AuthScheme::digest || scheme == AuthScheme::basicOrDigest;
    if (allowBasic && isValidBasicAuthorization(authorization, user, password))
        return std::nullopt;
    // The digest check receives the target as sent, query included, along with every nonce issued
    // so far.
    if (allowDigest && isValidDigestAuthorization(authorization, request.method, request.target, user, password, realm,
                                                  m_issuedNonces)) {
        return std::nullopt;
    }

    Reply challenge = challengeReply
                          ? challengeReply(request)
                          : Reply::withStatus(401, "<html><body>401 Unauthorized</body></html>", "text/html");
    // The status is forced to 401 whatever a custom challenge handler returned.
    challenge.status = 401;
    if (allowDigest) {
        // The generator is thread_local because each thread needs its own; here only the server
        // thread runs it. Two 64-bit draws give 32 hex digits, plus the terminator, which fills
        // nonce[33].
        static thread_local std::mt19937_64 random{std::random_device{}()};
        char nonce[33];
        std::snprintf(nonce, sizeof(nonce), "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        // Each issued nonce stays in m_issuedNonces for the server's life and is passed to every
        // later digest check.
        m_issuedNonces.insert(nonce);
        challenge.header("WWW-Authenticate",
                         "Digest realm=\"" + realm + "\", nonce=\"" + nonce +
                             "\", qop=\"auth\", algorithm=MD5, opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    }
    // With basicOrDigest both challenges go out as two WWW-Authenticate fields, Digest first.
    if (allowBasic)
        challenge.header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    return challenge;
}

} // namespace vorn::testing
