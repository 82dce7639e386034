/*
 * Keeps a map from version to shared installation record and answers every lookup from it under
 * m_mutex. The map is rebuilt by reading three places in order (the shipped client, the per-user
 * root, the compatibility root), each later one replacing an earlier one of the same version.
 * installZip() claims the target folder, checks bytes and inodes, unpacks into a staging folder,
 * checks for the executable, renames the folder into place, then records it and sets off a
 * clean-up and a marker sync. removeUnusedVersions() picks candidates under the lock and hands
 * them to an async worker, which checks each one again through stillUnused() before deleting it.
 */
#include "installation_manager.h"

#include <cerrno>
#include <limits>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <vorn/branding.h>
#include <vorn/build_info.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/utils/file_system/reserve_space.h>
#include <vorn/utils/scope_guard.h>
#include <vorn/zip/extractor.h>

#include "package_file.h"

namespace vorn::vms::waypoint {

using vorn::log_support::peerLogText;
using vorn::utils::SoftwareVersion;

namespace {

// Appended to the home folder, which is why it starts with a slash: home +
// "/AppData/Local/<company>/client/<customization>/".
const QString kInstallationsPathPattern = QStringLiteral("/%1/%2/client/%3/");
const QString kInstallationsPathBase = QStringLiteral("AppData/Local");
// checkFreeSpace() creates this file in the folder under test, reserves space in it, then deletes
// it.
const QString kFreeSpaceProbeFileName = QStringLiteral("dummytest.tmp");
// A package is unpacked into "<version folder>.partial" and moved into place when complete. The name
// never matches the version folder pattern, so no scan takes a half-unpacked client for a good one.
const QString kStagingSuffix = QStringLiteral(".partial");

// Versions below this one live in folders named major.minor.
const SoftwareVersion kFullFolderNameVersion(2, 2, 0, 0);

const QRegularExpression& versionFolderPattern()
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\d+\\.\\d+(?:\\.\\d+\\.\\d+){0,1}")));
    return pattern;
}

// Used only for log lines. Joins each version's text with ", " between braces.
QString versionsText(const QList<SoftwareVersion>& versions)
{
    QStringList texts;
    for (const SoftwareVersion& version : versions)
        texts.append(version.toString());
    return QStringLiteral("{ ") + texts.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

// On macOS every installation is an app bundle named after the product, inside its version folder.
QString macBundleName()
{
    return vorn::branding::vmsName() + QStringLiteral(".app");
}

bool sameMajorMinor(const SoftwareVersion& a, const SoftwareVersion& b)
{
    return a.major() == b.major() && a.minor() == b.minor();
}

// Makes `path` and the folders above it that are missing, none writable by group or others (the umask
// may take more away): another local user must not replace what the launcher installs and starts.
bool makeOwnFolders(const QString& path)
{
    // Runs mkdir on each prefix that ends at a '/' or at the end. For "/a/b" it tries "/a", then
    // "/a/b". Levels that already exist fail with EEXIST and keep their own modes. The final
    // isDir() catches an EEXIST caused by a plain file.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    for (int at = 1; at <= clean.size(); ++at) {
        if (at < clean.size() && clean[at] != QLatin1Char('/'))
            continue;
        const QByteArray level = QFile::encodeName(clean.left(at));
        if (::mkdir(level.constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

// A zero f_files is treated as "no fixed inode count", and nullopt lets checkFreeInodes() pass.
// f_favail counts the inodes open to unprivileged processes.
std::optional<quint64> systemFreeInodes(const QString& dir)
{
    struct statvfs info
    {
    };
    if (::statvfs(QFile::encodeName(dir).constData(), &info) != 0 || info.f_files == 0)
        return std::nullopt;
    return static_cast<quint64>(info.f_favail);
}

} // namespace

// The default Environment has every member empty, so each one falls back to the real clock,
// program folder, reservation or inode count.
InstallationManager::InstallationManager(QObject* parent)
    : InstallationManager(Environment(), parent)
{}

// Scans first so the clean-up decides on a filled map. The clean-up may start its worker thread
// before the constructor returns.
InstallationManager::InstallationManager(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_installationsDir(defaultInstallationsDir())
{
    updateInstalledVersionsInformation();
    removeUnusedVersions();
}

// The clean-up worker calls this object's methods, so it must finish before the members go.
InstallationManager::~InstallationManager()
{
    waitForCleanup();
}

QString InstallationManager::defaultInstallationsDir()
{
    // Without a home folder the root path is left empty.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (home.isEmpty())
        return QString();
    return home + kInstallationsPathPattern.arg(kInstallationsPathBase, vorn::branding::company(),
                                                vorn::branding::customization());
}

QString InstallationManager::installationsDirPath() const
{
    // m_installationsDir is guarded by m_mutex; callers get a copy of its path.
    const std::lock_guard lock(m_mutex);
    return m_installationsDir.absolutePath();
}

// Builds a fresh map without the lock and swaps it in at the end, so readers see the whole old map
// or the whole new one. Records handed out earlier stay alive through their shared pointers.
void InstallationManager::updateInstalledVersionsInformation()
{
    VN_LOG(6, this, "Entered update installed versions");
    const WallClock& clock = m_environment.clock;

    InstallationsMap installations;
    const QString programDir =
        m_environment.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_environment.programDir;
    // On Linux the executable sits in "bin/", so the installation is the folder above it.
    const QString shippedDir =
        vorn::build_info::isLinux() ? QDir::cleanPath(programDir + QStringLiteral("/..")) : programDir;
    if (const auto shipped = InstallationInfo::fromDirectory(shippedDir, /*removable*/ false, clock)) {
        // A shipped client without its own version takes the launcher's build version.
        if (shipped->version().isNull())
            shipped->setVersion(SoftwareVersion(vorn::build_info::vmsVersion()));
        installations.insert(shipped->version(), shipped);
    } else {
        VN_LOG(5, this, "Can't find client binary in %1", programDir);
    }

    scanInstallationsDir(QDir(installationsDirPath()), &installations);

    const QString compatibilityRoot = vorn::branding::installationRoot();
    // On macOS the compatibility root holds one bundle directly rather than version folders.
    if constexpr (vorn::build_info::isMacOsX())
        addMacBundleInstallation(compatibilityRoot, QString(), &installations);
    else
        scanInstallationsDir(QDir(compatibilityRoot + QStringLiteral("/client")), &installations);

    if (installations.isEmpty())
        VN_LOG(5, this, "No compatibility versions found");
    else
        VN_LOG(5, this, "Compatibility versions: %1 found", versionsText(installations.keys()));

    {
        const std::lock_guard lock(m_mutex);
        // After the swap, the local map holds the old entries and releases them when the function
        // returns, outside the lock.
        m_installations.swap(installations);
    }
    // Runs after the swap so the markers follow the new map.
    updateLegacyVersionMarkers();
}

void InstallationManager::scanInstallationsDir(const QDir& root, InstallationsMap* installations) const
{
    // Only names shaped like versions, and not ".partial" staging folders, get past the pattern
    // check below.
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (!versionFolderPattern().match(name).hasMatch())
            continue;
        // A name of digits and dots past the range of a version number is no version either.
        const SoftwareVersion version(name);
        if (version.isNull())
            continue;
        QString folder = root.absoluteFilePath(name);
        if constexpr (vorn::build_info::isMacOsX())
            folder += QLatin1Char('/') + macBundleName();
        if (const auto info = InstallationInfo::fromDirectory(folder, /*removable*/ true, m_environment.clock)) {
            // The folder's name overrides "build_info.txt".
            info->setVersion(version);
            installations->insert(version, info);
        }
    }
}

void InstallationManager::addMacBundleInstallation(const QString& root, const QString& version,
                                                   InstallationsMap* installations) const
{
    const QString folder = QDir(root).absoluteFilePath(macBundleName());
    if (const auto info = InstallationInfo::fromDirectory(folder, /*removable*/ true, m_environment.clock)) {
        info->setVersion(SoftwareVersion(version));
        installations->insert(info->version(), info);
    }
}

QSharedPointer<InstallationInfo> InstallationManager::installationForVersion(const SoftwareVersion& version,
                                                                             bool strict)
{
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_installations.constFind(version); it != m_installations.cend())
            return it.value();
    }
    updateInstalledVersionsInformation();

    const std::lock_guard lock(m_mutex);
    if (const auto it = m_installations.constFind(version); it != m_installations.cend())
        return it.value();
    if (strict)
        return {};
    const SoftwareVersion release(version.major(), version.minor(), 0, 0);
    if (const auto it = m_installations.constFind(release); it != m_installations.cend())
        return it.value();
    // Walks down from the highest key, so the first match is the highest build of that
    // major.minor.
    for (auto it = m_installations.cend(); it != m_installations.cbegin();) {
        --it;
        if (sameMajorMinor(it.key(), version))
            return it.value();
    }
    return {};
}

SoftwareVersion InstallationManager::nearestCompatibleVersion(const SoftwareVersion& version) const
{
    const std::lock_guard lock(m_mutex);
    if (m_installations.isEmpty())
        return {};
    if (m_installations.contains(version))
        return version;
    for (auto it = m_installations.cend(); it != m_installations.cbegin();) {
        --it;
        const SoftwareVersion& key = it.key();
        if (std::make_pair(key.major(), key.minor()) > std::make_pair(version.major(), version.minor()))
            continue;
        return sameMajorMinor(key, version) ? key : SoftwareVersion();
    }
    return {};
}

// A protoVersion of 0 means any protocol. Otherwise the walk down returns the highest version
// whose record has that protocol.
SoftwareVersion InstallationManager::latestVersion(int protoVersion) const
{
    const std::lock_guard lock(m_mutex);
    if (m_installations.isEmpty())
        return {};
    if (protoVersion == 0)
        return m_installations.lastKey();
    for (auto it = m_installations.cend(); it != m_installations.cbegin();) {
        --it;
        if (it.value()->protoVersion() == protoVersion)
            return it.key();
    }
    return {};
}

// A record whose executable is gone is dropped from the map, but only if the map still holds that
// same pointer.
bool InstallationManager::isVersionInstalled(const SoftwareVersion& version, bool strict)
{
    const auto info = installationForVersion(version, strict);
    if (!info)
        return false;
    if (info->exists())
        return true;
    const std::lock_guard lock(m_mutex);
    // Only this record goes: a rescan may have put a good one in its place meanwhile.
    if (const auto it = m_installations.find(info->version()); it != m_installations.end() && it.value() == info)
        m_installations.erase(it);
    return false;
}

QList<SoftwareVersion> InstallationManager::installedVersions() const
{
    const std::lock_guard lock(m_mutex);
    return m_installations.keys();
}

int InstallationManager::count() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_installations.size());
}

