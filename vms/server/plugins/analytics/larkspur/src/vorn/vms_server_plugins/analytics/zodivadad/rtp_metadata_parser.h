// RtpMetadataParser: turns the object lists of the camera's metadata stream into object metadata
// packets whose track ids stay the same for the camera's object number.
//
//     RtpMetadataParser parser([agent](auto packet) { agent->pushMetadataPacket(packet); }, host);
//     parser.parseMetadata(packet->data(), packet->dataSize(), packet->timestampUs());
//
// Rules:
// - It has no thread of its own: everything runs inside parseMetadata(), on the caller's thread, one
//   call at a time.
// - A track lives from the first valid sighting of its object number until an expiry pass finds it
//   unseen for kTrackTimeout. Expiry passes run after an object list, at most once per
//   kCleanupInterval, on the ScaledClock (tests drive it with FakeMonotonicTime).
// - The stream is the camera's word: a blob of made-up object numbers would make a track of each. So the
//   live tracks are bounded too: past kMaxTracks, the track seen longest ago goes first, as an expiry
//   pass would have dropped it. A dropped track that shows up again is a new track with a new id.
// - Malformed blobs are reported (assertions and log lines) and never read past their end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include <QtCore/QString>

#include <boost/intrusive/list.hpp>

#include <vorn/sdk/analytics/i_metadata_packet.h>
#include <vorn/sdk/ptr.h>
#include <vorn/sdk/uuid.h>
#include <vorn/utils/elapsed_timer.h>

#include "rtp_types.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

class RtpMetadataParser
{
public:
    using PacketSink = std::function<void(const sdk::Ptr<sdk::analytics::IMetadataPacket>&)>;

    static constexpr std::chrono::milliseconds kTrackTimeout{30'000};
    static constexpr std::chrono::milliseconds kCleanupInterval{60'000};
    static constexpr int64_t kObjectDurationUs = 100'000;
    // 4096 tracks: a scene holds at most a few hundred objects at a time, and a track lives for at most
    // kTrackTimeout + kCleanupInterval, so a real camera stays far below this. It bounds what a stream of
    // made-up object numbers can make the parser hold (697 000 of them fit in one 16 MiB blob) to about
    // 300 KiB.
    static constexpr std::size_t kMaxTracks = 4096;

    /**
     * @param host The camera host, the suffix of the parser's own log tag.
     * @param logTag The tag of the log lines, when the parser logs for its owner; empty: its own.
     */
    RtpMetadataParser(PacketSink sink, QString host, QString logTag = {});
    // The order of sightings links the tracks of the map.
    RtpMetadataParser(const RtpMetadataParser&) = delete;
    RtpMetadataParser& operator=(const RtpMetadataParser&) = delete;

    /** One blob of the metadata stream; a negative size or null data with a size is ignored. */
    void parseMetadata(const char* data, int32_t size, int64_t timestampUs);

    QString logTagSuffix() const { return m_host; }

    std::size_t trackCount() const { return m_tracks.size(); }

private:
    struct Track
    {
        sdk::Uuid trackId;
        vorn::utils::ElapsedTimer lastSeen;
        /** The track's own object number, and its place in the parser's order of sightings. */
        uint32_t number = 0;
        boost::intrusive::list_member_hook<> seenOrderHook;
    };
    using TrackMap = std::map<uint32_t, Track>; //< By the camera's object number.
    using SeenOrder = boost::intrusive::list<
        Track, boost::intrusive::member_hook<Track, boost::intrusive::list_member_hook<>, &Track::seenOrderHook>>;

    void processObjects(const rtsp::SubclassHeader& header, std::string_view data, int64_t timestampUs);
    /** The track of the object number, made when there is none; it is now the one seen last. */
    Track& seeTrack(uint32_t number);
    TrackMap::iterator eraseTrack(TrackMap::iterator track);
    void clearExpiredTracks();

    const PacketSink m_sink;
    const QString m_host;
    const QString m_logTag;
    TrackMap m_tracks;
    // The tracks of m_tracks, the one seen longest ago first: the track to drop past kMaxTracks, found
    // without a walk over all tracks and linked through the tracks themselves, so that it costs no
    // allocation. Declared after m_tracks, so that it unlinks them before they are destroyed.
    SeenOrder m_seenOrder;
    vorn::utils::ElapsedTimer m_cleanupTimer;
};

} // namespace vorn::vms_server_plugins::analytics::zodivadad
