/*
 * Walks the blobs of the camera's metadata stream: parseMetadata() steps past the blob header and
 * over each subclass record, handing object-list records to processObjects(). That reads the list,
 * turns each object's corners into a box with the list's resolution, drops objects of unknown type
 * or outside the frame, and sends the rest to the sink in one packet. seeTrack() keeps one random
 * track id per camera object number in the bounded map, and clearExpiredTracks(), gated by the
 * cleanup timer, erases tracks left unseen.
 */
#include "rtp_metadata_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include <QtCore/QLatin1String>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/helpers/uuid.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {

using sdk::makePtr;
using sdk::analytics::BoundingBox;
using sdk::analytics::ObjectMetadata;
using sdk::analytics::ObjectMetadataPacket;

namespace {

constexpr int32_t kCameraTimeFlag = 1; //< Flag bit 0: the timestamp came from the camera's stream.

// "Sent track 42 uuid { 12, 0, 255, ... } type vorn.zodivadad.Person": the identifier's bytes in
// decimal. Written into one text of its final size, since the line is built for every object of every
// packet when detail is logged; made of ASCII only (the type ids are ours).
QString sentTrackText(uint32_t number, const sdk::Uuid& trackId, std::string_view typeId)
{
    // Ten characters hold the largest uint32 (4294967295), so this to_chars always fits.
    std::array<char, 10> numberDigits{}; //< uint32 in decimal.
    const char* numberEnd = std::to_chars(numberDigits.data(), numberDigits.data() + numberDigits.size(), number).ptr;

    // "{ " + 16 numbers of up to 3 digits + 15 ", " + " }".
    std::array<char, 2 + 16 * 3 + 15 * 2 + 2> uuidText{};
    char* out = uuidText.data();
    const auto put = [&out](std::string_view part) { out = std::copy(part.begin(), part.end(), out); };
    put("{ ");
    for (std::size_t i = 0; i < trackId.bytes.size(); ++i) {
        if (i != 0)
            put(", ");
        // Each byte is at most 255, three digits, so the 82-character buffer holds all 16 numbers
        // and their separators.
        out = std::to_chars(out, uuidText.data() + uuidText.size(), trackId.bytes[i]).ptr;
    }
    put(" }");

    const QLatin1String parts[] = {
        QLatin1String("Sent track "),
        QLatin1String(numberDigits.data(), static_cast<int>(numberEnd - numberDigits.data())),
        QLatin1String(" uuid "),
        QLatin1String(uuidText.data(), static_cast<int>(out - uuidText.data())),
        QLatin1String(" type "),
        QLatin1String(typeId.data(), static_cast<int>(typeId.size())),
    };
    // Summing the part sizes first lets reserve() allocate the line once.
    int size = 0;
    for (const QLatin1String& part : parts)
        size += part.size();
    QString line;
    line.reserve(size);
    for (const QLatin1String& part : parts)
        line.append(part);
    return line;
}

// The box is in frame units: x 0.8 with width 0.3 ends at 1.1 and is rejected, as is any negative
// field.
bool isInsideFrame(const BoundingBox& box)
{
    return box.x >= 0 && box.y >= 0 && box.width >= 0 && box.height >= 0 && box.x + box.width <= 1 &&
           box.y + box.height <= 1;
}

} // namespace

RtpMetadataParser::RtpMetadataParser(PacketSink sink, QString host, QString logTag)
    : m_sink(std::move(sink))
    , m_host(std::move(host))
    , m_logTag(logTag.isEmpty() ? log_support::objectLogTag(this) : std::move(logTag))
{}

void RtpMetadataParser::parseMetadata(const char* data, int32_t size, int64_t timestampUs)
{
    // Null data with size 0 is accepted as an empty view, which walks nothing and meets the final
    // assertion with shift 0.
    if (size < 0 || (!data && size != 0)) {
        VN_LOG(5, m_logTag, "Metadata packet with a data size of %1 ignored", size);
        return;
    }
    const std::string_view metadata(data, static_cast<std::size_t>(size));

    std::size_t shift = 0;
    // A blob shorter than its header is not walked at all; shift stays 0 and the final assertion
    // reports it.
    if (metadata.size() >= rtsp::kBlobHeaderSize) {
        shift = rtsp::kBlobHeaderSize;
        while (shift < metadata.size()) {
            const std::optional<rtsp::SubclassHeader> header = rtsp::SubclassHeader::read(metadata.substr(shift));
            if (!header) {
                // Fires when the bytes left are fewer than a subclass header, i.e. a stray
                // remainder.
                VN_ASSERT_LIMITED(shift + sizeof(rtsp::SubclassHeader) <= metadata.size());
                break;
            }
            const rtsp::SubclassHeader& subclassHeader = *header;
            if (subclassHeader.startCode != rtsp::kStartCodeMagic &&
                !VN_REPORT_LIMITED("subclassHeader.startCode == kStartCodeMagic"))
                break;
            const uint64_t dataSize = subclassHeader.dataSize();
            // A zero-size record ends the walk after being reported.
            if (dataSize == 0 && !VN_REPORT_LIMITED("subclassHeader.dataSize() > 0"))
                break;

            // Computed in 64 bits: at shift 100, a record of 50 bytes in a 140-byte blob gives 150
            // > 140, so the rest is skipped.
            const uint64_t subclassSize = sizeof(rtsp::SubclassHeader) + dataSize;
            if (shift + subclassSize > metadata.size()) {
                VN_LOG(5, m_logTag, "Metadata record of %1 bytes at offset %2 of a %3-byte packet; rest skipped",
                       subclassSize, shift, metadata.size());
                VN_ASSERT_LIMITED(shift + subclassSize <= metadata.size());
                break;
            }

            // Records with other known event ids are passed over by their size alone.
            if (subclassHeader.eventId == rtsp::kObjectListEventId) {
                processObjects(
                    subclassHeader,
                    metadata.substr(shift + sizeof(rtsp::SubclassHeader), static_cast<std::size_t>(dataSize)),
                    timestampUs);
            } else if (subclassHeader.eventId > rtsp::kMaxEventId) {
                VN_ASSERT_LIMITED(false, "Unknown event id");
            }
            shift += static_cast<std::size_t>(subclassSize);
        }
    }
    // Any break above leaves shift short of the blob's end, so this reports every truncated or
    // malformed walk.
    VN_ASSERT_LIMITED(shift == metadata.size());
}

