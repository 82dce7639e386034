// vorn::kit::detail::json11::Json: the immutable JSON value that the plugins read camera replies and pushed
// data with, and build small request bodies from.
//
// A Json is a handle to a value that never changes, so copies are cheap and a value can be read from several
// threads at once. Every accessor is total: asking a value for something it is not gives the empty answer (0,
// false, "", an empty list, a null Json) instead of failing, so nested lookups need no checks:
//
//     std::string error;
//     const Json reply = Json::parse(body, error);
//     if (!reply.is_object())
//         return fail(error);                     // error names the problem and its offset
//     const int code = reply["Response"]["ResponseCode"].int_value();  // 0 when any level is missing
//
//     const Json request = Json::object{{"Duration", 1800}};
//     send(request.dump());                       // {"Duration":1800}; object keys always come sorted
//
// Numbers are kept as double. int_value() truncates towards zero and saturates at the int range (NaN gives
// 0), so a hostile number can never cause undefined behaviour.
//
// Texts, lists and members are views into the value they come from (string_value() a std::string_view,
// array_items() and object_items() spans): they stay valid while that value, or any Json that holds the same
// document, lives. A Json copied out of a parsed document keeps the whole document alive.
//
// A parsed document is one arena of its own, taken from the system in whole pages beyond its first few
// kilobytes and given back when the last Json of the document goes, all at once: reading an input leaves
// nothing behind in the heap, and the system gets the pages back, those of the last 32 MiB a second later
// (vorn::utils::MappedBlock keeps them for the next inputs; JsonParser::releaseReserve gives them back at
// once). The arena costs a few bytes for each byte of a
// camera's text. A parse charges the arena and its working room to a vorn::utils::InputBudget (that of its
// input, InputBudget::forInput, unless the caller gives one) and stops once a charge fails, before it holds
// more:
//
//     InputBudget budget = InputBudget::forInput(frame.size());  // one budget for the chunks of a frame
//     for (std::string_view chunk : chunks)
//         objects.push_back(Json::parse(chunk, error, budget));   // "... memory beyond its budget ..." past it
//
// A reader that keeps only the first items of some lists tells the parse (ArrayCap): the items past a cap are
// read, but not built, and cost nothing. JsonParser runs a parse in steps of bounded work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vorn/utils/input_budget.h>

namespace vorn::kit::detail::json11 {

/**
 * What a reader keeps of the lists that are the values of members named `keys`, at any depth: their first
 * `keep` items between them, in the order of the text. The items past that are read (the text must still be
 * JSON) but not built; `found` counts every item of those lists, kept or not.
 */
struct ArrayCap
{
    std::span<const std::string_view> keys;
    std::size_t keep = 0;
    std::size_t found = 0;
};

/**
 * What holds the memory of values: one parsed document, or one value built by a constructor. Counted by the
 * Json handles that hold it; the last one to go runs its release.
 */
class JsonOwner
{
public:
    using Release = void (*)(JsonOwner* owner) noexcept;

    explicit JsonOwner(Release release) noexcept
        : m_release(release)
    {}
    JsonOwner(const JsonOwner&) = delete;
    JsonOwner& operator=(const JsonOwner&) = delete;

    /** One more holder of an owner that someone already holds. */
    void retain() noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
    /** One holder fewer; the last one releases the owner. */
    void release() noexcept
    {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            m_release(this);
    }

private:
    std::atomic<std::size_t> m_references{1}; //< An owner starts with the reference of its maker.
    const Release m_release;
};

class Json final
{
public:
    enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

    struct member;

    // What a value is built from.
    using array = std::vector<Json>;
    using object = std::map<std::string, Json>;

    // What a value is read as: its items in order; its members sorted by key (byte-wise), each key once.
    using array_view = std::span<const Json>;
    using object_view = std::span<const member>;

    // Parsing stops with an error at this many nested arrays and objects. Camera documents nest a handful of
    // levels; the bound keeps a hostile document from exhausting the stack of the recursive code that walks,
    // prints and compares the tree.
    static constexpr int kMaxNestingDepth = 64;

    constexpr Json() noexcept = default;
    constexpr Json(std::nullptr_t) noexcept {}
    Json(double value) noexcept;
    Json(int value) noexcept;
    Json(bool value) noexcept;
    Json(std::string_view value);
    Json(const std::string& value);
    Json(const char* value);
    Json(const array& values);
    Json(array&& values);
    Json(const object& values);
    Json(object&& values);

