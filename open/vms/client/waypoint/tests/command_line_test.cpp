/*
 * Tests the launcher's command-line handling: the mode, protocol version and client arguments that
 * parseCommandLineParameters gives, and that removeLauncherOptions leaves the same client
 * arguments; which log file and level come from options, the ini file or defaults;
 * commandLineWarning's text for a --log-level that is no level; and the quoted logging of a
 * parsing error. Parsing sets up logging and creates the data folder, so the fixture points
 * XDG_DATA_HOME and the ini folder into one temporary directory and puts back the logger, level
 * and application names that the tests change.
 */
#include "command_line.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <vorn/kit/ini_config.h>
#include <vorn/testing/scoped_environment.h>
#include <vorn/utils/log/log.h>

#include <gtest/gtest.h>

namespace vorn::vms::waypoint {
namespace {

using vorn::testing::ScopedEnvironment;
using vorn::utils::log::Level;

// A temporary data folder (through XDG_DATA_HOME) and ini folder, the launcher's application names,
// and the main logger and level put back afterwards.
class CommandLineTest : public ::testing::Test
{
protected:
    // m_root is declared first, so it is built before these initializers use its paths; the
    // previous logger, level and names are taken before any test changes them.
    CommandLineTest()
        : m_dataHome("XDG_DATA_HOME", m_root.filePath("data").toUtf8())
        , m_iniFolder(vorn::kit::IniConfig::kFolderVariable, m_root.filePath("ini").toUtf8())
        , m_previousLogger(vorn::utils::log::mainLogger())
        , m_previousLevel(vorn::utils::log::maxLevel())
        , m_previousOrganization(QCoreApplication::organizationName())
        , m_previousApplication(QCoreApplication::applicationName())
    {
        // dataDir() expects the data folder to be data/Velorin/waypoint under XDG_DATA_HOME, so
        // the two names set here must match that path.
        QCoreApplication::setOrganizationName("Velorin");
        QCoreApplication::setApplicationName("waypoint");
        // Only the ini folder is made, for writeIni; the data folder is left to parsing, and
        // LoggingChoice checks that it appears.
        QDir().mkpath(m_root.filePath("ini"));
    }

    // Puts back the global logger, level and names that parsing and the constructor changed, so a
    // later test starts from the state this one found.
    ~CommandLineTest() override
    {
        vorn::utils::log::setMainLogger(m_previousLogger);
        vorn::utils::log::setMaxLevel(m_previousLevel);
        QCoreApplication::setOrganizationName(m_previousOrganization);
        QCoreApplication::setApplicationName(m_previousApplication);
    }

    QString dataDir() const { return m_root.filePath("data/Velorin/waypoint"); }

