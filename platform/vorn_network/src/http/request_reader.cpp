#include "request_reader.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/range/iterator_range.hpp>

#include "request_support.h"

namespace vorn::network::http::detail {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// The smallest room a body gets: below it a growth would cost more than it saves.
constexpr std::size_t kMinBodyRoom = 64;
// What a std::string holds within itself, on no heap memory. The library makes a first room on the heap at
// least twice this, rounding a smaller one up.
const std::size_t kInPlaceRoom = std::string().capacity();
// What a body's room of `capacity` takes: whole pages once it is mapped; on the heap, what malloc takes, none
// while it is the string's in-place room.
std::size_t bodyFootprint(std::size_t capacity)
{
    if (capacity > RequestBody::kMappedFrom)
        return utils::MappedBlock::roundedUp(capacity);
    return capacity > kInPlaceRoom ? allocationFootprint(capacity + 1) : 0;
}

// The largest room of a body whose footprint is within `footprint`; 0 when none is.
std::size_t largestRoomWithin(std::size_t footprint)
{
    const std::size_t pages = footprint / utils::MappedBlock::pageSize() * utils::MappedBlock::pageSize();
    if (pages > RequestBody::kMappedFrom)
        return pages;
    const std::size_t block = largestBlockWithin(footprint);
    return block > 0 ? std::min(block - 1, RequestBody::kMappedFrom) : 0;
}

std::string decodedPath(const std::string& target)
{
    const std::string::size_type query = target.find('?');
    const std::string rawPath = target.substr(0, query);
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(rawPath), QUrl::TolerantMode);
    const QString path = url.path(QUrl::FullyDecoded);
    return path.isEmpty() ? rawPath : path.toStdString();
}

RequestReader::Status statusOf(const error_code& error)
{
    if (error == bhttp::error::body_limit)
        return RequestReader::Status::bodyTooLarge;
    const bool malformed = error.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                           error != bhttp::error::end_of_stream && error != bhttp::error::partial_message;
    // What remains is a body's growth that the count refused.
    return malformed ? RequestReader::Status::malformed : RequestReader::Status::overHeldBytes;
}

} // namespace

bool HeldBodyRoom::grow(std::size_t needed)
{
    // Doubled, but a small body stays within kMaxSmallBodySize while it can; a larger one counts against
    // what large bodies may hold.
    std::size_t room = std::min(roomLimit, std::max(2 * body.capacity(), kMinBodyRoom));
    if (needed <= HttpStreamSocketServer::kMaxSmallBodySize)
        room = std::min(room, HttpStreamSocketServer::kMaxSmallBodySize);
    room = std::max(room, needed);
    // A room that would leave less than a page of the declared length takes all of it: its pages hold it,
    // and its last bytes then need no growth of their own.
    if (room > RequestBody::kMappedFrom && roomLimit - room < utils::MappedBlock::pageSize())
        room = roomLimit;
    const std::size_t limit =
        room > HttpStreamSocketServer::kMaxSmallBodySize ? share->pool->largeBodyBound : share->pool->bound;
    // Where the count has less left than that, all it has left, so that a body near the bound is not grown
    // again for every read.
    room = std::max(needed, std::min(room, largestRoomWithin(share->most(limit))));
    // Counted as the library will make it: a room below twice the in-place one comes rounded up.
    room = std::max(room, 2 * kInPlaceRoom);
    if (!share->resize(bodyFootprint(room), limit))
        return false;
    const bool grown = body.reserve(room, roomLimit);
    // What was made of it, the same as counted (the room rounded up as the string library or the pages do),
    // or the room as it was when the system refused the pages.
    share->resize(bodyFootprint(body.capacity()), limit);
    return grown;
}

RequestReader::RequestReader(HeldBytes* pool, HeldAccount* account)
    : m_bufferShare{pool, account}
    , m_headerShare{pool, account}
    , m_bodyShare{pool, account}
    , m_buffer(HeldAllocator<char>(&m_bufferShare))
    , m_headerBound(HttpStreamSocketServer::kMaxHeaderSize)
{}

RequestReader::~RequestReader()
{
    release();
}

bool RequestReader::hasBufferedBytes() const
{
    return m_buffer.size() > 0;
}

RequestReader::Status RequestReader::start()
{
    // A request that was not taken leaves the count with its parser.
    m_parser.reset();
    m_bodyShare.release();
    // A kept connection holds no room of a large request while it waits.
    if (m_buffer.size() == 0 && m_buffer.capacity() > kHeaderReadSize)
        m_buffer.shrink_to_fit();
    m_parser.emplace(std::piecewise_construct, std::make_tuple(), std::make_tuple(HeldAllocator<char>(&m_headerShare)));
    m_parser->body_limit(static_cast<std::uint64_t>(HttpStreamSocketServer::kMaxRequestBodySize));
    // Not past the header's end: its framing is checked before any of the body is read (onHeader()).
    m_parser->eager(false);
    m_headerBound.reset();
    m_continueExpected = false;
    m_parser->get().body().share = &m_bodyShare;
    return m_status = parse();
}

