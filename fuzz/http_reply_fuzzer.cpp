// Replies to the HTTP clients' requests as the clients' own ReplyReader takes them: the bytes of one connection,
// in pieces as reads deliver them, read up to the end of the header and then, as the clients ask for it, the
// body, until the peer closes after the last byte.
//
// Input: choices, then the peer's bytes.
// - Byte 0, bit 0: the reply to a HEAD request. Bit 1: small limits (a header of 256 bytes with 8 fields, a body
//   of 4 KiB), so that short inputs reach them; clear: the clients' limits.
// - The next byte: the number of piece sizes (its low 3 bits), then that many bytes, each a piece's size less
//   one. The pieces take these sizes in turn; with none, the bytes come in one piece.
// - The rest: the peer's bytes.
//
// Beyond "no crash": the reader never holds more than its bounds (the read buffer within the header limit or
// one read, the body's room within the body limit); the same bytes read whole end the same way past the header
// (a header fails either way), with the same body; a body the reader completes is within its limit, and where Beast's
// own parser also reads the reply whole under the same limits, it has the same status code and body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <vorn/network/http/http_client.h>
#include <vorn/utils/mapped_block.h>

#include "beast_twin.h"
#include "fuzz_support.h"
#include "http/reply_reader.h"

namespace http = vorn::network::http;
namespace bhttp = boost::beast::http;
using http::detail::ReplyReader;
using Status = ReplyReader::Status;

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

struct Outcome
{
    Status status = Status::needMore;
    bool headerDone = false;
    int statusCode = 0;
    std::string body;
};

Outcome read(std::string_view bytes, const std::vector<std::size_t>& pieces, ReplyReader::Limits limits,
             bool headRequest)
{
    const std::size_t mostHeld = std::max(limits.header, kReadSize) + vorn::utils::MappedBlock::roundedUp(limits.body);
    ReplyReader reader(limits, headRequest);
    std::size_t nextPiece = 0;
    bool headerDone = false;
    Status status = reader.status();
    while (status == Status::needMore || status == Status::headerDone) {
        if (status == Status::headerDone) {
            headerDone = true;
            status = reader.readBody();
        } else if (bytes.empty()) {
            status = reader.finish();
        } else {
            std::string_view piece =
                bytes.substr(0, pieces.empty() ? bytes.size() : pieces[nextPiece++ % pieces.size()]);
            const std::size_t offered = piece.size();
            status = reader.put(&piece);
            bytes.remove_prefix(offered - piece.size());
        }
        if (reader.heldBytes() > mostHeld || reader.body().size() > limits.body)
            std::abort();
    }
    Outcome outcome;
    outcome.status = status;
    outcome.headerDone = headerDone;
    if (status == Status::done) {
        outcome.statusCode = reader.response().statusLine.statusCode;
        outcome.body = std::string(reader.body());
    }
    return outcome;
}

// Beast's reading of the same bytes under the same limits; checks only a reply that both read whole.
void checkAgainstBeast(std::string_view bytes, ReplyReader::Limits limits, bool headRequest, const Outcome& ours)
{
    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header));
    parser.body_limit(static_cast<std::uint64_t>(limits.body));
    parser.eager(true);
    if (headRequest)
        parser.skip(true);
    boost::system::error_code error;
    vorn::fuzz::putAtOnce(parser, bytes, error);
    if (!error && !parser.is_done() && parser.got_some())
        parser.put_eof(error);
    if (error || !parser.is_done())
        return;
    const auto& message = parser.get();
    if (static_cast<int>(message.result_int()) != ours.statusCode || message.body() != ours.body)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorn::fuzz::prepare(false);
    vorn::fuzz::FuzzInput input(data, size);
    const std::uint8_t choices = input.takeByte();
    const bool headRequest = (choices & 1) != 0;
    const ReplyReader::Limits limits = (choices & 2) != 0
                                           ? ReplyReader::Limits{.header = 256, .headerFields = 8, .body = 4096}
                                           : ReplyReader::Limits{.header = http::HttpClient::kMaxHeaderSize,
                                                                 .headerFields = http::HttpClient::kMaxHeaderFields,
                                                                 .body = http::HttpClient::kMaxMessageBodySize};
    std::vector<std::size_t> pieces(input.takeByte() & 7);
    for (std::size_t& piece : pieces)
        piece = input.takeByte() + std::size_t(1);
    const std::string_view bytes = input.rest();

    const Outcome inPieces = read(bytes, pieces, limits, headRequest);
    const Outcome whole = read(bytes, {}, limits, headRequest);
    // How a header fails may depend on the cuts (Beast's parser looks into a header only once its end is
    // there, or it has all of the bytes at once); what follows the header may not.
    const bool bothPastTheHeader = inPieces.headerDone && whole.headerDone;
    if ((inPieces.status == Status::done) != (whole.status == Status::done) || inPieces.body != whole.body ||
        (bothPastTheHeader && inPieces.status != whole.status)) {
        std::abort();
    }
    if (whole.status == Status::done)
        checkAgainstBeast(bytes, limits, headRequest, whole);
    return 0;
}
