/*
 * Connects a camera's licence-plate push channel over TCP and turns what it sends into object
 * metadata for the device agent. While the device agent is being built, the constructor reads the
 * camera's LPR settings and writes the required nine when any of them differs. After connecting,
 * the login packet carries the agent's credentials; onRegisterReply and onLoginReply read the
 * framed JSON reply and check its result code. Pushes then run as turns of pushStep: it publishes
 * one plate record per turn, and between packets it parses the next framed packet and walks its
 * chunks into records. Large replies, walks and buffer reservations run on the work pool, and
 * their completions resume the same path. Each record becomes one packet with a plate object and a
 * vehicle object, plus up to two best-shot packets.
 */
#include "lpr_monitor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include <QtNetwork/QAuthenticator>

#include <vorn/kit/json.h>
#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/http/credentials.h>
#include <vorn/network/http/status_code.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/helpers/uuid.h>

#include "camera_settings.h"
#include "channel_factory.h"
#include "device_agent.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

using vorn::log_support::PeerText;

using sdk::Attribute;
using sdk::AttributeType;
using sdk::makePtr;
using sdk::Ptr;
using sdk::analytics::BoundingBox;
using sdk::analytics::ObjectMetadata;
using sdk::analytics::ObjectMetadataPacket;
using sdk::analytics::ObjectTrackBestShotPacket;
using Json = vorn::kit::detail::json11::Json;

// The plate object's type id; the vehicle object's id is built from kVehicleObjectTypePrefix and
// vehicleTypeId() instead.
const std::string LprMonitor::kLicensePlateObjectTypeId = "vorn.zodivadad.LicensePlate";

namespace {

// Joined with vehicleTypeId(), e.g. kind 3 or 5 gives "vorn.zodivadad.Bus".
constexpr char kVehicleObjectTypePrefix[] = "vorn.zodivadad.";
// The vehicle object repeats the plate's attributes under this prefix, e.g. "License
// Plate.Number".
constexpr char kPlateAttributesPrefix[] = "License Plate";
// Set on the object packet and its best shots only when the record's own time is used; cleared
// when the server clock stands in.
constexpr int32_t kCameraTimeFlag = 1; //< Flag bit 0: the timestamp came from the camera.

// Returned when the frame size is zero or the plate box lies outside the frame.
constexpr BoundingBox kNoBox{-1, -1, -1, -1};

// The decimal integer at the start of a text: leading white space, an optional sign, digits; anything
// after them is ignored, no digits give 0, and values beyond the int range saturate.
int leadingInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capped at INT_MAX + 1 rather than INT_MAX so that "-2147483648" negates to INT_MIN
        // exactly; e.g. " -12abc" gives -12, "99999999999" gives INT_MAX and "-99999999999" gives
        // INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1; // Saturated; further digits change nothing.
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, INT_MAX));
}

// The camera's "result" may be text such as "200 OK", read by its leading number, or a number; a
// missing or other-typed value gives 0, which never equals the ok code, so such a login fails.
int loginResultCode(const Json& reply)
{
    const Json& result = reply["result"];
    if (result.is_string())
        return leadingInteger(result.string_value());
    if (result.is_number())
        return result.int_value();
    return 0;
}

// Every attribute this channel makes is of string type, numbers included.
Ptr<Attribute> makeAttribute(std::string name, std::string value, float confidence)
{
    return makePtr<Attribute>(AttributeType::string, std::move(name), std::move(value), confidence);
}

// An empty prefix gives the bare name; "License Plate" with "Number" gives "License Plate.Number".
std::string attributeName(const std::string& prefix, const char* name)
{
    return prefix.empty() ? std::string(name) : prefix + "." + name;
}

// Codes 1 to 3 only; any other code adds no Type attribute to the plate.
std::optional<std::string> plateTypeName(uint8_t code)
{
    switch (code) {
    case 1:
        return "Black";
    case 2:
        return "White";
    case 3:
        return "Visitor";
    default:
        return std::nullopt;
    }
}

