/*
 * Runs an HTTP server on a local address with a port the system picks, and routes POST pushes by
 * path to handlers. Each request is handled in steps. One step cleans up to kCleanStep bytes of
 * control characters; once the whole body is clean, JSON routes advance a PushReader one step per
 * call. The last step calls the handler while holding the route's guard lock and answers 400 for a
 * refused push and 200 otherwise. The destructor stops the server and then resets the guard, and
 * later steps rely on that to skip the handler.
 */
#include "subscription.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <utility>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/host_address.h>
#include <vorn/network/http/status_code.h>
#include <vorn/network/socket_address.h>

#include "push_reader.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::log_support::PeerText;

using namespace vorn::network;

namespace {

// Process-wide test switches. Relaxed atomics suffice because each is a single value, read on its
// own.
std::atomic<bool> s_bindFailureForTests{false};
std::atomic<Subscription::ReadStepHook> s_readStepHookForTests{nullptr};

} // namespace

Subscription::Subscription(const QString& localAddress, aio::AbstractAioThread* thread)
    : m_dispatcher(std::make_unique<http::MessageDispatcher>())
    , m_server(std::make_unique<http::HttpStreamSocketServer>(m_dispatcher.get(), thread))
    , m_asyncOperationGuard(std::make_unique<utils::AsyncOperationGuard>())
{
    // Port 0 lets the system choose; serverPort() reports the port taken. Any failure throws, so a
    // constructed Subscription is always listening.
    if (s_bindFailureForTests.load(std::memory_order_relaxed) ||
        !m_server->bind(SocketAddress(HostAddress(localAddress), 0)))
        throw std::runtime_error("Unable to start HTTP server: bind returned false");
    if (!m_server->listen(kListenBacklog))
        throw std::runtime_error("Unable to start HTTP server: listen returned false");
    VN_LOG(5, this, "HTTP server started");

    // The handler at the empty path logs whatever reaches it and answers ok.
    installProcessor(std::string(), [this](const QString& path, std::string_view body) {
        VN_LOG(6, this, "Unknown incoming data on %1: %2", PeerText(path.toUtf8()), PeerText(body));
        return PushAnswer::ok;
    });
}

Subscription::~Subscription()
{
    if (m_asyncOperationGuard) {
        VN_LOG(5, this, "HTTP server stopped");
        // Stops the server synchronously before the guard is reset.
        m_server->pleaseStopSync();
        // After this, the routes' shared guards no longer lock, so steps still running call no
        // handler and answer ok.
        m_asyncOperationGuard.reset();
    }
}

void Subscription::setBindFailureForTests(bool fail)
{
    s_bindFailureForTests.store(fail, std::memory_order_relaxed);
}

// A route's handler, with the caps its pushes are read with when it is a JsonHandler.
struct Subscription::Route
{
    // Shared with every step of the route's requests, so each step can check whether the
    // Subscription still exists.
    std::shared_ptr<utils::AsyncOperationGuard::SharedGuard> guard;
    Handler handler;
    JsonHandler jsonHandler;
    // Copied from the caller's span, so the span does not need to outlive the call.
    std::vector<kit::detail::json11::ArrayCap> caps;
};

namespace {

// One push on its way through its steps. On the heap, so that the body, which the reader reads, stays put
// while the step that owns it moves.
struct Push
{
    explicit Push(http::RequestBody body)
        : body(std::move(body))
    {}

    // The reader holds a view into this body, so the body stays in this heap object while the step
    // lambda that owns the Push moves.
    http::RequestBody body;
    // Bytes already cleaned; each step resumes cleaning here.
    std::size_t cleaned = 0;
    std::optional<PushReader> reader;
};

} // namespace

void Subscription::setReadStepHookForTests(ReadStepHook hook)
{
    s_readStepHookForTests.store(hook, std::memory_order_relaxed);
}

