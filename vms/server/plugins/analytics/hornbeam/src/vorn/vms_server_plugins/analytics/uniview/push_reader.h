// uniview::PushReader: the read of one push body (an alarm or structured data) as JSON, within the budget of
// its size (vorn::utils::InputBudget::forInput) and with the caps of its processor's lists, in steps or in one
// call. The push receiver reads in steps, so that a large body does not hold the work pool's thread; the
// processors take what either gives.
//
//     PushReader reader(body, StructureProcessor::listCaps());  // the body outlives the reader
//     while (!reader.step())
//         runOtherWork();
//     processor.process(body, reader.result(), &packets);
//
//     processor.process(body, PushReader::read(body, caps), &packets);  // the same, in one call
//
// Both give the same value or the same error, and stop at the budget alike. A reader is used by one thread at
// a time; it does not move, since its parser holds its budget and caps.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <vorn/kit/json.h>
#include <vorn/kit/json_parser.h>
#include <vorn/utils/input_budget.h>

#include "lapi.h"

namespace vorn::vms_server_plugins::analytics::uniview {

class PushReader
{
public:
    // What one step reads: about 0.1 ms of a core for the worst text.
    static constexpr std::size_t kStepWork = vorn::kit::detail::json11::JsonParser::kStepWork;

    PushReader(std::string_view body, std::span<const vorn::kit::detail::json11::ArrayCap> caps);
    PushReader(const PushReader&) = delete;
    PushReader& operator=(const PushReader&) = delete;

    /** About kStepWork more of the read; true once it has ended. */
    bool step();

    /** Once step() gave true: what was read; handed over once. */
    ParsedPush result();

    /** The whole read in one call. */
    static ParsedPush read(std::string_view body, std::span<const vorn::kit::detail::json11::ArrayCap> caps);

private:
    vorn::utils::InputBudget m_budget;
    boost::container::small_vector<vorn::kit::detail::json11::ArrayCap, 2> m_caps;
    vorn::kit::detail::json11::JsonParser m_parser;
};

} // namespace vorn::vms_server_plugins::analytics::uniview
