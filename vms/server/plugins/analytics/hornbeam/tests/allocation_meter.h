// AllocationMeter: what operator new hands out to the calling thread while a meter is on, for tests that
// check what one input costs the code that reads it, not only what comes out.
//
//     AllocationMeter meter;                // from here, this thread's allocations are counted
//     processor.process(body);
//     EXPECT_LE(meter.bytes(), 2 * body.size());
//
// Rules of use: one meter at a time per thread, made and read on it. Blocks freed during the call are
// not taken off: the figure is what was handed out, which bounds the peak too. The test binary's
// operator new does the counting (allocation_meter.cpp).
#pragma once

#include <cstddef>

namespace hornbeam_test {

class AllocationMeter
{
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    /** Bytes asked for since the meter was made. */
    std::size_t bytes() const;
    /** Blocks asked for since the meter was made. */
    std::size_t blocks() const;

private:
    std::size_t m_startBytes;
    std::size_t m_startBlocks;
};

} // namespace hornbeam_test
