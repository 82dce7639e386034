// The folders of an extraction's target: making the target itself, and walking from it down to the folder
// each entry goes into with every level held open, so that no level is ever looked up by path again.
//
//     if (!makeFolders(target))
//         ... // the target cannot be made
//     FolderWalk walk(&work);
//     walk.openTarget(target);
//     std::size_t made = 0;
//     if (walk.enter(components, components.size() - 1, /*make*/ true, &made) == Extractor::Error::ok)
//         ::openat(walk.fd(), name, ...); // inside the entry's folder
#pragma once

#include <vorn/zip/extractor.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::zip {

// Makes `target` and the folders above it that are missing, none writable by group or others.
bool makeFolders(const std::filesystem::path& target);

// The folders from the target down to the folder an entry goes into, each held open. Going to the next
// entry's folder closes the levels it does not share with the current one and opens (or makes) only the
// levels it adds, so an extraction's folder work is the levels its entries add to each other, however
// deep they lie. No level is opened through a symbolic link: a link where a folder belongs fails.
class FolderWalk
{
public:
    // Counts the levels it opens or makes, and the folders it makes, in `work`.
    explicit FolderWalk(Extractor::Work* work)
        : m_work(work)
    {}
    ~FolderWalk() { closeAll(); }
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Opens the target and takes its group and other write bits away: what is unpacked into it only its
    // owner can change.
    bool openTarget(const std::filesystem::path& target);

    // Goes to the folder of the first `count` of an entry's `components`. With `make`, missing levels are
    // made, at most `*madeForEntry` up to kMaxFoldersPerEntry; without, a missing level fails.
    Extractor::Error enter(const std::vector<std::string_view>& components, std::size_t count, bool make,
                           std::size_t* madeForEntry);

    // The folder entered last.
    int fd() const { return m_levels.empty() ? m_targetFd : m_levels.back().fd; }

private:
    struct Level
    {
        std::string name;
        int fd = -1;
    };

    // Closes the levels below the first `depth`.
    void closeFrom(std::size_t depth);
    void closeAll();

    Extractor::Work* const m_work;
    int m_targetFd = -1;
    std::vector<Level> m_levels;
    // The component being entered, as a C string; kept so that its buffer is reused.
    std::string m_name;
};

} // namespace vorn::zip
