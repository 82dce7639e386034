/*
 * Turns the vms_plugin_host command line into a HostOptions and returns the text of the first
 * usage error, or an empty string when the arguments are good. parse walks the arguments once:
 * positionals become the library, switches set a flag, and value options take their value inline
 * (--name=value) or from the next argument, each checked by the small parsers here before it lands
 * in its field. A repeated value option overwrites the earlier value, except --setting and the
 * packet options, which collect in order. usage holds the help text for these options.
 */
#include <vorn/vms_server/host_options.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace vorn::vms_server {

namespace {

// Whole-text integer; no sign other than a leading minus, no blanks, no trailing characters.
template <class Int>
bool parseInteger(const std::string& text, Int* value)
{
    const char* end = text.data() + text.size();
    // On "12x" from_chars stops at 'x' with 12 already stored, so only a true return means *value
    // holds the whole text; a number out of Int's range sets error instead.
    const auto [ptr, error] = std::from_chars(text.data(), end, *value);
    return !text.empty() && error == std::errc() && ptr == end;
}

// Used for --run-for and --time-scale: from_chars accepts "inf" and "nan", which the isfinite test
// refuses, and "-0.5" fails the last test.
bool parseSeconds(const std::string& text, double* value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, *value);
    return !text.empty() && error == std::errc() && ptr == end && std::isfinite(*value) && *value >= 0;
}

// Splits at commas and drops empty pieces: "a,,b," gives a and b, and "" gives no item.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    // The loop runs while start <= size so that the last piece, which has no comma after it, is
    // still taken: for "a,b", comma is 1 (push a, start 2), then find fails and comma becomes 3
    // (push b, start 4), which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start)
            items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// An http or https URL with a host: the cameras' plugins speak nothing else, and a URL without its
// scheme ("127.0.0.1:8080") is the usual slip. The scheme's letter case does not matter.
bool isHttpUrl(const std::string& url)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            const char first = url[scheme.size()];
            return first != '/' && first != '?' && first != '#';
        }
    }
    return false;
}

// Only the exact word "all" means every type; anything else is a comma list, and an empty value
// ("--events=") gives an empty list, not an absent choice.
HostOptions::TypeChoice parseTypeChoice(const std::string& text)
{
    if (text == "all")
        return {true, {}};
    return {false, splitList(text)};
}

} // namespace