QString InstallationManager::installationDirForVersion(const SoftwareVersion& version) const
{
    const QString name = version < kFullFolderNameVersion ? version.toString(SoftwareVersion::MinorFormat)
                                                          : version.toString(SoftwareVersion::FullFormat);
    const std::lock_guard lock(m_mutex);
    return m_installationsDir.absoluteFilePath(name);
}

// The probe is opened in `dir` itself, so the reservation hits that folder's file system. If the
// probe cannot be created, the answer is false.
bool InstallationManager::checkFreeSpace(const QString& dir, qint64 size) const
{
    QFile probe(QDir(dir).filePath(kFreeSpaceProbeFileName));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    const bool reserved = m_environment.reserveSpace ? m_environment.reserveSpace(probe, size)
                                                     : vorn::utils::file_system::reserveSpace(probe, size);
    probe.close();
    probe.remove();
    return reserved;
}

// An unknown inode count always passes.
bool InstallationManager::checkFreeInodes(const QString& dir, quint64 count) const
{
    const std::optional<quint64> free =
        m_environment.freeInodes ? m_environment.freeInodes(dir) : systemFreeInodes(dir);
    return !free || count <= *free;
}

api::ResultType InstallationManager::installZip(const SoftwareVersion& version, const QString& zipFileName)
{
    // The zip file name is a pipe client's text: its log lines quote it, so that it cannot start a line.
    VN_LOG(5, this, "Installing update %1 from %2", version.toString(), peerLogText(zipFileName));
    // What is not a regular file (a FIFO, a device) is refused at once, with the reason in the log; the
    // extractor's own opening refuses one that turns into such a file later without waiting on it.
    if (const QString problem = packageFileProblem(zipFileName); !problem.isEmpty()) {
        VN_LOG(2, this, "Cannot install %1 from %2: %3", version.toString(), peerLogText(zipFileName), problem);
        return api::ResultType::ioError;
    }

    // The folder is claimed first: a busy answer must not touch the running installation's progress.
    const QString targetDir = installationDirForVersion(version);
    {
        const std::lock_guard lock(m_mutex);
        // Versions below 2.2 of one major.minor share a folder: both would clear and fill it at once.
        if (m_foldersBeingInstalled.contains(targetDir)) {
            VN_LOG(2, this, "Cannot install %1 from %2: %3 is being installed already", version.toString(),
                   peerLogText(zipFileName), targetDir);
            return api::ResultType::busy;
        }
        m_foldersBeingInstalled.insert(targetDir);
    }
    // Releases the claim on every return below, including alreadyInstalled and every failure.
    const vorn::utils::ScopeGuard installed([this, targetDir] {
        const std::lock_guard lock(m_mutex);
        m_foldersBeingInstalled.remove(targetDir);
    });
    // Reset before any check, so totalUnpackedSize() reads 0 until this installation's estimate is
    // known.
    m_totalUnpackedSize.store(0);

    // A strict lookup, which may rescan, made while the folder is already claimed.
    if (installationForVersion(version, /*strict*/ true)) {
        VN_LOG(4, this, "Version %1 is already installed", version.toString());
        return api::ResultType::alreadyInstalled;
    }

    // The staging folder sits beside the target, for example "2.1.partial". A target folder left
    // with no record is cleared along with any old staging folder.
    const QString stagingDir = targetDir + kStagingSuffix;
    if (QDir(targetDir).exists())
        QDir(targetDir).removeRecursively();
    if (QDir(stagingDir).exists())
        QDir(stagingDir).removeRecursively();
    if (!makeOwnFolders(stagingDir)) {
        VN_LOG(2, this, "Cannot create directory %1", stagingDir);
        return api::ResultType::ioError;
    }
    // Removes the staging folder on every early return until it is disarmed after the rename.
    vorn::utils::ScopeGuard removeStaging([stagingDir] { QDir(stagingDir).removeRecursively(); });

    const auto extractor = std::make_shared<vorn::zip::Extractor>(zipFileName, stagingDir);
    const vorn::zip::Extractor::DiskUse needed = extractor->estimateDiskUse();
    // Clamps the estimate to the largest qint64 so it cannot turn negative when converted.
    const qint64 unpackedSize =
        static_cast<qint64>(std::min<quint64>(needed.bytes, std::numeric_limits<qint64>::max()));
    if (!checkFreeSpace(stagingDir, unpackedSize) || !checkFreeInodes(stagingDir, needed.inodes)) {
        VN_LOG(2, this, "Not enough space to install %1.", peerLogText(zipFileName));
        return api::ResultType::notEnoughSpace;
    }

    // Published only after both checks pass, so progress readers never see an estimate for a
    // refused package.
    m_totalUnpackedSize.store(unpackedSize);
    {
        // The replaced extractor may still be unpacking for another installation, which owns it too.
        const std::lock_guard lock(m_mutex);
        m_extractor = extractor;
    }

    // Blocks until extraction ends. installationProgress() meanwhile reads bytesExtracted()
    // through m_extractor.
    const vorn::zip::Extractor::Error error = extractor->extractZip();
    if (error != vorn::zip::Extractor::Error::ok) {
        VN_LOG(2, this, "Cannot extract zip %1 to %2, errorCode = %3", peerLogText(zipFileName), targetDir,
               static_cast<int>(error));
        // Entries that share their data are no package a zip tool makes: the package is broken, not the
        // disk.
        return error == vorn::zip::Extractor::Error::overlappingEntries ? api::ResultType::brokenPackage
                                                                        : api::ResultType::ioError;
    }

    QString installationFolder = targetDir;
    QString stagedFolder = stagingDir;
    if constexpr (vorn::build_info::isMacOsX()) {
        installationFolder += QLatin1Char('/') + macBundleName();
        stagedFolder += QLatin1Char('/') + macBundleName();
    }
    const auto invalidPackage = [&] {
        VN_LOG(2, this, "Update package %1 (%2) is invalid", version.toString(), peerLogText(zipFileName));
        return api::ResultType::brokenPackage;
    };
    // Checks for the executable in the staged folder (inside the bundle on macOS) before anything
    // is moved into place.
    if (!QFileInfo::exists(QDir(stagedFolder).filePath(InstallationInfo::clientExecutableRelativePath())))
        return invalidPackage();

    // The target was cleared above, so the rename moves the complete tree into place in one step.
    if (!QDir().rename(stagingDir, targetDir)) {
        VN_LOG(2, this, "Cannot move %1 to %2", stagingDir, targetDir);
        return api::ResultType::ioError;
    }
    // After a successful rename the staging name no longer exists, so later failures remove the
    // target folder instead.
    removeStaging.disarm();

    const auto info = InstallationInfo::fromDirectory(installationFolder, /*removable*/ true, m_environment.clock);
    if (!info || !info->exists()) {
        QDir(targetDir).removeRecursively();
        return invalidPackage();
    }
    info->setVersion(version);
    // Deletes the package's description files from the installed folder.
    QFile::remove(QDir(targetDir).filePath(QStringLiteral("update.json")));
    QFile::remove(QDir(targetDir).filePath(QStringLiteral("package.json")));
    {
        const std::lock_guard lock(m_mutex);
        m_installations.insert(version, info);
    }
    // Inserted first, so the new version can be the newest and can make older builds of its
    // protocol into candidates.
    removeUnusedVersions();
    updateLegacyVersionMarkers();
    VN_LOG(4, this, "Version %1 has been installed successfully to %2", version.toString(), targetDir);
    return api::ResultType::ok;
}

