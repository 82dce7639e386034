/*
 * An HTTP/1.1 client that runs one blocking request at a time on the calling thread, driving
 * asynchronous Beast operations on a private io_context until each one completes or its stream
 * expiry passes. doRequest builds the request, then sendAndReadHeader connects over plain TCP or
 * TLS, writes the request and reads only the reply header through a ReplyReader; a 401 is answered
 * once more when an authorization can be built. The body stays on the connection until
 * fetchEntireMessageBody reads it, caches the result and closes the connection. Every failure
 * records lastError and closes the connection, and each new request clears the previous response
 * and body.
 */
#include <vorn/network/http/http_client.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <vorn/network/http/status_code.h>
#include <vorn/utils/scaled_clock.h>

#include "reply_reader.h"
#include "request_support.h"

namespace vorn::network::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
// The sockets' expiry runs on the system's steady clock; the time-outs are armed with the real duration
// that they take on the ScaledClock.
using Clock = std::chrono::steady_clock;

using detail::ReplyReader;
using detail::toSystemError;

// Holds the settings that carry over between requests (credentials, time-outs, deadline, extra
// headers), the results of the latest request, and the streams of its single connection.
class HttpClient::Private
{
public:
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;

    explicit Private(ssl::CertificateCheck certificateCheck)
        : certificateCheck(certificateCheck)
    {}

    // Returns true once a reply header was read, including a 401 that cannot or need not be
    // answered with credentials.
    bool doRequest(bhttp::verb method, const utils::Url& url, const std::string& contentType, std::string_view body);
    // Repeated calls return the cached outcome without touching the connection again.
    std::optional<QByteArray> fetchBody();

    const ssl::CertificateCheck certificateCheck;
    Credentials credentials;
    AuthType authType = AuthType::basicAndDigest;
    Timeouts timeouts;
    // Overall bound for every phase; phaseEnd gives each phase the earlier of its own time-out and
    // this deadline.
    std::optional<utils::ScaledClock::time_point> deadline;
    std::vector<std::pair<std::string, std::string>> additionalHeaders;

    std::optional<Response> response;
    // An inner nullopt records a failed fetch, so later calls report the failure without reading
    // again.
    std::optional<std::optional<QByteArray>> fetchedBody; //< Set once the body was fetched (or failed to be).
    // 0 means the latest request succeeded; fail and readReply set it.
    SystemError::ErrorCode lastError = 0;

private:
    using Target = detail::RequestTarget;

    bool sendAndReadHeader(const Target& target, const bhttp::request<bhttp::string_body>& request);
    bool connect(const Target& target, Clock::time_point deadline);
    bool readReply(Clock::time_point deadline);
    void closeConnection();
    bool fail(const error_code& error);

    // Runs an asynchronous operation to completion on this thread: the stream's expiry, set before, makes
    // it end in time.
    template <typename Start>
    error_code run(Start start)
    {
        // If the loop stops without calling the handler, the caller still sees an error rather
        // than success.
        error_code result = asio::error::would_block;
        start([&result](error_code error, auto&&...) { result = error; });
        // run leaves the io_context stopped once it runs out of work; without restart the next run
        // would return at once and skip the operation.
        m_io.restart();
        m_io.run();
        return result;
    }

    template <typename Operation>
    error_code onStream(Operation operation)
    {
        // After connect exactly one of the two streams exists, so the operation runs on the TLS
        // stream or on the plain one.
        if (m_tls)
            return operation(*m_tls);
        return operation(*m_tcp);
    }

    // Both kinds of stream keep their expiry on the tcp_stream, so time-outs are always set here.
    beast::tcp_stream& lowestLayer() { return m_tls ? beast::get_lowest_layer(*m_tls) : *m_tcp; }

    asio::io_context m_io;
    // Created on the first secure connection and reused by later ones of this client.
    std::optional<asio::ssl::context> m_sslContext;
    std::unique_ptr<beast::tcp_stream> m_tcp;
    std::unique_ptr<TlsStream> m_tls;
    // The response of the connection: its header, then its body.
    std::optional<ReplyReader> m_reader;
};

