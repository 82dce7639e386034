#include "installation_manager.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtCore/QVariant>
#include <QtCore/QtEndian>
#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/utils/scope_guard.h>
#include <vorn/zip/extractor.h>

#include "installation_test_support.h"

namespace vorn::vms::waypoint::test {
namespace {

using vorn::testing::ZipBuilder;
using vorn::utils::SoftwareVersion;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;
using Versions = QList<SoftwareVersion>;

class InstallationManagerTest : public InstallationFixture
{
};

// A file name of `levels` levels, its folders not listed in the package.
std::string deepName(std::size_t levels)
{
    std::string name;
    for (std::size_t level = 1; level < levels; ++level)
        name += "deep/";
    return name + "file";
}

TEST_F(InstallationManagerTest, RescanReadsShippedUserAndCompatibilityInstallationsInOrder)
{
    makeClient(shippedClientDir());                               // no build_info: the VMS version
    makeClient(user("5.1"), "version=9.9.9.9\nprotoVersion=7\n"); // the folder name wins
    makeClient(user("5.1.4.38659"));                              // replaces the shipped client
    makeClient(user("6.0.0.1"));                                  // replaced by the compatibility one
    makeClient(user("5.1.4"));                                    // three numbers: no version folder
    makeClient(user("v5.2"));                                     // not digits and dots
    makeClient(user("99999999999.1"));                            // past the range of a number
    ASSERT_TRUE(QDir().mkpath(user("5.2.0.0/bin")));              // no client executable
    makeClient(QDir(compatibilityRoot()).filePath("6.0.0.1"));

    LogCapture capture(Level::verbose);
    const auto manager = makeManager();
    EXPECT_EQ(manager->installedVersions(),
              (Versions{SoftwareVersion(5, 1, 0, 0), SoftwareVersion(5, 1, 4, 38659), SoftwareVersion(6, 0, 0, 1)}));
    EXPECT_EQ(manager->property("count").toInt(), 3);
    EXPECT_TRUE(capture.logger().texts().contains("Compatibility versions: { 5.1.0.0, 5.1.4.38659, 6.0.0.1 } found"));

    const auto named = manager->installationForVersion(SoftwareVersion(5, 1, 0, 0), true);
    ASSERT_FALSE(named.isNull());
    EXPECT_EQ(named->version(), SoftwareVersion(5, 1, 0, 0));
    EXPECT_EQ(named->protoVersion(), 7);
    const auto shippedVersion = manager->installationForVersion(SoftwareVersion(5, 1, 4, 38659), true);
    ASSERT_FALSE(shippedVersion.isNull());
    EXPECT_EQ(shippedVersion->rootPath(), user("5.1.4.38659"));
    EXPECT_TRUE(shippedVersion->isRemovable());
    const auto compatibility = manager->installationForVersion(SoftwareVersion(6, 0, 0, 1), true);
    ASSERT_FALSE(compatibility.isNull());
    EXPECT_EQ(compatibility->rootPath(), QDir(compatibilityRoot()).absoluteFilePath("6.0.0.1"));

    // Without the per-user copy, the shipped client is there under the VMS version, not removable.
    QDir(user("5.1.4.38659")).removeRecursively();
    manager->updateInstalledVersionsInformation();
    const auto shipped = manager->installationForVersion(SoftwareVersion(5, 1, 4, 38659), true);
    ASSERT_FALSE(shipped.isNull());
    EXPECT_EQ(shipped->rootPath(), shippedClientDir());
    EXPECT_FALSE(shipped->isRemovable());
}

TEST_F(InstallationManagerTest, NothingInstalledIsLogged)
{
    LogCapture capture(Level::verbose);
    const auto manager = makeManager();
    EXPECT_EQ(manager->count(), 0);
    const QStringList texts = capture.logger().texts();
    EXPECT_TRUE(texts.contains("Can't find client binary in " + programDir()));
    EXPECT_TRUE(texts.contains("No compatibility versions found"));
    EXPECT_TRUE(texts.contains("Cleanup finished. Nothing was removed."));
}

TEST_F(InstallationManagerTest, LookupOfAVersionAndItsNearestCompatibleVersion)
{
    struct Row
    {
        const char* name;
        std::vector<QString> folders;
        SoftwareVersion requested;
        SoftwareVersion found;   //< Non-strict installationForVersion; null for none.
        SoftwareVersion nearest; //< nearestCompatibleVersion.
    };
    const SoftwareVersion none;
    const std::vector<Row> rows = {
        {"release before builds", {"5.1", "5.1.4.200"}, {5, 1, 4, 100}, {5, 1, 0, 0}, {5, 1, 4, 200}},
        {"only a later build", {"5.1.4.200"}, {5, 1, 4, 100}, {5, 1, 4, 200}, {5, 1, 4, 200}},
        {"other minor only", {"5.2.0.0"}, {5, 1, 4, 100}, none, none},
        {"exact", {"5.1.4.100", "5.1.4.200"}, {5, 1, 4, 100}, {5, 1, 4, 100}, {5, 1, 4, 100}},
        {"highest of the same minor",
         {"5.0.0.1", "5.1.4.200", "5.1.4.100", "6.0.0.1"},
         {5, 1, 9, 9},
         {5, 1, 4, 200},
         {5, 1, 4, 200}},
        {"lower minor only", {"5.0.0.1"}, {5, 1, 0, 1}, none, none},
        {"nothing installed", {}, {5, 1, 0, 0}, none, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(userRoot()).removeRecursively();
        for (const QString& folder : row.folders)
            makeClient(user(folder));
        const auto manager = makeManager();
        const auto found = manager->installationForVersion(row.requested, /*strict*/ false);
        EXPECT_EQ(found ? found->version() : none, row.found);
        EXPECT_EQ(manager->nearestCompatibleVersion(row.requested), row.nearest);
        const bool exact = row.found == row.requested;
        EXPECT_EQ(!manager->installationForVersion(row.requested, /*strict*/ true).isNull(), exact);
    }
}

TEST_F(InstallationManagerTest, LatestVersionOfAProtocolVersion)
{
    auto manager = makeManager();
    EXPECT_EQ(manager->latestVersion(0), SoftwareVersion());

    makeClient(user("5.0.0.1"), "protoVersion=100\n");
    makeClient(user("5.0.0.2"), "protoVersion=100\n");
    makeClient(user("6.0.0.1"), "protoVersion=200\n");
    manager = makeManager();
    EXPECT_EQ(manager->latestVersion(0), SoftwareVersion(6, 0, 0, 1));
    EXPECT_EQ(manager->latestVersion(100), SoftwareVersion(5, 0, 0, 2));
    EXPECT_EQ(manager->latestVersion(200), SoftwareVersion(6, 0, 0, 1));
    EXPECT_EQ(manager->latestVersion(7), SoftwareVersion());
}

TEST_F(InstallationManagerTest, VersionInstalledAfterStartIsFoundByTheLookupsRescan)
{
    const auto manager = makeManager();
    EXPECT_FALSE(manager->isVersionInstalled(SoftwareVersion(5, 1, 4, 100), false));
    makeClient(user("5.1.4.100"));
    EXPECT_TRUE(manager->isVersionInstalled(SoftwareVersion(5, 1, 4, 100), true));
    EXPECT_EQ(manager->count(), 1);

    // The executable is gone: the entry goes, and the next rescan does not find it either.
    QFile::remove(user("5.1.4.100/bin/velorin"));
    EXPECT_FALSE(manager->isVersionInstalled(SoftwareVersion(5, 1, 4, 100), true));
    EXPECT_EQ(manager->count(), 0);
    manager->updateInstalledVersionsInformation();
    EXPECT_EQ(manager->count(), 0);
}

// What a failed installation may leave under the per-user root: nothing at all.
Versions installedAfterRescan(InstallationManager& manager)
{
    manager.updateInstalledVersionsInformation();
    return manager.installedVersions();
}

TEST_F(InstallationManagerTest, InstallZipResults)
{
    struct Row
    {
        const char* name;
        std::optional<ZipBuilder> package; //< None: a file that is not there.
        bool spaceAvailable;
        api::ResultType result;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"not enough space", clientPackage(), false, api::ResultType::notEnoughSpace,
         "Not enough space to install %1."},
        {"no client executable in the package", ZipBuilder().addFile("build_info.txt", "version=5.1.4.100\n"), true,
         api::ResultType::brokenPackage, "Update package 5.1.4.100 (%1) is invalid"},
        {"package that writes outside its folder", clientPackage().addFile("../../evil", "evil"), true,
         api::ResultType::ioError, "Cannot extract zip %1 to %2, errorCode = 3"},
        {"missing package", std::nullopt, true, api::ResultType::ioError, "Cannot extract zip %1 to %2, errorCode = 1"},
        {"a build_info.txt of 16 MiB",
         ZipBuilder()
             .addFile("bin/velorin", "#!/bin/sh\n", 0755)
             .addFile("build_info.txt", QByteArray("=\n").repeated(8 << 20).toStdString()),
         true, api::ResultType::brokenPackage, "Update package 5.1.4.100 (%1) is invalid"},
        {"a name deeper than any client's",
         clientPackage().addFile(deepName(vorn::zip::Extractor::kMaxEntryDepth + 1), ""), true,
         api::ResultType::ioError, "Cannot extract zip %1 to %2, errorCode = 8"},
        {"a file that makes more folders than one entry may",
         clientPackage().addFile(deepName(vorn::zip::Extractor::kMaxFoldersPerEntry + 2), ""), true,
         api::ResultType::ioError, "Cannot extract zip %1 to %2, errorCode = 9"},
    };
    const SoftwareVersion version(5, 1, 4, 100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto manager = makeManager();
        const QString package = row.package ? writePackage(*row.package) : scratch("missing.zip");
        m_reserveSpace = [&row](QFile&, qint64) { return row.spaceAvailable; };
        LogCapture capture(Level::verbose);
        EXPECT_EQ(manager->installZip(version, package), row.result);
        EXPECT_TRUE(capture.logger().texts().contains(
            QString(row.message).arg(package, manager->installationDirForVersion(version))))
            << capture.logger().texts().join('\n').toStdString();
        EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(installedAfterRescan(*manager), Versions());
        EXPECT_FALSE(QFileInfo::exists(scratch("evil")));
    }
}

// A client names the package by its path, and a path may name a FIFO that nobody writes: opening it would
// hold the installing thread (the task server's, for "installZip") until a writer comes. What is not a
// regular file is refused before anything opens it. The FIFO row's cost is whether the call came back
// while no writer had ever opened the FIFO; a call that hangs is let go by a writer after the deadline.
TEST_F(InstallationManagerTest, APackagePathThatIsNoRegularFileIsRefusedUnopened)
{
    const QString fifo = scratch("package.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(fifo, scratch("link-to-fifo.zip")));
    ASSERT_TRUE(QDir().mkpath(scratch("folder.zip")));
    struct Row
    {
        const char* name;
        QString path;
        const char* kind;
    };
    const Row rows[] = {
        {"a FIFO nobody writes", fifo, "a FIFO"},
        {"a link to that FIFO", scratch("link-to-fifo.zip"), "a FIFO"},
        {"a folder", scratch("folder.zip"), "a folder"},
        {"a device that reads without end", "/dev/zero", "a character device"},
    };
    const SoftwareVersion version(5, 1, 4, 100);
    const auto manager = makeManager();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(Level::verbose);
        std::future<api::ResultType> result =
            std::async(std::launch::async, [&] { return manager->installZip(version, row.path); });
        if (result.wait_for(vorn::testing::kWaitDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "the installation waits in the opening of " << row.path.toStdString();
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            result.wait();
            ::close(writer);
            continue;
        }
        EXPECT_EQ(result.get(), api::ResultType::ioError);
        EXPECT_TRUE(capture.logger().texts().contains(
            QStringLiteral("Cannot install 5.1.4.100 from %1: not a regular file (%2)").arg(row.path, row.kind)))
            << capture.logger().texts().join('\n').toStdString();
        EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
    // A link to a package is a package.
    ASSERT_TRUE(QFile::link(writePackage(clientPackage("5.1.4.100")), scratch("link.zip")));
    EXPECT_EQ(manager->installZip(version, scratch("link.zip")), api::ResultType::ok);
}

// Zip tools write a package of more than 65535 entries with the zip64 end records: it installs, and what
// the installation takes grows with the package, not many times it. The entries beyond the client are
// folder entries whose names, all different, stand for one folder ("share/./", "share//", ...): the
// package is as large as one of 70 000 files, and the test makes no 70 000 files on a busy disk.
TEST_F(InstallationManagerTest, AZip64PackageOfManyEntriesInstalls)
{
    constexpr int kEntries = 70000;
    ZipBuilder builder = clientPackage();
    for (int i = 0; i < kEntries; ++i) {
        // "/" and "./" start differently, so 17 of them in the bits' order spell each number once.
        std::string name = "share/";
        for (int bit = 0; bit < 17; ++bit)
            name += (i >> bit) & 1 ? "./" : "/";
        builder.addDirectory(name);
    }
    const QString package = writePackage(builder);
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.readAll().right(1024).contains("PK\x06\x06")) << "no zip64 end record";
    ASSERT_GT(vorn::zip::Extractor::readEndRecords(package)->entries, 65535u);

    const auto manager = makeManager();
    const vorn::testing::AllocationCount meter;
    ASSERT_EQ(manager->installZip(SoftwareVersion(5, 1, 4, 100), package), api::ResultType::ok);
    EXPECT_LT(meter.peakBytes(), 3 * QFileInfo(package).size());
    EXPECT_TRUE(QFileInfo(user("5.1.4.100/share")).isDir());
    EXPECT_TRUE(QFileInfo(user("5.1.4.100/bin/velorin")).isExecutable());
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// The probe reserves what the package declares; a file that unpacks to more stops the installation
// before more than that is written.
TEST_F(InstallationManagerTest, APackageLargerThanItDeclaresFailsTheInstallation)
{
    constexpr std::uint32_t kDeclared = 1000;
    const std::string content(64 * 1024, 'x');
    ZipBuilder builder;
    builder.addFile("lib/big.bin", content).addFile("bin/velorin", "#!/bin/sh\n", 0755);
    const QString package = writePackage(builder);
    // The first entry's size in its local header (at the start) and in the first central record.
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int central = bytes.indexOf("PK\x01\x02");
    ASSERT_GT(central, 0);
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(kDeclared, size.data());
    bytes.replace(22, 4, size);
    bytes.replace(central + 24, 4, size);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const auto manager = makeManager();
    qint64 reserved = -1;
    m_reserveSpace = [&reserved](QFile&, qint64 size) {
        reserved = size;
        return true;
    };
    const SoftwareVersion version(5, 1, 4, 100);
    LogCapture capture(Level::verbose);
    EXPECT_EQ(manager->installZip(version, package), api::ResultType::ioError);
    // The folders "lib" and "bin" and the two files, as the package declares them.
    EXPECT_EQ(reserved, 2 * blockSize() + onDisk(kDeclared) + onDisk(10));
    EXPECT_TRUE(capture.logger().texts().contains(QString("Cannot extract zip %1 to %2, errorCode = 7")
                                                      .arg(package, manager->installationDirForVersion(version))))
        << capture.logger().texts().join('\n').toStdString();
    EXPECT_EQ(installedAfterRescan(*manager), Versions());
}

TEST_F(InstallationManagerTest, InstallZipInstallsTheRequestedVersion)
{
    const auto manager = makeManager();
    const QString package = writePackage(clientPackage("5.1.4.99"));
    qint64 reserved = -1;
    m_reserveSpace = [&](QFile& probe, qint64 size) {
        reserved = size;
        return QFileInfo(probe).fileName() == "dummytest.tmp";
    };
    LogCapture capture(Level::verbose);
    const SoftwareVersion version(5, 1, 4, 100);
    ASSERT_EQ(manager->installZip(version, package), api::ResultType::ok);

    const QString folder = user("5.1.4.100");
    EXPECT_TRUE(capture.logger().texts().contains("Version 5.1.4.100 has been installed successfully to " + folder));
    // What the client takes on disk: the folders "bin" and "lib", the files and the link, each rounded up.
    EXPECT_EQ(reserved, 2 * blockSize() + onDisk(22) + onDisk(35) + onDisk(64 * 1024) + onDisk(14) + 2 * onDisk(2));
    EXPECT_EQ(manager->totalUnpackedSize(), reserved);
    EXPECT_GT(manager->installationProgress(), 0);
    EXPECT_TRUE(QFileInfo(folder + "/bin/velorin").isExecutable());
    EXPECT_FALSE(QFileInfo::exists(folder + "/update.json"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/package.json"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/dummytest.tmp"));
    EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"5.1.4.100"});

    const auto info = manager->installationForVersion(version, true);
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info->version(), version) << "the requested version, whatever build_info.txt says";
    EXPECT_EQ(info->rootPath(), folder);
    EXPECT_TRUE(info->isRemovable());
    EXPECT_EQ(info->lastExecutionTime(), kNow);

