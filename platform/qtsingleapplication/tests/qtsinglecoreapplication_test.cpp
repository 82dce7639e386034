#include <qtsinglecoreapplication.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLockFile>

#include <vorn/testing/scoped_environment.h>
#include <vorn/testing/scratch_folder.h>

#include <gtest/gtest.h>

namespace {

using vorn::testing::ScopedEnvironment;
using vorn::testing::ScratchFolder;

TEST(QtSingleCoreApplication, IsRunningRechecksOnEveryCall)
{
    const ScratchFolder runtime(ScratchFolder::Temp::redirect);
    const QString id = QStringLiteral("single-app-test");

    // Another instance: the lock of the same id, held elsewhere.
    auto other = std::make_unique<QLockFile>(QtSingleCoreApplication::lockFilePath(id));
    ASSERT_TRUE(other->tryLock(0));
    EXPECT_TRUE(QtSingleCoreApplication::lockFilePath(id).startsWith(QString::fromStdString(runtime.path()) + "/"));

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    {
        QtSingleCoreApplication app(id, argc, argv);
        EXPECT_EQ(app.id(), id);
        EXPECT_TRUE(app.isRunning());
        EXPECT_TRUE(app.isRunning());
        EXPECT_EQ(app.lockError(), QString());

        // The other one ends: the next call sees it and this instance takes over.
        other.reset();
        EXPECT_FALSE(app.isRunning());
        EXPECT_FALSE(app.isRunning());
        EXPECT_EQ(app.lockError(), QString());
        QLockFile third(QtSingleCoreApplication::lockFilePath(id));
        EXPECT_FALSE(third.tryLock(0));
    }
    // Gone with the application object.
    QLockFile after(QtSingleCoreApplication::lockFilePath(id));
    EXPECT_TRUE(after.tryLock(0));
    EXPECT_NE(QtSingleCoreApplication::lockFilePath(id), QtSingleCoreApplication::lockFilePath("other"));
}

// Without a runtime folder it can use, an instance neither holds the lock nor takes another's place: it
// says so, and once the folder is mended it takes the lock.
TEST(QtSingleCoreApplication, AnUnusableRuntimeFolderIsToldNotTakenForAnotherInstance)
{
    const ScratchFolder scratch;
    const ScopedEnvironment noSystemFolder("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment home("HOME", QByteArray::fromStdString(scratch.path()));
    // A file where the runtime folder belongs.
    const QString fallback = QString::fromStdString(scratch.filePath(".vorn-runtime"));
    QFile blocker(fallback);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QtSingleCoreApplication app(QStringLiteral("single-app-test"), argc, argv);
    EXPECT_FALSE(app.isRunning());
    EXPECT_EQ(app.lockError(), "runtime folder " + fallback + ": not a folder");

    ASSERT_TRUE(QFile::remove(fallback));
    EXPECT_FALSE(app.isRunning());
    EXPECT_EQ(app.lockError(), QString());
    QLockFile other(QtSingleCoreApplication::lockFilePath(app.id()));
    EXPECT_FALSE(other.tryLock(0));
}

} // namespace