// Returns false so that callers can end with "return fail(...)".
bool HttpClient::Private::fail(const error_code& error)
{
    lastError = toSystemError(error);
    closeConnection();
    return false;
}

// Safe to call with no connection open; it runs before each request and after each failure or
// fetched body.
void HttpClient::Private::closeConnection()
{
    error_code ignored;
    if (m_tls)
        beast::get_lowest_layer(*m_tls).socket().close(ignored);
    if (m_tcp)
        m_tcp->socket().close(ignored);
    m_tls.reset();
    m_tcp.reset();
    m_reader.reset();
    m_io.restart();
    m_io.poll(); // lets cancelled handlers of the closed sockets finish
}

bool HttpClient::Private::connect(const Target& target, Clock::time_point deadline)
{
    // An address needs no resolver: asio resolves on a thread of its own, which every client (one per
    // camera request) would start and join again.
    std::vector<asio::ip::tcp::endpoint> endpoints;
    error_code notAnAddress;
    // notAnAddress is set when the host is a name rather than a literal address; it also decides
    // below whether SNI is sent.
    const asio::ip::address address = asio::ip::make_address(target.host, notAnAddress);
    if (!notAnAddress) {
        endpoints.emplace_back(address, target.port);
    } else {
        asio::ip::tcp::resolver resolver(m_io);
        // The resolve and the timer race: a finished resolve cancels the timer, and an expired
        // timer cancels the resolve.
        asio::steady_timer resolveTimer(m_io, deadline);
        bool timedOut = false;
        error_code resolveError = asio::error::would_block;
        resolver.async_resolve(target.host, std::to_string(target.port),
                               [&](error_code error, asio::ip::tcp::resolver::results_type results) {
                                   resolveError = error;
                                   endpoints.assign(results.begin(), results.end());
                                   resolveTimer.cancel();
                               });
        resolveTimer.async_wait([&](error_code error) {
            // No error means the timer expired rather than being cancelled by the finished
            // resolve.
            if (!error) {
                timedOut = true;
                resolver.cancel();
            }
        });
        m_io.restart();
        m_io.run();
        // Checked first, because the cancelled resolve reports its own abort error and the caller
        // should see a time-out instead.
        if (timedOut)
            return fail(beast::error::timeout);
        if (resolveError)
            return fail(resolveError);
    }

    if (target.secure) {
        if (!m_sslContext) {
            m_sslContext.emplace(asio::ssl::context::tls_client);
            if (certificateCheck == ssl::kAcceptAnyCertificate) {
                m_sslContext->set_verify_mode(asio::ssl::verify_none);
            } else {
                m_sslContext->set_verify_mode(asio::ssl::verify_peer);
                error_code ignored; // without system roots nothing verifies, which is the safe outcome
                m_sslContext->set_default_verify_paths(ignored);
            }
        }
        // A fresh TLS stream per connection; only the context is shared.
        m_tls = std::make_unique<TlsStream>(m_io, *m_sslContext);
        if (certificateCheck != ssl::kAcceptAnyCertificate)
            m_tls->set_verify_callback(asio::ssl::host_name_verification(target.host));
        // Server name indication, so that a host serving several names picks the right certificate.
        if (notAnAddress)
            SSL_set_tlsext_host_name(m_tls->native_handle(), target.host.c_str());
    } else {
        m_tcp = std::make_unique<beast::tcp_stream>(m_io);
    }

    // One expiry covers both the connect and the TLS handshake.
    lowestLayer().expires_at(deadline);
    // async_connect tries the endpoints in order until one accepts.
    error_code error = run([&](auto handler) { lowestLayer().async_connect(endpoints, std::move(handler)); });
    if (!error && m_tls)
        error = run([&](auto handler) { m_tls->async_handshake(asio::ssl::stream_base::client, std::move(handler)); });
    if (error)
        return fail(error);
    return true;
}