    // Installed already: the folder is left alone.
    writeFile(folder + "/mine.txt", "kept");
    EXPECT_EQ(manager->installZip(version, package), api::ResultType::alreadyInstalled);
    EXPECT_TRUE(QFileInfo::exists(folder + "/mine.txt"));
}

TEST_F(InstallationManagerTest, OldVersionsShareAMajorMinorFolder)
{
    makeClient(user("2.2.0.0"));
    ASSERT_TRUE(QDir().mkpath(user("2.1/leftover")));
    const auto manager = makeManager();
    const QString package = writePackage(clientPackage());

    // A folder without a client is no installation: it is emptied and the version installed anew.
    ASSERT_EQ(manager->installZip(SoftwareVersion(2, 1, 0, 5), package), api::ResultType::ok);
    EXPECT_TRUE(QFileInfo::exists(user("2.1/bin/velorin")));
    EXPECT_FALSE(QFileInfo::exists(user("2.1/leftover")));
    EXPECT_EQ(manager->installationDirForVersion(SoftwareVersion(2, 2, 0, 0)), user("2.2.0.0"));
    EXPECT_EQ(manager->installationDirForVersion(SoftwareVersion(10, 0, 0, 1)), user("10.0.0.1"));
    EXPECT_TRUE(manager->isVersionInstalled(SoftwareVersion(2, 1, 0, 5), true));

    // Read back from its folder's name, it is 2.1.0.0.
    manager->updateInstalledVersionsInformation();
    EXPECT_EQ(manager->installedVersions(), (Versions{SoftwareVersion(2, 1, 0, 0), SoftwareVersion(2, 2, 0, 0)}));
    EXPECT_FALSE(manager->isVersionInstalled(SoftwareVersion(2, 1, 0, 5), true));
}

// A package whose client executable is unpacked before a damaged entry stops the extraction: the
// half-unpacked folder must not become an installation, now or after a rescan.
TEST_F(InstallationManagerTest, ExtractionFailingHalfWayLeavesNoInstallation)
{
    const QString package = writePackage(
        clientPackage().setCompression(ZipBuilder::Compression::store).addFile("lib/big.bin", std::string(8192, 'B')));
    QFile zip(package);
    ASSERT_TRUE(zip.open(QIODevice::ReadWrite));
    QByteArray bytes = zip.readAll();
    const int damaged = bytes.indexOf(QByteArray(8192, 'B'));
    ASSERT_GT(damaged, 0);
    bytes[damaged + 4096] = 'X';
    zip.seek(0);
    zip.write(bytes);
    zip.close();

    const auto manager = makeManager();
    EXPECT_EQ(manager->installZip(SoftwareVersion(5, 1, 4, 100), package), api::ResultType::ioError);
    EXPECT_FALSE(manager->isVersionInstalled(SoftwareVersion(5, 1, 4, 100), true));
    EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(installedAfterRescan(*manager), Versions());
}

// Two installations into one folder at once (say a synchronous and a background one): the later one
// answers busy and touches nothing. It is started from inside the first one's space check, when the
// first one has claimed and created its folder.
TEST_F(InstallationManagerTest, SecondInstallationIntoTheSameFolderIsBusy)
{
    struct Row
    {
        const char* name;
        SoftwareVersion first;
        SoftwareVersion second;
    };
    const std::vector<Row> rows = {
        {"the same version", {5, 1, 4, 100}, {5, 1, 4, 100}},
        {"two builds below 2.2 share the major.minor folder", {2, 1, 0, 5}, {2, 1, 0, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(userRoot()).removeRecursively();
        const auto manager = makeManager();
        const QString package = writePackage(clientPackage());
        const QString other = writePackage(ZipBuilder().addFile("bin/velorin", "other", 0755), "other.zip");
        std::optional<api::ResultType> second;
        QStringList probeFolderAfterSecond;
        m_reserveSpace = [&, asked = false](QFile& probe, qint64) mutable {
            if (std::exchange(asked, true))
                return true;
            LogCapture capture(Level::verbose);
            second = manager->installZip(row.second, other);
            probeFolderAfterSecond = QFileInfo(probe).dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            return true;
        };
        EXPECT_EQ(manager->installZip(row.first, package), api::ResultType::ok);
        EXPECT_EQ(second, api::ResultType::busy);
        EXPECT_EQ(probeFolderAfterSecond, QStringList{"dummytest.tmp"}) << "the second installation touched it";
        const auto info = manager->installationForVersion(row.first, true);
        ASSERT_FALSE(info.isNull());
        QFile executable(info->executableFilePath());
        ASSERT_TRUE(executable.open(QIODevice::ReadOnly));
        EXPECT_EQ(executable.readAll(), "#!/bin/sh\necho client\n");
        if (row.second != row.first) {
            EXPECT_FALSE(manager->isVersionInstalled(row.second, true));
        }
    }
}

// Installation A waits in the middle of its extraction (its second file is a pipe that this test reads)
// while installation B runs from start to end. B replaces A's extractor as the current one; A goes on
// with its own. Meanwhile progress queries and rescans see A's state as it is.
TEST_F(InstallationManagerTest, ProgressAndRescansWhileAnotherInstallationRuns)
{
    const auto manager = makeManager();
    const std::string first(1024 * 1024, 'a');
    const std::string second(2 * 1024 * 1024, 'b'); // Far more than a pipe holds.
    const ZipBuilder packageA = ZipBuilder()
                                    .addFile("bin/velorin", "#!/bin/sh\n", 0755)
                                    .addFile("lib/first.bin", first)
                                    .addFile("lib/second.bin", second);
    const QString zipA = writePackage(packageA, "a.zip");
    const QString zipB = writePackage(clientPackage(), "b.zip");
    const SoftwareVersion versionA(5, 1, 4, 100);
    const SoftwareVersion versionB(5, 2, 0, 0);

    std::promise<QString> pipeMade;
    m_reserveSpace = [&, made = false](QFile& probe, qint64) mutable {
        if (!made) {
            made = true;
            const QString pipe = QFileInfo(probe).dir().filePath("lib/second.bin");
            EXPECT_TRUE(QDir().mkpath(QFileInfo(pipe).path()));
            EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
            pipeMade.set_value(pipe);
        }
        return true;
    };
    api::ResultType resultA = api::ResultType::otherError;
    std::thread installationA([&] { resultA = manager->installZip(versionA, zipA); });
    // A waits for a reader of its pipe: whatever happens here, the pipe is read to its end.
    int reader = -1;
    std::string received;
    const auto readToEnd = [&] {
        char buffer[65536];
        for (ssize_t read; (read = ::read(reader, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(read));
        ::close(std::exchange(reader, -1));
    };
    const vorn::utils::ScopeGuard joinA([&] {
        if (reader >= 0)
            readToEnd();
        if (installationA.joinable())
            installationA.join();
    });

    auto pipeFuture = pipeMade.get_future();
    ASSERT_EQ(pipeFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Returns once A opened the pipe to write into it: its executable and first file are unpacked.
    reader = ::open(QFile::encodeName(pipeFuture.get()).constData(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // The folder "bin" and two files ("lib" was there already, made for the pipe).
    EXPECT_EQ(manager->installationProgress(), blockSize() + onDisk(10) + onDisk(first.size()));
    EXPECT_EQ(manager->totalUnpackedSize(),
              2 * blockSize() + onDisk(10) + onDisk(first.size()) + onDisk(second.size()));
    EXPECT_EQ(installedAfterRescan(*manager), Versions()) << "a half-unpacked client is no installation";

    EXPECT_EQ(manager->installZip(versionB, zipB), api::ResultType::ok);
    EXPECT_EQ(manager->totalUnpackedSize(),
              2 * blockSize() + onDisk(22) + onDisk(35) + onDisk(64 * 1024) + onDisk(14) + 2 * onDisk(2));
    const qint64 progressB = manager->installationProgress();
    EXPECT_GT(progressB, 0);

    readToEnd();
    installationA.join();
    EXPECT_EQ(resultA, api::ResultType::ok);
    EXPECT_EQ(received, second);
    EXPECT_EQ(manager->installedVersions(), (Versions{versionA, versionB}));
    // The last installation to become current was B: its values stay until the next one starts.
    EXPECT_EQ(manager->installationProgress(), progressB);
}

// The free-space probe reserves what a package takes on disk, its folders' blocks included, and refuses a
// package that needs more inodes than the file system has free: notEnoughSpace, and nothing written.
TEST_F(InstallationManagerTest, APackageNeedingMoreInodesThanAreFreeIsRefused)
{
    // The client (6 entries, 2 folders) and 100 folder entries of 32 levels each, a few bytes apiece.
    constexpr quint64 kChains = 100;
    constexpr quint64 kLevels = vorn::zip::Extractor::kMaxFoldersPerEntry;
    ZipBuilder builder = clientPackage();
    for (quint64 i = 0; i < kChains; ++i) {
        std::string name = "share/" + std::to_string(i) + "/";
        for (quint64 level = 2; level < kLevels; ++level)
            name += "a/";
        builder.addDirectory(name);
    }
    const QString package = writePackage(builder);
    // Files, "bin" and "lib", "share" with the first chain, and the levels below "share" of each chain.
    constexpr quint64 kInodes = 6 + 2 + 1 + kChains * (kLevels - 1);
    struct Row
    {
        const char* name;
        quint64 freeInodes;
        api::ResultType result;
    };
    const std::vector<Row> rows = {
        {"as many inodes free as it needs", kInodes, api::ResultType::ok},
        {"one fewer", kInodes - 1, api::ResultType::notEnoughSpace},
    };
    const SoftwareVersion version(5, 1, 4, 100);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto manager = makeManager();
        QString probed;
        m_freeInodes = [&](const QString& dir) -> std::optional<quint64> {
            probed = dir;
            return row.freeInodes;
        };
        qint64 reserved = -1;
        m_reserveSpace = [&reserved](QFile&, qint64 size) {
            reserved = size;
            return true;
        };
        LogCapture capture(Level::verbose);
        EXPECT_EQ(manager->installZip(version, package), row.result);
        EXPECT_EQ(probed, manager->installationDirForVersion(version) + ".partial");
        EXPECT_EQ(reserved, static_cast<qint64>(kInodes - 6) * blockSize() + onDisk(22) + onDisk(35) +
                                onDisk(64 * 1024) + onDisk(14) + 2 * onDisk(2));
        if (row.result == api::ResultType::ok) {
            manager->removeInstallation(version);
            continue;
        }
        EXPECT_TRUE(capture.logger().texts().contains(QString("Not enough space to install %1.").arg(package)));
        EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
            << "something was written";
    }
}

// Entries that share their data make a broken package, refused before anything is written: 14 central
// records of one deflated file would write it 14 times.
TEST_F(InstallationManagerTest, EntriesThatShareTheirDataMakeABrokenPackage)
{
    const QString package = writePackage(clientPackage().addFile("lib/big.bin", std::string(1 << 20, '\0')));
    QFile file(package);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The last central record (of lib/big.bin) again, 13 times, as "lib/big.b00" and so on.
    const int end = bytes.lastIndexOf("PK\x05\x06");
    const int last = bytes.lastIndexOf("PK\x01\x02");
    ASSERT_TRUE(end > 0 && last > 0);
    const QByteArray record = bytes.mid(last, end - last);
    QByteArray copies;
    for (int i = 0; i < 13; ++i) {
        QByteArray copy = record;
        copy.replace(46 + 9, 2, QByteArray::number(10 + i));
        copies += copy;
    }
    QByteArray tail = bytes.mid(end);
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(tail.constData() + 8) + 13, tail.data() + 8);
    qToLittleEndian<quint16>(qFromLittleEndian<quint16>(tail.constData() + 10) + 13, tail.data() + 10);
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(tail.constData() + 12) + copies.size(), tail.data() + 12);
    bytes = bytes.left(end) + copies + tail;
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    const auto manager = makeManager();
    const SoftwareVersion version(5, 1, 4, 100);
    LogCapture capture(Level::verbose);
    EXPECT_EQ(manager->installZip(version, package), api::ResultType::brokenPackage);
    EXPECT_EQ(manager->installationProgress(), 0) << "something was written";
    EXPECT_TRUE(capture.logger().texts().contains(QString("Cannot extract zip %1 to %2, errorCode = 10")
                                                      .arg(package, manager->installationDirForVersion(version))))
        << capture.logger().texts().join('\n').toStdString();
    EXPECT_EQ(QDir(userRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// What the launcher installs only its user can change: a package of mode 0777, unpacked under the umask
// of user private groups (002), leaves no folder or file that group or others may write, the root's
// folders that the installation makes and the record of the last start included.
TEST_F(InstallationManagerTest, AnInstalledClientIsWritableByItsUserOnly)
{
    ASSERT_TRUE(QDir(userRoot()).removeRecursively());
    const QString package = writePackage(ZipBuilder()
                                             .addDirectory("bin/", 0777)
                                             .addFile("bin/velorin", "#!/bin/sh\n", 0777)
                                             .addFile("lib/libclient.so.5", "library", 0666));
    const auto manager = makeManager();
    const SoftwareVersion version(5, 1, 4, 100);
    const mode_t previous = ::umask(002);
    const api::ResultType result = manager->installZip(version, package);
    // A start writes the time of the last start, which the clean-up reads back.
    if (const auto info = manager->installationForVersion(version, /*strict*/ true))
        info->updateLastExecutionTime();
    ::umask(previous);
    ASSERT_EQ(result, api::ResultType::ok);

    const QString folder = manager->installationDirForVersion(version);
    QStringList writable;
    for (const QString& path : {userRoot(), folder, folder + "/bin", folder + "/bin/velorin", folder + "/lib",
                                folder + "/lib/libclient.so.5", folder + "/properties.ini"}) {
        struct stat info
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        if (info.st_mode & 022)
            writable.append(path);
    }
    EXPECT_EQ(writable, QStringList());
    EXPECT_TRUE(QFileInfo(folder + "/bin/velorin").isExecutable());
}

} // namespace
} // namespace vorn::vms::waypoint::test
