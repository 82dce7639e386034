// The permission bits of what an extraction unpacks: which of a package's bits are kept, and what every
// file and folder made is limited to. Used where files and folders are described, made and given their
// modes:
//
//     ::mkdirat(folder, name, kInstalledBits);
//     const mode_t mode = (entry.mode != 0 ? entry.mode : kDefaultFileMode) & kInstalledBits;
#pragma once

#include <sys/types.h>

namespace vorn::zip {

constexpr mode_t kDefaultFileMode = 0644;
// Set-id and sticky bits from a package are never kept: an installed client must not gain privileges.
constexpr mode_t kPermissionBits = 0777;
// Nothing unpacked is writable by its group or others: another local user must not change a client
// that the launcher's user starts.
constexpr mode_t kInstalledBits = 0755;
constexpr mode_t kGroupOtherWrite = 0022;
// Folders stay writable and searchable by their owner, so the installation can be replaced and removed.
constexpr mode_t kOwnerAll = 0700;

} // namespace vorn::zip
