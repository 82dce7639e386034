#include "allocation_meter.h"

#include <cstdlib>
#include <new>

namespace hornbeam_test {
namespace {

// What this thread has asked for since it began; a meter reads the difference.
thread_local std::size_t allocatedBytes = 0;
thread_local std::size_t allocatedBlocks = 0;

} // namespace

AllocationMeter::AllocationMeter()
    : m_startBytes(allocatedBytes)
    , m_startBlocks(allocatedBlocks)
{}

AllocationMeter::~AllocationMeter() = default;

std::size_t AllocationMeter::bytes() const
{
    return allocatedBytes - m_startBytes;
}

std::size_t AllocationMeter::blocks() const
{
    return allocatedBlocks - m_startBlocks;
}

} // namespace hornbeam_test

// Every operator new of the test binary: the array, nothrow and sized forms of the library come here too.
void* operator new(std::size_t size)
{
    void* const block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    hornbeam_test::allocatedBytes += size;
    ++hornbeam_test::allocatedBlocks;
    return block;
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
