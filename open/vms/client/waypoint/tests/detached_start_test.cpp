#include "detached_start.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <vorn/testing/scoped_environment.h>
#include <vorn/testing/wait_until.h>

#include <gtest/gtest.h>

// The sanitizer runtimes' allocation hooks (weak: a build without one links and finds them missing).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*)) __attribute__((weak));

namespace vorn::vms::waypoint {
namespace {

using vorn::testing::ScopedEnvironment;
using vorn::testing::waitUntil;

// A script that writes what its process sees, then renames the file, so that a reader finds it whole.
const char* const kReport = R"sh(printf '%s\n' "$PWD" "${VORN_DETACHED_TEST-unset}" "$PPID" )sh"
                            R"sh("$(cut -d' ' -f6 /proc/$$/stat)" "$#" "$1" > "$0.part" && mv "$0.part" "$0")sh";

QStringList readReport(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(DetachedStartTest, TheProgramRunsInItsFolderWithItsEnvironmentOutsideTheLaunchersSession)
{
    struct Row
    {
        const char* name;
        std::optional<QProcessEnvironment> environment;
        QString expectedValue;
    };
    QProcessEnvironment given;
    given.insert(QStringLiteral("VORN_DETACHED_TEST"), QStringLiteral("given"));
    given.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    const Row rows[] = {
        {"the launcher's environment", std::nullopt, QStringLiteral("inherited")},
        {"an environment of its own", given, QStringLiteral("given")},
        {"an empty environment is none", QProcessEnvironment(), QStringLiteral("inherited")},
    };
    const ScopedEnvironment inherited("VORN_DETACHED_TEST", QByteArray("inherited"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString report = folder.filePath(QStringLiteral("report"));
        ASSERT_TRUE(startDetached(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QString::fromLatin1(kReport), report, QStringLiteral("a b")},
                                  folder.path(), row.environment));
        // Nothing of it is ours to wait for.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(report); }));
        const QStringList seen = readReport(report);
        ASSERT_EQ(seen.size(), 6) << seen.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(QDir(seen[0]).canonicalPath(), QDir(folder.path()).canonicalPath());
        EXPECT_EQ(seen[1], row.expectedValue);
        EXPECT_NE(seen[2].toLongLong(), static_cast<long long>(::getpid()));
        EXPECT_NE(seen[3].toLongLong(), static_cast<long long>(::getsid(0)));
        EXPECT_EQ(seen[4], QStringLiteral("1"));
        EXPECT_EQ(seen[5], QStringLiteral("a b"));
    }
}

TEST(DetachedStartTest, AProgramThatCannotRunIsNotStarted)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile text(folder.filePath(QStringLiteral("text")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a program\n");
    text.close();
    struct Row
    {
        const char* name;
        QString program;
        bool started;
    };
    const Row rows[] = {
        {"missing", folder.filePath(QStringLiteral("missing")), false},
        {"not executable", text.fileName(), false},
        {"a folder", folder.path(), false},
        {"a name not in the path", QStringLiteral("vorn-no-such-program"), false},
        {"a name in the path", QStringLiteral("true"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(startDetached(row.program, {}, folder.path(), std::nullopt), row.started);
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

// Allocations made by any process but this test's own while `watching`: in a page that the children share.
struct ForeignAllocations
{
    std::atomic<bool> watching{false};
    std::atomic<int> count{0};
    pid_t owner = 0;
};

ForeignAllocations* foreignAllocations()
{
    static ForeignAllocations* const shared = [] {
        void* const page =
            ::mmap(nullptr, sizeof(ForeignAllocations), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? nullptr : new (page) ForeignAllocations;
    }();
    return shared;
}

void countForeignAllocation(const volatile void* /*block*/, std::size_t /*size*/)
{
    ForeignAllocations* const shared = foreignAllocations();
    if (shared->watching.load(std::memory_order_relaxed) && ::getpid() != shared->owner)
        shared->count.fetch_add(1, std::memory_order_relaxed);
}

void ignoreFree(const volatile void* /*block*/) {}

// The launcher forks while its other threads run: its children must not allocate before their exec (an
// allocator lock held by another thread at the fork would stop them for ever).
TEST(DetachedStartTest, NothingIsAllocatedBetweenTheForkAndTheExec)
{
    ForeignAllocations* const shared = foreignAllocations();
    ASSERT_NE(shared, nullptr);
    if (__sanitizer_install_malloc_and_free_hooks == nullptr ||
        __sanitizer_install_malloc_and_free_hooks(&countForeignAllocation, &ignoreFree) == 0)
        GTEST_SKIP() << "this build reports no allocations (no sanitizer runtime)";
    shared->owner = ::getpid();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("A"), QStringLiteral("1"));
    // Another thread lives meanwhile, as the launcher's do (a fork of a single thread may start threads of the
    // sanitizer's own in the child, which allocate).
    std::promise<void> done;
    std::thread other([finished = done.get_future()] { finished.wait(); });
    shared->watching = true;
    const bool started = startDetached(QStringLiteral("/bin/true"), {QStringLiteral("x"), QStringLiteral("y")},
                                       folder.path(), environment);
    // Once the start returns, both children are past their exec or gone.
    shared->watching = false;
    done.set_value();
    other.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(shared->count.load(), 0);
}

} // namespace
} // namespace vorn::vms::waypoint
