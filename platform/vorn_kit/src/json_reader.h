// JsonReader: one parse of a JSON text, behind Json::parse and JsonParser. Boost.JSON's parser reads the text
// in pieces (PieceEnds says where each ends), a TreeBuilder builds its values into a document of their own,
// and the sorts of large objects run between the pieces. Private to the kit library.
//
//     JsonReader reader(text, budget, caps);          // the text, budget and caps outlive the reader
//     while (!reader.step(JsonParser::kStepWork))     // about that much work a step, at least one piece
//         runOtherWork();
//     std::string error;
//     const Json value = reader.result(error);         // the value, or null with the error
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/basic_parser.hpp>

#include <vorn/kit/json.h>
#include <vorn/utils/input_budget.h>

#include "json_piece_ends.h"
#include "json_tree_builder.h"

namespace vorn::kit::detail::json11 {

class JsonReader
{
public:
    JsonReader(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps);
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    bool step(std::size_t work);
    bool done() const noexcept { return m_state != State::reading; }
    Json result(std::string& error);

private:
    enum class State { reading, succeeded, failed };

    void end(State state) noexcept;

    std::string_view m_in;
    vorn::utils::InputBudget& m_budget;
    boost::json::basic_parser<reader::TreeBuilder> m_parser;
    std::size_t m_read = 0;
    reader::PieceEnds m_pieceEnds;
    bool m_inputEnded = false;
    State m_state = State::reading;
    boost::json::error_code m_code;
    std::size_t m_errorOffset = 0;
};

} // namespace vorn::kit::detail::json11
