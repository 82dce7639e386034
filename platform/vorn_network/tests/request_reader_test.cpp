// The HTTP server's reading of requests, without a socket: the bytes fed as reads would deliver them.
#include "../src/http/request_reader.h"
#include "../src/http/request_support.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/testing/allocation_count.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::network::http::detail {

void PrintTo(RequestReader::Status status, std::ostream* out)
{
    static const char* const names[] = {"needMore",  "continueExpected", "done",         "bodyTooLarge",
                                        "malformed", "unknownCoding",    "overHeldBytes"};
    *out << names[static_cast<int>(status)];
}

namespace {

using Status = RequestReader::Status;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kCap = HttpStreamSocketServer::kMaxRequestBodySize;

// A reader over its own pool, fed in pieces.
struct Feed
{
    explicit Feed(std::size_t bound = HttpStreamSocketServer::kMaxHeldRequestBytes)
        : pool(bound)
        , reader(std::make_unique<RequestReader>(&pool))
        , status(reader->start())
    {}

    // Feeds `bytes` cut at `cuts` (offsets into it, ascending) until the request ends.
    Status put(std::string_view bytes, const std::vector<std::size_t>& cuts = {})
    {
        std::size_t begin = 0;
        for (std::size_t end : cuts) {
            std::string_view piece = bytes.substr(begin, end - begin);
            status = reader->put(&piece);
            begin = end;
        }
        std::string_view rest = bytes.substr(begin);
        return status = reader->put(&rest);
    }

    HeldBytes pool;
    std::unique_ptr<RequestReader> reader;
    Status status;
};

// The header of a POST that declares a body of `length` bytes, with `extra` fields.
std::string postHeader(const std::string& target, std::size_t length, const std::string& extra = {})
{
    return "POST " + target + " HTTP/1.1\r\nHost: camera\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           extra + "\r\n";
}

std::string post(const std::string& target, const std::string& body, const std::string& extra = {})
{
    return postHeader(target, body.size(), extra) + body;
}

TEST(RequestReader, ARequestInOnePieceOrSplitAtEveryByteIsTheSame)
{
    const std::string alarm = R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":1700000000}})";
    // Longer than a header read: it comes in several reads, and its room grows.
    const std::string pictures(3000, 'p');
    struct Row
    {
        const char* name;
        std::string bytes;
        std::string method;
        std::string target;
        std::string path;
        Headers headers;
        std::string body;
        bool keepAlive;
    };
    const std::vector<Row> rows = {
        {"alarm push", post("/LAPI/V1.0/System/Event/Notification/Alarm", alarm, "Content-Type: application/json\r\n"),
         "POST", "/LAPI/V1.0/System/Event/Notification/Alarm", "/LAPI/V1.0/System/Event/Notification/Alarm",
         Headers{{"Host", "camera"},
                 {"Content-Length", std::to_string(alarm.size())},
                 {"Content-Type", "application/json"}},
         alarm, true},
        {"body longer than a header read", post("/push", pictures), "POST", "/push", "/push",
         Headers{{"Host", "camera"}, {"Content-Length", "3000"}}, pictures, true},
        {"encoded path with a query, connection closed", post("/a%20b/%41larm?x=%41", "{}", "Connection: close\r\n"),
         "POST", "/a%20b/%41larm?x=%41", "/a b/Alarm",
         Headers{{"Host", "camera"}, {"Content-Length", "2"}, {"Connection", "close"}}, "{}", false},
        {"chunked body",
         "POST /push HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", "POST",
         "/push", "/push", Headers{{"Transfer-Encoding", "chunked"}}, "hello world", true},
        {"GET of HTTP/1.0, no body", "GET /probe HTTP/1.0\r\n\r\n", "GET", "/probe", "/probe", Headers{}, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every split in two, then every byte a piece of its own.
        std::vector<std::vector<std::size_t>> splits;
        for (std::size_t cut = 0; cut < row.bytes.size(); ++cut)
            splits.push_back({cut});
        splits.emplace_back();
        for (std::size_t cut = 1; cut < row.bytes.size(); ++cut)
            splits.back().push_back(cut);
        for (const std::vector<std::size_t>& cuts : splits) {
            SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0]) : "byte by byte");
            Feed feed;
            ASSERT_EQ(feed.put(row.bytes, cuts), Status::done);
            const std::size_t held = feed.pool.total;
            bool keepAlive = !row.keepAlive;
            const RequestContext request = feed.reader->takeRequest(&keepAlive);
            ASSERT_EQ(request.method, row.method);
            ASSERT_EQ(request.target, row.target);
            ASSERT_EQ(request.path, row.path);
            ASSERT_EQ(request.headers, row.headers);
            ASSERT_EQ(request.body.view(), row.body);
            ASSERT_EQ(keepAlive, row.keepAlive);
            ASSERT_EQ(feed.pool.total, feed.reader->heldBytes()) << "the count is not what the reader holds";
            ASSERT_LT(feed.pool.total, held) << "the header stayed in the count";
            feed.reader.reset();
            ASSERT_EQ(feed.pool.total, 0u);
            ASSERT_EQ(feed.pool.published.load(), 0u);
        }
    }
}

