#include "installation_info.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>

#include <vorn/branding.h>
#include <vorn/build_info.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>

namespace vorn::vms::waypoint {

namespace {

const QString kBuildInfoFileName = QStringLiteral("build_info.txt");
const QString kPropertiesFileName = QStringLiteral("properties.ini");
const QString kLastExecutionKey = QStringLiteral("stats/lastExecutionDateTime");

bool isLargerThanInfoFiles(qint64 size)
{
    return size > InstallationInfo::kMaxInfoFileSize;
}

// One line for a folder that is passed over for the size of one of its files.
void logOversizedFile(const QString& folder, const QString& fileName)
{
    VN_LOG(3, typeid(InstallationInfo), "Installation %1 passed over: %2 holds more than %3 bytes",
           vorn::log_support::peerLogText(folder), fileName, InstallationInfo::kMaxInfoFileSize);
}

} // namespace

qint64 systemClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

InstallationInfo::InstallationInfo(QString rootPath, bool removable, WallClock clock)
    : m_removable(removable)
    , m_rootPath(std::move(rootPath))
    , m_clock(clock ? std::move(clock) : WallClock(&systemClockMs))
{}

QString InstallationInfo::clientExecutableRelativePath()
{
    const QString name = vorn::branding::desktopClientLauncherName();
    if constexpr (vorn::build_info::isLinux())
        return QStringLiteral("bin/") + name;
    if constexpr (vorn::build_info::isMacOsX())
        return QStringLiteral("Contents/MacOS/") + name;
    return name;
}

InstallationInfo::BuildInfo InstallationInfo::parseBuildInfo(const QByteArray& text)
{
    BuildInfo result;
    // One line at a time: what reading the file holds is its text and one line. A line feed is never
    // part of a longer UTF-8 sequence, so decoding each line is decoding the whole text.
    for (int start = 0; start < text.size();) {
        int end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QString line = QString::fromUtf8(text.constData() + start, end - start).trimmed();
        start = end + 1;
        // The key ends at the last equals sign of the line.
        const int separator = line.lastIndexOf(QLatin1Char('='));
        if (separator < 0)
            continue;
        const QString key = line.left(separator).trimmed();
        const QString value = line.mid(separator + 1).trimmed();
        if (key == QLatin1String("protoVersion")) {
            bool ok = false;
            const int number = value.toInt(&ok, 10);
            result.protoVersion = ok ? number : 0;
        } else if (key == QLatin1String("version")) {
            result.version = vorn::utils::SoftwareVersion(value);
        }
    }
    return result;
}

QSharedPointer<InstallationInfo> InstallationInfo::fromDirectory(const QString& path, bool removable, WallClock clock)
{
    QSharedPointer<InstallationInfo> info(new InstallationInfo(path, removable, std::move(clock)));
    const QDir dir(path);
    const QString executable = clientExecutableRelativePath();
    if (!QFileInfo::exists(dir.filePath(executable)))
        return {};
    info->m_executableRelativePath = executable;

    QFile buildInfo(dir.filePath(kBuildInfoFileName));
    if (buildInfo.exists() && buildInfo.open(QIODevice::ReadOnly)) {
        // One byte past the bound tells a file that is too large, whatever its size says meanwhile.
        const QByteArray text = buildInfo.read(kMaxInfoFileSize + 1);
        if (isLargerThanInfoFiles(text.size())) {
            logOversizedFile(path, kBuildInfoFileName);
            return {};
        }
        const BuildInfo parsed = parseBuildInfo(text);
        info->m_version = parsed.version;
        info->m_protoVersion = parsed.protoVersion;
    }

    const QString propertiesPath = dir.filePath(kPropertiesFileName);
    if (isLargerThanInfoFiles(QFileInfo(propertiesPath).size())) {
        logOversizedFile(path, kPropertiesFileName);
        return {};
    }
    if (QFileInfo::exists(propertiesPath)) {
        const QSettings properties(propertiesPath, QSettings::IniFormat);
        info->m_lastExecutionTime.store(properties.value(kLastExecutionKey).toLongLong(), std::memory_order_release);
    }
    // A newly found installation counts as used at the moment it was first seen.
    if (info->lastExecutionTime() == 0)
        info->storeLastExecutionTime(info->m_clock());

    if (dir.exists(QStringLiteral("lib")))
        info->m_libraryRelativePath = QStringLiteral("lib");
    else if (dir.exists(QStringLiteral("../lib")))
        info->m_libraryRelativePath = QStringLiteral("../lib");
    return info;
}

QString InstallationInfo::executableFilePath() const
{
    if (m_executableRelativePath.isEmpty())
        return QString();
    return m_rootPath + QLatin1Char('/') + m_executableRelativePath;
}

QString InstallationInfo::executableDirPath() const
{
    const QString file = executableFilePath();
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString InstallationInfo::libraryPath() const
{
    if (m_libraryRelativePath.isEmpty())
        return QString();
    return m_rootPath + QLatin1Char('/') + m_libraryRelativePath;
}

bool InstallationInfo::exists() const
{
    return !m_executableRelativePath.isEmpty() && QFileInfo::exists(executableFilePath());
}

void InstallationInfo::updateLastExecutionTime()
{
    storeLastExecutionTime(m_clock());
}

void InstallationInfo::storeLastExecutionTime(qint64 time)
{
    m_lastExecutionTime.store(time, std::memory_order_release);
    const QString path = QDir(m_rootPath).absoluteFilePath(kPropertiesFileName);
    // Settings are read before they are written: a file that grew since the folder was read stays unread.
    if (isLargerThanInfoFiles(QFileInfo(path).size()))
        return;
    QSettings properties(path, QSettings::IniFormat);
    properties.setValue(kLastExecutionKey, time);
    properties.sync();
    // The clean-up reads the time back: only the launcher's user may change it, whatever the umask left.
    QFile::setPermissions(path, QFile::permissions(path) & ~(QFileDevice::WriteGroup | QFileDevice::WriteOther));
}

} // namespace vorn::vms::waypoint
