/*
 * Plays the camera's end of a framed TCP push link on its own io_context thread. It accepts
 * connections, cuts each one's incoming bytes into vca_wire frames and answers registration
 * frames, optionally after a digest challenge. Tests can push raw bytes to the newest open
 * connection, either whole or in pieces. Settings made by tests live under m_configMutex and are
 * copied for each registration. Records (the connection count, registrations and bad frames) live
 * under m_recordsMutex, and m_recordsChanged wakes the waitFor calls. The server holds sessions
 * only as weak_ptrs, and each session is kept alive by its own pending handlers. Test-thread calls
 * that touch sessions or the acceptor are posted to the io thread. Each such call then either
 * waits for the task (runOnServerThread, writeAndWait) or reports back through a callback.
 */
#include <fake_zodivadad_camera/vca_push_server.h>

#include <array>
#include <deque>
#include <future>
#include <random>
#include <set>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>

#include <fake_zodivadad_camera/vca_wire.h>

namespace vorn::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Lowercase hex digest of the UTF-8 text, the form compared against the client's response below.
QByteArray md5Hex(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// The reply JSON is written compactly and wrapped in a frame with the register command.
std::string registerFrame(const QJsonObject& reply)
{
    return vca_wire::frame(vca_wire::kRegisterCommand,
                           QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
}

// The generator is shared by every server instance, so the static mutex serialises its use. Two
// 64-bit draws, each printed as 16 zero-padded hex digits, fill 32 characters plus the terminator.
std::string newNonce()
{
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    const std::lock_guard lock(mutex);
    char nonce[33];
    std::snprintf(nonce, sizeof(nonce), "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return nonce;
}

} // namespace

//-------------------------------------------------------------------------------------------------

class VcaPushServer::Session : public std::enable_shared_from_this<Session>
{
public:
    using Done = std::function<void(bool written)>;

    // number is the connection's 1-based place in accept order, and registrations copy it to show
    // which connection they came from.
    Session(VcaPushServer& server, tcp::socket socket, std::size_t number)
        : number(number)
        , m_server(server)
        , m_socket(std::move(socket))
    {
        error_code ignored;
        // The error is ignored, so a socket that cannot take the option is still served.
        m_socket.set_option(tcp::no_delay(true), ignored); // Each write goes out as its own segment.
    }

    void start() { read(); }

    bool isOpen() const { return m_socket.is_open(); }

    // A write to a closed socket reports false at once. Otherwise the write is queued, and only
    // the first entry starts an async_write, so writes never overlap.
    void write(std::string bytes, Done done = {})
    {
        if (!isOpen()) {
            if (done)
                done(false);
            return;
        }
        m_queue.emplace_back(std::move(bytes), std::move(done));
        if (m_queue.size() == 1)
            writeFront();
    }

    // Lets the answers already queued go out first, as a camera that hangs up after its last word.
    void closeWhenWritten()
    {
        // With nothing queued, the socket closes now. Otherwise writeFront closes it after the
        // last queued write succeeds.
        if (m_queue.empty())
            close();
        else
            m_closeWhenWritten = true;
    }

    void close()
    {
        error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    const std::size_t number;
    // Nonces issued on this connection. A nonce from another connection fails the check in
    // answerTo, while one issued here stays accepted for later registrations on the same
    // connection.
    std::set<std::string> issuedNonces;

private:
    void read()
    {
        m_socket.async_read_some(
            asio::buffer(m_chunk),
            [self = shared_from_this()](error_code error, std::size_t count) { self->onRead(error, count); });
    }

    // Received bytes accumulate in m_received, and every complete frame is handled before reading
    // again. A partial frame waits for more data, and commands other than registration are
    // ignored.
    void onRead(error_code error, std::size_t count)
    {
        if (error) {
            close();
            return;
        }
        m_received.append(m_chunk.data(), count);
        for (;;) {
            vca_wire::Frame frame;
            const vca_wire::ReadStatus status = vca_wire::readFrame(&m_received, &frame);
            if (status == vca_wire::ReadStatus::needMore)
                break;
            // A bad frame is counted, and the connection then stops reading and closes once its
            // queued answers are out.
            if (status == vca_wire::ReadStatus::bad) {
                {
                    const std::lock_guard lock(m_server.m_recordsMutex);
                    ++m_server.m_badFrameCount;
                }
                m_server.m_recordsChanged.notify_all();
                closeWhenWritten();
                return;
            }
            if (frame.command == vca_wire::kRegisterCommand)
                m_server.onRegistration(*this, std::move(frame.payload));
        }
        // Reached only without a bad frame, so a broken stream is never read further.
        read();
    }

    void writeFront()
    {
        asio::async_write(m_socket, asio::buffer(m_queue.front().first),
                          [self = shared_from_this()](error_code error, std::size_t) {
                              // The finished entry is taken off the queue before its callback
                              // runs.
                              auto [bytes, done] = std::move(self->m_queue.front());
                              self->m_queue.pop_front();
                              if (done)
                                  done(!error);
                              // After a failed write, every still-queued write reports false and
                              // is dropped.
                              if (error) {
                                  for (auto& [unsent, unsentDone] : self->m_queue) {
                                      if (unsentDone)
                                          unsentDone(false);
                                  }
                                  self->m_queue.clear();
                                  return;
                              }
                              if (!self->m_queue.empty())
                                  self->writeFront();
                              else if (self->m_closeWhenWritten)
                                  self->close();
                          });
    }

    // Reference back to the server for its records and its registration handling, used only on the
    // io thread.
    VcaPushServer& m_server;
    tcp::socket m_socket;
    std::array<char, 4096> m_chunk{};
    std::string m_received;
    std::deque<std::pair<std::string, Done>> m_queue; //< Front: the write in progress.
    bool m_closeWhenWritten = false;
};

//-------------------------------------------------------------------------------------------------

VcaPushServer::VcaPushServer(std::string host)
    : m_host(std::move(host))
    , m_acceptor(m_io)
{
    listen();
    // The work guard keeps run() from returning when nothing is pending, for example after
    // stopListening closes the acceptor. Only m_io.stop() ends the thread.
    m_thread = std::thread([this] {
        const auto work = asio::make_work_guard(m_io);
        m_io.run();
    });
}

VcaPushServer::~VcaPushServer()
{
    stop();
}

void VcaPushServer::listen()
{
    // The port actually bound is stored back into m_port, so resumeListening binds the same port
    // again. reuse_address lets that rebind succeed while old connections linger. The throwing
    // asio calls raise on failure.
    const tcp::endpoint endpoint(asio::ip::make_address(m_host), m_port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    accept();
}

void VcaPushServer::accept()
{
    m_acceptor.async_accept([this](error_code error, tcp::socket socket) {
        if (error)
            return; // Closed: stopListening() or stop().
        std::size_t number = 0;
        {
            const std::lock_guard lock(m_recordsMutex);
            // Numbered under the records lock, so the count and each session's number agree.
            number = ++m_connectionCount;
        }
        m_recordsChanged.notify_all();
        auto session = std::make_shared<Session>(*this, std::move(socket), number);
        // Expired entries belong to sessions whose handlers have all finished.
        std::erase_if(m_sessions, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
        m_sessions.push_back(session);
        session->start();
        accept();
    });
}

void VcaPushServer::runOnServerThread(std::function<void()> task)
{
    // After stop() nothing would run the task, so waiting is skipped.
    if (m_stopped)
        return;
    // Shared, so that a task that stop() drops unrun breaks the promise instead of leaving us waiting.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    asio::post(m_io, [task = std::move(task), done] {
        task();
        done->set_value();
    });
    // wait() rather than get(), so a broken promise ends the wait without throwing here.
    finished.wait();
}

void VcaPushServer::setRegistrationResult(int result)
{
    const std::lock_guard lock(m_configMutex);
    m_registrationResult = result;
}

void VcaPushServer::requireDigest(std::string user, std::string password, std::string realm)
{
    const std::lock_guard lock(m_configMutex);
    m_digestRequired = true;
    m_user = std::move(user);
    m_password = std::move(password);
    m_realm = std::move(realm);
}

void VcaPushServer::setSectionAnswer(std::string section, int value)
{
    const std::lock_guard lock(m_configMutex);
    m_sectionAnswers[std::move(section)] = value;
}

void VcaPushServer::setBehindAcceptance(std::string bytes)
{
    const std::lock_guard lock(m_configMutex);
    m_behindAcceptance = std::move(bytes);
}

void VcaPushServer::setReplyHandler(ReplyHandler handler)
{
    const std::lock_guard lock(m_configMutex);
    m_replyHandler = std::move(handler);
}

// Blocks until the write has finished. Returns false when no connection is open or the write
// fails.
bool VcaPushServer::push(std::string_view bytes)
{
    return writeAndWait(bytes, {});
}

// Returns at once, and written later receives the same result that the blocking form returns.
void VcaPushServer::push(std::string_view bytes, std::function<void(bool written)> written)
{
    write(bytes, {}, std::move(written));
}

bool VcaPushServer::pushInPieces(std::string_view bytes, const std::vector<std::size_t>& cuts)
{
    return writeAndWait(bytes, cuts);
}

// The Completion inside write() always fires once, so result.get() returns even when the server
// stops first.
bool VcaPushServer::writeAndWait(std::string_view bytes, const std::vector<std::size_t>& cuts)
{
    auto written = std::make_shared<std::promise<bool>>();
    std::future<bool> result = written->get_future();
    write(bytes, cuts, [written](bool ok) { written->set_value(ok); });
    return result.get();
}

void VcaPushServer::write(std::string_view bytes, const std::vector<std::size_t>& cuts,
                          std::function<void(bool)> written)
{
    // Called once: with the write's result, or with false when the server stops with the write still queued
    // and the task below is dropped unrun.
    class Completion
    {
    public:
        explicit Completion(std::function<void(bool)> done)
            : m_done(std::move(done))
        {}
        // A completion dropped without a result, when its task is discarded or no session is open,
        // reports false.
        ~Completion() { (*this)(false); }
        Completion(const Completion&) = delete;
        Completion& operator=(const Completion&) = delete;
        void operator()(bool ok)
        {
            // exchange empties m_done, so only the first call reaches the callback.
            if (auto done = std::exchange(m_done, {}))
                done(ok);
        }

    private:
        std::function<void(bool)> m_done;
    };
    // Made before the stopped check, so the early return still reports false through the
    // destructor.
    auto completion = std::make_shared<Completion>(std::move(written));
    if (m_stopped)
        return;
    asio::post(m_io, [this, bytes = std::string(bytes), cuts, completion] {
        std::shared_ptr<Session> target;
        // Scans from the newest entry, so the push goes to the most recently accepted connection
        // that is still open.
        for (auto it = m_sessions.rbegin(); it != m_sessions.rend() && !target; ++it) {
            if (auto session = it->lock(); session && session->isOpen())
                target = std::move(session);
        }
        if (!target)
            return; // The completion says false as it goes.
        std::size_t start = 0;
        std::vector<std::string> pieces;
        // Cuts count only while they rise and stay inside the data. Example: 10 bytes with cuts
        // {3, 3, 12, 7} give pieces 0-2, 3-6 and 7-9, because the second 3 and the 12 are skipped.
        for (const std::size_t cut : cuts) {
            if (cut <= start || cut >= bytes.size())
                continue;
            pieces.push_back(bytes.substr(start, cut - start));
            start = cut;
        }
        pieces.push_back(bytes.substr(start));
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            target->write(std::move(pieces[i]));
        // Only the last piece carries the completion. A failed earlier piece fails every later
        // queued write, so the reported result covers all pieces.
        target->write(std::move(pieces.back()), [completion](bool ok) { (*completion)(ok); });
    });
}

void VcaPushServer::closeConnections()
{
    runOnServerThread([this] {
        // Waits until every live socket is closed. The weak entries expire once their handlers
        // finish.
        for (const std::weak_ptr<Session>& weak : m_sessions) {
            if (const std::shared_ptr<Session> session = weak.lock())
                session->close();
        }
    });
}

void VcaPushServer::stopListening()
{
    // The pending async_accept then ends with an error and is not re-armed.
    runOnServerThread([this] {
        error_code ignored;
        m_acceptor.close(ignored);
    });
}

void VcaPushServer::resumeListening()
{
    runOnServerThread([this] {
        // Does nothing while the acceptor is still open, so repeated calls are harmless.
        if (!m_acceptor.is_open())
            listen();
    });
}

void VcaPushServer::stop()
{
    // exchange lets only the first call post the shutdown and join. It also makes later
    // runOnServerThread and write calls return at once.
    if (m_stopped.exchange(true))
        return;
    asio::post(m_io, [this] {
        error_code ignored;
        m_acceptor.close(ignored);
        for (const std::weak_ptr<Session>& weak : m_sessions) {
            if (const std::shared_ptr<Session> session = weak.lock())
                session->close();
        }
        m_io.stop();
    });
    m_thread.join();
}

std::size_t VcaPushServer::connectionCount() const
{
    const std::lock_guard lock(m_recordsMutex);
    return m_connectionCount;
}

std::vector<VcaPushServer::Registration> VcaPushServer::registrations() const
{
    const std::lock_guard lock(m_recordsMutex);
    return m_registrations;
}

std::size_t VcaPushServer::badFrameCount() const
{
    const std::lock_guard lock(m_recordsMutex);
    return m_badFrameCount;
}

bool VcaPushServer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_recordsMutex);
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_connectionCount >= count; });
}

