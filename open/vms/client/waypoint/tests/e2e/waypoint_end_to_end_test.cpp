// The launcher end to end: the built waypoint and velorin programs in a temporary home, driven through
// the pipe with a raw socket client, as another process would drive them.
//
// Each test gets its own home, pipe name, runtime folder (XDG_RUNTIME_DIR: the pipe's socket and the
// single-instance lock), temp folder, compatibility root and record file of the client stand-in, so tests
// never see each other's launcher.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>

#include <qtsinglecoreapplication.h>
#include <vorn/testing/raw_pipe_client.h>
#include <vorn/testing/scoped_environment.h>
#include <vorn/testing/wait_until.h>
#include <vorn/testing/zip_builder.h>
#include <vorn/utils/scope_guard.h>
#include <vorn/utils/system_error.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vorn::testing::waitUntil;

// A local user other than the one that runs the tests.
constexpr uid_t kOtherUser = 4242;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WaypointEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char* folder : {"home", "tmp", "data", "compat", "ini", "log"})
            QDir().mkpath(m_root.filePath(folder));
        ASSERT_EQ(::mkdir(QFile::encodeName(runtimeFolder()).constData(), 0700), 0);
        static std::atomic<int> counter{0};
        m_pipeName = QStringLiteral("waypoint-e2e-%1-%2").arg(::getpid()).arg(counter++);

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("HOME", home());
        m_environment.insert("TMPDIR", m_root.filePath("tmp"));
        m_environment.insert("XDG_RUNTIME_DIR", runtimeFolder());
        m_environment.insert("XDG_DATA_HOME", m_root.filePath("data"));
        m_environment.insert("XDG_CONFIG_HOME", m_root.filePath("config"));
        m_environment.insert("VORN_WAYPOINT_PIPE", m_pipeName);
        m_environment.insert("VORN_INSTALLATION_ROOT", m_root.filePath("compat"));
        m_environment.insert("VORN_INI_FILES_DIR", m_root.filePath("ini"));
        m_environment.insert("VELORIN_RECORD", recordPath());
        m_environment.insert("LD_LIBRARY_PATH", "/inherited/lib");
        // Each launcher keeps to its own log; a leak report of a sanitised launcher fails the test.
        m_environment.insert("ASAN_OPTIONS", "detect_leaks=1:exitcode=86");
    }

    void TearDown() override
    {
        for (QProcess* process : m_launchers) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
            delete process;
        }
        // A launcher killed above had no chance to remove its socket file.
        QFile::remove(socketPath());
        if (HasFailure()) {
            for (const QFileInfo& log : QDir(m_root.filePath("log")).entryInfoList(QDir::Files))
                std::printf("---- %s\n%s\n", qPrintable(log.fileName()), readFile(log.filePath()).constData());
        }
    }

    QString home() const { return m_root.filePath("home"); }
    QString recordPath() const { return m_root.filePath("record.jsonl"); }
    QString runtimeFolder() const { return m_root.filePath("run"); }
    QString socketPath() const { return runtimeFolder() + "/" + m_pipeName; }
    QString installationDir(const QString& version) const
    {
        return home() + "/AppData/Local/Velorin/client/velorin/" + version;
    }

    // Starts waypoint with the arguments (and its own log file); the caller waits for what it needs.
    // With a wrapper (a command line that ends where the program belongs) waypoint runs under it.
    QProcess* startWaypoint(const QStringList& arguments, const QStringList& wrapper = {})
    {
        auto* process = new QProcess;
        m_launchers.push_back(process);
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString log = m_root.filePath(QStringLiteral("log/waypoint-%1").arg(m_launchers.size()));
        const QStringList waypoint =
            QStringList{WAYPOINT_PATH, "--log-level", "verbose", "--log-file", log} + arguments;
        const QStringList command = wrapper + waypoint;
        process->start(command.first(), command.mid(1));
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // What the launcher started n-th (from 1) has logged so far.
    QString logOf(int n) const
    {
        QString text;
        const QString prefix = QStringLiteral("waypoint-%1").arg(n);
        for (const QFileInfo& log : QDir(m_root.filePath("log")).entryInfoList(QDir::Files)) {
            if (log.fileName() == prefix || log.fileName().startsWith(prefix + "."))
                text += QString::fromUtf8(readFile(log.filePath()));
        }
        return text;
    }

    // Starts a serving launcher and waits until it answers on the pipe.
    QProcess* startServingWaypoint(const QStringList& arguments = {"--exec"}, const QStringList& wrapper = {})
    {
        QProcess* process = startWaypoint(arguments, wrapper);
        EXPECT_TRUE(
            waitUntil([&] { return exchange("pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}").size() > 0; }));
        return process;
    }

    std::string exchange(const std::string& request)
    {
        return vorn::testing::rawPipeExchange(socketPath().toStdString(), {request}, false, 0ms, 60000ms).bytes;
    }

    // A client package: the real velorin as bin/velorin, its build information and a library folder.
    QString makePackage(const QString& version, qint64 padding = 0)
    {
        vorn::testing::ZipBuilder builder;
        builder.addFile("bin/velorin", readFile(VELORIN_PATH).toStdString(), 0755)
            .addFile("build_info.txt", "version=" + version.toStdString() + "\nprotoVersion=51\n")
            .addFile("lib/libclient.so", "not really a library\n");
        if (padding > 0) {
            // Incompressible bytes, stored, so that the extraction takes a while.
            std::string bytes(static_cast<std::size_t>(padding), '\0');
            std::uint32_t state = 12345;
            for (char& byte : bytes) {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            builder.setCompression(vorn::testing::ZipBuilder::Compression::store).addFile("share/data.bin", bytes);
        }
        const QString path = m_root.filePath("client-" + version + ".zip");
        EXPECT_TRUE(builder.write(path));
        return path;
    }

    std::string installZip(const QString& version, const QString& zip, const char* channel = "installZip")
    {
        QJsonObject body{{"version", version}, {"zipFileName", zip}};
        return exchange(std::string(channel) + "\n" + QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
    }

    std::string runRequest(const QString& version, const QStringList& arguments)
    {
        QJsonObject body{{"version", version}, {"arguments", QJsonArray::fromStringList(arguments)}};
        return exchange("run\n" + QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
    }

    // The client starts recorded so far, waiting until there are at least `count`.
    QList<QJsonObject> records(int count)
    {
        QList<QJsonObject> lines;
        waitUntil([&] {
            lines.clear();
            for (const QByteArray& line : readFile(recordPath()).split('\n')) {
                if (!line.isEmpty())
                    lines.append(QJsonDocument::fromJson(line).object());
            }
            return lines.size() >= count;
        });
        return lines;
    }

    // The command line that runs a program as `user`, with the test's whole scratch folder given to that
    // user; empty without root or setpriv (util-linux).
    QStringList otherUserCommand(uid_t user)
    {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (::geteuid() != 0 || setpriv.isEmpty())
            return {};
        // A thread sanitiser's suppressions file in a folder the other user cannot read would end its
        // launcher before it starts (a build in a private folder): the launchers read a copy of their own.
        const QString sanitizerOptions = m_environment.value("TSAN_OPTIONS");
        const QRegularExpressionMatch suppressions =
            QRegularExpression(QStringLiteral("suppressions=([^:]+)")).match(sanitizerOptions);
        if (suppressions.hasMatch()) {
            const QString copy = m_root.filePath("tsan_suppressions.txt");
            EXPECT_TRUE(QFile::copy(suppressions.captured(1), copy)) << qPrintable(suppressions.captured(1));
            m_environment.insert(
                "TSAN_OPTIONS",
                QString(sanitizerOptions).replace(suppressions.capturedStart(1), suppressions.capturedLength(1), copy));
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.path().toStdString(), error))
            EXPECT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
        EXPECT_EQ(::chown(QFile::encodeName(m_root.path()).constData(), user, user), 0);
        return {setpriv, QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user),
                "--clear-groups"};
    }

    static int exitCodeOf(QProcess* process)
    {
        EXPECT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        return process->exitCode();
    }

    QTemporaryDir m_root;
    QString m_pipeName;
    QProcessEnvironment m_environment;
    std::vector<QProcess*> m_launchers;
};

TEST_F(WaypointEndToEnd, InstallsFromAZipAndAnswersQueries)
{
    QProcess* launcher = startServingWaypoint();
    const QString zip = makePackage("5.1.4.100");

    EXPECT_EQ(exchange("getInstalledVersions\n{}"), "ok\n{\"versions\":[]}\n");
    EXPECT_EQ(exchange("isVersionInstalled\n{\"version\":\"5.1.4.100\"}"), "ok\n{\"installed\":false}\n");
    EXPECT_EQ(installZip("5.1.4.100", zip), "ok\n\n");
    EXPECT_TRUE(QFileInfo(installationDir("5.1.4.100") + "/bin/velorin").isExecutable());
    EXPECT_EQ(installZip("5.1.4.100", zip), "alreadyInstalled\n\n");
    EXPECT_EQ(exchange("isVersionInstalled\n{\"version\":\"5.1.4.100\"}"), "ok\n{\"installed\":true}\n");
    EXPECT_EQ(exchange("getInstalledVersions\n{}"), "ok\n{\"versions\":[\"5.1.4.100\"]}\n");
    EXPECT_EQ(installZip("5.2.0.1", m_root.filePath("missing.zip")).substr(0, 3) != "ok\n", true);

    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(launcher), 0);
}

