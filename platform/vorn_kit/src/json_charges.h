// reader::Charges: what one parse of a JSON text takes, charged to its budget (vorn::utils::InputBudget) before
// it is taken, and refunded as it is given back; and the sizes of the mapped blocks that the parse takes.
// Private to the kit library.
//
//     Charges charges(budget);
//     MappedBlock block;
//     if (!charges.resize(block, 100 * 1024))   // 128 KiB charged and taken, or nothing
//         return refuse();                      // the budget is exceeded, or the system refused the pages
//     ...
//     charges.release(block);                   // given back and refunded
#pragma once

#include <cstddef>

#include <vorn/utils/input_budget.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::kit::detail::json11::reader {

/**
 * The size a mapped block of at least `size` bytes gets: a power of two from kMinBlock up to
 * kMaxPowerOfTwoBlock, whole large pages (kLargePage) beyond; 0 when there is no such size. Blocks of a few
 * sizes, so that the pages that one document's blocks give back (kept a moment by MappedBlock) fit the next
 * one's.
 */
inline constexpr std::size_t kMinBlock = 64 * 1024;
inline constexpr std::size_t kMaxPowerOfTwoBlock = 4 * 1024 * 1024;
// Blocks of at least this size ask the system for pages of this size: one fault fills 2 MiB, where small
// pages fault 512 times, which on a virtual machine costs some 20 µs each.
inline constexpr std::size_t kLargePage = 2 * 1024 * 1024;
std::size_t blockSize(std::size_t size) noexcept;

class Charges
{
public:
    explicit Charges(vorn::utils::InputBudget& budget) noexcept
        : m_budget(budget)
    {}

    bool charge(std::size_t bytes) noexcept { return m_budget.chargeBytes(bytes); }
    void refund(std::size_t bytes) noexcept { m_budget.refundBytes(bytes); }

    /**
     * Makes `block` hold at least `size` bytes (blockSize), charging what it grows by and refunding what it
     * shrinks by.
     */
    bool resize(vorn::utils::MappedBlock& block, std::size_t size) noexcept;
    /** Gives the block back, refunding it. */
    void release(vorn::utils::MappedBlock& block) noexcept;

    /** True once the system refused pages that the budget allowed. */
    bool refusedBySystem() const noexcept { return m_refusedBySystem; }

private:
    vorn::utils::InputBudget& m_budget;
    bool m_refusedBySystem = false;
};

} // namespace vorn::kit::detail::json11::reader
