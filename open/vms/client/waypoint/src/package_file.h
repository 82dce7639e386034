// packageFileProblem(): whether a package path names a regular file, found out without opening it.
//
// A client names the package by its path. Opening a FIFO that nobody writes blocks the opening thread
// until a writer comes, and a device may be read without end; so a path is looked at (stat(), which
// follows links as the opening does) before anything opens it, and what is not a regular file is
// refused at once. A path that cannot be looked at (missing, not reachable) is left to the opening,
// which fails on it at once as well, with the reason it reports for any unreadable package:
//
//     if (const QString problem = packageFileProblem(zipFileName); !problem.isEmpty())
//         return refuse(problem);   // "not a regular file (a FIFO)"
#pragma once

#include <QtCore/QString>

namespace vorn::vms::waypoint {

// Why the path cannot be a package although it names something; empty for a regular file (through links)
// and for a path that names nothing the process can look at.
QString packageFileProblem(const QString& path);

} // namespace vorn::vms::waypoint