TEST(RequestReader, BytesPastARequestBeginTheNextAndAKeptReaderShrinksItsBuffer)
{
    Feed feed;
    // Both come in one read.
    ASSERT_EQ(feed.put(post("/first", "{}") + post("/second", "[]")), Status::done);
    bool keepAlive = false;
    EXPECT_EQ(feed.reader->takeRequest(&keepAlive).target, "/first");
    EXPECT_TRUE(feed.reader->hasBufferedBytes());
    ASSERT_EQ(feed.reader->start(), Status::done) << "the second request was lost";
    const RequestContext second = feed.reader->takeRequest(&keepAlive);
    EXPECT_EQ(second.target, "/second");
    EXPECT_EQ(second.body.view(), "[]");

    // A body's reads stop at its end: the request behind it stays with the caller.
    const std::string large(100 * 1024, 'l');
    const std::string fourth = post("/fourth", "{}");
    const std::string bytes = post("/third", large) + fourth;
    std::string_view rest = bytes;
    ASSERT_EQ(feed.reader->start(), Status::needMore);
    ASSERT_EQ(feed.reader->put(&rest), Status::done);
    EXPECT_EQ(rest, fourth);
    EXPECT_EQ(feed.reader->takeRequest(&keepAlive).body.view(), large);
    EXPECT_GT(feed.pool.total, large.size() / 2) << "no large read buffer: nothing shows the shrink";

    // Waiting for the next request, the reader holds no more than a header read, not the large one's room.
    EXPECT_FALSE(feed.reader->hasBufferedBytes());
    ASSERT_EQ(feed.reader->start(), Status::needMore);
    EXPECT_EQ(feed.reader->room().size(), kHeaderReadSize);
    EXPECT_EQ(feed.pool.total, allocationFootprint(kHeaderReadSize));
    EXPECT_EQ(feed.pool.total, feed.reader->heldBytes());
}