    // A pointer would otherwise silently become a bool.
    Json(void*) = delete;

    Json(const Json& other) noexcept;
    Json(Json&& other) noexcept;
    Json& operator=(const Json& other) noexcept;
    Json& operator=(Json&& other) noexcept;
    ~Json();

    Type type() const noexcept { return static_cast<Type>(m_word & kTypeBits); }

    bool is_null() const { return type() == NUL; }
    bool is_number() const { return type() == NUMBER; }
    bool is_bool() const { return type() == BOOL; }
    bool is_string() const { return type() == STRING; }
    bool is_array() const { return type() == ARRAY; }
    bool is_object() const { return type() == OBJECT; }

    // 0 for anything that is not a number.
    double number_value() const;
    // The number truncated towards zero, clamped to [INT_MIN, INT_MAX]; NaN and non-numbers give 0.
    int int_value() const;
    // false for anything that is not a bool.
    bool bool_value() const;
    // Empty for anything that is not a string.
    std::string_view string_value() const;
    // Empty for anything that is not an array.
    array_view array_items() const;
    // Empty for anything that is not an object.
    object_view object_items() const;

    // The element, or a null Json for an index out of range or a value that is not an array.
    const Json& operator[](std::size_t index) const;
    // The member, or a null Json for a missing key or a value that is not an object.
    const Json& operator[](std::string_view key) const;

    // Compact JSON text; object members in ascending key order; numbers that are not finite print as null.
    std::string dump() const;
    void dump(std::string& out) const;

    // Strict JSON (no comments, no trailing commas, nothing after the value). On failure returns a null Json
    // and sets `error` to a text that names the problem and its byte offset; on success clears `error`.
    // Strings are taken byte for byte: text that is not valid UTF-8 is kept as it came. Of duplicate keys
    // the last one's value is kept.
    //
    // The parse charges `budget` with the memory that the document and the reading take, as the allocator
    // and the system hand it out; a charge beyond the budget stops it with the error "JSON parse error at
    // offset N: memory beyond its budget of M bytes", and the budget is exceeded. Without a budget, the parse
    // has the budget of its input, InputBudget::forInput(in.size()). The lists that `caps` name keep only
    // their first items (ArrayCap).
    static Json parse(std::string_view in, std::string& error, vorn::utils::InputBudget& budget,
                      std::span<ArrayCap> caps = {});
    static Json parse(std::string_view in, std::string& error);
    static Json parse(const std::string& in, std::string& error) { return parse(std::string_view(in), error); }
    static Json parse(const char* in, std::string& error);

    // Values compare by type first (in the order of Type), then by value; numbers compare as doubles.
    bool operator==(const Json& other) const;
    bool operator<(const Json& other) const;
    bool operator!=(const Json& other) const { return !(*this == other); }
    bool operator<=(const Json& other) const { return !(other < *this); }
    bool operator>(const Json& other) const { return other < *this; }
    bool operator>=(const Json& other) const { return !(*this < other); }

private:
    friend class JsonAccess;

    // The type in the low bits of m_word, the owner (aligned to 8) in the others.
    static constexpr std::uintptr_t kTypeBits = 7;

    Json(Type type, const std::size_t* representation, JsonOwner* owner) noexcept
        : m_payload(reinterpret_cast<std::uintptr_t>(representation))
        , m_word(reinterpret_cast<std::uintptr_t>(owner) | type)
    {}

    JsonOwner* owner() const noexcept { return reinterpret_cast<JsonOwner*>(m_word & ~kTypeBits); }
    const std::size_t* representation() const noexcept
    {
        return reinterpret_cast<const std::size_t*>(static_cast<std::uintptr_t>(m_payload));
    }

    // A number's bits, a bool, or for strings, arrays and objects the address of their representation: a
    // size word (characters, items, members) followed by what it counts.
    std::uint64_t m_payload = 0;
    // The owner that holds the representation (none for numbers, bools, null and empty values), and the type.
    std::uintptr_t m_word = NUL;
};

struct Json::member
{
    std::string_view key;
    Json value;
};

} // namespace vorn::kit::detail::json11
