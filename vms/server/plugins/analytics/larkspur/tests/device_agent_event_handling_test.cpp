// DeviceAgent::handleEvent: the camera's video-analytics events as the server's event metadata packets.
#include <optional>
#include <variant>

#include <gtest/gtest.h>

#include <vorn/vms_server/metadata_receiver.h>
#include <vorn/vms_server/metadata_type_selection.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/vca_command.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/vca_frame.h>

#include "larkspur_test_support.h"
#include <vorn/testing/allocation_count.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using namespace vorn::sdk;
using larkspur_test::AgentUnderTest;
using larkspur_test::loggedCount;
using vorn::testing::AllocationCount;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;
using vorn::vms_server::MetadataReceiver;
using vorn::vms_server::MetadataTypeSelection;
using vorn::vms_server::ReceivedEventPacket;
using Json = vorn::kit::detail::json11::Json;
using Strings = std::vector<std::string>;

// AgentUnderTest's server time in microseconds; packets whose event has no readable camera time
// carry it, shown as "now" in the rows below.
constexpr int64_t kServerTimeUs = AgentUnderTest::kServerTimeMs * 1000;

using larkspur_test::summary;

// A row whose JSON text does not parse fails here, instead of running on with whatever Json::parse
// returned.
Json parse(const std::string& text)
{
    std::string error;
    const Json json = Json::parse(text, error);
    EXPECT_TRUE(error.empty()) << error << " in " << text;
    return json;
}

// One call of handleEvent: the command and JSON body, the types selected beforehand, the packet
// summaries expected in order, and log texts with their line counts.
struct EventRow
{
    const char* name;
    uint16_t command;
    std::string json;
    std::optional<Strings> needed; //< None: every event type of the manifest.
    Strings expectedPackets;
    std::vector<std::pair<QString, int>> expectedLogs; //< Text and how many lines contain it.
};

// The 17 type ids selected when a row leaves needed empty; rows that select fewer show that
// unselected types give no packet.
const Strings kAllEventTypes{"vorn.zodivadad.Motion",
                             "vorn.zodivadad.AudioAlarm",
                             "vorn.zodivadad.DirectInput",
                             "vorn.zodivadad.DirectOutput",
                             "vorn.zodivadad.RegionEntrance",
                             "vorn.zodivadad.RegionExiting",
                             "vorn.zodivadad.AdvancedMotion",
                             "vorn.zodivadad.TamperingDetection",
                             "vorn.zodivadad.LineCrossing",
                             "vorn.zodivadad.LoiteringDetection",
                             "vorn.zodivadad.HumanDetection",
                             "vorn.zodivadad.PeopleCountingThresholdReached",
                             "vorn.zodivadad.ObjectLeft",
                             "vorn.zodivadad.ObjectRemoved",
                             "vorn.zodivadad.PeopleCounting",
                             "vorn.zodivadad.RegionalPeopleCounting",
                             "vorn.zodivadad.Face"};

// The packet of a motion alarm whose mask gives the items "#1" to "#<bits>".
std::string maskItems(int bits)
{
    std::string text = std::to_string(kServerTimeUs) + " flags=0";
    // Item numbers start at 1, so the mask's lowest bit gives "#1".
    for (int bit = 1; bit <= bits; ++bit)
        text += " | vorn.zodivadad.Motion 'Motion Detection #" + std::to_string(bit) + "' active []";
    return text;
}

