/*
 * Tests that SeiProcessor turns the track records carried in SEI messages of payload type 5 inside
 * Annex B packets into Object values. A table of payloads derived from one reference record checks
 * how the type is chosen, how boxes in units of 10000 become fractions of the frame, and where a
 * malformed record ends the reading. Further tests cover packets of several units, unrelated
 * payload types, broken units, and the bound on objects and bytes handed out for one packet, up to
 * the largest unit the H.264 reader decodes.
 */
#include <vorn/vms_server_plugins/analytics/uniview/sei_processor.h>

#include <cmath>
#include <string>
#include <vector>

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
#include <vorn/testing/annexb_builder.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/vms/common/h264/nal_unit.h>
#include <vorn/vms/common/h264/sei_unit.h>

namespace vorn::vms_server_plugins::analytics::uniview {
namespace {

namespace annexb = vorn::testing::annexb;
using annexb::TrackRecord;

std::vector<Object> parse(const std::string& packet)
{
    // The processor reads the string's bytes in place, so the string must outlive the parse; the
    // objects come back by value.
    return SeiProcessor(reinterpret_cast<const uint8_t*>(packet.data()), static_cast<int>(packet.size())).parse();
}

std::string packetWith(const std::string& payload)
{
    // Slice units on both sides make the processor find the SEI unit among other NAL units rather
    // than at the packet's start.
    return annexb::sliceUnit(200, 1) + annexb::seiUnit({{5, payload}}) + annexb::sliceUnit(100, 2, 1);
}

// The reference record: a vehicle with id 7 at 1000,2000 - 3000,5000.
TrackRecord vehicle7()
{
    TrackRecord record;
    record.objectId = 7;
    record.left = 1000;
    record.top = 2000;
    record.right = 3000;
    record.bottom = 5000;
    record.kind = 0;
    record.typeFlag = 1;
    // With kind 0 and type flag 1, an extra byte of 2 gives a vehicle and 1 a person; no extra
    // byte or any other value falls back to a face, as the table shows.
    record.extra = "\x02";
    return record;
}

struct Expected
{
    std::string typeId;
    int id;
    // The -1 defaults mean "no box": rows that give only a type and id expect all four coordinates
    // at -1. The reference box traces as 1000/10000 = 0.1, 2000/10000 = 0.2, (3000-1000)/10000 =
    // 0.2 and (5000-2000)/10000 = 0.3.
    float x = -1, y = -1, width = -1, height = -1;
};

TEST(SeiProcessor, PayloadsToObjects)
{
    // Copies the reference record and applies one change, so each row differs from vehicle7 only
    // in the field it names.
    auto with = [](auto change) {
        TrackRecord record = vehicle7();
        change(record);
        return record;
    };
    struct Row
    {
        const char* name;
        std::string payload;
        std::vector<Expected> expected;
    };
    // The third argument overrides the record count written in the header, and the fourth the
    // marker byte. "count 3, room for 2" gives two objects. An extra length past the message's end
    // keeps its own record as a face and stops before the next one. An id of 0 uses up one of the
    // count's records without giving an object, so only id 9 comes out.
    const std::vector<Row> rows = {
        {"reference vector",
         annexb::univiewTrackPayload(40, {vehicle7()}),
         {{"vorn.uniview.Vehicle", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"person",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.extra = "\x01"; })}),
         {{"vorn.uniview.Person", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"kind 6 is a face",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.kind = 6; })}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"type flag 0 is a face",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.typeFlag = 0; })}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"no extra bytes is a face",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.extra.clear(); })}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"unknown type 3",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.extra = "\x03"; })}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"count 3, room for 2",
         annexb::univiewTrackPayload(40, {vehicle7(), with([](auto& r) { r.objectId = 8; })}, 3),
         {{"vorn.uniview.Vehicle", 7, 0.1f, 0.2f, 0.2f, 0.3f}, {"vorn.uniview.Vehicle", 8, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"inverted box keeps the object, not the box",
         annexb::univiewTrackPayload(40, {with([](auto& r) {
                                         r.left = 3000;
                                         r.right = 1000;
                                     })}),
         {{"vorn.uniview.Vehicle", 7}}},
        {"box outside the frame",
         annexb::univiewTrackPayload(40, {with([](auto& r) {
                                         // A right edge of 12000 lies past the frame's 10000: the
                                         // object is kept, its box dropped.
                                         r.left = 9000;
                                         r.right = 12000;
                                     })}),
         {{"vorn.uniview.Vehicle", 7}}},
        {"whole frame",
         annexb::univiewTrackPayload(40, {with([](auto& r) {
                                         r.left = 0;
                                         r.top = 0;
                                         // A box over all 10000 units in each direction comes out
                                         // as 0, 0, 1, 1.
                                         r.right = 10000;
                                         r.bottom = 10000;
                                     })}),
         {{"vorn.uniview.Vehicle", 7, 0, 0, 1, 1}}},
        {"extra length past the message ends the records",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.extraLength = 1000; }), vehicle7()}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"extra length near 2^32 ends the records",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.extraLength = 0xFFFFFFFF; }), vehicle7()}),
         {{"vorn.uniview.Face", 7, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"object id 0 skipped, still counted",
         annexb::univiewTrackPayload(40, {with([](auto& r) { r.objectId = 0; }), with([](auto& r) { r.objectId = 9; })},
                                     2),
         {{"vorn.uniview.Vehicle", 9, 0.1f, 0.2f, 0.2f, 0.3f}}},
        {"empty box skipped",
         annexb::univiewTrackPayload(40, {with([](auto& r) {
                                         // A zero-width, zero-height box drops the whole object,
                                         // unlike the inverted box, which keeps it without a box.
                                         r.right = r.left;
                                         r.bottom = r.top;
                                     })}),
         {}},
        {"count 0", annexb::univiewTrackPayload(40, {vehicle7()}, 0), {}},
        {"marker 0x21", annexb::univiewTrackPayload(40, {vehicle7()}, std::nullopt, 0x21), {}},
        {"12 bytes", annexb::univiewTrackPayload(40, {}, 1).substr(0, 12), {}},
        {"header only", annexb::univiewTrackPayload(40, {}, 1), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Object> objects = parse(packetWith(row.payload));
        ASSERT_EQ(objects.size(), row.expected.size());
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const Object& object = objects[i];
            const Expected& expected = row.expected[i];
            EXPECT_EQ(object.typeId, expected.typeId);
            EXPECT_EQ(object.id, expected.id);
            EXPECT_NEAR(object.x, expected.x, 1e-6);
            EXPECT_NEAR(object.y, expected.y, 1e-6);
            EXPECT_NEAR(object.width, expected.width, 1e-6);
            EXPECT_NEAR(object.height, expected.height, 1e-6);
            // The 40 passed to each payload comes back as 40'000 µs. SEI objects carry no pictures
            // and no attributes.
            EXPECT_EQ(object.durationUs, 40'000);
            EXPECT_EQ(object.smallPicIndex, -1);
            EXPECT_EQ(object.largePicIndex, -1);
            EXPECT_TRUE(object.attributes.empty());
        }
    }
}

