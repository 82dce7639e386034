// The clients' reading of replies, without a socket: the bytes fed as reads would deliver them.
#include "../src/http/reply_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <vorn/network/http/async_client.h>
#include <vorn/network/http/http_client.h>
#include <vorn/testing/allocation_count.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::network::http::detail {

void PrintTo(ReplyReader::Status status, std::ostream* out)
{
    static const char* const names[] = {"needMore",     "headerDone", "done",     "framingTooLarge",
                                        "bodyTooLarge", "malformed",  "cutShort", "noRoom"};
    *out << names[static_cast<int>(status)];
}

namespace {

using Status = ReplyReader::Status;
using testing::AllocationCount;
using utils::MappedBlock;

// Small limits, so that a row shows each bound at its edge.
constexpr ReplyReader::Limits kSmall{.header = 256, .headerFields = 4, .body = 1024};
// What the clients use.
constexpr ReplyReader::Limits kClients{.header = HttpClient::kMaxHeaderSize,
                                       .headerFields = HttpClient::kMaxHeaderFields,
                                       .body = HttpClient::kMaxMessageBodySize};
static_assert(HttpClient::kMaxHeaderSize == AsyncClient::kMaxHeaderSize &&
                  HttpClient::kMaxHeaderFields == AsyncClient::kMaxHeaderFields &&
                  HttpClient::kMaxMessageBodySize == AsyncClient::kMaxMessageBodySize,
              "both clients read with the same limits");

struct Outcome
{
    Status status = Status::needMore;
    std::string body;
    std::size_t taken = 0; //< of the bytes fed
};

// Feeds `bytes` as reads of `readSize` bytes would deliver them: the header, then the body as the clients ask
// for it. `closed`: the peer closes after the last byte.
Outcome read(std::string_view bytes, std::size_t readSize, bool closed = true, bool headRequest = false,
             ReplyReader::Limits limits = kSmall)
{
    ReplyReader reader(limits, headRequest);
    Outcome outcome;
    const std::size_t total = bytes.size();
    Status status = reader.status();
    while (!bytes.empty() && (status == Status::needMore || status == Status::headerDone)) {
        if (status == Status::headerDone) {
            status = reader.readBody();
            continue;
        }
        std::string_view piece = bytes.substr(0, readSize);
        const std::size_t before = piece.size();
        status = reader.put(&piece);
        bytes.remove_prefix(before - piece.size());
    }
    if (status == Status::headerDone)
        status = reader.readBody();
    if (status == Status::needMore && closed)
        status = reader.finish();
    outcome.status = status;
    outcome.taken = total - bytes.size();
    if (status == Status::done)
        outcome.body = std::string(reader.body());
    return outcome;
}

std::string header(std::string_view fields)
{
    return "HTTP/1.1 200 OK\r\n" + std::string(fields) + "\r\n";
}

const std::string kChunked = header("Transfer-Encoding: chunked\r\n");

// A header of exactly `size` bytes, padded with one field.
std::string headerOfSize(std::size_t size, std::string_view fields)
{
    const std::string bare = header(std::string(fields) + "X-Pad: \r\n");
    return header(std::string(fields) + "X-Pad: " + std::string(size - bare.size(), 'p') + "\r\n");
}

TEST(ReplyReader, ReadsEveryFramingWithinItsLimits)
{
    const std::string atBodyLimit(kSmall.body, 'b');
    // A chunked header, and extensions and a trailer that bring the three together to `size` bytes.
    const auto framingOfSize = [](std::size_t size) {
        const std::string head = headerOfSize(200, "Transfer-Encoding: chunked\r\n");
        const std::string trailer = "X-T: t\r\n\r\n";
        const std::size_t extension = size - head.size() - trailer.size() - 1; // less the ';'
        return head + "3;" + std::string(extension, 'e') + "\r\nabc\r\n0\r\n" + trailer;
    };
    const struct
    {
        const char* name;
        std::string bytes;
        bool closed;
        Status status;
        std::string body;
    } rows[] = {
        {"declared length", header("Content-Length: 3\r\n") + "abc", false, Status::done, "abc"},
        {"declared length: what follows the end is not read", header("Content-Length: 3\r\n") + "abcdef", false,
         Status::done, "abc"},
        {"declared length of 0", header("Content-Length: 0\r\n"), false, Status::done, ""},
        {"declared length at the limit", header("Content-Length: 1024\r\n") + atBodyLimit, false, Status::done,
         atBodyLimit},
        {"declared length one past the limit", header("Content-Length: 1025\r\n"), false, Status::bodyTooLarge, ""},
        {"declared length, cut short", header("Content-Length: 5\r\n") + "abc", true, Status::cutShort, ""},
        {"until the close", header("") + "abc", true, Status::done, "abc"},
        {"until the close, at the limit", header("") + atBodyLimit, true, Status::done, atBodyLimit},
        {"until the close, one past the limit", header("") + atBodyLimit + "b", false, Status::bodyTooLarge, ""},
        {"no body: 204", "HTTP/1.1 204 No Content\r\n\r\n", false, Status::done, ""},
        {"no body: 304 with a declared length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", false,
         Status::done, ""},
        {"header at the limit", headerOfSize(kSmall.header, "Content-Length: 1\r\n") + "x", false, Status::done, "x"},
        {"header one past the limit", headerOfSize(kSmall.header + 1, "Content-Length: 1\r\n") + "x", false,
         Status::framingTooLarge, ""},
        {"fields at the limit", header("Content-Length: 1\r\nA: 1\r\nB: 2\r\nC: 3\r\n") + "x", false, Status::done,
         "x"},
        {"fields one past the limit", header("Content-Length: 1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n") + "x", false,
         Status::framingTooLarge, ""},
        {"header cut short", "HTTP/1.1 200 OK\r\nContent-", true, Status::cutShort, ""},
        {"nothing at all", "", true, Status::cutShort, ""},
        {"no HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, Status::malformed, ""},

        {"chunked", kChunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false, Status::done, "abcde"},
        {"chunked, empty", kChunked + "0\r\n\r\n", false, Status::done, ""},
        {"chunk sizes of both cases, padded to 16 digits",
         kChunked + "000000000000000A\r\n0123456789\r\nb\r\n" + std::string(11, 'x') + "\r\n0\r\n\r\n", false,
         Status::done, "0123456789" + std::string(11, 'x')},
        {"chunk size of 17 digits", kChunked + "00000000000000001\r\nx\r\n0\r\n\r\n", false, Status::malformed, ""},
        {"extensions and a trailer", kChunked + "3 ; name=\"v;\"\r\nabc\r\n0;last\r\nX-A: 1\r\nX-B: 2\r\n\r\n", false,
         Status::done, "abc"},
        {"header, extensions and trailer at the limit", framingOfSize(kSmall.header), false, Status::done, "abc"},
        {"header, extensions and trailer one past the limit", framingOfSize(kSmall.header + 1), false,
         Status::framingTooLarge, ""},
        {"chunked at the limit",
         kChunked + "200\r\n" + std::string(512, 'b') + "\r\n200\r\n" + std::string(512, 'b') + "\r\n0\r\n\r\n", false,
         Status::done, atBodyLimit},
        // Refused at its size line, before its data comes.
        {"a chunk one past the limit", kChunked + "200\r\n" + std::string(512, 'b') + "\r\n201\r\n", false,
         Status::bodyTooLarge, ""},
        {"chunked, cut short in a chunk", kChunked + "5\r\nabc", true, Status::cutShort, ""},
        {"chunked, cut short in the trailer", kChunked + "0\r\nX-A: 1\r\n", true, Status::cutShort, ""},
        {"chunk size without digits", kChunked + ";x\r\n", false, Status::malformed, ""},
        {"chunk size not hexadecimal", kChunked + "3x\r\nabc\r\n", false, Status::malformed, ""},
        {"chunk data longer than its size", kChunked + "3\r\nabcd\r\n0\r\n\r\n", false, Status::malformed, ""},
        {"chunk line ended by a bare line feed", kChunked + "3\nabc\r\n0\r\n\r\n", false, Status::malformed, ""},
        {"line feed inside an extension", kChunked + "3;a\nb\r\nabc\r\n0\r\n\r\n", false, Status::malformed, ""},
        {"trailer line ended by a bare line feed", kChunked + "0\r\nX-A: 1\n\r\n", false, Status::malformed, ""},
        {"trailer ended by a bare line feed", kChunked + "0\r\n\n", false, Status::malformed, ""},
    };
    for (const auto& row : rows) {
        // Whole, and a byte at a time: the framing reads the same across any cut.
        for (const std::size_t readSize : {row.bytes.size() + 1, std::size_t{1}}) {
            SCOPED_TRACE(std::string(row.name) + (readSize == 1 ? ", a byte at a time" : ", whole"));
            const Outcome outcome = read(row.bytes, readSize, row.closed);
            EXPECT_EQ(outcome.status, row.status);
            EXPECT_EQ(outcome.body, row.body);
        }
    }
}

TEST(ReplyReader, HeadReplyHasNoBodyWhateverItsHeaderSays)
{
    const Outcome outcome = read(header("Content-Length: 100\r\n"), 64, false, /*headRequest*/ true);
    EXPECT_EQ(outcome.status, Status::done);
    EXPECT_EQ(outcome.body, "");
}

// A body's room grows with what arrives, up to its declared length and no further: a peer that declares the
// limit and stalls costs what it sent, and a body that comes whole takes no room beyond its length.
TEST(ReplyReader, BodysRoomGrowsToItsDeclaredLengthAndNoFurther)
{
    const std::size_t length = 3 * 1024 * 1024 + 1;
    const MappedBlock::Watch pages;
    const Outcome stalled = read(header("Content-Length: 16777216\r\n") + std::string(4096, 'b'), 64 * 1024,
                                 /*closed*/ false, false, kClients);
    EXPECT_EQ(stalled.status, Status::needMore);
    EXPECT_LE(pages.peakBytes(), MappedBlock::roundedUp(4096));
    const Outcome whole = read(header("Content-Length: " + std::to_string(length) + "\r\n") + std::string(length, 'b'),
                               64 * 1024, false, false, kClients);
    EXPECT_EQ(whole.status, Status::done);
    EXPECT_EQ(whole.body.size(), length);
    EXPECT_EQ(pages.peakBytes(), MappedBlock::roundedUp(length));
}

TEST(ReplyReader, StatusesEndAsTheClientsReportThem)
{
    const struct
    {
        Status status;
        SystemError::ErrorCode error;
    } rows[] = {
        {Status::needMore, 0},
        {Status::headerDone, 0},
        {Status::done, 0},
        {Status::framingTooLarge, EMSGSIZE},
        {Status::bodyTooLarge, EMSGSIZE},
        {Status::malformed, EPROTO},
        {Status::cutShort, ECONNRESET},
        {Status::noRoom, ENOMEM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.status));
        EXPECT_EQ(ReplyReader::errorCode(row.status), row.error);
    }
}

// The worst a peer can send, at the clients' limits: bytes that never end a header, a chunk line or a
// trailer, and a body past the limit chunk by chunk. Each ends once its limit is passed, having taken no
// more than that limit's worth of bytes, and the reader never holds more than its bounds: the read buffer
// within the header limit, the body's room (in pages of its own) within the body limit.
TEST(ReplyReader, EndlessInputEndsAtItsLimitAndHoldsNoMore)
{
    const std::size_t kRead = 64 * 1024;
    const std::string chunk = "1000\r\n" + std::string(4096, 'b') + "\r\n";
    const struct
    {
        const char* name;
        std::string start;
        std::string repeated;
        Status status;
        std::size_t mostTaken; //< of the bytes fed, the read that passed the limit included
    } rows[] = {
        {"a header that never ends", "HTTP/1.1 200 OK\r\n", "X-Pad: aaaaaaaaaaaaaaaa\r\n", Status::framingTooLarge,
         kClients.header + kRead},
        {"fields of a byte that never end", "HTTP/1.1 200 OK\r\n", "a:\r\n", Status::framingTooLarge,
         kClients.header + kRead},
        {"a chunk line that never ends", kChunked + "1;", std::string(4096, 'e'), Status::framingTooLarge,
         kClients.header + kRead},
        {"a chunk size that never ends", kChunked, std::string(4096, '0'), Status::malformed, kRead},
        {"a trailer that never ends", kChunked + "0\r\nX-Trailer: ", std::string(4096, 't'), Status::framingTooLarge,
         kClients.header + kRead},
        {"trailer fields that never end", kChunked + "0\r\n", "X-Trailer: tttttttt\r\n", Status::framingTooLarge,
         kClients.header + kRead},
        {"a body past the limit chunk by chunk", kChunked, chunk, Status::bodyTooLarge,
         kClients.header + kClients.body / 4096 * chunk.size() + kRead},
        {"a body until the close past the limit", header(""), std::string(4096, 'b'), Status::bodyTooLarge,
         kClients.header + kClients.body + kRead},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The bytes of the next read, in room of their own made before the count.
        std::string bytes;
        bytes.reserve(2 * kRead + row.repeated.size());
        bytes = row.start;
        const MappedBlock::Watch pages;
        AllocationCount heap;
        ReplyReader reader(kClients, false);
        std::size_t taken = 0;
        std::size_t mostHeld = 0;
        Status status = reader.status();
        // Bounded by the bytes fed, in case the reader never stops.
        while (taken < 2 * row.mostTaken && (status == Status::needMore || status == Status::headerDone)) {
            if (status == Status::headerDone) {
                status = reader.readBody();
                continue;
            }
            while (bytes.size() < kRead)
                bytes += row.repeated;
            std::string_view piece(bytes.data(), kRead);
            status = reader.put(&piece);
            taken += kRead - piece.size();
            bytes.erase(0, kRead - piece.size());
            mostHeld = std::max(mostHeld, reader.heldBytes());
        }
        heap.stop();
        EXPECT_EQ(status, row.status);
        EXPECT_LE(taken, row.mostTaken);
        EXPECT_LE(mostHeld, std::max(kClients.header, kRead) + kClients.body);
        EXPECT_LE(pages.peakBytes(), kClients.body);
        // The read buffer and the parsed header's fields; the body is not on the heap.
        EXPECT_LE(heap.peakBytes(), 4 * kClients.header);
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace vorn::network::http::detail
