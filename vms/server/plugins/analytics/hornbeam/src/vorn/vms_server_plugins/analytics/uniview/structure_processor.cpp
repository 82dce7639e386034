/*
 * Turns a camera's structure push (JSON) and its SEI objects into metadata packets. process()
 * checks StructureInfo, gathers pictures by index with parseImages() and objects per type with
 * parseObjects(), then sendObjects() builds one object packet plus at most one best shot per
 * track, within a per-call budget of picture bytes. Tracks persist across calls in m_tracks, keyed
 * by (type id, camera object id). seeTrack() creates or refreshes a track, and sweep() with
 * expireTracks() drops tracks left unseen. The cap order in listCaps() (objects first, pictures
 * second) is what process() relies on when it reads found(0) and found(1).
 */
#include "structure_processor.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_track_best_shot_packet.h>
#include <vorn/sdk/helpers/uuid.h>
#include <vorn/utils/base64.h>

#include "device_agent.h"
#include "lapi.h"
#include "push_reader.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::log_support::PeerText;

using vorn::kit::detail::json11::ArrayCap;
using Json = vorn::kit::detail::json11::Json;
using namespace vorn::sdk;
using namespace vorn::sdk::analytics;

namespace {

constexpr std::string_view kPictureListKeys[] = {"ImageInfoList"};

// The keys of the four object lists, which share the bound of objects.
std::span<const std::string_view> objectListKeys()
{
    // Built once, on the first call, from kObjectTypes; the returned span points into this static
    // vector, which lives for the whole program.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> listKeys;
        for (const ObjectTypeDescriptor& type : kObjectTypes)
            listKeys.push_back(type.listKey);
        return listKeys;
    }();
    return keys;
}

// The pictures of one call as they are decoded, each at most once: the first best shot of a picture takes
// its bytes, and further best shots of it copy them from that one.
struct DecodedPicture
{
    int index = 0;
    bool isBase64 = false;
    bool tooLarge = false; //< Found beyond the room left for image bytes; stays so for the call.
    // The first best shot that took this picture's bytes; later best shots copy them from its
    // image data.
    Ptr<ObjectTrackBestShotPacket> holder;
};

class DecodedPictures
{
public:
    DecodedPicture* find(int index)
    {
        const auto found = std::find_if(m_pictures.begin(), m_pictures.end(),
                                        [index](const DecodedPicture& picture) { return picture.index == index; });
        // Like add(), the returned pointer goes stale at the next add(), which may move the
        // elements.
        return found == m_pictures.end() ? nullptr : &*found;
    }

    /** Valid until the next add(). */
    DecodedPicture* add(int index, bool isBase64)
    {
        m_pictures.push_back({index, isBase64, false, {}});
        return &m_pictures.back();
    }

private:
    // Searched from the front: a call has a handful of pictures, and at most kMaxPicturesPerPush. Those of a
    // camera's ordinary push fit in place, so that keeping them costs no allocation.
    boost::container::small_vector<DecodedPicture, 8> m_pictures;
};

} // namespace

StructureProcessor::StructureProcessor(DeviceAgent* deviceAgent)
    : m_deviceAgent(deviceAgent)
{}

QString StructureProcessor::logTagSuffix() const
{
    return m_deviceAgent->deviceUrlText();
}

std::optional<int64_t> StructureProcessor::timestampUsOf(const Json& value)
{
    if (!value.is_number())
        return std::nullopt;
    // The fraction is dropped before scaling: 1.9 becomes 1 s, then 1000000 µs.
    const double seconds = std::trunc(value.number_value());
    // NaN fails every comparison, so the negated test rejects it. The range check runs before the
    // cast, since casting an out-of-range double to an integer is undefined.
    if (!(std::fabs(seconds) < kMaxTimestampSeconds))
        return std::nullopt; // NaN, infinity, or out of range
    return static_cast<int64_t>(seconds) * 1'000'000;
}

std::array<ArrayCap, 2> StructureProcessor::listCaps()
{
    // Index 0 caps the object lists and index 1 the picture list; process() reads push.caps by
    // these indices.
    return {{{objectListKeys(), kMaxObjectsPerPush}, {kPictureListKeys, kMaxPicturesPerPush}}};
}

