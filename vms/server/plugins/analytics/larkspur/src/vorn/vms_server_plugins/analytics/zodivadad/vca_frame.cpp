#include "vca_frame.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/utils/crc16.h>
#include <vorn/utils/input_budget.h>

#include "tcp_data_monitor.h"
#include "vca_command.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

using vorn::log_support::PeerText;

using Json = vorn::kit::detail::json11::Json;
using vorn::kit::detail::json11::JsonParser;

namespace {

std::uint16_t readUint16Be(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t readUint32Be(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::int32_t readInt32Le(const char* bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    const std::uint32_t value =
        (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) | b[0];
    return static_cast<std::int32_t>(value); // Two's complement: well defined since C++20.
}

void writeUint16Be(char* out, std::uint16_t value)
{
    out[0] = static_cast<char>(value >> 8);
    out[1] = static_cast<char>(value);
}

void writeUint32Be(char* out, std::uint32_t value)
{
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
}

bool isSingleObjectCommand(std::uint16_t command)
{
    switch (command) {
    case kRegister:
    case kVcaCount:
    case kRegionalCount:
    case kBasicAlarm:
    case kRadar:
        return true;
    default:
        return false;
    }
}

bool isChunkedCommand(std::uint16_t command)
{
    return command == kVcaAlarm || command == kFace;
}

VcaParseResult withStatus(ParseStatus status)
{
    VcaParseResult result;
    result.status = status;
    return result;
}

} // namespace

BasicBuffer<char> serializePacket(std::uint16_t command, const Json& json)
{
    const std::string payload = json.dump();
    std::string frame(kVcaHeaderSize + payload.size(), '\0');
    std::memcpy(frame.data(), kVcaMagic, sizeof(kVcaMagic));
    writeUint16Be(frame.data() + 4, command);
    writeUint16Be(frame.data() + 6, vorn::utils::crc16(payload));
    writeUint32Be(frame.data() + 8, static_cast<std::uint32_t>(payload.size()));
    writeUint32Be(frame.data() + 12, kVcaProtocolVersion);
    std::memcpy(frame.data() + kVcaHeaderSize, payload.data(), payload.size());
    return BasicBuffer<char>(std::move(frame));
}

namespace {

// The chunks of a chunked payload, read in steps. Its JSON texts share one budget of the payload's size:
// many small texts cost no more than one large one.
class ChunkedPayloadReader
{
public:
    /** `whole`: the read runs to its end in one call, so a JSON text is read at once, whatever its size. */
    ChunkedPayloadReader(std::string_view payload, const TcpDataMonitor* channel, bool whole)
        : m_payload(payload)
        , m_channel(channel)
        , m_budget(vorn::utils::InputBudget::forInput(payload.size()))
        , m_whole(whole)
    {}

    /** True once the read has ended. */
    bool step()
    {
        if (m_done)
            return copyImage();
        if (m_parser)
            return readJson();
        // A chunk counts its header and the JSON text read; a text too long for one step goes in steps of its own.
        for (std::size_t work = 0; !m_done && work < VcaFrameReader::kJsonStepWork; work += kVcaChunkHeaderSize) {
            const std::string_view text = startChunk();
            if (!m_parser) {
                work += text.size();
                continue;
            }
            return readJson();
        }
        return m_done && copyImage();
    }

    /** Image bytes copied so far. */
    std::size_t imageCopied() const { return m_imageCopied; }

    VcaChunkedPayload result()
    {
        if (m_overrun)
            return {};
        return {Json(std::move(m_objects)), std::move(m_imageCopy)};
    }

private:
    /**
     * Takes the next chunk. A JSON text of a step's work at most is read at once (the read needs no parser of its
     * own) and returned; a longer one gets its parser, to be read in steps.
     */
    std::string_view startChunk()
    {
        // 64-bit arithmetic: a length near the int32 limits cannot wrap an offset back into the payload.
        const std::int64_t size = static_cast<std::int64_t>(m_payload.size());
        const std::int64_t headerSize = static_cast<std::int64_t>(kVcaChunkHeaderSize);
        if (m_offset + headerSize >= size) {
            m_done = true;
            return {};
        }
        const auto kind = static_cast<unsigned char>(m_payload[m_offset]);
        const std::int64_t length = readInt32Le(m_payload.data() + m_offset + 1);
        if (length < 0 || m_offset + length > size) {
            VN_LOG(5, m_channel, "Parse failed: unexpected size of data: %1 (index = %2, buffer size = %3)", length,
                   m_offset, size);
            m_overrun = m_done = true;
            return {};
        }
        if (m_offset + headerSize + length > size) {
            m_done = true; // A chunk cut short at the end: what came before it stands.
            return {};
        }

        const std::string_view data = m_payload.substr(m_offset + headerSize, length);
        if (kind != 0) {
            VN_LOG(6, m_channel, "Got image data");
            m_image = data; // Copied once, at the end.
            m_offset += headerSize + length;
            return {};
        }
        if (m_objects.size() == kMaxVcaObjectsPerFrame) {
            VN_LOG(5, m_channel, "Frame holds more than %1 JSON objects; the %2 bytes from index %3 on are dropped",
                   kMaxVcaObjectsPerFrame, size - m_offset, m_offset);
            m_done = true;
            return {};
        }
        m_text = data;
        if (!m_whole && data.size() > VcaFrameReader::kJsonStepWork) {
            m_parser.emplace(data, m_budget);
            return data;
        }
        std::string error;
        takeJson(Json::parse(data, error, m_budget), error);
        return data;
    }

    bool readJson()
    {
        if (!m_parser->step(VcaFrameReader::kJsonStepWork))
            return false;
        std::string error;
        Json json = m_parser->result(error);
        m_parser.reset();
        takeJson(std::move(json), error);
        return m_done;
    }

    /** The last image chunk's copy, VcaFrameReader::kCopyStepBytes a step; true once it is whole. */
    bool copyImage()
    {
        if (m_overrun || m_image.empty())
            return true;
        if (m_imageCopy.isEmpty())
            m_imageCopy = QByteArray(static_cast<int>(m_image.size()), Qt::Uninitialized);
        const std::string_view part = m_image.substr(m_imageCopied, VcaFrameReader::kCopyStepBytes);
        std::memcpy(m_imageCopy.data() + m_imageCopied, part.data(), part.size());
        m_imageCopied += part.size();
        return m_imageCopied == m_image.size();
    }

    /** The read of m_text has ended with `json`. */
    void takeJson(Json json, const std::string& error)
    {
        if (!json.is_object()) {
            VN_LOG(5, m_channel, "Parse failed: Invalid json in array: %1. Error: %2", PeerText(m_text), error);
            m_done = true;
            return;
        }
        m_objects.push_back(std::move(json));
        m_offset += static_cast<std::int64_t>(kVcaChunkHeaderSize + m_text.size());
    }

    const std::string_view m_payload;
    const TcpDataMonitor* const m_channel;
    vorn::utils::InputBudget m_budget;
    std::optional<JsonParser> m_parser; //< The read of m_text, while one runs.
    std::string_view m_text;
    std::int64_t m_offset = 0;
    Json::array m_objects;
    std::string_view m_image; //< The last image chunk so far: a later one replaces an earlier one.
    QByteArray m_imageCopy;
    std::size_t m_imageCopied = 0;
    const bool m_whole;
    bool m_overrun = false; //< A chunk ran past the payload: nothing of it stands.
    bool m_done = false;
};

} // namespace

struct VcaFrameReader::Private
{
    enum class Phase { header, reserve, checksum, object, chunks, done };

    /** `whole`: the read runs to its end in one call (parseVcaPacket), so a JSON text is read at once. */
    Private(BasicBuffer<char>* buffer, const TcpDataMonitor* channel, bool whole)
        : buffer(buffer)
        , channel(channel)
        , whole(whole)
    {}

    bool step()
    {
        lastStep = {};
        switch (phase) {
        case Phase::header:
            readHeader();
            break;
        case Phase::reserve:
            buffer->reserve(frameSize);
            end(ParseStatus::needMoreData);
            break;
        case Phase::checksum:
            checkPayload();
            break;
        case Phase::object:
            readObject();
            break;
        case Phase::chunks: {
            const std::size_t copiedBefore = chunks->imageCopied();
            const bool read = chunks->step();
            lastStep.copied = chunks->imageCopied() - copiedBefore;
            if (read) {
                VcaChunkedPayload read = chunks->result();
                chunks.reset();
                result.json = std::move(read.json);
                result.image = std::move(read.image);
                consume();
            }
            break;
        }
        case Phase::done:
            break;
        }
        return phase == Phase::done;
    }

    void readHeader()
    {
        if (buffer->size() < kVcaHeaderSize) {
            buffer->reserve(kVcaHeaderSize);
            return end(ParseStatus::needMoreData);
        }

        const char* header = buffer->data();
        if (std::memcmp(header, kVcaMagic, sizeof(kVcaMagic)) != 0) {
            VN_LOG(5, channel, "Parse failed: Invalid magic");
            return end(ParseStatus::error);
        }
        command = readUint16Be(header + 4);
        checksum = readUint16Be(header + 6);
        const std::uint32_t payloadSize = readUint32Be(header + 8);
        const std::uint32_t version = readUint32Be(header + 12);
        if (version != 1 && version != 2)
            VN_LOG(6, channel, "Warning: unexpected protocol version %1", version);

        // Checked before anything is reserved for the payload: the size is the peer's word.
        if (payloadSize > kMaxVcaPayloadSize) {
            VN_LOG(5, channel, "Parse failed: Data size too big");
            return end(ParseStatus::error);
        }
        frameSize = kVcaHeaderSize + payloadSize;
        if (buffer->size() < frameSize) {
            if (buffer->capacity() < frameSize && frameSize > kHeaderStepReserveBytes) {
                phase = Phase::reserve;
                return;
            }
            buffer->reserve(frameSize);
            return end(ParseStatus::needMoreData);
        }
        payload = std::string_view(buffer->data() + kVcaHeaderSize, payloadSize);
        phase = Phase::checksum;
        checkPayload(); // The first part of the CRC goes with the header.
    }

    void checkPayload()
    {
        const std::string_view part = payload.substr(checked, kCrcStepBytes);
        crc.process(part);
        checked += part.size();
        lastStep.checksummed += part.size();
        if (checked < payload.size())
            return;
        if (crc.checksum() != checksum) {
            VN_LOG(5, channel, "Parse failed: Invalid crc16");
            return end(ParseStatus::error);
        }

        if (isSingleObjectCommand(command)) {
            budget.emplace(vorn::utils::InputBudget::forInput(payload.size()));
            if (!whole && payload.size() > kJsonStepWork) {
                parser.emplace(payload, *budget);
                phase = Phase::object;
                return;
            }
            // A step's work at most: read at once, without a parser of its own.
            std::string error;
            takeObject(Json::parse(payload, error, *budget), error);
        } else if (isChunkedCommand(command)) {
            chunks.emplace(payload, channel, whole);
            phase = Phase::chunks;
        } else {
            VN_LOG(5, channel, "Undefined command code %1", command);
            consume();
        }
    }

    void readObject()
    {
        if (!parser->step(kJsonStepWork))
            return;
        std::string error;
        Json json = parser->result(error);
        parser.reset();
        takeObject(std::move(json), error);
    }

    void takeObject(Json json, const std::string& error)
    {
        if (!json.is_object()) {
            VN_LOG(5, channel, "Parse failed: Invalid json: %1. Error: %2", PeerText(payload), error);
            return end(ParseStatus::error);
        }
        result.json = std::move(json);
        consume();
    }

    /** The frame was read: it goes from the buffer. */
    void consume()
    {
        buffer->erase(0, kVcaHeaderSize + payload.size());
        result.status = ParseStatus::ok;
        result.command = command;
        phase = Phase::done;
    }

    void end(ParseStatus status)
    {
        result = withStatus(status);
        phase = Phase::done;
    }

    BasicBuffer<char>* const buffer;
    const TcpDataMonitor* const channel;
    const bool whole;
    Phase phase = Phase::header;
    std::uint16_t command = kNoVcaCommand;
    std::uint16_t checksum = 0;
    std::size_t frameSize = 0; //< Once the header is read.
    std::string_view payload;
    std::size_t checked = 0; //< Payload bytes that the CRC covers so far.
    vorn::utils::Crc16 crc;
    std::optional<vorn::utils::InputBudget> budget; //< Of the single object's read; outlives the parser.
    std::optional<JsonParser> parser;
    std::optional<ChunkedPayloadReader> chunks;
    VcaParseResult result;
    VcaFrameReader::StepBytes lastStep; //< Of the last step.
};

VcaFrameReader::VcaFrameReader(BasicBuffer<char>* buffer, const TcpDataMonitor* channel)
    : d(std::make_unique<Private>(buffer, channel, /*whole*/ false))
{}

VcaFrameReader::~VcaFrameReader() = default;

bool VcaFrameReader::step()
{
    return d->step();
}

VcaParseResult VcaFrameReader::result()
{
    return std::move(d->result);
}

void VcaFrameReader::restart()
{
    BasicBuffer<char>* const buffer = d->buffer;
    const TcpDataMonitor* const channel = d->channel;
    std::destroy_at(d.get());
    std::construct_at(d.get(), buffer, channel, /*whole*/ false);
}

std::size_t VcaFrameReader::frameSize() const
{
    return d->frameSize;
}

VcaFrameReader::StepBytes VcaFrameReader::lastStepBytesForTests() const
{
    return d->lastStep;
}

VcaParseResult parseVcaPacket(BasicBuffer<char>* buffer, const TcpDataMonitor* channel)
{
    // The reader's steps in one call, on the stack: no allocation of their own.
    VcaFrameReader::Private reader(buffer, channel, /*whole*/ true);
    while (!reader.step()) {
    }
    return std::move(reader.result);
}

VcaChunkedPayload parseChunkedPayload(std::string_view payload, const TcpDataMonitor* channel)
{
    ChunkedPayloadReader reader(payload, channel, /*whole*/ true);
    while (!reader.step()) {
    }
    return reader.result();
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
