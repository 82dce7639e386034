#include "reply_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <tuple>
#include <utility>

#include <boost/beast/http/error.hpp>

#include "request_support.h"

namespace vorn::network::http::detail {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

bool MappedBodyRoom::makeRoom(std::size_t size)
{
    if (size <= room.size())
        return true;
    // Doubled up to the declared length (or the limit), never beyond: the pages move, the bytes are not
    // copied, and a body of the limit's size takes no more room than that.
    return room.resize(std::max(size, std::min(roomLimit, 2 * room.size())));
}

ReplyReader::ReplyReader(Limits limits, bool headRequest)
    : m_limits(limits)
    , m_fieldBlocks{.count = 0, .bound = limits.headerFields + 1} // and the reason phrase
    , m_headerBound(limits.header)
    , m_buffer(std::max(limits.header, kReadBufferSize))
{
    m_parser.emplace(std::piecewise_construct, std::make_tuple(),
                     std::make_tuple(CountingAllocator<char, FieldBlocks>(&m_fieldBlocks)));
    // A declared length is checked by readBody(), once the clients have seen the header.
    m_parser->body_limit(boost::none);
    // A step at a time: the reader checks the framing between them.
    m_parser->eager(false);
    m_parser->on_chunk_header(m_onChunkHeader);
    m_parser->get().body().limit = limits.body;
    if (headRequest)
        m_parser->skip(true);
    m_status = prepareRoom(); // the first room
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
    return m_status = step();
}

ReplyReader::Status ReplyReader::put(std::string_view* bytes)
{
    putAsReads(*this, bytes, [this] { return m_status == Status::needMore; });
    return m_status;
}

ReplyReader::Status ReplyReader::finish()
{
    if (m_status != Status::needMore)
        return m_status;
    m_room = {};
    if (!m_parser->got_some())
        return m_status = Status::cutShort;
    // Ends a body that runs to the close; any other reply not complete is cut short.
    error_code error;
    m_parser->put_eof(error);
    return m_status = error || !m_parser->is_done() ? Status::cutShort : Status::done;
}

ReplyReader::Status ReplyReader::readBody()
{
    if (m_status != Status::headerDone)
        return m_status;
    Parser& parser = *m_parser;
    m_readingBody = true;
    if (parser.is_done())
        return m_status = Status::done;
    if (const boost::optional<std::uint64_t> length = parser.content_length(); length && *length > m_limits.body)
        return m_status = Status::bodyTooLarge;
    parser.body_limit(static_cast<std::uint64_t>(m_limits.body));
    m_chunkFraming.start(/*afterData*/ false);
    // The bytes that came with the header, as if read now.
    return m_status = step();
}

bool ReplyReader::Steps::onHeader()
{
    // The trailer's fields have a bound of their own, and are not the header's.
    reader->m_headerFields =
        static_cast<std::size_t>(std::distance(reader->m_parser->get().begin(), reader->m_parser->get().end()));
    reader->m_fieldBlocks.bound = reader->m_fieldBlocks.count + reader->m_limits.headerFields;
    return true;
}

void ReplyReader::ChunkHeader::operator()(std::uint64_t size, boost::beast::string_view extensions, error_code&)
{
    // checkChunkFraming() has seen the line: its extensions are within the bound.
    reader->m_extensions += extensions.size();
    reader->m_chunkDataEnd = reader->m_parser->get().body().size() + static_cast<std::size_t>(size);
    reader->m_chunkFraming.start(/*afterData*/ true);
}

BeforeStep ReplyReader::checkChunkFraming()
{
    Parser& parser = *m_parser;
    if (!parser.is_header_done() || !parser.chunked() || parser.get().body().size() != m_chunkDataEnd)
        return BeforeStep::step;
    const auto held = m_buffer.data();
    const std::size_t framing = m_headerBound.taken() + m_extensions;
    const std::size_t allowance = m_limits.header - std::min(m_limits.header, framing);
    switch (m_chunkFraming.scan(std::string_view(static_cast<const char*>(held.data()), held.size()), allowance)) {
    case ChunkFraming::Result::fine:
        return m_chunkFraming.complete() ? BeforeStep::step : BeforeStep::wait;
    case ChunkFraming::Result::malformed:
        m_status = Status::malformed;
        break;
    case ChunkFraming::Result::tooLarge:
        m_status = Status::framingTooLarge;
        break;
    }
    return BeforeStep::stop;
}

ReplyReader::Status ReplyReader::step()
{
    Steps steps{this};
    const PutEnd end = putSteps(*m_parser, m_buffer, m_headerBound, steps);
    switch (end.how) {
    case PutEnd::wantMore:
    case PutEnd::done:
        // The clients see the header before the body, even a reply that has none.
        if (!m_readingBody && m_parser->is_header_done())
            return Status::headerDone;
        if (end.how == PutEnd::done)
            return Status::done;
        break;
    case PutEnd::stopped:
        return m_status;
    case PutEnd::headerTooLarge:
    case PutEnd::refused:
        return Status::framingTooLarge;
    case PutEnd::failed:
        if (end.error == bhttp::error::body_limit)
            return Status::bodyTooLarge;
        return end.error == MappedBody::kNoRoom ? Status::noRoom : Status::malformed;
    }
    return prepareRoom();
}

ReplyReader::Status ReplyReader::prepareRoom()
{
    if (m_parser->is_header_done()) {
        // What the parser holds back of a chunk line or the trailer is bounded by the header's limit, within
        // the buffer's.
        m_room = m_buffer.prepare(std::min(kReadBufferSize, m_buffer.max_size() - m_buffer.size()));
        return Status::needMore;
    }
    // What the parser took of the header (whole lines) and what it holds of the rest together stay within
    // the limit.
    const std::size_t held = m_headerBound.taken() + m_buffer.size();
    if (held >= m_limits.header)
        return Status::framingTooLarge;
    m_room = m_buffer.prepare(std::min(kReadBufferSize, m_limits.header - held));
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
    // The header's fields come first, in the order received; the trailer's follow them.
    std::size_t left = m_headerFields;
    for (auto field = header.begin(); field != header.end() && left > 0; ++field, --left)
        response.headers.emplace_back(std::string(field->name_string()), std::string(field->value()));
    return response;
}

std::string_view ReplyReader::body() const
{
    return m_parser->get().body().view();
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
    return m_buffer.capacity() + m_parser->get().body().room.size();
}

} // namespace vorn::network::http::detail
