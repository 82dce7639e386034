// LprMonitor's readers and writer of the camera's bytes: the packets, the login reply and packet, the chunk
// walk of a plate packet's payload and the plate record.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
#include <vorn/utils/assert.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/utils/monotonic_time.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/lpr_monitor.h>

#include "larkspur_test_support.h"
#include "lpr_test_bytes.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using namespace test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::utils::AssertionCapture;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;

// Turns captured log lines into std::string, keeping their order, so that gmock's string matchers
// and ElementsAre of plain literals can compare them.
std::vector<std::string> toStd(const QStringList& texts)
{
    std::vector<std::string> result;
    for (const QString& text : texts)
        result.push_back(text.toStdString());
    return result;
}

// Bytes in a heap block of exactly their size, so that AddressSanitizer catches a read past the range.
class ExactBytes
{
public:
    // The block holds exactly bytes.size() bytes and no terminator, so any read past view()'s end
    // leaves the allocation. An empty string gives a zero-length block and an empty view.
    explicit ExactBytes(const std::string& bytes)
        : m_size(bytes.size())
        , m_data(std::make_unique<char[]>(bytes.size()))
    {
        std::copy(bytes.begin(), bytes.end(), m_data.get());
    }
    // The view borrows m_data and is valid only while this object lives; each test uses it within
    // the same scope.
    std::string_view view() const { return {m_data.get(), m_size}; }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_data;
};

// The exact log lines the readers write when they refuse a packet. A row that expects one of them
// also expects no other line.
constexpr char kInvalidHeader[] = "Invalid login reply header";
constexpr char kNoEndMarker[] = "Packet End marker not found at desired position";

// Each row feeds parsePacket the bytes and the packet type the caller expects. The total size is
// the 8-byte header plus L, and L counts the payload and the 2-byte end marker. So "L=2" gives 10
// bytes with an empty payload, and the row with L=100 needs 108 bytes and asks for more while only
// 50 are there.
TEST(LprPacketReader, PacketTable)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        LprPacketType expectedType;
        ParseStatus status;
        // The bytes the packet takes on ok, the bytes needed before it can be read on needMoreData
        // (8 when even the header is short), and 0 on error.
        uint64_t totalSize;
        std::string payload;
        std::vector<std::string> logs;
    };
    const std::string reply = R"({"result":200})";
    // L is accepted up to 18662400 and refused one past it and at the uint32 maximum, before any
    // payload arrives. A second packet behind the first is not consumed: totalSize 12 covers only
    // "ab" plus its header and marker.
    const Row rows[] = {
        {"7 bytes", std::string(7, '\xFF'), LprPacketType::kMetadata, ParseStatus::needMoreData, 8, "", {}},
        {"header of L=100 and 50 bytes",
         packetBytes(kMetadataType, "", 100).substr(0, 8) + std::string(42, 'x'),
         LprPacketType::kMetadata,
         ParseStatus::needMoreData,
         108,
         "",
         {}},
        {"L=2: empty payload", packetBytes(kMetadataType, ""), LprPacketType::kMetadata, ParseStatus::ok, 10, "", {}},
        {"payload",
         packetBytes(kLoginReplyType, reply),
         LprPacketType::kLoginReply,
         ParseStatus::ok,
         reply.size() + 10,
         reply,
         {}},
        {"a second packet behind is left alone",
         packetBytes(kMetadataType, "ab") + packetBytes(kMetadataType, "cd"),
         LprPacketType::kMetadata,
         ParseStatus::ok,
         12,
         "ab",
         {}},
        {"L=1",
         packetBytes(kMetadataType, "", 1),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"L=0",
         packetBytes(kMetadataType, "", 0),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"L at the limit waits for the whole packet",
         packetBytes(kMetadataType, "", 18662400).substr(0, 8),
         LprPacketType::kMetadata,
         ParseStatus::needMoreData,
         18662408,
         "",
         {}},
        {"L one past the limit",
         packetBytes(kMetadataType, "", 18662401).substr(0, 8),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"L at the uint32 maximum",
         packetBytes(kMetadataType, "", 0xFFFFFFFF).substr(0, 8),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"bad start marker",
         packetBytes(kMetadataType, "", 2, 0xFFDD, 0xCCFE),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"type 0x0801", packetBytes(0x0801, ""), LprPacketType::kMetadata, ParseStatus::error, 0, "", {kInvalidHeader}},
        {"login request where metadata is expected",
         packetBytes(kLoginRequestType, ""),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"metadata where the login reply is expected",
         packetBytes(kMetadataType, ""),
         LprPacketType::kLoginReply,
         ParseStatus::error,
         0,
         "",
         {kInvalidHeader}},
        {"end marker missing",
         packetBytes(kMetadataType, "abc", 5, 0xFFDE),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kNoEndMarker}},
        {"L shorter than the payload puts the marker elsewhere",
         packetBytes(kMetadataType, "abc", 4),
         LprPacketType::kMetadata,
         ParseStatus::error,
         0,
         "",
         {kNoEndMarker}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // At verbose level every line of every level is captured, so ElementsAreArray also proves
        // that no extra line was written. A fresh capture per row keeps the rows' lines apart.
        LogCapture logs(Level::verbose);
        const ExactBytes bytes(row.bytes);
        const LprParseResult result = LprMonitor::parsePacket(nullptr, bytes.view(), row.expectedType);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.totalSize, row.totalSize);
        EXPECT_EQ(result.payload, row.payload);
        EXPECT_THAT(toStd(logs.logger().texts()), ElementsAreArray(row.logs));
    }
}

