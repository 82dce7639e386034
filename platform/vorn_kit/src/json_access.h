// What the reader of JSON texts needs of Json beyond its public face: the bits of a handle, and handles made
// from them. Private to the kit library.
//
// A string, array or object is represented by a size word followed by what it counts: characters, Json
// items, or Json::member entries sorted by key, each key once. A handle holds the address of the size word
// and the owner of the memory it lies in. The reader keeps values as their bits (Raw, RawMember) while it
// builds them, and begins each item and member as an object of its own type in place (begin()) once its
// container is final.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include <vorn/kit/json.h>

namespace vorn::kit::detail::json11 {

class JsonAccess
{
public:
    /** The bits of a handle: what the reader keeps in its own memory and in a document's. */
    struct Raw
    {
        std::uint64_t payload = 0;
        std::uintptr_t word = Json::NUL;
    };

    /** A member as the reader keeps it: the layout of Json::member. */
    struct RawMember
    {
        std::string_view key;
        Raw value;
    };

    static Raw raw(const Json& value) noexcept { return {value.m_payload, value.m_word}; }

    static Raw raw(Json::Type type, const std::size_t* representation, JsonOwner* owner) noexcept
    {
        return {reinterpret_cast<std::uintptr_t>(representation), reinterpret_cast<std::uintptr_t>(owner) | type};
    }

    static JsonOwner* owner(Raw value) noexcept { return reinterpret_cast<JsonOwner*>(value.word & ~Json::kTypeBits); }

    /**
     * A handle over a representation held by `owner`, taking no reference: the handle adopts the reference
     * that the owner's maker holds.
     */
    static Json make(Json::Type type, const std::size_t* representation, JsonOwner* owner) noexcept
    {
        return Json(type, representation, owner);
    }
    static Json adopt(Raw value) noexcept
    {
        Json json;
        json.m_payload = value.payload;
        json.m_word = value.word;
        return json;
    }

    /**
     * Begins the life of a value (a member) in an owner's memory at `place`, with the bits the reader kept of
     * it, taking no reference: the values in an owner's memory are never destroyed, their storage goes with
     * the owner, and a Json copied from one of them retains the owner. `place` may hold those bits.
     */
    static Json* begin(void* place, Raw value) noexcept
    {
        Json* const json = ::new (place) Json();
        json->m_payload = value.payload;
        json->m_word = value.word;
        return json;
    }
    static Json::member* begin(void* place, RawMember member) noexcept
    {
        Json::member* const begun = ::new (place) Json::member{member.key, Json()};
        begun->value.m_payload = member.value.payload;
        begun->value.m_word = member.value.word;
        return begun;
    }

    /** The size word of empty strings, arrays and objects, which no owner holds. */
    static const std::size_t* emptyRepresentation() noexcept;
};

static_assert(sizeof(JsonAccess::Raw) == sizeof(Json) && alignof(JsonAccess::Raw) == alignof(Json));
static_assert(sizeof(JsonAccess::RawMember) == sizeof(Json::member) &&
              offsetof(JsonAccess::RawMember, value) == offsetof(Json::member, value));

} // namespace vorn::kit::detail::json11
