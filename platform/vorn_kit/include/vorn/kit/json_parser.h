// vorn::kit::detail::json11::JsonParser: the parse of one JSON text in steps of bounded work, for a caller
// that serves others on its thread and must not be held for the whole of a large document.
//
// Each step() reads pieces of kStepWork bytes of the text and does the work on the tree that they bring
// (sorting the members of a large object is done in slices of its own), about `work` units in all, and at
// least one piece or slice: a unit is a byte of text read or a member moved. A step of the default work takes
// well under a millisecond of a core, whatever the text, but for the fault of a large page it may take.
// Between steps the caller may do anything else on its thread, and may give up at any time: the parser's
// destructor gives everything back.
//
//     JsonParser parser(body, budget);             // the text and the budget outlive the parser
//     while (!parser.step())
//         runOtherWork();
//     std::string error;
//     const Json push = parser.result(error);      // what Json::parse(body, error, budget) gives
//
// Json::parse() is this parse run to its end in one call, its text cut into the same pieces: both give the
// same value or the same error, and charge the same budget alike. A parser is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <vorn/kit/json.h>
#include <vorn/utils/input_budget.h>

namespace vorn::kit::detail::json11 {

class JsonReader;

class JsonParser final
{
public:
    // 16 KiB of the worst text (tiny values, each a callback of the reader) take about 0.1 ms of a core;
    // a camera's text far less.
    static constexpr std::size_t kStepWork = 16 * 1024;

    /** `caps` tell which lists keep only their first items (ArrayCap); they and `in` outlive the parser. */
    JsonParser(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps = {});
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    /** About `work` units more of the parse; true once it has ended, with a value or an error. */
    bool step(std::size_t work = kStepWork);

    bool done() const;

    /**
     * Once done(): the value, with `error` cleared, or a null Json with the error text, as Json::parse
     * gives them. The value is handed over once; a second call gives a null Json.
     */
    Json result(std::string& error);

    /**
     * Gives back to the system now the pages that released documents and parses left kept for the next ones
     * (vorn::utils::MappedBlock keeps them a moment: pages written again need no fault).
     */
    static void releaseReserve();

private:
    std::unique_ptr<JsonReader> m_reader;
};

} // namespace vorn::kit::detail::json11
