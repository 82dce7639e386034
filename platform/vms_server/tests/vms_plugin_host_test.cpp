// The vms_plugin_host tool run as a process against the test plugin library: the JSON lines it prints,
// their order and values, and its exit status.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <vorn/testing/scratch_folder.h>

#include "child_process.h"

namespace vorn::vms_server {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Generous: the tool runs under the sanitizers on a shared machine. Only a hang would reach it.
constexpr auto kRunDeadline = 60s;

// Holds one finished run of the tool: its exit status, each stdout line parsed as JSON, and stderr
// kept for failure messages.
struct HostRun
{
    int exitCode = -1;
    std::vector<boost::json::value> lines;
    std::string stderrText;

    // Lists the "kind" of every line in print order. A line without "kind" makes at() throw, and
    // gtest reports that as a failure of the running test.
    std::vector<std::string> kinds() const
    {
        std::vector<std::string> result;
        for (const auto& line : lines)
            result.emplace_back(line.at("kind").as_string());
        return result;
    }

    // Returns the first line of that kind. When there is none it throws with the kind named,
    // instead of returning a reference to nothing.
    const boost::json::value& first(const char* kind) const
    {
        for (const auto& line : lines) {
            if (line.at("kind") == kind)
                return line;
        }
        throw std::runtime_error(std::string("no line of kind ") + kind);
    }