bool VcaPushServer::waitForRegistrations(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_recordsMutex);
    return m_recordsChanged.wait_for(lock, timeout, [&] { return m_registrations.size() >= count; });
}

void VcaPushServer::onRegistration(Session& session, std::string payload)
{
    Registration registration;
    registration.connection = session.number;
    registration.text = std::move(payload);
    // Invalid JSON gives an empty object, which has no Authorization member.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(registration.text));
    registration.json = document.object();
    // Only the presence of the member counts here, and its value is checked in answerTo.
    registration.hasDigest = registration.json.contains(QStringLiteral("Authorization"));

    // The answer is worked out first because answerTo fills in digestValid.
    std::string answer = answerTo(session, registration);
    {
        const std::lock_guard lock(m_recordsMutex);
        m_registrations.push_back(registration);
    }
    m_recordsChanged.notify_all();
    // The registration is recorded and announced before its answer is queued, so a test that sees
    // the reply also finds the registration. An empty answer sends nothing.
    if (!answer.empty())
        session.write(std::move(answer));
}

// The configuration is copied under the lock and used unlocked. A reply handler, when set,
// replaces all of the logic below, including the digest check.
std::string VcaPushServer::answerTo(Session& session, Registration& registration)
{
    ReplyHandler handler;
    bool digestRequired = false;
    int result = 200;
    std::string user, password, realm, behind;
    std::map<std::string, int> sections;
    {
        const std::lock_guard lock(m_configMutex);
        handler = m_replyHandler;
        digestRequired = m_digestRequired;
        result = m_registrationResult;
        user = m_user;
        password = m_password;
        realm = m_realm;
        behind = m_behindAcceptance;
        sections = m_sectionAnswers;
    }
    if (handler)
        return handler(registration);

    if (digestRequired) {
        const QJsonObject& request = registration.json;
        // First step of the challenge: a registration without Authorization gets 401 with a fresh
        // nonce, the realm and qop "auth", and the nonce is remembered for this connection.
        if (!registration.hasDigest) {
            const std::string nonce = newNonce();
            session.issuedNonces.insert(nonce);
            return registerFrame({{"result", 401},
                                  {"nonce", QString::fromStdString(nonce)},
                                  {"realm", QString::fromStdString(realm)},
                                  {"qop", "auth"}});
        }
        const auto member = [&request](const char* name) { return request.value(QLatin1String(name)).toString(); };
        const QString qop = member("qop");
        // ha1 is the MD5 of user:realm:password and ha2 the MD5 of cmd:uri. With qop the expected
        // response is MD5(ha1:nonce:nc:cnonce:qop:ha2), and without it MD5(ha1:nonce:ha2).
        const QByteArray ha1 = md5Hex(QString::fromStdString(user + ":" + realm + ":" + password));
        const QByteArray ha2 = md5Hex(member("cmd") + ":" + member("uri"));
        const QByteArray expected =
            qop.isEmpty() ? md5Hex(QString::fromLatin1(ha1) + ":" + member("nonce") + ":" + QString::fromLatin1(ha2))
                          : md5Hex(QString::fromLatin1(ha1) + ":" + member("nonce") + ":" + member("nc") + ":" +
                                   member("cnonce") + ":" + qop + ":" + QString::fromLatin1(ha2));
        // Every field must match, including the fixed cmd "GET" and uri "ipcsdk" and a nonce
        // issued on this connection. The response is compared to lowercase hex, so an uppercase
        // response fails.
        registration.digestValid =
            member("Authorization") == "Digest" && member("cmd") == "GET" && member("uri") == "ipcsdk" &&
            member("user") == QString::fromStdString(user) && member("realm") == QString::fromStdString(realm) &&
            session.issuedNonces.count(member("nonce").toStdString()) > 0 && member("response").toLatin1() == expected;
        // A failed digest gets a bare 401 without a new nonce, section answers or trailing bytes.
        if (!registration.digestValid)
            return registerFrame({{"result", 401}});
    }

    // Example: result 200 with section answers {x: 1} gives {"result":200,"x":1}.
    QJsonObject reply{{"result", result}};
    for (const auto& [section, value] : sections)
        reply.insert(QString::fromStdString(section), value);
    std::string answer = registerFrame(reply);
    // The extra bytes follow the reply frame in the same write, except when the configured result
    // is 401.
    if (result != 401)
        answer += behind;
    return answer;
}

} // namespace vorn::testing
