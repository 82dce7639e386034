// vorn::network::aio::WorkPool: a fixed number of threads that run the work of many owners (the HTTP servers
// of a plugin library, one for each camera) in fair turns, so that no owner's heavy work holds the others'
// behind it, and no I/O thread does such work.
//
// An owner posts its tasks to a Lane of its own. A task runs in steps: each call does a part of the work and
// returns whether more remains.
//
//     aio::WorkPool::Lane lane;                           // on the library's pool
//     lane.post([job = std::move(job)]() mutable {
//         return job.step();                              // true while more remains
//     });
//     ...
//     lane.stopSync();                                    // nothing of the lane runs after this
//
// Rules of use:
// - The tasks of a lane run one at a time, each to its end, in the order they were posted; no two steps of
//   one lane ever run at once. Steps run on the pool's threads, any of them.
// - A step should take well under kStepTarget: the lanes take turns step by step, and a step holds its
//   thread until it returns.
// - Turns: a lane whose next task has not begun goes before the lanes that continue one, so that a small
//   request never waits behind the steps of others' large ones; among each kind, the lane that has waited
//   longest goes first.
// - A lane whose step took more than kLongStep of its thread's processor time (work that is not cut into
//   steps; time the system gave other threads does not count) is heavy for its next kHeavySteps steps: on
//   a pool of more than one thread its steps never take the last idle thread, which stays for the others.
// - stopSync() (and the destructor) drops the lane's tasks that wait and the rest of the one that runs, and
//   waits for a step that runs on another thread. When it returns, nothing of the lane runs and the tasks it
//   dropped are destroyed. Called from within a step of the lane itself, it does not wait for that step,
//   which is its caller. The lane takes new tasks afterwards.
// - An exception that escapes a step is logged and ends its task; the lane goes on with its next one.
// - A pool's threads run while it has lanes: they start with its first lane and end when its last lane has
//   gone (when that lane was destroyed in a step of its own, its thread ends after that step). A pool with
//   no lane runs no thread.
// - This library is static, and each program or plugin library that links it has its own copy, with its own
//   pool (instance()): made on first use, it lives until the library is unloaded, and lanes on it must be
//   gone by then. A test may make a pool of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <vorn/utils/move_only_func.h>

namespace vorn::network::aio {

class WorkPool
{
public:
    // One step of a task: true while more remains.
    using Task = utils::MoveOnlyFunc<bool()>;

    // The threads of the library's pool: as many as the machine has cores, 2 to 4. The work is a camera's
    // pushes, parsed and handed to the server: a few threads serve a hundred cameras, more would only take
    // cores from the server's video. Two at least, so that heavy lanes always leave one thread to the others.
    static constexpr std::size_t kMinDefaultThreadCount = 2;
    static constexpr std::size_t kMaxDefaultThreadCount = 4;
    // What a step should take at most: a lane's turn comes again after one step of each lane before it, so
    // that a camera's alarm waits a fraction of a millisecond behind a step of another's large push.
    static constexpr std::chrono::microseconds kStepTarget{200};
    // A step longer than this is work that is not cut into steps, ten times what a step should take.
    static constexpr std::chrono::milliseconds kLongStep{2};
    // How many steps a lane stays heavy after a long one: a peer that alternates heavy and light requests
    // stays heavy.
    static constexpr int kHeavySteps = 64;

    static WorkPool& instance();

    // Runs a step of `task` as the pool's threads do, for an owner that runs a step on a thread of its own: an
    // exception that escapes it is logged and ends the task (false).
    static bool runStep(Task& task);

    explicit WorkPool(std::size_t threadCount);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The threads the pool runs while it has lanes.
    std::size_t size() const;

    // A test whose step holds a thread on purpose sets a long step beyond any that a slow build takes, so
    // that no lane of its own turns heavy by chance and waits for that thread.
    void setLongStepForTests(std::chrono::milliseconds longStep);

    class Lane
    {
    public:
        // Null: the library's pool. The first lane of a pool starts its threads: std::system_error when the
        // system refuses every one.
        explicit Lane(WorkPool* pool = nullptr);
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

        // Queues `task` behind the lane's others; from any thread.
        void post(Task task);
        void stopSync();
        // As stopSync(), without waiting for the step that runs: it ends its step, and nothing of it runs
        // after that.
        void cancel();

    private:
        friend class WorkPool;
        struct State;

        void stop(bool wait);

        WorkPool* const m_pool;
        const std::shared_ptr<State> m_state;
    };

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vorn::network::aio
