// vorn::network::http::detail::RequestReader: reads the requests of one connection of the HTTP server, one
// after the other, from the bytes as reads deliver them, under the server's limits, and counts what it
// holds in the server's HeldBytes. Private to the library.
//
// The connection reads into the room that the reader hands out and tells it how much came:
//
//     RequestReader reader(&pool);
//     RequestReader::Status status = reader.start();
//     while (status == RequestReader::Status::needMore)
//         status = reader.commit(socket.read_some(reader.room()));
//     if (status == RequestReader::Status::done)
//         handle(reader.takeRequest(&keepAlive));  // then start() for the next request of the connection
//
// Rules of use:
// - start() begins each request; the bytes read past the end of the one before are its first bytes, so it
//   may be done at once. takeRequest() hands out a request that is done; bodyTooLarge (answer 413),
//   malformed (answer 400), unknownCoding (answer 501) and overHeldBytes (close) end the connection's reading.
// - The header, its start line included, is at most kMaxHeaderSize bytes however the reads cut it: Beast's
//   own limit counts only the bytes it has not parsed yet.
// - A header with "Expect: 100-continue" whose body has not come with it says continueExpected once: the
//   client waits for the interim answer before it sends the body (curl does so for a second). Otherwise it
//   is needMore.
// - After needMore the room is the reader's until commit() says how much of it was filled. put() takes a
//   byte range the same way, a read of at most the room at a time, until the request ends; what follows
//   its end in the last read stays for the next request, the rest of the range is left to the caller.
// - Whatever it holds is counted in the pool before it is allocated: the read buffer and the parsed header's
//   fields on a HeldAllocator, as malloc takes them, and the body's room as it grows (whole pages once it is
//   mapped). The header and the body go from the count when the request is taken, to the share the taker
//   names or for good; everything when the reader is released or destroyed. A reader whose next bytes would
//   take the pool past its bound (when the pool could make no room for them) reserves nothing for them and
//   says overHeldBytes.
// - One thread. release() frees the header and the body at once, keeps the read buffer (a read may still
//   be pending into the room) and takes no more bytes; after it the reader no longer touches the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/network/http/request_handler.h>

#include "held_bytes.h"
#include "message_reading.h"

namespace vorn::network::http::detail {

// The room a read of a request's header asks for: a push's header (and often its whole body) comes in one
// such read, and a connection kept alive between requests keeps no more than this.
inline constexpr std::size_t kHeaderReadSize = 1024;

// A request body (RequestBody) whose room is counted in HeldBytes before it is reserved. Unlike Beast's
// string_body it reserves nothing for the declared length up front, which a peer that declares 16 MiB and
// stalls would have the server hold for nothing: the room grows with what arrives, doubling up to the
// declared length (or kMaxRequestBodySize for a chunked body), so that one of a declared length ends without
// room to spare. A large body's room is mapped and grows without a copy of its bytes; a small one's is
// copied a few times at most (a body of a few bytes gets the string library's smallest room on the heap).
// The room of GrowingBody: a growth that the count refuses fails the parse.
struct HeldBodyRoom
{
    RequestBody body;
    HeldShare* share = nullptr; //< set before the request is parsed
    std::size_t roomLimit = HttpStreamSocketServer::kMaxRequestBodySize;

    void start(const boost::optional<std::uint64_t>& length)
    {
        roomLimit = length ? static_cast<std::size_t>(*length) : HttpStreamSocketServer::kMaxRequestBodySize;
    }
    std::size_t size() const { return body.size(); }
    bool makeRoom(std::size_t size) { return size <= body.capacity() || grow(size); }
    void append(std::string_view bytes) { body.append(bytes); }

private:
    bool grow(std::size_t needed);
};
using HeldBody = GrowingBody<HeldBodyRoom>;

class RequestReader
{
public:
    enum class Status {
        needMore,         //< read into room(), then commit()
        continueExpected, //< the header asks for "100 Continue" before its body: send it, then as needMore
        done,             //< the request is complete: takeRequest()
        bodyTooLarge,     //< the body passes HttpStreamSocketServer::kMaxRequestBodySize: answer 413
        malformed,        //< no HTTP request, or a header, chunk size line or trailer above kMaxHeaderSize: 400
        unknownCoding,    //< a transfer coding other than chunked, whose body cannot be framed: answer 501
        overHeldBytes,    //< the next bytes would take the pool past its bound: close without an answer
    };

    // `pool` and `account` (what the connection holds; none for a reader of its own) are not owned; see
    // the rules above for how long they must live.
    explicit RequestReader(HeldBytes* pool, HeldAccount* account = nullptr);
    ~RequestReader();

    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Bytes of the next request read already (sent right behind the last one).
    bool hasBufferedBytes() const;

    // Begins the next request with the bytes read already. A kept connection that has none holds no more
    // than kHeaderReadSize while it waits.
    Status start();
    // After needMore: where the next read goes, counted already.
    boost::asio::mutable_buffer room() const;
    // The next read put `size` bytes at the front of room().
    Status commit(std::size_t size);
    // Takes from the front of `*bytes` as reads into room() would, until the request ends, and removes what
    // it took.
    Status put(std::string_view* bytes);

    // After done: the request, without its peer; `keepAlive` tells whether the client keeps the connection.
    // What its header and body hold moves to `holder` (a share of the same pool and account), or leaves the
    // count when there is none.
    RequestContext takeRequest(bool* keepAlive, HeldShare* holder = nullptr);

    // The connection closes: everything leaves the count, the memory stays until the reader is destroyed.
    void release();

    // What the reader holds now, read from its buffers: the read buffer's room and the header's fields as
    // malloc takes them, and the body's room. Until release(), the count in the pool says the same.
    std::size_t heldBytes() const;

private:
    using Fields = boost::beast::http::basic_fields<HeldAllocator<char>>;
    using Parser = boost::beast::http::parser<true, HeldBody, HeldAllocator<char>>;

    // What putSteps() asks of the reader between the parser's steps.
    struct Steps
    {
        RequestReader* reader;
        static bool stopAtHeader() { return false; }
        static BeforeStep beforeStep() { return BeforeStep::step; }
        bool onHeader();
    };

    Status parse();
    // Once the header is complete: whether the server can frame its body, and whether the client waits to be
    // asked for it; needMore when the body may be read.
    Status onHeader();
    Status prepareRoom();

    // Before the buffers they count, which free their blocks into them.
    HeldShare m_bufferShare; //< the read buffer's blocks
    HeldShare m_headerShare; //< the parsed header's fields until the request is taken
    HeldShare m_bodyShare;   //< the body's room until then
    // The bytes read and not parsed yet.
    boost::beast::basic_flat_buffer<HeldAllocator<char>> m_buffer;
    std::optional<Parser> m_parser;
    // Of the request's header, what the parser has taken so far.
    HeaderBound m_headerBound;
    Status m_stoppedWith = Status::needMore; //< what onHeader() stopped the steps with
    bool m_continueExpected = false;         //< said once the header is complete, while the body has not come
    boost::asio::mutable_buffer m_room;
    // Of the last step; overHeldBytes after release(), so that no more bytes are taken.
    Status m_status = Status::needMore;
};

} // namespace vorn::network::http::detail
