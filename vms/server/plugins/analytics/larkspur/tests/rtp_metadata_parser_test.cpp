/*
 * Tests the RTP metadata parser against hand-built binary blobs. Helpers write an 8-byte blob
 * header and records big-endian, each record being a 12-byte record header followed by its data.
 * The fixture feeds each blob through `parseMetadata` in an exact-size heap copy and gathers every
 * object packet sent, the failed-check reports and the log lines. Table tests cover object types,
 * box bounds and malformed or truncated records, including what happens when a failed check is
 * answered true. A derived fixture with a fake monotonic clock checks that track ids follow object
 * numbers, that tracks stay at kMaxTracks by dropping the one seen longest ago, and when the
 * expiry pass runs.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vorn/sdk/analytics/i_metadata.h>
#include <vorn/sdk/analytics/i_metadata_packet.h>
#include <vorn/utils/assert.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/utils/monotonic_time.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/device_agent.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/rtp_metadata_monitor.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/rtp_metadata_parser.h>

#include "larkspur_test_support.h"
#include <vorn/testing/allocation_count.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using larkspur_test::loggedCount;
using sdk::Ptr;
using sdk::Uuid;
using sdk::analytics::BoundingBox;
using sdk::analytics::IMetadataPacket;
using sdk::analytics::IObjectMetadata;
using sdk::analytics::IObjectMetadataPacket;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vorn::utils::AssertionCapture;
using vorn::utils::FakeMonotonicTime;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;
using namespace std::chrono_literals;

// The blob, written big-endian byte by byte from the layout tables, apart from the product's readers.
std::string bigEndian(uint64_t value, std::size_t width)
{
    // Fills from the last byte backwards: the i-th byte from the end takes bits 8*i to 8*i+7, so
    // bigEndian(0x1234, 2) gives 0x12 then 0x34, and bits above the width are dropped.
    std::string bytes(width, '\0');
    for (std::size_t i = 0; i < width; ++i)
        bytes[width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string blobHeader()
{
    // Eight bytes in all. The "5 bytes" row shows that a blob shorter than this fails the end
    // check, and the "header only" row shows that a header alone sends nothing and reports
    // nothing.
    return bigEndian(0x8000, 2) + "\x01\x02" + bigEndian(0x1234, 2) + bigEndian(0x5678, 2);
}

// Twelve bytes of record header, then `data` as given. `size` is written as passed, not computed
// from `data`, so rows can make it disagree with the bytes that follow. Start code 1 is the one
// the parser accepts; rows pass 2 or 7 to trip its start-code check.
std::string record(uint8_t eventId, uint8_t itemCount, uint32_t size, const std::string& data, uint16_t startCode = 1)
{
    return bigEndian(startCode, 2) + static_cast<char>(eventId) + static_cast<char>(itemCount) +
           bigEndian(0xDEADBEEF, 4) + bigEndian(size, 4) + data;
}

// The defaults give a person (type 1) whose box covers the lower right quarter of a 1920x1080
// frame, which the parser turns into {0.5, 0.5, 0.5, 0.5} as x, y, width and height.
struct TestObject
{
    uint32_t number = 42;
    uint32_t type = 1;
    uint16_t x1 = 960;
    uint16_t y1 = 540;
    uint16_t x2 = 1920;
    uint16_t y2 = 1080;
};

std::string objectBytes(const TestObject& object)
{
    // Each object is 24 bytes: the number, two filler words, the type, then the corners x1, y1, x2
    // and y2 as 16-bit values.
    return bigEndian(object.number, 4) + bigEndian(0x11111111, 4) + bigEndian(0x22222222, 4) +
           bigEndian(object.type, 4) + bigEndian(object.x1, 2) + bigEndian(object.y1, 2) + bigEndian(object.x2, 2) +
           bigEndian(object.y2, 2);
}

/** An event-id-5 record with a size that matches its objects. */
std::string objectList(const std::vector<TestObject>& objects, uint16_t width = 1920, uint16_t height = 1080)
{
    // The data opens with the 4-byte frame size. The record's size field counts 4-byte words, so
    // one object gives 4 + 24 = 28 bytes, a size of 7 and a 40-byte record.
    std::string data = bigEndian(width, 2) + bigEndian(height, 2);
    for (const TestObject& object : objects)
        data += objectBytes(object);
    // The item count is cast to one byte, so callers keep each list at 255 objects or fewer, as
    // numberedObjects does.
    return record(5, static_cast<uint8_t>(objects.size()), static_cast<uint32_t>(data.size() / 4), data);
}

