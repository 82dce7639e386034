#include "larkspur_scale.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <string>
#include <variant>

#include <fake_zodivadad_camera/fake_zodivadad_camera.h>
#include <fake_zodivadad_camera/vca_push_server.h>
#include <fake_zodivadad_camera/vca_wire.h>

namespace vorn::bench::scale {

namespace {

using vorn::testing::FakeZodivadadCamera;
using vorn::testing::VcaPushServer;
namespace wire = vorn::testing::vca_wire;

/** Where the library's brand table has the Zodivadad plugin. */
constexpr int kZodivadadPluginIndex = 1;
constexpr char kPeopleCountingTypeId[] = "vorn.zodivadad.PeopleCounting";
constexpr char kEnteringAttribute[] = "Number of people entering";
// The flood rows: as many agents as share four I/O threads two or three to a thread, each camera pushing a few
// hundred counts a second.
constexpr std::size_t kFloodAgents = 9;
constexpr double kFloodPushesPerSecond = 2000;

constexpr char kFloodScenarioName[] = "larkspur, a camera flooding";
// A smoke run's flood rows: the flood gets under way.
constexpr double kSmokeFloodSeconds = 2;

// The largest frame a camera may push, valid and of the most work to read: a people count whose list of
// small numbers fills the 8 MiB payload. A list of 0s would be denser still, but its tree would pass the
// budget of the read, and the channel would drop it (and the connection) as invalid.
std::string largestCountFrame()
{
    constexpr std::size_t kMaxPayload = 8 * 1024 * 1024;
    std::string text = R"({"event":0,"out":0,"capacity":0,"sum":0,"list":[)";
    text.reserve(kMaxPayload);
    while (text.size() + 8 < kMaxPayload)
        text += "10000,";
    text += "1";
    text.append(kMaxPayload - 2 - text.size(), ' ');
    return wire::frame(wire::kVcaCountCommand, text.append("]}"));
}

// A camera without licence-plate recognition: its CGI scripts over HTTP, which the agent asks once, and
// its video-analytics push port, where the agent's channel registers and the pushes come from. Each runs
// on a thread of its own, as the fake camera does for tests; a push is handed to the port's thread, which
// writes it.
//
// A flooding camera also pushes the largest frame back to back, from its first push until its last one is
// due: the next one as soon as the channel has taken the one before.
class ZodivadadScaleCamera final : public ScaleCamera
{
public:
    /** `floodPushes`: the pushes the camera gets, as long as it floods; 0 for a camera that does not. */
    explicit ZodivadadScaleCamera(std::size_t floodPushes = 0)
        : m_floodPushes(floodPushes)
    {
        if (floodPushes > 0)
            m_floodFrame = largestCountFrame();
    }

    ~ZodivadadScaleCamera() override
    {
        m_flooding = false;
        m_vca.stop();
    }

    CameraDescription description() const override
    {
        return {.vendor = "Zodivadad",
                .model = "ZV-IPC5000",
                .url = m_http.url(),
                .login = "admin",
                .password = "s3cret",
                .settings = {{"VCA.Port", std::to_string(m_vca.port())}}};
    }

    bool waitUntilLive(Deadline deadline) override
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Deadline::clock::now());
        return m_vca.waitForRegistrations(1, std::max(left, std::chrono::milliseconds::zero()));
    }

    void push(std::uint32_t sequence, PushDone done) override
    {
        if (m_floodPushes > 0) {
            const std::size_t pushes = ++m_pushes;
            if (pushes == 1) {
                m_flooding = true;
                flood();
            }
            if (pushes >= m_floodPushes)
                m_flooding = false;
        }
        m_vca.push(wire::frame(wire::kVcaCountCommand,
                               R"({"event":0,"in":)" + std::to_string(sequence) + R"(,"out":0,"capacity":0,"sum":0})"),
                   [done = std::move(done)](bool written) {
                       done({written ? PushResult::Outcome::sent : PushResult::Outcome::failed});
                   });
    }

private:
    void flood()
    {
        m_vca.push(m_floodFrame, [this](bool written) {
            if (written && m_flooding)
                flood();
        });
    }

    const std::size_t m_floodPushes;
    std::string m_floodFrame;
    std::atomic<std::size_t> m_pushes{0};
    std::atomic<bool> m_flooding{false};
    FakeZodivadadCamera m_http;
    VcaPushServer m_vca;
};

std::optional<std::uint32_t> pushedSequence(const vorn::vms_server::ReceivedRecord& record)
{
    const auto* packet = std::get_if<vorn::vms_server::ReceivedEventPacket>(&record);
    if (!packet || packet->items.size() != 1 || packet->items.front().typeId != kPeopleCountingTypeId)
        return std::nullopt;
    for (const auto& attribute : packet->items.front().attributes) {
        if (attribute.name != kEnteringAttribute)
            continue;
        std::uint32_t sequence = 0;
        const char* end = attribute.value.data() + attribute.value.size();
        const auto [stop, error] = std::from_chars(attribute.value.data(), end, sequence);
        if (error == std::errc() && stop == end)
            return sequence;
    }
    return std::nullopt;
}

