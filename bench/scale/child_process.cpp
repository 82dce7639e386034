#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace vorn::bench::scale {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

// How often the end of the child is looked for while it quits.
constexpr auto kQuitPoll = std::chrono::milliseconds(10);
// Where the child's pipes go before every other descriptor it was copied with is closed.
constexpr int kChildRequestFd = 3;
constexpr int kChildAnswerFd = 4;

} // namespace

bool JsonLines::send(const json::object& message)
{
    const std::string line = json::serialize(message) + "\n";
    return std::fwrite(line.data(), 1, line.size(), m_out) == line.size() && std::fflush(m_out) == 0;
}

std::optional<json::object> JsonLines::receive()
{
    char* line = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = ::getline(&line, &capacity, m_in);
    if (length <= 0) {
        std::free(line);
        return std::nullopt;
    }
    const std::string text(line, static_cast<std::size_t>(line[length - 1] == '\n' ? length - 1 : length));
    std::free(line);
    boost::system::error_code error;
    json::value value = json::parse(text, error);
    if (error || !value.is_object())
        return json::object{{"error", "not a JSON object: " + text}};
    return std::move(value.get_object());
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::function<int(JsonLines& parent)>& serve,
                                                  std::string* error)
{
    int requestPipe[2];
    int answerPipe[2];
    if (::pipe2(requestPipe, O_CLOEXEC) != 0)
        return *error = "pipe2 failed", nullptr;
    if (::pipe2(answerPipe, O_CLOEXEC) != 0) {
        ::close(requestPipe[0]);
        ::close(requestPipe[1]);
        return *error = "pipe2 failed", nullptr;
    }
    std::fflush(nullptr); // The child must not write out what the caller has buffered.
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (const int fd : {requestPipe[0], requestPipe[1], answerPipe[0], answerPipe[1]})
            ::close(fd);
        return *error = "fork failed", nullptr;
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // Nothing to serve once the server process is gone.
        // Its own pipes only: a pipe of the caller's caller or of another child, held here, would keep the
        // other end from seeing its end of input.
        const int requestFd = ::fcntl(requestPipe[0], F_DUPFD, kChildAnswerFd + 1);
        const int answerFd = ::fcntl(answerPipe[1], F_DUPFD, kChildAnswerFd + 1);
        if (requestFd < 0 || answerFd < 0 || ::dup2(requestFd, kChildRequestFd) < 0 ||
            ::dup2(answerFd, kChildAnswerFd) < 0)
            ::_exit(1);
        ::close_range(kChildAnswerFd + 1, ~0U, 0);
        std::FILE* requests = ::fdopen(kChildRequestFd, "r");
        std::FILE* answers = ::fdopen(kChildAnswerFd, "w");
        if (!requests || !answers)
            ::_exit(1);
        int status = 1;
        try {
            JsonLines parent(requests, answers);
            status = serve(parent);
        } catch (const std::exception& exception) {
            JsonLines(requests, answers).send({{"error", std::string("the process failed: ") + exception.what()}});
        }
        std::fflush(answers);
        // Not exit(): the static objects of the process it was copied from are not this process's to destroy.
        ::_exit(status);
    }
    ::close(requestPipe[0]);
    ::close(answerPipe[1]);
    std::FILE* requests = ::fdopen(requestPipe[1], "w");
    std::FILE* answers = ::fdopen(answerPipe[0], "r");
    if (!requests || !answers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return *error = "fdopen failed", nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, requests, answers));
}

ChildProcess::ChildProcess(pid_t pid, std::FILE* requests, std::FILE* answers)
    : m_pid(pid)
    , m_requests(requests)
    , m_answers(answers)
    , m_lines(answers, requests)
{}

ChildProcess::~ChildProcess()
{
    std::fclose(m_requests); // The child's end of input: it quits.
    std::fclose(m_answers);
    const auto deadline = Clock::now() + kQuitTimeout;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kQuitPoll);
    }
}

std::optional<json::object> ChildProcess::ask(const json::object& request)
{
    if (!m_lines.send(request))
        return std::nullopt;
    return m_lines.receive();
}

} // namespace vorn::bench::scale