struct SeenObject
{
    std::string typeId;
    Uuid trackId;
    BoundingBox box;
};

struct SeenPacket
{
    int64_t timestampUs = 0;
    int64_t durationUs = 0;
    int32_t flags = 0;
    std::vector<SeenObject> objects;
};

// Runs the parser over blobs held in heap blocks of their exact size, so that AddressSanitizer catches
// a read past a blob, and keeps what it sends.
class RtpParserFixture : public ::testing::Test
{
protected:
    // The default timestamp is 1 000 000 us; OnePersonInTheLowerRightQuarter passes its own to see
    // it come back in the packet.
    void parse(const std::string& blob, int64_t timestampUs = 1'000'000) { parseWith(parser, blob, timestampUs); }

    // Texts of the failed checks caught since the last clear, in the order they failed.
    std::vector<std::string> reports() const
    {
        std::vector<std::string> result;
        for (const QString& report : assertions.reports())
            result.push_back(report.toStdString());
        return result;
    }

    /** Runs `parser` over a blob held in a heap block of its exact size. */
    static void parseWith(RtpMetadataParser& parser, const std::string& blob, int64_t timestampUs = 1'000'000)
    {
        const auto bytes = std::make_unique<char[]>(blob.size());
        std::copy(blob.begin(), blob.end(), bytes.get());
        // The heap copy is freed when this returns.
        parser.parseMetadata(bytes.get(), static_cast<int32_t>(blob.size()), timestampUs);
    }

    /** Keeps the track ids of a packet's objects in `seen`. */
    void keepTrackIds(const Ptr<IMetadataPacket>& packet)
    {
        // Unlike `keep`, this does not check the cast; it serves as the sink of the row parsers in
        // PastTheTrackBoundTheTrackSeenLongestAgoGoesFirst.
        const auto objectPacket = sdk::queryInterface<IObjectMetadataPacket>(packet);
        for (int i = 0; i < objectPacket->itemCount(); ++i) {
            Uuid trackId;
            sdk::queryInterface<const IObjectMetadata>(sdk::toPtr(objectPacket->getItem(i)))->getTrackId(&trackId);
            seen.push_back(trackId);
        }
    }

    std::vector<SeenPacket> packets;
    std::vector<Uuid> seen;
    // Catches failed checks as reports instead of stopping the test. The answer it hands back to
    // each check, set per row through setResult in MalformedBlobTable, decides whether the parser
    // goes on past that check.
    AssertionCapture assertions{false};
    // Declared after the members its sink and checks use, so it is built after them and destroyed
    // before them.
    RtpMetadataParser parser{[this](const Ptr<IMetadataPacket>& packet) { keep(packet); }, "cam.local"};

private:
    void keep(const Ptr<IMetadataPacket>& packet)
    {
        const auto objectPacket = sdk::queryInterface<IObjectMetadataPacket>(packet);
        // A packet of any other kind fails the test here and is not recorded.
        ASSERT_TRUE(objectPacket);
        SeenPacket seen{objectPacket->timestampUs(), objectPacket->durationUs(), objectPacket->flags(), {}};
        for (int i = 0; i < objectPacket->itemCount(); ++i) {
            const auto item = sdk::queryInterface<const IObjectMetadata>(sdk::toPtr(objectPacket->getItem(i)));
            SeenObject object{item->typeId(), {}, {}};
            item->getTrackId(&object.trackId);
            item->getBoundingBox(&object.box);
            // Every object this parser sends is expected at full confidence.
            EXPECT_EQ(item->confidence(), 1.0F);
            seen.objects.push_back(object);
        }
        packets.push_back(seen);
    }
};