// The code is read from a number, or from the leading digits of a text after blanks and a sign,
// and saturates at the int32 range. A missing member, a boolean or a text without digits gives
// code 0, and only 200 is accepted. A reply that is not a JSON object fails with the parser's
// message.
TEST(LprPacketReader, LoginReplyTable)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        ParseStatus status;
        std::optional<std::string> failure; //< The level-5 line of a refusal.
    };
    // Wraps a JSON text in a login-reply packet with the right L and markers, so each row varies
    // only the JSON.
    const auto reply = [](const std::string& json) { return packetBytes(kLoginReplyType, json); };
    const Row rows[] = {
        {"number 200", reply(R"({"result":200})"), ParseStatus::ok, {}},
        {"text 200", reply(R"({"result":"200"})"), ParseStatus::ok, {}},
        {"text 200 OK: leading digits", reply(R"({"result":"200 OK"})"), ParseStatus::ok, {}},
        {"text with blanks and a sign", reply(R"({"result":" +200x"})"), ParseStatus::ok, {}},
        {"other members ignored", reply(R"({"msg":"fine","result":200.7})"), ParseStatus::ok, {}},
        {"number 401", reply(R"({"result":401})"), ParseStatus::error, "HTTP code 401 (401 Unauthorized)"},
        {"empty object: code 0", reply("{}"), ParseStatus::error, "HTTP code 0 (0)"},
        {"boolean result: code 0", reply(R"({"result":true})"), ParseStatus::error, "HTTP code 0 (0)"},
        {"text without digits", reply(R"({"result":"OK"})"), ParseStatus::error, "HTTP code 0 (0)"},
        {"huge text saturates", reply(R"({"result":"99999999999999999999"})"), ParseStatus::error,
         "HTTP code 2147483647 (2147483647)"},
        {"huge negative text saturates", reply(R"({"result":"-99999999999999999999"})"), ParseStatus::error,
         "HTTP code -2147483648 (-2147483648)"},
        {"array", reply("[200]"), ParseStatus::error, "Login response parsing failed with error "},
        {"incomplete header", reply("{}").substr(0, 5), ParseStatus::needMoreData, {}},
        {"metadata packet instead", packetBytes(kMetadataType, "{}"), ParseStatus::error, kInvalidHeader},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture logs(Level::debug); // Leaves out the level-6 dump of the reply.
        const ExactBytes bytes(row.bytes);
        const LprParseResult result = LprMonitor::parseLoginReply(nullptr, bytes.view());
        EXPECT_EQ(result.status, row.status);
        // The expected total size follows from the status: the whole packet on ok, the 8 header
        // bytes on needMoreData (e.g. the 5-byte "incomplete header"), and 0 on error. The payload
        // stays empty in every case.
        EXPECT_EQ(result.totalSize, row.status == ParseStatus::ok             ? row.bytes.size()
                                    : row.status == ParseStatus::needMoreData ? 8
                                                                              : 0);
        EXPECT_TRUE(result.payload.empty());
        if (row.failure)
            EXPECT_THAT(toStd(logs.logger().texts()), ElementsAre(*row.failure));
        else
            EXPECT_THAT(toStd(logs.logger().texts()), IsEmpty());
    }
}

