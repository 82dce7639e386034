// vorn::utils::threadProcessorTime(): the processor time the calling thread has used, for bounding a piece of
// work by what it cost the thread rather than by the wall clock, on which a step that the system preempted on
// a busy machine would count as long.
//
//     const auto start = vorn::utils::threadProcessorTime();
//     doAStep();
//     if (vorn::utils::threadProcessorTime() - start > kStepTarget)
//         yieldTheThread();
#pragma once

#include <chrono>

namespace vorn::utils {

std::chrono::nanoseconds threadProcessorTime() noexcept;

} // namespace vorn::utils
