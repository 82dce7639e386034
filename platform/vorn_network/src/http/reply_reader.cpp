#include "reply_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <tuple>
#include <utility>

#include <boost/beast/http/error.hpp>

#include "request_support.h"

namespace vorn::network::http::detail {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// Where a run of line bytes ends: at the first carriage return or line feed, or at `end`.
const char* lineRunEnd(const char* begin, const char* end)
{
    return std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
}

} // namespace

ReplyReader::ReplyReader(Limits limits, bool headRequest)
    : m_limits(limits)
    , m_fieldBlocks{.count = 0, .bound = limits.headerFields + 1} // and the reason phrase
    , m_buffer(std::max(limits.header, kReadBufferSize))
{
    m_parser.emplace(std::piecewise_construct, std::make_tuple(),
                     std::make_tuple(FieldAllocator<char>(&m_fieldBlocks)));
    m_parser->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.header, UINT32_MAX)));
    // The body is decoded here, not by the parser: it stops at the end of the header.
    m_parser->body_limit(boost::none);
    m_parser->eager(false);
    if (headRequest)
        m_parser->skip(true);
    m_status = parseHeader(); // the first room
}

ReplyReader::~ReplyReader() = default;

boost::asio::mutable_buffer ReplyReader::room()
{
    return m_room;
}

ReplyReader::Status ReplyReader::commit(std::size_t size)
{
    if (m_status != Status::needMore)
        return m_status;
    m_buffer.commit(std::min(size, m_room.size()));
    m_room = {};
    return m_status = m_body == Body::none ? parseHeader() : decodeBuffered();
}

ReplyReader::Status ReplyReader::put(std::string_view* bytes)
{
    while (!bytes->empty() && m_status == Status::needMore) {
        const std::size_t size = std::min(m_room.size(), bytes->size());
        std::memcpy(m_room.data(), bytes->data(), size);
        bytes->remove_prefix(size);
        commit(size);
    }
    return m_status;
}

ReplyReader::Status ReplyReader::finish()
{
    if (m_status != Status::needMore)
        return m_status;
    m_room = {};
    if (m_body == Body::untilClose) {
        m_body = Body::complete;
        return m_status = Status::done;
    }
    return m_status = Status::cutShort;
}

ReplyReader::Status ReplyReader::parseHeader()
{
    Parser& parser = *m_parser;
    error_code error;
    try {
        while (m_buffer.size() > 0 && !parser.is_header_done()) {
            const std::size_t used = parser.put(m_buffer.data(), error);
            m_buffer.consume(used);
            m_framing += used;
            if (error == bhttp::error::need_more)
                error = {};
            if (error || used == 0)
                break;
        }
    } catch (const FieldsRefused&) {
        return Status::framingTooLarge;
    }
    if (error == bhttp::error::header_limit)
        return Status::framingTooLarge;
    if (error)
        return Status::malformed;
    if (parser.is_header_done())
        return Status::headerDone;
    // What the parser took of the header (its start line) and what it holds of the rest together stay within
    // the limit: the parser's own limit counts only the latter.
    const std::size_t held = m_framing + m_buffer.size();
    if (held >= m_limits.header)
        return Status::framingTooLarge;
    const std::size_t room = std::min(kReadBufferSize, m_limits.header - held);
    m_room = m_buffer.prepare(room);
    return Status::needMore;
}

ReplyReader::Status ReplyReader::readBody()
{
    if (m_status != Status::headerDone)
        return m_status;
    Parser& parser = *m_parser;
    if (parser.is_done()) {
        m_body = Body::complete;
        return m_status = Status::done;
    }
    m_bodyRoomLimit = m_limits.body;
    if (parser.chunked()) {
        m_body = Body::chunkSize;
    } else if (const boost::optional<std::uint64_t> length = parser.content_length()) {
        if (*length > m_limits.body)
            return m_status = Status::bodyTooLarge;
        m_remaining = *length;
        m_bodyRoomLimit = static_cast<std::size_t>(*length);
        m_body = Body::withLength;
    } else {
        m_body = Body::untilClose;
    }
    // The bytes that came with the header, as if read now.
    return m_status = decodeBuffered();
}

ReplyReader::Status ReplyReader::decodeBuffered()
{
    const auto data = m_buffer.data();
    const char* begin = static_cast<const char*>(data.data());
    const Status status = decode(begin, begin + data.size());
    m_buffer.consume(m_buffer.size());
    if (status == Status::needMore)
        m_room = m_buffer.prepare(kReadBufferSize);
    return status;
}

ReplyReader::Status ReplyReader::decode(const char* begin, const char* end)
{
    switch (m_body) {
    case Body::withLength: {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, end - begin));
        if (const Status status = appendToBody(begin, size); status != Status::needMore)
            return status;
        m_remaining -= size;
        if (m_remaining > 0)
            return Status::needMore;
        m_body = Body::complete;
        return Status::done;
    }
    case Body::untilClose:
        return appendToBody(begin, static_cast<std::size_t>(end - begin));
    case Body::none:
    case Body::complete:
        return m_status;
    default:
        return decodeChunked(begin, end);
    }
}