TEST_F(WaypointEndToEnd, InstallsInTheBackgroundWithProgress)
{
    QProcess* launcher = startServingWaypoint();
    const QString zip = makePackage("5.1.4.200", 64 * 1024 * 1024);

    EXPECT_EQ(installZip("5.1.4.200", zip, "startZipInstallation"), "ok\n\n");
    // The same request right after the first: answered ok, nothing started twice.
    EXPECT_EQ(installZip("5.1.4.200", zip, "startZipInstallation"), "ok\n\n");
    // Another one while it runs: busy (or, if the first has finished by now, a new installation that
    // finds the version installed).
    const std::string other = installZip("5.1.4.201", zip, "startZipInstallation");
    EXPECT_TRUE(other == "busy\n\n" || other == "ok\n\n") << other;

    std::string reply;
    int polls = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            reply = exchange("checkZipProgress\n{\"version\":\"5.1.4.200\"}");
            ++polls;
            return reply.rfind("unpackingZip\n", 0) != 0;
        },
        120000ms));
    const QJsonObject progress =
        QJsonDocument::fromJson(QByteArray::fromStdString(reply.substr(reply.find('\n') + 1))).object();
    if (other == "busy\n\n") {
        EXPECT_EQ(reply.substr(0, 3), "ok\n") << reply;
        EXPECT_GT(progress.value("total").toString().toLongLong(), 64 * 1024 * 1024);
        EXPECT_EQ(progress.value("extracted").toString(), progress.value("total").toString());
    }
    // The result was taken: now only whether the version is installed.
    EXPECT_EQ(exchange("checkZipProgress\n{\"version\":\"5.1.4.200\"}"), "ok\n{\"extracted\":\"0\",\"total\":\"0\"}\n");
    EXPECT_EQ(exchange("checkZipProgress\n{\"version\":\"9.9\"}"),
              "versionNotInstalled\n{\"extracted\":\"0\",\"total\":\"0\"}\n");
    EXPECT_TRUE(QFileInfo(installationDir("5.1.4.200") + "/bin/velorin").isExecutable());

    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(launcher), 0);
}

