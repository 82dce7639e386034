#include "allocation_meter.h"

#include <cstddef>

// The hook interface of the sanitizer runtimes (AddressSanitizer, ThreadSanitizer and the others share it);
// weak, so that a build without a sanitizer links and finds it missing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*)) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block) __attribute__((weak));

namespace larkspur_test {

namespace {

// The figures of the meter that counts this thread's allocations; constant-initialised, so that the hook
// reads it without allocating.
thread_local AllocationMeter::Figures* currentFigures = nullptr;

void onMalloc(const volatile void* /*block*/, std::size_t size)
{
    if (AllocationMeter::Figures* const figures = currentFigures) {
        figures->bytes += size;
        ++figures->blocks;
        figures->heldBytes += static_cast<std::int64_t>(size);
    }
}

void onFree(const volatile void* block)
{
    // The hook runs before the block is given back, so its size can still be asked.
    if (AllocationMeter::Figures* const figures = currentFigures; figures && block)
        figures->heldBytes -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(block));
}

bool installHooks()
{
    return __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
}

} // namespace

bool AllocationMeter::available()
{
    static const bool installed = installHooks();
    return installed;
}

AllocationMeter::AllocationMeter()
{
    if (!available())
        return;
    m_on = true;
    currentFigures = &m_figures;
}

AllocationMeter::~AllocationMeter()
{
    stop();
}

void AllocationMeter::stop()
{
    if (!m_on)
        return;
    m_on = false;
    currentFigures = nullptr;
}

} // namespace larkspur_test
