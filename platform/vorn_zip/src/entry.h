// One entry of an open package as extraction sees it: its kind, its permission bits and the components
// of its name, each checked to stay inside the target; and the size the package declares for it.
//
//     Entry entry; // kept from entry to entry, so that describing one allocates nothing once it has grown
//     if (describeEntry(archive, index, &entry) != Extractor::Error::ok)
//         ... // refuse the package
//     const zip_uint64_t size = declaredSize(archive, entry.index);
#pragma once

#include <vorn/zip/extractor.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <zip.h>

namespace vorn::zip {

enum class EntryKind { directory, file, symlink };

// What extraction needs of one entry. The components are views of the zip library's name, which stays
// as it is while the archive is open; the vector is the caller's, kept from entry to entry, so that
// describing an entry allocates nothing once it has grown.
struct Entry
{
    zip_uint64_t index = 0;
    EntryKind kind = EntryKind::file;
    mode_t mode = 0; //< Permission bits; 0 when the package gives none.
    std::vector<std::string_view> components;

    // The folders above the entry, the entry itself left out.
    std::size_t parentCount() const { return components.empty() ? 0 : components.size() - 1; }
};

inline bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Calls `component` for each component of a safe entry name, "." and empty ones left out; false when
// the name is unsafe (before any call for a name that is unsafe as a whole).
template <typename OnComponent>
bool forEachComponent(std::string_view name, OnComponent&& component)
{
    if (name.empty() || name.size() > Extractor::kMaxEntryNameLength)
        return false;
    if (isSeparator(name.front()))
        return false;
    // "C:x" is relative to the current folder of drive C on Windows: as unsafe as an absolute path.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Windows drops trailing dots and blanks of a name, so "..." and ". ." are ".." there.
        if (part.find_first_not_of(". ") == std::string_view::npos)
            return false;
        component(part);
    }
    return true;
}

// Reads the entry at `index`: its kind, mode and components; the reason when it is unusable.
Extractor::Error describeEntry(zip_t* archive, zip_uint64_t index, Entry* entry);

// The size the package declares for an entry; 0 when it declares none.
zip_uint64_t declaredSize(zip_t* archive, zip_uint64_t index);

} // namespace vorn::zip
