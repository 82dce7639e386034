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
//   (rounded up to whole pages). The header is read by Beast's parser; the body's framing is decoded as it
//   streams by, so an unfinished chunk line or trailer takes no room at all.
// - The header's fields are at most Limits::headerFields: parsed, a field of a few bytes takes some twenty
//   times its size, and a header of the size limit in tiny fields would cost megabytes.
// - The header, every chunk's extensions (a chunk line's bytes after its size) and the trailer together count
//   against Limits::header; a chunk size of more than kMaxChunkSizeDigits digits is malformed. The body counts
//   against Limits::body: a declared length above it fails before any of the body is read, a chunk that would
//   take the body past it before its first byte.
// - Every status but needMore and headerDone ends the reply; errorCode() says which system error the clients
//   report for it. Bytes that follow the end of the reply are ignored (the clients close the connection).
// - One thread. The reader knows nothing of time: the clients bound each phase with its time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <vorn/network/http/response.h>
#include <vorn/utils/mapped_block.h>
#include <vorn/utils/system_error.h>

namespace vorn::network::http::detail {

class ReplyReader
{
public:
    // A chunk size of more digits is malformed: 16 hexadecimal digits hold any 64-bit size, leading zeros of
    // a server that pads the size included, and a line of endless digits ends here.
    static constexpr std::size_t kMaxChunkSizeDigits = 16;

    struct Limits
    {
        std::size_t header = 0;       //< the header, the chunk extensions and the trailer together
        std::size_t headerFields = 0; //< the fields of the header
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
    enum class Body {
        none,             //< still in the header
        withLength,       //< m_remaining bytes to come
        untilClose,       //< up to the peer's close
        chunkSize,        //< the size's digits
        chunkExtension,   //< up to the line's end
        chunkSizeLineEnd, //< the line feed after its carriage return
        chunkData,        //< m_remaining bytes of the chunk to come
        chunkDataEnd,     //< the carriage return after the data
        chunkDataLineEnd, //< and its line feed
        trailerLineStart, //< a trailer field, or the empty line that ends the body
        trailerLine,      //< up to the line's end
        trailerLineEnd,   //< the line feed after its carriage return
        lastLineEnd,      //< the line feed of the empty line
        complete,
    };

    // Counts the blocks of the parsed header (one a field, one for the reason phrase) and refuses those past
    // the bound by throwing FieldsRefused, which parseHeader() catches.
    struct FieldsRefused : std::bad_alloc
    {
        const char* what() const noexcept override { return "the header has more fields than the bound"; }
    };
    struct FieldBlocks
    {
        std::size_t count = 0;
        std::size_t bound = 0;
    };
    template <typename T>
    struct FieldAllocator
    {
        using value_type = T;
        FieldBlocks* blocks = nullptr;

        explicit FieldAllocator(FieldBlocks* blocks)
            : blocks(blocks)
        {}
        template <typename U>
        FieldAllocator(const FieldAllocator<U>& other)
            : blocks(other.blocks)
        {}
        T* allocate(std::size_t count)
        {
            if (blocks->count >= blocks->bound)
                throw FieldsRefused();
            ++blocks->count;
            return std::allocator<T>().allocate(count);
        }
        void deallocate(T* block, std::size_t count) noexcept
        {
            --blocks->count;
            std::allocator<T>().deallocate(block, count);
        }
        template <typename U>
        bool operator==(const FieldAllocator<U>& other) const
        {
            return blocks == other.blocks;
        }
    };
    using Parser = boost::beast::http::response_parser<boost::beast::http::empty_body, FieldAllocator<char>>;

    Status parseHeader();
    // Decodes the whole read buffer as body bytes and empties it.
    Status decodeBuffered();
    Status decode(const char* begin, const char* end);
    Status decodeChunked(const char* begin, const char* end);
    bool charge(std::size_t framingBytes);
    Status appendToBody(const char* data, std::size_t size);

    const Limits m_limits;
    FieldBlocks m_fieldBlocks; //< before the parser, whose fields give their blocks back into it
    std::optional<Parser> m_parser;
    // The bytes read and not taken yet: the header so far, then one read of the body at a time.
    boost::beast::flat_buffer m_buffer;
    boost::asio::mutable_buffer m_room;
    Status m_status = Status::needMore;

    Body m_body = Body::none;
    std::size_t m_framing = 0;       //< counted against Limits::header
    std::uint64_t m_remaining = 0;   //< of the declared length or of the chunk
    std::uint64_t m_chunkSize = 0;   //< as its digits come
    std::size_t m_chunkDigits = 0;   //< of the chunk size so far
    std::size_t m_bodyRoomLimit = 0; //< the most room the body may take: its declared length, else Limits::body
    // The body, in pages of its own: they grow without a copy and are the system's again once the reader is
    // gone, not the heap's.
    utils::MappedBlock m_bodyRoom;
    std::size_t m_bodySize = 0;
};

} // namespace vorn::network::http::detail
