// reader::EntryStack: a working stack of the JSON reader whose first entries lie in place, and the rest in a
// mapped block that is charged to the parse's budget. Private to the kit library.
//
// Entries are trivially copyable (the bits of values and members, addresses): they are begun where they are
// pushed, and move with their block.
//
//     EntryStack<Raw, 64> items;             // 64 items in place, not initialised
//     if (!items.push(value, charges))       // the block grows (charged), or the push fails
//         return fail();
//     ...
//     items.release(charges);                // the block given back, refunded
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include <vorn/utils/mapped_block.h>

#include "json_charges.h"

namespace vorn::kit::detail::json11::reader {

template <class Entry, std::size_t kInlineEntries>
class EntryStack
{
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_trivially_destructible_v<Entry>);

public:
    EntryStack() = default;
    EntryStack(const EntryStack&) = delete;
    EntryStack& operator=(const EntryStack&) = delete;

    Entry* data() noexcept
    {
        return reinterpret_cast<Entry*>(m_block.empty() ? static_cast<void*>(m_inline) : m_block.data());
    }
    std::size_t size() const noexcept { return m_size; }

    bool push(const Entry& entry, Charges& charges) noexcept
    {
        if (m_size == capacity() && !grow(charges))
            return false;
        new (data() + m_size++) Entry(entry);
        return true;
    }
    Entry pop() noexcept { return data()[--m_size]; }
    void popTo(std::size_t size) noexcept { m_size = size; }
    void release(Charges& charges) noexcept
    {
        charges.release(m_block);
        m_size = 0;
    }

private:
    std::size_t capacity() const noexcept { return m_block.empty() ? kInlineEntries : m_block.size() / sizeof(Entry); }
    bool grow(Charges& charges) noexcept
    {
        const bool wasInline = m_block.empty();
        if (!charges.resize(m_block, 2 * capacity() * sizeof(Entry)))
            return false;
        if (wasInline)
            std::memcpy(m_block.data(), m_inline, m_size * sizeof(Entry));
        return true;
    }

    // Not initialised: a parse of a small text touches only the entries it uses.
    alignas(Entry) unsigned char m_inline[kInlineEntries * sizeof(Entry)];
    vorn::utils::MappedBlock m_block;
    std::size_t m_size = 0;
};

} // namespace vorn::kit::detail::json11::reader