// Only the kinds whose type id is coarser get this: kind 2 is typed "Bike", and kinds 3 and 5 are
// both typed "Bus", which the attribute splits into "Other" and "Microbus".
std::optional<std::string> vehicleTypeAttribute(uint8_t kind)
{
    switch (kind) {
    case 2:
        return "Motorcycle";
    case 3:
        return "Other";
    case 5:
        return "Microbus";
    default:
        return std::nullopt;
    }
}

// The best shot takes the object's track id and box so that it attaches to that object, and the
// object packet's time and camera-time flag so that both agree.
Ptr<ObjectTrackBestShotPacket> makeBestShotPacket(int64_t timestampUs, int32_t flags, const ObjectMetadata& object,
                                                  std::vector<char> image)
{
    auto bestShot = makePtr<ObjectTrackBestShotPacket>(sdk::Uuid(), -1, BoundingBox());
    bestShot->setTimestampUs(timestampUs);
    bestShot->setFlags(bestShot->flags() | flags);
    sdk::Uuid trackId;
    object.getTrackId(&trackId);
    bestShot->setTrackId(trackId);
    BoundingBox box;
    object.getBoundingBox(&box);
    bestShot->setBoundingBox(box);
    bestShot->setImage(LprMonitor::kImageFormat, std::move(image));
    return bestShot;
}

} // namespace

// checkCameraSettings() runs here, so building the device agent blocks on the camera until its
// creation deadline.
LprMonitor::LprMonitor(DeviceAgent* deviceAgent)
    : TcpDataMonitor(deviceAgent)
{
    checkCameraSettings();
}

LprMonitor::~LprMonitor()
{
    // First: the I/O thread may be in one of our handlers until then.
    stop();
}

std::string LprMonitor::name()
{
    return kLprChannelName;
}

std::string LprMonitor::portSettingName() const
{
    // The setting name is the channel name followed by ".Port".
    return name() + ".Port";
}

// The channel makes objects only, so it is needed when the server wants at least one object type,
// whatever event types it wants.
bool LprMonitor::setNeededTypes(const std::set<std::string>& /*neededEventTypeIds*/,
                                const std::set<std::string>& neededObjectTypeIds)
{
    return !neededObjectTypeIds.empty();
}

// The credentials are the device agent's, sent as a JSON login packet (makeLoginPacket()).
BasicBuffer<char> LprMonitor::makeRegisterRequest()
{
    const QAuthenticator& credentials = m_deviceAgent->authenticator();
    return makeLoginPacket(credentials.user().toStdString(), credentials.password().toStdString());
}

void LprMonitor::checkCameraSettings()
{
    // Runs inside the device agent's construction, and ends with it.
    const auto deadline = m_deviceAgent->creationDeadline();
    const CameraSettings settings =
        getLprSettings(m_deviceAgent->url(), network::http::Credentials(m_deviceAgent->authenticator()), deadline);
    // An empty result, whether from a failed read or not, leaves the camera as it is; the channel
    // still connects.
    if (settings.empty()) {
        VN_LOG(5, this, "Cannot get LPR settings from camera");
        return;
    }
    // Each of the nine keys must read "1"; a key the camera lacks counts as different.
    if (hasRequiredLprSettings(requiredLprSettings(), settings))
        return;

    // All nine are written, not only those that differ; a failed write is not retried.
    const bool written =
        setCameraSettings(m_deviceAgent->url(), network::http::Credentials(m_deviceAgent->authenticator()),
                          kOperatorCgiPath, kSetLprSettingsAction, requiredLprSettings(), deadline);
    // A failed write is only logged; the channel connects regardless.
    VN_LOG(5, this, "LPR values set result %1", written);
}