    void writeIni(const QByteArray& content)
    {
        QFile file(m_root.filePath("ini/waypoint_log.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The first text is taken as the program, not as an argument, so it never shows up in
    // clientArgs.
    static StartupParameters parse(const QStringList& arguments)
    {
        return parseCommandLineParameters(QStringList{"/opt/waypoint/bin/waypoint"} + arguments);
    }

    QTemporaryDir m_root;
    const ScopedEnvironment m_dataHome;
    const ScopedEnvironment m_iniFolder;
    const std::shared_ptr<vorn::utils::log::AbstractLogger> m_previousLogger;
    const Level m_previousLevel;
    const QString m_previousOrganization;
    const QString m_previousApplication;
};

TEST_F(CommandLineTest, Parameters)
{
    struct Row
    {
        const char* name;
        QStringList arguments;
        int mode;
        int proto;
        QStringList clientArgs;
    };
    // Setting a value does not remove its text: "--proto 5" sets clientProtoVersion to 5, yet all
    // six texts stay in clientArgs; only the exact texts "--quit" and "--exec" are removed, each
    // time they occur, so "exec twice" keeps only "x".
    const Row rows[] = {
        {"nothing", {}, StartupParameters::normal, 0, {}},
        {"quit wins over exec", {"--quit", "--exec"}, StartupParameters::quit, 0, {}},
        {"proto and a lone log level",
         {"--proto", "5", "--log-level", "warning", "a", "b"},
         StartupParameters::normal,
         5,
         {"--proto", "5", "--log-level", "warning", "a", "b"}},
        {"exec twice", {"--exec", "x", "--exec"}, StartupParameters::exec, 0, {"x"}},
        {"proto not a number", {"--proto", "abc"}, StartupParameters::normal, 0, {"--proto", "abc"}},
        {"unknown option passed on", {"--zoom", "y"}, StartupParameters::normal, 0, {"--zoom", "y"}},
        // "--exec=1" sets exec mode but is not the exact text "--exec": it goes on to the clients.
        {"only exact texts removed", {"--Quit", "--exec=1"}, StartupParameters::exec, 0, {"--Quit", "--exec=1"}},
        {"help is not acted on", {"--help", "--version"}, StartupParameters::normal, 0, {"--help", "--version"}},
    };
    // Each row also checks removeLauncherOptions against the same list, so both functions must
    // remove exactly the same texts.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StartupParameters parameters = parse(row.arguments);
        EXPECT_EQ(parameters.mode, row.mode);
        EXPECT_EQ(parameters.clientProtoVersion, row.proto);
        EXPECT_EQ(parameters.clientArgs, row.clientArgs);
        EXPECT_EQ(removeLauncherOptions(QStringList{"prog"} + row.arguments), row.clientArgs);
    }
}

TEST_F(CommandLineTest, LoggingChoice)
{
    struct Row
    {
        const char* name;
        QStringList arguments;
        QByteArray ini; // empty: no ini file
        QString expectedFile;
        Level expectedLevel;
    };
    // The base has no extension: the log file made from it is the base with ".log" added.
    const QString explicitBase = m_root.filePath("cli/wp");
    // The ini is read only when the options do not give both file and level; "level only" then
    // takes both from the ini (debug, fromini), and "file only" with no ini falls back to the
    // defaults, not to the option's file. An unreadable level option with a file still gives info,
    // not the warning default.
    const Row rows[] = {
        {"both options, ini not read",
         {"--log-level", "verbose", "--log-file", explicitBase},
         "logLevel=debug\nlogFile=fromini\n",
         explicitBase + ".log",
         Level::verbose},
        {"level only: ini",
         {"--log-level", "verbose"},
         "logLevel=debug\nlogFile=fromini\n",
         dataDir() + "/log/fromini.log",
         Level::debug},
        {"file only, no ini: defaults",
         {"--log-file", explicitBase},
         "",
         dataDir() + "/log/waypoint.log",
         Level::warning},
        {"no options: ini", {}, "logLevel=error\n", dataDir() + "/log/waypoint.log", Level::error},
        {"no options, no ini: defaults", {}, "", dataDir() + "/log/waypoint.log", Level::warning},
        {"unreadable ini: defaults", {}, "logLevel=loud\n", dataDir() + "/log/waypoint.log", Level::warning},
        {"unreadable level option: default level",
         {"--log-level", "loud", "--log-file", explicitBase},
         "",
         explicitBase + ".log",
         Level::info},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from an empty cli and data folder and no ini, so the file checks see
        // only what this row's parse made.
        QDir(m_root.filePath("cli")).removeRecursively();
        QDir(dataDir()).removeRecursively();
        QFile::remove(m_root.filePath("ini/waypoint_log.ini"));
        if (!row.ini.isEmpty())
            writeIni(row.ini);

        parse(row.arguments);
        EXPECT_TRUE(QFileInfo(dataDir()).isDir());
        EXPECT_TRUE(QFileInfo::exists(row.expectedFile));
        EXPECT_EQ(vorn::utils::log::maxLevel(), row.expectedLevel);
        // fromini.log must exist exactly in the rows that expect it, so a file named from the ini
        // is caught wherever it should not be.
        EXPECT_EQ(QFileInfo::exists(dataDir() + "/log/fromini.log"), row.expectedFile.endsWith("fromini.log"));
    }
}

// A --log-level that is no level is warned of (a lone one too: it is a mistake all the same), quoted;
// every level the logging library reads is taken in silence. Start-up goes on either way.
TEST(CommandLineWarning, ALogLevelThatIsNoLevel)
{
    struct Row
    {
        const char* name;
        QStringList arguments;
        QString warnedLevel; // Null: taken. As the warning quotes it.
    };
    // Level 6 is taken and 7 is warned of; the "empty" row expects a warning quoting "", and a
    // line break is quoted as the two characters \n.
    const Row rows[] = {
        {"no level", {"--exec", "a"}, {}},
        {"a name", {"--log-level", "verbose", "--log-file", "f"}, {}},
        {"a name in capitals", {"--log-level", "WARNING", "--log-file", "f"}, {}},
        {"the most detailed digit", {"--log-level", "6", "--log-file", "f"}, {}},
        {"one past it", {"--log-level", "7", "--log-file", "f"}, "7"},
        {"no level at all", {"--log-level", "bogus", "--log-file", "f"}, "bogus"},
        {"a lone option", {"--log-level", "bogus"}, "bogus"},
        {"empty", {"--log-level=", "--exec"}, ""},
        {"after an unknown option", {"--zoom", "--log-level", "loud"}, "loud"},
        {"a line break", {"--log-level", "lo\nud"}, "lo\\nud"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString warning = commandLineWarning(QStringList{"waypoint"} + row.arguments);
        // isNull and not isEmpty, since the "empty" row's expected level is an empty but not null
        // text and must still be warned of.
        if (row.warnedLevel.isNull()) {
            EXPECT_EQ(warning, QString());
        } else {
            EXPECT_EQ(warning, "--log-level \"" + row.warnedLevel +
                                   "\" is no level of the launcher's (none, always, error, warning, info, debug, "
                                   "verbose, or 0 to 6): its log keeps the default level");
        }
    }
}

// An unknown option is the caller's text: the parser's error names it quoted, as the client arguments that
// the same command line carries are, so that a line break or a bidirectional control in it neither starts
// a line of the log nor reorders one.
TEST_F(CommandLineTest, ParsingErrorIsLoggedQuotedAndStartUpGoesOn)
{
    struct Row
    {
        const char* name;
        QString option;
        QString logged;
    };
    // The line-break row carries text shaped like a log line; once escaped it stays inside the one
    // logged line.
    const Row rows[] = {
        {"plain", "--zoom", "Unknown option 'zoom'."},
        {"a line break", "--zo\n2031-01-01 00:00:00.000 1 ERROR forged",
         "Unknown option 'zo\\n2031-01-01 00:00:00.000 1 ERROR forged'."},
        {"a bidirectional control", QString("--zo") + QChar(0x202e) + "om", "Unknown option 'zo\\u202eom'."},
    };
    // Each row logs to a file of its own, so an earlier row's log cannot satisfy a later row's
    // check.
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString base = m_root.filePath(QStringLiteral("cli/wp%1").arg(++index));
        // --log-level debug makes the debug-level parsing error reach the file; the unknown option
        // stays in clientArgs, and start-up goes on.
        const StartupParameters parameters = parse({"--log-level", "debug", "--log-file", base, row.option});
        EXPECT_EQ(parameters.clientArgs, QStringList({"--log-level", "debug", "--log-file", base, row.option}));
        vorn::utils::log::setMainLogger(m_previousLogger); // closes the file
        QFile file(base + ".log");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        // The expected text ends with a line break, so the whole escaped option must sit on that
        // single logged line.
        EXPECT_TRUE(log.contains(
            "DEBUG vorn::vms::waypoint::parseCommandLineParameters: Cmdline parsing error: " + row.logged + "\n"))
            << log.toStdString();
    }
}

} // namespace
} // namespace vorn::vms::waypoint
