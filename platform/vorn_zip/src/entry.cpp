// Describes a package's entries; see entry.h.
#include "entry.h"

#include "installed_modes.h"

#include <sys/stat.h>

namespace vorn::zip {

Extractor::Error describeEntry(zip_t* archive, zip_uint64_t index, Entry* entry)
{
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (!name)
        return Extractor::Error::brokenZip;
    const std::string_view nameView(name);
    entry->components.clear();
    const bool safe = forEachComponent(nameView, [entry](std::string_view part) {
        // Counted past the limit only to know that it was passed: the vector never grows beyond it.
        if (entry->components.size() <= Extractor::kMaxEntryDepth)
            entry->components.push_back(part);
    });
    if (!safe)
        return Extractor::Error::unsafeEntry;
    if (entry->components.size() > Extractor::kMaxEntryDepth)
        return Extractor::Error::tooDeep;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t unixMode = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        unixMode = static_cast<mode_t>(attributes >> 16);
    }
    entry->index = index;
    if (isSeparator(nameView.back()) || S_ISDIR(unixMode))
        entry->kind = EntryKind::directory;
    else if (S_ISLNK(unixMode))
        entry->kind = EntryKind::symlink;
    else
        entry->kind = EntryKind::file;
    entry->mode = unixMode & kPermissionBits;

    // The target folder itself can be named ("./"), but only as a folder.
    if (entry->components.empty() && entry->kind != EntryKind::directory)
        return Extractor::Error::unsafeEntry;
    return Extractor::Error::ok;
}

zip_uint64_t declaredSize(zip_t* archive, zip_uint64_t index)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return 0;
    return stat.size;
}

} // namespace vorn::zip
