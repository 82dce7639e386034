/*
 * Runs a TCP server on its own io_context thread that accepts connections, reads one login packet
 * from each, answers it, and lets tests push packets to every logged-in connection. A login packet
 * is an 8-byte header followed by a body of the stated length that ends in a two-byte trailer. The
 * header holds a 16-bit magic value, a 16-bit type and a 32-bit length, all little-endian. The
 * acceptor and the session list are touched on the io thread. Test threads reach them through
 * runOn, which posts a task and waits for its result. Logins and the connection count sit under
 * m_mutex, and m_changed wakes the waitFor calls.
 */
#include "fake_zodivadad_camera/lpr_push_server.h"

#include <array>
#include <deque>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace vorn::testing::zodivadad {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Little-endian: the bytes FF CC give 0xCCFF.
uint16_t u16At(const char* bytes)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
}

uint32_t u32At(const char* bytes)
{
    // Two little-endian halves: the bytes 10 00 00 00 give 16.
    return uint32_t{u16At(bytes)} | (uint32_t{u16At(bytes + 2)} << 16);
}

// Runs `task` on the io_context's thread and returns its result; a default value when the context has
// stopped and the task never runs.
template <typename Result, typename Task>
Result runOn(asio::io_context& io, Task task)
{
    // The posted lambda shares ownership of the promise, so it outlives this call if the task runs
    // late.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    asio::post(io, [promise, task = std::move(task)]() mutable { promise->set_value(task()); });
    // Checked after posting. A stopped context will not run the task, so future.get() would not
    // return, and the default Result (0 for counts) is returned instead.
    if (io.stopped())
        return Result();
    return future.get();
}

} // namespace

// One accepted connection: reads the login packet, answers it, then only watches for the close. Lives on
// the server's thread.
class LprPushServer::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(LprPushServer* server, tcp::socket socket)
        : m_server(server)
        , m_socket(std::move(socket))
    {}

    void start() { readHeader(); }

    bool isOpen() const { return m_open; }
    bool isLoggedIn() const { return m_loggedIn; }

    // Bytes sent after close() are dropped. A write starts only when the queue was empty, so just
    // one async_write runs per socket at a time. The shared buffer lets one packet be queued to
    // many sessions.
    void send(std::shared_ptr<const std::string> bytes)
    {
        if (!m_open)
            return;
        m_queue.push_back(std::move(bytes));
        if (m_queue.size() == 1)
            writeNext();
    }

    // Errors land in ignored, so closing twice, from a failed read and from the server, does not
    // throw.
    void close()
    {
        m_open = false;
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

private:
    void readHeader()
    {
        // Each handler holds shared_from_this(), which keeps the session alive while an operation
        // is pending, even after the server has dropped it from m_sessions.
        asio::async_read(m_socket, asio::buffer(m_header),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (error)
                                 return self->close();
                             self->onHeader();
                         });
    }

    void onHeader()
    {
        const uint32_t length = u32At(m_header.data() + 4);
        // Any wrong magic, wrong type or bad length closes the socket without a reply. A length of
        // at least 2 leaves room for the trailer, and kMaxLoginLength bounds the allocation below.
        if (u16At(m_header.data()) != 0xCCFF || u16At(m_header.data() + 2) != kLprLoginRequest || length < 2 ||
            length > kMaxLoginLength) {
            return close();
        }
        m_body.resize(length);
        asio::async_read(m_socket, asio::buffer(m_body),
                         [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                             if (error)
                                 return self->close();
                             self->onBody();
                         });
    }

    void onBody()
    {
        // The body's last two bytes must be the trailer. The rest, for example 18 of a 20-byte
        // body, is the JSON.
        if (u16At(m_body.data() + m_body.size() - 2) != 0xFFDD)
            return close();
        Login login;
        login.json = m_body.substr(0, m_body.size() - 2);
        // Invalid JSON yields an empty object, and missing members become empty strings, so the
        // login is still recorded and answered.
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(login.json)).object();
        login.id = object.value("id").toString().toStdString();
        login.password = object.value("password").toString().toStdString();

        LoginAnswer answer = m_server->answerLogin(login);
        // Set before the reply is queued. A rejected session still gets its reply but is never
        // chosen by sendToLoggedIn.
        m_loggedIn = answer.accepted;
        send(std::make_shared<const std::string>(std::move(answer.bytes)));
        watchForClose();
    }

    void watchForClose()
    {
        // Anything the client sends after the login is read and discarded. Only an error or end of
        // stream matters, and either one closes the session.
        m_socket.async_read_some(asio::buffer(m_scratch),
                                 [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                     if (error)
                                         return self->close();
                                     self->watchForClose();
                                 });
    }

    void writeNext()
    {
        // The front entry stays queued until its write finishes, which keeps its buffer alive
        // during the write.
        asio::async_write(m_socket, asio::buffer(*m_queue.front()),
                          [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                              if (error)
                                  return self->close();
                              self->m_queue.pop_front();
                              if (!self->m_queue.empty())
                                  self->writeNext();
                          });
    }

    // Raw back-pointer used only from the io thread to answer logins.
    LprPushServer* const m_server;
    tcp::socket m_socket;
    std::array<char, 8> m_header{};
    std::string m_body;
    std::array<char, 4096> m_scratch{};
    std::deque<std::shared_ptr<const std::string>> m_queue; //< The front one is being written.
    // Cleared by close(); forgetClosedSessions drops sessions whose flag is false.
    bool m_open = true;
    bool m_loggedIn = false;
};

