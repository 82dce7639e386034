#include "hornbeam_scale.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fake_uniview_camera/fake_event_service.h>
#include <fake_uniview_camera/fake_uniview_camera.h>

#include "http_push_sender.h"

namespace vorn::bench::scale {

namespace {

using vorn::testing::FakeEventService;
using vorn::testing::FakeHttpServer;
using vorn::testing::FakeUniviewCamera;

/** Where the library's branding list has the Uniview plugin. */
constexpr int kUniviewPluginIndex = 0;
constexpr char kMotionTypeId[] = "vorn.uniview.Motion";
constexpr char kMotionAlarm[] = "MotionAlarmOn";
// The alarm's "TimeStamp" is this many seconds plus the push's number: a time of the camera's own, in
// whole seconds as the camera sends it, which the plugin hands on as the packet's time.
constexpr std::int64_t kTimeStampBase = 1'700'000'000;
constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;
// Bit 0 of a packet's flags: its time came from the camera.
constexpr std::int32_t kTimestampFromDeviceFlag = 1;
constexpr char kAttackScenarioName[] = "hornbeam under attack";
// A smoke run's attack rows: each pattern gets under way.
constexpr double kSmokeAttackSeconds = 2;

// A camera with motion detection at its own loopback address: its LAPI, which the agent asks for
// capabilities and subscribes at, and the push of alarms to the newest live subscriber, which is the agent's
// receiver, from that address. The LAPI runs on a thread of its own, as the fake camera does for tests; the
// pushes run on the camera seat's push loop.
class UniviewScaleCamera final : public ScaleCamera
{
public:
    UniviewScaleCamera(const CameraSeat& seat, HttpPushSender::Connections connections)
        : m_camera(vorn::testing::FakeHttpServer::Transport::plain, seat.host)
        , m_sender(*seat.pushLoop, seat.host, connections, seat.maxConnections)
    {
        m_camera.setLapiData("GET", "Channels/0/Alarm/Capabilities", R"({"MotionDetection":{"IsSupport":1}})");
        m_camera.setLapiData("GET", "Channels/0/Smart/Capabilities", R"({"CrossLineDetection":{"IsSupport":1}})");
    }

    // The LAPI's handlers reach the event service: they stop before it goes.
    ~UniviewScaleCamera() override { m_camera.http().stop(); }

    CameraDescription description() const override
    {
        return {.vendor = "Uniview",
                .model = "IPC3612LB",
                .url = m_camera.url(),
                .login = "admin",
                .password = "s3cret",
                .settings = {}};
    }

    bool waitUntilLive(Deadline deadline) override
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Deadline::clock::now());
        if (!m_events.waitForLiveSubscriptions(1, std::max(left, std::chrono::milliseconds::zero())))
            return false;
        const FakeEventService::Subscriber subscriber = m_events.liveSubscribers().back();
        const std::lock_guard lock(m_targetMutex);
        m_target = {subscriber.ipAddress, static_cast<std::uint16_t>(subscriber.port)};
        return true;
    }

    void push(std::uint32_t sequence, PushDone done) override
    {
        const HttpPushSender::Target target = receiver();
        if (target.second == 0)
            return done({PushResult::Outcome::failed});
        m_sender.post(target, FakeEventService::kAlarmPath,
                      FakeEventService::alarmBody(kMotionAlarm, kTimeStampBase + static_cast<std::int64_t>(sequence)),
                      [done = std::move(done)](PushResult result, int) { done(result); });
    }

    std::pair<std::string, std::uint16_t> receiver() const override
    {
        const std::lock_guard lock(m_targetMutex);
        return m_target;
    }

private:
    FakeUniviewCamera m_camera;
    FakeEventService m_events{m_camera};
    HttpPushSender m_sender;
    mutable std::mutex m_targetMutex; //< Guards m_target.
    std::pair<std::string, std::uint16_t> m_target{"", 0};
};

