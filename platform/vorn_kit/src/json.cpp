/*
 * Implements the Json handle. Constructors pack a number's bits or a bool into m_payload directly,
 * and put strings, arrays and objects into one heap block: a JsonOwner header, then a size word,
 * then the items. Copies retain that owner, and moves take it over and leave a null Json behind.
 * The last release runs the function the block was made with, which destroys built items before
 * freeing the block. Accessors decode the handle on each call and answer a wrong type with an
 * empty value, while dump() and the comparisons walk the tree recursively.
 */
#include <vorn/kit/json.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "json_access.h"

namespace vorn::kit::detail::json11 {

namespace {

const Json& nullJson()
{
    // One shared null that lookups return by reference on a miss; it holds no owner, so handing it
    // out touches no counter.
    static const Json value;
    return value;
}

// A value built by a constructor: its owner, then its representation, in one block of the heap. The owner
// is the first thing in the block, so that its release gives the block back.
constexpr std::size_t kBuiltHeader = sizeof(JsonOwner);
// The representation starts kBuiltHeader bytes into a block from operator new, which aligns only
// to max_align_t, so the header size must keep the size word and members aligned.
static_assert(kBuiltHeader % alignof(Json::member) == 0 && alignof(Json::member) <= alignof(std::max_align_t));

std::size_t* builtRepresentation(JsonOwner* owner)
{
    return reinterpret_cast<std::size_t*>(reinterpret_cast<char*>(owner) + kBuiltHeader);
}

template <class Item>
Item* builtItems(JsonOwner* owner)
{
    // Items start one size word past the representation, the layout that string_value, array_items
    // and object_items read back.
    return reinterpret_cast<Item*>(builtRepresentation(owner) + 1);
}

// A block of `bytes` after the size word, with its owner made and the size word set to `size`.
// The item as the container came: copied from a container kept, moved from one given away.
template <class Container, class Item>
decltype(auto) handOver(Item& item)
{
    // Container is the forwarded Values: makeArray(values) deduces an lvalue reference, so each
    // item is copied (and its owner retained), while makeArray(std::move(values)) deduces a plain
    // container, so each item is moved out.
    if constexpr (std::is_rvalue_reference_v<Container&&>)
        return std::move(item);
    else
        return static_cast<const Item&>(item);
}

// One allocation holds header, size word and `bytes` of raw item storage for the caller to fill;
// for three Json items with a 16-byte Json it asks kBuiltHeader + 8 + 48 bytes.
JsonOwner* makeBuilt(std::size_t size, std::size_t bytes, JsonOwner::Release release)
{
    void* const block = ::operator new(kBuiltHeader + sizeof(std::size_t) + bytes);
    JsonOwner* const owner = new (block) JsonOwner(release);
    new (builtRepresentation(owner)) std::size_t(size);
    return owner;
}

// The release for strings, whose characters need no destruction; the owner is the block's start,
// so deleting it frees the whole block.
void freeBuilt(JsonOwner* owner) noexcept
{
    owner->~JsonOwner();
    ::operator delete(owner);
}

template <class Item>
void releaseBuiltItems(JsonOwner* owner) noexcept
{
    // Each item is destroyed so nested handles release their own owners before this block goes;
    // the count comes from the size word.
    Item* const items = builtItems<Item>(owner);
    const std::size_t size = *builtRepresentation(owner);
    for (std::size_t i = 0; i < size; ++i)
        items[i].~Item();
    freeBuilt(owner);
}

Json makeString(std::string_view text)
{
    // Empty texts share the static empty representation and have no owner, so they allocate
    // nothing.
    if (text.empty())
        return JsonAccess::make(Json::STRING, JsonAccess::emptyRepresentation(), nullptr);
    // The size word counts characters; no terminating zero is stored.
    JsonOwner* const owner = makeBuilt(text.size(), text.size(), &freeBuilt);
    std::memcpy(builtItems<char>(owner), text.data(), text.size());
    return JsonAccess::make(Json::STRING, builtRepresentation(owner), owner);
}

template <class Values>
Json makeArray(Values&& values)
{
    if (values.empty())
        return JsonAccess::make(Json::ARRAY, JsonAccess::emptyRepresentation(), nullptr);
    JsonOwner* const owner = makeBuilt(values.size(), values.size() * sizeof(Json), &releaseBuiltItems<Json>);
    Json* item = builtItems<Json>(owner);
    for (auto& value : values)
        new (item++) Json(handOver<Values>(value));
    return JsonAccess::make(Json::ARRAY, builtRepresentation(owner), owner);
}

template <class Values>
Json makeObject(Values&& values)
{
    if (values.empty())
        return JsonAccess::make(Json::OBJECT, JsonAccess::emptyRepresentation(), nullptr);
    // Key bytes are summed first so the keys can live after the members in the same block.
    std::size_t keyBytes = 0;
    for (const auto& entry : values)
        keyBytes += entry.first.size();
    JsonOwner* const owner =
        makeBuilt(values.size(), values.size() * sizeof(Json::member) + keyBytes, &releaseBuiltItems<Json::member>);
    Json::member* member = builtItems<Json::member>(owner);
    // Keys are packed after the last member; for keys "a" and "bc" the tail holds "abc" and the
    // views are (key, 1) and (key + 1, 2).
    char* key = reinterpret_cast<char*>(member + values.size());
    // The map's order is the byte-wise order of its keys, and each key is there once.
    for (auto& entry : values) {
        std::memcpy(key, entry.first.data(), entry.first.size());
        new (member++) Json::member{std::string_view(key, entry.first.size()), handOver<Values>(entry.second)};
        key += entry.first.size();
    }
    return JsonAccess::make(Json::OBJECT, builtRepresentation(owner), owner);
}

void dumpString(std::string_view text, std::string& out)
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
                // Skips the two continuation bytes that the escape already stands for.
                i += 2;
            } else {
                // Every other byte, including other UTF-8 sequences and invalid ones, passes
                // through unchanged.
                out += c;
            }
        }
    }
    out += '"';
}