// Reads until the reader has the header or the whole body, the reply fails, or the deadline passes. The
// deadline is checked after each read as well: a peer whose bytes never stop coming finds every read done at
// once, and the stream's expiry would never get its turn.
bool HttpClient::Private::readReply(Clock::time_point deadline)
{
    // Each read runs under this single absolute expiry, so the whole reply phase, not each read,
    // is bounded.
    lowestLayer().expires_at(deadline);
    ReplyReader::Status status = m_reader->status();
    while (status == ReplyReader::Status::needMore) {
        if (Clock::now() >= deadline)
            return fail(beast::error::timeout);
        std::size_t size = 0;
        const error_code error = onStream([&](auto& stream) {
            return run([&](auto handler) {
                stream.async_read_some(m_reader->room(), [&size, handler = std::move(handler)](
                                                             error_code error, std::size_t read) mutable {
                    size = read;
                    handler(error);
                });
            });
        });
        // End of stream is handed to the reader rather than failing, so the reader decides whether
        // the reply is complete.
        if (error == asio::error::eof)
            status = m_reader->finish();
        else if (error)
            return fail(error);
        else
            status = m_reader->commit(size);
    }
    // On success this resets lastError to 0.
    lastError = ReplyReader::errorCode(status);
    if (lastError != 0) {
        closeConnection();
        return false;
    }
    return true;
}

// Connects afresh for each send, so the retry with credentials uses a new connection too.
bool HttpClient::Private::sendAndReadHeader(const Target& target, const bhttp::request<bhttp::string_body>& request)
{
    closeConnection();
    response.reset();

    // A request that could not end in time does not start: nothing reaches the peer.
    if (detail::deadlinePassed(deadline))
        return fail(beast::error::timeout);
    // The send deadline bounds the name resolution, connect, handshake and write together.
    const Clock::time_point sendDeadline = detail::phaseEnd(timeouts.sendTimeout, deadline);
    if (!connect(target, sendDeadline))
        return false;

    lowestLayer().expires_at(sendDeadline);
    error_code error = onStream([&](auto& stream) {
        return run([&](auto handler) { bhttp::async_write(stream, request, std::move(handler)); });
    });
    if (error)
        return fail(error);

    // The body limit is applied when the body is fetched: a large Content-Length must not fail the header.
    m_reader.emplace(ReplyReader::Limits{kMaxHeaderSize, kMaxHeaderFields, kMaxMessageBodySize},
                     request.method() == bhttp::verb::head);
    if (!readReply(detail::phaseEnd(timeouts.responseReadTimeout, deadline)))
        return false;
    response = m_reader->response();
    return true;
}

// Resets all per-request state first, so a failure never leaves the previous request's response or
// body visible.
bool HttpClient::Private::doRequest(bhttp::verb method, const utils::Url& url, const std::string& contentType,
                                    std::string_view body)
{
    closeConnection();
    response.reset();
    fetchedBody.reset();

    // On a malformed URL makeRequestTarget has already stored the error in lastError.
    const std::optional<Target> parsed = detail::makeRequestTarget(url.toQUrl(), credentials, &lastError);
    if (!parsed)
        return false;
    const Target& target = *parsed;

    // Beast spells the version as 11 for HTTP/1.1.
    bhttp::request<bhttp::string_body> request(method, target.target, 11);
    request.set(bhttp::field::host, target.hostField);
    request.set(bhttp::field::user_agent, "vorn_network");
    request.set(bhttp::field::accept, "*/*");
    // set replaces any field of the same name, so these headers can override Host, User-Agent and
    // Accept.
    for (const auto& [name, value] : additionalHeaders)
        request.set(name, value);
    // A POST always gets a body and Content-Length, even when empty; a GET only when a body is
    // given.
    if (method == bhttp::verb::post || !body.empty()) {
        if (!contentType.empty())
            request.set(bhttp::field::content_type, contentType);
        request.body().assign(body.data(), body.size());
        request.prepare_payload();
    }

    if (!sendAndReadHeader(target, request))
        return false;
    // Only 401 leads to a second attempt; every other status is returned as is.
    if (response->statusLine.statusCode != StatusCode::unauthorized)
        return true;

    const std::optional<std::string> authorization = detail::authorizationFor(
        *response, std::string(bhttp::to_string(method)), target.target, target.credentials, authType);
    if (!authorization)
        return true; // the 401 is the answer
    request.set(bhttp::field::authorization, *authorization);
    // At most one retry: a second 401 is returned to the caller as the answer.
    return sendAndReadHeader(target, request);
}

