#include <vorn/utils/mapped_block.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <pthread.h>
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
// A block made of kept pages may span two mappings, which mremap() does not move: such a block moves by a copy
// too.
void* movedByCopy(void* data, std::size_t size, std::size_t newSize) noexcept
{
    void* const moved = mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (moved == MAP_FAILED)
        return MAP_FAILED;
    std::memcpy(moved, data, std::min(size, newSize));
    munmap(data, size);
    return moved;
}

void* remapped(void* data, std::size_t size, std::size_t newSize) noexcept
{
#if defined(VORN_MAPPED_BLOCK_MOVES_BY_COPY)
    return movedByCopy(data, size, newSize);
#else
    void* const moved = mremap(data, size, newSize, MREMAP_MAYMOVE);
    return moved != MAP_FAILED || errno != EFAULT ? moved : movedByCopy(data, size, newSize);
#endif
}

// The most a block that grows is copied into kept pages: a copy of a few hundred microseconds.
constexpr std::size_t kMaxCopiedToGrow = 1024 * 1024;

std::atomic<std::size_t> g_libraryBytes{0};
std::atomic<std::size_t> g_keptBytes{0};
// Kept pages lent to blocks beyond what they have grown into (see the constructor with `most`): at most
// kKeptBytes, so that the pages no count holds stay within twice kKeptBytes, however many blocks lend.
std::atomic<std::size_t> g_lentBytes{0};

// Counts `size` bytes more as lent, if the bound allows them.
bool lend(std::size_t size) noexcept
{
    std::size_t lent = g_lentBytes.load(std::memory_order_relaxed);
    do {
        if (size > MappedBlock::kKeptBytes - lent)
            return false;
    } while (!g_lentBytes.compare_exchange_weak(lent, lent + size, std::memory_order_relaxed));
    return true;
}
std::atomic<std::chrono::milliseconds> g_keptFor{MappedBlock::kKeptFor};

// The pages that released blocks gave back, kept for the next blocks, and a thread of their own that gives
// them to the system: those kept longer than kKeptFor, the oldest ones when more would be kept than
// kKeptBytes, and blocks too large to keep. No thread that releases a block unmaps it.
//
// The thread starts with the first block released, and ends when it has nothing left to give back later
// (no page kept, none to unmap): a library that makes no block, or has made none for a while, runs no
// thread for them. The next release starts it again; at exit, or when the library is unloaded, it is
// waited for.
class KeptPages
{
public:
    static KeptPages& instance() noexcept
    {
        // Never destroyed, and on no heap: a block that a static holds may be released after the statics of
        // this unit are gone, and then goes straight back to the system; and what a plugin library holds
        // must not outlive its unloading.
        alignas(KeptPages) static unsigned char storage[sizeof(KeptPages)];
        static KeptPages* const pages = new (storage) KeptPages();
        return *pages;
    }

    // Whether instance() has been made: at exit, or when the library is unloaded, there is nothing to close
    // otherwise.
    static bool made() noexcept { return s_made.load(std::memory_order_acquire); }

    // Kept pages of exactly `size` bytes (whole pages): the front of the smallest kept range that holds them,
    // whose rest stays kept. Null when no kept range is as large.
    char* take(std::size_t size) noexcept
    {
        const std::lock_guard lock(m_mutex);
        Range* best = nullptr;
        for (Range& range : m_kept) {
            if (range.size >= size && (best == nullptr || range.size < best->size))
                best = &range;
        }
        if (best == nullptr)
            return nullptr;
        char* const data = best->data;
        if (best->size == size) {
            m_kept.erase(best);
        } else {
            best->data += size;
            best->size -= size;
        }
        g_keptBytes.fetch_sub(size, std::memory_order_relaxed);
        return data;
    }

    // The kept pages that follow [data, data + size), up to `growth` bytes of them, taken for a block there to
    // grow into in place; false when the pages that follow are not kept, or fewer.
    bool extend(char* data, std::size_t size, std::size_t growth) noexcept
    {
        const std::lock_guard lock(m_mutex);
        for (Range& range : m_kept) {
            if (range.data != data + size)
                continue;
            if (range.size < growth)
                return false;
            if (range.size == growth) {
                m_kept.erase(&range);
            } else {
                range.data += growth;
                range.size -= growth;
            }
            g_keptBytes.fetch_sub(growth, std::memory_order_relaxed);
            return true;
        }
        return false;
    }