void dumpNumber(double value, std::string& out)
{
    // JSON has no NaN or infinity, and null keeps the output parseable.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    // Integral values below 2^53 print without exponent or fraction, as the integers they are.
    constexpr double kExactIntegerLimit = 9007199254740992.0;
    std::to_chars_result result;
    // The 2^53 bound keeps the cast to long long in range and exact; -0.0 passes the test and
    // prints as "0".
    if (std::trunc(value) == value && std::fabs(value) < kExactIntegerLimit)
        result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<long long>(value));
    else
        result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, result.ptr);
}

} // namespace

const std::size_t* JsonAccess::emptyRepresentation() noexcept
{
    // A size word of 0, and room after it, where the view of an empty text points.
    alignas(std::max_align_t) static constexpr std::size_t kEmpty[2] = {0, 0};
    // The second zero is the room after the size word, so the view of an empty string points
    // inside this array.
    return kEmpty;
}

// bit_cast keeps every bit, NaN and -0.0 included; numbers have no owner, so the word holds just
// the type.
Json::Json(double value) noexcept
    : m_payload(std::bit_cast<std::uint64_t>(value))
    , m_word(NUMBER)
{}
// Every int is exact as a double, so int_value returns it unchanged.
Json::Json(int value) noexcept
    : Json(static_cast<double>(value))
{}
Json::Json(bool value) noexcept
    : m_payload(value ? 1 : 0)
    , m_word(BOOL)
{}
Json::Json(std::string_view value)
    : Json(makeString(value))
{}
Json::Json(const std::string& value)
    : Json(makeString(value))
{}
// A null pointer becomes an empty string instead of being read.
Json::Json(const char* value)
    : Json(makeString(value ? std::string_view(value) : std::string_view()))
{}
Json::Json(const array& values)
    : Json(makeArray(values))
{}
Json::Json(array&& values)
    : Json(makeArray(std::move(values)))
{}
Json::Json(const object& values)
    : Json(makeObject(values))
{}
Json::Json(object&& values)
    : Json(makeObject(std::move(values)))
{}

Json::Json(const Json& other) noexcept
    : m_payload(other.m_payload)
    , m_word(other.m_word)
{
    // The copy shares the representation; only owned values need another holder counted.
    if (JsonOwner* const held = owner())
        held->retain();
}

// The source is left a null Json with no owner, so its destructor releases nothing and the count
// is unchanged.
Json::Json(Json&& other) noexcept
    : m_payload(std::exchange(other.m_payload, 0))
    , m_word(std::exchange(other.m_word, NUL))
{}

Json& Json::operator=(const Json& other) noexcept
{
    // Retaining before releasing keeps self-assignment, or assignment between two handles of one
    // owner, from dropping the count to zero and freeing what is being copied.
    if (JsonOwner* const held = other.owner())
        held->retain();
    if (JsonOwner* const held = owner())
        held->release();
    m_payload = other.m_payload;
    m_word = other.m_word;
    return *this;
}

Json& Json::operator=(Json&& other) noexcept
{
    // Without this check a self-move would release its own reference and then keep the same bits,
    // one reference short.
    if (this != &other) {
        if (JsonOwner* const held = owner())
            held->release();
        m_payload = std::exchange(other.m_payload, 0);
        m_word = std::exchange(other.m_word, NUL);
    }
    return *this;
}

Json::~Json()
{
    if (JsonOwner* const held = owner())
        held->release();
}

double Json::number_value() const
{
    return type() == NUMBER ? std::bit_cast<double>(m_payload) : 0.0;
}

