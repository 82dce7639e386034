// vorn::utils::InputBudget: what reading one input from outside the process (a push, a camera's reply, a
// channel frame, a metadata packet, an event catalogue, a package) may cost in memory.
//
// The size limits on inputs bound their bytes, but not what a reader builds from them: a 16 MiB push of tiny
// JSON values becomes a tree many times its size. A reader takes a budget made for the input and charges what
// it allocates (counted where it allocates, heap blocks and mapped pages alike); once a charge would pass the
// budget, the charge fails and the budget stays exceeded, and the reader stops with an error instead of going
// on:
//
//     InputBudget budget = InputBudget::forInput(body.size());
//     const Json push = Json::parse(body, error, budget);   // the JSON reader charges its allocations
//     if (budget.exceeded())
//         return refuse(budget.exceededText());             // "memory beyond its budget of N bytes"
//
// One budget serves one reader on one thread; it is not thread-safe. Charges that are given back (a block
// freed during the parse) are refunded, so the peak is what counts.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace vorn::utils {

class InputBudget final
{
public:
    // A reader may hold at most this many bytes for each byte of its input, plus kFixedBytes: enough for the
    // trees and copies that a camera's ordinary documents make (a few times their size), far below what a
    // document of tiny values would make without it. With the input itself and the copies that the receiver
    // and the server hold of it, one input of 16 MiB then costs the process at most about 128 MiB.
    static constexpr std::size_t kBytesPerInputByte = 6;
    // What a small input may always take, whatever its size: a reply of a few bytes still gets a tree.
    static constexpr std::size_t kFixedBytes = 1024 * 1024;
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    explicit InputBudget(std::size_t maxBytes) noexcept
        : m_maxBytes(maxBytes)
    {}

    // The budget of an input of inputSize bytes: kBytesPerInputByte times its size plus kFixedBytes.
    static InputBudget forInput(std::size_t inputSize) noexcept
    {
        const std::size_t cap = (kUnlimited - kFixedBytes) / kBytesPerInputByte;
        const std::size_t size = inputSize < cap ? inputSize : cap;
        return InputBudget(size * kBytesPerInputByte + kFixedBytes);
    }

    // An unlimited budget, for inputs of our own making.
    static InputBudget unlimited() noexcept { return InputBudget(kUnlimited); }

    // Charges n bytes; false, and the budget exceeded for good, when that would pass its bytes.
    bool chargeBytes(std::size_t n) noexcept
    {
        if (m_exceeded)
            return false;
        if (n > m_maxBytes - m_bytes) {
            m_exceeded = true;
            return false;
        }
        m_bytes += n;
        if (m_bytes > m_peakBytes)
            m_peakBytes = m_bytes;
        return true;
    }

    // Gives back bytes charged before (a block freed while reading).
    void refundBytes(std::size_t n) noexcept { m_bytes -= n < m_bytes ? n : m_bytes; }

    bool exceeded() const noexcept { return m_exceeded; }

    // The limit passed, for a reader's error text: "memory beyond its budget of 7340032 bytes"; "" before.
    std::string exceededText() const
    {
        return m_exceeded ? "memory beyond its budget of " + std::to_string(m_maxBytes) + " bytes" : std::string();
    }

    std::size_t maxBytes() const noexcept { return m_maxBytes; }
    std::size_t bytes() const noexcept { return m_bytes; }
    std::size_t peakBytes() const noexcept { return m_peakBytes; }

private:
    std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::size_t m_peakBytes = 0;
    bool m_exceeded = false;
};

} // namespace vorn::utils
