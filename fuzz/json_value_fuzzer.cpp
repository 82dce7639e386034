// The JSON value parse (vorn::kit::detail::json11::Json::parse), which every camera reply and push of
// the plugins goes through.
//
// Beyond "no crash, no sanitizer report": a parsed value, written out and parsed again, gives the same
// value (the writer escapes what the reader needs escaped), and every accessor answers on every node.
// Numbers may come back a unit in the last place off: Boost.JSON 1.81, under the reader, does not
// round every decimal text to the nearest double (its parse of "1999e49" and of "1.999e+52", the
// shortest text of the same double, differ in the last bit). A number too large for a double reads as
// infinity, which the writer writes as null, as it does every number that is not finite.
//
// The same text read again within a budget of a few bytes for each of its bytes either gives the same value
// or fails for its budget, and then with a null value. Read in steps of a few bytes of work, it gives what
// one parse gives, and charges its budget alike. Read with lists under "a" and "b" capped, it fails as the
// plain parse fails, for its text (or for its budget, which it never takes more of), and otherwise keeps at
// most the cap of their items.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vorn/kit/json.h>
#include <vorn/kit/json_parser.h>

#include "fuzz_support.h"

namespace {

using vorn::kit::detail::json11::Json;

// Asks every node for everything; the answers are total by contract, whatever the node is.
std::size_t visit(const Json& value, int depth)
{
    if (depth > Json::kMaxNestingDepth + 1)
        std::abort(); // The parser's nesting bound did not hold.
    std::size_t work = static_cast<std::size_t>(value.int_value()) + value.string_value().size();
    work += value.bool_value() ? 1 : 0;
    work += std::isnan(value.number_value()) ? 1 : 0;
    work += value[0].is_null() ? 0 : 1;
    work += value["result"].is_null() ? 0 : 1;
    for (const Json& item : value.array_items())
        work += visit(item, depth + 1);
    for (const auto& [key, member] : value.object_items())
        work += key.size() + visit(member, depth + 1);
    return work;
}

bool nearlyEqual(double a, double b)
{
    if (a == b)
        return true;
    return std::fabs(a - b) <= std::fabs(a) * 1e-15;
}

bool sameValue(const Json& a, const Json& b)
{
    if (a.is_number() && !std::isfinite(a.number_value()))
        return b.is_null();
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::NUMBER:
        return nearlyEqual(a.number_value(), b.number_value());
    case Json::ARRAY: {
        const Json::array_view left = a.array_items();
        const Json::array_view right = b.array_items();
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!sameValue(left[i], right[i]))
                return false;
        }
        return true;
    }
    case Json::OBJECT: {
        const Json::object_view left = a.object_items();
        const Json::object_view right = b.object_items();
        if (left.size() != right.size())
            return false;
        for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
            if (l->key != r->key || !sameValue(l->value, r->value))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// The items of the lists that are values of members named `key`, at any depth.
std::size_t itemsUnder(const Json& value, std::string_view key)
{
    std::size_t items = 0;
    for (const Json& item : value.array_items())
        items += itemsUnder(item, key);
    for (const auto& [name, member] : value.object_items())
        items += (name == key ? member.array_items().size() : 0) + itemsUnder(member, key);
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorn::fuzz::prepare(false);
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string error;
    vorn::utils::InputBudget budget = vorn::utils::InputBudget::forInput(size);
    const Json value = Json::parse(text, error, budget);

    const std::string_view keys[] = {"a", "b"};
    vorn::kit::detail::json11::ArrayCap caps[] = {{keys, 2}};
    vorn::utils::InputBudget cappedBudget = vorn::utils::InputBudget::forInput(size);
    std::string cappedError;
    const Json capped = Json::parse(text, cappedError, cappedBudget, caps);
    if (error.empty() ? !cappedError.empty() || itemsUnder(capped, "a") + itemsUnder(capped, "b") > 2
                      : cappedError != error && !cappedBudget.exceeded() &&
                            error.find(" beyond its budget of ") == std::string::npos)
        std::abort(); // A cap only takes items away.

    vorn::utils::InputBudget stepBudget = vorn::utils::InputBudget::forInput(size);
    vorn::kit::detail::json11::JsonParser parser(text, stepBudget);
    while (!parser.step(1 + size % 97)) {
    }
    std::string stepError;
    const Json stepped = parser.result(stepError);
    // Compared as written: a number past the range of double may be NaN, which equals nothing.
    if (stepError != error || stepped.dump() != value.dump() || stepBudget.peakBytes() != budget.peakBytes())
        std::abort(); // Steps give what one parse gives, at the same cost.

    if (!error.empty()) {
        if (!value.is_null())
            std::abort(); // A failed parse must give null.
        return 0;
    }
    static_cast<void>(visit(value, 0));

    // The tree is the same whatever the text's layout, but the budget of a compact text is smaller than
    // that of one with blanks: the text written is read back without a budget.
    const std::string written = value.dump();
    std::string secondError;
    vorn::utils::InputBudget unlimited = vorn::utils::InputBudget::unlimited();
    const Json reread = Json::parse(written, secondError, unlimited);
    if (!secondError.empty() || !sameValue(value, reread))
        std::abort(); // What the writer writes, the reader must read back unchanged.

    vorn::utils::InputBudget tight(size * 32);
    std::string tightError;
    const Json withinBudget = Json::parse(text, tightError, tight);
    if (tightError.empty() ? withinBudget.dump() != value.dump() || tight.peakBytes() > tight.maxBytes()
                           : !withinBudget.is_null() || !tight.exceeded() ||
                                 tightError.find(" beyond its budget of ") == std::string::npos)
        std::abort(); // A budget either holds the whole tree or stops the parse, and says so.
    return 0;
}
