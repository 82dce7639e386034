// A request handed from the receiver's I/O thread to its processor and back: a task posted to a lane of the
// work pool, which posts its end to the I/O thread, waited for by the caller. Every push of every camera
// takes these two hops. The baseline is one hop: a function posted to the I/O thread and waited for.
#include <condition_variable>
#include <mutex>

#include <vorn/network/aio/aio_thread.h>
#include <vorn/network/aio/work_pool.h>

#include "bench_support.h"

namespace {

namespace aio = vorn::network::aio;
using vorn::bench::AllocationMeter;

// Where the caller waits for the hops to end.
class Done
{
public:
    void set()
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
        m_set.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_set.wait(lock, [this] { return m_done; });
        m_done = false;
    }

private:
    std::mutex m_mutex; //< Guards m_done.
    std::condition_variable m_set;
    bool m_done = false;
};

void toThePoolAndBack(benchmark::State& state)
{
    aio::AioThread thread;
    aio::WorkPool::Lane lane;
    Done done;
    AllocationMeter allocations(state);
    for (auto _ : state) {
        thread.post([&] {
            lane.post([&] {
                thread.post([&] { done.set(); });
                return false;
            });
        });
        done.wait();
    }
}

void oneHop(benchmark::State& state)
{
    aio::AioThread thread;
    Done done;
    AllocationMeter allocations(state);
    for (auto _ : state) {
        thread.post([&] { done.set(); });
        done.wait();
    }
}

const bool kRegistered = [] {
    vorn::bench::registerComparison({"Work hand-over", "I/O thread to the work pool and back, waited for",
                                     "a function posted to the I/O thread, waited for"},
                                    toThePoolAndBack, oneHop, vorn::bench::TimeBase::wall);
    return true;
}();

} // namespace
