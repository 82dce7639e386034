// vorn::vms::api::analytics::typeFlagNames: the name table that the flag-text conversions
// (vorn/fusion/serialization/flag_text.h) read for the flags of event types and of object types. Both write an
// empty set as "", the name that the table gives 0 ahead of "noFlags", and name their own flags after those two:
//
//     constexpr auto flagNames(ObjectTypeFlag)
//     {
//         return typeFlagNames<ObjectTypeFlag>({{ObjectTypeFlag::hidden, "hidden"}, ...});
//     }
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace vorn::vms::api::analytics {

template <typename Flag, std::size_t kFlags>
constexpr std::array<std::pair<int, std::string_view>, kFlags + 2>
typeFlagNames(const std::pair<Flag, std::string_view> (&flags)[kFlags])
{
    std::array<std::pair<int, std::string_view>, kFlags + 2> names{};
    names[0] = {0, ""};
    names[1] = {static_cast<int>(Flag::noFlags), "noFlags"};
    for (std::size_t i = 0; i < kFlags; ++i)
        names[i + 2] = {static_cast<int>(flags[i].first), flags[i].second};
    return names;
}

} // namespace vorn::vms::api::analytics
