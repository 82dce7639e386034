#include <vorn/testing/allocation_count.h>

// The hook interface of the sanitizer runtimes (AddressSanitizer, ThreadSanitizer and the others share it);
// weak, so that a build without a sanitizer links and finds it missing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*)) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));

namespace vorn::testing {

namespace {

// The figures of the count on this thread; constant-initialised, so that the hooks read it without
// allocating.
thread_local AllocationCount::Figures* t_figures = nullptr;

void onMalloc(const volatile void* /*block*/, std::size_t size)
{
    if (AllocationCount::Figures* const figures = t_figures) {
        figures->handedOut += size;
        ++figures->blocks;
        figures->held += static_cast<std::int64_t>(size);
        if (figures->held > static_cast<std::int64_t>(figures->peak))
            figures->peak = static_cast<std::size_t>(figures->held);
        ++figures->heldBlocks;
        figures->heldWeight += static_cast<std::int64_t>(figures->weight ? figures->weight(size) : size);
    }
}

void onFree(const volatile void* block)
{
    // The hook runs before the block is given back, so its size can still be asked.
    if (AllocationCount::Figures* const figures = t_figures; figures && block) {
        const std::size_t size = __sanitizer_get_allocated_size(block);
        figures->held -= static_cast<std::int64_t>(size);
        --figures->heldBlocks;
        figures->heldWeight -= static_cast<std::int64_t>(figures->weight ? figures->weight(size) : size);
    }
}

bool installHooks()
{
    return __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
}

} // namespace

bool AllocationCount::available()
{
    static const bool installed = installHooks();
    return installed;
}

AllocationCount::AllocationCount(Weight weight)
{
    m_figures.weight = weight;
    if (!available())
        return;
    m_on = true;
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
