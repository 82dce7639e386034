// Helpers of the I/O-thread tests: waiting for a completion with a deadline instead of a sleep, signals that
// a completion sets once, and a journal of what completions did.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <vorn/network/aio/abstract_aio_thread.h>
#include <vorn/testing/wait_until.h>

namespace vorn::network::aio::test {

// What a wait for a completion gives it: the shared deadline, which only a failing test reaches.
constexpr std::chrono::seconds kDeadline =
    std::chrono::duration_cast<std::chrono::seconds>(vorn::testing::kWaitDeadline);

// A value that a completion on another thread delivers once; copies share it, so a handler can own one.
template <typename T = bool>
class Signal
{
public:
    void set(T value = T())
    {
        if (!m_state->set.exchange(true))
            m_state->promise.set_value(std::move(value));
    }

    // True when the value came within the deadline.
    bool wait() const { return m_future.wait_for(kDeadline) == std::future_status::ready; }
    bool isSet() const { return m_future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    T value() const { return m_future.get(); }

private:
    struct State
    {
        std::promise<T> promise;
        std::atomic<bool> set{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_future<T> m_future = m_state->promise.get_future().share();
};

// What completions did, in the order they did it, from any thread.
struct Journal
{
    std::mutex mutex; //< Guards `entries`.
    std::vector<std::string> entries;

    void add(std::string entry)
    {
        const std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> all()
    {
        const std::lock_guard lock(mutex);
        return entries;
    }
};

// Returns after everything that `thread` had queued before this call has run.
inline void drain(AbstractAioThread* thread)
{
    thread->executeSync([] {});
}

} // namespace vorn::network::aio::test