void LprMonitor::onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead)
{
    // Zero bytes read means the camera closed the connection, which is handled like an error.
    if (code != SystemError::noError || bytesRead == 0) {
        scheduleReconnect(QStringLiteral("Failed to register"));
        return;
    }
    // A large reply (its JSON read whole) is judged on the work pool.
    const std::string_view bytes = m_receiveBuffer.view();
    if (bytes.size() > kReadOnThreadBytes) {
        // The completion owns the result and the pool step writes into it through the raw pointer,
        // so the result lives until onLoginReply() has read it.
        auto result = std::make_unique<LprParseResult>();
        LprParseResult* const judged = result.get();
        runOnPool(
            [this, judged, bytes] {
                *judged = parseLoginReply(this, bytes);
                return false;
            },
            [this, result = std::move(result)] { onLoginReply(*result); });
        return;
    }
    onLoginReply(parseLoginReply(this, bytes));
}

void LprMonitor::onLoginReply(const LprParseResult& result)
{
    switch (result.status) {
    case ParseStatus::error:
        scheduleReconnect(QStringLiteral("Login reply parse failed"));
        return;
    // totalSize is what the packet needs in all: the header size while the header is incomplete,
    // else header plus length; the reply is parsed again from the buffer's start once more has
    // arrived.
    case ParseStatus::needMoreData:
        VN_ASSERT(result.totalSize > 0);
        readMore(ReadWait::forData, result.totalSize, &LprMonitor::onRegisterReply);
        return;
    case ParseStatus::ok:
        break;
    }
    // Drops the login reply so that the buffer starts at the first push packet.
    m_receiveBuffer.erase(0, result.totalSize);
    VN_LOG(6, this, "Waiting for LPR messages");
    readPushes(); // The camera may have pushed right behind its reply.
}

void LprMonitor::onPush(SystemError::ErrorCode code, std::size_t bytesRead)
{
    // Same test as for the login reply: an error or a closed connection reconnects.
    if (code != SystemError::noError || bytesRead == 0) {
        scheduleReconnect(QStringLiteral("Push connection closed unexpectedly"));
        return;
    }
    readPushes();
}

// The records of one walked packet and the next one to publish; the unique_ptr carries them across
// turns and pool trips.
struct LprMonitor::PushWork
{
    std::vector<PlateRecord> records; //< Of the packet being published.
    std::size_t nextRecord = 0;
};

void LprMonitor::readPushes()
{
    // Empty work, so the first step parses a packet.
    continuePushes(std::make_unique<PushWork>());
}

void LprMonitor::continuePushes(std::unique_ptr<PushWork> work)
{
    // pushStep() returns true when it has more to do at once, and false once it has handed off to
    // a read, the pool or a reconnect.
    runInTurns([this, work = std::move(work)]() mutable { return pushStep(work); });
}

// One record per call, so a packet holding many records is published over as many turns, and the
// next packet is parsed only after its last record.
bool LprMonitor::pushStep(std::unique_ptr<PushWork>& work)
{
    if (work->nextRecord < work->records.size()) {
        pushPlateRecord(std::move(work->records[work->nextRecord++]));
        return true;
    }
    work->records.clear();
    work->nextRecord = 0;

    // Parsed at the buffer's start: every finished packet has been erased from the front.
    const LprParseResult packet = parsePacket(this, m_receiveBuffer.view(), LprPacketType::kMetadata);
    if (packet.status == ParseStatus::needMoreData) {
        // Between packets the camera may stay silent for ever; inside one it owes the rest.
        readMore(m_receiveBuffer.size() == 0 ? ReadWait::idle : ReadWait::forData, packet.totalSize,
                 &LprMonitor::onPush);
        return false;
    }
    if (packet.status == ParseStatus::error) {
        scheduleReconnect(QStringLiteral("Push data parse failed"));
        return false;
    }
    VN_LOG(6, this, "Metadata arrived");
    // The walk reads the payload where it lies in the receive buffer; the packet goes after it.
    if (packet.totalSize <= kReadOnThreadBytes) {
        work->records = walkPacket(packet);
        m_receiveBuffer.erase(0, packet.totalSize);
        return true;
    }
    // The pool step fills the records through the raw pointer while the completion owns the work;
    // the packet's bytes stay in the buffer until that completion erases them.
    PushWork* const walking = work.get();
    runOnPool(
        [this, walking, packet] {
            walking->records = walkPacket(packet);
            return false;
        },
        [this, work = std::move(work), size = packet.totalSize]() mutable {
            m_receiveBuffer.erase(0, static_cast<std::size_t>(size));
            continuePushes(std::move(work));
        });
    // The turns stop here; the completion restarts them with continuePushes().
    return false;
}

