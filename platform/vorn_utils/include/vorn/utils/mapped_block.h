// vorn::utils::MappedBlock: memory taken from the system in whole pages, outside the heap, and given back to
// the system the moment it is released.
//
// The heap keeps what it frees for its next blocks: once a large block has been freed, glibc serves blocks of
// that size from the heap too, so the bytes of a large input that was read and dropped stay with the process,
// and only a walk of the whole heap (malloc_trim) hands them back. A reader of large inputs from outside (a
// pushed body, the tree of a document) takes its room as a MappedBlock instead: the room is the system's
// again when the block goes, whatever else the process holds, and no thread walks the heap for it.
//
//     MappedBlock body(64 * 1024);             // rounded up to whole pages; empty() when the system refuses
//     ...
//     if (!body.resize(2 * body.size()))       // grows into kept pages, or in place, or moves its pages
//         return refuse();
//     ...
//     body.reset();                            // the pages are the system's again
//
// Pages are mapped lazily by the system: a block costs resident memory as its bytes are written, not as it
// is sized. A fresh page costs a fault when it is first written, which on some machines takes longer than
// reading the bytes it holds; so the pages of a released block are kept, up to kKeptBytes in all, for the
// next blocks that are made or grow, and go back to the system kKeptFor after their release, by a thread of
// their own: no thread that releases a block unmaps it. That thread starts with the first block released and
// ends when no page is kept (or at exit, or when the library is unloaded): a program that makes no block runs
// none. A block is a plain value with no synchronisation: one thread at a time.
//
// This library is static, and each program or plugin library that links it has its own copy: its own kept
// pages and its own count of the bytes its blocks hold (libraryBytes()). A thread may watch what its own
// blocks take and give back (Watch), as tests of what an input costs do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <vorn/utils/allocation_footprint.h>

namespace vorn::utils {

class MappedBlock final
{
public:
    MappedBlock() noexcept = default;
    // What released blocks keep for the next ones, in each copy of the library: the bodies of a few large
    // pushes.
    static constexpr std::size_t kKeptBytes = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kKeptFor{1000};

    // A block of at least `size` bytes (whole pages), or an empty one when the system refuses. Its bytes are
    // unspecified: kept pages hold what their last block wrote.
    explicit MappedBlock(std::size_t size) noexcept;
    // A block of at least `size` bytes that grows up to `most` bytes where it is. For a block that grows a
    // step at a time up to a size known from the start (a body of a declared length): its growth neither
    // moves nor copies its bytes, which on some machines holds the thread for milliseconds (a copy into kept
    // pages that the system has let go cold, or moving the pages of megabytes), and its thread only ever
    // touches the pages it writes. Kept pages for all of `most` serve it when there are (those it has not
    // grown into are lent to it, counted neither as kept nor as the block's, kKeptBytes of them at most in
    // the library); else the address space comes with it, and no page is behind the part it has not grown
    // into. Beyond `most` it grows as any block.
    MappedBlock(std::size_t size, std::size_t most) noexcept;
    MappedBlock(MappedBlock&& other) noexcept;
    MappedBlock& operator=(MappedBlock&& other) noexcept;
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;
    ~MappedBlock();

    // Makes the block hold at least `size` bytes (whole pages), keeping the bytes it has up to the smaller of
    // the two sizes; a block that grows may move, its bytes with it: copied into kept pages when there are
    // enough (a copy costs less than faults of fresh ones), else with its pages, not copied. False, with the
    // block unchanged, when the system refuses. resize(0) is reset().
    bool resize(std::size_t size) noexcept;
    // Gives the pages back to the system; the block is empty afterwards.
    void reset() noexcept;

    char* data() noexcept { return m_data; }
    const char* data() const noexcept { return m_data; }
    // Bytes mapped: a whole number of pages, 0 when empty.
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

    static std::size_t pageSize() noexcept;
    // `size` rounded up to whole pages (pagesFootprint() of allocation_footprint.h); 0 when that would overflow.
    static std::size_t roundedUp(std::size_t size) noexcept;
    // What the blocks of this copy of the library hold now, from any thread; kept pages are not counted.
    static std::size_t libraryBytes() noexcept;
    // The pages kept for the next blocks now, from any thread.
    static std::size_t keptBytes() noexcept;
    // Gives the kept pages back to the system now.
    static void releaseKeptPages() noexcept;
    static void setKeptForForTests(std::chrono::milliseconds keptFor) noexcept;

    // What the blocks of the calling thread map and unmap while the watch is on. One watch at a time per
    // thread, made and stopped on it; a block resized or released on another thread is not seen.
    class Watch
    {
    public:
        Watch() noexcept;
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        void stop() noexcept;
        // Bytes mapped, growth included; unmapping does not take them off.
        std::size_t mappedBytes() const noexcept { return m_mapped; }
        // What is mapped and not given back now (unmapping makes it smaller, down below zero).
        std::int64_t heldBytes() const noexcept { return m_held; }
        // The most that was held at once.
        std::size_t peakBytes() const noexcept { return m_peak; }

    private:
        friend class MappedBlock;
        void add(std::int64_t delta) noexcept;

        std::size_t m_mapped = 0;
        std::int64_t m_held = 0;
        std::size_t m_peak = 0;
        bool m_on = false;
    };

private:
    static void account(std::int64_t delta) noexcept;

    // Gives the address space beyond the block's pages (see the constructor with `most`) back to the system.
    void dropReservation() noexcept;

    char* m_data = nullptr;
    std::size_t m_size = 0;
    // The address space the block holds: m_size, or more for one that grows in place up to it.
    std::size_t m_span = 0;
    // Beyond m_size, the span is kept pages lent to the block (else address space with no page behind it).
    bool m_spanKept = false;
};

} // namespace vorn::utils
