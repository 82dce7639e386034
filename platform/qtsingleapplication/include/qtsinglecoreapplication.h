// QtSingleCoreApplication: a QCoreApplication that knows whether another instance of itself runs.
//
// Instances with the same id of the same user see each other, through a lock file
// "<runtime folder>/qtsingleapp-<id>-<hash of id>-<user id>.lock" in the user's runtime folder
// (vorn/utils/runtime_folder.h: $XDG_RUNTIME_DIR, else ~/.vorn-runtime), where no other user can make a
// file first and pass it off as a running instance. The first instance takes the lock; isRunning()
// answers true while another process holds it. It re-checks on every call, so an instance that waits for
// another one to end sees it go:
//
//     QtSingleCoreApplication app(QStringLiteral("waypoint"), argc, argv);
//     if (app.isRunning()) {
//         tellTheOtherOneToQuit();
//         while (app.isRunning()) QThread::msleep(100);   // now this one holds the lock
//     } else if (!app.lockError().isEmpty()) {
//         complain(app.lockError());                      // neither this one nor another holds it
//     }
//
// The lock of an instance that died is taken over (the lock file names a process that no longer runs).
#pragma once

#include <memory>

#include <QtCore/QCoreApplication>
#include <QtCore/QLockFile>
#include <QtCore/QString>

class QtSingleCoreApplication : public QCoreApplication
{
    Q_OBJECT

public:
    // The id is the application's file path.
    QtSingleCoreApplication(int& argc, char** argv);
    QtSingleCoreApplication(const QString& id, int& argc, char** argv);
    ~QtSingleCoreApplication() override;

    // True when another process of this id and user holds the instance lock. When none does, this
    // instance takes the lock (if it had not already) and the answer is false; when it cannot take it
    // either, the answer is false too and lockError() says why.
    bool isRunning();

    // Why the last isRunning() found the lock held by nobody and could not take it (the runtime folder
    // cannot be used, the lock file cannot be written); empty when this instance or another holds it.
    QString lockError() const { return m_lockError; }

    QString id() const { return m_id; }

    // The lock file of an id for the current user; empty when the user has no runtime folder at all.
    static QString lockFilePath(const QString& id);

private:
    const QString m_id;
    std::unique_ptr<QLockFile> m_lock;
    QString m_lockError;
};
