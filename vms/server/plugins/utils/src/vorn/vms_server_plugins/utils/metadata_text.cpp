#include "metadata_text.h"

namespace vorn::vms_server_plugins::utils {

std::size_t metadataTextSize(std::string_view text)
{
    if (text.size() <= kMaxMetadataTextBytes)
        return text.size();
    // The first byte left out is where the cut falls: when it continues a character, that character goes
    // too. A UTF-8 character has at most three bytes after its first.
    constexpr auto isContinuation = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
    std::size_t size = kMaxMetadataTextBytes;
    for (int step = 0; step < 3 && isContinuation(text[size]); ++step)
        --size;
    return size;
}

} // namespace vorn::vms_server_plugins::utils