// Starts from default options, so nothing of an earlier call survives; on an error it returns at
// once, with the options filled only up to that argument.
std::string HostOptions::parse(const std::vector<std::string>& args, HostOptions* options)
{
    *options = HostOptions();
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // A lone "-" counts as a library path, not as an option.
        if (!name.starts_with("-") || name == "-") {
            if (!options->library.empty())
                return "More than one library given: " + options->library + ", " + name;
            options->library = name;
            continue;
        }
        if (name == "--list") {
            options->list = true;
            continue;
        }
        if (name == "--help" || name == "-h") {
            options->help = true;
            continue;
        }

        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--setting=a=b" is the option --setting with the value
        // "a=b"; an empty inline value stays an empty string and is not taken as missing.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.erase(equals);
        }
        // The next argument is taken as the value whatever it looks like, so "--vendor --list"
        // sets the vendor to "--list"; i moves past it only when it is used.
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        static const std::vector<std::string> kValueOptions = {"--index",
                                                               "--vendor",
                                                               "--model",
                                                               "--url",
                                                               "--login",
                                                               "--password",
                                                               "--channel",
                                                               "--setting",
                                                               "--events",
                                                               "--objects",
                                                               "--custom-packet",
                                                               "--video-packet",
                                                               "--packet-timestamp-us",
                                                               "--run-for",
                                                               "--log-level",
                                                               "--time-scale"};
        // A switch written with a value ("--list=1") reaches this test by its cut name and is
        // reported as unknown.
        if (std::find(kValueOptions.begin(), kValueOptions.end(), name) == kValueOptions.end())
            return "Unknown option: " + name;
        const std::optional<std::string> value = takeValue();
        if (!value)
            return "Option " + name + " needs a value";

        if (name == "--index") {
            // Parses straight into the field; the error return means the half-set field is never
            // used.
            if (!parseInteger(*value, &options->pluginIndex) || options->pluginIndex < 0)
                return "--index needs a plugin index of 0 or more, not \"" + *value + "\"";
        } else if (name == "--vendor") {
            options->device.vendor = *value;
        } else if (name == "--model") {
            options->device.model = *value;
        } else if (name == "--url") {
            if (!isHttpUrl(*value))
                return "--url needs an http:// or https:// URL, not \"" + *value + "\"";
            options->device.url = *value;
        } else if (name == "--login") {
            options->device.login = *value;
        } else if (name == "--password") {
            options->device.password = *value;
        } else if (name == "--channel") {
            if (!parseInteger(*value, &options->device.channel) || options->device.channel < 0)
                return "--channel needs a channel number of 0 or more, not \"" + *value + "\"";
        } else if (name == "--setting") {
            const auto equals = value->find('=');
            // The key must not be empty; the value may be empty or hold more '=': "mode=a=b" sets
            // mode to "a=b".
            if (equals == std::string::npos || equals == 0)
                return "--setting needs KEY=VALUE, not \"" + *value + "\"";
            options->settings.emplace_back(value->substr(0, equals), value->substr(equals + 1));
        } else if (name == "--events") {
            options->events = parseTypeChoice(*value);
        } else if (name == "--objects") {
            options->objects = parseTypeChoice(*value);
        } else if (name == "--custom-packet") {
            const auto colon = value->find(':');
            // Split at the first colon, so the codec has none but the path may: "json:dir/a:b.bin"
            // gives codec json and file dir/a:b.bin. Both sides must be non-empty.
            if (colon == std::string::npos || colon == 0 || colon + 1 == value->size())
                return "--custom-packet needs CODEC:FILE, not \"" + *value + "\"";
            options->packets.push_back(
                {PacketFile::Kind::customMetadata, value->substr(0, colon), value->substr(colon + 1)});
        } else if (name == "--video-packet") {
            if (value->empty())
                return "--video-packet needs a file";
            options->packets.push_back({PacketFile::Kind::compressedVideo, "h264", *value});
        } else if (name == "--packet-timestamp-us") {
            int64_t timestampUs = 0;
            // Unlike the other numbers here, a timestamp may be negative.
            if (!parseInteger(*value, &timestampUs))
                return "--packet-timestamp-us needs a whole number of microseconds, not \"" + *value + "\"";
            options->packetTimestampUs = timestampUs;
        } else if (name == "--run-for") {
            double seconds = 0;
            if (!parseSeconds(*value, &seconds))
                return "--run-for needs a number of seconds of 0 or more, not \"" + *value + "\"";
            options->runForSeconds = seconds;
        } else if (name == "--log-level") {
            int level = 0;
            if (!parseInteger(*value, &level) || level < 0)
                return "--log-level needs a level of 0 or more, not \"" + *value + "\"";
            options->logLevel = level;
        } else if (name == "--time-scale") {
            double scale = 0;
            // parseSeconds already refuses negatives; zero is refused here, which leaves only
            // scales above 0.
            if (!parseSeconds(*value, &scale) || scale == 0)
                return "--time-scale needs a number greater than 0, not \"" + *value + "\"";
            options->timeScale = scale;
        }
    }
    // Help needs no library, so "--help" alone succeeds; a usage error anywhere in the arguments
    // still wins, since every argument is parsed first.
    if (options->help)
        return {};
    if (options->library.empty())
        return "No plugin library given";
    return {};
}

std::string HostOptions::usage()
{
    return R"(Usage: vms_plugin_host LIBRARY [options]
Loads an analytics plugin library as the VMS server does and prints what it does, one JSON object per line.

  --list                    print every plugin's manifest and its engine's manifest, then exit
  --index N                 the plugin to run (default 0)
  --vendor V, --model M, --url URL, --login L, --password P, --channel N
                            the camera description handed to the engine (URL: http:// or https://)
  --setting KEY=VALUE       a device agent setting (repeatable)
  --events ID,...|all       event types to select ("all": every one of the device agent's manifest; an
                            id that the manifest does not have is a usage error)
  --objects ID,...|all      object types to select (likewise)
  --custom-packet CODEC:FILE
                            a custom metadata packet to hand over (repeatable, in order)
  --video-packet FILE       a compressed video packet (codec "h264") to hand over (repeatable, in order)
  --packet-timestamp-us T   the timestamp of every packet handed over (default: the server clock)
  --run-for SECONDS         how long to run before releasing everything (default: until SIGINT or
                            SIGTERM when no packet is given, else 0)
  --log-level N             the most detailed log level written to stderr
  --time-scale X            real seconds per second of the plugin's timers and time-outs (0.01: a hundred
                            times as fast; default 1); --run-for still counts real seconds

Exit status: 0 all went well (a device the engine does not support included), 1 a plugin or library
failure, 2 a usage error, 3 objects of the library leaked (and nothing failed). A second SIGINT or SIGTERM
ends the run at once, by that signal. A run that got no device agent, or no metadata from it, says so in
its last line on stderr.
)";
}

} // namespace vorn::vms_server