// The walk's status is not looked at: a walk cut short by a bad remainder or an overlong chunk
// still yields the records before that point, and an invalid chunk header yields none.
std::vector<PlateRecord> LprMonitor::walkPacket(const LprParseResult& packet) const
{
    if (m_walkObserver)
        m_walkObserver(static_cast<std::size_t>(packet.totalSize));
    return parseChunks(this, packet.payload).records;
}

// When set, the observer sees each walked packet's total size before its chunks are walked.
void LprMonitor::setWalkObserverForTests(WalkObserver observer)
{
    m_walkObserver = std::move(observer);
}

// handler is a member of this class, called on this object once the read completes.
void LprMonitor::readMore(ReadWait wait, uint64_t totalSize, CompletionHandler handler)
{
    const auto read = [this, wait, handler] {
        readSome(wait,
                 [this, handler](SystemError::ErrorCode code, std::size_t bytes) { (this->*handler)(code, bytes); });
    };
    // The packet's size is bounded by kMaxLprPacketLength, so the whole packet arrives without regrowth. The
    // buffer writes all the room it makes: a large room is made on the work pool.
    const auto size = static_cast<std::size_t>(totalSize);
    // A capacity already large enough, or a small packet, needs no pool trip.
    if (size > m_receiveBuffer.capacity() && size > kReadOnThreadBytes) {
        runOnPool(
            [this, size] {
                m_receiveBuffer.reserve(size);
                return false;
            },
            read);
        return;
    }
    m_receiveBuffer.reserve(size);
    read();
}

// The server clock is passed as a function and is read only when the record's own time is out of
// range.
void LprMonitor::pushPlateRecord(PlateRecord record)
{
    PlatePackets packets =
        makePlatePackets(this, std::move(record), [agent = m_deviceAgent] { return agent->serverTimeUs(); });
    // No objects means the record had no plate number; its images are dropped too.
    if (!packets.objects)
        return;
    // The object packet goes first, then its best shots.
    m_deviceAgent->pushMetadataPacket(packets.objects);
    for (auto& bestShot : packets.bestShots)
        m_deviceAgent->pushMetadataPacket(bestShot);
}

LprParseResult LprMonitor::parsePacket(const LprMonitor* logSource, std::string_view bytes, LprPacketType expectedType)
{
    // While the header is incomplete, the header size is asked for, so the next read brings at
    // least the rest of the header.
    if (bytes.size() < kLprPacketHeaderSize)
        return {ParseStatus::needMoreData, kLprPacketHeaderSize, {}};

    const LprPacketHeader header = readPacketHeader(bytes);
    // A bad header or a packet of another type gives an empty result.
    if (!isValidPacketHeader(header) || header.type != static_cast<uint16_t>(expectedType)) {
        VN_LOG(5, logSource, "Invalid login reply header");
        return {};
    }

    // L is at most kMaxLprPacketLength, so the sums below cannot overflow.
    const uint64_t totalSize = uint64_t{header.length} + kLprPacketHeaderSize;
    if (bytes.size() < totalSize)
        return {ParseStatus::needMoreData, totalSize, {}};

    // The marker fills the last kLprEndMarkerSize bytes of the packet and is read little-endian,
    // the first byte being the low one.
    const std::size_t endMarkerOffset = header.length + kLprPacketHeaderSize - kLprEndMarkerSize;
    const auto* const marker = reinterpret_cast<const uint8_t*>(bytes.data() + endMarkerOffset);
    if ((marker[0] | (marker[1] << 8)) != kLprEndMarker) {
        VN_LOG(5, logSource, "Packet End marker not found at desired position");
        return {};
    }
    // The payload leaves out the header and the end marker and points into bytes, so it is valid
    // only while those bytes stay in the buffer.
    return {ParseStatus::ok, totalSize, bytes.substr(kLprPacketHeaderSize, header.length - kLprEndMarkerSize)};
}

