/*
 * Turns a request URL into where to connect (scheme, bare host, port, Host field, target and
 * credentials), maps Asio, Beast and TLS failures onto system error codes, and builds the
 * Authorization answer to a 401 from its WWW-Authenticate challenges. makeRequestTarget hands the
 * host and port to hostFieldValue and the URL to requestTarget. authorizationFor later takes that
 * target and those credentials when a 401 arrives. phaseEnd converts a phase's scaled-clock
 * timeout and optional deadline into one steady-clock end. The functions keep no state of their
 * own.
 */
#include "request_support.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <vorn/network/http/auth_challenge.h>
#include <vorn/network/http/default_port.h>
#include <vorn/network/http/digest_authentication.h>

namespace vorn::network::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

SystemError::ErrorCode toSystemError(const boost::system::error_code& error)
{
    if (!error)
        return 0;
    if (error == beast::error::timeout)
        return ETIMEDOUT;
    if (error == bhttp::error::body_limit || error == bhttp::error::header_limit ||
        error == bhttp::error::buffer_overflow) {
        return EMSGSIZE;
    }
    // A peer that closes mid-message, or without a TLS close notify, counts as a reset connection
    // rather than a normal end.
    if (error == asio::error::eof || error == bhttp::error::end_of_stream || error == bhttp::error::partial_message ||
        error == asio::ssl::error::stream_truncated) {
        return ECONNRESET;
    }
    // Errors already in errno terms pass through unchanged, e.g. ECONNREFUSED from a refused
    // connect.
    if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category())
        return static_cast<SystemError::ErrorCode>(error.value());
    // A host name that does not resolve is reported like a host that cannot be reached.
    if (error.category() == asio::error::get_netdb_category() ||
        error.category() == asio::error::get_addrinfo_category()) {
        return EHOSTUNREACH;
    }
    return EPROTO; // HTTP syntax, TLS
}

std::string requestTarget(const QUrl& url)
{
    std::string target = url.path(QUrl::FullyEncoded).toStdString();
    if (target.empty())
        target = "/";
    if (url.hasQuery())
        target += "?" + url.query(QUrl::FullyEncoded).toStdString();
    return target;
}

std::string hostFieldValue(const std::string& host, int port, std::uint16_t defaultPort)
{
    // Only an IPv6 literal has a colon here, because makeRequestTarget stores the host without
    // brackets: host "::1" with port 8080 and default 80 gives "[::1]:8080".
    std::string value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port >= 0 && port != defaultPort)
        value += ":" + std::to_string(port);
    return value;
}

std::optional<RequestTarget> makeRequestTarget(const QUrl& url, const Credentials& clientCredentials,
                                               SystemError::ErrorCode* error)
{
    RequestTarget target;
    const QString scheme = url.scheme().toLower();
    // The scheme is checked before validity, so a non-HTTP URL reports EPROTONOSUPPORT even when
    // it is otherwise invalid.
    if (scheme != "http" && scheme != "https") {
        *error = EPROTONOSUPPORT;
        return std::nullopt;
    }
    target.secure = scheme == "https";
    target.host = url.host(QUrl::FullyEncoded).toStdString();
    if (!url.isValid() || target.host.empty()) {
        *error = EINVAL;
        return std::nullopt;
    }
    // A bracketed host is stored bare for connecting; hostFieldValue puts the brackets back for
    // the Host field.
    if (target.host.front() == '[' && target.host.back() == ']')
        target.host = target.host.substr(1, target.host.size() - 2);
    const std::uint16_t defaultPort = defaultPortForScheme(scheme.toStdString());
    target.port = static_cast<std::uint16_t>(url.port(defaultPort));
    target.hostField = hostFieldValue(target.host, url.port(), defaultPort);
    target.target = requestTarget(url);
    // Credentials set on the client win over the URL's user information.
    target.credentials = clientCredentials.isEmpty() ? Credentials(url.userName(), url.password()) : clientCredentials;
    return target;
}

std::optional<std::string> authorizationFor(const Response& response, const std::string& method,
                                            const std::string& requestTarget, const Credentials& credentials,
                                            AuthType authType)
{
    if (credentials.isEmpty())
        return std::nullopt;

    // Challenges from every WWW-Authenticate field are gathered in order; a field that fails to
    // parse is skipped, not fatal.
    std::vector<AuthChallenge> offered;
    for (const std::string& value : response.headerValues("WWW-Authenticate")) {
        std::vector<AuthChallenge> challenges;
        if (parseAuthChallenges(value, &challenges))
            offered.insert(offered.end(), challenges.begin(), challenges.end());
    }
    // Returns the first offered challenge of a scheme, compared case-insensitively; the pointer
    // stays valid because offered is not changed after this.
    const auto find = [&](const char* scheme) -> const AuthChallenge* {
        for (const AuthChallenge& challenge : offered) {
            if (beast::iequals(challenge.scheme, scheme))
                return &challenge;
        }
        return nullptr;
    };

    // Digest is preferred unless only Basic is allowed. A Digest challenge that calcDigestResponse
    // cannot answer falls through to Basic when Basic is offered and allowed.
    if (authType != AuthType::basic) {
        if (const AuthChallenge* digest = find("Digest")) {
            std::map<std::string, std::string> answer;
            if (calcDigestResponse(method, credentials.username, credentials.password, std::nullopt, requestTarget,
                                   digest->params, &answer)) {
                return makeDigestAuthorization(answer);
            }
        }
    }
    if (authType != AuthType::digest && find("Basic"))
        return makeBasicAuthorization(credentials);
    return std::nullopt;
}

std::chrono::steady_clock::time_point phaseEnd(std::chrono::milliseconds timeout,
                                               const std::optional<utils::ScaledClock::time_point>& deadline)
{
    const auto now = std::chrono::steady_clock::now();
    auto end = now + utils::ScaledClock::toRealDuration(timeout);
    // The time left to the deadline is measured on the scaled clock, converted to real time and
    // added to the steady now, so both limits meet on one clock: a 10 s timeout with 2 s left ends
    // 2 s from now at scale 1.
    if (deadline)
        end = std::min(end, now + utils::ScaledClock::toRealDuration(*deadline - utils::ScaledClock::now()));
    return end;
}

} // namespace vorn::network::http::detail