int Json::int_value() const
{
    const double value = number_value();
    // NaN fails every comparison, so it must be caught before the clamps, or the cast would be
    // undefined.
    if (std::isnan(value))
        return 0;
    // INT_MAX and INT_MIN are exact doubles; 3e9 gives INT_MAX, and -1.5 falls through and
    // truncates to -1.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

bool Json::bool_value() const
{
    return type() == BOOL && m_payload != 0;
}

std::string_view Json::string_value() const
{
    if (type() != STRING)
        return {};
    // Strings are not zero-terminated; the size word gives the length.
    return std::string_view(reinterpret_cast<const char*>(representation() + 1), *representation());
}

// The items and members of a representation are objects begun after its size word (by the constructors here,
// or by the reader as their container became final); an empty one has none.
Json::array_view Json::array_items() const
{
    // Empty arrays are answered before the launder, since no Json lives at the shared empty
    // representation.
    if (type() != ARRAY || *representation() == 0)
        return {};
    // The items were begun in place by placement new in memory reached through a cast, so launder
    // is needed to reach them as Json objects.
    return array_view(std::launder(reinterpret_cast<const Json*>(representation() + 1)), *representation());
}

Json::object_view Json::object_items() const
{
    if (type() != OBJECT || *representation() == 0)
        return {};
    return object_view(std::launder(reinterpret_cast<const member*>(representation() + 1)), *representation());
}

const Json& Json::operator[](std::size_t index) const
{
    const array_view items = array_items();
    return index < items.size() ? items[index] : nullJson();
}

const Json& Json::operator[](std::string_view key) const
{
    // Most objects read member by member (a camera's push, an item of it) have a handful of members:
    // among so few, a walk that looks at the length and the first byte before comparing the rest finds
    // one with fewer full comparisons than a search of the ordered members.
    constexpr std::size_t kMaxWalkedMembers = 8;
    const object_view members = object_items();
    // The binary search below relies on members sorted byte-wise by key, which is also how
    // string_view compares.
    if (members.size() <= kMaxWalkedMembers) {
        for (const member& entry : members) {
            const std::string_view name = entry.key;
            if (name.size() == key.size() &&
                (key.empty() || (name[0] == key[0] && std::memcmp(name.data(), key.data(), key.size()) == 0))) {
                return entry.value;
            }
        }
        return nullJson();
    }
    const auto found = std::lower_bound(members.begin(), members.end(), key,
                                        [](const member& entry, std::string_view name) { return entry.key < name; });
    // lower_bound finds the first key not below the one sought; since keys are unique, it is a hit
    // only when it is equal.
    return found != members.end() && found->key == key ? found->value : nullJson();
}

std::string Json::dump() const
{
    std::string out;
    dump(out);
    return out;
}

void Json::dump(std::string& out) const
{
    // Recursion depth follows the value's nesting, which the parse bounds at kMaxNestingDepth.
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
        // Members come out in stored order, ascending by key, so equal objects print the same
        // text.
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

Json Json::parse(std::string_view in, std::string& error)
{
    // The default budget lives only for this call.
    vorn::utils::InputBudget budget = vorn::utils::InputBudget::forInput(in.size());
    return parse(in, error, budget);
}

Json Json::parse(const char* in, std::string& error)
{
    // A null pointer is parsed as the empty text instead of being read.
    return parse(std::string_view(in ? in : ""), error);
}

namespace {

bool sameMember(const Json::member& a, const Json::member& b)
{
    return a.key == b.key && a.value == b.value;
}

// Orders members by key, then by value, so objects compare member by member.
bool memberBefore(const Json::member& a, const Json::member& b)
{
    if (a.key != b.key)
        return a.key < b.key;
    return a.value < b.value;
}

} // namespace

bool Json::operator==(const Json& other) const
{
    if (type() != other.type())
        return false;
    // For strings, arrays and objects the payload is the representation's address, so equal
    // payloads mean one representation; all empty values of a type share the static one and match
    // here. Numbers are not compared by bits, because NaN differs from itself and 0.0 equals -0.0.
    if (type() >= STRING && m_payload == other.m_payload)
        return true; // The same representation.
    switch (type()) {
    case NUL:
        return true;
    case NUMBER:
        // Compared as doubles: NaN is never equal, and -0.0 equals 0.0.
        return number_value() == other.number_value();
    case BOOL:
        return bool_value() == other.bool_value();
    case STRING:
        return string_value() == other.string_value();
    case ARRAY: {
        const array_view left = array_items();
        const array_view right = other.array_items();
        // The four-iterator form checks lengths too, and compares items recursively.
        return std::equal(left.begin(), left.end(), right.begin(), right.end());
    }
    case OBJECT: {
        const object_view left = object_items();
        const object_view right = other.object_items();
        return std::equal(left.begin(), left.end(), right.begin(), right.end(), sameMember);
    }
    }
    return false;
}

bool Json::operator<(const Json& other) const
{
    // Types order as the enum lists them: null, number, bool, string, array, object.
    if (type() != other.type())
        return type() < other.type();
    if (type() >= STRING && m_payload == other.m_payload)
        return false;
    switch (type()) {
    case NUL:
        return false;
    case NUMBER:
        return number_value() < other.number_value();
    case BOOL:
        return bool_value() < other.bool_value();
    case STRING:
        return string_value() < other.string_value();
    case ARRAY: {
        const array_view left = array_items();
        const array_view right = other.array_items();
        // A prefix sorts first: [1] < [1,2], and [1,3] > [1,2,5].
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
    }
    case OBJECT: {
        const object_view left = object_items();
        const object_view right = other.object_items();
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), memberBefore);
    }
    }
    return false;
}

} // namespace vorn::kit::detail::json11
