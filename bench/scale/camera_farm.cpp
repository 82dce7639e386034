/*
 * Runs a farm of scale cameras in a child process and drives it from the parent over JSON lines.
 * CameraFarm::start launches serveCameras, which makes the cameras, sends one "camera" line for
 * each and then "ready", and after that answers "live", "receivers", "push" and "quit" requests in
 * turn. A push request spreads numbered pushes over the push loops through one Schedule per loop,
 * and each Schedule starts a push when it is due. PushRun gathers the outcomes from the loops' and
 * cameras' threads, and pushAll sends them back as one character per push, which CameraFarm::push
 * decodes.
 */
#include "camera_farm.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include "loop_threads.h"
#include "process_figures.h"

namespace vorn::bench::scale {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using Outcome = PushResult::Outcome;

namespace {

// The time the push loops get before the first push is due.
constexpr auto kPushLead = std::chrono::milliseconds(20);
// After the last push was due: a push whose camera has not said by then how it went failed. A camera's own
// time-out (an HTTP camera waits 5 s for an answer) ends its pushes long before.
constexpr auto kPushGrace = std::chrono::seconds(30);
// How the outcomes travel: a character each.
constexpr char kFirstOutcome = '0';
// The descriptors the camera process keeps beside its cameras' push connections: its own, and each camera's
// (the listening socket of its own server, the connections of the agent's requests).
constexpr std::size_t kDescriptorsOfTheProcess = 64;
constexpr std::size_t kDescriptorsPerCamera = 8;

std::string text(const json::object& object, std::string_view key)
{
    // A missing key and a value that is not a string both give an empty string, so cameraFrom
    // never throws on a short description.
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

json::object describe(const CameraDescription& camera)
{
    // Settings travel as an array of [name, value] pairs, which keeps their order and any
    // duplicate names.
    json::array settings;
    for (const auto& [name, value] : camera.settings)
        settings.push_back(json::array{json::string(name), json::string(value)});
    return {{"vendor", camera.vendor}, {"model", camera.model},       {"url", camera.url},
            {"login", camera.login},   {"password", camera.password}, {"settings", std::move(settings)}};
}

CameraDescription cameraFrom(const json::object& object)
{
    CameraDescription camera{.vendor = text(object, "vendor"),
                             .model = text(object, "model"),
                             .url = text(object, "url"),
                             .login = text(object, "login"),
                             .password = text(object, "password"),
                             .settings = {}};
    if (const auto* settings = object.if_contains("settings"); settings && settings->is_array()) {
        for (const json::value& setting : settings->get_array()) {
            const json::array* pair = setting.if_array();
            // An entry that is not exactly two strings is dropped, and the other settings are
            // still read.
            if (pair && pair->size() == 2 && (*pair)[0].is_string() && (*pair)[1].is_string())
                camera.settings.emplace_back((*pair)[0].get_string(), (*pair)[1].get_string());
        }
    }
    return camera;
}

Clock::duration dueOffset(double perSecond, std::size_t k)
{
    return std::chrono::nanoseconds(dueOffsetNs(perSecond, k));
}

// What the pushes of one request came to, written from the loops' threads and the cameras' own.
struct PushRun
{
    // This marks an outcome that no camera has reported yet. pushAll leaves such a push as failed.
    static constexpr std::uint8_t kPending = 0xff;

    explicit PushRun(std::size_t count)
        : outcomes(count)
        , lateNs(count)
        , pending(count)
    {
        for (std::size_t k = 0; k < count; ++k) {
            outcomes[k].store(kPending, std::memory_order_relaxed);
            lateNs[k].store(-1, std::memory_order_relaxed);
        }
    }

    // The outcome is stored before the lock is taken, but pending only drops under the lock. A
    // reader that sees pending reach zero through the mutex therefore also sees every outcome.
    void done(std::size_t k, PushResult result)
    {
        outcomes[k].store(static_cast<std::uint8_t>(result.outcome), std::memory_order_relaxed);
        const std::lock_guard lock(mutex);
        if (result.outcome == Outcome::cutByLimit)
            ++limits[result.error];
        if (result.waited)
            ++waited;
        // When the last push reports, the waiter in pushAll wakes before its deadline.
        if (--pending == 0)
            allDone.notify_all();
    }

    std::vector<std::atomic<std::uint8_t>> outcomes;
    std::vector<std::atomic<std::int64_t>> lateNs; //< How late each push started; -1 until it has.
    std::mutex mutex;                              //< Guards the members below.
    std::condition_variable allDone;
    std::size_t pending;
    std::map<int, std::size_t> limits; //< By errno.
    std::size_t waited = 0;
};

// The pushes of one loop's cameras, each started when it is due: a timer to the next due one, then every
// push that is due by then.
class Schedule : public std::enable_shared_from_this<Schedule>
{
public:
    Schedule(asio::io_context& loop, std::vector<std::unique_ptr<ScaleCamera>>& cameras, std::shared_ptr<PushRun> run,
             Clock::time_point start, double perSecond, std::vector<std::size_t> sequences)
        : m_timer(loop)
        , m_cameras(cameras)
        , m_run(std::move(run))
        , m_start(start)
        , m_perSecond(perSecond)
        , m_sequences(std::move(sequences))
    {}

    // Each call walks this loop's pushes in order. It stops at the first one not yet due and arms
    // the timer for it without advancing m_next, so the timer's call resumes at that same push.
    void next()
    {
        Clock::time_point now = Clock::now();
        for (; m_next < m_sequences.size(); ++m_next) {
            const std::size_t k = m_sequences[m_next];
            const Clock::time_point due = m_start + dueOffset(m_perSecond, k);
            if (due > now) {
                m_timer.expires_at(due);
                // The handler holds a shared pointer to the Schedule, which keeps it alive between
                // waits. A cancelled or failed wait ends the schedule quietly.
                m_timer.async_wait([self = shared_from_this()](boost::system::error_code error) {
                    if (!error)
                        self->next();
                });
                return;
            }
            // The lateness is measured against the time read after the previous push started. With
            // pushes 100 µs apart, a push that is held up by slow earlier pushes shows that delay
            // here.
            m_run->lateNs[k].store((now - due) / std::chrono::nanoseconds(1), std::memory_order_relaxed);
            m_cameras[k % m_cameras.size()]->push(static_cast<std::uint32_t>(k),
                                                  [run = m_run, k](PushResult result) { run->done(k, result); });
            // The clock is read again after each push so that the next push's lateness includes
            // the time this push's start took.
            now = Clock::now();
        }
    }

private:
    asio::steady_timer m_timer;
    std::vector<std::unique_ptr<ScaleCamera>>& m_cameras;
    const std::shared_ptr<PushRun> m_run;
    const Clock::time_point m_start;
    const double m_perSecond;
    const std::vector<std::size_t> m_sequences;
    std::size_t m_next = 0;
};

json::object pushAll(std::vector<std::unique_ptr<ScaleCamera>>& cameras, LoopThreads& loops, double perSecond,
                     std::size_t count)
{
    auto run = std::make_shared<PushRun>(count);
    const Clock::time_point start = Clock::now() + kPushLead;
    std::vector<std::vector<std::size_t>> sequences(loops.size());
    // The loop is chosen as (k % cameras) % loops, and serveCameras seats camera i on loop i %
    // loops. Every push is therefore started on its own camera's loop. For example, with 10
    // cameras and 4 loops, push 13 goes to camera 3, and camera 3 sits on loop 3.
    for (std::size_t k = 0; k < count; ++k)
        sequences[(k % cameras.size()) % loops.size()].push_back(k);
    for (std::size_t l = 0; l < loops.size(); ++l) {
        auto schedule =
            std::make_shared<Schedule>(loops.at(l), cameras, run, start, perSecond, std::move(sequences[l]));
        asio::post(loops.at(l), [schedule] { schedule->next(); });
    }

    // Every push starts out as failed. Only pushes that reported before the deadline are
    // overwritten, so a push still running at the grace's end counts as failed.
    std::string outcomes(count, static_cast<char>(kFirstOutcome + static_cast<int>(Outcome::failed)));
    json::object limits;
    {
        std::unique_lock lock(run->mutex);
        // dueOffset(count) is the due time one step past the last push. The grace of kPushGrace is
        // counted from that point.
        const auto deadline = start + dueOffset(perSecond, count) + kPushGrace;
        // The wait ends either when every push has reported or at the deadline. Pushes that report
        // after pushAll returns still write into the PushRun, which their callbacks keep alive.
        run->allDone.wait_until(lock, deadline, [&] { return run->pending == 0; });
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t outcome = run->outcomes[k].load(std::memory_order_relaxed);
            if (outcome != PushRun::kPending)
                outcomes[k] = static_cast<char>(kFirstOutcome + outcome);
        }
        for (const auto& [error, pushes] : run->limits)
            limits[errnoName(error)] = pushes;
    }
    std::vector<std::int64_t> late;
    late.reserve(count);
    for (const auto& ns : run->lateNs) {
        // Only pushes that started are included. A schedule cut short leaves -1 for the rest, and
        // those are skipped.
        if (const std::int64_t started = ns.load(std::memory_order_relaxed); started >= 0)
            late.push_back(started);
    }
    std::sort(late.begin(), late.end());
    // The 99th percentile is read at index size*99/100, capped at the last element. For example,
    // 1000 starts give index 990, and a single start gives index 0.
    const std::int64_t lateP99 = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 99 / 100)];
    // startNs is the steady clock's count, so it can be compared only with the same machine's
    // steady clock.
    return {{"startNs", start.time_since_epoch() / std::chrono::nanoseconds(1)},
            {"perSecond", perSecond},
            {"outcomes", std::move(outcomes)},
            {"limits", std::move(limits)},
            {"waited", run->waited},
            {"lateP99Ns", lateP99},
            {"lateMaxNs", late.empty() ? 0 : late.back()}};
}