void Subscription::installProcessor(const std::string& path, Handler handler)
{
    // A plain route: no JSON handler and no caps, so its body goes to the handler as text.
    installRoute(path, std::make_shared<const Route>(
                           Route{m_asyncOperationGuard->sharedGuard(), std::move(handler), JsonHandler(), {}}));
}

void Subscription::installProcessor(const std::string& path, std::span<const kit::detail::json11::ArrayCap> caps,
                                    JsonHandler handler)
{
    installRoute(path,
                 std::make_shared<const Route>(Route{
                     m_asyncOperationGuard->sharedGuard(), Handler(), std::move(handler), {caps.begin(), caps.end()}}));
}

void Subscription::installRoute(const std::string& path, std::shared_ptr<const Route> route)
{
    // Each request gets its own handler and Push; only the Route is shared.
    m_dispatcher->registerRequestProcessorFunc("POST", path, [route = std::move(route)] {
        return std::make_unique<http::SlicedRequestHandler>(
            [route](http::RequestContext request, http::RequestProcessedHandler done) -> http::RequestStep {
                // The code returns true while work remains and false once done() has been called.
                return [route, path = std::move(request.path), push = std::make_unique<Push>(std::move(request.body)),
                        done = std::move(done)]() mutable {
                    const std::size_t size = push->body.size();
                    if (push->cleaned < size) {
                        // For a body of 2.5 × kCleanStep bytes, the first two calls clean a full
                        // step each. The third cleans the last half and goes on to reading in the
                        // same call.
                        const std::size_t step = std::min(kCleanStep, size - push->cleaned);
                        cleanControlCharacters(std::span(push->body.data() + push->cleaned, step));
                        push->cleaned += step;
                        if (push->cleaned < size)
                            return true;
                    }
                    if (route->jsonHandler) {
                        // Created once, only after the whole body is cleaned, so the reader sees
                        // only cleaned bytes.
                        if (!push->reader)
                            push->reader.emplace(push->body.view(), route->caps);
                        if (const ReadStepHook hook = s_readStepHookForTests.load(std::memory_order_relaxed))
                            hook(size);
                        // The reader is not finished yet; yield and resume on the next call.
                        if (!push->reader->step())
                            return true;
                    }
                    PushAnswer answer = PushAnswer::ok;
                    // The handler runs only while the guard holds. Without it, the answer stays
                    // ok.
                    if (const auto lock = route->guard->lock()) {
                        answer = route->jsonHandler ? route->jsonHandler(QString::fromStdString(path),
                                                                         push->body.view(), push->reader->result())
                                                    : route->handler(QString::fromStdString(path), push->body.view());
                    }
                    done(http::RequestResult(answer == PushAnswer::refused ? http::StatusCode::badRequest
                                                                           : http::StatusCode::ok));
                    return false;
                };
            });
    });
}

void Subscription::setCameraHost(const QString& host)
{
    m_server->setCameraHost(HostAddress(host));
}

void Subscription::setId(int id)
{
    m_id = id;
    // The id is stored before the check, so a negative id is kept even though the assertion fails.
    VN_ASSERT(m_id >= 0);
}

void Subscription::setExpirationTime(int64_t expirationTime)
{
    VN_LOG(6, this, "Setting expiration time to %1", expirationTime);
    m_expirationTime = expirationTime;
}

std::string Subscription::serverHost() const
{
    return m_server->address().address.toString();
}

uint16_t Subscription::serverPort() const
{
    return m_server->address().port;
}

QString Subscription::toString() const
{
    return QStringLiteral("id %1 expirationTime %2 listening %3")
        .arg(m_id)
        .arg(m_expirationTime)
        .arg(QString::fromStdString(m_server->address().toString()));
}

void Subscription::cleanControlCharacters(std::span<char> body)
{
    for (char& c : body) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 other than tab, LF and CR become spaces; 0x00 and 0x1B both do. Bytes
        // from 0x80 up are untouched, so UTF-8 sequences stay intact. The length never changes, so
        // views into the body stay valid.
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            c = ' ';
    }
}

} // namespace vorn::vms_server_plugins::analytics::uniview
