/*
 * Tests InstallationInfo in two parts: parseBuildInfo, which turns the text of build_info.txt into
 * a version and protocol version, and fromDirectory, which reads a folder into an installation
 * only when bin/velorin is there. The fixture builds such folders inside a temporary directory. It
 * hands fromDirectory a clock lambda that returns m_now, so the time stamped into properties.ini
 * is kNow unless a test moves m_now. storedTime reads that stamp back with QSettings, so the tests
 * check what reached the disk and not only what the object holds.
 */
#include "installation_info.h"

#include <optional>
#include <vector>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>
#include <vorn/utils/log/log_capture.h>

namespace vorn::vms::waypoint {
namespace {

using vorn::utils::SoftwareVersion;

TEST(InstallationInfoBuildInfo, ReadsVersionAndProtocolVersion)
{
    struct Row
    {
        const char* name;
        QByteArray text;
        SoftwareVersion version;
        int protoVersion;
    };
    const std::vector<Row> rows = {
        {"both keys", "version=5.1.4.100\nprotoVersion=1234\n", SoftwareVersion(5, 1, 4, 100), 1234},
        {"windows line ends", "version=5.1.4.100\r\nprotoVersion=1234\r\n", SoftwareVersion(5, 1, 4, 100), 1234},
        {"blanks around key and value", "  version =  5.1.4.7  \n", SoftwareVersion(5, 1, 4, 7), 0},
        {"the last equals sign separates", "version=x=5.1.4.1\nprotoVersion==7\n", SoftwareVersion(), 0},
        {"keys are case-sensitive", "Version=5.1.4.1\nprotoversion=3\n", SoftwareVersion(), 0},
        {"a later line wins", "version=4.0.0.1\nversion=5.0.0.2\nprotoVersion=1\nprotoVersion=2\n",
         SoftwareVersion(5, 0, 0, 2), 2},
        {"not a number", "protoVersion=12abc\n", SoftwareVersion(), 0},
        {"other keys and lines without equals sign", "branch=main\njust text\n\n\nversion=5.1\n",
         SoftwareVersion(5, 1, 0, 0), 0},
        {"empty", "", SoftwareVersion(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const InstallationInfo::BuildInfo info = InstallationInfo::parseBuildInfo(row.text);
        // The parsed version is streamed as text so that a failing row shows what was read.
        EXPECT_EQ(info.version, row.version) << info.version.toString().toStdString();
        EXPECT_EQ(info.protoVersion, row.protoVersion);
    }
}

class InstallationInfoTest : public ::testing::Test
{
protected:
    // The fixed value the injected clock returns; rows compare stored times to it exactly.
    static constexpr qint64 kNow = 1'700'000'000'000;

    // Without a valid temporary directory, every path from folder() would be meaningless, so the
    // test stops here.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString folder(const QString& name) const { return m_dir.filePath(name); }

    // This is the least that fromDirectory accepts: an empty file at bin/velorin with the owner's
    // execute bit set.
    void makeClient(const QString& path)
    {
        ASSERT_TRUE(QDir().mkpath(path + "/bin"));
        QFile executable(path + "/bin/velorin");
        ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
        executable.setPermissions(executable.permissions() | QFileDevice::ExeOwner);
    }

    static void writeFile(const QString& path, const QByteArray& content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // nullopt means no properties.ini exists, which is not the same as a file without the key. A
    // missing or non-numeric value reads as 0 through toLongLong.
    static std::optional<qint64> storedTime(const QString& path)
    {
        if (!QFileInfo::exists(path + "/properties.ini"))
            return std::nullopt;
        const QSettings properties(path + "/properties.ini", QSettings::IniFormat);
        return properties.value("stats/lastExecutionDateTime").toLongLong();
    }

    // The clock captures this, not the value, so an InstallationInfo made earlier sees a later
    // change to m_now. The closing part of LastExecutionTimeIsReadStampedAndKept relies on this.
    QSharedPointer<InstallationInfo> read(const QString& path, bool removable = true)
    {
        return InstallationInfo::fromDirectory(path, removable, [this] { return m_now; });
    }

    QTemporaryDir m_dir;
    qint64 m_now = kNow;
};

TEST_F(InstallationInfoTest, FolderWithoutClientExecutableIsNoInstallation)
{
    const QString path = folder("5.1.4.100");
    ASSERT_TRUE(QDir().mkpath(path + "/bin"));
    writeFile(path + "/build_info.txt", "version=5.1.4.100\n");
    EXPECT_TRUE(read(path).isNull());
    // The executable is checked before anything is written, so a rejected folder gets no
    // properties.ini.
    EXPECT_EQ(storedTime(path), std::nullopt) << "nothing is written into a folder that is no installation";
}

TEST_F(InstallationInfoTest, ReadsTheFolder)
{
    const QString path = folder("client");
    makeClient(path);
    writeFile(path + "/build_info.txt", "version=5.1.4.100\nprotoVersion=1234\n");
    ASSERT_TRUE(QDir().mkpath(path + "/lib"));

    const auto info = read(path, /*removable*/ false);
    ASSERT_FALSE(info.isNull());
    EXPECT_EQ(info->version(), SoftwareVersion(5, 1, 4, 100));
    EXPECT_EQ(info->protoVersion(), 1234);
    EXPECT_FALSE(info->isRemovable());
    EXPECT_EQ(info->rootPath(), path);
    EXPECT_EQ(info->executableRelativePath(), "bin/velorin");
    EXPECT_EQ(info->executableFilePath(), path + "/bin/velorin");
    EXPECT_EQ(info->executableDirPath(), path + "/bin");
    EXPECT_EQ(info->libraryRelativePath(), "lib");
    EXPECT_EQ(info->libraryPath(), path + "/lib");
    EXPECT_TRUE(info->exists());

    // exists() looks at the disk on each call: removing the executable after the read turns it
    // false.
    QFile::remove(path + "/bin/velorin");
    EXPECT_FALSE(info->exists());
}

TEST_F(InstallationInfoTest, LibraryFolderInsideBesideOrNone)
{
    makeClient(folder("beside/5.1"));
    ASSERT_TRUE(QDir().mkpath(folder("beside/lib")));
    const auto beside = read(folder("beside/5.1"));
    ASSERT_FALSE(beside.isNull());
    // No lib folder inside the client, but one beside it, gives the relative path "../lib".
    EXPECT_EQ(beside->libraryRelativePath(), "../lib");

    makeClient(folder("none"));
    const auto none = read(folder("none"));
    ASSERT_FALSE(none.isNull());
    // With neither folder, both the relative and the absolute library path are empty strings.
    EXPECT_EQ(none->libraryRelativePath(), "");
    EXPECT_EQ(none->libraryPath(), "");
}

TEST_F(InstallationInfoTest, LastExecutionTimeIsReadStampedAndKept)
{
    struct Row
    {
        const char* name;
        std::optional<QByteArray> properties;
        qint64 expected;
    };
    // Each value that is absent, zero or not a number ("yesterday" converts to 0) is replaced by
    // the clock's time and written back. Only a nonzero stored time is kept.
    const std::vector<Row> rows = {
        {"no file: first seen now", std::nullopt, kNow},
        {"no key", "[stats]\nother=5\n", kNow},
        {"stored zero is replaced", "[stats]\nlastExecutionDateTime=0\n", kNow},
        {"not a number", "[stats]\nlastExecutionDateTime=yesterday\n", kNow},
        {"stored time kept", "[stats]\nlastExecutionDateTime=1600000000000\n", 1'600'000'000'000},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own numbered folder, so an earlier row's properties.ini cannot leak
        // into a later one.
        const QString path = folder(QString::number(++index));
        makeClient(path);
        if (row.properties)
            writeFile(path + "/properties.ini", *row.properties);
        const auto info = read(path);
        ASSERT_FALSE(info.isNull());
        EXPECT_EQ(info->lastExecutionTime(), row.expected);
        EXPECT_EQ(storedTime(path), row.expected);
    }

    // Folder "1" is the first row's, already stamped kNow. Moving the clock and calling
    // updateLastExecutionTime must change both the object and the file, and a fresh read must see
    // the new time.
    const QString path = folder("1");
    const auto info = read(path);
    m_now = kNow + 5000;
    info->updateLastExecutionTime();
    EXPECT_EQ(info->lastExecutionTime(), kNow + 5000);
    EXPECT_EQ(storedTime(path), kNow + 5000);
    EXPECT_EQ(read(path)->lastExecutionTime(), kNow + 5000);
}

// "build_info.txt" and "properties.ini" are read only up to a bound far above a real one: a folder with a
// larger one is passed over with one log line, at the cost of reading the bound, whatever its size.
TEST_F(InstallationInfoTest, AnOversizedInfoFileIsNotReadAndTheFolderPassedOver)
{
    constexpr qint64 kBound = InstallationInfo::kMaxInfoFileSize;
    // lines(n) is n/2 copies of "=\n", so lines(kBound) is exactly kBound bytes when kBound is
    // even, and appending "\n" puts it one byte past the bound. Lines with an empty key parse to
    // nothing, so at the bound the folder is still an installation.
    const auto lines = [](qint64 size) { return QByteArray("=\n").repeated(static_cast<int>(size / 2)); };
    struct Row
    {
        const char* name;
        const char* file;
        QByteArray content;
        bool installation;
    };
    const std::vector<Row> rows = {
        {"build_info.txt at the bound", "build_info.txt", lines(kBound), true},
        {"build_info.txt a byte past it", "build_info.txt", lines(kBound) + "\n", false},
        {"build_info.txt of 16 MiB", "build_info.txt", lines(16 << 20), false},
        {"properties.ini at the bound", "properties.ini", lines(kBound), true},
        {"properties.ini a byte past it", "properties.ini", lines(kBound) + "\n", false},
        {"properties.ini of 16 MiB", "properties.ini", lines(16 << 20), false},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder(QString::number(++index));
        makeClient(path);
        writeFile(path + "/" + row.file, row.content);
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        const vorn::testing::AllocationCount meter;
        EXPECT_EQ(read(path).isNull(), !row.installation);
        // A 16 MiB file read whole would push the peak far above this limit of a few times the
        // bound.
        EXPECT_LT(meter.peakBytes(), 4 * kBound + 1024 * 1024) << "the file was read whole";
        const QStringList passedOver = capture.logger().texts().filter("passed over");
        EXPECT_EQ(passedOver, row.installation
                                  ? QStringList()
                                  : QStringList(QString("Installation %1 passed over: %2 holds more than %3 bytes")
                                                    .arg(path, row.file)
                                                    .arg(kBound)));
        // QFileInfo reports size 0 for a missing file. So when build_info.txt is the oversized
        // file, no properties.ini may have been created, and when properties.ini is, it must keep
        // its written size.
        if (!row.installation) {
            EXPECT_EQ(QFileInfo(path + "/properties.ini").size(),
                      row.file == QString("properties.ini") ? row.content.size() : 0)
                << "a folder passed over is not written to";
        }
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace vorn::vms::waypoint