// The camera process: makes the cameras, then answers requests until "quit" or the end of its input.
int serveCameras(const ScaleScenario& scenario, std::size_t count, JsonLines& parent)
{
    ::prctl(PR_SET_TIMERSLACK, 1UL); // Pushes 100 µs apart need timers that end on time.
    int status = 0;
    LoopThreads loops(CameraFarm::kPushLoops);
    std::vector<std::unique_ptr<ScaleCamera>> cameras;
    const std::size_t descriptors = openFileLimit();
    const std::size_t kept = kDescriptorsOfTheProcess + kDescriptorsPerCamera * count;
    // Each camera gets an equal part of the descriptors left after the process's own and the
    // cameras' fixed ones. For example, a limit of 65 536 with 1000 cameras keeps 64 + 8000 and
    // gives each camera 57. If there is no room left, each camera gets 1.
    const std::size_t share = descriptors > kept ? (descriptors - kept) / std::max<std::size_t>(count, 1) : 1;
    try {
        cameras.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            cameras.push_back(scenario.makeCamera(
                CameraSeat{i, cameraHost(i), &loops.at(i % loops.size()), std::max<std::size_t>(share, 1)}));
        }
    } catch (const std::exception& exception) {
        // If any camera throws, the parent gets a single error line in place of "ready", and start
        // reports it.
        parent.send({{"error", std::string("cannot make the cameras: ") + exception.what()}});
        return 1;
    }
    for (const auto& camera : cameras)
        parent.send({{"camera", describe(camera->description())}});
    parent.send({{"ready", cameras.size()}});

    // When the input ends without "quit", the loop ends with status 0.
    while (const std::optional<json::object> request = parent.receive()) {
        const std::string command = text(*request, "cmd");
        if (command == "live") {
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(request->at("timeoutMs").to_number<std::int64_t>());
            std::size_t live = 0;
            // All cameras share one deadline, so the total wait is bounded by timeoutMs and not by
            // timeoutMs times the number of cameras.
            for (const auto& camera : cameras)
                live += camera->waitUntilLive(deadline) ? 1 : 0;
            parent.send({{"live", live}});
        } else if (command == "receivers") {
            json::array receivers;
            for (const auto& camera : cameras) {
                const auto [host, port] = camera->receiver();
                receivers.push_back(json::array{json::string(host), port});
            }
            parent.send({{"receivers", std::move(receivers)}});
        } else if (command == "push") {
            parent.send(pushAll(cameras, loops, request->at("perSecond").to_number<double>(),
                                request->at("count").to_number<std::size_t>()));
        } else if (command == "quit") {
            break;
        } else {
            // An unknown request is answered with an error and ends the process with status 1.
            parent.send({{"error", "unknown request: " + json::serialize(*request)}});
            status = 1;
            break;
        }
    }
    loops.stop(); // Before the cameras that their pushes started from.
    return status;
}

} // namespace

