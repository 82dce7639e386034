#include "home_folder.h"

#include <cerrno>
#include <vector>

#include <pwd.h>
#include <unistd.h>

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

QByteArray userDatabaseHome()
{
    // An entry holds a few short texts; a database that needs more room than this for one has none.
    constexpr std::size_t kMaxEntrySize = 1024 * 1024;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kMaxEntrySize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return {};
        return QByteArray(found->pw_dir);
    }
}

QString homeFolder(const QByteArray& homeVariable, const std::function<QByteArray()>& databaseHome)
{
    if (const QString home = usableHome(homeVariable); !home.isEmpty())
        return home;
    return usableHome(databaseHome());
}

} // namespace vorn::vms::waypoint
