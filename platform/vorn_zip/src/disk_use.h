// What unpacking a package takes on the target's file system, counted in whole blocks and inodes: the
// estimate made before an extraction, and the block arithmetic its progress count shares with it.
//
//     const std::uint64_t block = blockSizeOf(target);
//     const Extractor::DiskUse use = diskUseOf(archive, block);  // before anything is written
//     taken += roundUp(bytesWritten, block);                     // as a file is done
#pragma once

#include <vorn/zip/extractor.h>

#include <cstdint>
#include <filesystem>

#include <zip.h>

namespace vorn::zip {

// The file system's block when it tells none.
constexpr std::uint64_t kDefaultBlockSize = 4096;

// `size` rounded up to whole blocks of `block` bytes, saturating.
std::uint64_t roundUp(std::uint64_t size, std::uint64_t block);

// The block of the file system that `path`, or the nearest folder above it that exists, lies on.
std::uint64_t blockSizeOf(std::filesystem::path path);

// What the entries of the open `archive` take on a file system of `block`-byte blocks, at most: a block
// and an inode for each folder an entry makes (listed or not), and for each file or link an inode and its
// declared size in whole blocks. Entries that cannot be described are left out: the extraction refuses
// the package before anything is written.
Extractor::DiskUse diskUseOf(zip_t* archive, std::uint64_t block);

} // namespace vorn::zip