std::string cameraHost(std::size_t index)
{
    // 250 to a third byte, so that no address ends in 0 or 255.
    constexpr std::size_t kHostsPerBlock = 250;
    return "127.10." + std::to_string(index / kHostsPerBlock) + "." + std::to_string(index % kHostsPerBlock + 1);
}

std::size_t CameraFarm::Pushes::count(PushResult::Outcome outcome) const
{
    return static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), outcome));
}

std::unique_ptr<CameraFarm> CameraFarm::start(const ScaleScenario& scenario, std::size_t cameraCount,
                                              std::string* error)
{
    std::unique_ptr<ChildProcess> process =
        ChildProcess::start([&](JsonLines& parent) { return serveCameras(scenario, cameraCount, parent); }, error);
    if (!process)
        return nullptr;
    std::unique_ptr<CameraFarm> farm(new CameraFarm(std::move(process)));
    // The child's lines arrive in the order serveCameras sends them. Each camera line adds a
    // description, and the first "ready" line hands back the farm.
    while (const std::optional<json::object> answer = farm->m_process->lines().receive()) {
        if (const auto* camera = answer->if_contains("camera"); camera && camera->is_object()) {
            farm->m_cameras.push_back(cameraFrom(camera->get_object()));
        } else if (answer->contains("ready")) {
            return farm;
        } else {
            // Any other line, such as the child's error line, ends the start. The comma expression
            // sets the message and then returns null.
            return *error = "the camera process said: " + json::serialize(*answer), nullptr;
        }
    }
    *error = "the camera process ended before its cameras were ready";
    return nullptr;
}

