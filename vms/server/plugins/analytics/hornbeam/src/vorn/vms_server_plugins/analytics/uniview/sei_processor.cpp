/*
 * Walks the NAL units of one H.264 packet, decodes only the SEI units, and turns each SEI message
 * that carries the track marker into Objects. parse() moves m_current from unit to unit, bounded
 * by m_end, and hands each decoded message to parseMessage(). parseMessage() reads the fixed
 * header and then the fixed-offset track records, appending to the caller's vector. Once a packet
 * reaches kMaxObjectsPerPacket, parse() sets m_current to m_end and returns what it has, so no
 * later unit of the packet is decoded.
 */
#include "sei_processor.h"

#include <vorn/log_support/log.h>
#include <vorn/vms/common/h264/nal_unit.h>
#include <vorn/vms/common/h264/sei_unit.h>
#include <vorn/vms/common/h264/sps_unit.h>

namespace vorn::vms_server_plugins::analytics::uniview {

namespace h264 = vorn::vms::common::h264;

namespace {

// Reads `bytes` bytes with the most significant first: {0x01, 0x2C} with bytes 2 gives 0x012C =
// 300. A uint32_t holds up to four bytes.
uint32_t readBigEndian(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

} // namespace

SeiProcessor::SeiProcessor(const uint8_t* data, int size)
    : m_current(data)
    , m_end(data && size > 0 ? data + size : data)
{}

std::vector<Object> SeiProcessor::parse()
{
    std::vector<Object> objects;
    if (!m_current)
        return objects;
    // The code treats the returned pointer as the header byte of the first unit; bytes before the
    // first start code are skipped.
    m_current = h264::NALUnit::findNextNAL(m_current, m_end);
    while (m_current < m_end) {
        // The next unit's start bounds this unit for the decode below and is where the walk
        // continues.
        const uint8_t* const next = h264::NALUnit::findNextNAL(m_current, m_end);
        // In H.264 the low five bits of the NAL header byte are nal_unit_type.
        if ((*m_current & 0x1F) == h264::NALUnit::kSeiType) {
            // A default SPS is passed because this class tracks no SPS of the stream.
            const h264::SPSUnit sps;
            h264::SEIUnit sei;
            // A unit that fails to decode is logged and skipped; the walk goes on with the next
            // unit.
            if (!sei.decodeBuffer(m_current, next) || !sei.deserialize(sps, 0)) {
                VN_LOG(5, this, "Failed to parse SEI");
            } else {
                for (const auto& [payload, size] : sei.m_processedMessages) {
                    // A negative size is clamped to 0, which parseMessage() rejects as shorter
                    // than the header.
                    if (!parseMessage(payload, size < 0 ? 0 : static_cast<std::size_t>(size), &objects)) {
                        VN_LOG(3, this, "More than %1 objects in one video packet: the rest are dropped",
                               kMaxObjectsPerPacket);
                        // Leaves the walk at its end, so the packet's remaining units are neither
                        // decoded nor read.
                        m_current = m_end;
                        return objects;
                    }
                }
            }
        }
        m_current = next;
    }
    return objects;
}

bool SeiProcessor::parseMessage(const uint8_t* payload, std::size_t size, std::vector<Object>* objects) const
{
    // A message that is not ours, or is too short, still returns true: only the object bound
    // returns false.
    if (size < kPayloadHeaderSize || payload[0] != kTrackPayloadMarker)
        return true;
    // Header layout: marker at 0, bytes 1..8 unread, count at 9..10, duration at 11..12, which is
    // 13 = kPayloadHeaderSize bytes.
    const uint32_t trackCount = readBigEndian(payload + 9, 2);
    const uint32_t durationMs = readBigEndian(payload + 11, 2);
    if (trackCount == 0)
        return true;
    VN_LOG(6, this, "Found SEI with %1 tracks", trackCount);

    // Offsets from the payload's start, compared with what is left: no pointer is ever formed past the
    // message from the camera's 32-bit lengths.
    std::size_t offset = kPayloadHeaderSize;
    for (uint32_t i = 0; i < trackCount; ++i) {
        // offset never exceeds size, since it only grows by a record plus extra bytes that fit, so
        // this subtraction cannot wrap. A count larger than the records present stops here.
        if (size - offset < kTrackRecordSize)
            break;
        const uint8_t* const record = payload + offset;
        const uint32_t objectId = readBigEndian(record, 4);
        const uint32_t left = readBigEndian(record + 8, 2);
        const uint32_t top = readBigEndian(record + 10, 2);
        const uint32_t right = readBigEndian(record + 12, 2);
        const uint32_t bottom = readBigEndian(record + 14, 2);
        const uint32_t kind = readBigEndian(record + 16, 4);
        const uint32_t extraLength = readBigEndian(record + 28, 4);
        const uint32_t typeFlag = readBigEndian(record + 32, 4);
        const std::size_t extraRoom = size - offset - kTrackRecordSize;

        // Records with id 0, or with a box shrunk to one point, are skipped but still stepped
        // over. A box flat in one direction only is kept.
        if (objectId != 0 && !(left == right && top == bottom)) {
            // Checked before the append, so the vector ends holding exactly kMaxObjectsPerPacket
            // objects.
            if (objects->size() >= kMaxObjectsPerPacket)
                return false;
            Object object;
            object.typeId = kFaceTypeId;
            // The first extra byte, just past the 36-byte record, is read only when at least one
            // extra byte lies inside the message. Otherwise the face type stays.
            if (kind != 6 && typeFlag == 1 && extraLength >= 1 && extraLength <= extraRoom) {
                const auto objectType = static_cast<int8_t>(record[kTrackRecordSize]);
                if (objectType == 1)
                    object.typeId = kPersonTypeId;
                else if (objectType == 2)
                    object.typeId = kVehicleTypeId;
                else
                    VN_LOG(5, this, "Unknown object type %1", static_cast<int>(objectType));
            }
            object.id = static_cast<int>(objectId);
            object.smallPicIndex = -1;
            object.largePicIndex = -1;
            // Coordinates are in ten-thousandths of the frame: left 2500 and right 7500 give x
            // 0.25 and width 0.5. Inverted, left 7500 and right 2500 wrap to the uint16_t 60536,
            // so the width becomes 6.0536.
            const float x = static_cast<float>(left) / 10000.0f;
            const float y = static_cast<float>(top) / 10000.0f;
            const float width = static_cast<float>(static_cast<uint16_t>(right - left)) / 10000.0f;
            const float height = static_cast<float>(static_cast<uint16_t>(bottom - top)) / 10000.0f;
            // The object record's box rule: a box that leaves the frame (an inverted one wraps around to a
            // width or height above 1) is no box at all.
            if (x + width <= 1.0f && y + height <= 1.0f) {
                object.x = x;
                object.y = y;
                object.width = width;
                object.height = height;
            }
            // Every object of the message shares the header's duration: 40 ms becomes 40000 µs.
            object.durationUs = static_cast<int64_t>(durationMs) * 1000;
            VN_LOG(6, this, "Added object %1 id %2", object.typeId, object.id);
            objects->push_back(std::move(object));
        }
        if (extraLength > extraRoom)
            break; // the extra bytes reach past the message: no record can follow
        // Moves to the next record, past this record's extra bytes.
        offset += kTrackRecordSize + extraLength;
    }
    return true;
}

} // namespace vorn::vms_server_plugins::analytics::uniview