ReplyReader::Status ReplyReader::decodeChunked(const char* p, const char* end)
{
    while (p < end) {
        switch (m_body) {
        case Body::chunkSize: {
            const char c = *p;
            // One digit at a time, as the size may be cut between reads: from_chars alone takes no sign.
            if (unsigned digit = 0; std::from_chars(p, p + 1, digit, 16).ec == std::errc()) {
                if (m_chunkDigits == kMaxChunkSizeDigits)
                    return Status::malformed;
                m_chunkSize = m_chunkSize * 16 + digit;
                ++m_chunkDigits;
                ++p;
                break;
            }
            if (m_chunkDigits == 0)
                return Status::malformed;
            if (c == '\r') {
                m_body = Body::chunkSizeLineEnd;
                ++p;
            } else if (c == ';' || c == ' ' || c == '\t') {
                m_body = Body::chunkExtension; // counted from its first byte
            } else {
                return Status::malformed;
            }
            break;
        }
        case Body::chunkExtension:
        case Body::trailerLine: {
            const char* runEnd = lineRunEnd(p, end);
            if (!charge(static_cast<std::size_t>(runEnd - p)))
                return Status::framingTooLarge;
            p = runEnd;
            if (p == end)
                break;
            if (*p == '\n')
                return Status::malformed;
            if (m_body == Body::trailerLine && !charge(1))
                return Status::framingTooLarge;
            m_body = m_body == Body::chunkExtension ? Body::chunkSizeLineEnd : Body::trailerLineEnd;
            ++p;
            break;
        }
        case Body::chunkSizeLineEnd:
            if (*p++ != '\n')
                return Status::malformed;
            if (m_chunkSize == 0) {
                m_body = Body::trailerLineStart;
                break;
            }
            if (m_chunkSize > m_limits.body - m_bodySize)
                return Status::bodyTooLarge;
            m_remaining = m_chunkSize;
            m_body = Body::chunkData;
            break;
        case Body::chunkData: {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, end - p));
            if (const Status status = appendToBody(p, size); status != Status::needMore)
                return status;
            p += size;
            m_remaining -= size;
            if (m_remaining == 0)
                m_body = Body::chunkDataEnd;
            break;
        }
        case Body::chunkDataEnd:
            if (*p++ != '\r')
                return Status::malformed;
            m_body = Body::chunkDataLineEnd;
            break;
        case Body::chunkDataLineEnd:
            if (*p++ != '\n')
                return Status::malformed;
            m_chunkSize = 0;
            m_chunkDigits = 0;
            m_body = Body::chunkSize;
            break;
        case Body::trailerLineStart:
            if (!charge(1))
                return Status::framingTooLarge;
            if (*p == '\n')
                return Status::malformed;
            m_body = *p == '\r' ? Body::lastLineEnd : Body::trailerLine;
            ++p;
            break;
        case Body::trailerLineEnd:
        case Body::lastLineEnd:
            if (!charge(1))
                return Status::framingTooLarge;
            if (*p++ != '\n')
                return Status::malformed;
            if (m_body == Body::lastLineEnd) {
                m_body = Body::complete;
                return Status::done;
            }
            m_body = Body::trailerLineStart;
            break;
        default:
            return m_status;
        }
    }
    return Status::needMore;
}

bool ReplyReader::charge(std::size_t framingBytes)
{
    if (framingBytes > m_limits.header - m_framing)
        return false;
    m_framing += framingBytes;
    return true;
}

ReplyReader::Status ReplyReader::appendToBody(const char* data, std::size_t size)
{
    if (size > m_limits.body - m_bodySize)
        return Status::bodyTooLarge;
    if (size == 0)
        return Status::needMore;
    const std::size_t needed = m_bodySize + size;
    if (needed > m_bodyRoom.size()) {
        // Doubled up to the declared length (or the limit), never beyond: the pages move, the bytes are not
        // copied, and a body of the limit's size takes no more room than that.
        const std::size_t room = std::max(needed, std::min(m_bodyRoomLimit, 2 * m_bodyRoom.size()));
        if (!m_bodyRoom.resize(room))
            return Status::noRoom;
    }
    std::memcpy(m_bodyRoom.data() + m_bodySize, data, size);
    m_bodySize = needed;
    return Status::needMore;
}

Response ReplyReader::response() const
{
    Response response;
    if (!m_parser || !m_parser->is_header_done())
        return response;
    const auto& header = m_parser->get();
    response.statusLine.version =
        "HTTP/" + std::to_string(header.version() / 10) + "." + std::to_string(header.version() % 10);
    response.statusLine.statusCode = static_cast<int>(header.result_int());
    response.statusLine.reasonPhrase = std::string(header.reason());
    for (const auto& field : header)
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return response;
}

std::string_view ReplyReader::body() const
{
    return std::string_view(m_bodyRoom.data(), m_bodySize);
}

SystemError::ErrorCode ReplyReader::errorCode(Status status)
{
    switch (status) {
    case Status::framingTooLarge:
    case Status::bodyTooLarge:
        return EMSGSIZE;
    case Status::malformed:
        return EPROTO;
    case Status::cutShort:
        return ECONNRESET;
    case Status::noRoom:
        return ENOMEM;
    case Status::needMore:
    case Status::headerDone:
    case Status::done:
        break;
    }
    return 0;
}

std::size_t ReplyReader::heldBytes() const
{
    return m_buffer.capacity() + m_bodyRoom.size();
}

} // namespace vorn::network::http::detail