    // Takes the pages over: kept, or handed to the thread to unmap. False when it cannot (closed, no thread,
    // or the thread behind): the caller unmaps them.
    bool give(char* data, std::size_t size) noexcept
    {
        std::unique_lock lock(m_mutex);
        if (m_unmap.full() || !runs())
            return false;
        const auto noRoom = [&] { return keptSize() + size > MappedBlock::kKeptBytes || m_kept.full(); };
        if (size <= MappedBlock::kKeptBytes) {
            while (!m_kept.empty() && noRoom() && !m_unmap.full())
                unmapOldest(m_kept.full() ? std::numeric_limits<std::size_t>::max()
                                          : keptSize() + size - MappedBlock::kKeptBytes);
        }
        if (size <= MappedBlock::kKeptBytes && !noRoom()) {
            keep({data, size, std::chrono::steady_clock::now()});
        } else if (!m_unmap.full()) {
            m_unmap.push({data, size, {}});
        } else {
            return false;
        }
        lock.unlock();
        m_changed.notify_one();
        return true;
    }

    // Takes address space with no page behind it over, for the thread to unmap; false when it cannot (closed,
    // no thread, or the thread behind): the caller unmaps it.
    bool drop(char* data, std::size_t size) noexcept
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_unmap.full() || !runs())
                return false;
            m_unmap.push({data, size, {}});
        }
        m_changed.notify_one();
        return true;
    }

    // Gives every kept page to the system at once, and keeps none from now on; the thread ends.
    void close() noexcept
    {
        pthread_t thread{};
        bool joinable = false;
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
            thread = m_thread;
            joinable = std::exchange(m_joinable, false);
        }
        m_changed.notify_one();
        if (joinable && !m_forked)
            pthread_join(thread, nullptr);
        else if (joinable)
            pthread_detach(thread); // the parent's, which this process does not have
        release();
    }

    // Gives every kept page to the system now; the thread ends unless it has pages to unmap.
    void release() noexcept
    {
        Ranges ranges;
        {
            const std::lock_guard lock(m_mutex);
            std::swap(ranges, m_kept);
            g_keptBytes.store(0, std::memory_order_relaxed);
        }
        m_changed.notify_one();
        for (const Range& range : ranges)
            munmap(range.data, range.size);
    }

    // Wakes the thread to look at the ranges' ages again, as after a change of how long they are kept.
    void wake() noexcept
    {
        // Through the lock: the thread then either reads the new time or already waits, and the wake-up is not
        // lost between its reading the old one and its wait (which lasts as long as the old time).
        {
            const std::lock_guard lock(m_mutex);
        }
        m_changed.notify_one();
    }

