// runPluginHost: a plugin's end-to-end tests run the vms_plugin_host tool on the built library as a child
// process until it ends by itself, and read its JSON lines:
//
//     const ToolRun run = runPluginHost(VMS_PLUGIN_HOST_PATH, HORNBEAM_PLUGIN_PATH, {"--list"});
//     EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
//     for (const QJsonObject& line : linesOfKind(run.lines, "pluginManifest")) ...
//
// Header only, for test programs, which link Qt Core and GoogleTest; the server library itself links neither.
#pragma once

#include <chrono>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace vorn::vms_server::testing {

/** How a vms_plugin_host run ended, and what it printed: its JSON lines in order, its error output. */
struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    std::vector<QJsonObject> lines;
    QString errors;
};

/** Runs the host tool on the library with the arguments until it ends by itself (two minutes at the most). */
inline ToolRun runPluginHost(const QString& hostPath, const QString& libraryPath, const QStringList& arguments)
{
    QProcess process;
    process.start(hostPath, QStringList{libraryPath} + arguments);
    ToolRun run;
    run.finished = process.waitForFinished(120'000);
    EXPECT_TRUE(run.finished) << process.errorString().toStdString();
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.lines.push_back(QJsonDocument::fromJson(line).object());
    }
    return run;
}

/** The lines whose "kind" is kind, in order. */
inline std::vector<QJsonObject> linesOfKind(const std::vector<QJsonObject>& lines, const QString& kind)
{
    std::vector<QJsonObject> result;
    for (const QJsonObject& line : lines) {
        if (line["kind"] == kind)
            result.push_back(line);
    }
    return result;
}

/**
 * vms_plugin_host on the library as a child process that runs until stop() (or the end of its --run-for),
 * writing its lines and its log into files of a scratch folder of its own: it never waits for the test to
 * read a pipe, however much it logs at the most detailed level.
 */
class LoggingPluginHost
{
public:
    LoggingPluginHost(const QString& hostPath, const QString& libraryPath, const QStringList& arguments)
    {
        m_process.setStandardOutputFile(m_folder.filePath(QStringLiteral("output.jsonl")));
        m_process.setStandardErrorFile(m_folder.filePath(QStringLiteral("log.txt")));
        m_process.start(hostPath, QStringList{libraryPath} + arguments);
    }

    ~LoggingPluginHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    LoggingPluginHost(const LoggingPluginHost&) = delete;
    LoggingPluginHost& operator=(const LoggingPluginHost&) = delete;

    bool waitForStarted() { return m_process.waitForStarted(); }

    /** Asks the host to end (SIGTERM) and waits for it. */
    bool stop(std::chrono::milliseconds timeout)
    {
        m_process.terminate();
        return m_process.waitForFinished(static_cast<int>(timeout.count()));
    }

    int exitCode() const { return m_process.exitCode(); }

    /** Its log (error output) so far. */
    QByteArray log() const { return contents(QStringLiteral("log.txt")); }

    /** Its JSON lines so far. */
    std::vector<QJsonObject> lines() const
    {
        std::vector<QJsonObject> result;
        for (const QByteArray& line : contents(QStringLiteral("output.jsonl")).split('\n')) {
            if (!line.trimmed().isEmpty())
                result.push_back(QJsonDocument::fromJson(line).object());
        }
        return result;
    }

private:
    QByteArray contents(const QString& name) const
    {
        QFile file(m_folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_folder; //< Before the process, which writes into it.
    QProcess m_process;
};

} // namespace vorn::vms_server::testing