TEST_F(WaypointEndToEnd, RunStartsTheClientWithItsRules)
{
    QProcess* launcher = startServingWaypoint();
    ASSERT_EQ(installZip("5.1.4.100", makePackage("5.1.4.100")), "ok\n\n");
    ASSERT_EQ(installZip("2.5.0.0", makePackage("2.5.0.0")), "ok\n\n");
    const QString gstreamer = QFileInfo(WAYPOINT_PATH).absolutePath() + "/../lib/gstreamer-0.10";

    struct Row
    {
        const char* name;
        QString version;
        QStringList arguments;
        QStringList recordedArguments;
        QString libraryPath;
    };
    const Row rows[] = {
        {"exact version", "5.1.4.100", {"--proto", "5", "ü x"}, {"--proto", "5", "ü x"}, "/inherited/lib"},
        {"below 3.0: -name and library folders",
         "2.5.0.0",
         {"a"},
         {"a", "-name", "velorin"},
         installationDir("2.5.0.0") + "/lib:" + gstreamer + ":/inherited/lib"},
        {"same major.minor", "5.1.9.9", {"b"}, {"b"}, "/inherited/lib"},
        {"newest of any", "7.0", {"c"}, {"c"}, "/inherited/lib"},
    };
    int count = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(runRequest(row.version, row.arguments), "ok\n\n");
        const QList<QJsonObject> lines = records(++count);
        ASSERT_EQ(lines.size(), count);
        const QJsonObject& line = lines.last();
        EXPECT_EQ(line.value("arguments").toVariant().toStringList(), row.recordedArguments);
        EXPECT_EQ(line.value("workingFolder").toString(), home());
        EXPECT_EQ(line.value("libraryPath").toString(), row.libraryPath);
    }
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(launcher), 0);
}

