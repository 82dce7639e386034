/*
 * Builds and runs the chain that turns an Axis camera's ONVIF metadata into analytics events and
 * objects. The constructor makes two requests to the camera, for its image size (the coordinate
 * domain) and its event catalogue, both ending by one deadline. It then records which data item
 * carries each topic's state and creates the four notification processors in a fixed order,
 * passing each the same catalogue. For every metadata packet, processMetadataPacket checks the
 * codec and copies the text into a buffer that is reused when free. It parses the text into
 * notifications and offers each one to the processors in chain order until one of them accepts it.
 * Type lists and the server's selection are collected from, or handed to, every processor in that
 * same order.
 */
#include "metadata_processor.h"

#include <algorithm>
#include <cstring>

#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/http/http_client.h>
#include <vorn/sdk/analytics/helpers/text_list.h>

#include "bounds.h"
#include "camera_client.h"
#include "camera_discovery.h"
#include "default_notification_processor.h"
#include "device_agent.h"
#include "filtering_notification_processor.h"
#include "lpr_notification_processor.h"
#include "multiprofile_notification_processor.h"
#include "xml_search.h"

namespace vorn::vms_server_plugins::analytics::axis {

using vorn::log_support::PeerText;

using namespace vorn::network;
using namespace vorn::sdk;
using namespace vorn::sdk::analytics;

namespace {

// Whether the attribute's text is `expected`; the state item's name, on every notification, is compared
// without a decoded copy when it is ASCII, as names are.
bool isNamed(const XmlAttribute* attribute, const QString& expected)
{
    // A view of the raw attribute bytes, so that the ASCII test and comparison below need no
    // decoded copy.
    const std::string_view text(attribute->value(), attribute->value_size());
    // Only when every byte is below 0x80 is Latin-1 the same as the UTF-8 text. For example,
    // "State" is compared directly, while a name with "é" goes through valueText.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return expected == QLatin1String(text.data(), static_cast<int>(text.size()));
    return expected == valueText(attribute);
}

// The result for one notification message. A message with no notification and no failure is
// skipped without a log line, as the "Initialized" case below is.
struct ParsedMessage
{
    std::optional<Notification> notification;
    const char* failure = nullptr; //< why the message gave no notification, when it is worth a line
    bool itemsDropped = false;     //< the message had more than kMaxItemsPerNotification data items
};

// The checks run in order: topic, message node, "Initialized" operation, data node. The first one
// that fails ends the parse, so an "Initialized" message that has no data node yields neither a
// notification nor a line.
ParsedMessage parseNotificationMessage(const XmlNode* message, int64_t timestampUs,
                                       const MetadataProcessor::StateNames& stateNames)
{
    const XmlNode* topic = findDescendant(message, "wsnt:Topic");
    if (!topic)
        return {std::nullopt, "Notification has no topic"};
    const XmlNode* messageNode = findDescendant(message, "tt:Message");
    if (!messageNode)
        return {std::nullopt, "Notification has no message node"};
    if (const XmlAttribute* operation = findAttribute(messageNode, "PropertyOperation");
        operation && std::string_view(operation->value(), operation->value_size()) == "Initialized") {
        return {}; // The camera's report of the current state when the stream starts: no event.
    }
    const XmlNode* data = findDescendant(messageNode, "tt:Data");
    if (!data)
        return {std::nullopt, "Notification has no data node"};

    Notification notification;
    notification.timestamp = timestampUs;
    notification.topic = valueText(topic);
    // Looked up once for each message, not once for each item. A topic that is not in the
    // catalogue has no state item, so every item of it becomes an attribute.
    const auto stateName = stateNames.find(notification.topic);
    bool itemsDropped = false;
    std::size_t items = 0;
    // Walks the siblings of the first SimpleItem. An item is counted before its Name and Value are
    // checked, so items that are skipped still count toward kMaxItemsPerNotification.
    for (const XmlNode* item = findDescendant(data, "tt:SimpleItem"); item; item = item->next_sibling()) {
        if (++items > kMaxItemsPerNotification) {
            itemsDropped = true;
            break;
        }
        const XmlAttribute* name = findAttribute(item, "Name");
        // Value is looked up only when Name is present. An item that lacks either is ignored.
        const XmlAttribute* value = name ? findAttribute(item, "Value") : nullptr;
        if (!value)
            continue;
        // The state item is kept out of the attributes. Only "true" or "1" set the state, so
        // "false", "0", "yes" or an empty value all give false.
        if (stateName != stateNames.end() && isNamed(name, stateName->second)) {
            const std::string_view itemValue(value->value(), value->value_size());
            notification.state = itemValue == "true" || itemValue == "1";
        } else {
            // When item names repeat, the last value wins.
            notification.attributes.insert_or_assign(valueText(name), valueText(value));
        }
    }
    // A message that is cut at the item bound still gives its notification, with the items before
    // the bound.
    return {std::move(notification), nullptr, itemsDropped};
}

} // namespace

MetadataProcessor::MetadataProcessor(DeviceAgent* deviceAgent)
    : m_deviceAgent(deviceAgent)
{
    // One deadline covers both requests, so the catalogue request gets only what the image size
    // request has left of kCreateDeviceAgentTimeout.
    const auto deadline = vorn::utils::ScaledClock::now() + kCreateDeviceAgentTimeout;
    // On a failed request this is a default CoordinateDomain, and construction goes on.
    m_coordinateDomain = fetchCoordinateDomain(deadline);
    VN_LOG(6, this, "Coordinate domain: %1", toString(m_coordinateDomain));

    // An empty list when the request or the parse fails. The processors then get an empty
    // catalogue.
    std::vector<NotificationType> types = fetchNotificationTypes(deadline);
    VN_LOG(6, this, "Notification types:\n%1", toString(types));

    // Before any processor claims a topic, so that claimed topics keep their state items.
    collectStateNames(types);

    // The push order is the dispatch order: processMetadataPacket stops at the first processor
    // that takes a notification, so an earlier processor wins any topic that a later one would
    // also accept.
    m_processors.push_back(std::make_unique<FilteringNotificationProcessor>(this, types));
    m_processors.push_back(std::make_unique<LprNotificationProcessor>(this, types));
    m_processors.push_back(std::make_unique<MultiprofileNotificationProcessor>(this, types));
    m_processors.push_back(std::make_unique<DefaultNotificationProcessor>(this, types));

    VN_LOG(6, this, "Event types:\n%1", toString(eventTypes(), QStringLiteral("  ")));
    VN_LOG(6, this, "Object types:\n%1", toString(objectTypes(), QStringLiteral("  ")));
}

MetadataProcessor::~MetadataProcessor()
{
    // The processors go in chain order.
    for (auto& processor : m_processors)
        processor.reset();
}

QString MetadataProcessor::deviceAgentTag() const
{
    // Without a device agent, the tag is empty.
    return m_deviceAgent ? m_deviceAgent->logTag() : QString();
}

// Walks the catalogue tree depth-first. When a topic appears twice with a state name, the later
// entry overwrites the earlier one.
void MetadataProcessor::collectStateNames(const std::vector<NotificationType>& types)
{
    for (const NotificationType& type : types) {
        if (type.stateName)
            m_stateNames[type.topic] = *type.stateName;
        collectStateNames(type.children);
    }
}

std::vector<EventType> MetadataProcessor::eventTypes() const
{
    // The types of all processors are concatenated in chain order, with no merging of duplicates.
    std::vector<EventType> result;
    for (const auto& processor : m_processors) {
        auto types = processor->eventTypes();
        result.insert(result.end(), types.begin(), types.end());
    }
    return result;
}

std::vector<ObjectType> MetadataProcessor::objectTypes() const
{
    std::vector<ObjectType> result;
    for (const auto& processor : m_processors) {
        auto types = processor->objectTypes();
        result.insert(result.end(), types.begin(), types.end());
    }
    return result;
}

void MetadataProcessor::setNeededTypes(const IMetadataTypeSelection* selection)
{
    std::set<QString> eventTypeIds;
    std::set<QString> objectTypeIds;
    if (selection) {
        const auto fromUtf8 = [](const char* text) { return QString::fromUtf8(text); };
        eventTypeIds = takeTextSet(selection->eventTypeIdList(), fromUtf8);
        objectTypeIds = takeTextSet(selection->objectTypeIdList(), fromUtf8);
    }
    for (const auto& processor : m_processors)
        processor->setNeededTypes(eventTypeIds, objectTypeIds);
}

void MetadataProcessor::processMetadataPacket(const Ptr<ICustomMetadataPacket>& packet)
{
    const char* codec = packet->codec();
    // A null codec is logged as an empty name. Any codec other than kOnvifMetadataCodec drops the
    // packet.
    if (!codec || std::strcmp(codec, kOnvifMetadataCodec) != 0) {
        VN_LOG(5, this, "Unexpected metadata codec: %1", codec ? codec : "");
        return;
    }
    const char* data = packet->data();
    const int32_t size = packet->dataSize();
    // A negative size is dropped. A size of zero goes on to the parser as an empty text.
    if (!data || size < 0) {
        VN_LOG(5, this, "Dropped metadata packet without data or with a negative size (%1)", size);
        return;
    }

    // A copy, zero-terminated, for the parser to work in: in the kept buffer when it is free.
    std::unique_lock keptTextLock(m_packetTextMutex, std::try_to_lock);
    std::string ownText;
    // try_to_lock never waits: when another thread holds the kept buffer, this packet works in a
    // local string that is freed on return.
    std::string& text = keptTextLock.owns_lock() ? m_packetText : ownText;
    // std::string keeps a terminating zero after its bytes, which the in-place parser needs.
    text.assign(data, static_cast<std::size_t>(size));
    VN_LOG(6, this, "Received raw metadata: %1", PeerText(text));

    // Parsed in a call of its own, so that its document (and the stack it takes) is gone before the
    // processors run, some of which parse the camera's replies too.
    const Notifications notifications = parseNotificationPacket(&text, packet->timestampUs(), m_stateNames, this);
    if (keptTextLock.owns_lock()) {
        // The memory of one unusually large packet is not kept beyond kMaxKeptPacketTextBytes. The
        // buffer then starts small again with the next packet.
        if (m_packetText.capacity() > kMaxKeptPacketTextBytes)
            std::string().swap(m_packetText);
        keptTextLock.unlock(); // The processors below may hand a packet back in from the receiver.
    }
    // Each notification goes to the processors in order until one returns true. A notification
    // that no processor takes is dropped.
    for (const Notification& notification : notifications) {
        VN_LOG(6, this, "Received notification:\n%1", toString(notification));
        for (const auto& processor : m_processors) {
            if (processor->processNotification(notification))
                break;
        }
    }
}

MetadataProcessor::Notifications MetadataProcessor::parseNotificationPacket(std::string* text, int64_t timestampUs,
                                                                            const StateNames& stateNames,
                                                                            const MetadataProcessor* logTagOwner)
{
    // Every failure of the parse returns this, possibly empty, list, never an error.
    Notifications notifications;
    XmlDocument document; //< its first 64 KiB of nodes come from a pool on the stack
    if (const std::optional<QString> error = parseCameraXml(text, &document)) {
        VN_LOG(5, logTagOwner, "Couldn't parse metadata XML: %1", *error);
        return notifications;
    }

    // Every message of the packet, in document order: a camera may batch several into one packet.
    std::size_t messages = 0;
    // findNextDescendant continues the search from the last message, so nested and sibling
    // messages are all visited in document order.
    for (const XmlNode* message = findDescendant(&document, "wsnt:NotificationMessage"); message;
         message = findNextDescendant(&document, message, "wsnt:NotificationMessage")) {
        // Message number kMaxNotificationsPerPacket + 1 stops the loop. The messages before it are
        // kept.
        if (++messages > kMaxNotificationsPerPacket) {
            VN_LOG(5, logTagOwner, "Dropped the notification messages of a packet past its first %1",
                   kMaxNotificationsPerPacket);
            break;
        }
        ParsedMessage parsed = parseNotificationMessage(message, timestampUs, stateNames);
        // The failure text is fixed in parseNotificationMessage and is used as the log format.
        if (parsed.failure)
            VN_LOG(5, logTagOwner, parsed.failure);
        if (parsed.itemsDropped) {
            VN_LOG(5, logTagOwner, "Dropped the data items of a notification past its first %1",
                   kMaxItemsPerNotification);
        }
        // A message can log a failure or dropped items and still add its notification.
        if (parsed.notification)
            notifications.push_back(std::move(*parsed.notification));
    }
    return notifications;
}

std::optional<QByteArray> MetadataProcessor::getImageSize(vorn::utils::ScaledClock::time_point deadline)
{
    const auto deviceInfo = m_deviceAgent->deviceInfo();
    vorn::utils::Url url(deviceInfo->url());
    url.setPath(QString::fromLatin1(kImageSizePath));
    // The device channel counts from 0, but the camera= parameter counts from 1, so channel 0
    // becomes camera=1. The cast to int64_t keeps the + 1 from overflowing.
    url.setQuery(QStringLiteral("camera=%1").arg(static_cast<int64_t>(deviceInfo->channel()) + 1));

    // A fresh client for each constructor request, set up like every camera client of the plugin
    // and bounded by the shared deadline.
    http::HttpClient client = makeCameraClient(*deviceInfo);
    client.setDeadline(deadline);
    return fetchCameraReply(&client, url, vorn::utils::log::Tag(vorn::log_support::objectLogTag(this)));
}

CoordinateDomain MetadataProcessor::fetchCoordinateDomain(vorn::utils::ScaledClock::time_point deadline)
{
    const std::optional<QByteArray> body = getImageSize(deadline);
    if (!body) {
        VN_LOG(5, this, "Couldn't fetch coordinate domain");
        return {};
    }
    VN_LOG(6, this, "Unparsed coordinate domain:\n%1", PeerText(body->trimmed()));
    // The body is logged trimmed but parsed as received.
    return parseCoordinateDomain(*body);
}

std::optional<std::string> MetadataProcessor::getEventInstances(vorn::utils::ScaledClock::time_point deadline)
{
    const auto deviceInfo = m_deviceAgent->deviceInfo();
    vorn::utils::Url url(deviceInfo->url());
    url.setPath(QString::fromLatin1(kEventServicePath));

    http::HttpClient client = makeCameraClient(*deviceInfo);
    client.setDeadline(deadline);
    // The catalogue request sends the event service body with its content type. The reply is
    // turned into std::string because the parser works in place.
    const std::optional<QByteArray> body =
        fetchCameraReply(&client, url, eventInstancesContentType(), eventInstancesRequestBody(),
                         vorn::utils::log::Tag(vorn::log_support::objectLogTag(this)));
    if (!body)
        return std::nullopt;
    return body->toStdString();
}

std::vector<NotificationType> MetadataProcessor::fetchNotificationTypes(vorn::utils::ScaledClock::time_point deadline)
{
    std::optional<std::string> body = getEventInstances(deadline);
    if (!body) {
        VN_LOG(5, this, "Couldn't fetch notification types");
        return {};
    }
    VN_LOG(6, this, "Unparsed notification types:\n%1", PeerText(*body));
    // Parses in place and changes *body, so body is not used after this.
    CatalogueReadResult catalogue = parseNotificationTypes(&*body);
    if (catalogue.parseError) {
        VN_LOG(5, this, "Couldn't parse notification types XML: %1", *catalogue.parseError);
        return {};
    }
    // A catalogue that went past its bounds is still used with what was read, and the log says
    // what was left out.
    if (catalogue.skippedNodes > 0 || catalogue.stoppedAtNodeBound) {
        VN_LOG(5, this,
               "Left out %1 elements of the event catalogue beyond its bounds (topics of %2 characters, names of "
               "%3, %4 nodes)%5",
               catalogue.skippedNodes, kMaxTopicLength, kMaxCatalogueNameLength, kMaxCatalogueNodes,
               catalogue.stoppedAtNodeBound
                   ? QStringLiteral(", and all after its first %1 nodes").arg(kMaxCatalogueNodes)
                   : QString());
    }
    // Moved out, because catalogue is a local whose types would otherwise be copied.
    return std::move(catalogue.types);
}

} // namespace vorn::vms_server_plugins::analytics::axis