// Reads the most recently started extractor, which may belong to another installation that is
// still running.
qint64 InstallationManager::installationProgress() const
{
    const std::lock_guard lock(m_mutex);
    return m_extractor ? m_extractor->bytesExtracted() : 0;
}

qint64 InstallationManager::totalUnpackedSize() const
{
    return m_totalUnpackedSize.load();
}

void InstallationManager::removeUnusedVersions()
{
    // Only the caller that flips the flag from false to true goes on. The flag is cleared on the
    // nothing-to-remove path or at the end of runCleanup().
    if (m_cleanupRunning.exchange(true)) {
        VN_LOG(4, this, "Previous cleanup has not finished yet. Skipping...");
        return;
    }
    VN_LOG(4, this, "Starting cleanup procedure...");

    // Now in milliseconds, taken from the same clock as the last execution times.
    const qint64 now = m_environment.clock ? m_environment.clock() : systemClockMs();
    const auto unusedFor = [now](const InstallationInfo& info, qint64 limit) {
        return info.lastExecutionTime() < now - limit;
    };
    SoftwareVersion newest;
    std::vector<CleanupCandidate> candidates;
    {
        const std::lock_guard lock(m_mutex);
        QMap<int, QSharedPointer<InstallationInfo>> newestOfProtocol;
        // The map iterates in ascending order, so newestOfProtocol holds the highest version seen
        // so far for each protocol. If 5.0 (protocol 3, unused for 40 days) is followed by 5.1 of
        // protocol 3, 5.0 becomes a candidate under the 30-day limit.
        for (auto it = m_installations.cbegin(); it != m_installations.cend(); ++it) {
            const QSharedPointer<InstallationInfo>& info = it.value();
            if (newest < info->version())
                newest = info->version();
            if (info->isRemovable() && unusedFor(*info, kUnusedLimitMs)) {
                candidates.push_back({info->version(), info, info->lastExecutionTime()});
                continue;
            }
            // Records with protocol 0 are never grouped, so they fall only under the 180-day
            // limit.
            if (info->protoVersion() == 0)
                continue;
            const auto older = newestOfProtocol.constFind(info->protoVersion());
            if (older != newestOfProtocol.cend() && older.value()->isRemovable() &&
                unusedFor(*older.value(), kUnusedLimitWithNewerProtocolMs)) {
                const QSharedPointer<InstallationInfo>& olderInfo = older.value();
                candidates.push_back({olderInfo->version(), olderInfo, olderInfo->lastExecutionTime()});
            }
            newestOfProtocol.insert(info->protoVersion(), info);
        }
    }
    // The highest installed version is never removed.
    std::erase_if(candidates, [&newest](const CleanupCandidate& candidate) { return candidate.version == newest; });

    if (candidates.empty()) {
        m_cleanupRunning.store(false);
        VN_LOG(4, this, "Cleanup finished. Nothing was removed.");
        return;
    }

    // The worker gets the candidates by move and calls back into this object, which is why the
    // destructor waits for it.
    auto worker = std::async(std::launch::async, [this, candidates = std::move(candidates)]() mutable {
        runCleanup(std::move(candidates));
    });
    // Replacing the future of an earlier clean-up waits for its worker, which has finished or is about to.
    const std::lock_guard lock(m_cleanupResultMutex);
    m_cleanupResult = std::move(worker);
}