// Each row is one event on a fresh agent. The line-crossing rows show how values are read.
// Direction 1 gives "B->A", and 0 gives "A->B". Object 2 gives "Car/Vehicle", and 0 gives
// "Unknown". Values outside the known ones, such as direction 7 or object -1, appear as the raw
// number. A line that is no number drops "#<line>" from the name, and a direction of "x" reads as
// 0. An alarm of 0 ends an instant event with no packet, but stops a prolonged one with an
// inactive item; a missing alarm counts as active.
TEST(EventHandling, CameraEventsBecomeEventMetadataPackets)
{
    // The prefix of packets stamped with the server's time. That time is used when the event's
    // time member is missing, is a number, or is not a date. Only a readable time string gives the
    // camera's own time, and then flags is 1.
    const std::string now = std::to_string(kServerTimeUs) + " flags=0";
    // Alarm 5 is bits 0 and 2, giving "#1" and "#3". 255 sets 8 bits, exactly the bound, and logs
    // nothing. 511 sets 9 bits and drops the highest. -1 sets all 32 and drops 24. In the faces
    // row the entry 5 is no object and is logged once. Its 13 missing-member warnings are the
    // first face's 6 absent members plus the third face's 7. Gender 1 reads as female, 0 as male.
    // The offset row's time is the UTC row's instant plus 250 ms, so the two timestamps differ by
    // 250 000.
    const EventRow rows[] = {
        {"line crossing",
         258,
         R"({"event": 4, "alarm": 1, "line": 2, "direction": 1, "object": 2})",
         std::nullopt,
         {now + " | vorn.zodivadad.LineCrossing 'Line Crossing #2' active [Crossing direction=B->A, Object "
                "type=Car/Vehicle]"},
         {{"Handle metadata alarm Line Crossing active: true", 1}}},
        {"instant event ends silently",
         258,
         R"({"event": 4, "alarm": 0, "line": 2, "direction": 1, "object": 2})",
         std::nullopt,
         {},
         {}},
        {"direction outside its values",
         258,
         R"({"event": 4, "line": 1, "direction": 7, "object": 0})",
         std::nullopt,
         {now + " | vorn.zodivadad.LineCrossing 'Line Crossing #1' active [Crossing direction=7, Object "
                "type=Unknown]"},
         {}},
        {"direction not a number",
         258,
         R"({"event": 4, "line": "x", "direction": "x", "object": -1})",
         std::nullopt,
         {now + " | vorn.zodivadad.LineCrossing 'Line Crossing' active [Crossing direction=A->B, Object type=-1]"},
         {}},
        {"prolonged event stops",
         258,
         R"({"event": 2, "alarm": 0})",
         std::nullopt,
         {now + " | vorn.zodivadad.AdvancedMotion 'Advanced Motion Detection stopped' inactive []"},
         {}},
        {"prolonged event starts",
         258,
         R"({"event": 2, "alarm": 1})",
         std::nullopt,
         {now + " | vorn.zodivadad.AdvancedMotion 'Advanced Motion Detection started' active []"},
         {}},
        {"no alarm member counts as active",
         258,
         R"({"event": 2})",
         std::nullopt,
         {now + " | vorn.zodivadad.AdvancedMotion 'Advanced Motion Detection started' active []"},
         {}},
        {"alarm given as text",
         258,
         R"({"event": "2", "alarm": "0"})",
         std::nullopt,
         {now + " | vorn.zodivadad.AdvancedMotion 'Advanced Motion Detection stopped' inactive []"},
         {}},
        {"mask bits become items",
         769,
         R"({"event": 1, "alarm": 5})",
         std::nullopt,
         {now + " | vorn.zodivadad.Motion 'Motion Detection #1' active [] | vorn.zodivadad.Motion 'Motion "
                "Detection #3' active []"},
         {}},
        {"mask items at the bound",
         769,
         R"({"event": 1, "alarm": 255})",
         std::nullopt,
         {maskItems(8)},
         {{"bits set", 0}}},
        {"one mask bit past the bound: the highest goes",
         769,
         R"({"event": 1, "alarm": 511})",
         std::nullopt,
         {maskItems(8)},
         {{"Motion Detection: the mask has 9 bits set; the 1 above the lowest 8 are dropped", 1}}},
        {"a mask of all 32 bits gives the bound",
         769,
         R"({"event": 1, "alarm": -1})",
         std::nullopt,
         {maskItems(8)},
         {{"Motion Detection: the mask has 32 bits set; the 24 above the lowest 8 are dropped", 1}}},
        {"regional count",
         259,
         R"({"event": 0, "number": 7})",
         std::nullopt,
         {now + " | vorn.zodivadad.RegionalPeopleCounting 'Regional People Counting' active [Number=7]"},
         {}},
        {"people count with missing and odd members",
         257,
         R"({"event": 0, "in": 3, "out": "2", "capacity": "x"})",
         std::nullopt,
         {now + " | vorn.zodivadad.PeopleCounting 'People Counting' active [Number of people entering=3, Number "
                "of people leaving=2, Current capacity=0]"},
         {{"Warning: no expected attr: sum in event People Counting", 1}}},
        {"faces",
         513,
         R"({"event": 0, "face_data": [{"age": 30, "gender": 1}, 5, {"gender": 0}]})",
         std::nullopt,
         {now + " | vorn.zodivadad.Face 'Face [exclusive]' active [Age=30, Gender=female] | vorn.zodivadad.Face "
                "'Face [exclusive]' active [Gender=male]"},
         {{"Unexpected non-object in alarm array", 1},
          {"Warning: no expected attr:", 13},
          {"Warning: no expected attr: age in event Face [exclusive]", 1}}},
        // A face names eight members and an item holds a few: a null one counts as missing, one the
        // type does not name is ignored.
        {"face with a null and an unknown member",
         513,
         R"({"event": 0, "face_data": [{"age": null, "score": 9, "gender": 1}]})",
         std::nullopt,
         {now + " | vorn.zodivadad.Face 'Face [exclusive]' active [Gender=female]"},
         {{"Warning: no expected attr: age in event Face [exclusive]", 1},
          {"Warning: no expected attr: gender in event", 0}}},
        {"faces member not an array", 513, R"({"event": 0, "face_data": {"age": 30}})", std::nullopt, {now}, {}},
        {"no event type for the number",
         258,
         R"({"event": 99})",
         std::nullopt,
         {},
         {{"No event type for section 'vcaalarm' and event '99'", 1}}},
        // The event number: a number outside the int range finds no event type, a fraction counts by its
        // whole part, a missing or unreadable member counts as event 0.
        {"event number above the int range",
         258,
         R"({"event": 1e10})",
         std::nullopt,
         {},
         {{"No event type for section 'vcaalarm' and event '10000000000'", 1}}},
        {"event number one past the int range",
         258,
         R"({"event": 2147483648})",
         std::nullopt,
         {},
         {{"No event type for section 'vcaalarm' and event '2147483648'", 1}}},
        {"event number below the int range",
         258,
         R"({"event": -1e10})",
         std::nullopt,
         {},
         {{"No event type for section 'vcaalarm' and event '-10000000000'", 1}}},
        {"fractional event number",
         258,
         R"({"event": 4.7, "line": 2})",
         std::nullopt,
         {now + " | vorn.zodivadad.LineCrossing 'Line Crossing #2' active []"},
         {{"Warning: no expected attr:", 2}}},
        {"event number as text",
         258,
         R"({"event": "4", "line": 2, "direction": 0, "object": 0})",
         std::nullopt,
         {now + " | vorn.zodivadad.LineCrossing 'Line Crossing #2' active [Crossing direction=A->B, Object "
                "type=Unknown]"},
         {}},
        {"event number as text that is no number",
         258,
         R"({"event": "four"})",
         std::nullopt,
         {now + " | vorn.zodivadad.RegionEntrance 'Region Entrance' active []"},
         {}},
        {"event number missing",
         258,
         R"({"alarm": 1})",
         std::nullopt,
         {now + " | vorn.zodivadad.RegionEntrance 'Region Entrance' active []"},
         {}},
        {"event type not selected", 258, R"({"event": 4, "line": 1})", Strings{"vorn.zodivadad.Motion"}, {}, {}},
        {"nothing selected", 769, R"({"event": 1, "alarm": 1})", Strings{}, {}, {}},
        {"radar", 784, R"({"event": 1})", std::nullopt, {}, {{"Not implemented handle of 784", 1}}},
        {"registration", 1, R"({"result": 200})", std::nullopt, {}, {{"Not implemented handle of 1", 1}}},
        {"camera time in UTC",
         769,
         R"({"event": 6, "time": "2024-05-01T12:00:00Z"})",
         std::nullopt,
         {"1714564800000000 flags=1 | vorn.zodivadad.AudioAlarm 'Audio Alarm' active []"},
         {}},
        {"camera time with an offset",
         769,
         R"({"event": 6, "time": "2024-05-01T14:00:00.250+02:00"})",
         std::nullopt,
         {"1714564800250000 flags=1 | vorn.zodivadad.AudioAlarm 'Audio Alarm' active []"},
         {}},
        {"time as a number",
         769,
         R"({"event": 6, "time": 1714564800})",
         std::nullopt,
         {now + " | vorn.zodivadad.AudioAlarm 'Audio Alarm' active []"},
         {}},
        {"time that is no date",
         769,
         R"({"event": 6, "time": "yesterday"})",
         std::nullopt,
         {now + " | vorn.zodivadad.AudioAlarm 'Audio Alarm' active []"},
         {}},
        {"event that is no object", 769, R"([1, 2])", std::nullopt, {}, {}},
    };
    // Each row builds its own agent and receiver, so no selection or packet carries over from the
    // row before.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AgentUnderTest test;
        const auto agent = test.create();
        const auto receiver = makePtr<MetadataReceiver>();
        agent->attachReceiver(receiver.get());
        Result<void> result;
        // The selection comes before the capture, so its own log lines are not counted.
        agent->selectMetadataTypes(
            &result, makePtr<MetadataTypeSelection>(row.needed.value_or(kAllEventTypes), std::nullopt).get());
        LogCapture capture(Level::verbose);

        agent->handleEvent(row.command, parse(row.json));

        Strings packets;
        for (const auto& record : receiver->records()) {
            const auto* packet = std::get_if<ReceivedEventPacket>(&record);
            // ASSERT ends the row when a record is not an event packet, because the lines below
            // read its fields.
            ASSERT_TRUE(packet);
            // Every packet, item and attribute must carry the same fixed duration, confidence and
            // type; the rows differ only in their summaries.
            EXPECT_EQ(packet->durationUs, -1);
            for (const auto& item : packet->items) {
                EXPECT_EQ(item.confidence, 1.0F);
                for (const auto& attribute : item.attributes) {
                    EXPECT_EQ(attribute.type, 1);
                    EXPECT_EQ(attribute.confidence, 1.0F);
                }
            }
            packets.push_back(summary(*packet));
        }
        EXPECT_EQ(packets, row.expectedPackets);
        // A count of 0 checks that no line contains the text at all.
        for (const auto& [text, count] : row.expectedLogs)
            EXPECT_EQ(loggedCount(capture, text), count) << text.toStdString();
    }
}

