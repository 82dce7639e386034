/*
 * Sets up the stepwise read and the one-call read of a push body. Each uses a budget made from the
 * body's size and its own copy of the list caps.
 */
#include "push_reader.h"

#include <utility>

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::kit::detail::json11::ArrayCap;
using vorn::kit::detail::json11::Json;

// The budget and caps are declared before the parser, so both exist when the parser takes them.
PushReader::PushReader(std::string_view body, std::span<const ArrayCap> caps)
    : m_budget(vorn::utils::InputBudget::forInput(body.size()))
    , m_caps(caps.begin(), caps.end())
    , m_parser(body, m_budget, m_caps)
{}

bool PushReader::step()
{
    return m_parser.step(kStepWork);
}

ParsedPush PushReader::result()
{
    ParsedPush push;
    push.json = m_parser.result(push.error);
    push.overBudget = m_budget.exceeded();
    // Moves the caps out, so a second result() would have none.
    push.caps = std::move(m_caps);
    return push;
}

ParsedPush PushReader::read(std::string_view body, std::span<const ArrayCap> caps)
{
    ParsedPush push;
    push.caps.assign(caps.begin(), caps.end());
    vorn::utils::InputBudget budget = vorn::utils::InputBudget::forInput(body.size());
    push.json = Json::parse(body, push.error, budget, push.caps);
    push.overBudget = budget.exceeded();
    return push;
}

} // namespace vorn::vms_server_plugins::analytics::uniview