PushAnswer StructureProcessor::process(std::string_view body, MetadataPackets* packets)
{
    return process(body, PushReader::read(body, listCaps()), packets);
}

PushAnswer StructureProcessor::process(std::string_view body, const ParsedPush& push, MetadataPackets* packets)
{
    VN_LOG(6, this, "Received object data: %1", PeerText(body));
    const Json& json = push.json;
    if (!json.is_object()) {
        VN_LOG(3, this, kLapiJsonParsingFailedFormat, push.error, PeerText(body));
        // A body that is not a JSON object is refused only when the reader stopped at its budget;
        // any other failed parse answers ok.
        return push.overBudget ? PushAnswer::refused : PushAnswer::ok;
    }
    // What each capped list held beyond what was built; none for a push read without the caps.
    const auto found = [&push](std::size_t cap) {
        // found(i) is how many items cap i's lists held. The excess over the cap is what the logs
        // below report as dropped.
        return cap < push.caps.size() ? push.caps[cap].found : std::size_t{0};
    };
    const std::optional<int64_t> timestampUs = timestampUsOf(json["TimeStamp"]);

    // Both checks are of the pushed bytes, which anyone who reaches the receiver can send: reported through
    // the limiter, so that a sender that repeats the fault cannot flood the log.
    const Json& structureInfo = json["StructureInfo"];
    if (!VN_ASSERT_LIMITED(structureInfo.is_object())) {
        VN_LOG(3, this, "StructureInfo node not found");
        return PushAnswer::ok;
    }
    if (found(1) > kMaxPicturesPerPush) {
        VN_LOG(3, this, "More than %1 pictures in one push: %2 of them are dropped", kMaxPicturesPerPush,
               found(1) - kMaxPicturesPerPush);
    }
    // Pictures are parsed even when ObjInfo is missing; without objects, sendObjects() returns no
    // packets and the pictures go unused.
    std::map<int, ImageInfo> images = parseImages(structureInfo);

    std::vector<Object> objects;
    const Json& objInfo = structureInfo["ObjInfo"];
    if (VN_ASSERT_LIMITED(objInfo.is_object())) {
        if (found(0) > kMaxObjectsPerPush) {
            VN_LOG(3, this, "More than %1 objects in one push: %2 of them are dropped", kMaxObjectsPerPush,
                   found(0) - kMaxObjectsPerPush);
        }
        // Objects are appended in kObjectTypes order, which is the order their items appear in the
        // object packet.
        for (const ObjectTypeDescriptor& type : kObjectTypes) {
            std::vector<Object> ofType = parseObjects(objInfo, type);
            std::move(ofType.begin(), ofType.end(), std::back_inserter(objects));
        }
    }
    *packets = sendObjects(std::move(objects), std::move(images), timestampUs);
    // Runs after every push, even one with no objects, so that tracks can expire.
    sweep();
    return PushAnswer::ok;
}

std::map<int, ImageInfo> StructureProcessor::parseImages(const Json& structureInfo) const
{
    std::map<int, ImageInfo> images;
    for (const Json& item : structureInfo["ImageInfoList"].array_items()) {
        ImageInfo image = parseImage(item);
        // Entries with neither data nor URL are dropped. Of two entries with the same Index, the
        // later one replaces the earlier.
        if (image.data || image.url)
            images[image.index] = std::move(image);
    }
    const int imageNum = structureInfo["ImageNum"].int_value();
    // A mismatch with ImageNum is only logged; the pictures found are used as they are.
    if (imageNum < 0 || static_cast<std::size_t>(imageNum) != images.size())
        VN_LOG(3, this, "Expected %1 images, got %2", imageNum, images.size());
    return images;
}

ImageInfo StructureProcessor::parseImage(const Json& item) const
{
    ImageInfo image;
    if (!item.is_object()) {
        VN_LOG(3, this, "Expected object with image data");
        return image;
    }
    image.index = item["Index"].int_value();
    const Json& data = item["Data"];
    const Json& url = item["URL"];
    // Data wins over URL when both are present; empty strings count as absent.
    if (data.is_string() && !data.string_value().empty())
        image.data = data.string_value();
    else if (url.is_string() && !url.string_value().empty())
        image.url = url.string_value();
    return image;
}

