/*
 * Tests the video-analytics push side of the fake camera: the vca_wire framing helpers (CRC, frame
 * and chunk layout, incremental frame reading) and VcaPushServer over loopback TCP. A blocking
 * Client frames its registrations with those helpers and parses replies with readFrame, keeping
 * unconsumed bytes between calls. The server answers each registration with a JSON result,
 * possibly after a digest challenge whose nonce belongs to one connection. It records every
 * registration, pushes to its latest connection and closes a connection that sends a bad frame.
 * The tests also drive its misbehaviour controls: pushes in pieces, closing connections, and
 * stopping and resuming the listener.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>

#include <fake_zodivadad_camera/vca_push_server.h>
#include <fake_zodivadad_camera/vca_wire.h>

namespace vorn::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vca_wire;

TEST(VcaWire, Crc16IsArc)
{
    // 0xBB3D is the standard check value of the CRC-16/ARC variant for "123456789"; the empty
    // input leaves the initial value 0.
    EXPECT_EQ(crc16("123456789"), 0xBB3D);
    EXPECT_EQ(crc16(""), 0);
}

TEST(VcaWire, FrameLayout)
{
    const std::string bytes = frame(kVcaCountCommand, "{}", 1);
    // The payload follows the fixed-size header unchanged, so the two bytes of "{}" add exactly 2.
    ASSERT_EQ(bytes.size(), kHeaderSize + 2);
    const std::uint16_t crc = crc16("{}");
    // The payload checksum sits high byte first, and the last two 4-byte fields are big-endian: 2,
    // the payload size, then 1, the last argument given to frame().
    const std::string expectedHeader{'\x20',
                                     '\x20',
                                     '\x06',
                                     '\x02',
                                     '\x01',
                                     '\x01',
                                     static_cast<char>(crc >> 8),
                                     static_cast<char>(crc & 0xFF),
                                     0,
                                     0,
                                     0,
                                     2,
                                     0,
                                     0,
                                     0,
                                     1};
    EXPECT_EQ(bytes.substr(0, kHeaderSize), expectedHeader);
    // A chunk is one type byte, then a 4-byte little-endian value, then the data. -2 as a 32-bit
    // two's complement value gives FE FF FF FF, in the opposite byte order to the header fields.
    EXPECT_EQ(chunk(1, -2, "ab"), std::string("\x01\xFE\xFF\xFF\xFF"
                                              "ab",
                                              7));
}

TEST(VcaWire, ReadFrame)
{
    // Called without the third argument, frame() writes version 2, which readFrame reports back
    // below.
    const std::string sound = frame(kRegisterCommand, R"({"a":1})");
    const struct
    {
        const char* name;
        std::string bytes;
        ReadStatus status;
        std::size_t left;
    } rows[] = {
        {"header cut short", sound.substr(0, kHeaderSize - 1), ReadStatus::needMore, kHeaderSize - 1},
        {"payload cut short", sound.substr(0, sound.size() - 1), ReadStatus::needMore, sound.size() - 1},
        {"sound, with the next frame behind", sound + sound, ReadStatus::frame, sound.size()},
        {"bad magic", frame(FrameHeader().withMagic(0x20200603), "{}"), ReadStatus::bad, kHeaderSize + 2},
        {"bad checksum", frame(FrameHeader().withChecksum(1), "{}"), ReadStatus::bad, kHeaderSize + 2},
        {"size past the limit", frame(FrameHeader().withPayloadSize(kMaxPayloadSize + 1), ""), ReadStatus::bad,
         kHeaderSize},
    };
    // needMore and bad leave the buffer untouched, as left equals the input size; frame removes
    // exactly one frame and keeps the next one behind it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string buffer = row.bytes;
        Frame out;
        // The size-limit row is rejected with only the header in the buffer, so readFrame checks
        // the declared size before waiting for any payload.
        EXPECT_EQ(readFrame(&buffer, &out), row.status);
        EXPECT_EQ(buffer.size(), row.left);
        if (row.status == ReadStatus::frame) {
            EXPECT_EQ(out.command, kRegisterCommand);
            EXPECT_EQ(out.version, 2u);
            EXPECT_EQ(out.payload, R"({"a":1})");
        }
    }
}

//-------------------------------------------------------------------------------------------------

// A blocking client that speaks the protocol through the fake's own framing.
class Client
{
public:
    explicit Client(std::uint16_t port)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }

    void send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }

    void registerWith(const QJsonObject& request)
    {
        send(frame(kRegisterCommand, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString()));
    }

    // The next frame, or none when the connection ends first.
    std::optional<Frame> readFrame()
    {
        // Buffered bytes are parsed before the socket is read, so a second frame that came in the
        // same read is returned without blocking.
        for (;;) {
            Frame out;
            if (vca_wire::readFrame(&m_received, &out) == ReadStatus::frame)
                return out;
            char chunk[4096];
            boost::system::error_code error;
            const std::size_t count = m_socket.read_some(asio::buffer(chunk), error);
            // Any error, eof included, ends the search; bytes left in m_received stay there for
            // readToEnd.
            if (error)
                return std::nullopt;
            m_received.append(chunk, count);
        }
    }

    QJsonObject readReply()
    {
        const std::optional<Frame> reply = readFrame();
        // An empty object on a closed connection lets the caller's comparisons fail instead of
        // dereferencing an empty optional.
        if (!reply)
            return {};
        EXPECT_EQ(reply->command, kRegisterCommand);
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply->payload)).object();
    }

    // The bytes until the peer closes.
    std::string readToEnd()
    {
        // Bytes already buffered by readFrame come first, then everything until the peer closes.
        // The error is ignored because eof is how this read is expected to end.
        std::string rest = std::move(m_received);
        boost::system::error_code error;
        std::string tail;
        asio::read(m_socket, asio::dynamic_buffer(tail), error);
        return rest + tail;
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket{m_io};
    std::string m_received;
};

QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Builds the second registration as an HTTP digest answer with qop auth. HA1 comes from user
// admin, the challenge's realm and the password; HA2 from GET and the uri; the response from HA1,
// nonce, nc, cnonce, qop and HA2. The tests vary only password and uri.
QJsonObject digestRequest(const QJsonObject& challenge, const QString& password, const QString& uri)
{
    const QString realm = challenge["realm"].toString();
    const QString nonce = challenge["nonce"].toString();
    const QString ha1 = md5("admin:" + realm + ":" + password);
    const QString ha2 = md5("GET:" + uri);
    return {{"vcaalarm", "1"},    {"user", "admin"},
            {"streamid", 0},      {"Authorization", "Digest"},
            {"cmd", "GET"},       {"realm", realm},
            {"nonce", nonce},     {"uri", uri},
            {"qop", "auth"},      {"nc", "00000001"},
            {"cnonce", "c0ffee"}, {"response", md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + ha2)}};
}

TEST(VcaPushServer, AnswersPlainRegistrationsAndRecordsThem)
{
    VcaPushServer camera;
    // With a section answer set, the reply carries that section with the given value, as the
    // expected reply shows.
    camera.setSectionAnswer("vcaalarm", 0);
    Client client(camera.port());
    client.registerWith({{"vcaalarm", "1"}, {"user", "admin"}, {"password", "secret"}, {"streamid", 0}});

    EXPECT_EQ(client.readReply(), (QJsonObject{{"result", 200}, {"vcaalarm", 0}}));
    ASSERT_EQ(camera.registrations().size(), 1u);
    const VcaPushServer::Registration registration = camera.registrations().front();
    // Connections are numbered from 1, so the first client's registration shows 1.
    EXPECT_EQ(registration.connection, 1u);
    EXPECT_EQ(registration.json["password"].toString(), "secret");
    // No digest fields were sent, so hasDigest is false even though a plain password was.
    EXPECT_FALSE(registration.hasDigest);

    // The new result code applies to later replies even on the connection already open, so the
    // empty registration gets 500.
    camera.setRegistrationResult(500);
    client.registerWith({});
    EXPECT_EQ(client.readReply()["result"].toInt(), 500);
}

TEST(VcaPushServer, ChallengesAndChecksDigest)
{
    VcaPushServer camera;
    // The challenge carries the realm "cam"; password and uri are then checked through the digest
    // response.
    camera.requireDigest("admin", "secret", "cam");
    const std::string behind = frame(kBasicAlarmCommand, R"({"event":1})");
    // The behind-acceptance bytes follow a reply of 200, so only the accepted row reads a further
    // frame.
    camera.setBehindAcceptance(behind);

    const struct
    {
        const char* name;
        QString password;
        QString uri;
        int result;
    } rows[] = {
        {"right answer", "secret", "ipcsdk", 200},
        {"wrong password", "guess", "ipcsdk", 401},
        {"wrong uri", "secret", "/", 401},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(camera.port());
        // The plain password in the first registration is not enough: with digest required, the
        // first reply is a 401 challenge.
        client.registerWith({{"vcaalarm", "1"}, {"user", "admin"}, {"password", "secret"}, {"streamid", 0}});
        const QJsonObject challenge = client.readReply();
        EXPECT_EQ(challenge["result"].toInt(), 401);
        EXPECT_EQ(challenge["realm"].toString(), "cam");
        EXPECT_EQ(challenge["qop"].toString(), "auth");
        EXPECT_FALSE(challenge["nonce"].toString().isEmpty());

        client.registerWith(digestRequest(challenge, row.password, row.uri));
        // Only the right password with the uri "ipcsdk" gives 200; "/" fails even with the right
        // password, so the uri that enters HA2 is checked too.
        EXPECT_EQ(client.readReply()["result"].toInt(), row.result);
        if (row.result == 200) {
            const std::optional<Frame> push = client.readFrame();
            ASSERT_TRUE(push);
            EXPECT_EQ(push->command, kBasicAlarmCommand);
        }
        // digestValid on the latest registration records the outcome of the check for each row.
        EXPECT_EQ(camera.registrations().back().digestValid, row.result == 200);
    }

    // A nonce of another connection does not count.
    Client first(camera.port());
    first.registerWith({{"user", "admin"}});
    const QJsonObject challenge = first.readReply();
    Client second(camera.port());
    // The second connection answers with the first connection's nonce and gets 401, because a
    // nonce counts only on the connection it was issued to.
    second.registerWith(digestRequest(challenge, "secret", "ipcsdk"));
    EXPECT_EQ(second.readReply()["result"].toInt(), 401);
}

TEST(VcaPushServer, PushesToTheLatestConnectionAndMisbehaves)
{
    VcaPushServer camera;
    Client old(camera.port());
    Client client(camera.port());
    // Both connections must be accepted before pushing; otherwise the push could go to the old one
    // or to none.
    ASSERT_TRUE(camera.waitForConnections(2));

    const std::string alarm = frame(kVcaAlarmCommand, jsonChunk(R"({"event":4})") + imageChunk("JPEG"));
    // The two frames are sent in pieces per the given sizes; the client still has to reassemble
    // two whole frames from them.
    ASSERT_TRUE(camera.pushInPieces(alarm + alarm, {3, alarm.size() + 20}));
    for (int i = 0; i < 2; ++i) {
        // Pushes go only to the latest connection; old never sees them, as its empty readToEnd
        // below shows.
        const std::optional<Frame> push = client.readFrame();
        ASSERT_TRUE(push);
        EXPECT_EQ(push->command, kVcaAlarmCommand);
        EXPECT_EQ(push->payload, jsonChunk(R"({"event":4})") + imageChunk("JPEG"));
    }

    // The push that does not wait tells its sender once the bytes are out, and that none went without a
    // connection.
    std::promise<bool> written;
    camera.push("garbage", [&](bool ok) { written.set_value(ok); });
    // The callback reports true once the bytes have been written.
    EXPECT_TRUE(written.get_future().get());
    camera.closeConnections();
    // closeConnections ends both connections, so readToEnd returns with just what was already
    // sent.
    EXPECT_EQ(client.readToEnd(), "garbage");
    EXPECT_EQ(old.readToEnd(), "");
    // With no connection left, push returns false, and the callback form reports false too.
    EXPECT_FALSE(camera.push("nobody listens"));
    std::promise<bool> unsent;
    camera.push("nobody listens", [&](bool ok) { unsent.set_value(ok); });
    EXPECT_FALSE(unsent.get_future().get());

    // After stopListening a connect is refused, yet camera.port() is still the port that works
    // again after resumeListening.
    camera.stopListening();
    asio::io_context io;
    tcp::socket refused(io);
    boost::system::error_code error;
    refused.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), camera.port()), error);
    EXPECT_EQ(error, asio::error::connection_refused);

    camera.resumeListening();
    Client again(camera.port());
    // The count includes the two earlier connections, so the new one makes 3.
    EXPECT_TRUE(camera.waitForConnections(3));
}

TEST(VcaPushServer, ClosesOnBadFramesAndUsesTheReplyHandler)
{
    VcaPushServer camera;
    // The handler's string replaces the reply to each registration; an empty string sends nothing,
    // as the second registration, without user, shows.
    camera.setReplyHandler([](const VcaPushServer::Registration& registration) {
        return registration.json.contains("user") ? std::string("not a frame") : std::string();
    });

    Client client(camera.port());
    client.registerWith({{"user", "admin"}});
    client.registerWith({});
    // A frame with a wrong checksum counts as bad and the server closes the connection, so
    // readToEnd sees only the handler's bytes; both earlier registrations stay recorded.
    client.send(frame(FrameHeader().withChecksum(0), "{}"));
    EXPECT_EQ(client.readToEnd(), "not a frame");
    EXPECT_EQ(camera.badFrameCount(), 1u);
    EXPECT_EQ(camera.registrations().size(), 2u);
}

} // namespace
} // namespace vorn::testing
