// The server's calls that wait for the camera end by their deadlines, however slowly the camera answers:
// here a licence-plate camera that asks for Digest credentials (so each request is two) and sends one byte
// at a time, each phase within its time-out. The rows check how long the calling thread was held and how
// far the call got with the camera, on a clock running 20 times faster.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <vorn/sdk/helpers/error.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/device_agent.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/engine.h>

#include "larkspur_test_support.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using namespace std::chrono_literals;
using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using vorn::testing::FakeHttpServer;
using vorn::testing::FakeZodivadadCamera;
using Clock = vorn::utils::ScaledClock;

constexpr double kTimeScale = 0.05;
// How late past its deadline a call may end, on the scaled clock (600 ms of real time): the end of the
// read that the deadline cut, and the late wake-ups of a loaded machine.
constexpr Clock::duration kLateness = 12s;

enum class Call {
    supportsDevice,
    createDeviceAgent,
};

struct Row
{
    const char* name;
    Call call;
    std::chrono::seconds paced; //< how long the camera takes for each header and each body
    std::size_t requests;       //< that reach the camera before the deadline
    bool lprAgent;              //< createDeviceAgent: the system information arrived in time
};

// Each phase near the end of the client's default time-outs (30 s for the header and the body), and phases
// quick enough for the call to make several requests; without a deadline, the rows would hold the thread
// 78 s, 36 s, 208 s and 72 s.
const Row kRows[] = {
    {"supportsDevice, each phase near its time-out", Call::supportsDevice, 26s, 1, false},
    {"supportsDevice, the answer to the challenge", Call::supportsDevice, 12s, 2, false},
    {"createDeviceAgent, each phase near its time-out", Call::createDeviceAgent, 26s, 2, false},
    {"createDeviceAgent, on to the licence-plate settings", Call::createDeviceAgent, 9s, 4, true},
};

TEST(CameraCallDeadline, EachCallThatAsksTheCameraEndsByItsDeadline)
{
    const vorn::utils::ScopedTimeScale fast(kTimeScale);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        FakeZodivadadCamera camera;
        camera.setLprSupport(true);
        camera.setLprSettings({{"lpr_enable", "0"}}); // to be written: the channel's constructor asks twice
        camera.requireAuth(FakeHttpServer::AuthScheme::digest, "admin", "s3cret");
        const auto paced = Clock::toRealDuration(row.paced);
        camera.http().setPacing({.header = paced, .body = paced});
        larkspur_test::PluginWithClock host;
        const auto engine = makePtr<Engine>(host.plugin.get(), "manifest_zodivadad");
        const auto description = larkspur_test::describeCamera(camera.url());

        const Clock::time_point start = Clock::now();
        Ptr<DeviceAgent> agent;
        if (row.call == Call::supportsDevice) {
            // The model pattern "*" takes the camera once its test request failed.
            EXPECT_TRUE(engine->supportsDevice(description.get()));
        } else {
            Result<IDeviceAgent*> result;
            engine->createDeviceAgent(&result, description.get());
            ASSERT_TRUE(result.isOk());
            agent = toPtr(static_cast<DeviceAgent*>(result.value));
        }
        const Clock::duration held = Clock::now() - start;

        const Clock::duration deadline =
            row.call == Call::supportsDevice ? Engine::kSupportsDeviceTimeout : Engine::kCreateDeviceAgentTimeout;
        EXPECT_GE(held, deadline);
        EXPECT_LT(held, deadline + kLateness);
        EXPECT_EQ(camera.cgiRequests().size(), row.requests);
        if (agent) {
            EXPECT_EQ(agent->lprSupported(), row.lprAgent);
        }
    }
}

// The two calls with which the server adds a camera keep to a minute together.
static_assert(Engine::kSupportsDeviceTimeout + Engine::kCreateDeviceAgentTimeout <= std::chrono::minutes(1));

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
