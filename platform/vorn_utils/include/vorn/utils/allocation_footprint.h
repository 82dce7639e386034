// vorn::utils::allocationFootprint() and its kin: what a block of memory takes from the process beside the
// bytes asked for. The one model of the allocators' overhead that every count of the memory an input costs
// uses: the HTTP server's held bytes, the charges of a JSON document, a MappedBlock's pages.
//
//     if (!budget.chargeBytes(allocationFootprint(size)))    // before ::operator new(size)
//         return refuse();
//     if (!budget.chargeBytes(pagesFootprint(size, MappedBlock::pageSize())))
//         return refuse();
//
// The heap is glibc's malloc with its default settings: each block has a header word and is aligned to 16
// bytes, at least 32 bytes in all; from 128 KiB on (its mapping threshold, which glibc raises only once such a
// block has been freed; counting from the default overstates what a raised one takes) it maps the block in
// whole pages of its own, with a header of two words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vorn::utils {

inline constexpr std::size_t kMallocHeader = sizeof(std::size_t);
inline constexpr std::size_t kMallocAlignment = 16;
inline constexpr std::size_t kMallocMinBlock = 32;
inline constexpr std::size_t kMallocMapsFrom = 128 * 1024;
inline constexpr std::size_t kMallocMappedHeader = 2 * sizeof(std::size_t);
// The page of malloc's own mapped blocks (a MappedBlock asks the system for its page size).
inline constexpr std::size_t kMallocPage = 4096;

// `size` in whole pages of `page` bytes; 0 when that would overflow.
constexpr std::size_t pagesFootprint(std::size_t size, std::size_t page)
{
    if (size > std::numeric_limits<std::size_t>::max() - (page - 1))
        return 0;
    return (size + page - 1) / page * page;
}

// What malloc takes for a block of `size` bytes.
constexpr std::size_t allocationFootprint(std::size_t size)
{
    if (size >= kMallocMapsFrom)
        return pagesFootprint(size + kMallocMappedHeader, kMallocPage);
    return std::max(kMallocMinBlock,
                    (size + kMallocHeader + kMallocAlignment - 1) / kMallocAlignment * kMallocAlignment);
}

// The largest block whose footprint is within `footprint`; 0 when none is.
constexpr std::size_t largestBlockWithin(std::size_t footprint)
{
    const std::size_t mapped = footprint / kMallocPage * kMallocPage;
    if (mapped >= kMallocMappedHeader && mapped - kMallocMappedHeader >= kMallocMapsFrom)
        return mapped - kMallocMappedHeader;
    const std::size_t small = footprint / kMallocAlignment * kMallocAlignment;
    return small >= kMallocMinBlock ? std::min(small - kMallocHeader, kMallocMapsFrom - 1) : 0;
}

} // namespace vorn::utils
