// The user's home folder for the launcher, which keeps its log and the installed clients below it.
//
// It is $HOME when that names an absolute folder other than the filesystem root; otherwise the home folder
// of the user's entry in the system's user database, under the same rule; otherwise there is none, and
// main() refuses to start rather than write at the filesystem root (where Qt's home location falls back
// to without $HOME). main() sets $HOME to the folder found, so that Qt's locations and the clients the
// launcher starts all see the same one:
//
//     const QString home = homeFolder(qgetenv("HOME"), [] {
//         return QByteArray::fromStdString(vorn::utils::userDatabaseHome());   // <vorn/utils/user_database.h>
//     });
//     if (home.isEmpty())
//         return refuse("no home folder");
//     qputenv("HOME", QFile::encodeName(home));
#pragma once

#include <functional>

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vorn::vms::waypoint {

/**
 * The launcher's home folder from the value of $HOME (empty when unset) and, only when that is no home,
 * the user database's; empty when neither names an absolute folder other than the root.
 */
QString homeFolder(const QByteArray& homeVariable, const std::function<QByteArray()>& databaseHome);

} // namespace vorn::vms::waypoint