// At verbose level the reply's dump comes first, then the failure line.
TEST(LprPacketReader, LoginReplyNotJsonNamesTheParserError)
{
    LogCapture logs(Level::verbose);
    const std::string bytes = packetBytes(kLoginReplyType, "result=200");
    EXPECT_EQ(LprMonitor::parseLoginReply(nullptr, bytes).status, ParseStatus::error);
    EXPECT_THAT(
        toStd(logs.logger().texts()),
        ElementsAre("Login response: result=200", ::testing::StartsWith("Login response parsing failed with error ")));
    // The failure line must be longer than its fixed prefix, so it carries the JSON parser's own
    // error text.
    const QString failure = logs.logger().texts().at(1);
    EXPECT_GT(failure.size(), QString("Login response parsing failed with error ").size());
}

// A reply of the largest payload L allows (the limit less the 2-byte end marker), made of ",0"
// items. Such a reply costs the JSON reader the most memory per byte.
TEST(LprPacketReader, ALoginReplyBeyondTheBudgetOfItsSizeIsRefusedAndCostsAtMostTheBudget)
{
    const std::string reply = larkspur_test::tinyValuesJson(kMaxLprPacketLength - 2);
    const ExactBytes bytes(packetBytes(kLoginReplyType, reply));
    LogCapture logs(Level::debug);
    vorn::testing::AllocationCount count;
    EXPECT_EQ(LprMonitor::parseLoginReply(nullptr, bytes.view()).status, ParseStatus::error);
    count.stop();
    // The peak heap use during the parse must stay within the budget InputBudget derives from the
    // reply's size.
    EXPECT_LE(count.peakBytes(), vorn::utils::InputBudget::forInput(reply.size()).maxBytes());
    EXPECT_THAT(toStd(logs.logger().texts()),
                ElementsAre(AllOf(::testing::StartsWith("Login response parsing failed with error JSON parse error"),
                                  HasSubstr(": memory beyond its budget of "))));
    // Comes after the checks, so the status and log checks run in every build.
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(LprPacketWriter, LoginPacket)
{
    // The literal is split after "\xA9" because a hex escape swallows every following hex digit:
    // "\xA9cret" would read "\xA9c" as one escape.
    const vorn::BasicBuffer<char> packet = LprMonitor::makeLoginPacket("admin", "s\xC3\xA9"
                                                                                "cret");
    const std::string json = "{\"id\":\"admin\",\"password\":\"s\xC3\xA9"
                             "cret\"}";
    EXPECT_EQ(packet.toStdString(), packetBytes(kLoginRequestType, json));

    // A 4-byte payload: L = 6, 14 bytes, the end marker at bytes 12 and 13.
    const vorn::BasicBuffer<char> small = writeLprPacket(LprPacketType::kLoginRequest, "abcd");
    EXPECT_EQ(small.toStdString(), std::string("\xFF\xCC\x01\x00\x06\x00\x00\x00"
                                               "abcd\xDD\xFF",
                                               14));
}

// A chunk header is valid only for the metadata and image types, with a size from 1 up to that
// type's maximum (238 and 6220800). Zero, one past the maximum and any other type are refused.
TEST(LprChunkHeader, ValidityTable)
{
    struct Row
    {
        const char* name;
        uint32_t type;
        uint32_t size;
        bool valid;
    };
    const Row rows[] = {
        {"metadata 1", kMetadataChunkType, 1, true},
        {"metadata 238", kMetadataChunkType, 238, true},
        {"metadata 239", kMetadataChunkType, 239, false},
        {"metadata 0", kMetadataChunkType, 0, false},
        {"image 1", kImageChunkType, 1, true},
        {"image 6220800", kImageChunkType, 6220800, true},
        {"image 6220801", kImageChunkType, 6220801, false},
        {"image 0", kImageChunkType, 0, false},
        {"other type", 0x33FF0000, 10, false},
        {"type zero", 0, 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidChunkHeader({row.type, row.size}), row.valid);
        // The same row read from 8 bytes: the type, then the size, each 4 bytes little-endian.
        // This shows that readChunkHeader and isValidChunkHeader agree.
        EXPECT_EQ(isValidChunkHeader(readChunkHeader(littleEndian(row.type, 4) + littleEndian(row.size, 4))),
                  row.valid);
    }
}

// What a walk produced, in a form a table can state: each record's plate number and image bodies.
struct RecordSummary
{
    std::string plateNumber;
    std::vector<std::string> images;
    friend bool operator==(const RecordSummary&, const RecordSummary&) = default;
    // Lets gtest print a mismatch as the plate number and image count rather than as raw bytes.
    friend void PrintTo(const RecordSummary& r, std::ostream* os)
    {
        *os << r.plateNumber << " with " << r.images.size() << " images";
    }
};

// Copies each image's bytes into a string, so the walk's records compare with the table's literal
// image bodies.
std::vector<RecordSummary> summarize(const std::vector<PlateRecord>& records)
{
    std::vector<RecordSummary> result;
    for (const PlateRecord& record : records) {
        RecordSummary summary{record.plateNumber, {}};
        for (const auto& image : record.images)
            summary.images.emplace_back(image.begin(), image.end());
        result.push_back(summary);
    }
    return result;
}

// A metadata chunk holding a plate record with TestPlate's defaults and only the plate number set.
std::string metadataChunk(const std::string& plateNumber)
{
    TestPlate plate;
    plate.plateNumber = plateNumber;
    return chunkBytes(kMetadataChunkType, plateRecordBytes(plate));
}

std::string imageChunk(const std::string& body)
{
    return chunkBytes(kImageChunkType, body);
}

// The walk hands each image to the latest record, skips an image that comes before any record, and
// keeps at most two images per record. Records past kMaxRecordsPerPacket are dropped with one log
// line. Any invalid chunk header drops every record, even those read before it. Stray bytes after
// the last chunk keep the records but are reported and logged.
TEST(LprChunkWalk, Table)
{
    struct Row
    {
        const char* name;
        std::string payload;
        ChunkWalkStatus status;
        std::vector<RecordSummary> records;
        std::vector<std::string> logs;
        // Each condition is matched as a substring of one captured assertion report, in order, and
        // the report count must equal the list's.
        std::vector<std::string> reports; //< Conditions of the reported assertions.
    };
    // The most records a packet gives, each with an image, and a record past them with its own image.
    std::string bound;
    std::vector<RecordSummary> boundRecords;
    for (std::size_t i = 0; i < kMaxRecordsPerPacket; ++i) {
        const std::string number = "P" + std::to_string(i);
        bound += metadataChunk(number) + imageChunk("jpeg" + std::to_string(i));
        boundRecords.push_back({number, {"jpeg" + std::to_string(i)}});
    }
    // Sizes in the "many images" row below: seven77 is 7, 3rd is 3, nine99999 is 9, 4th is 3 and
    // 22 is 2. The two smallest are 22 and the earlier 3-byte one, 3rd. They are kept in arrival
    // order, as 3rd then 22. The "last chunk" row cuts the image chunk to its 8-byte header and 4
    // body bytes, so the image is "abcd". The 8 zero bytes of its row are a header's length, yet
    // they count as a remainder.
    const std::string past = metadataChunk("LATE") + imageChunk("late");
    const Row rows[] = {
        {"empty payload", "", ChunkWalkStatus::complete, {}, {}, {}},
        {"records at the bound", bound, ChunkWalkStatus::complete, boundRecords, {}, {}},
        {"one record past the bound is dropped with its image",
         bound + past,
         ChunkWalkStatus::complete,
         boundRecords,
         {"Metadata packet holds 65 plate records; the 1 past the first 64 are dropped"},
         {}},
        {"a bad chunk header past the bound still drops every record",
         bound + past + chunkBytes(0x33FF0000, "x"),
         ChunkWalkStatus::invalidChunkHeader,
         {},
         {"Invalid chunk header"},
         {}},
        {"record with two images in arrival order",
         metadataChunk("A1") + imageChunk("first") + imageChunk("2nd"),
         ChunkWalkStatus::complete,
         {{"A1", {"first", "2nd"}}},
         {},
         {}},
        {"of many images the two smallest stay, in arrival order; the earlier of equal ones",
         metadataChunk("A1") + imageChunk("seven77") + imageChunk("3rd") + imageChunk("nine99999") + imageChunk("4th") +
             imageChunk("22"),
         ChunkWalkStatus::complete,
         {{"A1", {"3rd", "22"}}},
         {},
         {}},
        {"images go to the most recent record",
         metadataChunk("A1") + imageChunk("a") + metadataChunk("B2") + imageChunk("b") + imageChunk("c"),
         ChunkWalkStatus::complete,
         {{"A1", {"a"}}, {"B2", {"b", "c"}}},
         {},
         {}},
        {"image before any record is skipped",
         imageChunk("lost") + metadataChunk("A1") + imageChunk("kept"),
         ChunkWalkStatus::complete,
         {{"A1", {"kept"}}},
         {"Unexpected image chunk before metadata chunk"},
         {}},
        {"bad chunk header after two records drops both",
         metadataChunk("A1") + metadataChunk("B2") + chunkBytes(kMetadataChunkType, std::string(239, 'x')),
         ChunkWalkStatus::invalidChunkHeader,
         {},
         {"Invalid chunk header"},
         {}},
        {"zero-size chunk",
         metadataChunk("A1") + imageChunk("") + imageChunk("x"),
         ChunkWalkStatus::invalidChunkHeader,
         {},
         {"Invalid chunk header"},
         {}},
        {"unknown chunk type",
         metadataChunk("A1") + chunkBytes(0x33FF0000, "x"),
         ChunkWalkStatus::invalidChunkHeader,
         {},
         {"Invalid chunk header"},
         {}},
        {"5 stray bytes: records before them kept",
         metadataChunk("A1") + imageChunk("a") + "12345",
         ChunkWalkStatus::unexpectedRemainder,
         {{"A1", {"a"}}},
         {"Unexpected remainder 5 bytes"},
         {"(data.empty())"}},
        {"8 stray bytes",
         metadataChunk("A1") + std::string(8, '\0'),
         ChunkWalkStatus::unexpectedRemainder,
         {{"A1", {}}},
         {"Unexpected remainder 8 bytes"},
         {"(data.empty())"}},
        {"last chunk claims more than is left: it takes the rest",
         metadataChunk("A1") + imageChunk("abcdef").substr(0, 8 + 4),
         ChunkWalkStatus::chunkPastEnd,
         {{"A1", {"abcd"}}},
         {},
         {"(buffer.size() >= size)"}},
    };
    // Each row gets its own log and assertion captures, so the expected lists are that row's
    // alone.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture logs(Level::verbose);
        AssertionCapture assertions(false);
        const ExactBytes payload(row.payload);
        // ExactBytes makes a chunk read past the payload's end visible to AddressSanitizer.
        const LprChunkWalk walk = LprMonitor::parseChunks(nullptr, payload.view());
        EXPECT_EQ(walk.status, row.status);
        EXPECT_EQ(summarize(walk.records), row.records);
        EXPECT_THAT(toStd(logs.logger().texts()), ElementsAreArray(row.logs));
        std::vector<::testing::Matcher<std::string>> reports;
        for (const std::string& condition : row.reports)
            reports.push_back(HasSubstr(condition));
        EXPECT_THAT(toStd(assertions.reports()), ElementsAreArray(reports));
    }
}