// Port 0 lets the system choose a free port, which is read back into m_port. The first accept is
// queued before the thread starts running the context.
LprPushServer::LprPushServer(const std::string& host)
    : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address(host), 0))
{
    m_port = m_acceptor.local_endpoint().port();
    accept();
    m_thread = std::thread([this] { m_io.run(); });
}

LprPushServer::~LprPushServer()
{
    stop();
}

// Replaces any earlier pair. Without credentials and without a handler, every login is accepted.
void LprPushServer::setCredentials(std::string id, std::string password)
{
    const std::lock_guard lock(m_mutex);
    m_credentials.emplace(std::move(id), std::move(password));
}

void LprPushServer::setLoginHandler(LoginHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_loginHandler = std::move(handler);
}

// Example: code 200 gives the payload {"result":200} under the login reply type.
std::string LprPushServer::loginReplyPacket(int code)
{
    return encodeLprPacket(kLprLoginReply, "{\"result\":" + std::to_string(code) + "}");
}

// Returns how many logged-in sessions the packet was queued to, not how many received it.
std::size_t LprPushServer::pushPlates(const std::vector<LprPlate>& plates)
{
    return pushBytes(encodeLprMetadataPacket(plates));
}

std::size_t LprPushServer::pushBytes(std::string bytes)
{
    return runOn<std::size_t>(m_io,
                              [this, bytes = std::move(bytes)]() mutable { return sendToLoggedIn(std::move(bytes)); });
}

void LprPushServer::closeConnections()
{
    // The bool result only fits runOn's signature. Closed sessions are also dropped from the list
    // at once.
    runOn<bool>(m_io, [this] {
        for (const auto& session : m_sessions)
            session->close();
        m_sessions.clear();
        return true;
    });
}

std::vector<LprPushServer::Login> LprPushServer::logins() const
{
    const std::lock_guard lock(m_mutex);
    return m_logins;
}

std::size_t LprPushServer::connectionCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_connections;
}

// Counts only grow: logins are never removed and m_connections is only incremented, so these wait
// for totals since start. They return false on timeout.
bool LprPushServer::waitForLogins(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_logins.size() >= count; });
}

bool LprPushServer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_connections >= count; });
}

// After the first call the thread has been joined and is no longer joinable, so the destructor's
// call does nothing. The posted task closes everything on the io thread, and m_io.stop() ends
// run() so that join returns.
void LprPushServer::stop()
{
    if (!m_thread.joinable())
        return;
    asio::post(m_io, [this] {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& session : m_sessions)
            session->close();
        m_sessions.clear();
        m_io.stop();
    });
    m_thread.join();
}

void LprPushServer::accept()
{
    m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error)
            return; // The acceptor was closed.
        socket.set_option(tcp::no_delay(true));
        // Prunes closed sessions on every accept, so the list does not grow with dead connections.
        forgetClosedSessions();
        auto session = std::make_shared<Session>(this, std::move(socket));
        m_sessions.push_back(session);
        {
            const std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        // Notified after the lock is released, for waitForConnections.
        m_changed.notify_all();
        session->start();
        // Re-arms the accept. Only a closed acceptor ends the chain, through the error branch
        // above.
        accept();
    });
}

// Copies the handler and credentials under the lock and calls the handler outside it, so the
// handler can call logins() or other locking members without deadlock.
LprPushServer::LoginAnswer LprPushServer::answerLogin(const Login& login)
{
    LoginHandler handler;
    std::optional<std::pair<std::string, std::string>> credentials;
    {
        const std::lock_guard lock(m_mutex);
        handler = m_loginHandler;
        credentials = m_credentials;
    }
    LoginAnswer answer;
    if (handler) {
        answer = handler(login);
    } else {
        // Example: with credentials (cam, pw), a login with id cam and password x is rejected and
        // gets a 401 reply packet.
        answer.accepted = !credentials || (credentials->first == login.id && credentials->second == login.password);
        answer.bytes = loginReplyPacket(answer.accepted ? 200 : 401);
    }
    {
        const std::lock_guard lock(m_mutex);
        // Every login is recorded, accepted or not, after its answer has been decided.
        m_logins.push_back(login);
    }
    m_changed.notify_all();
    return answer;
}

std::size_t LprPushServer::sendToLoggedIn(std::string bytes)
{
    // Closed sessions go first, so the returned count covers only open, logged-in sessions.
    forgetClosedSessions();
    const auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::size_t count = 0;
    for (const auto& session : m_sessions) {
        if (session->isLoggedIn()) {
            session->send(shared);
            ++count;
        }
    }
    return count;
}

void LprPushServer::forgetClosedSessions()
{
    std::erase_if(m_sessions, [](const auto& session) { return !session->isOpen(); });
}

} // namespace vorn::testing::zodivadad
