#include <vorn/utils/mapped_block.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace vorn::utils {

namespace {

#if defined(__SANITIZE_THREAD__)
#define VORN_MAPPED_BLOCK_MOVES_BY_COPY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VORN_MAPPED_BLOCK_MOVES_BY_COPY 1
#endif
#endif

// Grows or shrinks a mapping; MAP_FAILED when the system refuses. ThreadSanitizer does not follow mremap(): the
// pages it moves would keep the accesses of whatever was mapped at their new place before, and their reuse
// by another thread would look like a race. Under it, a block moves by a copy into a new mapping instead.
void* remapped(void* data, std::size_t size, std::size_t newSize) noexcept
{
#if defined(VORN_MAPPED_BLOCK_MOVES_BY_COPY)
    void* const moved = mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED)
        return MAP_FAILED;
    std::memcpy(moved, data, std::min(size, newSize));
    munmap(data, size);
    return moved;
#else
    return mremap(data, size, newSize, MREMAP_MAYMOVE);
#endif
}

std::atomic<std::size_t> g_processBytes{0};
// The watch of this thread, if any; constant-initialised, so that no block allocates to find it.
thread_local MappedBlock::Watch* t_watch = nullptr;

} // namespace

MappedBlock::MappedBlock(std::size_t size) noexcept
{
    resize(size);
}

MappedBlock::MappedBlock(MappedBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{}

MappedBlock& MappedBlock::operator=(MappedBlock&& other) noexcept
{
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedBlock::~MappedBlock()
{
    reset();
}

bool MappedBlock::resize(std::size_t size) noexcept
{
    if (size == 0) {
        reset();
        return true;
    }
    const std::size_t rounded = roundedUp(size);
    if (rounded == 0)
        return false;
    if (rounded == m_size)
        return true;

    void* const data = m_data == nullptr
                           ? mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : remapped(m_data, m_size, rounded);
    if (data == MAP_FAILED)
        return false;
    account(static_cast<std::int64_t>(rounded) - static_cast<std::int64_t>(m_size));
    m_data = static_cast<char*>(data);
    m_size = rounded;
    return true;
}

void MappedBlock::reset() noexcept
{
    if (m_data == nullptr)
        return;
    munmap(m_data, m_size);
    account(-static_cast<std::int64_t>(m_size));
    m_data = nullptr;
    m_size = 0;
}

std::size_t MappedBlock::pageSize() noexcept
{
    static const std::size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

std::size_t MappedBlock::roundedUp(std::size_t size) noexcept
{
    const std::size_t page = pageSize();
    if (size > std::numeric_limits<std::size_t>::max() - (page - 1))
        return 0;
    return (size + page - 1) / page * page;
}

std::size_t MappedBlock::processBytes() noexcept
{
    return g_processBytes.load(std::memory_order_relaxed);
}

void MappedBlock::account(std::int64_t delta) noexcept
{
    if (delta >= 0)
        g_processBytes.fetch_add(static_cast<std::size_t>(delta), std::memory_order_relaxed);
    else
        g_processBytes.fetch_sub(static_cast<std::size_t>(-delta), std::memory_order_relaxed);
    if (Watch* const watch = t_watch)
        watch->add(delta);
}

MappedBlock::Watch::Watch() noexcept
    : m_on(true)
{
    t_watch = this;
}

MappedBlock::Watch::~Watch()
{
    stop();
}

void MappedBlock::Watch::stop() noexcept
{
    if (!m_on)
        return;
    m_on = false;
    if (t_watch == this)
        t_watch = nullptr;
}

void MappedBlock::Watch::add(std::int64_t delta) noexcept
{
    if (delta > 0)
        m_mapped += static_cast<std::size_t>(delta);
    m_held += delta;
    if (m_held > static_cast<std::int64_t>(m_peak))
        m_peak = static_cast<std::size_t>(m_held);
}

} // namespace vorn::utils
