// What the fake camera programs (fake_zodivadad_camera, fake_uniview_camera, fake_axis_camera) share on
// their command line and in what they print: the loopback address they listen on, and the vms_plugin_host
// command line that runs the camera's plugin on them, ready to paste in the checkout once `./build.sh demo`
// has built the release tree.
//
//     if (const std::string error = loopbackAddressError(address); !error.empty()) { ...usage error... }
//     FakeAxisCamera camera(address);
//     std::puts(pluginHostCommand("vms/server/plugins/analytics/quillwort/libquillwort.so",
//                                 {"--url", camera.url(), "--events", "all"}).c_str());
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

// The option's description for a usage text.
inline constexpr char kAddressOptionHelp[] =
    "the loopback address to listen on: 127.0.0.1 (default), another of 127.0.0.0/8, or ::1";

// Empty when `address` is a loopback address (127.0.0.0/8 or ::1), else why "--address" refuses it: the
// fakes never listen where another machine could reach them.
std::string loopbackAddressError(const std::string& address);

// The text as one word of a POSIX shell: as it is when it holds only characters a shell leaves alone,
// else in single quotes (a single quote in it written as '\'').
std::string shellWord(std::string_view text);

// "build/release/platform/vms_server/vms_plugin_host build/release/<library> <arguments...>", each word
// quoted for the shell where it needs it.
std::string pluginHostCommand(std::string_view library, const std::vector<std::string>& arguments);

} // namespace vorn::testing