TEST_F(RtpParserFixture, OnePersonInTheLowerRightQuarter)
{
    LogCapture logs(Level::verbose);
    const std::string blob = blobHeader() + objectList({{.number = 42, .type = 1}});
    // 8 bytes of blob header plus one 40-byte list record.
    ASSERT_EQ(blob.size(), 48U);
    parse(blob, 1'234'567);

    ASSERT_EQ(packets.size(), 1U);
    EXPECT_EQ(packets[0].timestampUs, 1'234'567);
    EXPECT_EQ(packets[0].durationUs, 100'000);
    EXPECT_EQ(packets[0].flags, 1);
    ASSERT_EQ(packets[0].objects.size(), 1U);
    const SeenObject& person = packets[0].objects[0];
    EXPECT_EQ(person.typeId, "vorn.zodivadad.Person");
    EXPECT_EQ(person.box, (BoundingBox{0.5F, 0.5F, 0.5F, 0.5F}));
    EXPECT_FALSE(person.trackId.isNull());
    EXPECT_THAT(reports(), IsEmpty());

    // Renders the 16 track-id bytes as decimal numbers joined by ", ", the form the parser's log
    // line uses.
    QString bytes;
    for (std::size_t i = 0; i < person.trackId.bytes.size(); ++i)
        bytes += (i ? ", " : "") + QString::number(person.trackId.bytes[i]);
    const auto records = logs.logger().records();
    // At verbose level a well-formed list logs only this one line.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, "Sent track 42 uuid { " + bytes + " } type vorn.zodivadad.Person");
    // The parser's log tag ends with the host passed to its constructor.
    EXPECT_TRUE(records[0].tag.endsWith(", cam.local)")) << records[0].tag.toStdString();
}

TEST_F(RtpParserFixture, ObjectTable)
{
    struct Row
    {
        const char* name;
        TestObject object;
        std::optional<std::string> typeId; //< None: dropped.
        BoundingBox box;
        std::vector<std::string> reports;
    };
    // Dropped rows expect no packet at all, since a list left empty sends none. Only the unknown
    // type raises a check report; the bad boxes are dropped without one.
    const Row rows[] = {
        {"vehicle", {.type = 2}, "vorn.zodivadad.Vehicle", {0.5F, 0.5F, 0.5F, 0.5F}, {}},
        {"unknown type", {.type = 3}, {}, {}, {"(false) Unknown object type"}},
        {"zero-size box at the origin",
         {.x1 = 0, .y1 = 0, .x2 = 0, .y2 = 0},
         "vorn.zodivadad.Person",
         {0, 0, 0, 0},
         {}},
        {"whole frame", {.x1 = 0, .y1 = 0, .x2 = 1920, .y2 = 1080}, "vorn.zodivadad.Person", {0, 0, 1, 1}, {}},
        {"x2 < x1", {.x1 = 100, .x2 = 50}, {}, {}, {}},
        {"y2 < y1", {.y1 = 100, .y2 = 50}, {}, {}, {}},
        {"right edge beyond the frame", {.x2 = 1921}, {}, {}, {}},
        {"bottom edge beyond the frame", {.y2 = 1081}, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture's parser and collections live across all rows, so the packets and reports
        // are cleared per row.
        packets.clear();
        assertions.clear();
        parse(blobHeader() + objectList({row.object}));
        if (row.typeId) {
            ASSERT_EQ(packets.size(), 1U);
            ASSERT_EQ(packets[0].objects.size(), 1U);
            EXPECT_EQ(packets[0].objects[0].typeId, *row.typeId);
            EXPECT_EQ(packets[0].objects[0].box, row.box);
        } else {
            EXPECT_THAT(packets, IsEmpty());
        }
        std::vector<::testing::Matcher<std::string>> expected;
        for (const std::string& report : row.reports)
            expected.push_back(HasSubstr(report));
        EXPECT_THAT(reports(), ElementsAreArray(expected));
    }
}

TEST_F(RtpParserFixture, MalformedBlobTable)
{
    // A 40-byte list of one person, placed after a faulty record to see whether the walk still
    // reaches it.
    const std::string person = objectList({{.number = 7}});
    // Data for one default object without a record header, 28 bytes, which record() wraps with
    // sizes that disagree with it.
    const std::string listData = bigEndian(1920, 2) + bigEndian(1080, 2) + objectBytes({});
    struct Row
    {
        const char* name;
        std::string blob;
        bool reporterAnswer;
        std::size_t packets;
        std::vector<std::string> reports; //< Conditions, in order.
        std::vector<std::string> logs;    //< Level-5 lines, in order.
    };
    // In "size past the end", the second list's size of 8 claims 12 + 8 * 4 = 44 bytes at offset 8
    // + 40 = 48 of an 88-byte blob. In the wrap row, 0x40000001 words times 4 is 2^32 + 4, and
    // adding 12 gives 4294967312. Event id 0 counts its size in bytes and event id 6 in words, as
    // their data lengths show. A 28-byte list holds the frame size and one object, not the two (4
    // + 2 * 24 = 52) it claims.
    const Row rows[] = {
        {"5 bytes", "12345", false, 0, {"(shift == metadata.size())"}, {}},
        {"header only", blobHeader(), false, 0, {}, {}},
        {"event id 0, 4 bytes, then a list", blobHeader() + record(0, 0, 4, "abcd") + person, false, 1, {}, {}},
        {"event id 6, 4 words, then a list",
         blobHeader() + record(6, 0, 4, std::string(16, 'w')) + person,
         false,
         1,
         {},
         {}},
        {"5 stray bytes after a list",
         blobHeader() + person + "12345",
         false,
         1,
         {"(shift + sizeof(rtsp::SubclassHeader) <= metadata.size())", "(shift == metadata.size())"},
         {}},
        {"start code 2 stops the walk",
         blobHeader() + record(5, 1, 7, listData, 2) + person,
         false,
         0,
         {"(subclassHeader.startCode == kStartCodeMagic)", "(shift == metadata.size())"},
         {}},
        {"start code 2 passed by the reporter",
         blobHeader() + record(5, 1, 7, listData, 2) + person,
         true,
         2,
         {"(subclassHeader.startCode == kStartCodeMagic)"},
         {}},
        {"event id 9 has no data size",
         blobHeader() + record(9, 0, 4, "abcd"),
         false,
         0,
         {"(false) Unknown event id", "(subclassHeader.dataSize() > 0)", "(shift == metadata.size())"},
         {}},
        {"size past the end: earlier lists stay sent",
         blobHeader() + person + record(5, 1, 8, listData),
         false,
         1,
         {"(shift + subclassSize <= metadata.size())", "(shift == metadata.size())"},
         {"Metadata record of 44 bytes at offset 48 of a 88-byte packet; rest skipped"}},
        {"word count that would wrap in 32 bits",
         blobHeader() + record(6, 0, 0x40000001, "abcd") + person,
         true,
         0,
         {"(shift + subclassSize <= metadata.size())", "(shift == metadata.size())"},
         {"Metadata record of 4294967312 bytes at offset 8 of a 64-byte packet; rest skipped"}},
        {"list without a frame size",
         blobHeader() + record(5, 0, 0, "") + person,
         true,
         1,
         {"(subclassHeader.dataSize() > 0)"},
         {"Object list of 0 bytes has no frame size; skipped"}},
        {"list claims more objects than it holds",
         blobHeader() + record(5, 2, 7, listData) + person,
         false,
         1,
         {},
         {"Object list of 28 bytes cannot hold its 2 objects; skipped"}},
        {"list claims more objects, reporter passes everything",
         blobHeader() + record(5, 2, 7, listData) + person,
         true,
         1,
         {},
         {"Object list of 28 bytes cannot hold its 2 objects; skipped"}},
        {"zero frame width",
         blobHeader() + objectList({{}}, 0, 1080),
         false,
         0,
         {"(resolutionBase.isValid())"},
         {"Object list with frame size 0x1080 skipped"}},
        {"zero frame height passed by the reporter",
         blobHeader() + objectList({{}}, 1920, 0),
         true,
         0,
         {"(resolutionBase.isValid())"},
         {"Object list with frame size 1920x0 skipped"}},
        {"no objects", blobHeader() + objectList({}), false, 0, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh debug-level capture per row holds just that row's level-5 lines.
        LogCapture logs(Level::debug);
        packets.clear();
        assertions.clear();
        // With true, the list behind start code 2 is still read and two packets go out. With
        // false, the walk stops there and the person after it is never sent.
        assertions.setResult(row.reporterAnswer);
        parse(row.blob);
        EXPECT_EQ(packets.size(), row.packets);
        std::vector<::testing::Matcher<std::string>> expected;
        for (const std::string& report : row.reports)
            expected.push_back(HasSubstr(report));
        EXPECT_THAT(reports(), ElementsAreArray(expected));
        std::vector<std::string> lines;
        for (const QString& text : logs.logger().texts())
            lines.push_back(text.toStdString());
        EXPECT_THAT(lines, ElementsAreArray(row.logs));
    }
}

TEST_F(RtpParserFixture, AStreamThatRepeatsAFaultCostsABoundedNumberOfReportsPerWindow)
{
    // Limit 3 in a window of 60 s: a camera whose every blob has a bad start code and an object of an
    // unknown type reports each fault three times, the third marked; the rest are level-5 lines.
    const larkspur_test::ScopedLogLimiter limiter(3, 60);
    FakeMonotonicTime clock(1000s);
    LogCapture capture(Level::verbose);
    TestObject unknown;
    unknown.type = 9;
    const std::string blob = blobHeader() + objectList({unknown}) + record(5, 0, 1, "abcd", /*startCode*/ 7);
    // Each parse fails three checks: the unknown type, the trailing record's start code 7, and
    // then the end check, because the walk stops short of the blob's end. 50 faults per check give
    // 3 reports and 47 log lines each, hence 3 * 47.
    for (int i = 0; i < 50; ++i)
        parse(blob);
    const auto countReports = [&](const std::string& condition) {
        int plain = 0;
        int marked = 0;
        for (const std::string& report : reports()) {
            if (report.find("(" + condition + ")") == std::string::npos)
                continue;
            // Within a window, the third report of a fault carries this prefix and the earlier
            // ones are plain.
            ++(report.starts_with("TOO MANY SIMILAR MESSAGES: ASSERTION FAILED: ") ? marked : plain);
        }
        return std::pair(plain, marked);
    };
    EXPECT_EQ(countReports("false"), std::pair(2, 1)) << "unknown object type";
    EXPECT_EQ(countReports("subclassHeader.startCode == kStartCodeMagic"), std::pair(2, 1));
    EXPECT_EQ(countReports("shift == metadata.size()"), std::pair(2, 1));
    EXPECT_EQ(loggedCount(capture, "ASSERTION FAILED"), 3 * 47);

    // The next window reports again.
    clock.advance(61s);
    assertions.clear();
    parse(blob);
    // A single parse fails the same three checks, and each is reported again.
    EXPECT_EQ(reports().size(), 3U);
}

TEST_F(RtpParserFixture, NegativeOrMissingDataIsIgnored)
{
    LogCapture logs(Level::debug);
    const std::string blob = blobHeader() + objectList({{}});
    // The blob is passed as it is rather than in an exact-size copy; neither call sends a packet.
    parser.parseMetadata(blob.data(), -static_cast<int32_t>(blob.size()), 1);
    parser.parseMetadata(nullptr, 48, 1);
    EXPECT_THAT(packets, IsEmpty());
    EXPECT_THAT(reports(), IsEmpty());
    // Both are logged at debug level with the size as given, and neither counts as a failed check.
    EXPECT_THAT(logs.logger().texts(), ElementsAre("Metadata packet with a data size of -48 ignored",
                                                   "Metadata packet with a data size of 48 ignored"));
}

TEST(RtpMetadataMonitor, LogsUnderItsOwnTagWithTheCameraHost)
{
    larkspur_test::AgentUnderTest test;
    const auto agent = test.create();
    // The monitor takes its host from the agent, the parser from its second argument.
    RtpMetadataMonitor monitor(agent.get());
    RtpMetadataParser parser([](const Ptr<IMetadataPacket>&) {}, "cam.local");
    LogCapture logs(Level::verbose);
    // A null pointer with a size of -1 makes each of them log exactly one line, carrying its own
    // tag.
    monitor.parseMetadata(nullptr, -1, 0);
    parser.parseMetadata(nullptr, -1, 0);

    const auto records = logs.logger().records();
    ASSERT_EQ(records.size(), 2U);
    // Expected tag: the full class name, then the object's address in lowercase unpadded hex, then
    // the host.
    const auto tag = [](const char* className, const void* object, const QString& host) {
        return QString("vorn::vms_server_plugins::analytics::zodivadad::%1(0x%2, %3)")
            .arg(className, QString::number(reinterpret_cast<quintptr>(object), 16), host);
    };
    EXPECT_EQ(records[0].tag, tag("RtpMetadataMonitor", &monitor, agent->host()));
    EXPECT_EQ(records[1].tag, tag("RtpMetadataParser", &parser, "cam.local"));
}

class RtpTrackFixture : public RtpParserFixture
{
protected:
    // The track id of each object of the one packet that `objects` gives.
    std::vector<Uuid> sight(const std::vector<uint32_t>& numbers)
    {
        // Numbers become default objects, so each is a person; the returned ids follow the object
        // order within the list.
        std::vector<TestObject> objects;
        for (uint32_t number : numbers)
            objects.push_back({.number = number});
        packets.clear();
        parse(blobHeader() + objectList(objects));
        std::vector<Uuid> ids;
        for (const SeenPacket& packet : packets)
            for (const SeenObject& object : packet.objects)
                ids.push_back(object.trackId);
        return ids;
    }

    // Starts at one hour. Tests advance it to cross the 30 s unseen limit and the one-minute pass
    // interval.
    FakeMonotonicTime clock{std::chrono::hours(1)};
};

TEST_F(RtpTrackFixture, TrackIdStaysWithTheObjectNumber)
{
    const std::vector<Uuid> first = sight({1, 2});
    ASSERT_EQ(first.size(), 2U);
    EXPECT_NE(first[0], first[1]);
    clock.advance(5s);
    EXPECT_EQ(sight({2, 1}), (std::vector<Uuid>{first[1], first[0]}));
    // A number never seen before gets an id of its own.
    const std::vector<Uuid> third = sight({3});
    ASSERT_EQ(third.size(), 1U);
    EXPECT_NE(third[0], first[0]);
    EXPECT_NE(third[0], first[1]);
}

TEST_F(RtpTrackFixture, TheMostObjectsOfOneRecordAreSentInOnePacketEachWithATrackOfItsOwn)
{
    std::vector<uint32_t> numbers(255); //< The item count is one byte.
    // Numbers 1000 to 1254, all new to the parser.
    std::iota(numbers.begin(), numbers.end(), 1000U);
    const std::vector<Uuid> ids = sight(numbers);
    ASSERT_EQ(packets.size(), 1U);
    ASSERT_EQ(ids.size(), numbers.size());
    std::set<std::array<uint8_t, 16>> distinct;
    for (const Uuid& id : ids)
        distinct.insert(id.bytes);
    EXPECT_EQ(distinct.size(), numbers.size());
    EXPECT_THAT(reports(), IsEmpty());
}

// A blob of objects numbered from `first` on, `count` of them, in object lists of the most objects a
// record holds.
std::string numberedObjects(uint32_t first, std::size_t count)
{
    std::string blob = blobHeader();
    std::vector<TestObject> list;
    for (std::size_t i = 0; i < count; ++i) {
        list.push_back({.number = first + static_cast<uint32_t>(i)});
        // Closes a list at 255 objects or at the last one, so 600 objects make lists of 255, 255
        // and 90 in one blob.
        if (list.size() == 255 || i + 1 == count) {
            blob += objectList(list);
            list.clear();
        }
    }
    return blob;
}

// The stream is the camera's word: made-up object numbers would each make a track. The parser keeps at most
// kMaxTracks; past that the track seen longest ago goes first, as an expiry pass would drop it, so a real
// object that keeps coming back keeps its track through a flood of made-up numbers.
TEST_F(RtpTrackFixture, PastTheTrackBoundTheTrackSeenLongestAgoGoesFirst)
{
    // Number 0 stays clear of the new numbers, which start at 1.
    constexpr uint32_t kWatched = 0;
    // The watched object first, then `newNumbers` objects never seen before (numbers from 1), the watched one
    // coming back after every `comesBackEvery` of them (0: never). Then the first new object and the watched
    // one come once more.
    const struct
    {
        const char* name;
        std::size_t newNumbers;
        std::size_t comesBackEvery;
        bool firstNewKept;
        bool watchedKept; //< else a dropped number that comes back: a new track
    } rows[] = {
        {"at the bound", kMaxTracks - 1, 0, true, true},
        {"one past the bound: the oldest goes", kMaxTracks, 0, true, false},
        {"seen again: the one seen longest ago goes, not the first made", kMaxTracks, kMaxTracks - 1, false, true},
        {"a real object through a flood", 10 * kMaxTracks, kMaxTracks / 2, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A parser per row, so each row starts with no tracks; its sink keeps only the track ids.
        RtpMetadataParser rowParser([this](const Ptr<IMetadataPacket>& packet) { keepTrackIds(packet); }, "cam.local");
        const auto sightOne = [&](uint32_t number) {
            seen.clear();
            parseWith(rowParser, blobHeader() + objectList({{.number = number}}));
            return seen.at(0);
        };

        const Uuid watched = sightOne(kWatched);
        std::optional<Uuid> firstNew;
        for (std::size_t sent = 0; sent < row.newNumbers;) {
            // With no return interval, new numbers go in lists of the most a record holds.
            // Otherwise one blob holds exactly the objects between two returns.
            const std::size_t count = std::min(row.newNumbers - sent, row.comesBackEvery ? row.comesBackEvery : 255);
            seen.clear();
            parseWith(rowParser, numberedObjects(static_cast<uint32_t>(1 + sent), count));
            if (!firstNew)
                firstNew = seen.at(0);
            sent += count;
            if (row.comesBackEvery) {
                // Coming back refreshes the watched track, so it stays among those seen most
                // recently.
                EXPECT_EQ(sightOne(kWatched), watched);
            }
        }
        // Trace of the "seen again" row: after kMaxTracks - 1 new numbers the parser holds exactly
        // the bound. The watched object is then refreshed, so the one remaining new number evicts
        // number 1, now the track seen longest ago.
        EXPECT_EQ(rowParser.trackCount(), std::min(1 + row.newNumbers, kMaxTracks));

        // Number 1 is sighted before the watched object. In the one-past row number 1 stays, and
        // the watched number, dropped earlier, comes back as a new track that evicts another.
        EXPECT_EQ(sightOne(1) == *firstNew, row.firstNewKept);
        EXPECT_EQ(sightOne(kWatched) == watched, row.watchedKept);
        // Both sightings leave the count at the bound: a new track replaces an old one instead of
        // adding to it.
        EXPECT_EQ(rowParser.trackCount(), std::min(1 + row.newNumbers, kMaxTracks));
    }
}

// The most objects a 16 MiB blob holds, 697 000 of them, each with a number of its own: every object is sent,
// and what the parser holds afterwards is the tracks of the bound, not one track per number.
TEST_F(RtpTrackFixture, TheLargestBlobOfDistinctNumbersLeavesOnlyTheBoundOfTracks)
{
    constexpr std::size_t kBlobLimit = 16 * 1024 * 1024;
    // A full record is 12 bytes of header, 4 of frame size and 255 objects of 24 bytes, 6136 in
    // all.
    constexpr std::size_t kRecordSize = 12 + 4 + 255 * 24;
    // (16 777 216 - 8) / 6136 is 2734 whole records after the header, so 2734 * 255 = 697 170
    // objects fit in 16 775 832 bytes.
    const std::size_t objects = (kBlobLimit - 8) / kRecordSize * 255;
    const std::string blob = numberedObjects(1, objects);
    ASSERT_LE(blob.size(), kBlobLimit);

    std::size_t sent = 0;
    RtpMetadataParser flooded(
        [&sent](const Ptr<IMetadataPacket>& packet) {
            sent += static_cast<std::size_t>(sdk::queryInterface<IObjectMetadataPacket>(packet)->itemCount());
        },
        "cam.local");
    // Counts allocations around the parse only. What stays held afterwards must be under 1 MiB,
    // far below one track per number.
    vorn::testing::AllocationCount meter;
    parseWith(flooded, blob);
    meter.stop();

    EXPECT_EQ(sent, objects);
    EXPECT_EQ(flooded.trackCount(), kMaxTracks);
    EXPECT_LE(meter.heldBytes(), 1024 * 1024);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST_F(RtpTrackFixture, DroppedObjectNeitherMakesNorRefreshesATrack)
{
    const Uuid id = sight({1}).at(0);
    // The object comes back with an unknown type only: no sighting, so its track ages on.
    clock.advance(31s);
    // Type 9 is unknown, so the object is dropped, with a check report this test does not look at.
    parse(blobHeader() + objectList({{.number = 1, .type = 9}}));
    clock.advance(30s);
    sight({2}); // The expiry pass runs here (61 s after the first list).
    // Track 1 was last refreshed 61 s before the pass, past the 30 s limit, so number 1 now gets a
    // new id.
    EXPECT_NE(sight({1}).at(0), id);
}

TEST_F(RtpTrackFixture, ExpiryPassRunsAtMostOncePerMinuteAndDropsTracksUnseenFor30Seconds)
{
    LogCapture logs(Level::verbose);
    const std::vector<Uuid> start = sight({10, 20}); // The cleanup timer starts here.
    const Uuid a = start.at(0);
    const Uuid b = start.at(1);
    clock.advance(21s);
    sight({20});
    clock.advance(30s);
    sight({10});
    clock.advance(8s);
    // 59 s after the start: no pass yet, although track 20 is unseen for 38 s.
    sight({30});
    EXPECT_THAT(logs.logger().texts(), ::testing::Not(Contains("Clearing expired object tracks")));

    clock.advance(2s);
    // 61 s: the pass runs; track 10 (seen 10 s ago) stays, track 20 (40 s ago) goes, track 30 (2 s) stays.
    const Uuid c = sight({30}).at(0);
    EXPECT_THAT(logs.logger().texts(), Contains("Clearing expired object tracks"));
    EXPECT_THAT(logs.logger().texts(), Contains("Clearing expired track 20"));
    EXPECT_THAT(logs.logger().texts(), ::testing::Not(Contains("Clearing expired track 10")));

    // Number 10 keeps its id, 20 gets a new one, and 30 keeps the id made at 59 s.
    const std::vector<Uuid> after = sight({10, 20, 30});
    ASSERT_EQ(after.size(), 3U);
    EXPECT_EQ(after[0], a);
    EXPECT_NE(after[1], b);
    EXPECT_EQ(after[2], c);
}

TEST_F(RtpTrackFixture, EmptyListStillRunsTheExpiryPass)
{
    const Uuid id = sight({5}).at(0);
    clock.advance(61s);
    packets.clear();
    // The empty list sends no packet but still triggers the pass 61 s after the first list, so
    // track 5 is gone.
    parse(blobHeader() + objectList({}));
    EXPECT_THAT(packets, IsEmpty());
    EXPECT_NE(sight({5}).at(0), id);
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
