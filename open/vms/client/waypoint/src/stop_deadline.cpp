/*
 * Runs a one-shot delayed action on its own thread, which start() spawns and the destructor
 * cancels and joins. That thread sets the fired flag and runs the action only if no cancel came
 * before the deadline.
 */
#include "stop_deadline.h"

namespace vorn::vms::waypoint {

StopDeadline::~StopDeadline()
{
    std::thread thread;
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
        // The thread is moved out so that the join runs without the lock, because the waiting
        // thread needs the mutex to wake.
        thread = std::move(m_thread);
    }
    m_condition.notify_all();
    if (thread.joinable())
        thread.join();
}

void StopDeadline::start(std::chrono::milliseconds grace, std::function<void()> action)
{
    const std::lock_guard lock(m_mutex);
    if (m_started || m_cancelled)
        return;
    m_started = true;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    m_thread = std::thread([this, deadline, action = std::move(action)] {
        {
            std::unique_lock lock(m_mutex);
            // Returns true when cancelled, even when the cancel came before the wait began.
            if (m_condition.wait_until(lock, deadline, [this] { return m_cancelled; }))
                return;
            m_fired = true;
        }
        // Without the lock: the action may take its time, and the destructor waits for it.
        if (action)
            action();
    });
}

bool StopDeadline::hasFired() const
{
    const std::lock_guard lock(m_mutex);
    return m_fired;
}

} // namespace vorn::vms::waypoint
