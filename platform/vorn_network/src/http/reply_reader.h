// vorn::network::http::detail::ReplyReader: reads the reply to one request of the HTTP clients from the bytes
// as reads deliver them, within the clients' limits. Private to the library.
//
// The client reads into the room that the reader hands out and tells it how much came, first up to the end of
// the header, then, once the caller wants it, the body:
//
//     ReplyReader reader(limits, /*headRequest*/ false);
//     ReplyReader::Status status = ReplyReader::Status::needMore;
//     while (status == ReplyReader::Status::needMore)
//         status = read == eof ? reader.finish() : reader.commit(socket.read_some(reader.room()));
//     if (status == ReplyReader::Status::headerDone)
//         show(reader.header()), status = reader.readBody();   // then read on the same way
//     if (status == ReplyReader::Status::done)
//         use(reader.body());
//
// Rules of use:
// - What a peer can make the reader hold is bounded, whatever it sends and however long it goes on: the read
//   buffer never holds more than Limits::header bytes or one read of 64 KiB, whichever is larger (the header
//   as it arrives, then one read of the body at a time), and the body's room never more than Limits::body
//   (rounded up to whole pages). Beast's parser reads the reply, its body into those pages as it comes;
//   it holds back a chunk line or the trailer until its end has come, and the reader checks and counts them
//   as they arrive (ChunkFraming), since the parser bounds neither.
// - The header's fields are at most Limits::headerFields, and so are the trailer's: parsed, a field of a few
//   bytes takes some twenty times its size, and a header of the size limit in tiny fields would cost
//   megabytes. The trailer's fields are not part of response().
// - The header, every chunk's extensions (a chunk line's bytes after its size) and the trailer together count
//   against Limits::header; a chunk size of more than ChunkFraming::kMaxSizeDigits digits is malformed. The
//   body counts against Limits::body: a declared length above it fails before any of the body is read, a
//   chunk that would take the body past it before its first byte.
// - Every status but needMore and headerDone ends the reply; errorCode() says which system error the clients
//   report for it. Bytes that follow the end of the reply are ignored (the clients close the connection).
// - One thread. The reader knows nothing of time: the clients bound each phase with its time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <vorn/network/http/response.h>
#include <vorn/utils/mapped_block.h>
#include <vorn/utils/system_error.h>

#include "chunk_framing.h"
#include "message_reading.h"

namespace vorn::network::http::detail {

// A reply's body in pages of its own (utils::MappedBlock): they grow without a copy and are the system's again
// once the reader is gone, not the heap's. The room doubles up to the declared length (or `limit`), never
// beyond, so that a body of the limit's size takes no more room than that. The room of GrowingBody.
struct MappedBodyRoom
{
    utils::MappedBlock room;
    std::size_t bytes = 0;
    std::size_t limit = 0; //< set before the reply is parsed
    std::size_t roomLimit = 0;

    void start(const boost::optional<std::uint64_t>& length)
    {
        roomLimit = length ? static_cast<std::size_t>(*length) : limit;
    }
    std::size_t size() const { return bytes; }
    bool makeRoom(std::size_t size);
    void append(std::string_view more)
    {
        std::memcpy(room.data() + bytes, more.data(), more.size());
        bytes += more.size();
    }
    std::string_view view() const { return std::string_view(room.data(), bytes); }
};
using MappedBody = GrowingBody<MappedBodyRoom>;

class ReplyReader
{
public:
    struct Limits
    {
        std::size_t header = 0;       //< the header, the chunk extensions and the trailer together
        std::size_t headerFields = 0; //< the fields of the header, and of the trailer
        std::size_t body = 0;         //< the body, decoded
    };

