// The bounds hornbeam keeps on what a camera sends: each limit on a count, a size or a range read from the
// camera's bytes, with the reason for its value. The readers that enforce them include this header; what
// they do past a bound (refuse, cut, drop with one log line) is said where they do it. Texts that become
// metadata are cut at the plugins' shared utils::kMaxMetadataTextBytes.
#pragma once

#include <cstddef>

#include <vorn/vms_server_plugins/utils/bounded_track_map.h>

namespace vorn::vms_server_plugins::analytics::uniview {

// Video packets (SeiProcessor).

/** A scene holds a few hundred objects; a 16 MiB SEI unit of bare 36-byte records would hold 440 000. */
inline constexpr std::size_t kMaxObjectsPerPacket = 1024;

// Structure pushes (StructureProcessor).

/** Objects of the four lists together: a scene holds a few hundred, a 16 MiB push nearly two million. */
inline constexpr std::size_t kMaxObjectsPerPush = 1024;
/** Each object names at most two pictures, its small and its large one. */
inline constexpr std::size_t kMaxPicturesPerPush = 2 * kMaxObjectsPerPush;
/** A push's best shots carry at most twice its pictures' Base64 text plus 1 MiB of image bytes: objects that
 *  share a few pictures all get theirs, 1000 faces naming one 4 MiB picture do not make 1000 copies of it. */
inline constexpr std::size_t kBestShotBytesPerPictureByte = 2;
inline constexpr std::size_t kFreeBestShotBytes = 1024 * 1024;
/** What a sender of made-up object ids can make the processor hold: about a megabyte. */
inline constexpr std::size_t kMaxTracks = utils::kMaxObjectTracks;
/** A push's "TimeStamp": 2^43 s lies beyond the year 270 000, and in microseconds still fits 63 bits. */
inline constexpr double kMaxTimestampSeconds = 8'796'093'022'208.0;

// Subscriptions (MetadataMonitor).

/** A camera's "CurrentTime" and "TerminationTime": exact in the JSON reader's doubles, no overflow apart. */
inline constexpr double kMaxCameraSeconds = 9'007'199'254'740'992.0;

} // namespace vorn::vms_server_plugins::analytics::uniview
