// The bounds larkspur keeps on what a camera sends: each limit on a size, a count or a range read from the
// camera's bytes, with the reason for its value. The parsers and channels that enforce them include this
// header; what they do past a bound (refuse, cut, drop with one log line) is said where they do it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vorn/vms_server_plugins/utils/bounded_track_map.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {

// The video-analytics channel (VcaMonitor, vca_frame.h).

/** 8 MiB: bounds the memory that one frame can make the channel reserve before its CRC is checked. */
inline constexpr std::uint32_t kMaxVcaPayloadSize = 8 * 1024 * 1024;
/** A push carries one JSON object, or one per face; an 8 MiB frame of "{}" would hold a million of them. */
inline constexpr std::size_t kMaxVcaObjectsPerFrame = 256;
/** A frame reports a few events; an 8 MiB face frame could make 2.8 million items, which the server refuses. */
inline constexpr std::size_t kMaxEventItemsPerFrame = 1024;
/** A basic alarm's mask names a camera's few areas or inputs; 32 set bits per 38-byte frame would flood. */
inline constexpr std::size_t kMaxMaskItemsPerFrame = 8;

// The licence-plate channel (LprMonitor, lpr_types.h).

/** The largest plate record the camera sends: 110 bytes of fields and a plate number of at most 128. */
inline constexpr std::uint32_t kMaxMetadataChunkSize = 238;
/** An uncompressed 1920 x 1080 RGB frame: a larger image chunk is a broken stream, not a JPEG. */
inline constexpr std::uint32_t kMaxImageChunkSize = 1920 * 1080 * 3;
/** Room for three full-size images: bounds the memory one packet can make the channel reserve. */
inline constexpr std::uint32_t kMaxLprPacketLength = 3 * kMaxImageChunkSize;
/** The camera pushes one record per recognition; a packet of tiny records would give 150 000 of them. */
inline constexpr std::size_t kMaxRecordsPerPacket = 64;

// The metadata stream (RtpMetadataParser).

/** What a stream of made-up object numbers can make the parser hold: about 300 KiB. */
inline constexpr std::size_t kMaxTracks = utils::kMaxObjectTracks;

// Replies and settings (camera_settings_parser.h, DeviceAgent).

/** A camera's settings hold a few hundred entries; 16 MiB of "k1=;" would make millions of map entries. */
inline constexpr std::size_t kMaxCameraSettingsEntries = 4096;
/** A port setting outside 1..65535 would be cut to 16 bits into another port, or name none. */
inline constexpr int kMinPort = 1;
inline constexpr int kMaxPort = 65535;

} // namespace vorn::vms_server_plugins::analytics::zodivadad