// Runs on the worker thread, without the mutex, except inside the calls it makes.
void InstallationManager::runCleanup(std::vector<CleanupCandidate> candidates)
{
    if (m_environment.beforeCleanupRemovals)
        m_environment.beforeCleanupRemovals();
    for (const CleanupCandidate& candidate : candidates) {
        // Each candidate is checked again just before removal, because starts and installations
        // may have happened since the decision.
        if (!stillUnused(candidate)) {
            VN_LOG(4, this, "Keeping version %1: it was used or installed after the cleanup chose it",
                   candidate.version.toString());
            continue;
        }
        removeInstallation(candidate.version);
    }
    VN_LOG(4, this, "Cleanup finished. Removed %1 versions.", static_cast<int>(candidates.size()));
    m_cleanupRunning.store(false);
}

bool InstallationManager::stillUnused(const CleanupCandidate& candidate) const
{
    // The folder is worked out before taking the lock, because installationDirForVersion() takes
    // m_mutex itself.
    const QString folder = installationDirForVersion(candidate.version);
    const std::lock_guard lock(m_mutex);
    if (m_foldersBeingInstalled.contains(folder))
        return false;
    // A start stamps a new time on the record; a rescan puts a record of the same folder in its place,
    // read back with the time of the last start.
    if (candidate.record->lastExecutionTime() != candidate.lastExecutionTime)
        return false;
    const auto it = m_installations.constFind(candidate.version);
    // A version already gone from the map still counts as unused. Otherwise the current record
    // must show the same last start time.
    return it == m_installations.cend() || it.value()->lastExecutionTime() == candidate.lastExecutionTime;
}

