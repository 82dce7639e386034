/*
 * Tests the fake camera's licence-plate push side: the plate record and metadata packet encoders
 * byte by byte, and LprPushServer over a real loopback TCP connection driven by a hand-built
 * client. The client logs in with a framed JSON packet, reads the server's reply, then reads
 * whatever the server pushes. The server records each login and answers it from its credentials or
 * a login handler. It pushes only to connections whose login it accepted, and it closes
 * connections whose login packet is malformed. Each test owns its own server, so ports and
 * recorded state don't carry over between tests.
 */
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fake_zodivadad_camera/lpr_push_server.h>

namespace vorn::testing::zodivadad {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Reads width bytes from offset as an unsigned little-endian integer: the bytes 0x34, 0x12 give
// 0x1234. at() throws std::out_of_range past the end, so a record shorter than expected fails the
// test instead of reading past it.
uint64_t littleEndianAt(const std::string& bytes, std::size_t offset, std::size_t width)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= uint64_t{static_cast<uint8_t>(bytes.at(offset + i))} << (8 * i);
    return value;
}

TEST(LprPacketEncoder, PlateRecordLayout)
{
    // Every field gets a distinct value, so each offset check below can only match its own field.
    LprPlate plate;
    plate.timestampMs = 0x0102030405060708;
    plate.vehicleColor = 7;
    plate.plateColor = 8;
    plate.speed = 0x1234;
    plate.direction = 2;
    plate.country = "FR";
    plate.plateNumber = "XYZ";
    plate.vehicleKind = 5;
    plate.plateConfidence = 0.5F;
    plate.plateType = 3;
    plate.frameWidth = 1280;
    plate.frameHeight = 720;
    plate.x1 = 1;
    plate.y1 = 2;
    plate.x2 = 3;
    plate.y2 = 4;
    plate.images = {"a", "b"};

    const std::string record = encodeLprPlateRecord(plate);
    ASSERT_EQ(record.size(), 113U);
    EXPECT_EQ(littleEndianAt(record, 16, 8), 0x0102030405060708U);
    EXPECT_EQ(littleEndianAt(record, 40, 1), 7U);
    EXPECT_EQ(littleEndianAt(record, 41, 1), 8U);
    EXPECT_EQ(littleEndianAt(record, 42, 2), 0x1234U);
    EXPECT_EQ(littleEndianAt(record, 44, 1), 2U) << "image count defaults to the images given";
    EXPECT_EQ(littleEndianAt(record, 45, 1), 2U);
    // The country field is 32 bytes wide, padded with NULs after the text.
    EXPECT_EQ(record.substr(46, 32), std::string("FR") + std::string(30, '\0'));
    EXPECT_EQ(littleEndianAt(record, 79, 1), 3U);
    // The value 3 at offset 79 matches the three characters of the plate number, which start right
    // after it without padding.
    EXPECT_EQ(record.substr(80, 3), "XYZ");
    EXPECT_EQ(littleEndianAt(record, 83, 1), 5U);
    EXPECT_EQ(littleEndianAt(record, 84, 4), 0x3F000000U); // 0.5F
    EXPECT_EQ(littleEndianAt(record, 88, 1), 3U);
    EXPECT_EQ(littleEndianAt(record, 101, 2), 1280U);
    EXPECT_EQ(littleEndianAt(record, 103, 2), 720U);
    EXPECT_EQ(littleEndianAt(record, 105, 2), 1U);
    EXPECT_EQ(littleEndianAt(record, 107, 2), 2U);
    EXPECT_EQ(littleEndianAt(record, 109, 2), 3U);
    EXPECT_EQ(littleEndianAt(record, 111, 2), 4U);

    // In the expected payload, the record and each image carry their own 8-byte block header; each
    // image block header is followed by that image's one byte, "a" or "b".
    const std::string packet = encodeLprMetadataPacket({plate});
    const std::string payload = std::string("\x00\x00\xFF\x11\x71\x00\x00\x00", 8) + record +
                                std::string("\x00\x00\xFF\x22\x01\x00\x00\x00"
                                            "a",
                                            9) +
                                std::string("\x00\x00\xFF\x22\x01\x00\x00\x00"
                                            "b",
                                            9);
    EXPECT_EQ(packet, std::string("\xFF\xCC\x01\x88", 4) + std::string("\x8D\x00\x00\x00", 4) + payload + "\xDD\xFF");

    // An explicit imageCount overrides the count taken from images, even when it disagrees with
    // the two images actually given.
    plate.imageCount = 9;
    EXPECT_EQ(littleEndianAt(encodeLprPlateRecord(plate), 44, 1), 9U);
}

// A plugin stand-in that speaks the protocol from hand-written bytes.
class LprClient
{
public:
    // Connects synchronously; the io_context does not need to run for the blocking connect, write
    // and read calls, only for closedByPeer.
    explicit LprClient(std::uint16_t port)
        : m_socket(m_io)
    {
        m_socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }

    void send(const std::string& bytes) { asio::write(m_socket, asio::buffer(bytes)); }

    void login(const std::string& json)
    {
        // The length field counts the JSON plus the two bytes appended after it, and is written
        // little-endian into the four bytes after the 4-byte start.
        const uint32_t length = static_cast<uint32_t>(json.size() + 2);
        std::string packet("\xFF\xCC\x01\x00", 4);
        for (int i = 0; i < 4; ++i)
            packet.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        send(packet + json + "\xDD\xFF");
    }