// Every chunk but the last two is an image before any record, so all of them are skipped. Only
// LAST and its jpeg must come out.
TEST(LprChunkWalk, LargestPayloadOfTinyChunksIsWalkedOnce)
{
    // The largest payload a packet can carry, cut into two million 1-byte image chunks: a walk that moved
    // the rest of the payload for every chunk would copy terabytes here.
    const std::size_t maxPayload = kMaxLprPacketLength - kLprEndMarkerSize;
    const std::string tail = metadataChunk("LAST") + imageChunk("jpeg");
    // An image chunk of one byte is 9 bytes: an 8-byte header and the body. Dividing and rounding
    // down keeps the payload, tail included, within maxPayload.
    const std::size_t tinyChunks = (maxPayload - tail.size()) / 9;
    std::string payload;
    payload.reserve(tinyChunks * 9 + tail.size());
    const std::string tiny = imageChunk("x");
    for (std::size_t i = 0; i < tinyChunks; ++i)
        payload += tiny;
    payload += tail;
    // Checks that the payload fits a single packet, so the test measures what a real packet can
    // bring.
    ASSERT_LE(payload.size(), maxPayload);

    LogCapture logs(Level::info); // The skipped chunks' level-5 lines are not built.
    const LprChunkWalk walk = LprMonitor::parseChunks(nullptr, payload);
    EXPECT_EQ(walk.status, ChunkWalkStatus::complete);
    EXPECT_EQ(summarize(walk.records), (std::vector<RecordSummary>{{"LAST", {"jpeg"}}}));
}

