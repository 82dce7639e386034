#include "json_reader.h"

#include <algorithm>

#include <boost/json/basic_parser_impl.hpp>

#include <vorn/kit/json_parser.h>

namespace vorn::kit::detail::json11 {

namespace {

// The reader's pieces of text, at fixed places whatever the work of a step: Boost.JSON reads a text cut
// between pieces as it reads it whole, but may name a fault near a cut at another offset, so a parse in steps
// and one in a single call cut alike and fail alike. The sorts of a text run between its pieces.
constexpr std::size_t kPiece = JsonParser::kStepWork;

} // namespace

JsonReader::JsonReader(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
    : m_in(in)
    , m_budget(budget)
    , m_parser(
          [] {
              boost::json::parse_options options;
              options.max_depth = Json::kMaxNestingDepth;
              options.allow_invalid_utf8 = true;
              return options;
          }(),
          in.size(), budget, caps)
{}

JsonReader::~JsonReader() = default;

bool JsonReader::step(std::size_t work)
{
    std::size_t spent = 0;
    reader::TreeBuilder& builder = m_parser.handler();
    while (m_state == State::reading) {
        if (spent >= work)
            return false;
        if (builder.hasSorts()) {
            std::size_t done = 0;
            if (!builder.runSorts(work - spent, &done)) {
                m_code = boost::json::error::input_error;
                m_errorOffset = m_read;
                end(State::failed);
            }
            spent += done;
            continue;
        }
        if (m_inputEnded) {
            end(State::succeeded);
            break;
        }
        const std::size_t piece = m_pieceEnds.endAt(m_in, std::min(m_in.size(), m_read + kPiece)) - m_read;
        const bool more = m_read + piece < m_in.size();
        boost::json::error_code code;
        const std::size_t consumed = m_parser.write_some(more, m_in.data() + m_read, piece, code);
        spent += piece + builder.takeWork();
        if (!code && consumed < piece)
            code = boost::json::error::extra_data;
        m_read += consumed;
        if (code) {
            m_code = code;
            m_errorOffset = m_read;
            end(State::failed);
        } else if (!more) {
            m_inputEnded = true;
        }
    }
    return true;
}

void JsonReader::end(State state) noexcept
{
    m_state = state;
    m_parser.handler().finish(state == State::succeeded);
}

Json JsonReader::result(std::string& error)
{
    if (m_state == State::succeeded) {
        error.clear();
        return m_parser.handler().takeValue();
    }
    std::string reason;
    if (m_budget.exceeded()) {
        reason = m_budget.exceededText();
    } else if (m_parser.handler().refusedBySystem()) {
        reason = "memory refused by the system";
    } else if (m_code == boost::json::error::too_deep) {
        reason = "nesting deeper than " + std::to_string(Json::kMaxNestingDepth) + " levels";
    } else {
        reason = m_code.message();
    }
    error = "JSON parse error at offset " + std::to_string(m_errorOffset) + ": " + reason;
    return Json();
}

} // namespace vorn::kit::detail::json11
