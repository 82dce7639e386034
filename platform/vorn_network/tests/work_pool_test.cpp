#include <vorn/network/aio/work_pool.h>
#include <vorn/utils/thread/processor_time.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/testing/thread_count.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/log/log_capture.h>

#include <QtCore/QStringList>

#include "aio_test_helpers.h"

namespace vorn::network::aio {
namespace {

using test::Journal;
using test::Signal;
using Lane = WorkPool::Lane;

// A step that holds its thread until the test opens the gate.
class Gate
{
public:
    void open() { m_opened.set(); }
    void wait() const { m_opened.wait(); }

private:
    Signal<> m_opened;
};

// Work that is not cut into steps: it keeps its thread busy for `time` of processor time.
void spinFor(std::chrono::nanoseconds time)
{
    const auto start = utils::threadProcessorTime();
    while (utils::threadProcessorTime() - start < time) {
    }
}

// A task of `count` steps that notes each as `name` and its number.
WorkPool::Task steps(Journal& journal, std::string name, int count)
{
    return [&journal, name = std::move(name), count, step = 0]() mutable {
        journal.add(name + std::to_string(++step));
        return step < count;
    };
}

// On one thread: the lanes take turns step by step, a lane whose task has not begun before the lanes that
// continue one, each kind in the order it waited, and each lane's tasks in the order posted.
TEST(WorkPool, LanesTakeTurnsStepByStepAndANewTaskGoesFirst)
{
    WorkPool pool(1);
    Journal journal;
    Gate opened;
    Signal<> held;
    Lane gate(&pool);
    Lane a(&pool);
    Lane b(&pool);
    Lane c(&pool);
    gate.post([&] {
        held.set();
        opened.wait();
        return false;
    });
    ASSERT_TRUE(held.wait());
    // a's first step brings c's task, which goes before the steps that a and b continue.
    a.post([&, step = 0]() mutable {
        journal.add("a" + std::to_string(++step));
        if (step == 1)
            c.post(steps(journal, "c", 1));
        return step < 3;
    });
    b.post(steps(journal, "b", 3));
    b.post(steps(journal, "B", 1));
    opened.open();
    ASSERT_TRUE(vorn::testing::waitUntil([&] { return journal.all().size() == 8; }));
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "b3", "B1"}));
}

// On several threads, beside other lanes: no two steps of a lane run at once, and its tasks keep their order.
TEST(WorkPool, TheStepsOfALaneRunOneAtATimeInOrder)
{
    WorkPool pool(4);
    constexpr int kTasks = 300;
    Lane lane(&pool);
    std::vector<std::unique_ptr<Lane>> others;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::vector<int> order; //< only the lane's steps touch it, one at a time
    std::atomic<int> othersDone{0};
    for (int i = 0; i < 8; ++i)
        others.push_back(std::make_unique<Lane>(&pool));
    for (int task = 0; task < kTasks; ++task) {
        lane.post([&, task, step = 0]() mutable {
            if (inside.exchange(true))
                ++overlaps;
            order.push_back(task);
            inside = false;
            return ++step < 3;
        });
        others[task % others.size()]->post([&] {
            ++othersDone;
            return false;
        });
    }
    Signal<> last;
    lane.post([&] {
        last.set();
        return false;
    });
    ASSERT_TRUE(last.wait());
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), 3u * kTasks);
    for (std::size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], static_cast<int>(i / 3)) << i;
    EXPECT_TRUE(vorn::testing::waitUntil([&] { return othersDone == kTasks; }));
}

// A lane whose step took more than kLongStep of processor time runs no step on the pool's last idle thread:
// with one heavy step holding a thread of two, the other heavy lane waits and a light lane's step runs. A
// step that waited as long, as a preempted one does, leaves its lane light.
TEST(WorkPool, HeavyLanesLeaveTheLastIdleThreadToTheOthers)
{
    WorkPool pool(2);
    // Before the lanes, which wait for their steps as they go.
    Gate opened;
    Signal<> started[2];
    Signal<> lightRan;
    Signal<> waitedRan;
    Lane heavy[2] = {Lane(&pool), Lane(&pool)};
    Lane light(&pool);
    Lane waited(&pool);
    const auto takeFirstStep = [](Lane& lane, WorkPool::Task task) {
        lane.post(std::move(task));
        Signal<> over;
        lane.post([over]() mutable {
            over.set();
            return false;
        });
        return over.wait();
    };
    for (Lane& lane : heavy) {
        ASSERT_TRUE(takeFirstStep(lane, [] {
            spinFor(2 * WorkPool::kLongStep);
            return false;
        }));
    }
    ASSERT_TRUE(takeFirstStep(waited, [] {
        std::this_thread::sleep_for(2 * WorkPool::kLongStep);
        return false;
    }));
    for (int i = 0; i < 2; ++i) {
        heavy[i].post([&, i] {
            started[i].set();
            opened.wait();
            return false;
        });
        if (i == 0) {
            ASSERT_TRUE(started[0].wait()) << "a heavy lane found no thread while both were idle";
        }
    }
    light.post([&] {
        lightRan.set();
        return false;
    });
    ASSERT_TRUE(vorn::testing::waitUntil([&] { return lightRan.isSet() || started[1].isSet(); }));
    EXPECT_FALSE(started[1].isSet()) << "the second heavy lane took the last idle thread";
    EXPECT_TRUE(lightRan.isSet()) << "the light lane found no thread";
    waited.post([&] {
        waitedRan.set();
        return false;
    });
    ASSERT_TRUE(vorn::testing::waitUntil([&] { return waitedRan.isSet() || started[1].isSet(); }));
    EXPECT_TRUE(waitedRan.isSet()) << "a lane whose step waited, using no processor time, counted as heavy";

    opened.open();
    EXPECT_TRUE(started[1].wait());
}

