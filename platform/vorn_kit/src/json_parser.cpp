// Json::parse of a budget and JsonParser: a JsonReader run to its end in one call, or in steps.
#include <vorn/kit/json_parser.h>

#include <limits>
#include <memory>

#include <vorn/utils/mapped_block.h>

#include "json_reader.h"

namespace vorn::kit::detail::json11 {

Json Json::parse(std::string_view in, std::string& error, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
{
    JsonReader reader(in, budget, caps);
    reader.step(std::numeric_limits<std::size_t>::max());
    return reader.result(error);
}

JsonParser::JsonParser(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
    : m_reader(std::make_unique<JsonReader>(in, budget, caps))
{}

JsonParser::~JsonParser() = default;

bool JsonParser::step(std::size_t work)
{
    return m_reader->step(work);
}

bool JsonParser::done() const
{
    return m_reader->done();
}

void JsonParser::releaseReserve()
{
    utils::MappedBlock::releaseKeptPages();
}

Json JsonParser::result(std::string& error)
{
    return m_reader->result(error);
}

} // namespace vorn::kit::detail::json11