TEST(SeiProcessor, PacketsAndUnits)
{
    TrackRecord second = vehicle7();
    second.objectId = 8;
    second.extra = "\x01";
    // The objects of both SEI units come out in packet order, across the slice unit between them.
    const std::string twoUnits = annexb::seiUnit({{5, annexb::univiewTrackPayload(40, {vehicle7()})}}) +
                                 annexb::sliceUnit(50, 3) +
                                 annexb::seiUnit({{5, annexb::univiewTrackPayload(40, {second})}}, false);
    const std::vector<Object> objects = parse(twoUnits);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].id, 7);
    EXPECT_EQ(objects[1].id, 8);
    EXPECT_EQ(objects[1].typeId, "vorn.uniview.Person");

    // Other payload types and messages of the same unit are read too, in order.
    const std::string mixed = annexb::seiUnit({{1, "timing"}, {5, annexb::univiewTrackPayload(40, {vehicle7()})}});
    // A timing message of type 1 ahead of the track message is stepped over, not taken as the end
    // of the unit.
    EXPECT_EQ(parse(mixed).size(), 1u);

    // A packet without SEI, an empty packet and a null pointer with a nonzero size each give no
    // objects.
    EXPECT_TRUE(parse(annexb::sliceUnit(5000, 4)).empty());
    EXPECT_TRUE(parse(std::string()).empty());
    EXPECT_TRUE(SeiProcessor(nullptr, 100).parse().empty());
    // A unit whose message size reaches past it is malformed: logged, the packet goes on.
    const std::string broken = annexb::startCode() + std::string("\x06\x05\x40short\x80", 9) +
                               annexb::seiUnit({{5, annexb::univiewTrackPayload(40, {vehicle7()})}});
    EXPECT_EQ(parse(broken).size(), 1u);
}