std::vector<Object> StructureProcessor::parseObjects(const Json& objInfo, const ObjectTypeDescriptor& type) const
{
    const Json::array_view items = objInfo[type.listKey].array_items();
    std::vector<Object> objects;
    objects.reserve(items.size());
    for (const Json& item : items) {
        if (!item.is_object()) {
            VN_LOG(3, this, "Invalid Json - object expected for type %1", type.typeId);
            continue;
        }
        // Items that Object::fromJson rejects are dropped here without a log line.
        if (std::optional<Object> object = Object::fromJson(item, type))
            objects.push_back(std::move(*object));
    }
    VN_LOG(6, this, "Parsed %1 (expected %2) %3 objects", objects.size(), objInfo[type.countKey].int_value(),
           type.typeId);
    return objects;
}

MetadataPackets StructureProcessor::sendObjects(std::vector<Object> objects, std::map<int, ImageInfo> images,
                                                std::optional<int64_t> timestampUs)
{
    MetadataPackets packets;
    // No objects gives no packets at all, not even an empty object packet.
    if (objects.empty())
        return packets;

    std::size_t pictureText = 0;
    for (const auto& entry : images)
        pictureText += entry.second.data ? entry.second.data->size() : 0;
    // The picture budget grows with the Base64 text received: with 1000 Base64 characters it is
    // kFreeBestShotBytes + 1000 * kBestShotBytesPerPictureByte decoded bytes.
    const std::size_t imageBytesLimit = kFreeBestShotBytes + kBestShotBytesPerPictureByte * pictureText;
    std::size_t imageRoom = imageBytesLimit;
    std::size_t withoutBestShot = 0;
    DecodedPictures decoded;

    const auto objectPacket = makePtr<ObjectMetadataPacket>();
    // The whole packet takes the first object's duration.
    objectPacket->setDurationUs(objects.front().durationUs);
    objectPacket->setTimestampUs(timestampUs ? *timestampUs : m_deviceAgent->serverTimeUs());
    if (timestampUs)
        objectPacket->setFlags(objectPacket->flags() | kTimestampFromDeviceFlag);
    packets.push_back(objectPacket);

    for (Object& object : objects) {
        // Refreshes the track, or makes one, even for an object that gets no best shot; making one
        // may evict the track seen longest ago.
        ObjectTrack& track = seeTrack({object.typeId, object.id});

        const BoundingBox box{object.x, object.y, object.width, object.height};
        const auto metadata = makePtr<ObjectMetadata>();
        metadata->setTypeId(object.typeId);
        metadata->setTrackId(track.trackId);
        metadata->setBoundingBox(box);
        metadata->addAttributes(std::move(object.attributes));
        objectPacket->addItem(metadata.get());

        // One best shot per track. A track denied one for lack of room keeps bestShotSent false
        // and may get one from a later call.
        if (track.bestShotSent)
            continue;
        // SEI objects carry smallPicIndex -1 and an empty map, so they never get a best shot.
        const auto image = images.find(object.smallPicIndex);
        if (image == images.end() || (!image->second.data && !image->second.url))
            continue;
        std::vector<char> bytes;
        DecodedPicture* picture = nullptr;
        // URL pictures are not decoded and are not charged against the room.
        if (!image->second.url) {
            picture = decoded.find(image->first);
            if (!picture) {
                std::optional<std::vector<char>> fresh = decodeImage(*image->second.data);
                if (!fresh) {
                    VN_LOG(5, this, "Picture %1 of %2 %3 is not Base64; no best shot from it", image->first,
                           object.typeId, object.id);
                }
                // A failed decode is also recorded, with isBase64 false, so the same picture is
                // not decoded again in this call.
                picture = decoded.add(image->first, fresh.has_value());
                if (fresh)
                    bytes = std::move(*fresh);
            }
            if (!picture->isBase64)
                continue;
            // A picture that was found but has no holder has always been marked tooLarge, so its
            // size here is never used.
            const std::size_t size =
                picture->holder ? static_cast<std::size_t>(picture->holder->imageDataSize()) : bytes.size();
            if (picture->tooLarge || size > imageRoom) {
                // The room only shrinks: a picture that does not fit once never fits again in this call,
                // so its bytes are not decoded again when no best shot holds them.
                picture->tooLarge = true;
                ++withoutBestShot;
                continue;
            }
            // Each best shot is charged, copies included. With 100000 bytes of room, a 40000-byte
            // picture shared by three objects fits twice; the third object finds 20000 left and
            // marks the picture tooLarge.
            imageRoom -= size;
            if (picture->holder) {
                const char* const data = picture->holder->imageData();
                // Copies from the holder, which stays alive through the Ptr held in `picture`.
                bytes.assign(data, data ? data + size : data);
            }
        }
        const auto bestShot = makePtr<ObjectTrackBestShotPacket>(Uuid());
        bestShot->setTimestampUs(timestampUs ? *timestampUs : m_deviceAgent->serverTimeUs());
        if (timestampUs)
            bestShot->setFlags(bestShot->flags() | kTimestampFromDeviceFlag);
        bestShot->setTrackId(track.trackId);
        bestShot->setBoundingBox(box);
        if (image->second.url) {
            bestShot->setImageUrl(*image->second.url);
        } else {
            bestShot->setImage(kImageFormat, std::move(bytes));
            // The first best shot that carries the bytes becomes the holder for later objects that
            // share the picture.
            if (!picture->holder)
                picture->holder = bestShot;
        }
        track.bestShotSent = true;
        packets.push_back(bestShot);
    }
    if (withoutBestShot > 0) {
        VN_LOG(3, this, "%1 objects get no best shot now: the best shots of one push hold at most %2 bytes of pictures",
               withoutBestShot, imageBytesLimit);
    }
    return packets;
}

