// waypoint, the application launcher: names the application, guards the single instance, reads the
// command line and sets up logging, scans the installed client versions, and runs the launcher process
// until a quit request or a console control event (SIGINT, SIGTERM, SIGHUP) stops it.
//
// Exit code: 1 in quit mode when the running launcher accepted the quit request; 2 when it does not start
// (no home folder), with the reason on stderr; 3 when it should serve the pipe and cannot
// (WaypointProcess::kExitCannotServe), with the reason on stderr and in the log; else 0, also when a stop had
// to end the launcher without waiting for a hung installation. A --log-level that is no level is warned of
// on stderr and start-up goes on.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStringList>

#include <unistd.h>

#include <qtsinglecoreapplication.h>
#include <vorn/branding.h>
#include <vorn/build_info.h>
#include <vorn/utils/thread/long_runnable.h>
#include <vorn/utils/timer_manager.h>
#include <vorn/utils/user_database.h>

#include "command_line.h"
#include "console_control_watcher.h"
#include "console_ctrl_handler.h"
#include "home_folder.h"
#include "installation_manager.h"
#include "waypoint_process.h"

namespace {

using namespace std::chrono_literals;

// How often quit mode looks whether the other launcher has gone, and how long it waits at most: a
// launcher that accepted the quit but hangs in its shutdown must not keep this one forever.
constexpr auto kQuitPollInterval = 100ms;
constexpr auto kQuitWaitLimit = 30s;
// How long a stopping launcher may wait for a request or an installation that still runs: enough for an
// installation's last files and its move into place, and well within the wait of a launcher in quit mode.
// What is cut off is a staging folder that the next installation of the version clears.
constexpr auto kStopGrace = 10s;

// The exit code when the launcher does not start; the launcher process gives the others.
constexpr int kExitRefused = 2;

int refuse(const QString& reason)
{
    std::fprintf(stderr, "waypoint: %s\n", reason.toLocal8Bit().constData());
    return kExitRefused;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vorn::vms::waypoint;

    // Before anything is read or written: without a home folder the log and the installations would land
    // at the filesystem root.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const QString warning = commandLineWarning(arguments); !warning.isEmpty())
        std::fprintf(stderr, "waypoint: %s\n", warning.toLocal8Bit().constData());
    const QString home =
        homeFolder(qgetenv("HOME"), [] { return QByteArray::fromStdString(vorn::utils::userDatabaseHome()); });
    if (home.isEmpty()) {
        return refuse(QStringLiteral("no home folder: HOME is not set (or is not an absolute folder other than the "
                                     "filesystem root) and the user database has none for user id %1")
                          .arg(::geteuid()));
    }
    qputenv("HOME", QFile::encodeName(home));

    QCoreApplication::setOrganizationName(vorn::branding::company());
    QCoreApplication::setApplicationName(vorn::branding::waypointInternalName());
    QCoreApplication::setApplicationVersion(vorn::build_info::vmsVersion());

    // The process-wide pool of long-running threads (task server) exists from here to the end.
    VnLongRunnablePool& pool = VnLongRunnablePool::instance();
    auto app = std::make_unique<QtSingleCoreApplication>(vorn::branding::waypointInternalName(), argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                vorn::branding::company(), vorn::branding::waypointInternalName());
    auto parameters = std::make_unique<StartupParameters>(parseCommandLineParameters());
    auto installationManager = std::make_unique<InstallationManager>();
    auto timerManager = std::make_unique<vorn::utils::TimerManager>();
    auto process = std::make_unique<WaypointProcess>(settings.get(), installationManager.get(), *parameters);

    // A stop that outlasts its grace ends the process there. Nothing is flushed or destroyed on that way
    // out: the log writes each line through, and the socket file and instance lock it leaves are taken
    // over as stale by the next launcher.
    process->setStopDeadline(kStopGrace, [] { std::_Exit(0); });
    // The watcher lives to the end, so a signal during the teardown is handled (as nothing) instead of
    // ending the process half-way.
    setConsoleControlTarget(process.get());
    const ConsoleControlWatcher watcher([](int signal) { consoleCtrlHandler(signal); });
    process->initChannels();
    const int result = process->run();
    if (result == WaypointProcess::kExitCannotServe)
        std::fprintf(stderr, "waypoint: %s\n", process->cannotServeReason().toLocal8Bit().constData());
    // From here on a console control event does nothing: the launcher process is about to go.
    setConsoleControlTarget(nullptr);

    // Wait for the other instance only when it accepted the quit; it had no reason to go otherwise.
    if (parameters->mode == StartupParameters::quit) {
        if (result == 1) {
            const auto deadline = std::chrono::steady_clock::now() + kQuitWaitLimit;
            while (app->isRunning() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(kQuitPollInterval);
        }
        std::this_thread::sleep_for(kQuitPollInterval);
    }

    process.reset();
    timerManager.reset();
    installationManager.reset();
    parameters.reset();
    settings.reset();
    app.reset();
    pool.stopAll();
    return result;
}