// What a plain client of the push port must do: register for people counting, then split the stream
// into frames and read the number out of the counting pushes.
ScaleScenario::PlainClient plainClient()
{
    ScaleScenario::PlainClient client;
    client.address = [](const CameraDescription& camera) {
        for (const auto& [name, value] : camera.settings) {
            if (name == "VCA.Port")
                return std::pair<std::string, std::uint16_t>("127.0.0.1", static_cast<std::uint16_t>(std::stoi(value)));
        }
        return std::pair<std::string, std::uint16_t>("127.0.0.1", 0);
    };
    client.hello = [](const CameraDescription& camera) {
        return wire::frame(wire::kRegisterCommand, R"({"vcacount":"1","user":")" + camera.login + R"(","password":")" +
                                                       camera.password + R"(","streamid":0})");
    };
    client.take = [](std::string* buffer, std::optional<std::uint32_t>* sequence) {
        wire::Frame frame;
        if (wire::readFrame(buffer, &frame) != wire::ReadStatus::frame)
            return false; // A bad frame counts as none: its push never arrives, and the run says so.
        static constexpr std::string_view kIn = R"("in":)";
        if (const std::size_t at = frame.payload.find(kIn);
            frame.command == wire::kVcaCountCommand && at != std::string::npos) {
            std::uint32_t number = 0;
            const char* begin = frame.payload.data() + at + kIn.size();
            if (std::from_chars(begin, frame.payload.data() + frame.payload.size(), number).ec == std::errc())
                *sequence = number;
        }
        return true;
    };
    return client;
}

ScaleScenario scenario(std::size_t agents, double eventsPerSecond, std::size_t events, bool baseline = false,
                       std::size_t floodPushes = 0)
{
    ScaleScenario result;
    result.name = "larkspur VCA";
    result.pluginPath = LARKSPUR_PLUGIN_PATH;
    result.pluginIndex = kZodivadadPluginIndex;
    result.agents = agents;
    result.eventsPerSecond = eventsPerSecond;
    result.events = events;
    result.eventTypeIds = {kPeopleCountingTypeId};
    // The attacked camera of a flood is the first (ScaleScenario::attack).
    result.makeCamera = [floodPushes](const CameraSeat& seat) {
        return std::make_unique<ZodivadadScaleCamera>(seat.index == 0 ? floodPushes : 0);
    };
    result.sequenceOf = &pushedSequence;
    result.plainClient = plainClient();
    result.baseline = baseline;
    if (baseline)
        result.name = "plain socket reader, larkspur's pushes (baseline)";
    return result;
}

// The cameras of one process, one of which floods its channel for `seconds` (its quiet run beside), or the
// baseline of the quiet run.
ScaleScenario floodScenario(bool flood, bool baseline, double seconds, bool smoke)
{
    const std::size_t agents = smoke ? 3 : kFloodAgents;
    const double perSecond = smoke ? 300 : kFloodPushesPerSecond;
    seconds = smoke ? kSmokeFloodSeconds : seconds;
    const auto events = static_cast<std::size_t>(perSecond * seconds);
    // The first camera gets every agents-th push, the first among them.
    const std::size_t floodPushes = flood ? (events + agents - 1) / agents : 0;
    ScaleScenario result = scenario(agents, perSecond, events, baseline, floodPushes);
    if (baseline) {
        result.name = "plain socket reader, larkspur's pushes without the flooding camera's frames (baseline)";
        result.quietRunBaselineOf = kFloodScenarioName;
        return result;
    }
    result.name = kFloodScenarioName;
    AttackPlan& attack = result.attack.emplace();
    attack.patterns = flood ? unsigned(AttackPlan::cameraFlood) : 0U;
    attack.attackedReceivers = 1;
    return result;
}

} // namespace

std::vector<ScaleScenario> larkspurFloodScenarios(double seconds, bool smoke)
{
    return {floodScenario(/*flood*/ false, /*baseline*/ true, seconds, smoke),
            floodScenario(/*flood*/ false, /*baseline*/ false, seconds, smoke),
            floodScenario(/*flood*/ true, /*baseline*/ false, seconds, smoke)};
}

std::vector<ScaleScenario> larkspurScenarios(bool smoke)
{
    if (smoke)
        return {scenario(1, 1000, 200), scenario(3, 1000, 300), scenario(3, 1000, 300, /*baseline*/ true)};
    // Two seconds of the full rate: 20 000 latencies, so the p99 rests on 200 of them.
    return {scenario(1, 10'000, 20'000), scenario(100, 10'000, 20'000), scenario(1000, 10'000, 20'000),
            scenario(1, 10'000, 20'000, /*baseline*/ true), scenario(1000, 10'000, 20'000, /*baseline*/ true)};
}

} // namespace vorn::bench::scale