// A stop drops what waits and the rest of the task that runs, waits for its step, and destroys what it
// dropped before it returns; from within a step of its own lane it does not wait. The lane goes on after it.
TEST(WorkPool, AStopWaitsForTheRunningStepAndNothingOfTheLaneRunsAfterIt)
{
    WorkPool pool(2);
    Journal journal;
    {
        SCOPED_TRACE("from another thread, mid-task");
        Gate opened;
        Signal<> inStep;
        Lane lane(&pool);
        lane.post([&, step = 0]() mutable {
            journal.add("step" + std::to_string(++step));
            inStep.set();
            opened.wait();
            return true; // more, which the stop drops
        });
        // A task that waits, with what it owns.
        lane.post([&, owned = std::shared_ptr<void>(nullptr, [&](void*) { journal.add("waiting task destroyed"); })] {
            journal.add("waiting task ran");
            return false;
        });
        ASSERT_TRUE(inStep.wait());
        auto stopped = std::async(std::launch::async, [&] { lane.stopSync(); });
        EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "the stop did not wait for the running step";
        opened.open();
        stopped.get();
        EXPECT_EQ(journal.all(), (std::vector<std::string>{"step1", "waiting task destroyed"}));

        Signal<> ranAfter;
        lane.post([&] {
            ranAfter.set();
            return false;
        });
        EXPECT_TRUE(ranAfter.wait()) << "the lane took no task after the stop";
    }
    {
        SCOPED_TRACE("from within its own step");
        Lane lane(&pool);
        Signal<> stopReturned;
        std::atomic<int> calls{0};
        lane.post([&] {
            ++calls;
            lane.stopSync();
            stopReturned.set();
            return true;
        });
        ASSERT_TRUE(stopReturned.wait());
        Signal<> ranAfter;
        lane.post([&] {
            ranAfter.set();
            return false;
        });
        EXPECT_TRUE(ranAfter.wait());
        EXPECT_EQ(calls, 1) << "a step of the stopped task ran again";
    }
}

// A pool runs threads only while it has lanes: none before its first lane, all of them with it, none once its
// last lane has gone (also when that lane goes in a step of its own), and all of them again with the next.
TEST(WorkPool, ItsThreadsRunWhileItHasLanes)
{
    using vorn::testing::threadsBesides;
    using vorn::testing::waitUntil;
    // A sanitiser's runtime may start a thread of its own with the process's first other thread and keep it
    // (ThreadSanitizer's background thread): one thread is made and joined first, so that it is among those
    // before.
    std::thread([] {}).join();
    const std::set<long> before = vorn::testing::threadIds(); // threads of earlier tests may end meanwhile
    WorkPool pool(3);
    EXPECT_EQ(threadsBesides(before).size(), 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Lane first(&pool);
            EXPECT_EQ(threadsBesides(before).size(), 3u);
            Lane second(&pool);
            Signal<> ran;
            second.post([&] {
                ran.set();
                return false;
            });
            ASSERT_TRUE(ran.wait());
            EXPECT_EQ(threadsBesides(before).size(), 3u);
        }
        EXPECT_TRUE(waitUntil([&] { return threadsBesides(before).empty(); }))
            << threadsBesides(before).size() << " threads left";
    }

    auto last = std::make_unique<Lane>(&pool);
    Signal<> gone;
    last->post([&] {
        last.reset();
        gone.set();
        return false;
    });
    ASSERT_TRUE(gone.wait());
    EXPECT_TRUE(waitUntil([&] { return threadsBesides(before).empty(); }))
        << threadsBesides(before).size() << " threads left";
}

TEST(WorkPool, AnExceptionEndsItsTaskAndTheLaneGoesOn)
{
    utils::log::LogCapture capture(utils::log::Level::error);
    WorkPool pool(1);
    Lane lane(&pool);
    lane.post([]() -> bool { throw std::runtime_error("bad step"); });
    Signal<> next;
    lane.post([&] {
        next.set();
        return false;
    });
    ASSERT_TRUE(next.wait());
    EXPECT_EQ(capture.logger().texts().filter("bad step").size(), 1);
}

} // namespace
} // namespace vorn::network::aio
