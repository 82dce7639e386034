#include <vorn/testing/allocation_count.h>

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace vorn::testing {
namespace {

thread_local AllocationCount::Figures* t_figures = nullptr;

void* allocate(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    if (AllocationCount::Figures* figures = t_figures) {
        figures->handedOut += size;
        figures->held += static_cast<std::ptrdiff_t>(malloc_usable_size(block));
        if (figures->held > static_cast<std::ptrdiff_t>(figures->peak))
            figures->peak = static_cast<std::size_t>(figures->held);
    }
    return block;
}

void release(void* block) noexcept
{
    if (!block)
        return;
    if (AllocationCount::Figures* figures = t_figures)
        figures->held -= static_cast<std::ptrdiff_t>(malloc_usable_size(block));
    std::free(block);
}

void* allocateNoThrow(std::size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

AllocationCount::AllocationCount()
    : m_on(true)
{
    t_figures = &m_figures;
}

AllocationCount::~AllocationCount()
{
    stop();
}

void AllocationCount::stop()
{
    if (!m_on)
        return;
    m_on = false;
    t_figures = nullptr;
}

} // namespace vorn::testing

// All plain forms are replaced together, so that a block taken by one form is always given back by its
// partner.
void* operator new(std::size_t size)
{
    return vorn::testing::allocate(size);
}

void* operator new[](std::size_t size)
{
    return vorn::testing::allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return vorn::testing::allocateNoThrow(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return vorn::testing::allocateNoThrow(size);
}

void operator delete(void* block) noexcept
{
    vorn::testing::release(block);
}

void operator delete[](void* block) noexcept
{
    vorn::testing::release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    vorn::testing::release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    vorn::testing::release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    vorn::testing::release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    vorn::testing::release(block);
}
