// Sums and products of 64-bit counts that stop at the largest value instead of wrapping, for the bounds
// and estimates that a lying package must push up, never around to a small number.
//
//     total = saturatedSum(total, saturatedProduct(entries, kMinEntrySize));
#pragma once

#include <cstdint>
#include <limits>

namespace vorn::zip {

inline std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

inline std::uint64_t saturatedProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

} // namespace vorn::zip