// The items that the events of one frame give, each a packet's item: the face list of one face push, the
// faces of all the pushes of one chunked frame.
class FrameItems : public ::testing::Test
{
protected:
    // The constructor body runs after the members are built, so agent and receiver exist here. All
    // types are selected, so face pushes give packets.
    FrameItems()
    {
        agent->attachReceiver(receiver.get());
        Result<void> result;
        agent->selectMetadataTypes(&result, makePtr<MetadataTypeSelection>(kAllEventTypes, std::nullopt).get());
    }

    // A push with event 0 and face_data holding the given number of copies of face. The default
    // face is an empty object, the shortest face a frame can carry.
    static Json facePush(std::size_t faces, const Json& face = Json(Json::object{}))
    {
        return Json(Json::object{{"event", 0}, {"face_data", Json::array(faces, face)}});
    }

    // The item count of each packet received so far, in order of arrival; std::get throws if a
    // record is not an event packet.
    std::vector<std::size_t> itemsPerPacket() const
    {
        std::vector<std::size_t> items;
        for (const auto& record : receiver->records())
            items.push_back(std::get<ReceivedEventPacket>(record).items.size());
        return items;
    }

    static constexpr std::size_t kBound = kMaxEventItemsPerFrame;
    // Text of the single line written when a frame passes the bound.
    static constexpr char kDropped[] = "event items in one frame: the rest of the frame is dropped";

