#include "waypoint_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <vorn/testing/raw_pipe_client.h>
#include <vorn/testing/scoped_environment.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/monotonic_time.h>
#include <vorn/utils/named_pipe/named_pipe_socket.h>

#include <gtest/gtest.h>

#include "installation_test_support.h"

namespace vorn::vms::waypoint {
namespace {

using namespace std::chrono_literals;
using vorn::testing::ScopedEnvironment;
using vorn::testing::waitUntil;
using vorn::utils::FakeMonotonicTime;
using vorn::utils::monotonicTime;

TEST(WaypointProcessEnvironment, LibraryFoldersGoFirst)
{
    struct Row
    {
        const char* name;
        QStringList environment;
        QStringList expected;
    };
    const QStringList folders{"/v/lib", "/w/../lib/gstreamer-0.10"};
    const Row rows[] = {
        {"existing value",
         {"A=1", "LD_LIBRARY_PATH=/usr/x", "B=2"},
         {"A=1", "LD_LIBRARY_PATH=/v/lib:/w/../lib/gstreamer-0.10:/usr/x", "B=2"}},
        {"missing", {"A=1"}, {"A=1", "LD_LIBRARY_PATH=/v/lib:/w/../lib/gstreamer-0.10"}},
        // Only the variable itself: a name that merely ends in it is left alone.
        {"similar name first",
         {"MY_LD_LIBRARY_PATH=/m", "LD_LIBRARY_PATH=/u"},
         {"MY_LD_LIBRARY_PATH=/m", "LD_LIBRARY_PATH=/v/lib:/w/../lib/gstreamer-0.10:/u"}},
        {"similar name only",
         {"XLD_LIBRARY_PATH=/m"},
         {"XLD_LIBRARY_PATH=/m", "LD_LIBRARY_PATH=/v/lib:/w/../lib/gstreamer-0.10"}},
        // An empty value adds no empty folder (the loader would search the current folder).
        {"empty value", {"LD_LIBRARY_PATH="}, {"LD_LIBRARY_PATH=/v/lib:/w/../lib/gstreamer-0.10"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WaypointProcess::clientEnvironment(row.environment, folders), row.expected);
    }
}

// A child of the test that waits to be killed: the only real process a kill-timer test may end. It is
// reaped only when the object goes, so its pid stays reserved (as a zombie) while a kill timer might
// still name it.
class ChildProcess
{
public:
    ChildProcess()
        : m_pid(::fork())
    {
        if (m_pid == 0) {
            for (;;)
                ::pause();
        }
    }
    ~ChildProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    qint64 pid() const { return m_pid; }

    // Ended by SIGKILL (and not reaped).
    bool killed() const
    {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == m_pid && info.si_code == CLD_KILLED && info.si_status == SIGKILL;
    }

private:
    const pid_t m_pid;
};

// Process ids that no process has: the kernel hands out ids below 2^22 at most.
constexpr qint64 kNoProcess = qint64(1) << 22;

// A launcher process over an installation manager of an empty temporary home. Its kill timers run on a
// clock that stands still until a test advances it; the children outlive the launcher process, so no
// kill timer fires after a child's pid went back to the system.
class WaypointProcessTest : public ::testing::Test
{
protected:
    api::ResultType addKillTimer(WaypointProcess& process, qint64 pid, std::chrono::milliseconds timeout)
    {
        api::AddProcessKillTimerRequest request;
        request.pid = pid;
        request.timeoutMs = static_cast<quint32>(timeout.count());
        api::AddProcessKillTimerResponse response;
        const bool ok = process.addProcessKillTimer(request, response);
        EXPECT_EQ(ok, response.result == api::ResultType::ok);
        return response.result;
    }
    api::ResultType addKillTimer(qint64 pid, std::chrono::milliseconds timeout)
    {
        return addKillTimer(m_process, pid, timeout);
    }
    const ChildProcess& child() { return m_children.emplace_back(); }

    FakeMonotonicTime m_clock{monotonicTime()};
    QTemporaryDir m_root;
    const ScopedEnvironment m_home{"HOME", m_root.filePath("home").toUtf8()};
    const ScopedEnvironment m_compatibility{"VORN_INSTALLATION_ROOT", m_root.filePath("compat").toUtf8()};
    InstallationManager m_manager;
    std::deque<ChildProcess> m_children;
    WaypointProcess m_process{nullptr, &m_manager, StartupParameters{}};
};

TEST_F(WaypointProcessTest, KillTimersRefuseWhatIsNotOneOtherProcess)
{
    for (const qint64 pid : {qint64(0), qint64(-1), qint64(-5), qint64(::getpid()), qint64(1) << 40}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(addKillTimer(pid, 0ms), api::ResultType::otherError);
    }
}

TEST_F(WaypointProcessTest, StopCancelsKillTimersAndRefusesNewOnes)
{
    const ChildProcess& target = child();
    EXPECT_EQ(addKillTimer(target.pid(), 60000ms), api::ResultType::ok);
    EXPECT_EQ(addKillTimer(target.pid(), 100ms), api::ResultType::ok);
    EXPECT_EQ(addKillTimer(kNoProcess, 100ms), api::ResultType::ok);

    m_process.pleaseStop();
    m_process.pleaseStop(); // a second stop has nothing left to do
    // Nothing left that could fire.
    EXPECT_EQ(m_process.pendingTimerCount(), 0u);
    m_clock.advance(1h);
    EXPECT_FALSE(target.killed());
    EXPECT_EQ(addKillTimer(target.pid(), 0ms), api::ResultType::otherError);
}

// A new request for a process replaces its kill timer: only the last one kills, at its own time. A probe
// timer on another child shows when: timers fire in deadline order on one thread, so once the probe's
// kill happened every kill due before it has happened too.
TEST_F(WaypointProcessTest, ANewKillTimerForAProcessReplacesItsTimer)
{
    struct Row
    {
        const char* name;
        std::chrono::milliseconds first;
        std::chrono::milliseconds second;
        bool killedByTheProbe;
    };
    constexpr std::chrono::milliseconds kProbe = 100ms;
    const Row rows[] = {
        {"a later time-out replaces an earlier one", 50ms, 300ms, false},
        {"an earlier time-out replaces a later one", 300ms, 50ms, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChildProcess& target = child();
        const ChildProcess& probe = child();
        EXPECT_EQ(addKillTimer(target.pid(), row.first), api::ResultType::ok);
        EXPECT_EQ(addKillTimer(target.pid(), row.second), api::ResultType::ok);
        EXPECT_EQ(addKillTimer(probe.pid(), kProbe), api::ResultType::ok);
        // The replaced timer is gone from the timer manager too, not just disarmed.
        EXPECT_EQ(m_process.pendingTimerCount(), 2u);

        m_clock.advance(kProbe);
        ASSERT_TRUE(waitUntil([&] { return probe.killed(); }));
        if (row.killedByTheProbe)
            EXPECT_TRUE(waitUntil([&] { return target.killed(); }));
        else
            EXPECT_FALSE(target.killed());

        m_clock.advance(std::max(row.first, row.second));
        EXPECT_TRUE(waitUntil([&] { return target.killed(); }));
        EXPECT_TRUE(waitUntil([&] { return m_process.pendingTimerCount() == 0; }));
    }
}

TEST_F(WaypointProcessTest, PendingKillTimersAreBounded)
{
    struct Row
    {
        const char* name;
        std::size_t pending;
        api::ResultType expected;
    };
    const Row rows[] = {
        {"the last one within the limit", WaypointProcess::kMaxPendingKillTimers - 1, api::ResultType::ok},
        {"one past the limit", WaypointProcess::kMaxPendingKillTimers, api::ResultType::otherError},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WaypointProcess process(nullptr, &m_manager, StartupParameters{});
        for (std::size_t i = 0; i < row.pending; ++i)
            ASSERT_EQ(addKillTimer(process, kNoProcess + qint64(i), 60000ms), api::ResultType::ok);
        EXPECT_EQ(addKillTimer(process, kNoProcess + qint64(row.pending), 60000ms), row.expected);
        EXPECT_EQ(process.pendingTimerCount(), std::min(row.pending + 1, WaypointProcess::kMaxPendingKillTimers));
    }
}

// At the limit a replacement still takes the process's own slot, and a timer that fired gives its slot
// back.
TEST_F(WaypointProcessTest, AFreedKillTimerSlotIsUsableAgain)
{
    const ChildProcess& target = child();
    EXPECT_EQ(addKillTimer(target.pid(), 100ms), api::ResultType::ok);
    for (qint64 i = 1; i < qint64(WaypointProcess::kMaxPendingKillTimers); ++i)
        ASSERT_EQ(addKillTimer(kNoProcess + i, 60000ms), api::ResultType::ok);
    const qint64 newcomer = kNoProcess;
    EXPECT_EQ(addKillTimer(newcomer, 60000ms), api::ResultType::otherError);

    EXPECT_EQ(addKillTimer(kNoProcess + 1, 30000ms), api::ResultType::ok);
    EXPECT_EQ(addKillTimer(newcomer, 60000ms), api::ResultType::otherError);

    m_clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return target.killed(); }));
    EXPECT_EQ(addKillTimer(newcomer, 60000ms), api::ResultType::ok);
    // Full again, for every process without a pending timer, the one whose timer fired included.
    EXPECT_EQ(addKillTimer(kNoProcess + qint64(WaypointProcess::kMaxPendingKillTimers), 60000ms),
              api::ResultType::otherError);
    EXPECT_EQ(addKillTimer(target.pid(), 60000ms), api::ResultType::otherError);
    EXPECT_EQ(m_process.pendingTimerCount(), WaypointProcess::kMaxPendingKillTimers);
}

TEST_F(WaypointProcessTest, LaunchCommandOnLinux)
{
    const auto command =
        m_process.launchCommand("/opt/v/5.1/bin/../bin/velorin", vorn::utils::SoftwareVersion(5, 1), {"a", "b"});
    EXPECT_EQ(command.executable, "/opt/v/5.1/bin/velorin");
    EXPECT_EQ(command.workingDirectory, QDir::homePath());
    EXPECT_EQ(command.arguments, QStringList({"a", "b"}));
}

TEST_F(WaypointProcessTest, NothingInstalled)
{
    api::StartApplicationTask task;
    task.version = vorn::utils::SoftwareVersion(5, 1);
    api::Response response;
    EXPECT_FALSE(m_process.startApplication(task, response));
    EXPECT_EQ(response.result, api::ResultType::versionNotInstalled);

    api::InstallZipCheckStatus status;
    status.version = task.version;
    api::InstallZipCheckStatusResponse progress;
    EXPECT_FALSE(m_process.checkInstallationProgress(status, progress));
    EXPECT_EQ(progress.result, api::ResultType::versionNotInstalled);
}

// A launcher in quit mode that finds no other launcher serves the pipe for a moment and then returns.
// A client that comes in that moment asks for a background installation, whose free-space probe holds
// until the test lets it go: when run() returns, the server must have stopped (its handler done, no
// client accepted any more), and the installation must end before the launcher process is gone.
class WaypointProcessServingTest : public test::InstallationFixture
{
protected:
    std::string pipeName() const { return "waypoint-process-test-" + std::to_string(::getpid()); }
    std::string socketPath() const { return vorn::utils::namedPipePath(pipeName()); }
};

TEST_F(WaypointProcessServingTest, QuitModeStopsServingBeforeRunReturns)
{
    const QString zip = writePackage(clientPackage());
    std::atomic<bool> probing{false};
    std::atomic<bool> released{false};
    m_reserveSpace = [&](QFile& /*file*/, qint64 /*size*/) {
        probing = true;
        return waitUntil([&] { return released.load(); });
    };
    const auto manager = makeManager();
    const vorn::utils::SoftwareVersion version(5, 1, 4, 99);
    const std::string request =
        "startZipInstallation\n{\"version\":\"5.1.4.99\",\"zipFileName\":\"" + zip.toStdString() + "\"}";

    vorn::testing::RawPipeReply reply;
    std::thread client;
    {
        StartupParameters parameters;
        parameters.mode = StartupParameters::quit;
        WaypointProcess process(nullptr, manager.get(), parameters);
        process.setPipeNameForTests(QString::fromStdString(pipeName()));
        process.initChannels();
        process.setServingHookForTests([&] {
            client = std::thread([&] { reply = vorn::testing::rawPipeExchange(socketPath(), {request}); });
            EXPECT_TRUE(waitUntil([&] { return probing.load(); }));
        });
        EXPECT_EQ(process.run(), 0);

        // Nobody serves the pipe any more: a client that comes now is refused, not handled by a launcher
        // process about to go.
        EXPECT_FALSE(vorn::testing::rawPipeExchange(socketPath(), {"pingWaypoint\n{}"}).connected);
        client.join();
        EXPECT_EQ(reply.bytes, "ok\n\n");
        released = true;
    }
    // The destruction waited for the installation, which ended well.
    EXPECT_TRUE(manager->isVersionInstalled(version, /*strict*/ true));
}

// A launcher process in exec mode that serves on a thread of its own, from construction to destruction,
// as start-up runs it; the test stops it (a quit request or pleaseStop()) and then joins it.
class ServingLauncher
{
public:
    ServingLauncher(InstallationManager* manager, const std::string& pipeName,
                    std::function<void(WaypointProcess&)> configure = {})
        : m_thread([this, manager, pipeName, configure = std::move(configure)] {
            StartupParameters parameters;
            parameters.mode = StartupParameters::exec;
            WaypointProcess process(nullptr, manager, parameters);
            process.setPipeNameForTests(QString::fromStdString(pipeName));
            process.initChannels();
            if (configure)
                configure(process);
            process.setServingHookForTests([&] { m_process = &process; });
            m_result = process.run();
            m_process = nullptr;
        })
    {
        EXPECT_TRUE(waitUntil([&] { return m_process.load() != nullptr; }));
    }
    ~ServingLauncher() { join(); }

