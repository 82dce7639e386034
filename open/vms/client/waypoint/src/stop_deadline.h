// vorn::vms::waypoint::StopDeadline: bounds the time from a stop request to the end of the launcher.
//
// Stopping waits for the request that the task server handles and for a background installation, and an
// installation can wait without end (a package on a file system that hangs). start() arms the deadline when the stop
// begins; unless the object is destroyed first (the teardown is done), the action runs `grace` later on the deadline's
// own thread, where it may end the process. The thread exists only from start() on.
//
//     StopDeadline deadline;
//     deadline.start(10s, [] { std::_Exit(0); });   // when the stop begins; a later start() does nothing
//     ...                                           // the teardown, which may hang
//     // the destructor disarms the deadline and joins its thread
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vorn::vms::waypoint {

class StopDeadline
{
public:
    StopDeadline() = default;
    ~StopDeadline();
    StopDeadline(const StopDeadline&) = delete;
    StopDeadline& operator=(const StopDeadline&) = delete;

    // From any thread; only the first call counts.
    void start(std::chrono::milliseconds grace, std::function<void()> action);
    // Whether the action has begun.
    bool hasFired() const;

private:
    // Guards every member below but the thread, which only start() and the destructor touch.
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_fired = false;
    std::thread m_thread;
};

} // namespace vorn::vms::waypoint
