// The bounds quillwort keeps on what a camera sends: each limit on a depth, a length or a count read from
// the camera's documents, with the reason for its value. The readers that enforce them include this
// header; what they do past a bound (refuse, cut, drop with one log line) is said where they do it. The
// memory of a document's nodes is bounded by InputBudget::forInput() of its size (xml_search.h).
#pragma once

#include <cstddef>

#include <vorn/vms_server_plugins/utils/metadata_text.h>

namespace vorn::vms_server_plugins::analytics::axis {

// Documents (xml_search.h).

/** Recursion of the parser and the catalogue walk keeps to a few tens of KiB of stack; cameras nest ~15. */
inline constexpr int kMaxXmlDepth = 128;

// Notifications (MetadataProcessor, NotificationProcessor).

/** A camera batches a few messages per packet; 16 MiB could hold tens of thousands, an event each. */
inline constexpr std::size_t kMaxNotificationsPerPacket = 64;
/** A notification carries a dozen data items; 16 MiB could carry hundreds of thousands of text pairs. */
inline constexpr std::size_t kMaxItemsPerNotification = 256;
/** A plate's number or country takes a dozen UTF-8 bytes; a longer text is cut, not copied into every packet. */
using vms_server_plugins::utils::kMaxMetadataTextBytes;
/** Notifications take a few KiB; a rare larger packet gives its buffer back rather than keep it. */
inline constexpr std::size_t kMaxKeptPacketTextBytes = 64 * 1024;

// The event catalogue, kept for the device agent's life (camera_discovery.h): a camera's has about 340
// elements; without these, long names under many children are kept again in every topic below them.

/** Longest topic kept, in characters: element names from the top down, joined with "/". */
inline constexpr int kMaxTopicLength = 512;
/** Longest display name ("aev:NiceName") or state item name kept, in characters; cameras use at most 33. */
inline constexpr int kMaxCatalogueNameLength = 256;
/** Most catalogue nodes kept, leaves and the nodes above them; the walk of the topic set stops there. */
inline constexpr std::size_t kMaxCatalogueNodes = 2048;

} // namespace vorn::vms_server_plugins::analytics::axis