// A pipe client's texts reach the log quoted: a line feed, a carriage return or a line separator in a
// zip file name or a client argument starts no line of its own, whatever the text after it looks like.
TEST_F(WaypointEndToEnd, PipeTextsWithLineBreaksWriteNoLineOfTheirOwn)
{
    QProcess* launcher = startServingWaypoint();
    ASSERT_EQ(installZip("5.1.4.100", makePackage("5.1.4.100")), "ok\n\n");
    const QString forged = "2026-01-01 00:00:00.000 1 ERROR Forged: ";
    const QString zip =
        m_root.filePath("missing.zip") + "\n" + forged + "lf\r" + forged + "cr" + QChar(0x2028) + forged + "ls";
    EXPECT_NE(installZip("5.2.0.1", zip).substr(0, 3), "ok\n");
    EXPECT_EQ(installZip("5.2.0.2", zip, "startZipInstallation"), "ok\n\n");
    EXPECT_TRUE(waitUntil(
        [&] { return exchange("checkZipProgress\n{\"version\":\"5.2.0.2\"}").rfind("unpackingZip\n", 0) != 0; }));
    EXPECT_EQ(runRequest("5.1.4.100", {"--a\n" + forged + "arg"}), "ok\n\n");
    EXPECT_EQ(records(1).size(), 1);
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(launcher), 0);

    const QString log = logOf(1);
    const QString quotedZip =
        m_root.filePath("missing.zip") + "\\n" + forged + "lf\\r" + forged + "cr\\u2028" + forged + "ls";
    for (const QString& quoted :
         {"Installing update 5.2.0.1 from " + quotedZip,
          "Cannot extract zip " + quotedZip + " to " + installationDir("5.2.0.1"),
          "Started async installation for version 5.2.0.2 from file " + quotedZip,
          "Cannot extract zip " + quotedZip + " to " + installationDir("5.2.0.2"), "args: --a\\n" + forged + "arg"}) {
        EXPECT_TRUE(log.contains(quoted)) << qPrintable(quoted);
    }
    const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{85}\\x{2028}\\x{2029}]"));
    for (const QString& line : log.split(lineBreak))
        EXPECT_FALSE(line.startsWith(forged)) << qPrintable(line);
}

TEST_F(WaypointEndToEnd, NormalModeStartsTheNewestClientAndNoClientMeansNotInstalled)
{
    QProcess* first = startServingWaypoint();
    EXPECT_EQ(runRequest("5.1", {}), "versionNotInstalled\n\n");
    ASSERT_EQ(installZip("5.0.0.1", makePackage("5.0.0.1")), "ok\n\n");
    ASSERT_EQ(installZip("5.1.4.100", makePackage("5.1.4.100")), "ok\n\n");
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(first), 0);

    QProcess* second = startServingWaypoint({"--proto", "51", "x"});
    const QList<QJsonObject> lines = records(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(
        lines[0].value("arguments").toVariant().toStringList(),
        QStringList({"--log-level", "verbose", "--log-file", m_root.filePath("log/waypoint-2"), "--proto", "51", "x"}));
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(second), 0);
}

TEST_F(WaypointEndToEnd, PingEchoesItsValues)
{
    startServingWaypoint();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::string reply = exchange("pingWaypoint\n{\"value1\":\"7\",\"value2\":\"-9223372036854775808\"}");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(reply.substr(0, 3), "ok\n");
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(reply.substr(3))).object();
    EXPECT_EQ(body.value("value1").toString(), "7");
    EXPECT_EQ(body.value("value2").toString(), "-9223372036854775808");
    const qint64 time = body.value("timeMs").toString().toLongLong();
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST_F(WaypointEndToEnd, KillTimerEndsAChildAndRefusesWhatIsNotOne)
{
    startServingWaypoint();
    QProcess child;
    child.start("/bin/sleep", {"60"});
    ASSERT_TRUE(child.waitForStarted(10000));
    EXPECT_EQ(exchange("addProcessKillTimer\n{\"pid\":\"" + std::to_string(child.processId()) + "\",\"timeoutMs\":50}"),
              "ok\n\n");
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    for (const char* pid : {"0", "-1", "-2"}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(exchange(std::string("addProcessKillTimer\n{\"pid\":\"") + pid + "\",\"timeoutMs\":0}"),
                  "otherError\n\n");
    }
    // The launcher (and this test, in its process group) still live: ask it something.
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
}

