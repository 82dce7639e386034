// ChildProcess: a helper process of a scale run (the fake cameras, the attackers), forked from the server
// process before that has threads, which answers requests given as JSON lines over two pipes.
//
//     std::string error;
//     auto child = ChildProcess::start([&](JsonLines& parent) {        // runs in the child
//         while (const auto request = parent.receive())
//             parent.send(answerTo(*request));
//         return 0;                                                   // its exit status
//     }, &error);
//     const auto answer = child->ask({{"cmd", "live"}});             // in the caller; none when it died
//
// start() forks: call it while the calling process has no other thread, since the child begins as a copy of
// the caller with only the calling thread in it. The child keeps none of the caller's descriptors but the
// standard ones and its pipes, is killed when the caller dies (so a crashed server leaves no process behind),
// and ends by _exit(): the static objects it was copied with are the caller's to destroy. The destructor
// closes the requests, which is the child's end of input, waits up to kQuitTimeout for it to end and kills
// it after that.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

namespace vorn::bench::scale {

/** One end of the two pipes: JSON objects, one a line. Not thread-safe. */
class JsonLines
{
public:
    JsonLines(std::FILE* in, std::FILE* out)
        : m_in(in)
        , m_out(out)
    {}

    bool send(const boost::json::object& message);
    /** The next object; none at the end of input. A line that is no JSON object comes as {"error": ...}. */
    std::optional<boost::json::object> receive();

private:
    std::FILE* m_in;
    std::FILE* m_out;
};

class ChildProcess
{
public:
    static constexpr std::chrono::seconds kQuitTimeout{20};

    /** Null on failure, with the reason in *error. `serve` runs in the child; its result is the exit status. */
    static std::unique_ptr<ChildProcess> start(const std::function<int(JsonLines& parent)>& serve, std::string* error);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    JsonLines& lines() { return m_lines; }
    /** Sends the request and reads the answer; none when the child is gone. */
    std::optional<boost::json::object> ask(const boost::json::object& request);

private:
    ChildProcess(pid_t pid, std::FILE* requests, std::FILE* answers);

    const pid_t m_pid;
    std::FILE* const m_requests;
    std::FILE* const m_answers;
    JsonLines m_lines;
};

} // namespace vorn::bench::scale
