/*
 * Shared base for the notification processors: turns the plugin's Event and Object values into SDK
 * metadata packets and passes them to the device agent's handler. metadataText bounds any camera
 * text to kMaxMetadataTextBytes of UTF-8 and logs each cut. The dump and toString functions format
 * events, objects and type lists as indented lines for the log, with camera text passed through
 * peerLogText.
 */
#include "notification_processor.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include <QtCore/QStringList>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/sdk/analytics/helpers/event_metadata.h>
#include <vorn/sdk/analytics/helpers/event_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_track_best_shot_packet.h>
#include <vorn/sdk/helpers/attribute.h>
#include <vorn/sdk/helpers/uuid.h>

#include "device_agent.h"
#include "metadata_processor.h"

namespace vorn::vms_server_plugins::analytics::axis {

using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using vorn::log_support::peerLogText;

namespace {

// Objects are sent once per notification; the server shows each for this long.
constexpr int64_t kObjectDurationUs = 200'000;

std::string utf8(const QString& text)
{
    // toStdString gives the UTF-8 encoding, which is what the SDK's text fields take.
    return text.toStdString();
}

std::vector<Ptr<Attribute>> makeAttributes(const std::map<QString, QString>& attributes)
{
    // One attribute for each map entry, in the map's name order, each with confidence 1.0.
    std::vector<Ptr<Attribute>> result;
    result.reserve(attributes.size());
    for (const auto& [name, value] : attributes)
        result.push_back(makePtr<Attribute>(utf8(name), utf8(value), 1.0F));
    return result;
}

void appendAttributes(const std::map<QString, QString>& attributes, const QString& indent, QStringList* lines)
{
    // An empty map adds no "attributes:" header, so dumps without attributes stay short.
    if (attributes.empty())
        return;
    lines->append(QStringLiteral("%1attributes:").arg(indent));
    for (const auto& [name, value] : attributes)
        lines->append(QStringLiteral("%1  %2: %3").arg(indent, peerLogText(name), peerLogText(value)));
}

QString trackIdText(const Uuid& trackId)
{
    // Formatted with hyphens, braces and upper-case digits, as one form for every track in the
    // log.
    return QString::fromStdString(formatUuid(trackId, kUuidUpperCase | kUuidHyphens | kUuidBraces));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The bytes of the text in UTF-8 (a lone surrogate takes three, as its replacement character does).
std::size_t utf8Size(const QString& text)
{
    std::size_t bytes = 0;
    for (int at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        // Only a high surrogate that is followed by a low one counts as one four-byte character.
        // For example, U+1F600 is two units and four bytes.
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            bytes += 4;
            ++at;
        } else {
            // A lone surrogate (0xD800 and up) falls into the three-byte case. For example, "é"
            // (0xE9) takes two bytes and "€" (0x20AC) takes three.
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

} // namespace

QString NotificationProcessor::metadataText(const QString& text, const QString& what) const
{
    // With at most three bytes per unit, a text of n units takes at most 3n bytes. If 3n fits the
    // bound, no conversion is needed.
    if (static_cast<std::size_t>(text.size()) * 3 <= kMaxMetadataTextBytes)
        return text; // No UTF-16 unit takes more than three bytes of UTF-8.
    // Every unit takes a byte at least, so what stays lies in the first kMaxMetadataTextBytes units; one more
    // keeps a pair of surrogates across that end whole.
    const QByteArray start = text.left(static_cast<int>(kMaxMetadataTextBytes) + 1).toUtf8();
    const std::string_view bytes(start.constData(), static_cast<std::size_t>(start.size()));
    // The number of bytes to keep from this prefix. When it is the whole prefix, nothing is cut
    // and the original text is returned.
    const std::size_t size = vms_server_plugins::utils::metadataTextSize(bytes);
    if (size == bytes.size())
        return text;
    // The log gives the full UTF-8 size of the original text, which may be far beyond the prefix
    // that was converted.
    VN_LOG(5, this, "%1 of %2 bytes cut at %3 bytes: %4", what, utf8Size(text), kMaxMetadataTextBytes,
           vorn::log_support::PeerText(bytes.substr(0, size)));
    // The kept bytes are decoded back, so the caller gets a QString whose UTF-8 is at most the
    // bound.
    return QString::fromUtf8(start.constData(), static_cast<int>(size));
}

NotificationProcessor::NotificationProcessor(MetadataProcessor* metadataProcessor)
    : m_metadataProcessor(metadataProcessor)
{}

NotificationProcessor::~NotificationProcessor() = default;

QString NotificationProcessor::logTagSuffix() const
{
    return m_metadataProcessor ? m_metadataProcessor->deviceAgentTag() : QString();
}

void NotificationProcessor::emitEvent(const Event& event)
{
    VN_LOG(6, this, "Emitting event:\n%1", dumpEvent(event, QStringLiteral("  ")));

    const auto packet = makePtr<EventMetadataPacket>();
    packet->setTimestampUs(event.timestamp);

    auto metadata = makePtr<EventMetadata>();
    // A type id that is already in UTF-8 is used as it is, which saves a conversion. Otherwise
    // typeId is converted.
    metadata->setTypeId(event.typeIdUtf8.empty() ? utf8(event.typeId) : std::string(event.typeIdUtf8));
    if (event.trackId)
        metadata->setTrackId(*event.trackId);
    if (event.key)
        metadata->setKey(utf8(*event.key));
    // Examples: description "Motion" with isActive true gives "Motion started"; no description
    // with isActive false gives "stopped"; with neither present, no description is set.
    if (event.description || event.isActive) {
        // The description, a blank and "started" or "stopped"; either part alone when the other is absent.
        std::string description = event.description ? utf8(*event.description) : std::string();
        if (event.isActive) {
            if (event.description)
                description += ' ';
            description += *event.isActive ? "started" : "stopped";
        }
        metadata->setDescription(description);
    }
    if (event.isActive)
        metadata->setIsActive(*event.isActive);
    for (auto& attribute : makeAttributes(event.attributes))
        metadata->addAttribute(std::move(attribute));
    packet->addItem(std::move(metadata));

    // The handler is fetched after the packet is built. If it is null, VN_CHECK fails and the
    // packet is dropped.
    const Ptr<IMetadataReceiver> handler = m_metadataProcessor->deviceAgent()->handler();
    if (!VN_CHECK(handler))
        return;
    handler->receiveMetadata(packet.get());
}

void NotificationProcessor::emitObject(const Object& object)
{
    VN_LOG(6, this, "Emitting object:\n%1", dumpObject(object, QStringLiteral("  ")));

    const auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(object.timestamp);
    // Every object packet gets the same fixed duration, whatever the notification rate.
    packet->setDurationUs(kObjectDurationUs);

    auto metadata = makePtr<ObjectMetadata>();
    metadata->setTypeId(utf8(object.typeId));
    metadata->setTrackId(object.trackId);
    metadata->setBoundingBox(object.boundingBox);
    metadata->addAttributes(makeAttributes(object.attributes));
    packet->addItem(std::move(metadata));

    Ptr<ObjectTrackBestShotPacket> bestShot;
    if (object.bestShot) {
        // Made with an empty id, -1 and an empty box, then given the object's timestamp and track.
        // It carries either the image URL or, when there is none, the object's box.
        bestShot = makePtr<ObjectTrackBestShotPacket>(Uuid(), -1, BoundingBox());
        bestShot->setTimestampUs(object.timestamp);
        bestShot->setTrackId(object.trackId);
        if (object.bestShot->imageUrl) {
            // The server fetches the image itself, so the URL keeps the camera's credentials.
            bestShot->setImageUrl(object.bestShot->imageUrl->toStdString(QUrl::None));
        } else {
            bestShot->setBoundingBox(object.boundingBox);
        }
    }

    const Ptr<IMetadataReceiver> handler = m_metadataProcessor->deviceAgent()->handler();
    if (!VN_CHECK(handler))
        return;
    // The object packet goes first, and its best shot, if any, follows it to the same handler.
    handler->receiveMetadata(packet.get());
    if (bestShot)
        handler->receiveMetadata(bestShot.get());
}

QString dumpEvent(const Event& event, const QString& indent)
{
    QStringList lines;
    // Each optional field of the event gets a line only when it is present, and camera text goes
    // through peerLogText.
    lines.append(QStringLiteral("%1timestamp: %2").arg(indent, timestampText(event.timestamp)));
    lines.append(QStringLiteral("%1typeId: %2").arg(indent, event.typeId));
    if (event.trackId)
        lines.append(QStringLiteral("%1trackId: %2").arg(indent, trackIdText(*event.trackId)));
    if (event.key)
        lines.append(QStringLiteral("%1key: %2").arg(indent, peerLogText(*event.key)));
    if (event.description)
        lines.append(QStringLiteral("%1description: %2").arg(indent, peerLogText(*event.description)));
    if (event.isActive)
        lines.append(QStringLiteral("%1isActive: %2").arg(indent, boolText(*event.isActive)));
    appendAttributes(event.attributes, indent, &lines);
    return lines.join(QLatin1Char('\n'));
}

QString dumpObject(const Object& object, const QString& indent)
{
    using vorn::log_support::toLogText;
    QStringList lines;
    lines.append(QStringLiteral("%1timestamp: %2").arg(indent, timestampText(object.timestamp)));
    lines.append(QStringLiteral("%1typeId: %2").arg(indent, object.typeId));
    lines.append(QStringLiteral("%1trackId: %2").arg(indent, trackIdText(object.trackId)));
    lines.append(QStringLiteral("%1boundingBox:").arg(indent));
    // The box is written one coordinate per line, with x, y, w and h under a "boundingBox:"
    // header.
    lines.append(QStringLiteral("%1  x: %2").arg(indent, toLogText(object.boundingBox.x)));
    lines.append(QStringLiteral("%1  y: %2").arg(indent, toLogText(object.boundingBox.y)));
    lines.append(QStringLiteral("%1  w: %2").arg(indent, toLogText(object.boundingBox.width)));
    lines.append(QStringLiteral("%1  h: %2").arg(indent, toLogText(object.boundingBox.height)));
    appendAttributes(object.attributes, indent, &lines);
    if (object.bestShot) {
        lines.append(QStringLiteral("%1bestShot:").arg(indent));
        // The log shows the URL without its password; only the packet carries it.
        lines.append(QStringLiteral("%1  imageUrl: %2")
                         .arg(indent, object.bestShot->imageUrl ? peerLogText(object.bestShot->imageUrl->toString())
                                                                : QStringLiteral("none")));
    }
    return lines.join(QLatin1Char('\n'));
}

QString toString(const std::vector<EventType>& types, const QString& indent)
{
    QStringList lines;
    // Each type is a "- id:" entry with its name and isProlonged below it. An empty list gives an
    // empty string.
    for (const EventType& type : types) {
        lines.append(QStringLiteral("%1- id: %2").arg(indent, type.id));
        lines.append(QStringLiteral("%1  name: %2").arg(indent, peerLogText(type.name)));
        lines.append(QStringLiteral("%1  isProlonged: %2").arg(indent, boolText(type.isProlonged)));
    }
    return lines.join(QLatin1Char('\n'));
}

QString toString(const std::vector<ObjectType>& types, const QString& indent)
{
    QStringList lines;
    for (const ObjectType& type : types) {
        lines.append(QStringLiteral("%1- baseId: %2").arg(indent, type.baseId));
        lines.append(QStringLiteral("%1  id: %2").arg(indent, type.id));
        // The inherited attribute names get their header only when there is at least one name.
        if (!type.inheritedAttributeNames.empty()) {
            lines.append(QStringLiteral("%1  inheritedAttributeNames:").arg(indent));
            for (const QString& name : type.inheritedAttributeNames)
                lines.append(QStringLiteral("%1  - %2").arg(indent, name));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace vorn::vms_server_plugins::analytics::axis