TEST_F(WaypointEndToEnd, QuitModeMakesTheRunningLauncherExit)
{
    QProcess* server = startServingWaypoint();
    QProcess* quitter = startWaypoint({"--quit"});
    EXPECT_EQ(exitCodeOf(quitter), 1);
    EXPECT_EQ(exitCodeOf(server), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));

    // Nobody running: quit mode exits with 0 and does not stay.
    QProcess* alone = startWaypoint({"--quit"});
    EXPECT_EQ(exitCodeOf(alone), 0);
}

TEST_F(WaypointEndToEnd, QuitModeDoesNotWaitForAnInstanceThatRefusedTheQuit)
{
    // Another instance holds the single-instance lock but serves no pipe (hung, or still starting):
    // the quit request fails, so there is nothing to wait for.
    QString lockPath;
    {
        const vorn::testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", runtimeFolder().toUtf8());
        lockPath = QtSingleCoreApplication::lockFilePath("waypoint");
    }
    QLockFile otherInstance(lockPath);
    ASSERT_TRUE(otherInstance.tryLock(0));
    QProcess* quitter = startWaypoint({"--quit"});
    EXPECT_EQ(exitCodeOf(quitter), 0);
}

TEST_F(WaypointEndToEnd, QuitModeNeitherTakesOverNorTellsALauncherOfAnotherUser)
{
    // Another local user's launcher serves, with this test's environment: the runtime folder is that user's.
    const QStringList asOtherUser = otherUserCommand(kOtherUser);
    if (asOtherUser.isEmpty())
        GTEST_SKIP() << "running a launcher as another user needs root and setpriv (util-linux)";
    QProcess* foreign = startServingWaypoint({"--exec"}, asOtherUser);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(socketPath().toUtf8().constData(), &info), 0);
    ASSERT_EQ(info.st_uid, kOtherUser);

    // This user's launcher passes the other user's runtime folder over and keeps to one of its own, in its
    // own home: it finds nobody to tell, and takes nothing over.
    const QString ownHome = m_root.filePath("own-home");
    ASSERT_TRUE(QDir().mkpath(ownHome));
    m_environment.insert("HOME", ownHome);
    QProcess* quitter = startWaypoint({"--quit"});
    EXPECT_EQ(exitCodeOf(quitter), 0) << "the quit request reached the other user's launcher";
    EXPECT_EQ(foreign->state(), QProcess::Running);
    EXPECT_EQ(exchange("pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}").substr(0, 3), "ok\n");
    ASSERT_EQ(::stat(socketPath().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUser);
}

