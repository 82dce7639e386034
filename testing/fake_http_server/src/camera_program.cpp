/*
 * Builds what the fake camera programs check and print. One part refuses any --address that is not
 * a loopback address. The other writes a vms_plugin_host command line, quoting each word only
 * where a POSIX shell would otherwise split or expand it.
 */
#include <vorn/testing/camera_program.h>

#include <boost/asio/ip/address.hpp>

namespace vorn::testing {

namespace {

// Where ./build.sh demo puts the release tree, relative to the checkout.
constexpr std::string_view kReleaseTree = "build/release/";
constexpr std::string_view kPluginHost = "platform/vms_server/vms_plugin_host";

bool isPlainShellCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:=,@%+").find(c) != std::string_view::npos;
}

} // namespace

std::string loopbackAddressError(const std::string& address)
{
    boost::system::error_code error;
    // make_address takes both IPv4 and IPv6 text; text that fails to parse is refused the same way
    // as an address that parses but is not loopback.
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, error);
    if (!error && parsed.is_loopback())
        return {};
    return "--address needs a loopback address (127.0.0.1, another of 127.0.0.0/8, or ::1), not \"" + address + "\"";
}

std::string shellWord(std::string_view text)
{
    // Empty text starts out not plain, so it comes out as '' and still stands as one word on the
    // command line.
    bool plain = !text.empty();
    for (const char c : text)
        plain = plain && isPlainShellCharacter(c);
    if (plain)
        return std::string(text);
    std::string word = "'";
    // Inside single quotes only the quote itself is special, so each one closes the quoting, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::string pluginHostCommand(std::string_view library, const std::vector<std::string>& arguments)
{
    // The host program's path is made only of plain characters and goes out unquoted; the library,
    // joined to the release tree, and every argument pass through shellWord.
    std::string line = std::string(kReleaseTree) + std::string(kPluginHost) + " " +
                       shellWord(std::string(kReleaseTree) + std::string(library));
    for (const std::string& argument : arguments)
        line += " " + shellWord(argument);
    return line;
}

} // namespace vorn::testing