private:
    KeptPages() noexcept
    {
        // A child that the process forks without exec has no thread of the kept pages, and must not find their
        // lock held by it: the lock is taken around the fork, and the child releases its blocks straight to the
        // system.
        pthread_atfork([] { instance().m_mutex.lock(); }, [] { instance().m_mutex.unlock(); },
                       [] {
                           KeptPages& pages = instance();
                           pages.m_forked = true;
                           pages.m_closed = true;
                           pages.m_mutex.unlock();
                       });
        s_made.store(true, std::memory_order_release);
    }

    // Under the lock: whether the thread runs, started anew when it does not; false when it cannot (closed,
    // or the system refuses a thread).
    bool runs() noexcept
    {
        if (m_closed)
            return false;
        if (m_running)
            return true;
        // One that ended has let go of the lock for good, and returns at once.
        if (std::exchange(m_joinable, false))
            pthread_join(m_thread, nullptr);
        // No block of the heap holds what it runs (std::thread's would, freed by the new thread): a release that
        // starts it again leaves its caller nothing held. The first thread that a process makes takes glibc's
        // table of its thread-local storage from the heap; the later ones reuse it with their cached stacks.
        const auto entry = [](void* pages) -> void* {
            static_cast<KeptPages*>(pages)->run();
            return nullptr;
        };
        if (pthread_create(&m_thread, nullptr, entry, this) != 0)
            return false;
        m_joinable = true;
        m_running = true;
        return true;
    }

    struct Range
    {
        char* data = nullptr;
        std::size_t size = 0;
        std::chrono::steady_clock::time_point since;
    };

    // A few hundred ranges in place, in no order.
    class Ranges
    {
    public:
        static constexpr std::size_t kMax = 512;

        Range* begin() noexcept { return m_ranges.data(); }
        Range* end() noexcept { return m_ranges.data() + m_count; }
        bool empty() const noexcept { return m_count == 0; }
        bool full() const noexcept { return m_count == kMax; }
        void push(const Range& range) noexcept { m_ranges[m_count++] = range; }
        // Takes `range` out; the last one takes its place.
        void erase(Range* range) noexcept { *range = m_ranges[--m_count]; }
        void clear() noexcept { m_count = 0; }

    private:
        std::array<Range, kMax> m_ranges{};
        std::size_t m_count = 0;
    };

    static std::size_t keptSize() noexcept { return g_keptBytes.load(std::memory_order_relaxed); }

    // Under the lock, with room for it: joined to the kept ranges it touches, so that the pages of a block
    // that grew in steps serve a block as large again.
    void keep(Range range) noexcept
    {
        g_keptBytes.fetch_add(range.size, std::memory_order_relaxed);
        for (Range* kept = m_kept.begin(); kept != m_kept.end();) {
            if (kept->data + kept->size == range.data) {
                range.data = kept->data;
                range.size += kept->size;
                m_kept.erase(kept);
            } else if (range.data + range.size == kept->data) {
                range.size += kept->size;
                m_kept.erase(kept);
            } else {
                ++kept;
            }
        }
        m_kept.push(range);
    }

    // Under the lock; with a kept range, and room to unmap: `bytes` of the range kept longest, or all of it.
    void unmapOldest(std::size_t bytes) noexcept
    {
        Range* const oldest = std::min_element(m_kept.begin(), m_kept.end(),
                                               [](const Range& a, const Range& b) { return a.since < b.since; });
        if (oldest->size <= bytes)
            return unmapLater(oldest);
        g_keptBytes.fetch_sub(bytes, std::memory_order_relaxed);
        m_unmap.push({oldest->data, bytes, {}});
        oldest->data += bytes;
        oldest->size -= bytes;
    }

    // Under the lock; with room to unmap.
    void unmapLater(Range* kept) noexcept
    {
        g_keptBytes.fetch_sub(kept->size, std::memory_order_relaxed);
        m_unmap.push(*kept);
        m_kept.erase(kept);
    }

    void run() noexcept
    {
        Ranges unmapping;
        std::unique_lock lock(m_mutex);
        while (!m_closed) {
            const auto now = std::chrono::steady_clock::now();
            const auto keptFor = g_keptFor.load();
            auto wakeAt = std::chrono::steady_clock::time_point::max();
            for (Range* range = m_kept.begin(); range != m_kept.end() && !m_unmap.full();) {
                if (now - range->since >= keptFor) {
                    unmapLater(range); // the last range takes its place: look at it next
                } else {
                    wakeAt = std::min(wakeAt, range->since + keptFor);
                    ++range;
                }
            }
            if (!m_unmap.empty()) {
                std::swap(unmapping, m_unmap);
                lock.unlock();
                for (const Range& range : unmapping)
                    munmap(range.data, range.size);
                unmapping.clear();
                lock.lock();
                continue;
            }
            if (m_kept.empty())
                break; // nothing left to give back later: the next release starts a thread again
            m_changed.wait_until(lock, wakeAt);
        }
        m_running = false;
        for (const Range& range : m_unmap)
            munmap(range.data, range.size);
        m_unmap.clear();
    }

    std::mutex m_mutex; //< Guards what follows.
    std::condition_variable m_changed;
    Ranges m_kept;
    Ranges m_unmap;       //< For the thread to give back.
    pthread_t m_thread{}; //< the running one, or the last that ran, while m_joinable
    bool m_joinable = false;
    bool m_running = false;
    bool m_closed = false;
    bool m_forked = false; //< a child forked without exec

    static inline std::atomic<bool> s_made{false};
};

// At exit, or when the library is unloaded, the thread of the kept pages is waited for and the kept pages go
// back to the system, and so do the blocks released later. It starts no thread.
struct KeptPagesCloser
{
    ~KeptPagesCloser()
    {
        if (KeptPages::made())
            KeptPages::instance().close();
    }
};
const KeptPagesCloser kKeptPagesCloser;

// The pages of a block that goes: to the kept pages, or back to the system.
void giveBack(char* data, std::size_t size) noexcept
{
    if (!KeptPages::instance().give(data, size))
        munmap(data, size);
}
// The watch of this thread, if any; constant-initialised, so that no block allocates to find it.
thread_local MappedBlock::Watch* t_watch = nullptr;

} // namespace

MappedBlock::MappedBlock(std::size_t size) noexcept
{
    resize(size);
}

MappedBlock::MappedBlock(std::size_t size, std::size_t most) noexcept
{
    const std::size_t rounded = roundedUp(size);
    const std::size_t span = roundedUp(std::max(size, most));
    if (rounded == 0 || span == 0)
        return;
    if (span == rounded) {
        resize(size);
        return;
    }
    // Kept pages for all of it, the part it has not grown into lent to it; else address space that no page
    // is behind and that nothing can touch, with the block's first pages in front.
    if (lend(span - rounded)) {
        if (char* const kept = KeptPages::instance().take(span)) {
            account(static_cast<std::int64_t>(rounded));
            m_data = kept;
            m_size = rounded;
            m_span = span;
            m_spanKept = true;
            return;
        }
        g_lentBytes.fetch_sub(span - rounded, std::memory_order_relaxed);
    }
    void* const data = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED)
        return;
    if (mprotect(data, rounded, PROT_READ | PROT_WRITE) != 0) {
        munmap(data, span);
        return;
    }
    account(static_cast<std::int64_t>(rounded));
    m_data = static_cast<char*>(data);
    m_size = rounded;
    m_span = span;
}

