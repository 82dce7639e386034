// The bounds hornbeam keeps on what a camera sends: each limit on a count or a range read from the
// camera's bytes, with the reason for its value. The readers that enforce them include this header; what
// they do past a bound (refuse, drop with one log line) is said where they do it. StructureProcessor keeps
// the bounds of a structure push beside it, and the shared utils those of tracks and texts
// (utils::kMaxObjectTracks, utils::kMaxMetadataTextBytes).
#pragma once

#include <cstddef>

namespace vorn::vms_server_plugins::analytics::uniview {

/** A scene holds a few hundred objects; a 16 MiB SEI unit of bare 36-byte records would hold 440 000. */
inline constexpr std::size_t kMaxObjectsPerPacket = 1024;

/** A camera's "CurrentTime" and "TerminationTime": exact in the JSON reader's doubles, no overflow apart. */
inline constexpr double kMaxCameraSeconds = 9'007'199'254'740'992.0;

} // namespace vorn::vms_server_plugins::analytics::uniview
