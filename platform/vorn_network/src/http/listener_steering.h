// vorn::network::http::detail::steeringProgram(): the program that steers a server's camera's connection
// attempts to a listening socket of their own. Private to the library; Linux only.
//
// The HTTP server listens on two sockets that share its port (SO_REUSEPORT): the camera's, which listens
// first, and the one of every other address. The system runs the program on each connection attempt to the
// group and queues the attempt at the socket whose index it returns:
//
//     std::vector<sock_filter> program = steeringProgram(cameraAddress);
//     const sock_fprog code{static_cast<unsigned short>(program.size()), program.data()};
//     setsockopt(cameraSocket, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &code, sizeof(code));
//
// A flood of other addresses' connections then fills no queue in front of the camera's attempts.
#pragma once

#if defined(__linux__)

#include <cstdint>
#include <optional>
#include <vector>

#include <linux/filter.h>

#include <boost/asio/ip/address.hpp>

namespace vorn::network::http::detail {

// Of the server's two listening sockets, the index in their group of the one that takes the camera's
// connection attempts (the first to listen), and of the one that takes the rest.
inline constexpr std::uint32_t kCameraSocket = 0;
inline constexpr std::uint32_t kOthersSocket = 1;

// A program the system runs on each connection attempt to the listening sockets' group: it picks the
// camera's socket for a packet from `camera` (IPv4, or IPv6 but for an IPv4-mapped one, which arrives as
// IPv4), the others' for the rest and while there is no camera address.
std::vector<sock_filter> steeringProgram(const std::optional<boost::asio::ip::address>& camera);

} // namespace vorn::network::http::detail

#endif
