#include "detached_start.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#else
#include <QtCore/QProcess>
#endif

namespace vorn::vms::waypoint {

#if defined(Q_OS_UNIX)

namespace {

// The texts as the exec takes them: pointers into `texts`, ending with a null one.
std::vector<char*> pointersTo(std::vector<QByteArray>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (QByteArray& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In a child, after the fork: tells the launcher why the program does not run, and ends.
[[noreturn]] void reportFailure(int pipe, int error)
{
    // A failed write leaves the pipe empty, which the launcher would read as a start: nothing better is
    // possible here, and a pipe of our own with room for an int does not fail.
    [[maybe_unused]] const ssize_t written = ::write(pipe, &error, sizeof error);
    ::_exit(127);
}

} // namespace

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const std::optional<QProcessEnvironment>& environment)
{
    // A bare name is looked up in PATH here, not in the child.
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    const QByteArray executable = QFile::encodeName(path);
    std::vector<QByteArray> argumentTexts{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentTexts.push_back(QFile::encodeName(argument));
    std::vector<char*> argv = pointersTo(argumentTexts);
    // An empty environment is none, as for a library's detached start: the launcher's own is inherited.
    const bool ownEnvironment = environment && !environment->isEmpty();
    std::vector<QByteArray> environmentTexts;
    if (ownEnvironment) {
        for (const QString& entry : environment->toStringList())
            environmentTexts.push_back(entry.toLocal8Bit());
    }
    std::vector<char*> envp = pointersTo(environmentTexts);
    const QByteArray folder = QFile::encodeName(workingFolder);

    // The exec closes the pipe's writing end (close-on-exec): nothing read means the program runs.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // From here to the exec: system calls only, on what was made above.
        ::close(pipe[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
                // Not entered: the program runs in the launcher's folder.
            }
            if (ownEnvironment)
                ::execve(executable.constData(), argv.data(), envp.data());
            else
                ::execv(executable.constData(), argv.data());
            reportFailure(pipe[1], errno);
        }
        if (grandchild < 0)
            reportFailure(pipe[1], errno);
        // The grandchild goes to the system's reaper: the launcher never has a child to wait for.
        ::_exit(0);
    }
    ::close(pipe[1]);
    if (child < 0) {
        ::close(pipe[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipe[0]);
    return got == 0;
}

#else

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const std::optional<QProcessEnvironment>& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    if (environment)
        process.setProcessEnvironment(*environment);
    return process.startDetached();
}

#endif

} // namespace vorn::vms::waypoint
