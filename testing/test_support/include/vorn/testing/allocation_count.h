// vorn::testing::AllocationCount: what operator new hands out to the calling thread while a count is on,
// for tests that check what one call costs in memory, not only what it gives.
//
//     AllocationCount count;                          // from here, this thread's blocks are counted
//     const Json value = Json::parse(body, error);
//     count.stop();
//     EXPECT_LE(count.peakBytes(), 40 * 1024 * 1024); // the most held at once during the call
//
// Rules of use: one count at a time per thread, made and stopped on it; only blocks that this thread takes
// and frees while the count is on are counted. A test program that counts links vorn_allocation_count,
// which replaces the program's operator new and delete.
#pragma once

#include <cstddef>

namespace vorn::testing {

class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    void stop();

    // The bytes of all blocks handed out, their sizes as asked for.
    std::size_t handedOutBytes() const { return m_figures.handedOut; }
    // The most that was held at once: what malloc gives for the blocks taken, less those given back.
    std::size_t peakBytes() const { return m_figures.peak; }

    struct Figures
    {
        std::size_t handedOut = 0;
        std::ptrdiff_t held = 0;
        std::size_t peak = 0;
    };

private:
    Figures m_figures;
    bool m_on = false;
};

} // namespace vorn::testing
