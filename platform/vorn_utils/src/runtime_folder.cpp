#include <vorn/utils/runtime_folder.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <vorn/utils/named_pipe/named_pipe_socket.h>
#include <vorn/utils/user_database.h>

namespace vorn::utils {

namespace {

// Permission bits that let anyone but the owner in.
constexpr mode_t kOthersBits = 0077;

// $HOME, else the user database's home folder: an absolute path other than the filesystem root; empty when
// neither is one.
std::string homeFolder()
{
    const auto usable = [](const std::string& folder) {
        return !folder.empty() && folder[0] == '/' && folder.find_first_not_of('/') != std::string::npos;
    };
    if (const char* const home = std::getenv("HOME"); home && usable(home))
        return home;
    std::string folder = userDatabaseHome();
    return usable(folder) ? folder : std::string();
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

RuntimeFolder unusable(std::string path, SystemError::ErrorCode error, const std::string& why)
{
    RuntimeFolder folder;
    folder.problem = (path.empty() ? std::string("no runtime folder") : "runtime folder " + path) + ": " + why;
    folder.path = std::move(path);
    folder.error = error;
    return folder;
}

// Why the folder at `path` (already lstat()ed into `info`) is no private folder of this user; empty when
// it is one.
std::string privateFolderProblem(const struct stat& info)
{
    if (S_ISLNK(info.st_mode))
        return "a symbolic link, not a folder";
    if (!S_ISDIR(info.st_mode))
        return "not a folder";
    if (info.st_uid != ::geteuid())
        return "belongs to user id " + std::to_string(info.st_uid) + ", not to " + std::to_string(::geteuid());
    return {};
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// $XDG_RUNTIME_DIR when it is fit to use as it is; empty otherwise.
std::string systemRuntimeFolder()
{
    const char* const variable = std::getenv("XDG_RUNTIME_DIR");
    if (!variable || variable[0] != '/')
        return {};
    const std::string path = withoutTrailingSlashes(variable);
    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0 || !privateFolderProblem(info).empty() || (info.st_mode & kOthersBits) != 0)
        return {};
    return path;
}

} // namespace

RuntimeFolder userRuntimeFolder(RuntimeFolderUse use)
{
    if (std::string system = systemRuntimeFolder(); !system.empty())
        return RuntimeFolder{std::move(system), SystemError::noError, {}};

    const std::string home = homeFolder();
    if (home.empty())
        return unusable({}, ENOENT, "$XDG_RUNTIME_DIR is no private folder of this user, and there is no home folder");
    const std::string path = withoutTrailingSlashes(home) + "/" + kFallbackRuntimeFolderName;

    struct stat info
    {
    };
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT)
            return unusable(path, static_cast<SystemError::ErrorCode>(error), std::strerror(error));
        if (use == RuntimeFolderUse::find)
            return unusable(path, ENOENT, "does not exist");
        // The parents are the home folder's; only the folder itself must be private, and mkdir() makes it
        // so before anyone can put a file in it. Another process of the user may make it at the same time.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            const int failed = errno;
            return unusable(path, static_cast<SystemError::ErrorCode>(failed),
                            std::string("cannot be made: ") + std::strerror(failed));
        }
        if (::lstat(path.c_str(), &info) != 0) {
            const int failed = errno;
            return unusable(path, static_cast<SystemError::ErrorCode>(failed), std::strerror(failed));
        }
    }
    if (const std::string problem = privateFolderProblem(info); !problem.empty()) {
        const bool otherUser = S_ISDIR(info.st_mode) && info.st_uid != ::geteuid();
        return unusable(path, otherUser ? kOtherUserError : ENOTDIR, problem);
    }
    if ((info.st_mode & kOthersBits) != 0) {
        if (use == RuntimeFolderUse::find)
            return unusable(path, EACCES, "mode " + modeText(info.st_mode) + " lets other users in");
        // The user's own folder (checked above; its parent is the user's home): narrowing it is safe.
        if (::chmod(path.c_str(), info.st_mode & 0700) != 0) {
            const int failed = errno;
            return unusable(path, static_cast<SystemError::ErrorCode>(failed),
                            "mode " + modeText(info.st_mode) +
                                " lets other users in and cannot be narrowed: " + std::strerror(failed));
        }
    }
    return RuntimeFolder{path, SystemError::noError, {}};
}

} // namespace vorn::utils
