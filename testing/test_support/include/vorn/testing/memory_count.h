// vorn::testing::MemoryCount: what the calling thread takes from the heap (AllocationCount) and from the
// system in mapped pages (vorn::utils::MappedBlock) while the count is on, for tests of what reading an input
// costs, whichever of the two its reader takes.
//
//     MemoryCount count;
//     const Json value = Json::parse(body, error);
//     count.stop();
//     EXPECT_LE(count.peakBytes(), budget.maxBytes());
//
// The peaks of the two are added: that is at least the peak of both together, and equal to it for a reader
// whose heap blocks stay while its mapped blocks grow. The rules of both counts apply: one count at a time
// per thread, made and stopped on it, and a build without a sanitizer counts no heap (available()).
#pragma once

#include <cstddef>
#include <cstdint>

#include <vorn/testing/allocation_count.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::testing {

class MemoryCount
{
public:
    static bool available() { return AllocationCount::available(); }

    void stop()
    {
        m_heap.stop();
        m_mapped.stop();
    }

    // Bytes handed out by the heap and mapped by the system; what is given back is not taken off.
    std::size_t handedOutBytes() const { return m_heap.handedOutBytes() + m_mapped.mappedBytes(); }
    // What is held now of what was taken while the count is on.
    std::int64_t heldBytes() const { return m_heap.heldBytes() + m_mapped.heldBytes(); }
    std::int64_t heldHeapBytes() const { return m_heap.heldBytes(); }
    std::int64_t heldMappedBytes() const { return m_mapped.heldBytes(); }
    // The most held at once of each, added.
    std::size_t peakBytes() const { return m_heap.peakBytes() + m_mapped.peakBytes(); }

private:
    AllocationCount m_heap;
    vorn::utils::MappedBlock::Watch m_mapped;
};

} // namespace vorn::testing