// What one packet fans out into: at most kMaxObjectsPerPacket objects, and an SEI unit of at most
// kMaxMessages messages, whatever the packet holds. The worst cases come at the largest unit the H.264
// reader decodes; the bytes handed out during the parse stay near the unit's decoded copy.
TEST(SeiProcessor, APacketGivesAtMostItsBoundOfObjectsAtABoundedCost)
{
    constexpr std::size_t kMaxObjects = kMaxObjectsPerPacket;
    constexpr std::size_t kMaxUnit = vorn::vms::common::h264::NALUnit::kMaxDecodedSize;
    const auto records = [](std::size_t count) {
        std::vector<TrackRecord> list(count, vehicle7());
        for (std::size_t i = 0; i < count; ++i)
            list[i].objectId = static_cast<uint32_t>(i + 1);
        return list;
    };
    const auto messagesOf = [&](std::size_t count) {
        return annexb::SeiMessage{5, annexb::univiewTrackPayload(40, records(count))};
    };
    // The largest unit of track records: messages of 65535 records each, as many as the unit holds.
    const annexb::SeiMessage fullMessage = messagesOf(0xFFFF);
    const std::size_t messageBytes = annexb::seiUnit({fullMessage}).size();
    const std::string fullUnit = annexb::seiUnit(std::vector<annexb::SeiMessage>(kMaxUnit / messageBytes, fullMessage));
    // The largest unit of empty messages: 8 million of them.
    std::string messages(kMaxUnit - 16, '\0'); // type 5, size 0, over and over
    for (std::size_t i = 0; i < messages.size(); i += 2)
        messages[i] = '\x05';
    const std::string emptyMessages = annexb::startCode() + "\x06" + messages + "\x80";
    // These assertions keep fullUnit within one message of the reader's limit, so that row is the
    // worst case and not some smaller unit.
    ASSERT_LE(fullUnit.size() - 4, kMaxUnit);
    ASSERT_GT(fullUnit.size(), kMaxUnit - messageBytes);
    struct Row
    {
        const char* name;
        std::string packet;
        std::size_t objects;
        bool limitLine;
        std::size_t maxCost; //< bytes handed out during the parse
    };
    // An allowance of 1024 bytes for each object at the bound, covering its texts.
    const std::size_t objectsCost = kMaxObjects * 1024; // each object with its texts
    const auto unitsOfOneRecord = [&](std::size_t count) {
        std::string units;
        for (std::size_t i = 0; i < count; ++i)
            units += annexb::seiUnit({messagesOf(1)});
        return units;
    };
    // Small packets may cost two 64-byte slots per object plus the objects. The full units may
    // cost their own size, for the decoded copy, plus the objects, or plus 64 KiB when no object
    // comes out. The bound is of the packet: kMaxObjects / 2 plus kMaxObjects / 2 + 1 across two
    // units is one past it.
    const std::vector<Row> rows = {
        {"kMaxObjectsPerPacket records", packetWith(annexb::univiewTrackPayload(40, records(kMaxObjects))), kMaxObjects,
         false, 2 * kMaxObjects * 64 + objectsCost},
        {"one record more", packetWith(annexb::univiewTrackPayload(40, records(kMaxObjects + 1))), kMaxObjects, true,
         2 * kMaxObjects * 64 + objectsCost},
        {"the bound is of the packet, over its units",
         annexb::seiUnit({messagesOf(kMaxObjects / 2)}) + annexb::seiUnit({messagesOf(kMaxObjects / 2 + 1)}),
         kMaxObjects, true, 2 * kMaxObjects * 64 + objectsCost},
        {"the units after the bound are not read",
         annexb::seiUnit({messagesOf(kMaxObjects + 1)}) + unitsOfOneRecord(100), kMaxObjects, true,
         2 * kMaxObjects * 64 + objectsCost},
        {"a unit of track records as large as the reader takes", fullUnit, kMaxObjects, true,
         fullUnit.size() + objectsCost},
        {"a unit of empty messages as large as the reader takes", emptyMessages, 0, false,
         emptyMessages.size() + 65536},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture is verbose so that the bound's line is seen. Exactly one line is expected
        // per packet that passes the bound, however many records are dropped.
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        vorn::testing::AllocationCount meter;
        const std::vector<Object> objects = parse(row.packet);
        const std::size_t cost = meter.handedOutBytes();
        EXPECT_EQ(objects.size(), row.objects);
        EXPECT_LE(cost, row.maxCost);
        EXPECT_EQ(
            capture.logger().texts().filter("More than 1024 objects in one video packet: the rest are dropped").size(),
            row.limitLine ? 1 : 0);
    }
    // Comes after the loop, so the object counts and the log line are checked in every build.
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::uniview
