/*
 * Uses stat() to tell whether a path that exists is something other than a regular file, and if so
 * returns a short reason naming its kind; kindOf() reads that kind from the mode bits.
 */
#include "package_file.h"

#include <sys/stat.h>

#include <QtCore/QFile>

namespace vorn::vms::waypoint {

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("of an unknown kind");
}

} // namespace

QString packageFileProblem(const QString& path)
{
    struct stat info
    {
    };
    // An empty path never reaches stat(). Both an empty path and a failed stat() return the same
    // empty result as a regular file.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("not a regular file (%1)").arg(kindOf(info.st_mode));
    return {};
}

} // namespace vorn::vms::waypoint
