/*
 * Tests how userRuntimeFolder picks the user's folder for runtime files such as pipe sockets. It
 * takes $XDG_RUNTIME_DIR when that names an absolute, private folder of the user, and otherwise a
 * fallback folder below the home folder. Each case sets XDG_RUNTIME_DIR and HOME through
 * ScopedEnvironment over files laid out in a ScratchFolder. It then checks the returned path,
 * error code and problem text, and the owner and mode of the folder. In make mode the fallback may
 * be created or narrowed; in find mode nothing on disk changes. namedPipePath reads the same
 * environment, so pipe paths follow the chosen folder.
 */
#include <vorn/utils/runtime_folder.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vorn/testing/scoped_environment.h>
#include <vorn/testing/scratch_folder.h>
#include <vorn/utils/named_pipe/named_pipe_socket.h>
#include <vorn/utils/user_database.h>

namespace vorn::utils {
namespace {

using vorn::testing::ScopedEnvironment;
using vorn::testing::ScratchFolder;

// Given away with chown only in rows that run as root. The last row's expected problem text spells
// out this number, so the two must change together.
constexpr uid_t kOtherUser = 4242;

// Uses lstat, so a symbolic link is described itself and not its target. A failed lstat records a
// test failure but still returns the zeroed struct.
struct stat statOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Each row lays out $XDG_RUNTIME_DIR (a folder "system" in the scratch folder) and the fallback folder in
// the home folder ("home/.vorn-runtime"), then asks for the folder to be made.
TEST(UserRuntimeFolder, ChoosesAPrivateFolderOfTheUser)
{
    // Each value of these two enums picks one layout in the switches below.
    enum class System { unset, relative, privateFolder, openFolder, link, file, otherUsers };
    enum class Fallback { missing, privateFolder, openFolder, file, link, otherUsers };
    struct Row
    {
        const char* name;
        System system;
        Fallback fallback;
        // Rows that chown a folder to kOtherUser, which only root may do.
        bool needsRoot;
        // The folder chosen: "system" or "fallback".
        const char* chosen;
        // 0 means the folder is usable, and then problem must be empty.
        SystemError::ErrorCode error;
        const char* problem;
    };
    const Row rows[] = {
        {"the system's folder", System::privateFolder, Fallback::missing, false, "system", 0, ""},
        {"no system folder: the fallback is made", System::unset, Fallback::missing, false, "fallback", 0, ""},
        {"a relative system folder is passed over", System::relative, Fallback::missing, false, "fallback", 0, ""},
        {"a system folder others may enter is passed over, not changed", System::openFolder, Fallback::missing, false,
         "fallback", 0, ""},
        {"a link as the system folder is passed over", System::link, Fallback::missing, false, "fallback", 0, ""},
        {"a file as the system folder is passed over", System::file, Fallback::missing, false, "fallback", 0, ""},
        {"another user's system folder is passed over", System::otherUsers, Fallback::missing, true, "fallback", 0, ""},
        {"an existing fallback", System::unset, Fallback::privateFolder, false, "fallback", 0, ""},
        {"an open fallback is narrowed", System::unset, Fallback::openFolder, false, "fallback", 0, ""},
        {"a file as the fallback", System::unset, Fallback::file, false, "fallback", ENOTDIR, "not a folder"},
        {"a link as the fallback", System::unset, Fallback::link, false, "fallback", ENOTDIR,
         "a symbolic link, not a folder"},
        {"another user's fallback", System::unset, Fallback::otherUsers, true, "fallback", kOtherUserError,
         "belongs to user id 4242, not to "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Skips one row with continue rather than GTEST_SKIP, which would end the whole test and
        // drop the remaining rows.
        if (row.needsRoot && ::geteuid() != 0) {
            std::printf("skipped: %s (giving a folder to another user needs root)\n", row.name);
            continue;
        }
        const ScratchFolder scratch;
        const std::string system = scratch.filePath("system");
        const std::string home = scratch.filePath("home");
        const std::string fallback = home + "/" + kFallbackRuntimeFolderName;
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        // Target of both symbolic links: a private folder of this user, so those rows pass only if
        // the link itself is refused and not followed.
        ASSERT_EQ(::mkdir(scratch.filePath("elsewhere").c_str(), 0700), 0);

        // Defaults to the absolute path; a reset optional makes ScopedEnvironment leave the
        // variable unset.
        std::optional<QByteArray> systemVariable = QByteArray::fromStdString(system);
        switch (row.system) {
        case System::unset:
            systemVariable.reset();
            break;
        case System::relative:
            ASSERT_EQ(::mkdir(system.c_str(), 0700), 0);
            // The folder really exists at scratch/system, so this row is passed over for being
            // relative, not for being absent.
            systemVariable = "system";
            break;
        case System::privateFolder:
            ASSERT_EQ(::mkdir(system.c_str(), 0700), 0);
            break;
        case System::openFolder:
            ASSERT_EQ(::mkdir(system.c_str(), 0700), 0);
            // chmod sets the mode exactly, whatever the umask stripped from mkdir; the same holds
            // for the 0777 fallback below.
            ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
            break;
        case System::link:
            ASSERT_EQ(::symlink(scratch.filePath("elsewhere").c_str(), system.c_str()), 0);
            break;
        case System::file:
            std::ofstream(system).put('x');
            break;
        case System::otherUsers:
            ASSERT_EQ(::mkdir(system.c_str(), 0700), 0);
            ASSERT_EQ(::chown(system.c_str(), kOtherUser, kOtherUser), 0);
            break;
        }
        switch (row.fallback) {
        case Fallback::missing:
            break;
        case Fallback::privateFolder:
            ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
            break;
        case Fallback::openFolder:
            ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
            break;
        case Fallback::file:
            std::ofstream(fallback).put('x');
            break;
        case Fallback::link:
            ASSERT_EQ(::symlink(scratch.filePath("elsewhere").c_str(), fallback.c_str()), 0);
            break;
        case Fallback::otherUsers:
            ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
            ASSERT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
            break;
        }
        struct stat systemBefore
        {
        };
        // Snapshot compared after the call, to prove that even an open or foreign system folder is
        // left as it was.
        if (row.system != System::unset)
            systemBefore = statOf(system);

        const ScopedEnvironment systemEnvironment("XDG_RUNTIME_DIR", systemVariable);
        const ScopedEnvironment homeEnvironment("HOME", QByteArray::fromStdString(home));
        const RuntimeFolder folder = userRuntimeFolder(RuntimeFolderUse::make);
        const std::string expectedPath = std::string(row.chosen) == "system" ? system : fallback;
        EXPECT_EQ(folder.path, expectedPath);
        EXPECT_EQ(folder.error, row.error);
        EXPECT_EQ(folder.usable(), row.error == 0);
        if (row.error == 0) {
            EXPECT_EQ(folder.problem, "");
            const struct stat info = statOf(folder.path);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_uid, ::geteuid());
            // Holds for the 0777 fallback too: make mode narrows it to 0700.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        } else {
            // rfind at 0 checks only the prefix, since the other-user text goes on to name the
            // current user.
            EXPECT_EQ(folder.problem.rfind("runtime folder " + fallback + ": " + row.problem, 0), 0u) << folder.problem;
        }
        // The system's folder is never changed, whatever it is.
        if (row.system != System::unset) {
            const struct stat systemAfter = statOf(system);
            EXPECT_EQ(systemAfter.st_mode, systemBefore.st_mode);
            EXPECT_EQ(systemAfter.st_uid, systemBefore.st_uid);
        }
        // Called after userRuntimeFolder while the same variables are still set, so the pipe lands
        // in the chosen folder.
        EXPECT_EQ(namedPipePath("pipe"), expectedPath + "/pipe");
    }
}

// Looking only (a client naming a server's socket) makes and changes nothing.
TEST(UserRuntimeFolder, FindingMakesNothing)
{
    const ScratchFolder scratch;
    const ScopedEnvironment noSystemFolder("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvironment home("HOME", QByteArray::fromStdString(scratch.path()));
    const std::string fallback = scratch.filePath(kFallbackRuntimeFolderName);

    // The fallback is missing, so ENOENT is returned with its path, and access() confirms nothing
    // was made.
    RuntimeFolder folder = userRuntimeFolder(RuntimeFolderUse::find);
    EXPECT_EQ(folder.path, fallback);
    EXPECT_EQ(folder.error, static_cast<SystemError::ErrorCode>(ENOENT));
    EXPECT_EQ(folder.problem, "runtime folder " + fallback + ": does not exist");
    EXPECT_EQ(::access(fallback.c_str(), F_OK), -1);

    ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
    // Group-readable: find mode reports EACCES and, unlike make, does not narrow it; the 0750 mode
    // is still there after the call.
    ASSERT_EQ(::chmod(fallback.c_str(), 0750), 0);
    folder = userRuntimeFolder(RuntimeFolderUse::find);
    EXPECT_EQ(folder.error, static_cast<SystemError::ErrorCode>(EACCES));
    EXPECT_EQ(statOf(fallback).st_mode & 0777, 0750u);
}

// Where $HOME names no folder (unset, relative, the root), the fallback is below the home folder that the
// user database gives the user.
TEST(UserRuntimeFolder, WithoutAHomeVariableTheUserDatabasesHome)
{
    const std::string databaseHome = userDatabaseHome();
    // Runs only when the database home is absolute and not just slashes, because "//" below stands
    // for the root and must not resolve to the same folder.
    if (databaseHome.empty() || databaseHome[0] != '/' || databaseHome.find_first_not_of('/') == std::string::npos)
        GTEST_SKIP() << "this user has no usable home folder in the user database";
    const ScopedEnvironment noSystemFolder("XDG_RUNTIME_DIR", std::nullopt);
    for (const std::optional<QByteArray>& home :
         {std::optional<QByteArray>(), std::optional<QByteArray>("relative"), std::optional<QByteArray>("//")}) {
        SCOPED_TRACE(home ? home->toStdString() : "unset");
        const ScopedEnvironment homeVariable("HOME", home);
        const RuntimeFolder folder = userRuntimeFolder(RuntimeFolderUse::find); // looks, makes nothing
        // The path must start with the database home and end with the fallback folder's name.
        EXPECT_EQ(folder.path.rfind(databaseHome, 0), 0u) << folder.path;
        EXPECT_EQ(folder.path.substr(folder.path.size() - std::strlen(kFallbackRuntimeFolderName)),
                  kFallbackRuntimeFolderName);
    }
}

} // namespace
} // namespace vorn::utils
