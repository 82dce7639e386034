// What a camera's XML documents may cost: the nodes of any document stay within the budget of its size, and
// what the plugin keeps of a packet or of the event catalogue stays within bounds that a camera's own
// documents never reach.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include <vorn/testing/allocation_count.h>
#include <vorn/utils/input_budget.h>
#include <vorn/vms_server_plugins/analytics/axis/camera_discovery.h>
#include <vorn/vms_server_plugins/analytics/axis/metadata_processor.h>
#include <vorn/vms_server_plugins/analytics/axis/xml_search.h>

#include <fake_axis_camera/fake_axis_camera.h>
#include <gtest/gtest.h>

namespace vorn::vms_server_plugins::analytics::axis {
namespace {

using vorn::testing::AllocationCount;
using vorn::testing::FakeAxisCamera;
using vorn::utils::InputBudget;

constexpr std::size_t kMaxPacketSize = 16 * 1024 * 1024;

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Pieces repeated inside a root element until the text is about maxSize bytes.
std::string filledDocument(const std::string& open, const std::string& piece, const std::string& close,
                           std::size_t size = kMaxPacketSize)
{
    return open + repeated(piece, (size - open.size() - close.size()) / piece.size()) + close;
}

std::string nested(int depth)
{
    return repeated("<e>", static_cast<std::size_t>(depth)) + repeated("</e>", static_cast<std::size_t>(depth));
}

std::string notificationMessage(const std::string& items)
{
    return "<wsnt:NotificationMessage><wsnt:Topic>tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message>"
           "<tt:Message><tt:Data>" +
           items + "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

std::string item(std::size_t i)
{
    return "<tt:SimpleItem Name=\"n" + std::to_string(i) + "\" Value=\"v\"/>";
}

std::string items(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += item(i);
    return text;
}

TEST(AxisDocumentBounds, NodesOfAnyDocumentStayWithinTheBudgetOfItsSize)
{
    struct Row
    {
        const char* name;
        std::string text;
        bool parses;
    };
    const Row rows[] = {
        {"a camera's catalogue",
         FakeAxisCamera::catalogueReply(FakeAxisCamera::readDataFile("catalogue_topic_set.xml")), true},
        {"a notification packet", FakeAxisCamera::readDataFile("motion_started.xml"), true},
        {"a packet of 16 MiB of long items", filledDocument("<r>", "<i a=\"" + std::string(200, 'x') + "\"/>", "</r>"),
         true},
        {"4 million empty elements", filledDocument("<r>", "<a/>", "</r>"), false},
        {"3.3 million attributes on one element", filledDocument("<r", " a=''", "/>"), false},
        {"nesting at the depth limit, repeated", filledDocument("<r>", nested(kMaxXmlDepth - 1), "</r>"), false},
        {"elements with text", filledDocument("<r>", "<a>x</a>", "</r>"), false},
        // The parser never reads past a zero byte: what follows it earns the nodes no room.
        {"empty elements before padding after a zero byte",
         filledDocument("<r>", "<a/>", "</r>", kMaxPacketSize / 8) + '\0' + std::string(kMaxPacketSize / 8 * 7, ' '),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.text;
        const std::size_t budget = InputBudget::forInput(std::min(text.find('\0'), text.size())).maxBytes();
        AllocationCount count;
        {
            XmlDocument document;
            const std::optional<QString> error = parseCameraXml(&text, &document);
            EXPECT_EQ(!error, row.parses) << (error ? error->toStdString() : "");
            if (error && !row.parses) {
                EXPECT_EQ(*error, QStringLiteral("memory beyond its budget of %1 bytes").arg(budget));
            }
        }
        count.stop();
        // The pool's last block, taken whole, may reach past the budget by a block at most.
        EXPECT_LE(count.peakBytes(), budget + 128 * 1024);
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(AxisDocumentBounds, APacketGivesAtMostItsBoundOfNotificationsAndItems)
{
    struct Row
    {
        const char* name;
        std::string packet;
        std::size_t notifications;
        std::size_t attributes; //< of the first notification
    };
    const Row rows[] = {
        {"64 messages", "<p>" + repeated(notificationMessage(item(0)), 64) + "</p>", 64, 1},
        {"65 messages", "<p>" + repeated(notificationMessage(item(0)), 65) + "</p>", 64, 1},
        {"256 items", notificationMessage(items(256)), 1, 256},
        {"257 items", notificationMessage(items(257)), 1, 256},
        {"16 MiB of items", filledDocument(notificationMessage("").substr(0, 100), item(1), ""), 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.packet;
        const MetadataProcessor::Notifications notifications =
            MetadataProcessor::parseNotificationPacket(&text, 1, {}, nullptr);
        ASSERT_EQ(notifications.size(), row.notifications);
        if (row.notifications > 0) {
            EXPECT_EQ(notifications[0].attributes.size(), row.attributes);
        }
    }
}

// The characters the catalogue keeps: its topics and names.
std::size_t keptCharacters(const std::vector<NotificationType>& types)
{
    std::size_t characters = 0;
    for (const NotificationType& type : types) {
        characters += static_cast<std::size_t>(type.topic.size() + type.niceName.value_or(QString()).size() +
                                               type.stateName.value_or(QString()).size());
        characters += keptCharacters(type.children);
    }
    return characters;
}

std::size_t nodeCount(const std::vector<NotificationType>& types)
{
    std::size_t nodes = types.size();
    for (const NotificationType& type : types)
        nodes += nodeCount(type.children);
    return nodes;
}

std::string leaf(const std::string& name, const std::string& attributes = "", const std::string& state = "")
{
    return "<" + name + attributes + "><aev:MessageInstance><aev:DataInstance>" + state +
           "</aev:DataInstance></aev:MessageInstance></" + name + ">";
}

TEST(AxisDocumentBounds, TheCatalogueKeepsTopicsAndNamesWithinItsBounds)
{
    const std::size_t topicRoom = static_cast<std::size_t>(kMaxTopicLength) - std::string("tns1:T/").size();
    const auto nameOfLength = [](std::size_t length) { return "n" + std::string(length - 1, 'x'); };
    const auto niceName = [](std::size_t length) { return " aev:NiceName=\"" + std::string(length, 'x') + "\""; };
    const auto state = [](std::size_t length) {
        return "<aev:SimpleItemInstance Name=\"" + std::string(length, 's') + "\" isPropertyState=\"true\"/>";
    };
    const auto manyChildren = [&](const std::string& name, std::size_t children) {
        return "<" + name + ">" + repeated(leaf("c"), children) + "</" + name + ">";
    };
    const std::string longName = nameOfLength(35 * 1024);
    const std::string chain = repeated("<" + longName + ">", 120) + leaf("c") + repeated("</" + longName + ">", 120);

    struct Row
    {
        const char* name;
        std::string topicSet;
        std::size_t keptLeaves;
        std::size_t skipped;
        bool stopped = false; //< at the node bound, the rest not read
    };
    const Row rows[] = {
        {"topic at the limit", "<tns1:T>" + leaf(nameOfLength(topicRoom)) + "</tns1:T>", 1, 0},
        {"topic one past it", "<tns1:T>" + leaf(nameOfLength(topicRoom + 1)) + "</tns1:T>", 0, 1},
        {"display name at the limit", "<tns1:T>" + leaf("a", niceName(kMaxCatalogueNameLength)) + "</tns1:T>", 1, 0},
        {"display name one past it", "<tns1:T>" + leaf("a", niceName(kMaxCatalogueNameLength + 1)) + "</tns1:T>", 0, 1},
        {"state name at the limit", "<tns1:T>" + leaf("a", "", state(kMaxCatalogueNameLength)) + "</tns1:T>", 1, 0},
        {"state name one past it", "<tns1:T>" + leaf("a", "", state(kMaxCatalogueNameLength + 1)) + "</tns1:T>", 0, 1},
        {"nodes at the limit", manyChildren("tns1:T", kMaxCatalogueNodes - 1), kMaxCatalogueNodes - 1, 0},
        {"nodes one past it", manyChildren("tns1:T", kMaxCatalogueNodes), kMaxCatalogueNodes - 1, 0, true},
        // An inner node whose children are all left out is given back: it holds none of the bound.
        {"empty inner nodes as many as the bound, then a topic",
         repeated("<tns1:Empty><tns1:NoLeaf/></tns1:Empty>", kMaxCatalogueNodes) + manyChildren("tns1:T", 1), 1, 0},
        {"a name beyond its bound, then nodes past the bound",
         leaf(nameOfLength(kMaxTopicLength + 1)) + manyChildren("tns1:T", kMaxCatalogueNodes + 1000),
         kMaxCatalogueNodes - 1, 1, true},
        {"a 256 KiB name over 1000 children", manyChildren(nameOfLength(256 * 1024), 1000), 0, 1},
        {"a 64 KiB name over 2000 children", manyChildren(nameOfLength(64 * 1024), 2000), 0, 1},
        {"a chain 120 deep of 35 KiB names", chain, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string reply = FakeAxisCamera::catalogueReply(row.topicSet);
        const CatalogueReadResult result = parseNotificationTypes(&reply);
        ASSERT_FALSE(result.parseError);
        std::size_t leaves = 0;
        for (const NotificationType& type : result.types)
            leaves += type.children.size();
        EXPECT_EQ(leaves, row.keptLeaves);
        EXPECT_EQ(result.skippedNodes, row.skipped);
        EXPECT_EQ(result.stoppedAtNodeBound, row.stopped);
        EXPECT_LE(keptCharacters(result.types),
                  kMaxCatalogueNodes * static_cast<std::size_t>(kMaxTopicLength + 2 * kMaxCatalogueNameLength));
    }
}

// What the catalogue holds for the device agent's life is its texts: each topic, name and list in a block of
// its own size, never with the room it grew by (a 60 KB reply of long topics held 4.4 MB). 1025 children would
// leave a list room for 1023 more.
TEST(AxisDocumentBounds, TheCatalogueHoldsNoRoomBeyondItsTexts)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    const std::string parent = "tns1:" + std::string(kMaxTopicLength - 16, 'p');
    struct Row
    {
        const char* name;
        std::string topicSet;
    };
    const Row rows[] = {
        {"long topics", "<" + parent + ">" + repeated(leaf("c"), kMaxCatalogueNodes - 1) + "</" + parent + ">"},
        {"names of many bytes",
         "<tns1:T>" + repeated(leaf("c", " aev:NiceName=\"" + repeated("\u00e9", 200) + "\"", ""), 1025) + "</tns1:T>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string reply = FakeAxisCamera::catalogueReply(row.topicSet);
        AllocationCount count;
        std::optional<CatalogueReadResult> result = parseNotificationTypes(&reply);
        count.stop();
        ASSERT_FALSE(result->parseError);
        ASSERT_EQ(result->stoppedAtNodeBound, false);
        // Each node: its record in its parent's list, and up to three texts with their headers.
        const std::size_t nodes = nodeCount(result->types) + 1;
        const std::size_t used = keptCharacters(result->types) * sizeof(QChar) +
                                 nodes * (sizeof(NotificationType) + 3 * (sizeof(QArrayData) + sizeof(QChar)));
        EXPECT_LE(static_cast<std::size_t>(count.heldBytes()), used);
    }
}

// No catalogue within the size limit costs its reading more than its parse: elements that give no node, or
// topics hundreds of characters long above them, cost no work in proportion to the topic (950 000 empty
// leaves under a chain 120 deep took 7 s and handed out gigabytes).
TEST(AxisDocumentBounds, AWorstCatalogueCostsNoMoreThanItsParse)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    const std::string chainOpen = repeated("<abc>", 120);
    const std::string chainClose = repeated("</abc>", 120);
    const auto underChain = [&](const std::string& piece) {
        return FakeAxisCamera::catalogueReply(filledDocument(chainOpen, piece, chainClose, kMaxPacketSize - 512));
    };
    struct Row
    {
        const char* name;
        std::string reply;
    };
    const Row rows[] = {
        {"950 000 empty leaves under a chain 120 deep", underChain("<abcdefghijklmn/>")},
        {"inner nodes of empty leaves under a chain 120 deep",
         underChain("<abcdefghijklmnopqrstu><x/></abcdefghijklmnopqrstu>")},
        {"leaves past the node bound under a chain 120 deep", underChain(leaf("c"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string reply = row.reply;
        const std::size_t budget = InputBudget::forInput(reply.size()).maxBytes();
        AllocationCount count;
        const CatalogueReadResult result = parseNotificationTypes(&reply);
        count.stop();
        ASSERT_FALSE(result.parseError) << result.parseError->toStdString();
        // The parse's nodes within its budget, and the walk no more than a few blocks per node kept.
        EXPECT_LE(count.handedOutBytes(), budget + 128 * 1024 + kMaxCatalogueNodes * 4096);
    }
}

TEST(AxisDocumentBounds, ImageSizeReplyOfMillionsOfLinesIsReadInPlace)
{
    const QByteArray body = QByteArray("image width = 1920\n") + QByteArray(8'000'000, '\n') + "image height = 1080";
    AllocationCount count;
    const CoordinateDomain domain = parseCoordinateDomain(body);
    count.stop();
    EXPECT_EQ(domain, (CoordinateDomain{1920, 1080}));
    EXPECT_LE(count.handedOutBytes(), 4096u) << "a list of the lines was made";
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::axis