LprParseResult LprMonitor::parseLoginReply(const LprMonitor* logSource, std::string_view bytes)
{
    // A login reply is a framed packet of the login-reply type whose payload is a JSON object.
    LprParseResult result = parsePacket(logSource, bytes, LprPacketType::kLoginReply);
    if (result.status != ParseStatus::ok)
        return result;

    // PeerText wraps the camera's text before it goes into the log.
    VN_LOG(6, logSource, "Login response: %1", PeerText(result.payload));

    std::string error;
    const Json reply = Json::parse(result.payload, error);
    if (!reply.is_object()) {
        VN_LOG(5, logSource, "Login response parsing failed with error %1", error);
        return {};
    }

    // The reply's result code must equal the HTTP ok code, or the login fails.
    const int code = loginResultCode(reply);
    if (code != network::http::StatusCode::ok) {
        VN_LOG(5, logSource, "HTTP code %1 (%2)", code, network::http::StatusCode::toString(code));
        return {};
    }
    // Only the size is kept: the caller erases the reply and needs nothing from its payload.
    return {ParseStatus::ok, result.totalSize, {}};
}

LprChunkWalk LprMonitor::parseChunks(const LprMonitor* logSource, std::string_view payload)
{
    // The walk moves an offset through the payload: dropping each chunk from the front of a payload of
    // many megabytes would move the rest once per chunk.
    LprChunkWalk walk;
    std::optional<std::size_t> current; //< Index of the record that image chunks belong to.
    bool dropping = false;              //< The current record is past the bound: its images go with it.
    std::size_t offset = 0;
    while (offset < payload.size()) {
        const std::string_view data = payload.substr(offset);
        // A remainder with no room for a header and at least one body byte ends the walk; the
        // records parsed so far are kept.
        if (data.size() <= kLprChunkHeaderSize) {
            VN_LOG(5, logSource, "Unexpected remainder %1 bytes", data.size());
            VN_ASSERT_LIMITED(data.empty());
            walk.status = ChunkWalkStatus::unexpectedRemainder;
            break;
        }

        const LprChunkHeader header = readChunkHeader(data);
        // An invalid chunk header anywhere drops every record of the packet.
        if (!isValidChunkHeader(header)) {
            VN_LOG(5, logSource, "Invalid chunk header");
            return {ChunkWalkStatus::invalidChunkHeader, {}};
        }

        const std::string_view buffer = data.substr(kLprChunkHeaderSize);
        const std::size_t size = header.size;
        // The body is cut to the bytes that remain, e.g. 10 left with a declared size of 30 gives
        // a 10-byte body, which is still used before the walk stops.
        const std::string_view body = buffer.substr(0, size);
        if (static_cast<LprChunkType>(header.type) == LprChunkType::kMetadataChunk) {
            // Past the bound the walk goes on, unread: a bad chunk header further on still drops the packet.
            dropping = walk.records.size() == kMaxRecordsPerPacket;
            if (dropping) {
                ++walk.recordsDropped;
            } else {
                walk.records.push_back(parsePlateRecord(body));
                current = walk.records.size() - 1;
            }
        } else if (!current) {
            // Image chunks that come before any metadata chunk are logged and skipped.
            VN_LOG(5, logSource, "Unexpected image chunk before metadata chunk");
        } else if (!dropping) {
            walk.records[*current].addImage(body); // Keeps the two smallest only: memory bounded by the packet.
        }

        if (buffer.size() < size) {
            VN_REPORT_LIMITED("buffer.size() >= size");
            walk.status = ChunkWalkStatus::chunkPastEnd;
            break;
        }
        // Advances past the header and the declared body; an overlong chunk has already ended the
        // loop.
        offset += kLprChunkHeaderSize + size;
    }
    if (walk.recordsDropped != 0) {
        VN_LOG(5, logSource, "Metadata packet holds %1 plate records; the %2 past the first %3 are dropped",
               walk.records.size() + walk.recordsDropped, walk.recordsDropped, kMaxRecordsPerPacket);
    }
    return walk;
}