std::optional<std::uint32_t> pushedSequence(const vorn::vms_server::ReceivedRecord& record)
{
    const auto* packet = std::get_if<vorn::vms_server::ReceivedEventPacket>(&record);
    if (!packet || packet->items.size() != 1 || packet->items.front().typeId != kMotionTypeId ||
        !(packet->flags.value_or(0) & kTimestampFromDeviceFlag) || packet->timestampUs % kMicrosecondsPerSecond != 0) {
        return std::nullopt;
    }
    const std::int64_t sequence = packet->timestampUs / kMicrosecondsPerSecond - kTimeStampBase;
    if (sequence < 0 || sequence > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(sequence);
}

// Host and port of a camera URL "http://127.10.0.1:<port>/".
std::pair<std::string, std::uint16_t> hostAndPort(const std::string& url)
{
    const std::size_t hostStart = url.find("://");
    const std::size_t colon = hostStart == std::string::npos ? std::string::npos : url.find(':', hostStart + 3);
    if (colon == std::string::npos)
        return {};
    std::uint16_t port = 0;
    std::from_chars(url.data() + colon + 1, url.data() + url.size(), port);
    return {url.substr(hostStart + 3, colon - hostStart - 3), port};
}

// What a plain receiver of the pushes must do: subscribe at the camera, then split each connection's bytes
// into HTTP requests, read the number out of the alarm's time stamp and answer 200.
ScaleScenario::PlainReceiver plainReceiver()
{
    ScaleScenario::PlainReceiver receiver;
    receiver.subscribe = [](const CameraDescription& camera, const std::string& host, std::uint16_t port) {
        const std::string body =
            R"({"AddressType":0,"IpAddress":")" + host + R"(","Port":)" + std::to_string(port) + R"(,"Duration":1800})";
        return HttpPushSender::postAndWait(
                   hostAndPort(camera.url),
                   std::string(FakeUniviewCamera::kLapiPrefix) + FakeEventService::kSubscriptionPath, body) == 200;
    };
    receiver.take = [](std::string* buffer, std::optional<std::uint32_t>* sequence) {
        const std::size_t headEnd = buffer->find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return false;
        static constexpr std::string_view kLength = "Content-Length: ";
        const std::size_t at = buffer->find(kLength);
        std::size_t bodySize = 0;
        if (at != std::string::npos && at < headEnd)
            std::from_chars(buffer->data() + at + kLength.size(), buffer->data() + headEnd, bodySize);
        const std::size_t end = headEnd + 4 + bodySize;
        if (buffer->size() < end)
            return false;
        static constexpr std::string_view kTimeStamp = R"("TimeStamp":)";
        const std::string_view body(buffer->data() + headEnd + 4, bodySize);
        if (const std::size_t stamp = body.find(kTimeStamp); stamp != std::string_view::npos) {
            std::int64_t seconds = 0;
            const char* begin = body.data() + stamp + kTimeStamp.size();
            if (std::from_chars(begin, body.data() + body.size(), seconds).ec == std::errc() &&
                seconds >= kTimeStampBase)
                *sequence = static_cast<std::uint32_t>(seconds - kTimeStampBase);
        }
        buffer->erase(0, end);
        return true;
    };
    receiver.answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    return receiver;
}

ScaleScenario scenario(std::size_t agents, double eventsPerSecond, std::size_t events,
                       HttpPushSender::Connections connections, bool baseline = false)
{
    ScaleScenario result;
    const bool keptAlive = connections == HttpPushSender::Connections::keptAlive;
    result.name = keptAlive ? "hornbeam alarms, kept connection" : "hornbeam alarms";
    result.pluginPath = HORNBEAM_PLUGIN_PATH;
    result.pluginIndex = kUniviewPluginIndex;
    result.agents = agents;
    result.eventsPerSecond = eventsPerSecond;
    result.events = events;
    result.eventTypeIds = {kMotionTypeId};
    result.makeCamera = [connections](const CameraSeat& seat) {
        return std::make_unique<UniviewScaleCamera>(seat, connections);
    };
    result.sequenceOf = &pushedSequence;
    result.plainReceiver = plainReceiver();
    result.baseline = baseline;
    if (baseline) {
        result.name = keptAlive ? "plain HTTP receiver, hornbeam's pushes, kept connection (baseline)"
                                : "plain HTTP receiver, hornbeam's pushes (baseline)";
        if (!keptAlive)
            result.quietRunBaselineOf = kAttackScenarioName;
    }
    return result;
}

// A body of exactly `size` bytes: an alarm whose list of 0s fills it, the most JSON values a body can hold.
std::string tinyValuesAlarm(std::size_t size)
{
    std::string body = R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn"},"Values":[)";
    constexpr std::string_view kEnd = "0]}";
    if ((size - body.size() - kEnd.size()) % 2 != 0)
        body += ' ';
    body.reserve(size);
    while (body.size() + kEnd.size() < size)
        body += "0,";
    return body.append(kEnd);
}

// A structure push of `faces` faces that all name one picture of `pictureSize` bytes, in Base64.
std::string facesSharingOnePicture(std::size_t faces, std::size_t pictureSize)
{
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string picture((pictureSize + 2) / 3 * 4, 'A');
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = kAlphabet[(i * 7) % kAlphabet.size()];
    std::string body = R"({"TimeStamp":1700000000,"StructureInfo":{"ImageNum":1,"ImageInfoList":[{"Index":1,"Data":")" +
                       picture + R"("}],"ObjInfo":{"FaceNum":)" + std::to_string(faces) + R"(,"FaceInfoList":[)";
    for (std::size_t i = 0; i < faces; ++i) {
        body += (i ? ",{\"FaceID\":" : "{\"FaceID\":") + std::to_string(i + 1) +
                R"(,"SmallPicAttachIndex":1,"LargePicAttachIndex":1,"Position":"1000,1000;2000,2000",)"
                R"("AttributeInfo":{"Gender":1,"AgeRange":3}})";
    }
    return body + "]}}}";
}