    // Callable while the launcher serves or stops, until join().
    WaypointProcess& process() { return *m_process.load(); }
    int join()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    std::atomic<WaypointProcess*> m_process{nullptr};
    int m_result = -1;
    std::thread m_thread;
};

// A FIFO as the package of a background installation: refused in the answer, and no worker waits in
// its opening (one would hold every later result query and the launcher's end).
TEST_F(WaypointProcessServingTest, AFifoPackageOfABackgroundInstallationIsRefusedAtOnce)
{
    const QString fifo = scratch("package.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto manager = makeManager();
    ServingLauncher launcher(manager.get(), pipeName());
    EXPECT_EQ(vorn::testing::rawPipeExchange(socketPath(), {"startZipInstallation\n{\"version\":\"5.1.4.99\","
                                                            "\"zipFileName\":\"" +
                                                            fifo.toStdString() + "\"}"})
                  .bytes,
              "ioError\n\n");
    // No installation runs, none has a result to tell.
    EXPECT_EQ(vorn::testing::rawPipeExchange(socketPath(), {"checkZipProgress\n{\"version\":\"5.1.4.99\"}"}).bytes,
              "versionNotInstalled\n{\"extracted\":\"0\",\"total\":\"0\"}\n");
    EXPECT_EQ(vorn::testing::rawPipeExchange(socketPath(), {"quit\n"}).bytes, "ok\n\n");
    EXPECT_EQ(launcher.join(), 0);
}

// An installation that holds (its free-space probe waits until the test lets it go) cannot keep a stop
// from ending the launcher: the stop deadline ends it while the installation still holds. Its grace is 0
// here, so what is checked is that every way of stopping arms it, and that it ends what the teardown
// would wait for.
TEST_F(WaypointProcessServingTest, AnInstallationThatHoldsCannotKeepAStopFromEndingTheLauncher)
{
    const QString zip = writePackage(clientPackage());
    struct Row
    {
        const char* name;
        const char* channel;
        const char* version;
        bool stopByQuitRequest;
    };
    const Row rows[] = {
        // The quit request could not even be read: the task server's thread is the one held.
        {"\"installZip\" holds the task server's thread; a console event stops", "installZip", "5.1.4.98", false},
        {"a background installation holds the teardown; a quit request stops", "startZipInstallation", "5.1.4.99",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> probing{false};
        std::atomic<bool> released{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> releasedWhenEnded{true};
        m_reserveSpace = [&](QFile& /*file*/, qint64 /*size*/) {
            probing = true;
            return waitUntil([&] { return released.load(); });
        };
        const auto manager = makeManager();
        ServingLauncher launcher(manager.get(), pipeName(), [&](WaypointProcess& process) {
            process.setStopDeadline(0ms, [&] {
                releasedWhenEnded = released.load();
                ended = true;
            });
        });
        const std::string request = std::string(row.channel) + "\n{\"version\":\"" + row.version +
                                    "\",\"zipFileName\":\"" + zip.toStdString() + "\"}";
        std::jthread client([&] { vorn::testing::rawPipeExchange(socketPath(), {request}); });
        EXPECT_TRUE(waitUntil([&] { return probing.load(); }));

        if (row.stopByQuitRequest)
            EXPECT_EQ(vorn::testing::rawPipeExchange(socketPath(), {"quit\n"}).bytes, "ok\n\n");
        else
            launcher.process().pleaseStop();
        EXPECT_TRUE(waitUntil([&] { return ended.load(); })) << "the stop waits for the installation";
        EXPECT_FALSE(releasedWhenEnded.load());

        released = true;
        client.join();
        EXPECT_EQ(launcher.join(), 0);
    }
}

} // namespace
} // namespace vorn::vms::waypoint