// Another local user makes, first, every file the launcher once kept in the shared temp folders: a
// regular file as its socket, the socket's lock file, and the single-instance lock with the line of a
// running instance. None of them is the launcher's any more: it serves from the runtime folder in its
// home (no XDG_RUNTIME_DIR), where nobody else can make a file. The launcher runs as a user other than
// root, which could take over what the others made.
TEST_F(WaypointEndToEnd, AnotherUsersFilesInTheSharedTempFoldersDoNotKeepTheLauncherFromServing)
{
    constexpr uid_t kLauncherUser = kOtherUser + 1;
    const QStringList asLauncherUser = otherUserCommand(kLauncherUser);
    if (asLauncherUser.isEmpty())
        GTEST_SKIP() << "running a launcher as another user needs root and setpriv (util-linux)";
    m_environment.remove("XDG_RUNTIME_DIR");

    QProcess instance; // what the lock line names: a process that runs, of the name the line gives
    instance.start("sleep", {"600"});
    ASSERT_TRUE(instance.waitForStarted(10000));
    const QString lockName =
        QStringLiteral("qtsingleapp-waypoint-%1-%2.lock")
            .arg(QString::fromLatin1(QCryptographicHash::hash("waypoint", QCryptographicHash::Sha1).toHex().left(12)))
            .arg(kLauncherUser);
    const QByteArray lockLine =
        QByteArray::number(instance.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    QStringList squatted;
    const auto removeSquatted = vorn::utils::ScopeGuard([&] {
        for (const QString& file : squatted)
            QFile::remove(file);
        instance.kill();
        instance.waitForFinished(10000);
    });
    for (const QString& folder : {QStringLiteral("/tmp"), m_root.filePath("tmp")}) {
        for (const auto& [name, content] :
             {std::pair{m_pipeName, QByteArray("not a socket")}, std::pair{m_pipeName + ".lock", QByteArray()},
              std::pair{lockName, lockLine}}) {
            const QString path = folder + "/" + name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::NewOnly)) << qPrintable(path);
            squatted.append(path);
            file.write(content);
            file.close();
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser), 0);
        }
    }

    QProcess* launcher = startWaypoint({"--exec"}, asLauncherUser);
    const std::string socket = (home() + "/.vorn-runtime/" + m_pipeName).toStdString();
    const auto ping = [&] {
        return vorn::testing::rawPipeExchange(socket, {"pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}"}, false, 0ms,
                                              60000ms)
            .bytes;
    };
    // An ended launcher has nothing to wait for (its state is known only after a wait for it).
    ASSERT_TRUE(waitUntil([&] { return launcher->waitForFinished(0) || !ping().empty(); }));
    EXPECT_EQ(ping().substr(0, 3), "ok\n") << "exit status " << launcher->exitCode();
    EXPECT_EQ(vorn::testing::rawPipeExchange(socket, {"quit\n"}, false, 0ms, 60000ms).bytes, "ok\n\n");
    EXPECT_EQ(exitCodeOf(launcher), 0);
    for (const QString& path : squatted) {
        struct stat info
        {
        };
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << qPrintable(path);
        EXPECT_EQ(info.st_uid, kOtherUser) << qPrintable(path);
    }
}