std::size_t CameraFarm::waitUntilLive(Deadline deadline)
{
    // Only the remaining time crosses the pipe, clamped at zero once the deadline has passed, and
    // the child rebuilds the deadline on its own clock.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto answer = m_process->ask({{"cmd", "live"}, {"timeoutMs", std::max<std::int64_t>(timeout.count(), 0)}});
    const json::value* live = answer ? answer->if_contains("live") : nullptr;
    // If there is no answer, the result is zero live cameras.
    return live ? live->to_number<std::size_t>() : 0;
}

std::vector<std::pair<std::string, std::uint16_t>> CameraFarm::receivers()
{
    std::vector<std::pair<std::string, std::uint16_t>> result;
    const auto answer = m_process->ask({{"cmd", "receivers"}});
    const json::value* receivers = answer ? answer->if_contains("receivers") : nullptr;
    // If there is no answer, or the answer is not a list, the result is an empty list.
    if (!receivers || !receivers->is_array())
        return result;
    for (const json::value& receiver : receivers->get_array()) {
        const json::array& pair = receiver.as_array();
        result.emplace_back(pair.at(0).as_string(), pair.at(1).to_number<std::uint16_t>());
    }
    return result;
}

std::optional<CameraFarm::Pushes> CameraFarm::push(double perSecond, std::size_t count)
{
    const auto answer = m_process->ask({{"cmd", "push"}, {"perSecond", perSecond}, {"count", count}});
    // An error line or a missing answer gives nullopt, not an empty set of pushes.
    if (!answer || !answer->contains("outcomes"))
        return std::nullopt;
    Pushes pushes;
    pushes.startNs = answer->at("startNs").to_number<std::int64_t>();
    pushes.perSecond = answer->at("perSecond").to_number<double>();
    for (const char outcome : answer->at("outcomes").as_string())
        pushes.outcomes.push_back(static_cast<Outcome>(outcome - kFirstOutcome));
    for (const auto& [name, pushesCut] : answer->at("limits").as_object())
        pushes.limits[std::string(name)] = pushesCut.to_number<std::size_t>();
    pushes.waited = answer->at("waited").to_number<std::size_t>();
    pushes.lateP99Ns = answer->at("lateP99Ns").to_number<std::int64_t>();
    pushes.lateMaxNs = answer->at("lateMaxNs").to_number<std::int64_t>();
    return pushes;
}

} // namespace vorn::bench::scale
