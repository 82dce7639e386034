// Makes the target and walks its folders level by level; see folder_walk.h.
#include "folder_walk.h"

#include "installed_modes.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::zip {

namespace fs = std::filesystem;

// Builds the path one prefix at a time and accepts EEXIST, so existing folders pass; a file
// already at a prefix also passes here and fails later, when openTarget opens it with O_DIRECTORY.
bool makeFolders(const fs::path& target)
{
    fs::path level;
    for (const fs::path& component : target) {
        level /= component;
        if (::mkdir(level.c_str(), kInstalledBits) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool FolderWalk::openTarget(const fs::path& target)
{
    // Closes any levels and target held from an earlier call, so calling it again does not leak
    // descriptors.
    closeAll();
    m_targetFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_targetFd < 0)
        return false;
    struct stat info
    {
    };
    if (::fstat(m_targetFd, &info) != 0)
        return false;
    // Only group and other write bits go; for example a 0777 target becomes 0755, and a target
    // without them is left untouched.
    return (info.st_mode & kGroupOtherWrite) == 0 ||
           ::fchmod(m_targetFd, info.st_mode & 07777 & ~kGroupOtherWrite) == 0;
}

Extractor::Error FolderWalk::enter(const std::vector<std::string_view>& components, std::size_t count, bool make,
                                   std::size_t* madeForEntry)
{
    // Counts the leading levels already held under the same names: holding a/b/c and entering
    // a/b/d with count 3 gives 2, so only c is closed and only d is opened.
    std::size_t shared = 0;
    while (shared < count && shared < m_levels.size() && m_levels[shared].name == components[shared])
        ++shared;
    closeFrom(shared);
    for (std::size_t level = shared; level < count; ++level) {
        const std::string_view component = components[level];
        m_name.assign(component);
        ++m_work->folderSteps;
        int opened = ::openat(fd(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Only a missing level is made; any other failure, such as a link refused by O_NOFOLLOW,
        // falls through to cannotCreateDirectory.
        if (opened < 0 && errno == ENOENT && make) {
            // The caller's counter spans every call for one entry, so the limit holds across its
            // parent folders and the folder itself.
            if (*madeForEntry >= Extractor::kMaxFoldersPerEntry)
                return Extractor::Error::tooManyFolders;
            if (::mkdirat(fd(), m_name.c_str(), kInstalledBits) != 0)
                return Extractor::Error::cannotCreateDirectory;
            ++*madeForEntry;
            ++m_work->foldersMade;
            opened = ::openat(fd(), m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (opened < 0)
            return Extractor::Error::cannotCreateDirectory;
        // A level is kept only once it is open, so after a failure the levels held are still the
        // valid prefix.
        m_levels.push_back({std::string(component), opened});
    }
    return Extractor::Error::ok;
}

void FolderWalk::closeFrom(std::size_t depth)
{
    while (m_levels.size() > depth) {
        ::close(m_levels.back().fd);
        m_levels.pop_back();
    }
}

void FolderWalk::closeAll()
{
    closeFrom(0);
    if (m_targetFd >= 0)
        ::close(std::exchange(m_targetFd, -1));
}

} // namespace vorn::zip
