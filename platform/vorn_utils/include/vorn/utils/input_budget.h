// vorn::utils::InputBudget: what reading one input from outside the process (a push, a camera's reply, a
// channel frame, a metadata packet, an event catalogue, a package) may cost in memory and in items.
//
// The size limits on inputs bound their bytes, but not what a reader builds from them: a 16 MiB push of tiny
// JSON values becomes a tree many times its size. A reader takes a budget made for the input and charges what
// it allocates (counted where it allocates) and the items it makes; once a charge would pass the budget, the
// charge fails and the budget stays exceeded, and the reader stops with an error instead of going on:
//
//     InputBudget budget = InputBudget::forInput(body.size());
//     const Json push = Json::parse(body, error, budget);   // the JSON reader charges its allocations
//     if (budget.exceeded())
//         return refuse(budget.whatWasExceeded());          // "memory" or "items"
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

    InputBudget(std::size_t maxBytes, std::size_t maxItems) noexcept: m_maxBytes(maxBytes), m_maxItems(maxItems)
    {
    }

    // The budget of an input of inputSize bytes: kBytesPerInputByte times its size plus kFixedBytes, and
    // maxItems items.
    static InputBudget forInput(std::size_t inputSize, std::size_t maxItems = kUnlimited) noexcept
    {
        const std::size_t cap = (kUnlimited - kFixedBytes) / kBytesPerInputByte;
        const std::size_t size = inputSize < cap ? inputSize : cap;
        return InputBudget(size * kBytesPerInputByte + kFixedBytes, maxItems);
    }

    // An unlimited budget, for inputs of our own making.
    static InputBudget unlimited() noexcept { return InputBudget(kUnlimited, kUnlimited); }

    // Charges n bytes; false, and the budget exceeded for good, when that would pass its bytes.
    bool chargeBytes(std::size_t n) noexcept
    {
        if (m_exceeded != Exceeded::none)
            return false;
        if (n > m_maxBytes - m_bytes)
        {
            m_exceeded = Exceeded::memory;
            return false;
        }
        m_bytes += n;
        if (m_bytes > m_peakBytes)
            m_peakBytes = m_bytes;
        return true;
    }

    // Gives back bytes charged before (a block freed while reading).
    void refundBytes(std::size_t n) noexcept { m_bytes -= n < m_bytes ? n : m_bytes; }

    // Charges n items; false, and the budget exceeded for good, when that would pass its items.
    bool chargeItems(std::size_t n = 1) noexcept
    {
        if (m_exceeded != Exceeded::none)
            return false;
        if (n > m_maxItems - m_items)
        {
            m_exceeded = Exceeded::items;
            return false;
        }
        m_items += n;
        return true;
    }

    bool exceeded() const noexcept { return m_exceeded != Exceeded::none; }

    // "memory" or "items" once exceeded, for the reader's error text; "" before.
    const char* whatWasExceeded() const noexcept
    {
        switch (m_exceeded)
        {
            case Exceeded::memory: return "memory";
            case Exceeded::items: return "items";
            case Exceeded::none: break;
        }
        return "";
    }

    // What was exceeded with its limit, for a reader's error text: "memory beyond its budget of 7340032
    // bytes" or "items beyond its budget of 100000 items"; "" before.
    std::string exceededText() const
    {
        switch (m_exceeded)
        {
            case Exceeded::memory: return "memory beyond its budget of " + std::to_string(m_maxBytes) + " bytes";
            case Exceeded::items: return "items beyond its budget of " + std::to_string(m_maxItems) + " items";
            case Exceeded::none: break;
        }
        return {};
    }

    std::size_t maxBytes() const noexcept { return m_maxBytes; }
    std::size_t maxItems() const noexcept { return m_maxItems; }
    std::size_t bytes() const noexcept { return m_bytes; }
    std::size_t peakBytes() const noexcept { return m_peakBytes; }
    std::size_t items() const noexcept { return m_items; }

private:
    enum class Exceeded { none, memory, items };

    std::size_t m_maxBytes;
    std::size_t m_maxItems;
    std::size_t m_bytes = 0;
    std::size_t m_peakBytes = 0;
    std::size_t m_items = 0;
    Exceeded m_exceeded = Exceeded::none;
};

} // namespace vorn::utils
