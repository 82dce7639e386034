// LoopThreads: a few asio loops, each run by a thread of its own, for the helper processes of a scale run
// (the cameras' pushes, the attackers' connections).
//
//     LoopThreads loops(4);
//     asio::post(loops.at(1), [] { ... });   // runs on the second loop's thread
//     loops.stop();                           // joined; what was still queued is dropped unrun
//
// Objects whose handlers are queued on a loop (sockets, timers) must be destroyed after stop() and before
// the loops, or by the loops' own destruction, which destroys the handlers that hold them.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vorn::bench::scale {

class LoopThreads
{
public:
    explicit LoopThreads(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            m_loops.push_back(std::make_unique<boost::asio::io_context>(1));
            m_work.emplace_back(m_loops.back()->get_executor());
        }
        for (const auto& loop : m_loops)
            m_threads.emplace_back([&io = *loop] { io.run(); });
    }
    ~LoopThreads() { stop(); }

    LoopThreads(const LoopThreads&) = delete;
    LoopThreads& operator=(const LoopThreads&) = delete;

    std::size_t size() const { return m_loops.size(); }
    boost::asio::io_context& at(std::size_t index) { return *m_loops[index]; }

    /** Synchronous: no loop runs anything after it returns. */
    void stop()
    {
        m_work.clear();
        for (const auto& loop : m_loops)
            loop->stop();
        m_threads.clear(); // Joined.
    }

private:
    std::vector<std::unique_ptr<boost::asio::io_context>> m_loops;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::vector<std::jthread> m_threads;
};

} // namespace vorn::bench::scale
