/*
 * Returns the CPU time the calling thread has used, read from CLOCK_THREAD_CPUTIME_ID, in
 * nanoseconds.
 */
#include <vorn/utils/thread/processor_time.h>

#include <ctime>

namespace vorn::utils {

std::chrono::nanoseconds threadProcessorTime() noexcept
{
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace vorn::utils