    // Copies out every line of that kind, in the order they were printed.
    std::vector<boost::json::value> all(const char* kind) const
    {
        std::vector<boost::json::value> result;
        for (const auto& line : lines) {
            if (line.at("kind") == kind)
                result.push_back(line);
        }
        return result;
    }
};

// A line that fails to parse fails the test, but whatever parse returned is still kept. Positions
// in the result therefore stay aligned with stdout lines.
std::vector<boost::json::value> parseLines(const std::vector<std::string>& texts)
{
    std::vector<boost::json::value> lines;
    for (const auto& text : texts) {
        boost::system::error_code error;
        lines.push_back(boost::json::parse(text, error));
        EXPECT_FALSE(error) << "not a JSON line: " << text;
    }
    return lines;
}

// The tool's path goes first, as the program to run, followed by its arguments. The environment
// entries are handed to the child process; rows use them, for instance, to turn off the
// sanitizer's leak report.
HostRun runHost(std::vector<std::string> args, std::map<std::string, std::string> environment = {})
{
    args.insert(args.begin(), VMS_PLUGIN_HOST_PATH);
    ChildProcess tool(std::move(args), std::move(environment));
    HostRun run;
    // A missed deadline fails the test, but the exit code and output read so far are still
    // collected for the expectations that follow.
    EXPECT_TRUE(tool.finish(ChildProcess::Clock::now() + kRunDeadline)) << "the tool did not finish";
    run.exitCode = tool.exitCode();
    run.lines = parseLines(tool.stdoutLines());
    run.stderrText = tool.stderrText();
    return run;
}

// Input files of the tool live in this test program's own folder, removed when the program ends.
std::string writeFile(const std::string& name, const std::string& bytes)
{
    // Static, so the whole test program shares one folder, made on the first call. Writing the
    // same name twice overwrites the file.
    static const vorn::testing::ScratchFolder scratch;
    const std::string path = scratch.filePath("vms_plugin_host_test_" + name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// This library has a plugin at index 0 with an engine and one at index 1 whose obtainEngine fails;
// index 2 has none.
const std::string kPlugin = VMS_HOST_TEST_PLUGIN_PATH;

TEST(VmsPluginHost, KindsOrderAndExitStatus)
{
    // Every run that reaches a device starts with these three kinds. then() appends the kinds that
    // follow them.
    const std::vector<std::string> deviceSteps = {"pluginManifest", "engineManifest", "supportsDevice"};
    const auto then = [&](std::vector<std::string> rest) {
        auto kinds = deviceSteps;
        kinds.insert(kinds.end(), rest.begin(), rest.end());
        return kinds;
    };
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> kinds;
        int exitCode;
        std::map<std::string, std::string> environment = {};
        // When null, stderr is not checked; otherwise stderr must contain this text somewhere.
        const char* stderrPart = nullptr;
    };
    // Both the no-arguments and unknown-option rows must print this usage text.
    const char* const usage = "Usage: vms_plugin_host LIBRARY";
    // Exit statuses in these rows: 0 is a normal end, even for an unsupported device. 1 is a
    // plugin or library failure, 2 a usage error and 3 a leaked object. A failure found earlier
    // decides the status, so a broken manifest gives 1 even with an unknown event type. Rows with
    // no library loaded print no leakCheck line. A custom packet is given as CODEC:PATH, so
    // "c:/nonexistent/packet" reads the file /nonexistent/packet.
    const Row rows[] = {
        {"list of two plugins, the second without engine",
         {kPlugin, "--list"},
         {"pluginManifest", "engineManifest", "pluginManifest", "error", "leakCheck"},
         1},
        {"list of a createVornPlugin-only library",
         {VMS_HOST_SINGLE_TEST_PLUGIN_PATH, "--list"},
         {"pluginManifest", "engineManifest", "leakCheck"},
         0},
        {"device run with every type",
         {kPlugin, "--vendor", "Any", "--events", "all", "--objects", "all", "--run-for", "0"},
         then({"deviceAgentManifest", "eventPacket", "objectPacket", "bestShot", "leakCheck"}),
         0},
        {"device run without a selection", {kPlugin, "--run-for", "0"}, then({"deviceAgentManifest", "leakCheck"}), 0},
        // Refused once the device agent's manifest is known: nothing is selected, everything is released.
        {"event type that the manifest does not have",
         {kPlugin, "--events", "vorn.hostTest.Motion,vorn.hostTest.Nothing", "--run-for", "0"},
         then({"deviceAgentManifest", "leakCheck"}),
         2,
         {},
         "vms_plugin_host: --events names \"vorn.hostTest.Nothing\", which the device agent's manifest does not "
         "have (its event types: \"vorn.hostTest.Motion\", \"vorn.hostTest.LineCrossing\")\n"},
        {"object types that the manifest does not have",
         {kPlugin, "--events", "all", "--objects", "vorn.hostTest.Car,Person,Dog", "--run-for", "0"},
         then({"deviceAgentManifest", "leakCheck"}),
         2,
         {},
         "vms_plugin_host: --objects names \"Person\", \"Dog\", which the device agent's manifest does not have "
         "(its object types: \"vorn.hostTest.Person\", \"vorn.hostTest.Car\")\n"},
        {"a failure before the unknown type decides the status",
         {kPlugin, "--setting", "brokenManifest=true", "--events", "Nothing", "--run-for", "0"},
         then({"error", "leakCheck"}),
         1},
        {"device not supported",
         {kPlugin, "--vendor", "Unsupported", "--events", "all", "--run-for", "0"},
         then({"leakCheck"}),
         0},
        {"engine failure", {kPlugin, "--index", "1", "--run-for", "0"}, {"pluginManifest", "error", "leakCheck"}, 1},
        {"no plugin at the index", {kPlugin, "--index", "2", "--run-for", "0"}, {"error", "leakCheck"}, 1},
        {"device agent manifest not JSON",
         {kPlugin, "--setting", "brokenManifest=true", "--run-for", "0"},
         then({"error", "leakCheck"}),
         1},
        // The leaked object stays leaked in the tool's process: the sanitizer's leak report is not wanted here.
        {"leaked object",
         {kPlugin, "--setting", "leak=true", "--run-for", "0"},
         then({"deviceAgentManifest", "leakCheck"}),
         3,
         {{"ASAN_OPTIONS", "detect_leaks=0"}}},
        {"missing library", {"/nonexistent/libplugin.so", "--list"}, {"error"}, 1},
        {"library without entry points", {VMS_HOST_NOT_A_PLUGIN_PATH, "--list"}, {"error"}, 1},
        {"no arguments", {}, {}, 2, {}, usage},
        {"unknown option", {kPlugin, "--bogus"}, {}, 2, {}, usage},
        {"URL without its scheme",
         {kPlugin, "--url", "127.0.0.1:8080", "--run-for", "0"},
         {},
         2,
         {},
         "vms_plugin_host: --url needs an http:// or https:// URL, not \"127.0.0.1:8080\""},
        {"URL of another scheme",
         {kPlugin, "--url", "rtsp://127.0.0.1/", "--run-for", "0"},
         {},
         2,
         {},
         "--url needs an http://"},
        {"missing packet file",
         {kPlugin, "--custom-packet", "c:/nonexistent/packet"},
         {},
         2,
         {},
         "Cannot read packet file /nonexistent/packet"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is run as its own process, with its own environment.
        const HostRun run = runHost(row.args, row.environment);
        EXPECT_EQ(run.kinds(), row.kinds) << run.stderrText;
        EXPECT_EQ(run.exitCode, row.exitCode) << run.stderrText;
        if (row.stderrPart) {
            EXPECT_NE(run.stderrText.find(row.stderrPart), std::string::npos) << run.stderrText;
        }
        // The live count is checked only when the kinds matched, so the last line is surely the
        // leakCheck line. It must be 1 in the status-3 row and 0 in all others.
        if (!row.kinds.empty() && row.kinds.back() == "leakCheck" && run.kinds() == row.kinds) {
            EXPECT_EQ(run.lines.back().at("live"), row.exitCode == 3 ? 1 : 0);
        }
    }
}

TEST(VmsPluginHost, ListShowsManifestsAndTheEngineFailure)
{
    const HostRun run = runHost({kPlugin, "--list"});
    // Asserted so that the indexing below stays within the five lines: two for plugin 0, one
    // manifest and one error for plugin 1, then leakCheck.
    ASSERT_EQ(run.lines.size(), 5u) << run.stderrText;
    EXPECT_EQ(run.lines[0].at("index"), 0);
    EXPECT_EQ(run.lines[0].at("manifest").at("id"), "vorn.hostTest.0");
    EXPECT_EQ(run.lines[1].at("index"), 0);
    EXPECT_EQ(run.lines[1].at("manifest").at("streamTypeFilter"), "metadata");
    EXPECT_EQ(run.lines[2].at("manifest").at("id"), "vorn.hostTest.1");
    const auto& error = run.lines[3];
    EXPECT_EQ(error.at("operation"), "obtainEngine");
    // Plugin 1's obtainEngine failure is reported with its own code and message and its index.
    EXPECT_EQ(error.at("code"), -100);
    EXPECT_EQ(error.at("message"), "This plugin has no engine");
    EXPECT_EQ(error.at("index"), 1);
}

TEST(VmsPluginHost, DeviceRunPrintsWhatThePluginSent)
{
    const HostRun run = runHost({kPlugin, "--vendor", "Any", "--events", "all", "--objects", "all", "--run-for", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;

    EXPECT_EQ(run.first("supportsDevice").at("result"), true);
    // The plugin's manifest is nested as it was written, keys in the plugin's order.
    const auto& manifest = run.first("deviceAgentManifest").at("manifest").as_object();
    std::vector<std::string> keys;
    for (const auto& member : manifest)
        keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"eventTypes", "supportedTypes", "typeLibrary"}));

    // "all" selected every event type and every object type of that manifest.
    const auto& events = run.first("eventPacket");
    // Event packets carry the server clock's time, while flags and duration stay zero.
    EXPECT_GT(events.at("timestampUs").as_int64(), 0) << "stamped with the server clock";
    EXPECT_EQ(events.at("flags"), 0);
    EXPECT_EQ(events.at("durationUs"), 0);
    const auto& eventItems = events.at("items").as_array();
    ASSERT_EQ(eventItems.size(), 2u);
    EXPECT_EQ(eventItems[0].at("typeId"), "vorn.hostTest.Motion");
    EXPECT_EQ(eventItems[1].at("typeId"), "vorn.hostTest.LineCrossing");
    EXPECT_EQ(eventItems[0].at("caption"), "Test event");
    EXPECT_EQ(eventItems[0].at("isActive"), true);
    EXPECT_EQ(eventItems[0].at("key"), "test-key");
    EXPECT_EQ(eventItems[0].at("trackId").as_string().size(), 36u);
    EXPECT_EQ(eventItems[0].at("attributes").at(0).at("name"), "Source");
    // Event items print no bounding box and object items print no caption, so each item kind
    // prints only its own fields.
    EXPECT_FALSE(eventItems[0].as_object().contains("boundingBox"));

    const auto& objects = run.first("objectPacket");
    EXPECT_EQ(objects.at("durationUs"), 40000);
    const auto& objectItems = objects.at("items").as_array();
    ASSERT_EQ(objectItems.size(), 2u);
    EXPECT_EQ(objectItems[0].at("typeId"), "vorn.hostTest.Person");
    EXPECT_EQ(objectItems[1].at("typeId"), "vorn.hostTest.Car");
    EXPECT_EQ(objectItems[0].at("confidence"), 0.75);
    const auto& box = objectItems[0].at("boundingBox");
    EXPECT_EQ(box.at("x"), 0.25);
    EXPECT_EQ(box.at("y"), 0.125);
    EXPECT_EQ(box.at("width"), 0.5);
    EXPECT_EQ(box.at("height"), 0.75);
    EXPECT_EQ(objectItems[0].at("attributes").at(0),
              boost::json::parse(R"({"type":1,"name":"Speed","value":"12.5","confidence":0.5})"));
    EXPECT_FALSE(objectItems[0].as_object().contains("caption"));

    const auto& bestShot = run.first("bestShot");
    // The best shot belongs to the first object's track and repeats that object packet's timestamp
    // and bounding box.
    EXPECT_EQ(bestShot.at("trackId"), objectItems[0].at("trackId"));
    EXPECT_EQ(bestShot.at("timestampUs"), objects.at("timestampUs"));
    EXPECT_EQ(bestShot.at("imageUrl"), "");
    EXPECT_EQ(bestShot.at("flags"), 0);
    EXPECT_EQ(bestShot.at("imageFormat"), "image/jpeg");
    EXPECT_EQ(bestShot.at("imageSize"), 4);
    EXPECT_EQ(bestShot.at("boundingBox"), box);
}

// The ids in the usage error come from the command line and from the manifest, which a camera may fill:
// a long list and a long id are cut.
TEST(VmsPluginHost, AnUnknownIdListIsBounded)
{
    // One id of 300 characters is followed by id0 to id20, 22 unknown ids in all.
    const std::string longId(300, 'x');
    std::string ids = longId;
    for (int i = 0; i < 21; ++i)
        ids += ",id" + std::to_string(i);
    const HostRun run = runHost({kPlugin, "--events", ids, "--run-for", "0"});
    EXPECT_EQ(run.exitCode, 2) << run.stderrText;
    // The long id is cut to its first 200 characters and marked with "...".
    EXPECT_NE(run.stderrText.find("--events names \"" + longId.substr(0, 200) + "\"..., \"id0\", "), std::string::npos)
        << run.stderrText;
    // Twenty ids are shown: the cut long id and id0 to id18. The remaining id19 and id20 are
    // summed up as "and 2 more".
    EXPECT_NE(run.stderrText.find(", \"id18\" and 2 more, which the device agent's manifest does not have"),
              std::string::npos)
        << run.stderrText;
}

TEST(VmsPluginHost, DiagnosticEventLine)
{
    // The value of the diagnostic setting becomes the line's description; level and caption come
    // from the plugin.
    const HostRun run = runHost({kPlugin, "--setting", "diagnostic=Camera busy", "--run-for", "0"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.first("diagnostic"),
              boost::json::parse(
                  R"({"kind":"diagnostic","level":1,"caption":"Test diagnostic","description":"Camera busy"})"));
}

// A run whose JSON lines end without metadata (a camera that refuses the password or does not answer looks
// like this) says so in the last line on stderr, at the default level, and the status keeps its meaning.
TEST(VmsPluginHost, ARunThatGotNothingSaysSoLast)
{
    const std::string notSupported =
        "vms_plugin_host: No device agent: the engine does not support this device; --log-level 5 shows why\n";
    const std::string noDeviceAgent =
        "vms_plugin_host: No device agent: it could not be created; --log-level 5 shows why\n";
    const std::string noMetadata =
        "vms_plugin_host: No metadata arrived from the device agent; --log-level 5 shows why\n";
    const std::string nothingSelected =
        "vms_plugin_host: No metadata arrived: no event or object type was selected (--events, --objects)\n";
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string lastLine; //< Empty: none of the lines above.
        std::string library = kPlugin;
    };
    const Row rows[] = {
        {"metadata arrived", {"--events", "all"}, 0, ""},
        {"only objects arrived", {"--objects", "vorn.hostTest.Car"}, 0, ""},
        {"device not supported", {"--vendor", "Unsupported", "--events", "all"}, 0, notSupported},
        {"no device agent", {"--vendor", "Unreachable", "--events", "all"}, 1, noDeviceAgent},
        {"a silent device agent", {"--setting", "silent=true", "--events", "all"}, 0, noMetadata},
        {"a silent device agent given packets",
         {"--setting", "silent=true", "--events", "all", "--custom-packet", "Codec:" + writeFile("silent.bin", "1")},
         0,
         noMetadata},
        {"only a diagnostic arrived",
         {"--setting", "silent=true", "--setting", "diagnostic=x", "--events", "all"},
         0,
         noMetadata},
        {"nothing selected", {}, 0, nothingSelected},
        {"empty lists selected", {"--events", "", "--objects", ","}, 0, nothingSelected},
        {"the manifest failed", {"--setting", "brokenManifest=true", "--events", "all"}, 1, noMetadata},
        {"an unknown type: the usage error says it", {"--events", "Nothing"}, 2, ""},
        {"the list of manifests", {"--list"}, 0, "", VMS_HOST_SINGLE_TEST_PLUGIN_PATH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // "--run-for 0" is put before each row's arguments, so no row waits for a stop.
        std::vector<std::string> args = {row.library, "--run-for", "0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.stderrText;
        // leakCheck stays the last JSON line whatever the outcome, including the usage error and
        // the list.
        EXPECT_EQ(run.kinds().back(), "leakCheck");
        // The search starts before the final newline, so it finds the start of the last line. With
        // a single line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
        const std::size_t lastLineStart = run.stderrText.rfind('\n', run.stderrText.size() - 2) + 1;
        const std::string lastLine = run.stderrText.substr(lastLineStart);
        if (row.lastLine.empty()) {
            // Rows with no expected last line must print none of the four messages anywhere.
            for (const std::string& line : {notSupported, noDeviceAgent, noMetadata, nothingSelected})
                EXPECT_EQ(run.stderrText.find(line), std::string::npos) << run.stderrText;
        } else {
            EXPECT_EQ(lastLine, row.lastLine) << run.stderrText;
            // A first occurrence at the last line's start shows the message was not printed
            // earlier as well.
            EXPECT_EQ(run.stderrText.find(row.lastLine), lastLineStart) << "said once\n" << run.stderrText;
        }
    }

    // Below the default level it is left out like the host's other lines of what it did.
    const HostRun quiet =
        runHost({kPlugin, "--run-for", "0", "--setting", "silent=true", "--events", "all", "--log-level", "2"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.stderrText.find("No metadata arrived"), std::string::npos) << quiet.stderrText;
}

TEST(VmsPluginHost, PacketsAreHandedOverInOrderWithTheirTimestamp)
{
    const std::string metadata = writeFile("metadata.bin", "12345");
    // These three bytes include zeros, so the length is given; built from a C string they would be
    // empty.
    const std::string video = writeFile("frame.h264", std::string("\0\0\1", 3));
    const HostRun run =
        runHost({kPlugin, "--events", "vorn.hostTest.Motion", "--custom-packet", "Zodivadad:" + metadata,
                 "--video-packet", video, "--custom-packet", "Other:" + metadata, "--packet-timestamp-us", "1234567"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const auto packets = run.all("eventPacket");
    // The first event packet answers the selection; each later one reports one packet's codec and
    // byte count.
    ASSERT_EQ(packets.size(), 4u) << "one for the selection, one per packet";
    EXPECT_EQ(packets[0].at("items").at(0).at("description"), "selected");
    const char* expected[] = {"codec=Zodivadad bytes=5", "codec=h264 bytes=3", "codec=Other bytes=5"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& packet = packets[static_cast<std::size_t>(i) + 1];
        // Every handed-over packet carries the timestamp from --packet-timestamp-us, and flags 1.
        EXPECT_EQ(packet.at("timestampUs"), 1234567);
        EXPECT_EQ(packet.at("flags"), 1);
        EXPECT_EQ(packet.at("items").at(0).at("description"), expected[i]);
    }
    EXPECT_EQ(run.lines.back().at("kind"), "leakCheck");
}

// --log-level reaches the plugin library's own logging, which starts at the level the host passes on.
TEST(VmsPluginHost, LogLevelReachesThePlugin)
{
    const char* const pluginLine = "Creating a device agent for vendor LevelTest";
    struct Row
    {
        const char* name;
        std::vector<std::string> levelArgs;
        bool pluginLineExpected;
    };
    // The default level and level 1 hide the plugin's line, and level 5 shows it. Level 9, past
    // the most detailed level, is still accepted and also shows it.
    const Row rows[] = {
        {"default level", {}, false},
        {"detailed level", {"--log-level", "5"}, true},
        {"beyond the most detailed level", {"--log-level", "9"}, true},
        {"quiet level", {"--log-level", "1"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {kPlugin, "--vendor", "LevelTest", "--run-for", "0"};
        args.insert(args.end(), row.levelArgs.begin(), row.levelArgs.end());
        // An empty variable, so that a level set in the test's own environment does not leak in.
        const HostRun run = runHost(args, {{"VORN_LOG_LEVEL", ""}});
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        EXPECT_EQ(run.stderrText.find(pluginLine) != std::string::npos, row.pluginLineExpected) << run.stderrText;
    }
}

TEST(VmsPluginHost, RunsUntilInterruptedOrTerminatedWithoutPackets)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Without --run-for the run goes on until a stop signal.
        ChildProcess tool({VMS_PLUGIN_HOST_PATH, kPlugin, "--events", "all", "--objects", "all"});
        const auto deadline = ChildProcess::Clock::now() + kRunDeadline;
        // Waiting for the best shot makes sure metadata is flowing before the signal is sent.
        ASSERT_TRUE(tool.readUntil(
            [](const std::string& line) { return line.find(R"("kind":"bestShot")") != std::string::npos; }, deadline))
            << tool.stderrText();
        const std::size_t linesBeforeSignal = tool.stdoutLines().size();
        tool.sendSignal(signal);
        ASSERT_TRUE(tool.finish(deadline)) << tool.stderrText();
        EXPECT_EQ(tool.exitCode(), 0) << tool.stderrText();
        // A single stop ends the run normally: exactly one more line, the leakCheck with nothing
        // live, and status 0.
        ASSERT_EQ(tool.stdoutLines().size(), linesBeforeSignal + 1);
        EXPECT_EQ(tool.stdoutLines().back(), R"({"kind":"leakCheck","live":0})");
    }
}

// A plugin may hold the run in a call to a camera that never answers: the first stop signal waits for it, a
// second ends the run at once, by the signal.
TEST(VmsPluginHost, ASecondStopSignalEndsARunThatAPluginHolds)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The stall setting makes the plugin hold the run during the selection, so the first
        // signal alone cannot end it.
        ChildProcess tool({VMS_PLUGIN_HOST_PATH, kPlugin, "--setting", "stall=true", "--events", "all"});
        const auto deadline = ChildProcess::Clock::now() + kRunDeadline;
        // Printed right before the selection, which holds the run.
        ASSERT_TRUE(tool.readUntil(
            [](const std::string& line) { return line.find(R"("kind":"deviceAgentManifest")") != std::string::npos; },
            deadline))
            << tool.stderrText();
        tool.sendSignal(signal);
        // Waiting for this message proves the first signal was taken before the second is sent.
        // Otherwise both could count as the first.
        ASSERT_TRUE(tool.readStderrUntil("Stopping; a second SIGINT or SIGTERM ends the run at once", deadline))
            << tool.stderrText();
        tool.sendSignal(signal);
        ASSERT_TRUE(tool.finish(deadline)) << "the run went on\n" << tool.stderrText();
        // An end by the signal shows as 128 plus its number, so SIGINT, which is 2, gives 130.
        EXPECT_EQ(tool.exitCode(), 128 + signal) << tool.stderrText();
    }
}

} // namespace
} // namespace vorn::vms_server