// The scenario of many cameras with some receivers attacked: 100 agents at 10 000 pushes/s in all, a
// connection per push, for `seconds`, and 10 receivers attacked from 250 addresses with `patterns`.
ScaleScenario attackScenario(unsigned patterns, double seconds, bool smoke)
{
    const std::size_t agents = smoke ? 10 : 100;
    const double perSecond = smoke ? 1000 : 10'000;
    seconds = smoke ? kSmokeAttackSeconds : seconds;
    ScaleScenario result = scenario(agents, perSecond, static_cast<std::size_t>(perSecond * seconds),
                                    HttpPushSender::Connections::onePerPost);
    result.name = kAttackScenarioName;
    AttackPlan& attack = result.attack.emplace();
    attack.patterns = patterns;
    attack.attackedReceivers = smoke ? 2 : 10;
    attack.attackerAddresses = smoke ? 20 : 250;
    attack.pushPath = FakeEventService::kAlarmPath;
    attack.smallPushBody = FakeEventService::alarmBody(kMotionAlarm, std::nullopt);
    // A body at the receiver's limit; a picture of 4 MiB that a thousand faces name.
    const std::size_t alarmSize = smoke ? 1024 * 1024 : 16 * 1024 * 1024;
    const std::size_t faces = smoke ? 100 : 1000;
    const std::size_t pictureSize = smoke ? 256 * 1024 : 4 * 1024 * 1024;
    attack.makeWorstPushes = [=] {
        return std::vector<AttackPlan::Request>{
            {FakeEventService::kAlarmPath, tinyValuesAlarm(alarmSize)},
            {FakeEventService::kStructurePath, facesSharingOnePicture(faces, pictureSize)}};
    };
    return result;
}

} // namespace

std::vector<ScaleScenario> hornbeamScenarios(bool smoke)
{
    using Connections = HttpPushSender::Connections;
    if (smoke) {
        return {scenario(3, 1000, 300, Connections::onePerPost), scenario(3, 1000, 300, Connections::keptAlive),
                scenario(3, 1000, 300, Connections::onePerPost, /*baseline*/ true)};
    }
    // Two seconds of the full rate, as the larkspur rows: 20 000 latencies.
    return {scenario(100, 10'000, 20'000, Connections::onePerPost),
            scenario(100, 10'000, 20'000, Connections::keptAlive),
            scenario(100, 10'000, 20'000, Connections::onePerPost, /*baseline*/ true),
            scenario(100, 10'000, 20'000, Connections::keptAlive, /*baseline*/ true)};
}

std::vector<ScaleScenario> hornbeamAttackScenarios(double seconds, bool smoke)
{
    std::vector<ScaleScenario> result;
    for (const unsigned patterns : {0U, unsigned(AttackPlan::idleConnections), unsigned(AttackPlan::stalledBodies),
                                    unsigned(AttackPlan::pipelining), unsigned(AttackPlan::worstPushes),
                                    unsigned(AttackPlan::idleConnections | AttackPlan::stalledBodies |
                                             AttackPlan::pipelining | AttackPlan::worstPushes)}) {
        result.push_back(attackScenario(patterns, seconds, smoke));
    }
    return result;
}

} // namespace vorn::bench::scale
