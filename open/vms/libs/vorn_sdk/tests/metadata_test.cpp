/*
 * Tests the SDK metadata helpers: attributes, event and object metadata, their packets and the
 * best-shot packet. The checks cover defaults, setters, attribute and item lists, and the
 * reference counts that the lists hold, read through countOf. DebugCapture collects the debug
 * output so a test can count the reports a null argument produces, matched by the parameter or
 * condition text. checkAttributeList, checkCompoundPacket and checkItemsHandedOver run one set of
 * checks over several classes that share a behaviour, with SCOPED_TRACE naming the class that
 * failed.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/sdk/analytics/helpers/event_metadata.h>
#include <vorn/sdk/analytics/helpers/event_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_track_best_shot_packet.h>
#include <vorn/sdk/helpers/attribute.h>
#include <vorn/sdk/helpers/uuid.h>

#include "debug_capture.h"

namespace vorn::sdk::test {
namespace {

using namespace vorn::sdk::analytics;

// The retain raises the count by one and the release returns the lowered count, so the answer is
// the count before the call. An object held by one Ptr goes to 2 and back, answering 1.
int32_t countOf(const IRefCountable* object)
{
    object->retain();
    return object->release();
}

TEST(Attribute, ConstructorsAndCopy)
{
    const auto untyped = makePtr<Attribute>("Colour", "red", 0.5F);
    // The constructor without a type gives type 0, and the one given AttributeType::number gives 1
    // below.
    EXPECT_EQ(untyped->type(), 0);
    EXPECT_STREQ(untyped->name(), "Colour");
    EXPECT_STREQ(untyped->value(), "red");
    EXPECT_FLOAT_EQ(untyped->confidence(), 0.5F);

    const auto typed = makePtr<Attribute>(AttributeType::number, "Speed", "42", 1.0F);
    const auto copy = makePtr<Attribute>(Ptr<IAttribute>(typed));
    EXPECT_EQ(copy->type(), 1);
    EXPECT_STREQ(copy->name(), "Speed");
    EXPECT_STREQ(copy->value(), "42");
    EXPECT_FLOAT_EQ(copy->confidence(), 1.0F);
    EXPECT_NE(copy->name(), typed->name()); // the texts are copied, not shared

    // A copy from a null Ptr reads its name as an empty string, not a null pointer.
    const auto fromNull = makePtr<Attribute>(Ptr<IAttribute>());
    EXPECT_STREQ(fromNull->name(), "");
}

TEST(EventMetadata, DefaultsAndFields)
{
    // Captures the debug output so the null outValue report further down can be counted.
    DebugCapture capture;
    const auto event = makePtr<EventMetadata>();
    EXPECT_STREQ(event->typeId(), "");
    EXPECT_STREQ(event->caption(), "");
    EXPECT_STREQ(event->description(), "");
    EXPECT_STREQ(event->key(), "");
    EXPECT_FLOAT_EQ(event->confidence(), 1.0F);
    EXPECT_FALSE(event->isActive());
    // Starts from a random id, so the null id read back proves getTrackId wrote the default.
    Uuid trackId = makeRandomUuid();
    event->getTrackId(&trackId);
    EXPECT_TRUE(trackId.isNull());

    const Uuid newTrack = makeRandomUuid();
    event->setTypeId("vendor.alarm");
    event->setCaption("caption");
    event->setDescription("description");
    event->setKey("key");
    event->setIsActive(true);
    event->setTrackId(newTrack);
    event->setConfidence(0.25F);
    event->getTrackId(&trackId);
    EXPECT_EQ(trackId, newTrack);
    EXPECT_STREQ(event->typeId(), "vendor.alarm");
    EXPECT_STREQ(event->key(), "key");
    EXPECT_TRUE(event->isActive());

    // A null out pointer writes nothing; it is reported exactly once, naming the parameter.
    event->getTrackId(nullptr);
    EXPECT_EQ(capture.countLinesContaining("(outValue)"), 1);
}

// The attribute lists of event items, object items and best shots behave alike.
template <class T>
void checkAttributeList(const Ptr<T>& holder)
{
    DebugCapture capture;
    const auto first = makePtr<Attribute>("a", "1", 1.0F);
    holder->addAttribute(first);
    // A null attribute is not added (the count below is 2) and is reported once.
    holder->addAttribute(nullptr);
    EXPECT_EQ(capture.countLinesContaining("(attribute)"), 1);
    holder->addAttributes(std::vector<Ptr<Attribute>>{makePtr<Attribute>("b", "2", 1.0F)});
    ASSERT_EQ(holder->attributeCount(), 2);
    EXPECT_EQ(countOf(first.get()), 2); // the list holds one reference

    // Both -1 and the count itself (2) fall outside the list and give null.
    for (const int32_t index : {-1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(holder->getAttribute(index), nullptr);
    }
    // getAttribute hands out a reference, and toPtr takes it over without adding one; that is why
    // the count is 2 and not 3.
    const Ptr<const IAttribute> second = toPtr(holder->getAttribute(1));
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->name(), "b");
    EXPECT_EQ(countOf(second.get()), 2); // the list's and ours
}

TEST(Metadata, AttributeLists)
{
    {
        SCOPED_TRACE("EventMetadata");
        checkAttributeList(makePtr<EventMetadata>());
    }
    {
        SCOPED_TRACE("ObjectMetadata");
        checkAttributeList(makePtr<ObjectMetadata>());
    }
    {
        SCOPED_TRACE("ObjectTrackBestShotPacket");
        // The best-shot packet needs a track id; a null Uuid is enough for the list checks.
        checkAttributeList(makePtr<ObjectTrackBestShotPacket>(Uuid()));
    }
}

TEST(ObjectMetadata, MovedAttributesKeepTheirSingleReference)
{
    const auto object = makePtr<ObjectMetadata>();
    const auto attribute = makePtr<Attribute>("a", "1", 1.0F);
    // The same attribute twice; moving the vector passes both of its references to the object, so
    // the count is 1 (ours) + 2 = 3.
    std::vector<Ptr<Attribute>> list{attribute, attribute};
    object->addAttributes(std::move(list));
    EXPECT_EQ(object->attributeCount(), 2);
    EXPECT_EQ(countOf(attribute.get()), 3);
}

// Attributes made inside an event read like added ones, and a reference to one keeps the event (and so
// the attribute) alive after every other reference to the event is gone.
TEST(EventMetadata, AttributesMadeInsideTheEvent)
{
    const std::string longName(1000, 'n'); // beyond the event's own storage
    auto event = makePtr<EventMetadata>();
    event->addAttribute(makePtr<Attribute>("added", "1", 0.5F));
    event->addAttribute(AttributeType::number, "Speed", "42", 1.0F);
    // One added attribute, one made with a type, and 20 with a long name give 1 + 1 + 20 = 22
    // attributes.
    for (int i = 0; i < 20; ++i)
        event->addAttribute(AttributeType::string, longName, std::to_string(i), 0.25F);
    ASSERT_EQ(event->attributeCount(), 22);
    EXPECT_EQ(countOf(event.get()), 1); // made-inside attributes hold no reference of their own

    Ptr<const IAttribute> speed = toPtr(event->getAttribute(1));
    ASSERT_TRUE(speed);
    EXPECT_EQ(countOf(event.get()), 2); // a reference to the attribute is one to the event
    // findInterface adds a reference that the temporary Ptr releases at the end of the line, so
    // the event's count goes back to 2.
    EXPECT_EQ(toPtr(const_cast<IAttribute*>(speed.get())->findInterface("vorn::sdk::IAttribute")).get(), speed.get());
    EXPECT_EQ(countOf(event.get()), 2);
    const Ptr<const IAttribute> last = toPtr(event->getAttribute(21));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type(), 3);
    EXPECT_EQ(last->name(), longName);
    EXPECT_STREQ(last->value(), "19");
    EXPECT_FLOAT_EQ(last->confidence(), 0.25F);

    // A raw pointer is kept so the count can still be read once the event's own Ptr is gone.
    const IEventMetadata* const raw = event.get();
    event.reset();
    EXPECT_EQ(countOf(raw), 2); // the two attribute references
    // The attribute still reads its values with no Ptr to the event left.
    EXPECT_EQ(speed->type(), 1);
    EXPECT_STREQ(speed->name(), "Speed");
    EXPECT_STREQ(speed->value(), "42");
    EXPECT_FLOAT_EQ(speed->confidence(), 1.0F);
    speed.reset(); // the last reference but one; the event goes with the last
}

// A text set again takes its new value whether it is longer or shorter, also past the event's storage.
TEST(EventMetadata, TextsSetAgain)
{
    const auto event = makePtr<EventMetadata>();
    // Short, 600 characters, one character and empty: the text grows past the event's storage,
    // shrinks, and empties.
    for (const std::string& text : {std::string("short"), std::string(600, 'l'), std::string("s"), std::string()}) {
        SCOPED_TRACE(text.size());
        event->setTypeId(text);
        event->setCaption(text);
        event->setDescription(text);
        event->setKey(text);
        // EXPECT_EQ compares a const char* with the std::string by content.
        for (const char* value : {event->typeId(), event->caption(), event->description(), event->key()})
            EXPECT_EQ(value, text);
    }
}

// A text set from a view into itself (a part cut off its front or its end) fits its own room, where the
// old and the new text overlap.
TEST(EventMetadata, TextSetFromAViewOfItself)
{
    using Setter = void (EventMetadata::*)(std::string_view);
    using Getter = const char* (EventMetadata::*)() const;
    // A table of setter and getter member pointers lets one loop run the same checks on all four
    // texts.
    const struct
    {
        const char* name;
        Setter set;
        Getter get;
    } fields[] = {
        {"type id", &EventMetadata::setTypeId, &EventMetadata::typeId},
        {"caption", &EventMetadata::setCaption, &EventMetadata::caption},
        {"description", &EventMetadata::setDescription, &EventMetadata::description},
        {"key", &EventMetadata::setKey, &EventMetadata::key},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        const auto event = makePtr<EventMetadata>();
        (*event.*field.set)("vendor.lineCrossing");
        // The view points into the event's own storage, so each setter below reads from the text
        // it overwrites.
        const std::string_view whole = (*event.*field.get)();
        (*event.*field.set)(whole.substr(std::string_view("vendor.").size()));
        EXPECT_STREQ((*event.*field.get)(), "lineCrossing");
        (*event.*field.set)(std::string_view((*event.*field.get)()).substr(0, 4));
        EXPECT_STREQ((*event.*field.get)(), "line");
        (*event.*field.set)((*event.*field.get)());
        EXPECT_STREQ((*event.*field.get)(), "line");
    }
}

TEST(ObjectMetadata, DefaultsAndFields)
{
    const auto object = makePtr<ObjectMetadata>();
    EXPECT_STREQ(object->typeId(), "");
    EXPECT_STREQ(object->extraText(), "");
    EXPECT_FLOAT_EQ(object->confidence(), 1.0F);
    Uuid trackId = makeRandomUuid();
    object->getTrackId(&trackId);
    EXPECT_TRUE(trackId.isNull());
    // The box is prefilled, so the default -1 values prove getBoundingBox wrote them.
    BoundingBox box{1, 2, 3, 4};
    object->getBoundingBox(&box);
    EXPECT_EQ(box, (BoundingBox{-1, -1, -1, -1}));

    object->setBoundingBox({0.1F, 0.2F, 0.3F, 0.4F});
    object->getBoundingBox(&box);
    EXPECT_EQ(box, (BoundingBox{0.1F, 0.2F, 0.3F, 0.4F}));
    object->getBoundingBox(nullptr); // nothing to write to; nothing happens
    // A null track id pointer likewise writes nothing.
    object->getTrackId(nullptr);
}

// Event and object packets: defaults, items retained in order, out-of-range indexes, release on clear.
template <class Packet, class Item>
void checkCompoundPacket(const char* nullItemCondition)
{
    DebugCapture capture;
    const auto packet = makePtr<Packet>();
    // Timestamp and duration both default to -1, and flags to 0.
    EXPECT_EQ(packet->timestampUs(), -1);
    EXPECT_EQ(packet->durationUs(), -1);
    EXPECT_EQ(packet->flags(), 0);
    EXPECT_EQ(packet->itemCount(), 0);
    EXPECT_EQ(packet->getItem(0), nullptr);

    const auto first = makePtr<Item>();
    const auto second = makePtr<Item>();
    packet->addItem(first.get());
    packet->addItem(second.get());
    // The same item twice is kept twice, and a null item is refused, so there are 3 items.
    packet->addItem(first.get());
    packet->addItem(nullptr);
    EXPECT_EQ(capture.countLinesContaining(nullItemCondition), 1);
    ASSERT_EQ(packet->itemCount(), 3);
    EXPECT_EQ(countOf(first.get()), 3); // ours and two in the packet

    // -1 and 3 (the item count) both give null.
    for (const int32_t index : {-1, 3}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(packet->getItem(index), nullptr);
    }
    const Ptr<const IMetadata> item = toPtr(packet->getItem(1));
    EXPECT_EQ(item.get(), static_cast<const IMetadata*>(second.get()));
    // ours, the packet's, and the one item now holds: 3.
    EXPECT_EQ(countOf(second.get()), 3);

    // A value beyond int32, so the timestamp must be kept in 64 bits.
    packet->setTimestampUs(1'700'000'000'000'000);
    packet->setDurationUs(0);
    packet->setFlags(kTimestampFromDeviceFlag);
    EXPECT_EQ(packet->timestampUs(), 1'700'000'000'000'000);
    EXPECT_EQ(packet->durationUs(), 0);
    EXPECT_EQ(packet->flags(), 1);

    packet->clear();
    EXPECT_EQ(packet->itemCount(), 0);
    // clear() releases both of the packet's references to first, leaving only ours.
    EXPECT_EQ(countOf(first.get()), 1);
}

// An item handed over by Ptr keeps its one reference, now the packet's; a null Ptr is reported as the
// null pointer is, and the list grows past its first item.
template <class Packet, class Item>
void checkItemsHandedOver(const char* nullItemCondition)
{
    DebugCapture capture;
    const auto packet = makePtr<Packet>();
    auto first = makePtr<Item>();
    const Item* const firstItem = first.get();
    // Moving the Ptr hands its reference to the packet: the Ptr becomes null and the count stays
    // 1.
    packet->addItem(std::move(first));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(countOf(firstItem), 1);

    // A null Ptr is refused and reported with the same condition text as a null pointer.
    packet->addItem(Ptr<Item>());
    EXPECT_EQ(capture.countLinesContaining(nullItemCondition), 1);

    const auto second = makePtr<Item>();
    packet->addItem(second.get());
    // A temporary Ptr is moved in, so its reference becomes the packet's.
    packet->addItem(makePtr<Item>());
    ASSERT_EQ(packet->itemCount(), 3);
    const Ptr<const IMetadata> item = toPtr(packet->getItem(0));
    EXPECT_EQ(item.get(), static_cast<const IMetadata*>(firstItem));
    // A raw pointer is retained by the packet: ours plus the packet's makes 2.
    EXPECT_EQ(countOf(second.get()), 2);
}

TEST(MetadataPacket, ItemsHandedOver)
{
    {
        SCOPED_TRACE("EventMetadataPacket");
        checkItemsHandedOver<EventMetadataPacket, EventMetadata>("(eventMetadata)");
    }
    {
        SCOPED_TRACE("ObjectMetadataPacket");
        checkItemsHandedOver<ObjectMetadataPacket, ObjectMetadata>("(objectMetadata)");
    }
}

TEST(MetadataPacket, EventAndObjectPackets)
{
    {
        SCOPED_TRACE("EventMetadataPacket");
        checkCompoundPacket<EventMetadataPacket, EventMetadata>("(eventMetadata)");
    }
    {
        SCOPED_TRACE("ObjectMetadataPacket");
        checkCompoundPacket<ObjectMetadataPacket, ObjectMetadata>("(objectMetadata)");
    }
}

// Past the items a packet keeps inside itself, the list still holds every item in order.
TEST(MetadataPacket, ManyItemsKeepTheirOrder)
{
    const auto packet = makePtr<EventMetadataPacket>();
    std::vector<Ptr<EventMetadata>> items;
    // Fifty items with keys "0" to "49"; the keys prove the order on the way back.
    for (int i = 0; i < 50; ++i) {
        items.push_back(makePtr<EventMetadata>());
        items.back()->setKey(std::to_string(i));
        packet->addItem(items.back().get());
    }
    ASSERT_EQ(packet->itemCount(), 50);
    for (int i = 0; i < 50; ++i) {
        // getItem answers an IMetadata pointer; the cast reaches key(), and toPtr takes over the
        // reference handed out.
        const auto item = toPtr(static_cast<const IEventMetadata*>(packet->getItem(i)));
        ASSERT_TRUE(item);
        EXPECT_STREQ(item->key(), std::to_string(i).c_str());
    }
}

TEST(MetadataPacket, DestroyingAPacketReleasesItsItems)
{
    const auto item = makePtr<EventMetadata>();
    {
        const auto packet = makePtr<EventMetadataPacket>();
        packet->addItem(item.get());
        // 2 is ours plus the packet's; once the packet is destroyed, only ours remains.
        EXPECT_EQ(countOf(item.get()), 2);
    }
    EXPECT_EQ(countOf(item.get()), 1);
}

TEST(BestShot, ConstructionAndImage)
{
    const Uuid trackId = makeRandomUuid();
    // Track id, timestamp 123 and a box given at construction are read back unchanged.
    const auto bestShot = makePtr<ObjectTrackBestShotPacket>(trackId, 123, BoundingBox{1, 2, 3, 4});
    Uuid readTrackId;
    bestShot->getTrackId(&readTrackId);
    EXPECT_EQ(readTrackId, trackId);
    BoundingBox box;
    bestShot->getBoundingBox(&box);
    EXPECT_EQ(box, (BoundingBox{1, 2, 3, 4}));
    EXPECT_EQ(bestShot->timestampUs(), 123);
    EXPECT_EQ(bestShot->flags(), 0);
    EXPECT_STREQ(bestShot->imageUrl(), "");
    EXPECT_STREQ(bestShot->imageDataFormat(), "");
    EXPECT_EQ(bestShot->imageData(), nullptr);
    EXPECT_EQ(bestShot->imageDataSize(), 0);

    bestShot->setImage("image/jpeg", {'\xFF', '\xD8', '\xFF'});
    EXPECT_STREQ(bestShot->imageDataFormat(), "image/jpeg");
    ASSERT_EQ(bestShot->imageDataSize(), 3);
    ASSERT_NE(bestShot->imageData(), nullptr);
    // Compared with an explicit length of 3, so exactly the three bytes count.
    EXPECT_EQ(std::string(bestShot->imageData(), 3), "\xFF\xD8\xFF");

    // Empty image data reads back as a null pointer.
    bestShot->setImageData({});
    EXPECT_EQ(bestShot->imageData(), nullptr);
    bestShot->setImageUrl("http://camera/best.jpg");
    EXPECT_STREQ(bestShot->imageUrl(), "http://camera/best.jpg");

    // Given only a track id, the timestamp is -1 and the box is default-constructed.
    const auto defaults = makePtr<ObjectTrackBestShotPacket>(trackId);
    EXPECT_EQ(defaults->timestampUs(), -1);
    defaults->getBoundingBox(&box);
    EXPECT_EQ(box, BoundingBox());
}

// imageDataSize() is an int32: an image of 2 GiB or more cannot be described and is refused.
TEST(BestShot, ImageSizeLimit)
{
    struct Row
    {
        size_t size;
        bool accepted;
    };
    // The limit itself is the first size refused, and 1 past the largest accepted size.
    const std::vector<Row> rows{
        {0, true},
        {ObjectTrackBestShotPacket::kMaxImageDataSize - 1, true},
        {ObjectTrackBestShotPacket::kMaxImageDataSize, false},
        {size_t{1} << 32, false}, // would wrap to 0 in an int32
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        DebugCapture capture;
        // checkImageDataSize is static; each refusal writes one report naming the failed
        // condition, and an accepted size writes none.
        EXPECT_EQ(ObjectTrackBestShotPacket::checkImageDataSize(row.size), row.accepted);
        EXPECT_EQ(capture.countLinesContaining("size < kMaxImageDataSize"), row.accepted ? 0 : 1);
    }
    // kMaxImageDataSize - 1 equals INT32_MAX, so the limit is 2^31 bytes, the 2 GiB of the comment
    // above.
    EXPECT_EQ(ObjectTrackBestShotPacket::kMaxImageDataSize - 1, size_t{INT32_MAX});
}

} // namespace
} // namespace vorn::sdk::test
