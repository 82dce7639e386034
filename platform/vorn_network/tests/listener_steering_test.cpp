// The program that steers a camera's connection attempts to its own listening socket, run by a small
// interpreter of the test's own over the network headers of attempts from several addresses.
#include "../src/http/listener_steering.h"

#if defined(__linux__)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::network::http::detail {
namespace {

namespace asio = boost::asio;

// Runs a classic BPF program over a packet whose network header is `header` (loads at SKF_NET_OFF), as the
// system does for a socket group; what it returns, or none when it breaks a rule (a load past the header,
// a jump past the end, an instruction this interpreter does not know).
std::optional<std::uint32_t> run(const std::vector<sock_filter>& program, const std::vector<std::uint8_t>& header)
{
    std::uint32_t a = 0;
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& op = program[pc];
        const auto offset = [&](std::size_t size) -> std::optional<std::size_t> {
            const std::int64_t at = static_cast<std::int32_t>(op.k) - static_cast<std::int64_t>(SKF_NET_OFF);
            if (at < 0 || static_cast<std::size_t>(at) + size > header.size())
                return std::nullopt;
            return static_cast<std::size_t>(at);
        };
        switch (op.code) {
        case BPF_LD | BPF_B | BPF_ABS:
            if (const auto at = offset(1))
                a = header[*at];
            else
                return std::nullopt;
            break;
        case BPF_LD | BPF_W | BPF_ABS:
            if (const auto at = offset(4))
                a = std::uint32_t(header[*at]) << 24 | std::uint32_t(header[*at + 1]) << 16 |
                    std::uint32_t(header[*at + 2]) << 8 | header[*at + 3];
            else
                return std::nullopt;
            break;
        case BPF_ALU | BPF_RSH | BPF_K:
            a >>= op.k;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            pc += a == op.k ? op.jt : op.jf;
            break;
        case BPF_RET | BPF_K:
            return op.k;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The network header of an attempt from `source`: 20 bytes of IPv4, 40 of IPv6, the source where each puts it.
std::vector<std::uint8_t> headerFrom(const std::string& source)
{
    const asio::ip::address address = asio::ip::make_address(source);
    if (address.is_v4()) {
        std::vector<std::uint8_t> header(20, 0);
        header[0] = 0x45;
        const auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), header.begin() + 12);
        std::fill(header.begin() + 16, header.end(), 0xC0); // a destination unlike the sources
        return header;
    }
    std::vector<std::uint8_t> header(40, 0);
    header[0] = 0x60;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), header.begin() + 8);
    std::fill(header.begin() + 24, header.end(), 0xC0);
    return header;
}

TEST(ListenerSteering, CameraAttemptsGoToTheCameraSocketAndNoOthers)
{
    const struct
    {
        const char* name;
        const char* camera; //< none: nullptr
        const char* source;
        std::uint32_t socket;
    } rows[] = {
        {"no camera yet", nullptr, "192.0.2.5", kOthersSocket},
        {"the IPv4 camera", "192.0.2.5", "192.0.2.5", kCameraSocket},
        {"another IPv4 address", "192.0.2.5", "192.0.2.6", kOthersSocket},
        {"an address that differs in its first byte", "192.0.2.5", "193.0.2.5", kOthersSocket},
        {"an IPv6 attempt for an IPv4 camera", "192.0.2.5", "2001:db8::5", kOthersSocket},
        {"a camera given IPv4-mapped, which attempts in IPv4", "::ffff:192.0.2.5", "192.0.2.5", kCameraSocket},
        {"the IPv6 camera", "2001:db8::5", "2001:db8::5", kCameraSocket},
        {"an IPv6 address that differs in its last word", "2001:db8::5", "2001:db8::6", kOthersSocket},
        {"an IPv6 address that differs in its first word", "2001:db8::5", "2001:db9::5", kOthersSocket},
        {"an IPv4 attempt for an IPv6 camera", "2001:db8::5", "192.0.2.5", kOthersSocket},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<asio::ip::address> camera =
            row.camera ? std::optional(asio::ip::make_address(row.camera)) : std::nullopt;
        EXPECT_EQ(run(steeringProgram(camera), headerFrom(row.source)), row.socket);
    }
}

} // namespace
} // namespace vorn::network::http::detail

#endif