// A record body is fields1, then a plate number whose length fields1 gives, then fields2; take()
// clips each part, so a short body copies only the bytes present.
PlateRecord LprMonitor::parsePlateRecord(std::string_view body)
{
    PlateRecord metadata;
    std::size_t offset = 0;
    // Up to `count` bytes from the current offset; fewer when the body ends first.
    const auto take = [&body, &offset](std::size_t count) {
        const std::string_view part = body.substr(offset, count);
        offset += part.size();
        return part;
    };

    const std::string_view fields1 = take(PlateRecordFields1::kSize);
    std::memcpy(metadata.fields1.bytes.data(), fields1.data(), fields1.size());
    metadata.plateNumber = std::string(take(metadata.fields1.plateNumberLength()));
    const std::string_view fields2 = take(PlateRecordFields2::kSize);
    std::memcpy(metadata.fields2.bytes.data(), fields2.data(), fields2.size());

    // The checks below only report problems: the record is returned even when the body is short, a
    // box is reversed or bytes are left over.
    const std::string_view buffer = body;
    const std::size_t size =
        PlateRecordFields1::kSize + metadata.fields1.plateNumberLength() + PlateRecordFields2::kSize;
    // Every check here is of the camera's bytes: reported through the limiter, so that a camera that
    // sends the same broken record in every packet costs a bounded number of lines.
    VN_ASSERT_LIMITED(buffer.size() >= size);
    if (metadata.fields2.x2() < metadata.fields2.x1())
        VN_REPORT_LIMITED("metadata.fields2.x1 <= metadata.fields2.x2");
    if (metadata.fields2.y2() < metadata.fields2.y1())
        VN_REPORT_LIMITED("metadata.fields2.y1 <= metadata.fields2.y2");
    const std::string_view data = body.substr(offset);
    VN_ASSERT_LIMITED(data.empty());

    // Room for at most kKeptImages images, however many the record announces.
    metadata.images.reserve(std::min<std::size_t>(metadata.fields1.imageCount(), PlateRecord::kKeptImages));
    return metadata;
}

vorn::BasicBuffer<char> LprMonitor::makeLoginPacket(const std::string& id, const std::string& password)
{
    // The login body is a JSON object with "id" and "password", framed as a login-request packet.
    const Json login = Json::object{{"id", id}, {"password", password}};
    return writeLprPacket(LprPacketType::kLoginRequest, login.dump());
}

