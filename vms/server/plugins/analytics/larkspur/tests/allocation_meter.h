// larkspur_test::AllocationMeter: the bytes and blocks that the memory allocator hands out to the calling
// thread while a meter is on: what one call into a reader costs, whatever it allocates with (operator new,
// malloc, Qt's containers). Blocks freed meanwhile are not taken off bytes(), so it bounds the peak too;
// heldBytes() takes them off: what the calls made and still hold (freeing older blocks makes it smaller).
//
//     AllocationMeter meter;                  // from here, this thread's allocations are counted
//     parseCameraSettingsReply(body);
//     meter.stop();
//     if (AllocationMeter::available())
//         EXPECT_LE(meter.bytes(), 4 * body.size());
//
// It counts through the sanitizer runtime's allocation hooks, which every test build has (AddressSanitizer
// or ThreadSanitizer); a build without one counts nothing, and available() says so. One meter at a time per
// thread, made and stopped on it.
#pragma once

#include <cstdint>

namespace larkspur_test {

class AllocationMeter
{
public:
    /** False when no allocator of this build reports its allocations: the figures then stay 0. */
    static bool available();

    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    void stop();

    struct Figures
    {
        std::uint64_t bytes = 0;
        std::uint64_t blocks = 0;
        std::int64_t heldBytes = 0;
    };

    std::uint64_t bytes() const { return m_figures.bytes; }
    std::uint64_t blocks() const { return m_figures.blocks; }
    std::int64_t heldBytes() const { return m_figures.heldBytes; }

private:
    Figures m_figures;
    bool m_on = false;
};

} // namespace larkspur_test
