// metadataText: a camera's text that becomes an attribute value, a caption or a description of the
// metadata a plugin hands the server, within kMaxMetadataTextBytes.
//
//     const std::string number = metadataText(this, record.plateNumber);
//     attributes.push_back(makeAttribute("Number", number));
//
// A camera's text is its own word: a plate of 16 MiB would otherwise be copied into every object and
// event made of it, and into every line the server writes of them. A longer text is cut where the bound
// falls (never inside a UTF-8 character), with one line at level 5 that quotes it (PeerText): "A text of
// N bytes from the camera is cut to its first M bytes: ...". Where one input holds many texts, a flag of
// the input's own makes that one line for all of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>

namespace vorn::vms_server_plugins::utils {

// 4 KiB: a plate, a brand or an event's text is a few dozen bytes, and a description at most a few
// hundred, while the server copies each text into every packet and line it makes of it.
constexpr std::size_t kMaxMetadataTextBytes = 4096;

/**
 * The size of what stays of the text: all of it within the bound, else the bound less the bytes of a
 * UTF-8 character that the bound would cut.
 */
std::size_t metadataTextSize(std::string_view text);

/**
 * The text as the metadata takes it (see above). `cutLogged`, when given, is the flag of the input the
 * text belongs to: the line is written only while it is false, and it is set once the line is written.
 */
template <typename LogSource>
std::string metadataText(const LogSource& logSource, std::string_view text, bool* cutLogged = nullptr)
{
    const std::size_t size = metadataTextSize(text);
    if (size < text.size() && !(cutLogged && *cutLogged)) {
        VN_LOG(5, logSource, "A text of %1 bytes from the camera is cut to its first %2 bytes: %3", text.size(), size,
               vorn::log_support::PeerText(text));
        if (cutLogged)
            *cutLogged = true;
    }
    return std::string(text.substr(0, size));
}

} // namespace vorn::vms_server_plugins::utils