PlatePackets LprMonitor::makePlatePackets(const LprMonitor* logSource, PlateRecord entry,
                                          const ServerClock& serverTimeUs)
{
    PlatePackets result;
    // A record without a plate number gives an empty result, which pushPlateRecord() skips.
    if (!VN_ASSERT_LIMITED(!entry.plateNumber.empty()))
        return result;

    VN_LOG(6, logSource, "Processing metadata for plate %1", PeerText(entry.plateNumber));

    // A record time beyond the microsecond range cannot be the camera's clock: take the server's.
    const int64_t timestampMs = entry.fields1.timestampMs();
    int64_t timestampUs = 0;
    int32_t flags = kCameraTimeFlag;
    // E.g. 1,700,000,000,000 ms fits as microseconds; only times beyond about 9.2e15 ms overflow
    // int64 when multiplied by 1000.
    if (__builtin_mul_overflow(timestampMs, int64_t{1000}, &timestampUs)) {
        VN_LOG(5, logSource, "Plate %1: record time %2 ms out of range, using the server clock",
               PeerText(entry.plateNumber), timestampMs);
        // With no server clock given, the time is 0.
        timestampUs = serverTimeUs ? serverTimeUs() : 0;
        flags = 0;
    }

    // One packet holds both objects, each with a fresh random track id, so every record is its own
    // pair of tracks.
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setDurationUs(kObjectDurationUs);
    packet->setTimestampUs(timestampUs);
    packet->setFlags(packet->flags() | flags);

    auto plate = makePtr<ObjectMetadata>();
    plate->setTypeId(kLicensePlateObjectTypeId);
    plate->setTrackId(sdk::makeRandomUuid());
    plate->setBoundingBox(plateRect(entry.fields2));
    // An empty prefix gives the plate the bare names "Number", "Color", "Country" and "Type".
    plate->addAttributes(makePlateAttributes(entry, std::string()));
    packet->addItem(plate.get());

    auto vehicle = makePtr<ObjectMetadata>();
    vehicle->setTypeId(kVehicleObjectTypePrefix + vehicleTypeId(entry));
    vehicle->setTrackId(sdk::makeRandomUuid());
    vehicle->setBoundingBox(vehicleRectFromPlate(entry.fields2));
    vehicle->addAttributes(makeVehicleAttributes(entry));
    packet->addItem(vehicle.get());
    result.objects = std::move(packet);

    // Counted as they arrived: the record keeps only the two it passes on.
    if (entry.imagesReceived != entry.fields1.imageCount())
        VN_REPORT_LIMITED("entry.images.size() == entry.fields1.imageCount");

    // The smallest image shows the plate, the next smallest the vehicle; the rest were not kept.
    std::stable_sort(entry.images.begin(), entry.images.end(),
                     [](const std::vector<char>& a, const std::vector<char>& b) { return a.size() < b.size(); });
    if (!entry.images.empty())
        result.bestShots.push_back(makeBestShotPacket(timestampUs, flags, *plate, std::move(entry.images[0])));
    if (entry.images.size() >= 2)
        result.bestShots.push_back(makeBestShotPacket(timestampUs, flags, *vehicle, std::move(entry.images[1])));
    return result;
}

// The number is always present, with the camera's confidence; the other attributes, each with
// confidence 1, appear only when the camera gives a value: a nonzero colour, a non-empty country,
// a known type code.
std::vector<Ptr<Attribute>> LprMonitor::makePlateAttributes(const PlateRecord& entry, const std::string& prefix)
{
    std::vector<Ptr<Attribute>> attributes;
    attributes.push_back(
        makeAttribute(attributeName(prefix, "Number"), entry.plateNumber, entry.fields2.plateConfidence()));
    if (const uint8_t color = entry.fields1.plateColor(); color != 0)
        attributes.push_back(makeAttribute(attributeName(prefix, "Color"), colorName(color), 1.0F));
    if (std::string country = entry.fields1.country(); !country.empty())
        attributes.push_back(makeAttribute(attributeName(prefix, "Country"), std::move(country), 1.0F));
    if (auto type = plateTypeName(entry.fields2.plateType()))
        attributes.push_back(makeAttribute(attributeName(prefix, "Type"), std::move(*type), 1.0F));
    return attributes;
}

// The vehicle carries the plate's attributes under "License Plate." names, plus its own type,
// speed, colour and direction; a speed or colour of 0 is left out, and a nonzero direction other
// than 1 reads as "Outgoing".
std::vector<Ptr<Attribute>> LprMonitor::makeVehicleAttributes(const PlateRecord& entry)
{
    std::vector<Ptr<Attribute>> attributes = makePlateAttributes(entry, kPlateAttributesPrefix);
    if (auto type = vehicleTypeAttribute(entry.fields2.vehicleKind()))
        attributes.push_back(makeAttribute("Type", std::move(*type), 1.0F));
    if (const uint16_t speed = entry.fields1.speed(); speed != 0)
        attributes.push_back(makeAttribute("Speed", std::to_string(speed), 1.0F));
    if (const uint8_t color = entry.fields1.vehicleColor(); color != 0)
        attributes.push_back(makeAttribute("Color", colorName(color), 1.0F));
    if (const uint8_t direction = entry.fields1.direction(); direction != 0)
        attributes.push_back(makeAttribute("Direction", direction == 1 ? "Incoming" : "Outgoing", 1.0F));
    return attributes;
}