// A launcher that should serve and cannot says why where the user sees it without --log-level (stderr,
// and the log at its default level) and ends with status 3, in exec and in normal mode.
TEST_F(WaypointEndToEnd, WhereItCannotServeItSaysWhyAndEndsWithStatus3)
{
    enum class Layout { fileAsFallbackFolder, fallbackFolderOfAnotherUser, socketPathTooLong };
    struct Row
    {
        const char* name;
        Layout layout;
        QStringList arguments;
        QString reason;     //< What stderr says, after "waypoint: ".
        QStringList logged; //< The log's error lines; none given: the reason.
    };
    const QString fallback = home() + "/.vorn-runtime";
    const QString longFolder = m_root.filePath(QString(100, QLatin1Char('r')));
    const Row rows[] = {
        {"a file where the runtime folder belongs",
         Layout::fileAsFallbackFolder,
         {"--exec"},
         "Cannot serve pipe " + m_pipeName + ": no single-instance lock: runtime folder " + fallback + ": not a folder",
         {}},
        {"the same in normal mode",
         Layout::fileAsFallbackFolder,
         {},
         "Cannot serve pipe " + m_pipeName + ": no single-instance lock: runtime folder " + fallback + ": not a folder",
         {}},
        {"the runtime folder of another user",
         Layout::fallbackFolderOfAnotherUser,
         {"--exec"},
         "Cannot serve pipe " + m_pipeName + ": no single-instance lock: runtime folder " + fallback +
             ": belongs to user id " + QString::number(kOtherUser) + ", not to " + QString::number(::geteuid()),
         {}},
        {"a socket path longer than a socket address takes",
         Layout::socketPathTooLong,
         {"--exec"},
         "Failed to listen to pipe " + m_pipeName + ". " + SystemError::toString(ENAMETOOLONG) + " (socket file " +
             longFolder + "/" + m_pipeName + ")",
         {"Failed to listen to pipe " + m_pipeName + ". " + SystemError::toString(ENAMETOOLONG),
          "socket file " + longFolder + "/" + m_pipeName}},
    };
    const QString log = m_root.filePath("data/Velorin/waypoint/log/waypoint.log");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(fallback);
        QDir(fallback).removeRecursively();
        QFile::remove(log);
        QProcessEnvironment environment = m_environment;
        environment.remove("XDG_RUNTIME_DIR");
        switch (row.layout) {
        case Layout::fileAsFallbackFolder: {
            QFile file(fallback);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            break;
        }
        case Layout::fallbackFolderOfAnotherUser:
            if (::geteuid() != 0) {
                std::printf("skipped: %s (giving a folder to another user needs root)\n", row.name);
                continue;
            }
            ASSERT_EQ(::mkdir(QFile::encodeName(fallback).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), kOtherUser, kOtherUser), 0);
            break;
        case Layout::socketPathTooLong:
            ASSERT_TRUE(QDir().mkpath(longFolder));
            ASSERT_TRUE(QFile::setPermissions(longFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            environment.insert("XDG_RUNTIME_DIR", longFolder);
            break;
        }
        QProcess waypoint;
        waypoint.setProcessEnvironment(environment);
        waypoint.start(WAYPOINT_PATH, row.arguments);
        ASSERT_TRUE(waypoint.waitForFinished(60000));
        EXPECT_EQ(waypoint.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(waypoint.exitCode(), 3);
        EXPECT_EQ(QString::fromLocal8Bit(waypoint.readAllStandardError()), "waypoint: " + row.reason + "\n");
        const QString written = QString::fromUtf8(readFile(log));
        for (const QString& line : row.logged.isEmpty() ? QStringList{row.reason} : row.logged) {
            const QRegularExpression entry(" ERROR [^\n]*: " + QRegularExpression::escape(line) + "\n");
            EXPECT_TRUE(entry.match(written).hasMatch()) << qPrintable(line) << " is not in\n" << qPrintable(written);
        }
    }
}

// A FIFO that nobody writes, named as the package: refused at once, with no thread left waiting in its
// opening, so the launcher goes on serving and still ends on a quit request or a console control event.
// What the request costs the task server's thread is its reply's time (printed); without the refusal the
// reply never comes.
TEST_F(WaypointEndToEnd, AFifoAsThePackageIsRefusedAtOnceAndTheLauncherStillStops)
{
    const QString fifo = m_root.filePath("package.zip");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Row
    {
        const char* channel;
        int stopSignal; //< 0: a quit request.
    };
    const Row rows[] = {
        {"installZip", 0},
        {"installZip", SIGTERM},
        {"startZipInstallation", 0},
        {"startZipInstallation", SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.channel) + " then " + (row.stopSignal ? strsignal(row.stopSignal) : "quit"));
        QProcess* launcher = startServingWaypoint();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(installZip("5.1.4.100", fifo, row.channel), "ioError\n\n");
        std::printf("%s of a FIFO answered in %.1f ms\n", row.channel,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(exchange("pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}").substr(0, 3), "ok\n");
        if (row.stopSignal)
            ::kill(static_cast<pid_t>(launcher->processId()), row.stopSignal);
        else
            EXPECT_EQ(exchange("quit\n"), "ok\n\n");
        EXPECT_EQ(exitCodeOf(launcher), 0);
    }
}

// A level that the launcher does not know may be one of the client's, to which it is handed on: the
// launcher warns of it on stderr, once, and starts at its default level.
TEST_F(WaypointEndToEnd, ALogLevelThatIsNoLevelIsWarnedOfAndIgnored)
{
    for (const QString level : {"bogus", "7"}) {
        SCOPED_TRACE(level.toStdString());
        QProcess waypoint;
        waypoint.setProcessEnvironment(m_environment);
        const QString log = m_root.filePath("log/ignored-" + level);
        waypoint.start(WAYPOINT_PATH, {"--exec", "--log-level", level, "--log-file", log});
        ASSERT_TRUE(
            waitUntil([&] { return exchange("pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}").size() > 0; }));
        EXPECT_EQ(exchange("quit\n"), "ok\n\n");
        ASSERT_TRUE(waypoint.waitForFinished(60000));
        EXPECT_EQ(waypoint.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(waypoint.exitCode(), 0);
        EXPECT_EQ(waypoint.readAllStandardError(),
                  "waypoint: --log-level \"" + level.toUtf8() +
                      "\" is no level of the launcher's (none, always, error, warning, info, debug, verbose, or 0 to "
                      "6): its log keeps the default level\n");
        EXPECT_TRUE(QFileInfo::exists(log + ".log"));
    }
}

// Without HOME the launcher takes the user's home folder from the system's user database, or refuses to
// start; it never writes at the filesystem root, where Qt's home location falls back to. The user database
// is one of the test's own (nss_wrapper stands in for the system's).
TEST_F(WaypointEndToEnd, WithoutHomeTheUserDatabaseGivesTheHomeFolder)
{
    const QString nssWrapper = QStringLiteral(NSS_WRAPPER_LIBRARY);
    if (nssWrapper.isEmpty() || !QFileInfo::exists(nssWrapper))
        GTEST_SKIP() << "a user database of the test's own needs nss_wrapper (libnss-wrapper)";
    const QStringList atTheRoot{"/AppData", "/.local/share/Velorin", "/.config/Velorin"};
    const bool rootWasClean =
        std::none_of(atTheRoot.begin(), atTheRoot.end(), [](const QString& path) { return QFileInfo::exists(path); });
    const auto expectNothingAtTheRoot = [&] {
        for (const QString& path : atTheRoot)
            EXPECT_FALSE(rootWasClean && QFileInfo::exists(path)) << path.toStdString();
    };
    const QString databaseHome = m_root.filePath("database-home");
    m_environment.remove("HOME");
    m_environment.remove("XDG_DATA_HOME");
    m_environment.remove("XDG_CONFIG_HOME");
    m_environment.insert("LD_PRELOAD", nssWrapper);
    m_environment.insert("NSS_WRAPPER_PASSWD", m_root.filePath("passwd"));
    m_environment.insert("NSS_WRAPPER_GROUP", m_root.filePath("group"));
    // The sanitiser's runtime is not the first library when another one is preloaded.
    m_environment.insert("ASAN_OPTIONS", m_environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    QFile group(m_root.filePath("group"));
    ASSERT_TRUE(group.open(QIODevice::WriteOnly));
    group.write(QStringLiteral("users:x:%1:\n").arg(::getgid()).toUtf8());
    group.close();
    const auto writeDatabase = [&](uid_t user, const QString& home) {
        QFile passwd(m_root.filePath("passwd"));
        ASSERT_TRUE(passwd.open(QIODevice::WriteOnly | QIODevice::Truncate));
        passwd.write(QStringLiteral("tester:x:%1:%2::%3:/bin/sh\n").arg(user).arg(::getgid()).arg(home).toUtf8());
    };

    // The user's entry names a home folder: the launcher serves, installs and logs below it, its log where
    // the default puts it.
    writeDatabase(::getuid(), databaseHome);
    QProcess launcher;
    launcher.setProcessEnvironment(m_environment);
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(WAYPOINT_PATH, {"--exec"});
    ASSERT_TRUE(waitUntil([&] { return exchange("pingWaypoint\n{\"value1\":\"1\",\"value2\":\"2\"}").size() > 0; }));
    ASSERT_EQ(installZip("5.1.4.100", makePackage("5.1.4.100")), "ok\n\n");
    EXPECT_EQ(exchange("quit\n"), "ok\n\n");
    EXPECT_EQ(exitCodeOf(&launcher), 0);
    EXPECT_TRUE(QFileInfo(databaseHome + "/AppData/Local/Velorin/client/velorin/5.1.4.100/bin/velorin").isExecutable());
    EXPECT_TRUE(QFileInfo::exists(databaseHome + "/.local/share/Velorin/waypoint/log/waypoint.log"));
    expectNothingAtTheRoot();

    // Neither HOME nor an entry of the user: nothing starts.
    const QStringList refusedRows[] = {{"--exec"}, {"--exec", "--log-level", "info", "--log-file", "relative"}};
    writeDatabase(::getuid() + 1, databaseHome);
    for (const QStringList& arguments : refusedRows) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess refused;
        refused.setProcessEnvironment(m_environment);
        refused.start(WAYPOINT_PATH, arguments);
        ASSERT_TRUE(refused.waitForFinished(60000));
        EXPECT_EQ(refused.exitCode(), 2);
        EXPECT_TRUE(refused.readAllStandardError().startsWith("waypoint: no home folder: HOME is not set"));
    }
    expectNothingAtTheRoot();
}

TEST_F(WaypointEndToEnd, SigtermEndsAServingLauncher)
{
    QProcess* server = startServingWaypoint();
    ASSERT_TRUE(QFileInfo::exists(socketPath()));
    ::kill(static_cast<pid_t>(server->processId()), SIGTERM);
    EXPECT_EQ(exitCodeOf(server), 0);
    EXPECT_FALSE(QFileInfo::exists(socketPath()));
}

} // namespace
