#include "home_folder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace vorn::vms::waypoint {

namespace {

// A folder the launcher may keep its files below: absolute, and not the filesystem root.
QString usableHome(const QByteArray& path)
{
    const QString folder = QFile::decodeName(path);
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return {};
    // "/..", "//" or a link to the root are the root too; a folder that does not exist yet is taken as written.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if ((canonical.isEmpty() ? QDir::cleanPath(folder) : canonical) == QDir::rootPath())
        return {};
    return folder;
}

} // namespace

QString homeFolder(const QByteArray& homeVariable, const std::function<QByteArray()>& databaseHome)
{
    if (const QString home = usableHome(homeVariable); !home.isEmpty())
        return home;
    return usableHome(databaseHome());
}

} // namespace vorn::vms::waypoint