TEST(RequestReader, RefusedRequests)
{
    const std::string chunked = "POST /push HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row
    {
        const char* name;
        std::string bytes;
        Status status;
    };
    const std::vector<Row> rows = {
        {"declared length at the cap waits for the body", postHeader("/push", kCap), Status::needMore},
        {"declared length one past the cap", postHeader("/push", kCap + 1), Status::bodyTooLarge},
        {"a chunk at the cap waits for its bytes", chunked + "1000000\r\nabc", Status::needMore},
        {"a chunk one past the cap", chunked + "1000001\r\nabc", Status::bodyTooLarge},
        // Beast leaves these two unbounded: they are held to the header's limit.
        {"a chunk's size line at the header limit waits",
         chunked + "5;" + std::string(HttpStreamSocketServer::kMaxHeaderSize - 2, 'e'), Status::needMore},
        {"a chunk's size line one byte past it",
         chunked + "5;" + std::string(HttpStreamSocketServer::kMaxHeaderSize - 1, 'e'), Status::malformed},
        {"a trailer past the header limit",
         chunked + "0\r\nX: " + std::string(HttpStreamSocketServer::kMaxHeaderSize, 't'), Status::malformed},
        {"no HTTP", "\x16\x03\x01\x02 hello\r\n\r\n", Status::malformed},
        {"two lengths", post("/push", "{}", "Content-Length: 3\r\n"), Status::malformed},
        {"length and chunks", post("/push", "{}", "Transfer-Encoding: chunked\r\n"), Status::malformed},
        {"bad chunk size", chunked + "zz\r\n", Status::malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed;
        EXPECT_EQ(feed.put(row.bytes), row.status);
        EXPECT_EQ(feed.pool.total, feed.reader->heldBytes());
        // A header at its limit comes in a buffer that doubled to hold it; nothing is reserved for what a
        // request declares.
        EXPECT_LE(feed.pool.total, 4 * HttpStreamSocketServer::kMaxHeaderSize);
        feed.reader.reset();
        EXPECT_EQ(feed.pool.total, 0u);
    }
}

// A header of `size` bytes, its start line and the blank line after it included: fields of about 100 bytes
// (which the parser takes one by one as they come) or, `oneField`, a single one (which it takes only whole).
std::string headerOf(std::size_t size, bool oneField)
{
    std::string header = "POST /push HTTP/1.1\r\n";
    const std::size_t fieldSize = oneField ? size : 100;
    for (int i = 0; header.size() + 2 < size; ++i) {
        const std::string name = "X" + std::to_string(i) + ": ";
        const std::size_t left = size - 2 - header.size();
        // The last field takes what is left; none is left shorter than a field can be.
        const std::size_t length = left < 2 * fieldSize ? left : fieldSize;
        header += name + std::string(length - name.size() - 2, 'v') + "\r\n";
    }
    return header + "\r\n";
}

// The header's limit counts every byte of it, its start line and the fields the parser took in earlier reads
// included, however the reads cut it: a header of many small fields one byte past the limit once went
// through in reads of a header read's size (the parser's own limit counts only what it has not taken yet),
// and was refused whole. What the reader holds meanwhile stays near the limit.
TEST(RequestReader, TheHeaderLimitHoldsHoweverTheReadsCutIt)
{
    constexpr std::size_t kLimit = HttpStreamSocketServer::kMaxHeaderSize;
    struct Row
    {
        const char* name;
        std::string bytes;
        Status status;
    };
    const std::vector<Row> rows = {
        {"small fields at the limit", headerOf(kLimit, false), Status::done},
        {"small fields one byte past it", headerOf(kLimit + 1, false), Status::malformed},
        {"small fields far past it", headerOf(kLimit + 3000, false), Status::malformed},
        {"one field at the limit", headerOf(kLimit, true), Status::done},
        {"one field one byte past it", headerOf(kLimit + 1, true), Status::malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In reads of a header read's size (put() cuts them so), of 700 bytes, a byte at a time, and behind a
        // chunked request whose body's last read (of kReadBufferSize) brings most of the header with it.
        for (const std::size_t piece : {kHeaderReadSize, std::size_t(700), std::size_t(1), std::size_t(0)}) {
            SCOPED_TRACE(piece == 0 ? "behind a chunked request" : "pieces of " + std::to_string(piece));
            Feed feed;
            std::size_t mostHeld = 0;
            if (piece == 0) {
                ASSERT_EQ(feed.put("POST /first HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n"),
                          Status::needMore);
                ASSERT_GE(feed.reader->room().size(), kReadBufferSize);
                const std::string bytes = "0\r\n\r\n" + row.bytes;
                std::string_view rest = bytes;
                ASSERT_EQ(feed.reader->put(&rest), Status::done);
                bool keepAlive = false;
                ASSERT_EQ(feed.reader->takeRequest(&keepAlive).body.view(), "a");
                feed.status = feed.reader->start();
                feed.put(rest);
                mostHeld = feed.reader->heldBytes();
            } else {
                for (std::size_t begin = 0; begin < row.bytes.size() && feed.status == Status::needMore;
                     begin += piece) {
                    feed.put(std::string_view(row.bytes).substr(begin, piece));
                    mostHeld = std::max(mostHeld, feed.reader->heldBytes());
                }
            }
            EXPECT_EQ(feed.status, row.status);
            EXPECT_EQ(feed.pool.total, feed.reader->heldBytes());
            // The read buffer holds at most the limit in header bytes, in a buffer that doubled to hold it, and
            // the fields taken take some twice their size.
            EXPECT_LE(mostHeld, 6 * kLimit);
        }
    }
}

// A body in a coding other than chunked has no end the server knows: the request is refused as its header
// ends, before any of its body is taken (which was once taken as the next request).
TEST(RequestReader, TransferCodingsOtherThanChunkedAreRefusedAtTheHeader)
{
    const std::string body = "POST /push HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    struct Row
    {
        const char* name;
        std::string fields;
        Status status;
    };
    const std::vector<Row> rows = {
        {"chunked", "Transfer-Encoding: chunked\r\n", Status::needMore},
        {"chunked, in capitals and with spaces", "Transfer-Encoding:  CHUNKED \r\n", Status::needMore},
        {"gzip", "Transfer-Encoding: gzip\r\n", Status::unknownCoding},
        {"xchunked", "Transfer-Encoding: xchunked\r\n", Status::unknownCoding},
        {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", Status::unknownCoding},
        {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n", Status::unknownCoding},
        {"gzip, then chunked in a field of its own", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         Status::unknownCoding},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", Status::unknownCoding},
        {"no coding", "Transfer-Encoding: \r\n", Status::unknownCoding},
        {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n", Status::unknownCoding},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The header alone, and with what a peer that took the body for a request of its own would send
        // behind it (no chunk of a chunked body).
        for (const bool inOneRead : {false, true}) {
            if (inOneRead && row.status != Status::unknownCoding)
                continue;
            SCOPED_TRACE(inOneRead ? "with its body" : "the header alone");
            Feed feed;
            const std::string header = "POST /push HTTP/1.1\r\nHost: camera\r\n" + row.fields + "\r\n";
            EXPECT_EQ(feed.put(inOneRead ? header + body : header), row.status);
            if (row.status == Status::unknownCoding) {
                // Nothing more is taken, and no request handed out.
                EXPECT_EQ(feed.reader->heldBytes(), feed.pool.total);
                EXPECT_EQ(feed.put(body), Status::unknownCoding);
                bool keepAlive = true;
                EXPECT_TRUE(feed.reader->takeRequest(&keepAlive).method.empty());
                EXPECT_FALSE(keepAlive);
            }
        }
    }
}

// A client that asks for "100 Continue" waits for it before it sends the body (curl, for a second): the reader
// says so once, when the header is complete and nothing of the body has come, and then reads on.
TEST(RequestReader, AClientThatExpectsContinueIsToldToAnswerIt)
{
    const std::string body = "{}";
    struct Row
    {
        const char* name;
        std::string header;
        bool withBody;
        Status atHeader;
    };
    const std::vector<Row> rows = {
        {"expects it", postHeader("/push", 2, "Expect: 100-continue\r\n"), false, Status::continueExpected},
        {"in capitals", postHeader("/push", 2, "Expect: 100-Continue\r\n"), false, Status::continueExpected},
        {"chunked", "POST /push HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n", false,
         Status::continueExpected},
        {"sent its body without waiting", postHeader("/push", 2, "Expect: 100-continue\r\n"), true, Status::done},
        {"no body", postHeader("/push", 0, "Expect: 100-continue\r\n"), false, Status::done},
        {"HTTP/1.0, which may not ask", "POST /push HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n",
         false, Status::needMore},
        {"another expectation", postHeader("/push", 2, "Expect: something\r\n"), false, Status::needMore},
        {"no expectation", postHeader("/push", 2), false, Status::needMore},
        {"a body past the cap: refused, not asked for", postHeader("/push", kCap + 1, "Expect: 100-continue\r\n"),
         false, Status::bodyTooLarge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The header whole, and a byte at a time.
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(bytewise ? "byte by byte" : "whole");
            Feed feed;
            const std::string bytes = row.header + (row.withBody ? body : std::string());
            Status status = feed.status;
            int continues = 0;
            for (std::size_t begin = 0; begin < bytes.size(); begin += bytewise ? 1 : bytes.size()) {
                status = feed.put(std::string_view(bytes).substr(begin, bytewise ? 1 : bytes.size()));
                continues += status == Status::continueExpected ? 1 : 0;
            }
            EXPECT_EQ(status, row.atHeader);
            EXPECT_LE(continues, 1) << "asked more than once";
            if (row.atHeader != Status::continueExpected && row.atHeader != Status::needMore)
                continue;
            // Room for the body is made as for any, and the body read on as it comes.
            EXPECT_GT(feed.reader->room().size(), 0u);
            const bool chunked = row.header.find("chunked") != std::string::npos;
            EXPECT_EQ(feed.put(chunked ? "2\r\n{}\r\n0\r\n\r\n" : body), Status::done);
            bool keepAlive = false;
            EXPECT_EQ(feed.reader->takeRequest(&keepAlive).body.view(), body);
        }
    }
}

TEST(RequestReader, NothingBeyondThePoolsBoundIsHeld)
{
    constexpr std::size_t kKept = HttpStreamSocketServer::kHeldBytesKeptForSmallRequests;
    constexpr std::size_t kSmall = HttpStreamSocketServer::kMaxSmallBodySize;
    struct Row
    {
        const char* name;
        std::size_t bound;
        std::size_t body;
        Status status;
    };
    const std::vector<Row> rows = {
        {"a body within the bound", 8 * 1024, 4 * 1024, Status::done},
        {"a body that would pass it", 8 * 1024, 8 * 1024, Status::overHeldBytes},
        {"a header read that would pass it", 1000, 0, Status::overHeldBytes},
        {"a small body in what large ones leave", kKept + 64 * 1024, kSmall, Status::done},
        {"a large body within what they may take", kKept + 256 * 1024, 128 * 1024, Status::done},
        {"a large body past what they may take", kKept + 64 * 1024, kSmall + 1, Status::overHeldBytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Feed feed(row.bound);
        std::size_t mostHeld = feed.reader->heldBytes();
        const std::string bytes = post("/push", std::string(row.body, 'b'));
        // In pieces of a few hundred bytes, as a slow peer sends them.
        for (std::size_t begin = 0; begin < bytes.size() && feed.status == Status::needMore; begin += 300) {
            feed.put(std::string_view(bytes).substr(begin, 300));
            mostHeld = std::max(mostHeld, feed.reader->heldBytes());
            ASSERT_EQ(feed.pool.total, feed.reader->heldBytes());
        }
        EXPECT_EQ(feed.status, row.status);
        EXPECT_LE(mostHeld, row.bound);
        if (row.status == Status::overHeldBytes) {
            EXPECT_EQ(feed.put("more"), Status::overHeldBytes);
            EXPECT_EQ(feed.reader->heldBytes(), feed.pool.total);
        }
        feed.reader.reset();
        EXPECT_EQ(feed.pool.total, 0u);
    }
}

// Every bound from one that leaves nothing past the header read to one that holds the whole request: each
// byte held is counted before it is held, and none past the bound, whatever growth the bound cuts short.
TEST(RequestReader, AtEveryBoundTheCountIsWhatIsHeld)
{
    // 20 bytes: a room that the string library rounds up; 100: one that it does not.
    for (const std::size_t body : {20, 100}) {
        for (std::size_t bound = kHeaderReadSize; bound < kHeaderReadSize + 512; ++bound) {
            SCOPED_TRACE("body of " + std::to_string(body) + " bytes, bound " + std::to_string(bound));
            Feed feed(bound);
            feed.put(post("/push", std::string(body, 'b')));
            ASSERT_EQ(feed.pool.total, feed.reader->heldBytes());
            ASSERT_LE(feed.reader->heldBytes(), bound);
        }
    }
}

// The count is what the reader's blocks take from malloc, whatever holds them, and the pages of a large
// body's room: Beast's fields of a header of many small fields (each a block of its own, about 80 bytes for
// a field of a few), the read buffer, a body's room, and what a request taken leaves behind.
TEST(RequestReader, TheCountIsWhatTheReaderAllocated)
{
    if (!vorn::testing::AllocationCount::available())
        GTEST_SKIP() << "this build's allocator reports no allocations";
    std::string manyFields = "POST /push HTTP/1.1\r\nContent-Length: 100\r\n";
    for (int i = 0; manyFields.size() + 12 < HttpStreamSocketServer::kMaxHeaderSize; ++i)
        manyFields += "X" + std::to_string(i % 1000) + ": v\r\n";
    manyFields += "\r\n";
    const std::string chunked = "POST /push HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row
    {
        const char* name;
        std::string bytes;
        Status status;
    };
    const std::vector<Row> rows = {
        {"a header of small fields at the limit, its body not sent", manyFields, Status::needMore},
        {"1 MiB of a body that declares the cap", postHeader("/push", kCap) + std::string(1024 * 1024, 'b'),
         Status::needMore},
        {"a chunked body in its second chunk", chunked + "4000\r\n" + std::string(0x4000, 'c') + "\r\n8000\r\nabc",
         Status::needMore},
        {"a whole request and the start of the next", post("/push", "{}") + "POST /next HTTP/1.1\r\nX: y\r\n",
         Status::done},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HeldBytes pool;
        vorn::testing::AllocationCount count(&allocationFootprint);
        utils::MappedBlock::Watch pages;
        std::optional<RequestReader> reader(std::in_place, &pool);
        Status status = reader->start();
        std::string_view rest = row.bytes;
        while (status == Status::needMore && !rest.empty()) {
            std::string_view piece = rest.substr(0, 1500); // a read of what one TCP segment brings
            const std::size_t offered = piece.size();
            status = reader->put(&piece);
            rest.remove_prefix(offered - piece.size());
        }
        if (status == Status::done) {
            bool keepAlive = false;
            static_cast<void>(reader->takeRequest(&keepAlive)); // the caller's, freed here
            status = reader->start();
            status = reader->put(&rest);
        }
        const std::int64_t heldBlocks = count.heldBlocks();
        const std::int64_t heldFootprint = count.heldWeight() + pages.heldBytes();
        const std::size_t counted = pool.total;
        reader.reset();
        const std::int64_t leftBlocks = count.heldBlocks();
        count.stop();

        EXPECT_EQ(status, Status::needMore);
        EXPECT_GT(heldBlocks, 0);
        EXPECT_EQ(static_cast<std::int64_t>(counted), heldFootprint)
            << heldBlocks << " blocks, " << pages.heldBytes() << " bytes in pages";
        EXPECT_EQ(leftBlocks, 0) << "the reader left blocks behind";
        EXPECT_EQ(pages.heldBytes(), 0) << "the reader left pages behind";
        EXPECT_EQ(pool.total, 0u);
    }
}

// A body at the cap, read as a socket delivers it: its room is mapped once it is past kMappedFrom and grows
// without a copy of its bytes (the heap hands out no room for it, and the pages mapped, growth included,
// are the body's own), and its pages are the system's again when the request that holds it is dropped.
TEST(RequestReader, ALargeBodyGrowsInPagesWithoutACopyAndGivesThemBack)
{
    if (!vorn::testing::AllocationCount::available())
        GTEST_SKIP() << "this build's allocator reports no allocations";
    const std::string body(kCap, 'b');
    const std::string bytes = postHeader("/push", body.size()) + body;
    const std::size_t before = utils::MappedBlock::processBytes();
    HeldBytes pool;
    RequestReader reader(&pool);
    vorn::testing::AllocationCount count;
    utils::MappedBlock::Watch pages;
    ASSERT_EQ(reader.start(), Status::needMore);
    std::string_view rest = bytes;
    ASSERT_EQ(reader.put(&rest), Status::done);
    bool keepAlive = false;
    std::optional<RequestContext> request(reader.takeRequest(&keepAlive));
    const std::size_t handedOut = count.handedOutBytes();
    const std::size_t mapped = pages.mappedBytes();
    const std::size_t peak = pages.peakBytes();
    EXPECT_TRUE(request->body.isMapped());
    EXPECT_TRUE(request->body.view() == body) << "the body changed on the way";

    request.reset();
    count.stop();
    EXPECT_LT(handedOut, 1024 * 1024) << "the heap handed out room for the body";
    EXPECT_LE(mapped, kCap + utils::MappedBlock::pageSize()) << "pages were mapped for copies of the body";
    EXPECT_LE(peak, kCap + utils::MappedBlock::pageSize());
    EXPECT_EQ(pages.heldBytes(), 0) << "the body's pages were not given back";
    EXPECT_EQ(utils::MappedBlock::processBytes(), before);
    EXPECT_EQ(pool.total, reader.heldBytes());
}

} // namespace
} // namespace vorn::network::http::detail
