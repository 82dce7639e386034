/*
 * Rounds mapped block sizes to a few classes and resizes blocks so that the bytes a block gains
 * are charged to the budget before they are taken, and the bytes it loses are refunded after. It
 * also records when the system, not the budget, refused pages.
 */
#include "json_charges.h"

#include <algorithm>
#include <bit>
#include <limits>

#include <sys/mman.h>

namespace vorn::kit::detail::json11::reader {

using vorn::utils::MappedBlock;

std::size_t blockSize(std::size_t size) noexcept
{
    // Beyond the power-of-two range, sizes round up to whole large pages, for example 5 MiB
    // becomes 6 MiB; the result is 0 when rounding would overflow.
    if (size > kMaxPowerOfTwoBlock)
        return size > std::numeric_limits<std::size_t>::max() - kLargePage
                   ? 0
                   : (size + kLargePage - 1) / kLargePage * kLargePage;
    // For example, 300 KiB becomes 512 KiB, and any size up to 64 KiB becomes kMinBlock.
    return std::max(kMinBlock, std::bit_ceil(size));
}

bool Charges::resize(MappedBlock& block, std::size_t size) noexcept
{
    const std::size_t old = block.size();
    const std::size_t rounded = blockSize(size);
    if (rounded == 0) {
        m_refusedBySystem = true;
        return false;
    }
    if (rounded == old)
        return true;
    // The charge comes first, so a refused charge leaves the block as it was.
    if (rounded > old && !m_budget.chargeBytes(rounded - old))
        return false;
    // A failed resize refunds the charge it just made, so the budget is as it was before the call.
    if (!block.resize(rounded)) {
        if (rounded > old)
            m_budget.refundBytes(rounded - old);
        m_refusedBySystem = true;
        return false;
    }
    if (rounded >= kLargePage && rounded > old)
        madvise(block.data(), block.size(), MADV_HUGEPAGE); // A hint: the block works without it.
    // The refund comes only after the block has shrunk.
    if (rounded < old)
        m_budget.refundBytes(old - rounded);
    return true;
}

void Charges::release(MappedBlock& block) noexcept
{
    m_budget.refundBytes(block.size());
    block.reset();
}

} // namespace vorn::kit::detail::json11::reader
