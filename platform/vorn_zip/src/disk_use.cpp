// Counts what a package takes on disk; see disk_use.h.
#include "disk_use.h"

#include "entry.h"
#include "saturating.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include <sys/statvfs.h>

namespace vorn::zip {

namespace fs = std::filesystem;

std::uint64_t roundUp(std::uint64_t size, std::uint64_t block)
{
    const std::uint64_t blocks = size / block + (size % block != 0 ? 1 : 0);
    return saturatedProduct(blocks, block);
}

std::uint64_t blockSizeOf(fs::path path)
{
    for (int level = 0; level < 4096 && !path.empty(); ++level) {
        struct statvfs info
        {
        };
        if (::statvfs(path.c_str(), &info) == 0)
            return info.f_frsize > 0 ? info.f_frsize : (info.f_bsize > 0 ? info.f_bsize : kDefaultBlockSize);
        if (errno != ENOENT || !path.has_relative_path())
            break;
        path = path.parent_path();
    }
    return kDefaultBlockSize;
}

Extractor::DiskUse diskUseOf(zip_t* archive, std::uint64_t block)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The folders an entry makes are, at most, the levels it does not share with the entry before it:
    // the first entry of each folder counts it. Counts saturate rather than wrap, so that a lying
    // package asks for too much.
    Extractor::DiskUse use;
    Entry entry;
    std::vector<std::string_view> previous;
    for (zip_int64_t index = 0; index < count; ++index) {
        if (describeEntry(archive, static_cast<zip_uint64_t>(index), &entry) != Extractor::Error::ok)
            continue; // Refuses the package before anything is written.
        const std::size_t levels = entry.kind == EntryKind::directory ? entry.components.size() : entry.parentCount();
        std::size_t shared = 0;
        while (shared < levels && shared < previous.size() && previous[shared] == entry.components[shared])
            ++shared;
        const std::uint64_t folders = std::min(levels - shared, Extractor::kMaxFoldersPerEntry);
        use.inodes = saturatedSum(use.inodes, folders);
        use.bytes = saturatedSum(use.bytes, saturatedProduct(folders, block));
        previous.assign(entry.components.begin(), entry.components.begin() + static_cast<std::ptrdiff_t>(levels));
        if (entry.kind != EntryKind::directory) {
            use.inodes = saturatedSum(use.inodes, 1);
            use.bytes = saturatedSum(use.bytes, roundUp(declaredSize(archive, entry.index), block));
        }
    }
    return use;
}

} // namespace vorn::zip
