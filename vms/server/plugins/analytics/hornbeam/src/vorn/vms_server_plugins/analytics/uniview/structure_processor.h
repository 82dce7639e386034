// uniview::StructureProcessor: turns the objects that a Uniview camera reports into object metadata, one
// track per (type, camera object id), and one best shot per track.
//
//     StructureProcessor processor(deviceAgent);
//     MetadataPackets packets;
//     const PushAnswer answer = processor.process(body, &packets); // a structured-data push
//     deliver(packets);
//     deliver(processor.sendObjects(seiObjects, {}, std::nullopt)); // SEI tracks, stamped by the server clock
//     processor.sweep();                                          // forget tracks unseen for 30 s
//
// Objects come by two roads: structure pushes (the work pool's threads) and SEI tracks (the thread
// that delivers video packets). Both share the tracks, so the processor is used under its owner's lock
// (the metadata monitor's); it takes none of its own. It never calls out to the server itself: the
// packets it makes are returned, and the owner hands them to the receiver after releasing its lock.
//
// Tracks not seen for kTrackLifetime are dropped by a sweep; sweeps run at most once per kSweepInterval,
// after a structure push and after SEI objects (so tracks of a camera that only sends SEI do not pile
// up). Anyone who reaches the push receiver can send objects with ids never seen before, so the live
// tracks are also bounded (BoundedTrackMap): past kMaxTracks, the track seen longest ago goes first, as a
// sweep would have dropped it. A dropped track that shows up again is a new track with a new id.
//
// What one push fans out into is bounded (bounds.h): the objects and pictures past kMaxObjectsPerPush and
// kMaxPicturesPerPush are skipped unbuilt, with one log line each; a picture is decoded at most once per call;
// an object past the call's best-shot bytes gets no best shot now (one log line), and its track may get one
// from a later push.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QtCore/QString>

#include <vorn/kit/json.h>
#include <vorn/sdk/analytics/i_metadata_packet.h>
#include <vorn/sdk/ptr.h>
#include <vorn/sdk/uuid.h>
#include <vorn/utils/elapsed_timer.h>
#include <vorn/vms_server_plugins/utils/bounded_track_map.h>

#include "bounds.h"
#include "lapi.h"
#include "object.h"

namespace vorn::vms_server_plugins::analytics::uniview {

class DeviceAgent;

/** A track's key: the object's type id and the camera's object id. */
using TrackKey = std::pair<std::string, int>;

struct ObjectTrack
{
    vorn::sdk::Uuid trackId;
    bool bestShotSent = false;
};

struct ImageInfo
{
    std::optional<std::string> data; //< Base64 picture
    std::optional<std::string> url;
    int index = -1;
};

using MetadataPackets = std::vector<vorn::sdk::Ptr<vorn::sdk::analytics::IMetadataPacket>>;

class StructureProcessor
{
public:
    static constexpr std::chrono::milliseconds kTrackLifetime{30'000};
    static constexpr std::chrono::milliseconds kSweepInterval{60'000};
    static constexpr char kImageFormat[] = "image/jpeg";

    explicit StructureProcessor(DeviceAgent* deviceAgent);

    /**
     * One structure push body: the object packet and best shots go to `packets`, in that order. Refused: a
     * body that the JSON reader stopped at its budget.
     */
    PushAnswer process(std::string_view body, MetadataPackets* packets);
    /** The same, of the body as the push receiver read it (PushReader with listCaps()). */
    PushAnswer process(std::string_view body, const ParsedPush& push, MetadataPackets* packets);

    /**
     * What a structure push is read with: its object lists together keep their first kMaxObjectsPerPush
     * items, its picture list its first kMaxPicturesPerPush; the rest is read but not built, so that a push
     * of many objects costs what its first kMaxObjectsPerPush do.
     */
    static std::array<vorn::kit::detail::json11::ArrayCap, 2> listCaps();

    /** Objects with their pictures; without a timestamp the server clock stamps them. */
    MetadataPackets sendObjects(std::vector<Object> objects, std::map<int, ImageInfo> images,
                                std::optional<int64_t> timestampUs);

    /** Starts the sweep timer on first use, then sweeps when it is due. */
    void sweep();

    std::size_t trackCount() const { return m_tracks.size(); }
    QString logTagSuffix() const;

    /**
     * The camera's "TimeStamp" (epoch seconds) in microseconds; none when it is not a number or lies outside
     * what 64-bit microseconds can hold.
     */
    static std::optional<int64_t> timestampUsOf(const vorn::kit::detail::json11::Json& value);

private:
    std::map<int, ImageInfo> parseImages(const vorn::kit::detail::json11::Json& structureInfo) const;
    ImageInfo parseImage(const vorn::kit::detail::json11::Json& item) const;
    std::vector<Object> parseObjects(const vorn::kit::detail::json11::Json& objInfo,
                                     const ObjectTypeDescriptor& type) const;
    std::optional<std::vector<char>> decodeImage(const std::string& base64) const;
    void expireTracks();

    /** The track of the key, made when there is none; it is now the one seen last. */
    ObjectTrack& seeTrack(TrackKey key);

    DeviceAgent* const m_deviceAgent;
    utils::BoundedTrackMap<TrackKey, ObjectTrack> m_tracks;
    vorn::utils::BasicElapsedTimer<std::chrono::milliseconds> m_sweepTimer;
};

} // namespace vorn::vms_server_plugins::analytics::uniview
