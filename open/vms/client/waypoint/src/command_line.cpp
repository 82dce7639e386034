#include "command_line.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <vorn/branding.h>
#include <vorn/kit/ini_config.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/utils/file_system.h>
#include <vorn/utils/log/log_settings.h>
#include <vorn/utils/log/scope_of_function.h>

namespace vorn::vms::waypoint {

// The scope of the log messages that are tagged by function rather than by object.
struct CommandLineLogScope
{
};

namespace {

// The limits handed to the logging library: all files of the log together, and one file.
constexpr qint64 kLogVolumeSizeB = 52428800;
constexpr qint64 kLogFileSizeB = 10485760;

const QString kLogIniFileName = QStringLiteral("waypoint_log.ini");

void setUpLogging(const QString& levelText, const QString& fileText, const QString& dataDir)
{
    if (!levelText.isEmpty() && !fileText.isEmpty()) {
        initLogging(levelText, fileText);
        return;
    }
    const char* const iniFolder = vorn::kit::IniConfig::iniFilesDir();
    const QString iniFile = QDir(QString::fromUtf8(iniFolder ? iniFolder : "")).absoluteFilePath(kLogIniFileName);
    const QString logDir = QDir(dataDir).absolutePath() + QStringLiteral("/log");
    bool done = false;
    if (QFileInfo::exists(iniFile)) {
        done = vorn::utils::log::initializeFromConfigFile(iniFile, logDir, QCoreApplication::applicationName(),
                                                          QCoreApplication::applicationFilePath(), QString());
    }
    if (!done)
        initLogging(QStringLiteral("warning"), QDir(dataDir).absoluteFilePath(QStringLiteral("log/waypoint")));
}

// The parser with the launcher's options: the help and version options, then the launcher's five.
struct LauncherOptions
{
    LauncherOptions()
    {
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(logLevel);
        parser.addOption(logFile);
        parser.addOption(quit);
        parser.addOption(exec);
        parser.addOption(proto);
    }

    QCommandLineParser parser;
    const QCommandLineOption logLevel{QStringLiteral("log-level"), QStringLiteral("Log level."),
                                      QStringLiteral("level")};
    const QCommandLineOption logFile{QStringLiteral("log-file"), QStringLiteral("Log file."), QStringLiteral("name")};
    const QCommandLineOption quit{QStringLiteral("quit"), QStringLiteral("Kill client application")};
    const QCommandLineOption exec{QStringLiteral("exec"), QStringLiteral("Go to background")};
    const QCommandLineOption proto{QStringLiteral("proto"), QStringLiteral("Launch latest client with this protocol."),
                                   QStringLiteral("protocol")};
};

} // namespace

QString commandLineWarning(const QStringList& arguments)
{
    LauncherOptions options;
    options.parser.parse(arguments);
    if (!options.parser.isSet(options.logLevel))
        return {};
    const QString level = options.parser.value(options.logLevel);
    if (vorn::utils::log::LevelSettings().parse(level))
        return {};
    return QStringLiteral("--log-level \"%1\" is no level of the launcher's (none, always, error, warning, info, "
                          "debug, verbose, or 0 to 6): its log keeps the default level")
        .arg(vorn::log_support::peerLogText(level));
}

StartupParameters parseCommandLineParameters()
{
    return parseCommandLineParameters(QCoreApplication::arguments());
}

StartupParameters parseCommandLineParameters(const QStringList& arguments)
{
    LauncherOptions options;
    QCommandLineParser& parser = options.parser;
    // Nothing can be reported yet: logging is set up from what the parser found.
    const bool parsed = parser.parse(arguments);

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    vorn::utils::file_system::ensureDir(QDir(dataDir));

    setUpLogging(parser.value(options.logLevel), parser.value(options.logFile), dataDir);

    if (!parsed) {
        // Qt's error names the unknown option as it was given: the caller's text, quoted like the client
        // arguments that the same command line carries.
        VN_LOG(5,
               vorn::utils::log::Tag(vorn::scopeOfFunction(typeid(CommandLineLogScope), "parseCommandLineParameters")),
               "Cmdline parsing error: %1", vorn::log_support::peerLogText(parser.errorText()));
    }

    StartupParameters parameters;
    if (parser.isSet(options.quit))
        parameters.mode = StartupParameters::quit;
    else if (parser.isSet(options.exec))
        parameters.mode = StartupParameters::exec;
    parameters.clientProtoVersion = parser.value(options.proto).toInt(); // 0 when missing or not a number
    parameters.clientArgs = removeLauncherOptions(arguments);
    return parameters;
}

QStringList removeLauncherOptions(const QStringList& arguments)
{
    QStringList clientArgs = arguments.mid(1);
    clientArgs.removeAll(QStringLiteral("--quit"));
    clientArgs.removeAll(QStringLiteral("--exec"));
    return clientArgs;
}

void initLogging(const QString& logLevel, const QString& logFile)
{
    vorn::utils::log::LoggerSettings entry;
    entry.level.parse(logLevel); // an unreadable text leaves the default level
    entry.maxVolumeSizeB = kLogVolumeSizeB;
    entry.maxFileSizeB = kLogFileSizeB;
    entry.logBaseName = logFile;
    vorn::utils::log::Settings settings;
    settings.loggers.push_back(entry);

    std::unique_ptr<vorn::utils::log::AbstractLogger> logger =
        vorn::utils::log::buildLogger(settings, vorn::branding::waypointInternalName(), QString(), {}, nullptr);
    if (!logger)
        return;
    const vorn::utils::log::Level level = logger->maxLevel();
    vorn::utils::log::setMainLogger(std::move(logger));
    // Log statements compare with the process-wide level before they ask the logger: follow the
    // logger's level, so a detailed level asked for on the command line is written.
    vorn::utils::log::setMaxLevel(level);
}

} // namespace vorn::vms::waypoint