void RtpMetadataParser::processObjects(const rtsp::SubclassHeader& header, std::string_view data, int64_t timestampUs)
{
    ObjectList list;
    switch (readObjectList(data, header.itemCount, &list)) {
    case ObjectListStatus::ok:
        break;
    case ObjectListStatus::noResolution:
        VN_LOG(5, m_logTag, "Object list of %1 bytes has no frame size; skipped", data.size());
        return;
    case ObjectListStatus::missingObjects:
        VN_LOG(5, m_logTag, "Object list of %1 bytes cannot hold its %2 objects; skipped", data.size(),
               header.itemCount);
        return;
    }

    const ResolutionBase& resolutionBase = list.resolution;
    // A list whose frame size fails its check is dropped, since boxes could not be put into frame
    // units.
    if (!resolutionBase.isValid()) {
        VN_ASSERT_LIMITED(resolutionBase.isValid());
        VN_LOG(5, m_logTag, "Object list with frame size %1x%2 skipped", resolutionBase.width, resolutionBase.height);
        return;
    }

    auto packet = makePtr<ObjectMetadataPacket>();
    for (const DetectedObject& object : list.objects) {
        std::string typeId = objectTypeId(object.type);
        const BoundingBox box = boxToRect(object.x1, object.y1, object.x2, object.y2, resolutionBase);
        // Objects skipped here take no track, so they neither create nor refresh one.
        if (typeId.empty() || !isInsideFrame(box))
            continue;

        const sdk::Uuid& trackId = seeTrack(object.number);

        VN_LOG(6, m_logTag, sentTrackText(object.number, trackId, typeId));

        auto metadata = makePtr<ObjectMetadata>();
        metadata->setTypeId(std::move(typeId));
        metadata->setTrackId(trackId);
        metadata->setBoundingBox(box);
        packet->addItem(metadata.get());
    }

    // An empty packet is not sent, but the expiry check below still runs for this list.
    if (packet->itemCount() > 0) {
        packet->setDurationUs(kObjectDurationUs);
        packet->setTimestampUs(timestampUs);
        // Marks the timestamp as the stream's own, keeping any flags already set.
        packet->setFlags(packet->flags() | kCameraTimeFlag);
        m_sink(packet);
    }

    // Started by the first object list, so the first expiry pass comes at least kCleanupInterval
    // after it.
    if (!m_cleanupTimer.isValid())
        m_cleanupTimer.restart();
    clearExpiredTracks();
}

const sdk::Uuid& RtpMetadataParser::seeTrack(uint32_t number)
{
    // When the map is full, the callback logs the number of the track evicted to make room.
    sdk::Uuid& trackId = m_tracks.see(number, [this](uint32_t dropped) {
        VN_LOG(6, m_logTag, "More than %1 tracks: dropping track %2, the one seen longest ago", kMaxTracks, dropped);
    });
    // A null id marks an entry just made; it gets a random id that later sightings reuse.
    if (trackId.isNull())
        trackId = sdk::makeRandomUuid();
    return trackId;
}

void RtpMetadataParser::clearExpiredTracks()
{
    // No pass while there are no tracks or the interval has not yet passed since the last one.
    if (m_tracks.empty() || !m_cleanupTimer.hasExpired(kCleanupInterval))
        return;

    VN_LOG(5, m_logTag, "Clearing expired object tracks");
    m_tracks.eraseUnseenFor(kTrackTimeout,
                            [this](uint32_t number) { VN_LOG(6, m_logTag, "Clearing expired track %1", number); });
    // Restarted after the pass, so passes stay at least kCleanupInterval apart.
    m_cleanupTimer.restart();
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