// The largest payload a packet can carry, cut into the smallest plate records (a plate number of one
// character): 148 000 of them, three packets each for the server. The walk reads the first records up to the
// bound and steps over the rest, at a cost far below the payload's own size.
TEST(LprChunkWalk, LargestPayloadOfTinyRecordsGivesOnlyTheBound)
{
    const std::size_t maxPayload = kMaxLprPacketLength - kLprEndMarkerSize;
    const std::string tiny = metadataChunk("X");
    std::string payload;
    payload.reserve(maxPayload);
    while (payload.size() + tiny.size() <= maxPayload)
        payload += tiny;
    // Exact, because the payload holds only whole copies of the tiny chunk.
    const std::size_t records = payload.size() / tiny.size();

    LogCapture logs(Level::debug);
    vorn::testing::AllocationCount meter;
    const LprChunkWalk walk = LprMonitor::parseChunks(nullptr, payload);
    meter.stop();

    EXPECT_EQ(walk.status, ChunkWalkStatus::complete);
    EXPECT_EQ(walk.records.size(), kMaxRecordsPerPacket);
    EXPECT_EQ(walk.recordsDropped, records - kMaxRecordsPerPacket);
    EXPECT_EQ(logs.logger().texts().size(), 1);
    // The bound is far below the payload's size, so the skipped records are stepped over without
    // being copied.
    EXPECT_LE(meter.handedOutBytes(), 64 * 1024U);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// Each packet yields two assertion failures: the 5 stray bytes, and a plate box with y1 above y2.
// Per condition, two plain reports and one marked report are expected, then silence, so six
// reports in all out of fifty packets.
TEST(LprChunkWalk, ACameraThatRepeatsAFaultCostsABoundedNumberOfReportsPerWindow)
{
    // Limit 3 in a window of 60 s: every packet ends in 5 stray bytes and carries a record whose plate
    // box is upside down; each fault is reported three times, the third marked, then no more.
    const larkspur_test::ScopedLogLimiter limiter(3, 60);
    // The fake clock never advances, so all fifty packets fall within one 60 s window of the
    // limiter.
    vorn::utils::FakeMonotonicTime clock(std::chrono::seconds(1000));
    AssertionCapture assertions(false);
    TestPlate plate;
    plate.y1 = 500;
    plate.y2 = 100;
    const std::string payload = chunkBytes(kMetadataChunkType, plateRecordBytes(plate)) + "12345";
    // The reversed box is reported but the record is still returned.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(LprMonitor::parseChunks(nullptr, payload).records.size(), 1U);

    std::vector<std::string> reports = toStd(assertions.reports());
    for (const char* condition : {"(data.empty())", "(metadata.fields2.y1 <= metadata.fields2.y2)"}) {
        SCOPED_TRACE(condition);
        int plain = 0;
        int marked = 0;
        for (const std::string& report : reports) {
            // A report counts as marked when it carries the limiter's prefix, and as plain
            // otherwise.
            if (report.find(condition) != std::string::npos)
                ++(report.starts_with("TOO MANY SIMILAR MESSAGES: ASSERTION FAILED: ") ? marked : plain);
        }
        EXPECT_EQ(plain, 2);
        EXPECT_EQ(marked, 1);
    }
    // Fails if either condition's later reports, or any other report, got through the limiter.
    EXPECT_EQ(reports.size(), 6U);
}

// Every field of both parts survives the round trip through plateRecordBytes and parsePlateRecord
// without an assertion.
TEST(LprPlateRecordReader, Fields)
{
    TestPlate plate;
    // A negative value shows the timestamp is read as a signed number.
    plate.timestampMs = -1234567890123;
    plate.vehicleColor = 3;
    plate.plateColor = 8;
    plate.speed = 0xBEEF;
    plate.imageCount = 2;
    plate.direction = 1;
    plate.country = "NL";
    plate.plateNumber = "XY-99-ZZ";
    plate.vehicleKind = 4;
    plate.plateConfidence = 0.875F;
    plate.plateType = 2;
    plate.frameWidth = 2560;
    plate.frameHeight = 1440;
    plate.x1 = 10;
    plate.y1 = 20;
    plate.x2 = 300;
    plate.y2 = 400;

    AssertionCapture assertions(false);
    const ExactBytes body(plateRecordBytes(plate));
    const PlateRecord record = LprMonitor::parsePlateRecord(body.view());
    EXPECT_EQ(record.fields1.timestampMs(), plate.timestampMs);
    EXPECT_EQ(record.fields1.vehicleColor(), 3);
    EXPECT_EQ(record.fields1.plateColor(), 8);
    EXPECT_EQ(record.fields1.speed(), 0xBEEF);
    EXPECT_EQ(record.fields1.imageCount(), 2);
    EXPECT_EQ(record.fields1.direction(), 1);
    EXPECT_EQ(record.fields1.country(), "NL");
    EXPECT_EQ(record.plateNumber, "XY-99-ZZ");
    EXPECT_EQ(record.fields2.vehicleKind(), 4);
    EXPECT_EQ(record.fields2.plateConfidence(), 0.875F);
    EXPECT_EQ(record.fields2.plateType(), 2);
    EXPECT_EQ(record.fields2.frameWidth(), 2560);
    EXPECT_EQ(record.fields2.frameHeight(), 1440);
    EXPECT_EQ(record.fields2.x1(), 10);
    EXPECT_EQ(record.fields2.y1(), 20);
    EXPECT_EQ(record.fields2.x2(), 300);
    EXPECT_EQ(record.fields2.y2(), 400);
    EXPECT_TRUE(record.images.empty());
    // The images vector is empty but has room for imageCount images, so appending the two later
    // ones does not reallocate.
    EXPECT_GE(record.images.capacity(), 2U);
    EXPECT_THAT(toStd(assertions.reports()), IsEmpty());
}

// A country of 32 characters is read in full, with no terminator in the record. An empty country
// reads as empty.
TEST(LprPlateRecordReader, CountryField)
{
    TestPlate plate;
    plate.country = std::string(32, 'C');
    EXPECT_EQ(LprMonitor::parsePlateRecord(plateRecordBytes(plate)).fields1.country(), std::string(32, 'C'));
    plate.country = "";
    EXPECT_EQ(LprMonitor::parsePlateRecord(plateRecordBytes(plate)).fields1.country(), "");
}

// The reader reports faults as assertions and keeps what it read. Stray bytes and a reversed box
// leave the record whole. A cut body keeps the fields read so far and leaves the rest zero or
// empty: frameWidth is 1920 only when the second part is whole.
TEST(LprPlateRecordReader, ChecksTable)
{
    struct Row
    {
        const char* name;
        std::string body;
        std::vector<std::string> reports;
        std::string plateNumber;
        uint16_t frameWidth; //< A field of the second part: zero when the body stops before it.
    };
    TestPlate plate;
    plate.plateNumber = "AB1";
    // A copy that differs from plate only in its box, with both x2 < x1 and y2 < y1.
    TestPlate reversed = plate;
    reversed.x1 = 50;
    reversed.x2 = 40;
    reversed.y1 = 60;
    reversed.y2 = 30;
    const std::string whole = plateRecordBytes(plate);
    // Cut at 81 bytes, the plate number comes out as its first character, "A". Cut at 50 bytes,
    // not even the first part is complete, and the plate number is empty.
    const Row rows[] = {
        {"whole record", whole, {}, "AB1", 1920},
        {"two stray bytes behind it", whole + "zz", {"(data.empty())"}, "AB1", 1920},
        {"x2 < x1 and y2 < y1 kept",
         plateRecordBytes(reversed),
         {"(metadata.fields2.x1 <= metadata.fields2.x2)", "(metadata.fields2.y1 <= metadata.fields2.y2)"},
         "AB1",
         1920},
        {"second part cut short", whole.substr(0, 80 + 3 + 18), {"(buffer.size() >= size)"}, "AB1", 0},
        {"plate number cut short", whole.substr(0, 81), {"(buffer.size() >= size)"}, "A", 0},
        {"first part cut short", whole.substr(0, 50), {"(buffer.size() >= size)"}, "", 0},
        {"empty body", "", {"(buffer.size() >= size)"}, "", 0},
    };
    // ExactBytes makes a read past a cut body visible to AddressSanitizer, and fresh assertion
    // captures keep each row's reports apart.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AssertionCapture assertions(false);
        const ExactBytes body(row.body);
        const PlateRecord record = LprMonitor::parsePlateRecord(body.view());
        EXPECT_EQ(record.plateNumber, row.plateNumber);
        EXPECT_EQ(record.fields2.frameWidth(), row.frameWidth);
        std::vector<::testing::Matcher<std::string>> reports;
        for (const std::string& condition : row.reports)
            reports.push_back(HasSubstr(condition));
        EXPECT_THAT(toStd(assertions.reports()), ElementsAreArray(reports));
    }
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