    enum class Status {
        needMore,        //< read into room(), then commit(); finish() when the peer has closed
        headerDone,      //< the header is complete: header(), response(); readBody() goes on with the body
        done,            //< the reply is complete: body()
        framingTooLarge, //< the header, chunk extensions and trailer pass Limits::header, or the header's fields
                         //< Limits::headerFields
        bodyTooLarge,    //< the body passes Limits::body, as declared or as it came
        malformed,       //< no HTTP reply, or a chunked body that breaks its framing
        cutShort,        //< the peer closed before the reply ended
        noRoom,          //< the system refused the body's room
    };

    // `headRequest`: the reply to a HEAD request, which has no body whatever its header says.
    ReplyReader(Limits limits, bool headRequest);
    ~ReplyReader();

    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // After needMore: where the next read goes.
    boost::asio::mutable_buffer room();
    // The next read put `size` bytes at the front of room().
    Status commit(std::size_t size);
    // Takes the front of `*bytes` as reads into room() would, until the status is no longer needMore, and
    // removes what it took.
    Status put(std::string_view* bytes);
    // The peer closed the connection: ends a body that runs to the close, else the reply is cut short.
    Status finish();

    // After headerDone: reads the body, with the bytes that came with the header first. When the reply has no
    // body (a HEAD request's, 1xx, 204, 304, a declared length of 0) it is done at once.
    Status readBody();

    // From headerDone on: the status line and fields as received.
    Response response() const;
    // The body read so far; after done, the whole body. It lives as long as the reader.
    std::string_view body() const;

    Status status() const { return m_status; }
    // The system error code that the clients report for a status that ends the reply unsuccessfully, 0 for
    // the others (see HttpClient::lastSysErrorCode).
    static SystemError::ErrorCode errorCode(Status status);

    // What the reader holds now, as asked of the allocator: the read buffer's room and the body's room.
    std::size_t heldBytes() const;

private:
    // The blocks of the parsed fields (one a field, one for the reason phrase) within a bound.
    struct FieldBlocks
    {
        std::size_t count = 0;
        std::size_t bound = 0;

        bool take(std::size_t)
        {
            if (count >= bound)
                return false;
            ++count;
            return true;
        }
        void give(std::size_t) { --count; }
    };
    using Parser = boost::beast::http::response_parser<MappedBody, CountingAllocator<char, FieldBlocks>>;

    // What putSteps() asks of the reader between the parser's steps.
    struct Steps
    {
        ReplyReader* reader;
        bool stopAtHeader() const { return !reader->m_readingBody; }
        BeforeStep beforeStep() { return reader->checkChunkFraming(); }
        bool onHeader();
    };
    // Called by the parser on each chunk's line, the last one's included.
    struct ChunkHeader
    {
        ReplyReader* reader;
        void operator()(std::uint64_t size, boost::beast::string_view extensions, boost::system::error_code&);
    };

    Status step();
    Status prepareRoom();
    // Before a step of the parser at a chunk line or the trailer: stop, with the status set, when what came
    // of them breaks their framing or passes the bound; wait until the line (the last one's with the trailer)
    // is complete, which Beast asks to be given whole.
    BeforeStep checkChunkFraming();

    const Limits m_limits;
    FieldBlocks m_fieldBlocks; //< before the parser, whose fields give their blocks back into it
    std::optional<Parser> m_parser;
    ChunkHeader m_onChunkHeader{this};
    HeaderBound m_headerBound;
    // The bytes read and not taken yet: the header so far, then one read of the body at a time.
    boost::beast::flat_buffer m_buffer;
    boost::asio::mutable_buffer m_room;
    Status m_status = Status::needMore;

    bool m_readingBody = false;
    std::size_t m_headerFields = 0; //< of the header, not the trailer's
    std::size_t m_extensions = 0;   //< of the chunks taken, counted against Limits::header with the header
    // Of a chunked body: where the data of the last chunk taken ends; the parser is at a chunk line (or the
    // trailer) when the body reaches it.
    std::size_t m_chunkDataEnd = 0;
    ChunkFraming m_chunkFraming;
};

} // namespace vorn::network::http::detail
