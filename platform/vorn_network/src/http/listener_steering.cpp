/*
 * Builds the classic BPF program that the kernel runs on each connection attempt to the listening
 * group. The camera's address is first reduced to pairs of IP-header offset and expected 32-bit
 * word. The program then checks the IP version and each word in turn, and returns the camera's
 * socket index only when all of them match.
 */
#include "listener_steering.h"

#if defined(__linux__)

#include <utility>

namespace vorn::network::http::detail {

namespace asio = boost::asio;

std::vector<sock_filter> steeringProgram(const std::optional<asio::ip::address>& camera)
{
    // With no camera address, every attempt goes to the others' socket.
    if (!camera)
        return {BPF_STMT(BPF_RET | BPF_K, kOthersSocket)};
    std::uint32_t version = 4;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words; // offset in the IP header, value
    const auto v6 = camera->is_v6() ? camera->to_v6() : asio::ip::address_v6();
    if (camera->is_v4() || v6.is_v4_mapped()) {
        const asio::ip::address_v4 v4 =
            camera->is_v4() ? camera->to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
        // Offset 12 is the IPv4 source address; a v4-mapped camera address is matched as IPv4.
        words.emplace_back(12, v4.to_uint());
    } else {
        version = 6;
        const auto bytes = v6.to_bytes();
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Offsets 8, 12, 16 and 20 hold the IPv6 source address, each word assembled
            // big-endian as a BPF word load reads it.
            words.emplace_back(8 + 4 * i, std::uint32_t(bytes[4 * i]) << 24 | std::uint32_t(bytes[4 * i + 1]) << 16 |
                                              std::uint32_t(bytes[4 * i + 2]) << 8 | bytes[4 * i + 3]);
        }
    }
    // The version, then each word of the source address; any that differs jumps to the others' socket.
    const std::size_t others = 3 + 2 * words.size();
    // Jump offsets count from the instruction after the jump. For IPv4, others is 5, so the
    // version jump at index 2 skips 2 to reach index 5.
    const auto toOthers = [&](std::size_t next) { return static_cast<std::uint8_t>(others - next); };
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF)),
        BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, version, 0, toOthers(3)),
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool last = i + 1 == words.size();
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF) + words[i].first));
        // The last match jumps 1, past the others' return to the camera's; earlier matches fall
        // through to the next load.
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, words[i].second, static_cast<std::uint8_t>(last ? 1 : 0),
                                   toOthers(program.size() + 1)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kOthersSocket));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, kCameraSocket));
    return program;
}

} // namespace vorn::network::http::detail

#endif