MappedBlock::MappedBlock(MappedBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_span(std::exchange(other.m_span, 0))
    , m_spanKept(std::exchange(other.m_spanKept, false))
{}

MappedBlock& MappedBlock::operator=(MappedBlock&& other) noexcept
{
    if (this != &other) {
        reset();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_span = std::exchange(other.m_span, 0);
        m_spanKept = std::exchange(other.m_spanKept, false);
    }
    return *this;
}

void MappedBlock::dropReservation() noexcept
{
    if (m_span <= m_size)
        return;
    if (m_spanKept) {
        g_lentBytes.fetch_sub(m_span - m_size, std::memory_order_relaxed);
        giveBack(m_data + m_size, m_span - m_size);
    } else if (!KeptPages::instance().drop(m_data + m_size, m_span - m_size))
        munmap(m_data + m_size, m_span - m_size);
    m_span = m_size;
    m_spanKept = false;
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
    // Within the address space the block holds: its next pages are let in, no byte moves.
    if (rounded > m_size && rounded <= m_span) {
        if (m_spanKept)
            g_lentBytes.fetch_sub(rounded - m_size, std::memory_order_relaxed);
        else if (mprotect(m_data + m_size, rounded - m_size, PROT_READ | PROT_WRITE) != 0)
            return false;
        account(static_cast<std::int64_t>(rounded) - static_cast<std::int64_t>(m_size));
        m_size = rounded;
        return true;
    }
    // Else it moves or shrinks as any block; what it held beyond its pages goes.
    dropReservation();

    // Kept pages rather than fresh ones, for a new block or one that grows: those that follow the block, which
    // it grows into in place, or others that a block of up to kMaxCopiedToGrow is copied into (a copy costs
    // less than the faults of the fresh pages it would grow by; a larger block moves its pages instead,
    // so that no resize holds its thread for long).
    if (rounded > m_size) {
        if (m_data != nullptr && KeptPages::instance().extend(m_data, m_size, rounded - m_size)) {
            account(static_cast<std::int64_t>(rounded) - static_cast<std::int64_t>(m_size));
            m_size = rounded;
            m_span = rounded;
            return true;
        }
        char* const kept = m_size <= kMaxCopiedToGrow ? KeptPages::instance().take(rounded) : nullptr;
        if (kept != nullptr) {
            if (m_data != nullptr) {
                std::memcpy(kept, m_data, m_size);
                giveBack(m_data, m_size);
            }
            account(static_cast<std::int64_t>(rounded) - static_cast<std::int64_t>(m_size));
            m_data = kept;
            m_size = rounded;
            m_span = rounded;
            return true;
        }
    }
    void* const data = m_data == nullptr
                           ? mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                           : remapped(m_data, m_size, rounded);
    if (data == MAP_FAILED)
        return false;
    account(static_cast<std::int64_t>(rounded) - static_cast<std::int64_t>(m_size));
    m_data = static_cast<char*>(data);
    m_size = rounded;
    m_span = rounded;
    return true;
}

void MappedBlock::reset() noexcept
{
    if (m_data == nullptr)
        return;
    dropReservation();
    giveBack(m_data, m_size);
    account(-static_cast<std::int64_t>(m_size));
    m_data = nullptr;
    m_size = 0;
    m_span = 0;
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
    return pagesFootprint(size, pageSize());
}

std::size_t MappedBlock::libraryBytes() noexcept
{
    return g_libraryBytes.load(std::memory_order_relaxed);
}

std::size_t MappedBlock::keptBytes() noexcept
{
    return g_keptBytes.load(std::memory_order_relaxed);
}

void MappedBlock::releaseKeptPages() noexcept
{
    KeptPages::instance().release();
}

void MappedBlock::setKeptForForTests(std::chrono::milliseconds keptFor) noexcept
{
    g_keptFor = keptFor;
    KeptPages::instance().wake();
}

void MappedBlock::account(std::int64_t delta) noexcept
{
    if (delta >= 0)
        g_libraryBytes.fetch_add(static_cast<std::size_t>(delta), std::memory_order_relaxed);
    else
        g_libraryBytes.fetch_sub(static_cast<std::size_t>(-delta), std::memory_order_relaxed);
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