std::optional<QByteArray> HttpClient::Private::fetchBody()
{
    if (fetchedBody)
        return *fetchedBody;
    // Without a response, or after the connection was closed by a failure, there is nothing to
    // read; this outcome is not cached.
    if (!response || !m_reader)
        return std::nullopt;

    const auto finish = [this](std::optional<QByteArray> body) {
        fetchedBody = body;
        closeConnection();
        return body;
    };

    // Switches the reader from the header to the body, where the body size limit applies.
    m_reader->readBody();
    if (!readReply(detail::phaseEnd(timeouts.messageBodyReadTimeout, deadline)))
        return finish(std::nullopt);
    const std::string_view body = m_reader->body();
    // QByteArray takes an int size, hence the cast.
    return finish(QByteArray(body.data(), static_cast<int>(body.size())));
}

HttpClient::HttpClient(ssl::CertificateCheck certificateCheck)
    : d(std::make_unique<Private>(certificateCheck))
{}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::setCredentials(const Credentials& credentials)
{
    d->credentials = credentials;
}

void HttpClient::setAuthType(AuthType authType)
{
    d->authType = authType;
}

void HttpClient::addAdditionalHeader(std::string name, std::string value)
{
    d->additionalHeaders.emplace_back(std::move(name), std::move(value));
}

const Timeouts& HttpClient::timeouts() const
{
    return d->timeouts;
}

void HttpClient::setTimeouts(const Timeouts& timeouts)
{
    d->timeouts = timeouts;
}

void HttpClient::setSendTimeout(std::chrono::milliseconds timeout)
{
    d->timeouts.sendTimeout = timeout;
}

void HttpClient::setResponseReadTimeout(std::chrono::milliseconds timeout)
{
    d->timeouts.responseReadTimeout = timeout;
}

void HttpClient::setMessageBodyReadTimeout(std::chrono::milliseconds timeout)
{
    d->timeouts.messageBodyReadTimeout = timeout;
}

// Applies to every later request; nullopt removes the bound.
void HttpClient::setDeadline(std::optional<utils::ScaledClock::time_point> deadline)
{
    d->deadline = deadline;
}

bool HttpClient::doGet(const utils::Url& url)
{
    return d->doRequest(bhttp::verb::get, url, std::string(), std::string_view());
}

bool HttpClient::doPost(const utils::Url& url, const std::string& contentType, std::string_view body)
{
    return d->doRequest(bhttp::verb::post, url, contentType, body);
}

bool HttpClient::doPost(const utils::Url& url, const std::string& contentType, const QByteArray& body)
{
    return doPost(url, contentType, std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

bool HttpClient::doPost(const utils::Url& url, const std::string& contentType, const char* body)
{
    // A null pointer posts an empty body.
    return doPost(url, contentType, std::string_view(body ? body : ""));
}

const Response* HttpClient::response() const
{
    return d->response ? &*d->response : nullptr;
}

int HttpClient::statusCode() const
{
    // 0 when no reply header was read.
    return d->response ? d->response->statusLine.statusCode : 0;
}

// Reads the body of the latest request only once; later calls return the same outcome.
std::optional<QByteArray> HttpClient::fetchEntireMessageBody()
{
    return d->fetchBody();
}

SystemError::ErrorCode HttpClient::lastSysErrorCode() const
{
    return d->lastError;
}

} // namespace vorn::network::http