ObjectTrack& StructureProcessor::seeTrack(TrackKey key)
{
    // On eviction, the callback only logs; the evicted track's id is lost.
    ObjectTrack& track = m_tracks.see(std::move(key), [this](const TrackKey& dropped) {
        VN_LOG(6, this, "More than %1 tracks: dropping track %2 %3, the one seen longest ago", kMaxTracks,
               dropped.first, dropped.second);
    });
    // A new or recreated track gets a fresh random id, so a track that returns after being dropped
    // is a different track downstream.
    if (track.trackId.isNull())
        track.trackId = makeRandomUuid();
    return track;
}

std::optional<std::vector<char>> StructureProcessor::decodeImage(const std::string& base64) const
{
    // The code uses the call with a null buffer to learn the decoded size, and treats a negative
    // result as text that is not Base64.
    const int64_t size = vorn::utils::fromBase64(base64, nullptr);
    if (size < 0)
        return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    // Shrinks the buffer to the byte count the decoding call returned.
    bytes.resize(static_cast<std::size_t>(vorn::utils::fromBase64(base64, bytes.data())));
    return bytes;
}

void StructureProcessor::sweep()
{
    // The first call only starts the timer, so the first expiry can come no sooner than one
    // kSweepInterval later.
    if (!m_sweepTimer.isValid())
        m_sweepTimer.restart();
    expireTracks();
}

void StructureProcessor::expireTracks()
{
    // With no tracks, the timer is left running; the next sweep after tracks appear can run at
    // once if the interval has passed.
    if (m_tracks.empty())
        return;
    if (!m_sweepTimer.hasExpired(kSweepInterval))
        return;
    VN_LOG(5, this, "Clearing expired object tracks");
    // Sweeps come at least kSweepInterval (60 s) apart and drop tracks unseen for kTrackLifetime
    // (30 s). A track seen just after one sweep is dropped only at the next, so a track can
    // outlive its last sighting by about 90 s, or longer when no calls arrive.
    m_tracks.eraseUnseenFor(kTrackLifetime, [this](const TrackKey& key) {
        VN_LOG(6, this, "Clearing expired track %1 %2", key.first, key.second);
    });
    m_sweepTimer.restart();
}

} // namespace vorn::vms_server_plugins::analytics::uniview