boost::asio::mutable_buffer RequestReader::room() const
{
    return m_room;
}

RequestReader::Status RequestReader::commit(std::size_t size)
{
    if (m_status != Status::needMore && m_status != Status::continueExpected)
        return m_status;
    m_buffer.commit(size);
    m_room = {};
    return m_status = parse();
}

RequestReader::Status RequestReader::put(std::string_view* bytes)
{
    putAsReads(*this, bytes, [this] { return m_status == Status::needMore || m_status == Status::continueExpected; });
    return m_status;
}

RequestReader::Status RequestReader::parse()
{
    Steps steps{this};
    const PutEnd end = putSteps(*m_parser, m_buffer, m_headerBound, steps);
    switch (end.how) {
    case PutEnd::wantMore:
        break;
    case PutEnd::done:
        return Status::done;
    case PutEnd::stopped:
        return m_stoppedWith;
    case PutEnd::headerTooLarge:
        return Status::malformed;
    case PutEnd::refused:
        // A header field the count refused: the parser is left where it stood, and so is the connection.
        return Status::overHeldBytes;
    case PutEnd::failed:
        return statusOf(end.error);
    }
    // Past a whole header the parser leaves unparsed only the start of a chunk's size line or of the
    // trailer, which Beast does not bound: held to the header's limit, or one peer could fill the count
    // with them, the part kept for small requests included.
    if (m_parser->is_header_done() && m_buffer.size() > HttpStreamSocketServer::kMaxHeaderSize)
        return Status::malformed;
    const Status status = prepareRoom();
    if (status == Status::needMore && std::exchange(m_continueExpected, false))
        return Status::continueExpected;
    return status;
}

bool RequestReader::Steps::onHeader()
{
    reader->m_stoppedWith = reader->onHeader();
    return reader->m_stoppedWith == Status::needMore;
}

RequestReader::Status RequestReader::onHeader()
{
    Parser& parser = *m_parser;
    const auto& header = parser.get().base();
    // A body in any coding but chunked alone has no framing the server knows: Beast would take it as
    // empty, and its bytes as the next request.
    std::size_t codings = 0;
    for (const auto& field : boost::make_iterator_range(header.equal_range(bhttp::field::transfer_encoding))) {
        const bhttp::token_list list(field.value());
        codings += static_cast<std::size_t>(std::distance(list.begin(), list.end()));
    }
    if (header.count(bhttp::field::transfer_encoding) > 0 && (codings != 1 || !parser.chunked()))
        return Status::unknownCoding;
    // A client that asks for the interim answer (an HTTP/1.0 one may not) and sent nothing of the body yet
    // waits for it before it sends the body.
    m_continueExpected = header.version() >= 11 && m_buffer.size() == 0 && !parser.is_done() &&
                         boost::beast::iequals(header[bhttp::field::expect], "100-continue");
    parser.eager(true);
    return Status::needMore;
}

RequestReader::Status RequestReader::prepareRoom()
{
    std::size_t room = kHeaderReadSize;
    if (m_parser->is_header_done()) {
        room = kReadBufferSize;
        if (const auto remaining = m_parser->content_length_remaining())
            room = static_cast<std::size_t>(std::clamp<std::uint64_t>(*remaining, 1, room));
    }
    try {
        m_room = m_buffer.prepare(room);
    } catch (const AllocationRefused&) {
        return Status::overHeldBytes;
    }
    return Status::needMore;
}

RequestContext RequestReader::takeRequest(bool* keepAlive, HeldShare* holder)
{
    *keepAlive = false;
    if (m_status != Status::done || !m_parser)
        return {};
    if (holder) {
        // What the header's fields and the body's room free from here is not counted off again.
        m_headerShare.moveTo(holder);
        m_bodyShare.moveTo(holder);
    }
    // From here the request is the caller's: no longer one the reader holds. Without a holder its fields
    // leave the count as they are freed, at the end of this.
    bhttp::request<HeldBody, Fields> message = m_parser->release();
    m_parser.reset();
    m_bodyShare.release();
    *keepAlive = message.keep_alive();
    RequestContext request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = decodedPath(request.target);
    for (const auto& field : message)
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body().body);
    return request;
}

void RequestReader::release()
{
    m_parser.reset(); // no read goes into the header or the body
    m_bufferShare.detach();
    m_headerShare.detach();
    m_bodyShare.detach();
    m_status = Status::overHeldBytes;
}

std::size_t RequestReader::heldBytes() const
{
    const std::size_t body = m_parser ? bodyFootprint(m_parser->get().body().body.capacity()) : 0;
    const std::size_t buffer = m_buffer.capacity() > 0 ? allocationFootprint(m_buffer.capacity()) : 0;
    // Beast's fields keep no measure of their blocks: what their allocator counted.
    return buffer + m_headerShare.bytes + body;
}

} // namespace vorn::network::http::detail
