// The frames of the camera's video-analytics push protocol: the writer of the registration frames and
// the readers that take pushed frames out of a channel's receive buffer.
//
// A frame is a 16-byte header (magic 20 20 06 02, command, CRC-16 of the payload, payload size and
// protocol version, all big-endian) followed by the payload: one JSON object, or for the chunked
// commands (kVcaAlarm, kFace) a run of chunks, each a kind byte (0: JSON text, else image bytes), a
// signed little-endian length and the data.
//
// The readers work over bytes, so they can be tested as tables and fuzzed without a socket. The channel
// reads the frame at the front of its receive buffer after every read, in steps (VcaFrameReader), so that a
// frame of megabytes does not hold the I/O thread that it shares with other cameras:
//
//     VcaFrameReader reader(&m_receiveBuffer, this);
//     while (!reader.step())
//         serveOthers();                      // the channel's next turn (TcpDataMonitor::runInTurns)
//     VcaParseResult frame = reader.result();
//     if (frame.status == ParseStatus::needMoreData)
//         return readMore();                  // the buffer has room reserved for the whole frame
//     if (frame.status == ParseStatus::error)
//         return reconnect();
//     handle(frame.command, std::move(frame.json), std::move(frame.image));
//
// parseVcaPacket() is that read in one call. Log lines carry the log tag of the channel given (a null
// channel is allowed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include <QtCore/QByteArray>

#include <vorn/kit/json.h>
#include <vorn/kit/json_parser.h>
#include <vorn/utils/buffer.h>

#include "bounds.h"
#include "parse_status.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

class TcpDataMonitor;

inline constexpr std::size_t kVcaHeaderSize = 16;
inline constexpr char kVcaMagic[4] = {0x20, 0x20, 0x06, 0x02};
/** The version that frames written here carry; the camera sends 1 or 2. */
inline constexpr std::uint32_t kVcaProtocolVersion = 2;
/** The command of a result that holds no frame. */
inline constexpr std::uint16_t kNoVcaCommand = 0xFFFF;
/** Kind byte and length in front of the data of every chunk of a chunked payload. */
inline constexpr std::size_t kVcaChunkHeaderSize = 5;

/** One frame as read; anything but ok carries kNoVcaCommand, a null json and no image. */
struct VcaParseResult
{
    ParseStatus status = ParseStatus::error;
    std::uint16_t command = kNoVcaCommand;
    /** The object of a single-object command, the array of objects of a chunked one, else null. */
    vorn::kit::detail::json11::Json json;
    /** The data of the last image chunk of a chunked payload. */
    QByteArray image;
};

/** What a chunked payload holds. */
struct VcaChunkedPayload
{
    /** The array of the JSON objects read; null when a chunk ran past the payload. */
    vorn::kit::detail::json11::Json json;
    QByteArray image;
};

/** The frame of `command` with the JSON text of `json` as its payload. */
BasicBuffer<char> serializePacket(std::uint16_t command, const vorn::kit::detail::json11::Json& json);

/**
 * The read of the frame at the front of a buffer in steps of bounded work: the check of the payload's CRC, the
 * read of its JSON texts. A step takes about 0.1 ms of a core, whatever the frame. What it gives is what
 * parseVcaPacket() gives (which runs it to its end), with the same log lines. The buffer outlives the reader
 * and does not change while it reads; the reader does not move.
 */
class VcaFrameReader
{
public:
    /** What one step of the CRC covers: about as long as a step of the JSON read, 0.1 ms of a core. */
    static constexpr std::size_t kCrcStepBytes = 64 * 1024;
    /** What one step of the copy of a frame's image copies: some 50 µs, page faults of fresh memory counted. */
    static constexpr std::size_t kCopyStepBytes = 256 * 1024;
    /** What one step of the JSON read reads. */
    static constexpr std::size_t kJsonStepWork = vorn::kit::detail::json11::JsonParser::kStepWork;
    /**
     * The room for a frame that the header's step reserves in the buffer: BasicBuffer writes all the room it
     * reserves, so more (up to 8 MiB, milliseconds of fresh pages) goes in a step of its own.
     */
    static constexpr std::size_t kHeaderStepReserveBytes = 256 * 1024;

    VcaFrameReader(BasicBuffer<char>* buffer, const TcpDataMonitor* channel);
    ~VcaFrameReader();
    VcaFrameReader(const VcaFrameReader&) = delete;
    VcaFrameReader& operator=(const VcaFrameReader&) = delete;

    /** About one step more of the read; true once it has ended (the first step of a frame not yet whole ends it). */
    bool step();

    /**
     * Once step() gave true: the frame, removed from the buffer when ok, as parseVcaPacket() says; handed over
     * once.
     */
    VcaParseResult result();

    /** Begins the read of the frame now at the front of the buffer, reusing what the reader holds. */
    void restart();

    /** The size of the frame, header included, once the first step has read its header; else 0. */
    std::size_t frameSize() const;

    /** The payload bytes that the last step ran the CRC over, and the image bytes it copied. */
    struct StepBytes
    {
        std::size_t checksummed = 0;
        std::size_t copied = 0;
    };
    StepBytes lastStepBytesForTests() const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

/**
 * Reads the frame at the front of `buffer` and removes it when it is complete and sound. needMoreData
 * leaves the buffer as it is, with capacity reserved for the whole frame; error leaves it as it is too
 * (the channel drops the connection and the buffer with it).
 */
VcaParseResult parseVcaPacket(BasicBuffer<char>* buffer, const TcpDataMonitor* channel);

/**
 * Reads the chunks of a chunked payload; never reads outside `payload`. Its JSON texts are read within one
 * budget of the payload's size (vorn::utils::InputBudget::forInput), as the single object of a frame is. Past
 * kMaxVcaObjectsPerFrame objects the rest of the payload is dropped, with one log line.
 */
VcaChunkedPayload parseChunkedPayload(std::string_view payload, const TcpDataMonitor* channel);

} // namespace vorn::vms_server_plugins::analytics::zodivadad