    std::string read(std::size_t count)
    {
        std::string bytes(count, '\0');
        // Blocks until exactly count bytes arrive and throws if the peer closes first, so a
        // missing or short reply fails the test.
        asio::read(m_socket, asio::buffer(bytes));
        return bytes;
    }

    // True when the peer closes the connection within the deadline (after any bytes it sent).
    bool closedByPeer(std::chrono::seconds deadline = std::chrono::seconds(10))
    {
        // Stays empty if the deadline passes before the read completes, which makes the result
        // false.
        std::optional<boost::system::error_code> result;
        char byte = 0;
        asio::async_read(m_socket, asio::buffer(&byte, 1),
                         [&result](boost::system::error_code error, std::size_t) { result = error; });
        // A previous run_for leaves the io_context stopped, and a stopped context would return at
        // once without running the handler, so restart() must come first.
        m_io.restart();
        m_io.run_for(deadline);
        // Only eof or a reset counts; any other outcome, including a byte read successfully, gives
        // false.
        return result && (*result == asio::error::eof || *result == asio::error::connection_reset);
    }

private:
    asio::io_context m_io;
    tcp::socket m_socket;
};

TEST(LprPushServer, AcceptedLoginThenPushedPlates)
{
    LprPushServer camera;
    camera.setCredentials("admin", "secret");
    LprClient client(camera.port());
    client.login(R"({"id":"admin","password":"secret"})");

    // loginReplyPacket is static, so the expected reply can be built without a connection; it
    // wraps {"result":<code>} in the same framing the client uses for its login.
    const std::string reply = LprPushServer::loginReplyPacket(200);
    EXPECT_EQ(reply, std::string("\xFF\xCC\x01\x80\x10\x00\x00\x00", 8) + R"({"result":200})" + "\xDD\xFF");
    EXPECT_EQ(client.read(reply.size()), reply);
    // Waits until the server has recorded one login before inspecting logins().
    ASSERT_TRUE(camera.waitForLogins(1));
    ASSERT_EQ(camera.logins().size(), 1U);
    EXPECT_EQ(camera.logins()[0].id, "admin");
    EXPECT_EQ(camera.logins()[0].password, "secret");
    EXPECT_EQ(camera.logins()[0].json, R"({"id":"admin","password":"secret"})");

    LprPlate plate;
    plate.images = {"jpeg"};
    // pushPlates returns how many connections got the packet; the one accepted login gives 1.
    EXPECT_EQ(camera.pushPlates({plate}), 1U);
    const std::string packet = encodeLprMetadataPacket({plate});
    EXPECT_EQ(client.read(packet.size()), packet);

    // pushBytes sends the bytes without framing, so the client reads exactly "raw".
    EXPECT_EQ(camera.pushBytes("raw"), 1U);
    EXPECT_EQ(client.read(3), "raw");

    camera.closeConnections();
    EXPECT_TRUE(client.closedByPeer());
    // After closeConnections no connection is left, so a push reaches none and returns 0.
    EXPECT_EQ(camera.pushBytes("late"), 0U);
}

TEST(LprPushServer, RefusedLoginGetsNoPushes)
{
    LprPushServer camera;
    camera.setCredentials("admin", "secret");
    LprClient client(camera.port());
    client.login(R"({"id":"admin","password":"wrong"})");
    const std::string reply = LprPushServer::loginReplyPacket(401);
    EXPECT_EQ(client.read(reply.size()), reply);
    ASSERT_TRUE(camera.waitForLogins(1));
    // A refused login keeps the connection from receiving pushes, so the count is 0 though the
    // client is still connected.
    EXPECT_EQ(camera.pushPlates({LprPlate()}), 0U);
}

TEST(LprPushServer, LoginHandlerChoosesTheAnswer)
{
    // The handler's answer replaces the reply. Here it carries an extra metadata packet after the
    // reply, and the client reads both back exactly as given.
    const std::string answer = LprPushServer::loginReplyPacket(200) + encodeLprMetadataPacket({LprPlate()});
    LprPushServer camera;
    camera.setLoginHandler([&answer](const LprPushServer::Login&) { return LprPushServer::LoginAnswer{answer, true}; });
    LprClient client(camera.port());
    // The login JSON "{}" has no credentials; the handler answers anyway.
    client.login("{}");
    EXPECT_EQ(client.read(answer.size()), answer);
}

TEST(LprPushServer, MalformedLoginClosesTheConnection)
{
    const struct
    {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"bad start marker", std::string("\xFF\xCD\x01\x00\x02\x00\x00\x00\xDD\xFF", 10)},
        {"metadata type", std::string("\xFF\xCC\x01\x88\x02\x00\x00\x00\xDD\xFF", 10)},
        {"length past the fake's limit", std::string("\xFF\xCC\x01\x00\x01\x00\x01\x00", 8)},
        {"end marker missing", std::string("\xFF\xCC\x01\x00\x04\x00\x00\x00{}\xDD\xFE", 12)},
    };
    LprPushServer camera;
    // Each row gets a new connection to the same server, since the server closes the one that sent
    // bad bytes.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LprClient client(camera.port());
        // The row with a length past the limit sends only the 8-byte header, so the server has to
        // close on the header alone, without waiting for a payload.
        client.send(row.bytes);
        EXPECT_TRUE(client.closedByPeer());
    }
    EXPECT_TRUE(camera.logins().empty());
    // connectionCount counts every accepted connection, closed ones included, so the four rows
    // give 4 while logins() stays empty.
    EXPECT_EQ(camera.connectionCount(), 4U);
}

} // namespace
} // namespace vorn::testing::zodivadad