    // Members are built in the order they are declared, and agent is created from test, so test
    // must stay above it.
    AgentUnderTest test;
    const Ptr<DeviceAgent> agent = test.create();
    const Ptr<MetadataReceiver> receiver = makePtr<MetadataReceiver>();
};

// A face push whose list fills an 8 MiB frame holds 2.8 million faces as empty as a face can be ("{}," each):
// as many items in one packet, which the server refuses past 100 000. The faces at the bound all arrive; one
// past it, the rest of the frame is dropped with one log line, and the largest list costs what the bound
// costs (the host's copy included), far less than the frame itself. Entries that are no face count as items
// too, since each costs a log line.
TEST_F(FrameItems, OneFaceListGivesAtMostTheBound)
{
    // A face with the eight members that the Face type reads, so each copy is as large as a fully
    // read face.
    const Json fullFace(Json::object{{"age", 30},
                                     {"id", 7},
                                     {"blur", 1},
                                     {"gender", 1},
                                     {"glasses", 1},
                                     {"mask", 0},
                                     {"cap", 1},
                                     {"expression", 2}});
    // "{}," is 3 bytes, so kMaxVcaPayloadSize / 3 empty faces fill a frame. "0," is 2 bytes. The
    // full face's size comes from dump() without its comma, so that row slightly overshoots a
    // frame, still far past the bound. Entries that are no face give no item but still count
    // towards the bound, so their row yields 0 items and one dropped line.
    const struct
    {
        const char* name;
        Json event;
        std::size_t items;
        int droppedLines;
    } rows[] = {
        {"at the bound", facePush(kBound), kBound, 0},
        {"one past it", facePush(kBound + 1), kBound, 1},
        {"the most empty faces an 8 MiB frame holds", facePush(kMaxVcaPayloadSize / 3), kBound, 1},
        {"entries that are no face count too", facePush(kMaxVcaPayloadSize / 2, Json(0)), 0, 1},
        {"the most full faces an 8 MiB frame holds", facePush(kMaxVcaPayloadSize / fullFace.dump().size(), fullFace),
         kBound, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A receiver per row, so records holds only this row's packet.
        const auto rowReceiver = makePtr<MetadataReceiver>();
        agent->attachReceiver(rowReceiver.get());
        LogCapture capture(Level::debug);

        // The meter starts after the event's Json is built, so only handleEvent's allocations are
        // weighed against the frame size.
        AllocationCount meter;
        agent->handleEvent(kFace, row.event);
        meter.stop();

        const auto records = rowReceiver->records();
        // Even past the bound, exactly one packet goes out: the items up to the bound are sent,
        // and the rest is dropped.
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(std::get<ReceivedEventPacket>(records[0]).items.size(), row.items);
        EXPECT_EQ(loggedCount(capture, kDropped), row.droppedLines);
        // Non-object entries past the bound are dropped with the rest, so they log at most kBound
        // lines.
        EXPECT_LE(loggedCount(capture, "Unexpected non-object in alarm array"), static_cast<int>(kBound));
        EXPECT_LE(meter.handedOutBytes(), kMaxVcaPayloadSize);
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// The pushes of one chunked frame share its bound: the push that reaches it gives what is left, and those
// after it give no packet at all, without another log line. A frame of its own starts afresh.
TEST_F(FrameItems, ThePushesOfOneFrameShareTheBound)
{
    LogCapture capture(Level::debug);
    // One budget shared by the three pushes, as in one chunked frame.
    DeviceAgent::FrameBudget frame;
    // Two pushes of kBound / 2 + 100 faces ask for kBound + 200 items. The second push therefore
    // gives kBound - first, which is kBound / 2 - 100, and the third gives none.
    const std::size_t first = kBound / 2 + 100;
    agent->handleEvent(kFace, facePush(first), &frame);
    agent->handleEvent(kFace, facePush(first), &frame);
    agent->handleEvent(kFace, facePush(1), &frame);
    EXPECT_TRUE(frame.exhausted);
    EXPECT_EQ(itemsPerPacket(), (std::vector<std::size_t>{first, kBound - first}));
    // One line for the whole frame, though two pushes lost items.
    EXPECT_EQ(loggedCount(capture, kDropped), 1);

    // With no budget passed the push starts afresh, so it gets both its items.
    agent->handleEvent(kFace, facePush(2));
    EXPECT_EQ(itemsPerPacket().back(), 2U);
}

// An event handed over in steps (a channel's turns) reads at most kItemsPerStep items of its list a step, and
// gives the same one packet as handleEvent(), with its last step.
TEST_F(FrameItems, AnEventHandedOverInStepsReadsABoundedPartOfItsListAStep)
{
    using HandOver = DeviceAgent::EventHandOver;
    static_assert(HandOver::kItemsPerStep <= 256, "a step of a few hundred items takes well under a millisecond");
    // step() returns true on its last step. Exactly the bound takes kBound / kItemsPerStep steps.
    // Far past it takes one step more, the step that meets the bound and drops the rest at once
    // instead of reading it step by step.
    const struct
    {
        const char* name;
        std::size_t faces;
        std::size_t steps;
        std::size_t items;
    } rows[] = {
        {"no face", 0, 1, 0},
        {"one step's faces", HandOver::kItemsPerStep, 1, HandOver::kItemsPerStep},
        {"one more", HandOver::kItemsPerStep + 1, 2, HandOver::kItemsPerStep + 1},
        {"the bound", kBound, kBound / HandOver::kItemsPerStep, kBound},
        {"far past the bound: the rest is dropped at once", 100 * kBound, kBound / HandOver::kItemsPerStep + 1, kBound},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto rowReceiver = makePtr<MetadataReceiver>();
        agent->attachReceiver(rowReceiver.get());
        DeviceAgent::FrameBudget budget;
        // Face pushes are handed over, so an empty optional here stops the row before step() is
        // called on it.
        std::optional<HandOver> handOver = agent->beginEvent(kFace, facePush(row.faces), &budget);
        ASSERT_TRUE(handOver);
        std::size_t steps = 1;
        // steps counts calls of step(): 1 for the first, plus one for each call that did not
        // finish.
        for (; !handOver->step(); ++steps)
            ASSERT_TRUE(rowReceiver->records().empty()) << "a packet went before the last step";
        EXPECT_EQ(steps, row.steps);
        const auto records = rowReceiver->records();
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(std::get<ReceivedEventPacket>(records[0]).items.size(), row.items);
    }
    // What handleEvent() does not hand over, beginEvent() does not begin.
    DeviceAgent::FrameBudget budget;
    // Command 300 is not handed over, so no EventHandOver is returned.
    EXPECT_FALSE(agent->beginEvent(300, facePush(1), &budget).has_value());
}

TEST(EventHandling, DescriptionMaskItemsReadTheMaskAsThirtyTwoBits)
{
    EventType eventType;
    // Names the item member that holds the mask.
    eventType.internalDescriptionMaskAttribute = "alarm";
    // -2147483647 - 1 is INT_MIN written without a literal that overflows int. It has only bit 31
    // set, hence "#32". A text value, a missing member and 1e12, beyond the int range, all give no
    // items.
    const struct
    {
        Json item;
        Strings expected;
    } rows[] = {
        {Json(Json::object{{"alarm", 5}}), {"#1", "#3"}},
        {Json(Json::object{{"alarm", 1}}), {"#1"}},
        {Json(Json::object{{"alarm", 0}}), {}},
        {Json(Json::object{{"alarm", "x"}}), {}},
        {Json(Json::object{}), {}},
        {Json(Json::object{{"alarm", -2147483647 - 1}}), {"#32"}},
        {Json(Json::object{{"alarm", 1e12}}), Strings{}}, // Beyond the int range: no value, no mask.
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item.dump());
        EXPECT_EQ(descriptionMaskItems(row.item, eventType), row.expected);
    }
    // With no mask member named, the type gives no items even for a mask with bits set.
    eventType.internalDescriptionMaskAttribute.clear();
    EXPECT_EQ(descriptionMaskItems(Json(Json::object{{"alarm", 5}}), eventType), Strings{});
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
