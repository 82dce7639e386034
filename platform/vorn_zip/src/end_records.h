// The end records of a package and the central directories they lead to, read straight from the file
// before the zip library sees it: what they declare, what the library would hold of them, and whether
// two entries share bytes of the file. The extractor refuses a package on these before the library opens
// it; see vorn/zip/extractor.h for the bounds.
//
//     const int fd = openPackage(fileName);
//     const std::optional<Extractor::EndRecords> records = endRecordsOf(fd);
//     if (records && records->affordable() && !records->overlapping)
//         ... // the zip library may read the package from fd
#pragma once

#include <vorn/zip/extractor.h>

#include <optional>

#include <QtCore/QString>

namespace vorn::zip {

// The package opened for reading (a file descriptor, -1 on failure). Without blocking: a path that is a
// FIFO nobody writes (put there after the caller looked at it, or a mistake) would hold the opening
// thread until a writer came. The package's type is checked on the open file (endRecordsOf), and reads
// of a regular file do not mind the flag.
int openPackage(const QString& fileName);

// The end records of the regular file open as `fd`, and what their directories hold; nullopt when it is
// none or cannot be read.
std::optional<Extractor::EndRecords> endRecordsOf(int fd);

} // namespace vorn::zip
