// vorn::testing::AllocationCount: what the memory allocator hands out to the calling thread while a count is
// on, whatever it allocates with (operator new, malloc, Qt's containers), for tests that check what one call
// costs in memory, not only what it gives.
//
//     AllocationCount count;                          // from here, this thread's blocks are counted
//     const Json value = Json::parse(body, error);
//     count.stop();
//     EXPECT_LE(count.peakBytes(), 40 * 1024 * 1024); // the most held at once during the call
//
// A count made with a weight (AllocationCount count(&footprintOf)) also adds up what each block costs by that
// measure, for a test that checks a count of its own, kept as blocks are allocated, against the blocks.
//
// It counts through the sanitizer runtime's allocation hooks, which the test builds have (AddressSanitizer
// or ThreadSanitizer); a build without one (Release) counts nothing, available() says so, and the figures
// stay 0. So a test that checks a cost ends with VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED(): in such a build its
// other checks still run, its cost checks pass on zeros, and it reports itself skipped rather than passed; a
// test of costs alone opens with it. Rules of use: one count at a time per thread, made and stopped on it;
// only blocks that this thread takes and frees while the count is on are counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::testing {

class AllocationCount
{
public:
    /** False when no allocator of this build reports its allocations. */
    static bool available();

    // What a block of `size` bytes costs, by the measure of heldWeight().
    using Weight = std::size_t (*)(std::size_t size);

    explicit AllocationCount(Weight weight = nullptr);
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    void stop();

    // The bytes of all blocks handed out, their sizes as asked for; freeing does not take them off.
    std::size_t handedOutBytes() const { return m_figures.handedOut; }
    // The number of blocks handed out.
    std::size_t blocks() const { return m_figures.blocks; }
    // What the blocks handed out and not given back hold now (freeing older blocks makes it smaller).
    std::int64_t heldBytes() const { return m_figures.held; }
    // The most that was held at once.
    std::size_t peakBytes() const { return m_figures.peak; }
    // The blocks handed out less those given back (freeing older blocks makes it smaller).
    std::int64_t heldBlocks() const { return m_figures.heldBlocks; }
    // heldBytes() with each block weighed by the count's weight (its size without one).
    std::int64_t heldWeight() const { return m_figures.heldWeight; }

    struct Figures
    {
        std::size_t handedOut = 0;
        std::size_t blocks = 0;
        std::int64_t held = 0;
        std::size_t peak = 0;
        std::int64_t heldBlocks = 0;
        std::int64_t heldWeight = 0;
        Weight weight = nullptr;
    };

private:
    Figures m_figures;
    bool m_on = false;
};

} // namespace vorn::testing

// In a GoogleTest body: ends the test as skipped, with the reason, when this build counts no allocations.
#define VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED()                                                                         \
    do {                                                                                                               \
        if (!::vorn::testing::AllocationCount::available())                                                            \
            GTEST_SKIP() << "this build counts no allocations (no sanitizer runtime): its cost checks cannot run";     \
    } while (false)