// Files are deleted without the lock, and the map entry is removed afterwards.
void InstallationManager::removeInstallation(const SoftwareVersion& version)
{
    VN_LOG(4, this, "Removing version %1", version.toString());
    const QString folder = installationDirForVersion(version);
    if (QDir(folder).exists())
        QDir(folder).removeRecursively();
    const std::lock_guard lock(m_mutex);
    m_installations.remove(version);
}

// The future is moved out under the lock and waited on outside it, so removeUnusedVersions() can
// still store a new one meanwhile.
void InstallationManager::waitForCleanup()
{
    std::future<void> result;
    {
        const std::lock_guard lock(m_cleanupResultMutex);
        result = std::move(m_cleanupResult);
    }
    if (result.valid())
        result.wait();
}

// The newest version is skipped. syncLegacyVersionMarkers() further skips versions from 2.2 on.
void InstallationManager::updateLegacyVersionMarkers()
{
    SoftwareVersion newest;
    QList<SoftwareVersion> versions;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_installations.isEmpty())
            newest = m_installations.lastKey();
        versions = m_installations.keys();
    }
    for (const SoftwareVersion& version : versions) {
        if (version != newest)
            syncLegacyVersionMarkers(version);
    }
}

void InstallationManager::syncLegacyVersionMarkers(const SoftwareVersion& version)
{
    if (!(version < kFullFolderNameVersion))
        return;
    const auto info = installationForVersion(version, /*strict*/ false);
    if (!info)
        return;

    // The folder above the executable's folder: the folder of the installations on Windows, the
    // installation folder itself on Linux (its executable is in "bin/").
    const QDir markerDir(QDir::cleanPath(info->executableDirPath() + QStringLiteral("/..")));
    QSet<QString> staleMarkers;
    for (const QString& name : markerDir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        staleMarkers.insert(name);
    // The file named after this version itself is never created here and never deleted.
    staleMarkers.remove(version.toString(SoftwareVersion::MinorFormat));

    const QList<SoftwareVersion> versions = installedVersions();
    for (const SoftwareVersion& other : versions) {
        if (other == version)
            continue;
        const QString name = other.toString(SoftwareVersion::MinorFormat);
        if (staleMarkers.remove(name))
            continue;
        if (!markerDir.exists(name)) {
            QFile marker(markerDir.filePath(name));
            if (marker.open(QIODevice::WriteOnly))
                marker.close();
        }
    }
    for (const QString& name : staleMarkers) {
        // Only version-shaped names are deleted, so other files in that folder are left alone.
        if (versionFolderPattern().match(name).hasMatch())
            QFile::remove(markerDir.filePath(name));
    }
}

} // namespace vorn::vms::waypoint
