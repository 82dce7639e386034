#include <vorn/network/aio/work_pool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/container/devector.hpp>

#include <vorn/utils/log/log.h>
#include <vorn/utils/thread/processor_time.h>

#include "../log_line.h"

namespace vorn::network::aio {

namespace {

void logEscapedException(const QString& what)
{
    vorn::network::detail::writeLogLine(
        vorn::utils::log::Level::error, QStringLiteral("vorn::network::aio::WorkPool"),
        [&] { return QStringLiteral("Exception escaped a step of a task: %1").arg(what); });
}

} // namespace

// Guarded by the pool's mutex, but `generation`, which a step's thread reads before it takes the lock.
struct WorkPool::Lane::State
{
    // The next first; the one that runs is out of it. Takes no memory while empty, as the lane of an idle
    // receiver is (a deque allocates blocks up front).
    boost::container::devector<Task> tasks;
    bool begun = false;   //< the first of `tasks` has run a step
    bool waiting = false; //< in one of the pool's turns
    bool running = false;
    std::thread::id runner; //< of the step that runs
    int heavySteps = 0;     //< steps left before it counts as light again
    // Moved on by every stop: a step begun before it finds its task dropped.
    std::atomic<std::uint64_t> generation{0};
};

struct WorkPool::Private
{
    using LanePtr = std::shared_ptr<Lane::State>;

    explicit Private(std::size_t threadCount)
        : threads(threadCount)
        , runs(threadCount, false)
    {}

    std::mutex mutex; //< Guards what follows and every lane's State.
    std::condition_variable workCame;
    std::condition_variable stepEnded;
    // The lanes that wait for their turn: those whose next task has not begun, and those that continue one.
    std::deque<LanePtr> fresh;
    std::deque<LanePtr> continuing;
    std::size_t idle = 0;
    std::size_t lanes = 0; //< made on the pool and not yet gone
    bool stopping = false;
    std::atomic<std::chrono::milliseconds> longStep{kLongStep};
    // One place for each thread of the pool: the one that runs there, or the last that ran; runs[i] while it
    // takes steps.
    std::vector<std::thread> threads;
    std::vector<bool> runs;

    // Under the lock, for a lane that comes: every thread runs, those that ended with the last lane started
    // anew. Throws when the system refuses every thread.
    void start()
    {
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (runs[i])
                continue;
            // One that ended has let go of the lock for good, and returns at once.
            if (threads[i].joinable())
                threads[i].join();
            try {
                threads[i] = std::thread([this, i] { run(i); });
            } catch (...) {
                if (std::find(runs.begin(), runs.end(), true) == runs.end())
                    throw;
                continue; // the others serve
            }
            runs[i] = true;
        }
    }

    void enqueue(const LanePtr& lane)
    {
        lane->waiting = true;
        (lane->begun ? continuing : fresh).push_back(lane);
        workCame.notify_one();
    }

    void dequeue(const LanePtr& lane)
    {
        if (!lane->waiting)
            return;
        lane->waiting = false;
        std::erase(fresh, lane);
        std::erase(continuing, lane);
    }

    // The next lane whose turn it is, taken out of the turns; null when none may run now.
    LanePtr next()
    {
        // A heavy lane takes a thread only when another stays idle for the rest: counted of the threads that
        // run, which are fewer than the places when the system refused one.
        const bool heavyMayRun = std::count(runs.begin(), runs.end(), true) <= 1 || idle >= 2;
        for (std::deque<LanePtr>* turns : {&fresh, &continuing}) {
            const auto found = std::find_if(turns->begin(), turns->end(),
                                            [&](const LanePtr& lane) { return heavyMayRun || lane->heavySteps == 0; });
            if (found != turns->end()) {
                LanePtr lane = std::move(*found);
                turns->erase(found);
                lane->waiting = false;
                return lane;
            }
        }
        return nullptr;
    }