// Kinds 3 and 5 share "Bus"; kinds outside 1 to 5 give "Vehicle", i.e. the type id
// "vorn.zodivadad.Vehicle".
std::string LprMonitor::vehicleTypeId(const PlateRecord& entry)
{
    switch (entry.fields2.vehicleKind()) {
    case 1:
        return "Car";
    case 2:
        return "Bike";
    case 3:
    case 5:
        return "Bus";
    case 4:
        return "Truck";
    default:
        return "Vehicle";
    }
}

std::string colorName(uint8_t code)
{
    static constexpr const char* kNames[] = {"Black", "Blue",  "Cyan",   "Gray",   "Green",
                                             "Red",   "White", "Yellow", "Violet", "Orange"};
    // Codes 1 to 10 index the table from 0, e.g. 6 gives "Red"; 0 or above 10 gives an empty name.
    if (code < 1 || code > std::size(kNames))
        return std::string();
    return kNames[code - 1];
}

// The box is normalised to the frame, e.g. frame 1920x1080 with x1=960, x2=1152, y1=540, y2=594
// gives x 0.5, y 0.5, width 0.1, height 0.05; the differences are taken as int, so a reversed box
// gives a negative size rather than a wrapped one.
BoundingBox plateRect(const PlateRecordFields2& fields)
{
    const float frameWidth = fields.frameWidth();
    const float frameHeight = fields.frameHeight();
    if (fields.frameWidth() == 0 || fields.frameHeight() == 0)
        return kNoBox;
    return {fields.x1() / frameWidth, fields.y1() / frameHeight,
            static_cast<float>(int{fields.x2()} - int{fields.x1()}) / frameWidth,
            static_cast<float>(int{fields.y2()} - int{fields.y1()}) / frameHeight};
}

BoundingBox vehicleRectFromPlate(const PlateRecordFields2& fields)
{
    if (fields.frameWidth() == 0 || fields.frameHeight() == 0)
        return kNoBox;
    const BoundingBox plate = plateRect(fields);
    // Only a plate box lying wholly inside the frame and with non-negative size yields a vehicle
    // box.
    if (plate.x < 0 || plate.y < 0 || plate.width < 0 || plate.height < 0 || plate.x + plate.width > 1 ||
        plate.y + plate.height > 1) {
        return kNoBox;
    }

    const float aspect = static_cast<float>(fields.frameHeight()) / static_cast<float>(fields.frameWidth());
    // The box is nine plate heights tall and, with the aspect, as wide in pixels, centred on the
    // plate across and with the plate's centre 0.7 of the way down; the plate above gives height
    // 0.45, width 0.253125, x 0.4234375 and y 0.21.
    float height = 9 * plate.height;
    float width = height * aspect; // As wide as tall in pixels.
    float x = plate.x + plate.width / 2 - (height / 2) * aspect;
    float y = plate.y + plate.height / 2 - 0.7F * height;

    // Cut to the frame: the part of the box outside it is dropped, so its far edge stays where it is.
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (x + width > 1)
        width = 1 - x;
    if (y + height > 1)
        height = 1 - y;
    return {x, y, width, height};
}

const CameraSettings& requiredLprSettings()
{
    // Built once, on the first call, as a function-local static.
    static const CameraSettings settings = [] {
        CameraSettings required;
        for (const char* key :
             {"lpr_enable", "lpr_post_enable", "lpr_post_type", "lpr_direction_enable", "lpr_region_enable",
              "lpr_roiid_enable", "lpr_platecolor_enable", "lpr_vehicletype_enable", "lpr_vehiclecolor_enable"}) {
            required.emplace(QString::fromLatin1(key), QStringLiteral("1"));
        }
        return required;
    }();
    return settings;
}

bool hasRequiredLprSettings(const CameraSettings& required, const CameraSettings& camera)
{
    // Only the required keys are compared, and the camera's other keys are ignored; a required key
    // that is missing is read as an empty string and so fails the check.
    for (const auto& [key, value] : required) {
        const auto found = camera.find(key);
        if ((found == camera.end() ? QString() : found->second) != value)
            return false;
    }
    return true;
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
