// vorn::vms::waypoint::startDetached: starts a client process that outlives the launcher.
//
//     std::optional<QProcessEnvironment> environment;   // none (or an empty one): the launcher's own
//     if (!startDetached(program, arguments, workingFolder, environment))
//         ...;                                           // the program could not be run
//
// The process runs in a session of its own and is not the launcher's child: the launcher never waits for it,
// and it leaves nothing to reap when it ends. True once the program runs (its exec succeeded); a program
// that is missing or cannot be run is false. A working folder that cannot be entered leaves the process in
// the launcher's, as a detached start always did.
//
// Why not a library's detached start: the launcher starts clients while its other threads run (the pipe
// server, the timers, the console watcher), and a child of such a process may only make system calls until
// its exec. A start that allocates there (Qt's builds its argument list in the child) can wait for ever on an
// allocator lock that another thread held at the fork, and then the launcher waits for ever for the exec.
// Here everything the children need is made before the fork; they only make system calls.
#pragma once

#include <optional>

#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace vorn::vms::waypoint {

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const std::optional<QProcessEnvironment>& environment);

} // namespace vorn::vms::waypoint