    // The loop of the thread at `place`: it ends when the pool stops or its last lane has gone.
    void run(std::size_t place)
    {
        std::unique_lock lock(mutex);
        ++idle;
        for (;;) {
            LanePtr lane = next();
            if (!lane) {
                if (stopping || lanes == 0) {
                    --idle;
                    runs[place] = false;
                    return;
                }
                workCame.wait(lock);
                continue;
            }
            --idle;
            Task task = std::move(lane->tasks.front());
            lane->tasks.pop_front();
            lane->running = true;
            lane->runner = std::this_thread::get_id();
            const std::uint64_t generation = lane->generation.load(std::memory_order_acquire);
            lock.unlock();

            const auto start = utils::threadProcessorTime();
            const bool more = runStep(task);
            const bool wasLong = utils::threadProcessorTime() - start > longStep.load();
            // A task that ends, or that a stop dropped, is destroyed outside the lock (it may post to a lane)
            // and while the lane still runs, so that a stop waits for what it owns.
            for (;;) {
                if (task && (!more || lane->generation.load(std::memory_order_acquire) != generation))
                    task = nullptr;
                lock.lock();
                if (!task || lane->generation.load(std::memory_order_acquire) == generation)
                    break;
                lock.unlock();
            }

            ++idle;
            lane->running = false;
            lane->runner = {};
            lane->heavySteps = wasLong ? kHeavySteps : std::max(lane->heavySteps - 1, 0);
            if (task) {
                lane->tasks.push_front(std::move(task));
                lane->begun = true;
            } else {
                lane->begun = false;
            }
            if (!lane->tasks.empty())
                enqueue(lane);
            stepEnded.notify_all();
        }
    }
};

WorkPool& WorkPool::instance()
{
    static WorkPool pool(
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinDefaultThreadCount, kMaxDefaultThreadCount));
    return pool;
}

bool WorkPool::runStep(Task& task)
{
    try {
        return task();
    } catch (const std::exception& error) {
        logEscapedException(QString::fromUtf8(error.what()));
    } catch (...) {
        logEscapedException(QStringLiteral("unknown exception"));
    }
    return false;
}

WorkPool::WorkPool(std::size_t threadCount)
    : d(std::make_unique<Private>(std::max<std::size_t>(threadCount, 1)))
{}

WorkPool::~WorkPool()
{
    std::vector<std::thread> threads;
    {
        const std::lock_guard lock(d->mutex);
        d->stopping = true;
        threads.swap(d->threads);
        d->workCame.notify_all();
    }
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

std::size_t WorkPool::size() const
{
    return d->runs.size();
}

void WorkPool::setLongStepForTests(std::chrono::milliseconds longStep)
{
    d->longStep = longStep;
}

WorkPool::Lane::Lane(WorkPool* pool)
    : m_pool(pool ? pool : &WorkPool::instance())
    , m_state(std::make_shared<State>())
{
    Private& shared = *m_pool->d;
    const std::lock_guard lock(shared.mutex);
    if (shared.lanes == 0)
        shared.start();
    ++shared.lanes;
}

WorkPool::Lane::~Lane()
{
    stopSync();
    Private& pool = *m_pool->d;
    const std::lock_guard lock(pool.mutex);
    if (--pool.lanes == 0)
        pool.workCame.notify_all(); // the threads end
}

void WorkPool::Lane::post(Task task)
{
    Private& pool = *m_pool->d;
    const std::lock_guard lock(pool.mutex);
    m_state->tasks.push_back(std::move(task));
    if (!m_state->running && !m_state->waiting)
        pool.enqueue(m_state);
}

void WorkPool::Lane::stopSync()
{
    stop(/*wait*/ true);
}

void WorkPool::Lane::cancel()
{
    stop(/*wait*/ false);
}

void WorkPool::Lane::stop(bool wait)
{
    Private& pool = *m_pool->d;
    boost::container::devector<Task> dropped;
    {
        std::unique_lock lock(pool.mutex);
        m_state->generation.fetch_add(1, std::memory_order_acq_rel);
        pool.dequeue(m_state);
        dropped.swap(m_state->tasks);
        m_state->begun = false;
        if (wait && m_state->runner != std::this_thread::get_id())
            pool.stepEnded.wait(lock, [&] { return !m_state->running; });
    }
    // Destroyed here, on the caller's thread, before the stop returns; they may post to lanes.
    dropped.clear();
}

} // namespace vorn::network::aio
