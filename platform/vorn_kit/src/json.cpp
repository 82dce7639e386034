#include <vorn/kit/json.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <variant>

#include <boost/container/small_vector.hpp>
#include <boost/json/basic_parser_impl.hpp>

namespace vorn::kit::detail::json11 {

namespace {

// Alternatives in the order of Json::Type, NUL excluded (a null Json has no node).
using NodeValue = std::variant<double, bool, std::string, Json::array, Json::object>;

} // namespace

class Json::Node
{
public:
    using Value = NodeValue;

    // Builds the alternative in place: no temporary variant to move from.
    template <class T>
    explicit Node(T&& alternative)
        : value(std::forward<T>(alternative))
    {}

    const Value value;
};

namespace {

const Json& nullJson()
{
    static const Json value;
    return value;
}

const std::string& emptyString()
{
    static const std::string value;
    return value;
}

const Json::array& emptyArray()
{
    static const Json::array value;
    return value;
}

const Json::object& emptyObject()
{
    static const Json::object value;
    return value;
}

void dumpString(const std::string& text, std::string& out)
{
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                       static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 and U+2029 are valid in JSON but end a line in JavaScript.
                out += (static_cast<unsigned char>(text[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void dumpNumber(double value, std::string& out)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Integral values below 2^53 print without exponent or fraction, as the integers they are.
    constexpr double kExactIntegerLimit = 9007199254740992.0;
    std::to_chars_result result;
    if (std::trunc(value) == value && std::fabs(value) < kExactIntegerLimit)
        result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<long long>(value));
    else
        result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

using vorn::utils::InputBudget;

// What the parse charges its budget, block by block as the allocator hands them out: each block's size as
// asked for, and what malloc takes beside it (its header and the rounding of the size, at most two words
// in glibc's), so that the budget follows the memory the process holds.
constexpr std::size_t blockBytes(std::size_t size)
{
    return size + 2 * sizeof(void*);
}

// A value's node, made by make_shared: the value and the shared count (its table pointer and two counts)
// in one block.
constexpr std::size_t kNodeBytes = blockBytes(sizeof(NodeValue) + sizeof(void*) + 2 * sizeof(int));
// A member of an object: a node of the map's tree (colour and three links) holding the key and the value.
constexpr std::size_t kMemberBytes = blockBytes(4 * sizeof(void*) + sizeof(Json::object::value_type));
// Characters that a std::string holds in itself, without a block (15 in libstdc++, more in others).
constexpr std::size_t kInlineChars = 15;
// The working stacks of a parse start with room for this many entries and double from there.
constexpr std::size_t kFirstStackRoom = 16;
// Entries of each stack kept in the builder itself, before the first block.
constexpr std::size_t kInlineStackRoom = 8;

// The block of a string of `size` characters. One made in place for a known size takes at least twice
// the inline room at once.
constexpr std::size_t stringBytes(std::size_t size)
{
    return size <= kInlineChars ? 0 : blockBytes(std::max(size, 2 * kInlineChars) + 1);
}

// Builds the tree while Boost.JSON's parser reads the text, with no tree of its own in between: values
// wait on one stack until their array or object ends, keys on another, and pieces of a string that the
// parser hands over in parts in a buffer. Every block that the tree and the stacks take is charged to the
// budget before it is taken; a charge that fails stops the parse.
class TreeBuilder
{
public:
    // Boost.JSON's own limits on containers, keys and strings: none, the budget bounds them all.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    explicit TreeBuilder(InputBudget& budget)
        : m_budget(budget)
    {}

    Json release() { return m_values.empty() ? Json() : std::move(m_values.back()); }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_array_begin(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code&) { return true; }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    bool on_null(boost::json::error_code& ec)
    {
        if (!takeValue(0, ec))
            return false;
        m_values.emplace_back();
        return true;
    }

    bool on_bool(bool value, boost::json::error_code& ec) { return addNode(value, ec); }
    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec)
    {
        return addNode(static_cast<double>(value), ec);
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec)
    {
        return addNode(static_cast<double>(value), ec);
    }
    bool on_double(double value, boost::json::string_view, boost::json::error_code& ec) { return addNode(value, ec); }

    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
    {
        return appendPart(part, ec);
    }
    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
    {
        return appendPart(part, ec);
    }

    bool on_string(boost::json::string_view last, std::size_t size, boost::json::error_code& ec)
    {
        if (!takeValue(kNodeBytes + stringBytes(size), ec))
            return false;
        m_values.emplace_back(takeText(last, size));
        return true;
    }

    bool on_key(boost::json::string_view last, std::size_t size, boost::json::error_code& ec)
    {
        if (!charge(stringBytes(size), ec) || !makeRoom(m_keys, ec))
            return false;
        m_keys.push_back(takeText(last, size));
        return true;
    }

    bool on_array_end(std::size_t size, boost::json::error_code& ec)
    {
        if (!m_budget.chargeItems() || !charge(kNodeBytes + (size ? blockBytes(size * sizeof(Json)) : 0), ec) ||
            (size == 0 && !makeRoom(m_values, ec)))
            return fail(ec);
        const auto first = m_values.end() - static_cast<std::ptrdiff_t>(size);
        Json::array items(std::make_move_iterator(first), std::make_move_iterator(m_values.end()));
        m_values.erase(first, m_values.end());
        m_values.emplace_back(std::move(items));
        return true;
    }

    bool on_object_end(std::size_t size, boost::json::error_code& ec)
    {
        if (!m_budget.chargeItems() || !charge(kNodeBytes, ec) || (size == 0 && !makeRoom(m_values, ec)))
            return fail(ec);
        const auto firstValue = m_values.end() - static_cast<std::ptrdiff_t>(size);
        const auto firstKey = m_keys.end() - static_cast<std::ptrdiff_t>(size);
        Json::object members;
        auto key = firstKey;
        for (auto value = firstValue; value != m_values.end(); ++value, ++key) {
            if (!charge(kMemberBytes, ec))
                return false;
            const std::size_t before = members.size();
            members.insert_or_assign(std::move(*key), std::move(*value));
            if (members.size() == before)
                m_budget.refundBytes(kMemberBytes); // A key seen before: its value was replaced in place.
        }
        m_keys.erase(firstKey, m_keys.end());
        m_values.erase(firstValue, m_values.end());
        m_values.emplace_back(std::move(members));
        return true;
    }

private:
    bool fail(boost::json::error_code& ec)
    {
        ec = boost::json::error::input_error;
        return false;
    }

    bool charge(std::size_t bytes, boost::json::error_code& ec) { return m_budget.chargeBytes(bytes) || fail(ec); }

    // Charges one value whose blocks take `bytes`, and room for it on the value stack.
    bool takeValue(std::size_t bytes, boost::json::error_code& ec)
    {
        if (!m_budget.chargeItems())
            return fail(ec);
        return charge(bytes, ec) && makeRoom(m_values, ec);
    }

    template <class T>
    bool addNode(T value, boost::json::error_code& ec)
    {
        if (!takeValue(kNodeBytes, ec))
            return false;
        m_values.emplace_back(value);
        return true;
    }

    // Room for one more entry on a stack; a larger block is charged before it is taken, and the one it
    // replaces refunded once it is given back.
    // A stack's first entries are in the builder itself: a camera's small document takes no block for them.
    template <class Stack>
    bool makeRoom(Stack& stack, boost::json::error_code& ec)
    {
        if (stack.size() < stack.capacity())
            return true;
        const std::size_t old = stack.capacity();
        const std::size_t room = std::max(kFirstStackRoom, 2 * old);
        if (!charge(blockBytes(room * sizeof(typename Stack::value_type)), ec))
            return false;
        stack.reserve(room);
        if (old > kInlineStackRoom)
            m_budget.refundBytes(blockBytes(old * sizeof(typename Stack::value_type)));
        return true;
    }

    bool appendPart(boost::json::string_view part, boost::json::error_code& ec)
    {
        const std::size_t size = m_text.size() + part.size();
        if (size > m_text.capacity()) {
            const std::size_t old = m_text.capacity();
            const std::size_t room = std::max(size, 2 * old);
            if (!charge(stringBytes(room), ec))
                return false;
            m_text.reserve(room);
            m_budget.refundBytes(stringBytes(old));
        }
        m_text.append(part.data(), part.size());
        return true;
    }

    // The whole text of a string or key whose last part is `last`, in a block of its own size.
    std::string takeText(boost::json::string_view last, std::size_t size)
    {
        if (m_text.empty())
            return std::string(last.data(), last.size());
        std::string text;
        text.reserve(size);
        text.append(m_text).append(last.data(), last.size());
        m_text.clear(); // Keeps its block for the next string in parts.
        return text;
    }

    InputBudget& m_budget;
    boost::container::small_vector<Json, kInlineStackRoom> m_values;
    boost::container::small_vector<std::string, kInlineStackRoom> m_keys;
    std::string m_text;
};

} // namespace

Json::Json() noexcept = default;
Json::Json(std::nullptr_t) noexcept {}
Json::Json(double value)
    : m_node(std::make_shared<const Node>(value))
{}
Json::Json(int value)
    : m_node(std::make_shared<const Node>(static_cast<double>(value)))
{}
Json::Json(bool value)
    : m_node(std::make_shared<const Node>(value))
{}
Json::Json(const std::string& value)
    : m_node(std::make_shared<const Node>(value))
{}
Json::Json(std::string&& value)
    : m_node(std::make_shared<const Node>(std::move(value)))
{}
Json::Json(const char* value)
    : m_node(std::make_shared<const Node>(std::string(value ? value : "")))
{}
Json::Json(const array& values)
    : m_node(std::make_shared<const Node>(values))
{}
Json::Json(array&& values)
    : m_node(std::make_shared<const Node>(std::move(values)))
{}
Json::Json(const object& values)
    : m_node(std::make_shared<const Node>(values))
{}
Json::Json(object&& values)
    : m_node(std::make_shared<const Node>(std::move(values)))
{}

Json::Type Json::type() const
{
    if (!m_node)
        return NUL;
    return static_cast<Type>(m_node->value.index() + 1);
}

double Json::number_value() const
{
    const double* value = m_node ? std::get_if<double>(&m_node->value) : nullptr;
    return value ? *value : 0.0;
}

int Json::int_value() const
{
    const double value = number_value();
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

bool Json::bool_value() const
{
    const bool* value = m_node ? std::get_if<bool>(&m_node->value) : nullptr;
    return value ? *value : false;
}

const std::string& Json::string_value() const
{
    const std::string* value = m_node ? std::get_if<std::string>(&m_node->value) : nullptr;
    return value ? *value : emptyString();
}

const Json::array& Json::array_items() const
{
    const array* value = m_node ? std::get_if<array>(&m_node->value) : nullptr;
    return value ? *value : emptyArray();
}

const Json::object& Json::object_items() const
{
    const object* value = m_node ? std::get_if<object>(&m_node->value) : nullptr;
    return value ? *value : emptyObject();
}

const Json& Json::operator[](std::size_t index) const
{
    const array& items = array_items();
    return index < items.size() ? items[index] : nullJson();
}

const Json& Json::operator[](const std::string& key) const
{
    // Most objects read member by member (a camera's push, an item of it) have a handful of members:
    // among so few, a walk that looks at the length and the first byte before comparing the rest finds
    // one with fewer full comparisons than the tree's ordered ones.
    constexpr std::size_t kMaxWalkedMembers = 8;
    const object& members = object_items();
    if (members.size() <= kMaxWalkedMembers) {
        for (const auto& [name, value] : members) {
            if (name.size() == key.size() &&
                (key.empty() || (name[0] == key[0] && std::memcmp(name.data(), key.data(), key.size()) == 0))) {
                return value;
            }
        }
        return nullJson();
    }
    const auto found = members.find(key);
    return found != members.end() ? found->second : nullJson();
}

std::string Json::dump() const
{
    std::string out;
    dump(out);
    return out;
}

void Json::dump(std::string& out) const
{
    switch (type()) {
    case NUL:
        out += "null";
        return;
    case NUMBER:
        dumpNumber(number_value(), out);
        return;
    case BOOL:
        out += bool_value() ? "true" : "false";
        return;
    case STRING:
        dumpString(string_value(), out);
        return;
    case ARRAY: {
        out += '[';
        bool first = true;
        for (const Json& item : array_items()) {
            if (!first)
                out += ',';
            first = false;
            item.dump(out);
        }
        out += ']';
        return;
    }
    case OBJECT: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : object_items()) {
            if (!first)
                out += ',';
            first = false;
            dumpString(key, out);
            out += ':';
            value.dump(out);
        }
        out += '}';
        return;
    }
    }
}

Json Json::parse(std::string_view in, std::string& error, InputBudget& budget)
{
    boost::json::parse_options options;
    options.max_depth = kMaxNestingDepth;
    options.allow_invalid_utf8 = true;

    boost::json::basic_parser<TreeBuilder> parser(options, budget);
    boost::json::error_code code;
    std::size_t consumed = parser.write_some(false, in.data(), in.size(), code);
    if (!code && consumed < in.size())
        code = boost::json::error::extra_data;
    if (code) {
        std::string reason;
        if (budget.exceeded()) {
            reason = budget.exceededText();
        } else if (code == boost::json::error::too_deep) {
            reason = "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels";
        } else {
            reason = code.message();
        }
        error = "JSON parse error at offset " + std::to_string(consumed) + ": " + reason;
        return Json();
    }
    error.clear();
    return parser.handler().release();
}

Json Json::parse(std::string_view in, std::string& error)
{
    InputBudget budget = InputBudget::forInput(in.size());
    return parse(in, error, budget);
}

Json Json::parse(const char* in, std::string& error)
{
    return parse(std::string_view(in ? in : ""), error);
}

bool Json::operator==(const Json& other) const
{
    if (m_node == other.m_node)
        return true;
    if (type() != other.type())
        return false;
    switch (type()) {
    case NUL:
        return true;
    case NUMBER:
        return number_value() == other.number_value();
    case BOOL:
        return bool_value() == other.bool_value();
    case STRING:
        return string_value() == other.string_value();
    case ARRAY:
        return array_items() == other.array_items();
    case OBJECT:
        return object_items() == other.object_items();
    }
    return false;
}

bool Json::operator<(const Json& other) const
{
    if (m_node == other.m_node)
        return false;
    if (type() != other.type())
        return type() < other.type();
    switch (type()) {
    case NUL:
        return false;
    case NUMBER:
        return number_value() < other.number_value();
    case BOOL:
        return bool_value() < other.bool_value();
    case STRING:
        return string_value() < other.string_value();
    case ARRAY:
        return array_items() < other.array_items();
    case OBJECT:
        return object_items() < other.object_items();
    }
    return false;
}

} // namespace vorn::kit::detail::json11
