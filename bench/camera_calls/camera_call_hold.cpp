// bench_camera_call_hold: how long each call of the server that waits for the camera holds the calling
// thread against the slowest camera that the plugins' HTTP time-outs admit. Each plugin library is loaded
// from its file, as the server loads it, and asks a fake camera in this process that wants Digest
// credentials (so that every request is two) and answers one byte at a time, each header and each body
// taking 95 % of the plugin's time-out for it.
//
//     VORN_TIME_SCALE=0.1 bench_camera_call_hold       # ten times faster; figures in clock seconds
//
// Not a Google Benchmark program and no test: each row is one call, timed once; bench/run.sh does not run
// it. The time scale (VORN_TIME_SCALE, read by every library's clock at its first use) shortens the run;
// the figures are given on the plugins' clock, so that they read as seconds of a real server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fake_axis_camera/fake_axis_camera.h>
#include <fake_uniview_camera/fake_uniview_camera.h>
#include <fake_zodivadad_camera/fake_zodivadad_camera.h>
#include <vorn/sdk/analytics/i_device_agent.h>
#include <vorn/sdk/analytics/i_engine.h>
#include <vorn/sdk/analytics/i_plugin.h>
#include <vorn/sdk/helpers/error.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/vms_server/custom_metadata_packet.h>
#include <vorn/vms_server/device_description.h>
#include <vorn/vms_server/host_services.h>
#include <vorn/vms_server/metadata_receiver.h>
#include <vorn/vms_server/metadata_type_selection.h>
#include <vorn/vms_server/plugin_library.h>

namespace {

using namespace vorn;
using namespace vorn::sdk::analytics;
using testing::FakeHttpServer;
using Clock = std::chrono::steady_clock;

constexpr char kLogin[] = "admin";
constexpr char kPassword[] = "s3cret";

// The pacing of a camera whose header and body each take 95 % of the time-out for them, in real time.
FakeHttpServer::Pacing justInside(std::chrono::milliseconds headerTimeout, std::chrono::milliseconds bodyTimeout)
{
    const auto real = [](std::chrono::milliseconds timeout) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(timeout * 95 / 100 *
                                                                    utils::ScaledClock::timeScale());
    };
    return {.header = real(headerTimeout), .body = real(bodyTimeout)};
}

// Seconds on the plugins' clock that `call` held this thread.
double heldSeconds(const std::function<void()>& call)
{
    const Clock::time_point start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count() / utils::ScaledClock::timeScale();
}

struct Loaded
{
    std::unique_ptr<vms_server::PluginLibrary> library;
    sdk::Ptr<IPlugin> plugin;
    sdk::Ptr<IEngine> engine;
};

Loaded load(const char* path, int index, vms_server::HostServices* hostServices)
{
    Loaded loaded;
    std::string error;
    loaded.library = vms_server::PluginLibrary::load(path, std::make_shared<vms_server::RegistryLedger>(), &error, "");
    if (!loaded.library) {
        std::fprintf(stderr, "loading %s: %s\n", path, error.c_str());
        std::exit(1);
    }
    loaded.plugin = sdk::queryInterface<IPlugin>(loaded.library->createPlugin(index));
    loaded.plugin->attachHostServices(hostServices);
    sdk::Result<IEngine*> engine;
    loaded.plugin->obtainEngine(&engine);
    loaded.engine = sdk::toPtr(engine.value);
    return loaded;
}

sdk::Ptr<vms_server::DeviceDescription> describe(std::string vendor, std::string url)
{
    vms_server::DeviceDescription::Fields fields;
    fields.vendor = std::move(vendor);
    fields.model = "M";
    fields.url = std::move(url);
    fields.login = kLogin;
    fields.password = kPassword;
    return sdk::makePtr<vms_server::DeviceDescription>(std::move(fields));
}

sdk::Ptr<IDeviceAgent> createAgent(IEngine& engine, const IDeviceDescription& description)
{
    sdk::Result<IDeviceAgent*> result;
    engine.createDeviceAgent(&result, &description);
    return sdk::toPtr(result.value);
}

void row(const char* name, double seconds)
{
    std::printf("%-58s %7.1f s\n", name, seconds);
    std::fflush(stdout);
}

void larkspur(vms_server::HostServices* hostServices)
{
    // The HTTP client's defaults: 30 s for the header, 30 s for the body.
    const auto pacing = justInside(std::chrono::seconds(30), std::chrono::seconds(30));
    for (const bool lpr : {false, true}) {
        testing::FakeZodivadadCamera camera;
        camera.setLprSupport(lpr);
        camera.setLprSettings({{"lpr_enable", "0"}});
        camera.requireAuth(FakeHttpServer::AuthScheme::digest, kLogin, kPassword);
        camera.http().setPacing(pacing);
        const Loaded loaded = load(LARKSPUR_PLUGIN_PATH, 1, hostServices); // the Zodivadad brand
        const auto description = describe("Zodivadad", camera.url());
        const double supports = heldSeconds([&] { loaded.engine->supportsDevice(description.get()); });
        sdk::Ptr<IDeviceAgent> agent;
        const double create = heldSeconds([&] { agent = createAgent(*loaded.engine, *description); });
        agent.reset();
        row(lpr ? "larkspur supportsDevice, licence-plate camera" : "larkspur supportsDevice, video-analytics camera",
            supports);
        row(lpr ? "larkspur createDeviceAgent, licence-plate camera"
                : "larkspur createDeviceAgent, video-analytics camera",
            create);
        row(lpr ? "larkspur both, licence-plate camera" : "larkspur both, video-analytics camera", supports + create);
    }
}

void hornbeam(vms_server::HostServices* hostServices)
{
    // The probe's client: 5 s for each phase. The credentials in the URL answer the challenge.
    testing::FakeUniviewCamera camera;
    camera.requireAuth(FakeHttpServer::AuthScheme::digest, kLogin, kPassword);
    camera.http().setPacing(justInside(std::chrono::seconds(5), std::chrono::seconds(5)));
    const Loaded loaded = load(HORNBEAM_PLUGIN_PATH, 1, hostServices); // HYKON, which probes
    const auto description = describe("HYKON", camera.urlWithCredentials(kLogin, kPassword));
    row("hornbeam supportsDevice (probe)", heldSeconds([&] { loaded.engine->supportsDevice(description.get()); }));
}

std::string platePacket(int plates)
{
    std::string messages;
    for (int carId = 1; carId <= plates; ++carId) {
        messages += "<wsnt:NotificationMessage><wsnt:Topic>tnsaxis:CameraApplicationPlatform/ALPV.AllPlates"
                    "</wsnt:Topic><wsnt:Message><tt:Message><tt:Data>"
                    "<tt:SimpleItem Name=\"carID\" Value=\"" +
                    std::to_string(carId) +
                    "\"/><tt:SimpleItem Name=\"capture_timestamp\" Value=\"100\"/>"
                    "<tt:SimpleItem Name=\"left\" Value=\"192\"/><tt:SimpleItem Name=\"top\" Value=\"108\"/>"
                    "<tt:SimpleItem Name=\"width\" Value=\"96\"/><tt:SimpleItem Name=\"height\" Value=\"54\"/>"
                    "</tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
    }
    return "<tt:MetadataStream><tt:Event>" + messages + "</tt:Event></tt:MetadataStream>";
}

void quillwort(vms_server::HostServices* hostServices)
{
    // The camera client: 10 s for each phase.
    const auto pacing = justInside(std::chrono::seconds(10), std::chrono::seconds(10));
    testing::FakeAxisCamera camera;
    camera.setTopicSet(testing::FakeAxisCamera::readDataFile("catalogue_topic_set.xml"));
    camera.requireAuth(FakeHttpServer::AuthScheme::digest, kLogin, kPassword);
    const Loaded loaded = load(QUILLWORT_PLUGIN_PATH, 0, hostServices);
    const auto description = describe("AXIS", camera.url());

    camera.http().setPacing(pacing);
    sdk::Ptr<IDeviceAgent> slowAgent;
    row("quillwort createDeviceAgent", heldSeconds([&] { slowAgent = createAgent(*loaded.engine, *description); }));
    slowAgent.reset();

    // An agent made while the camera answers at once, whose plate search then meets the slow camera.
    camera.http().setPacing({});
    const auto agent = sdk::queryInterface<IConsumingDeviceAgent>(createAgent(*loaded.engine, *description));
    const auto receiver = sdk::makePtr<vms_server::MetadataReceiver>();
    agent->attachReceiver(receiver.get());
    sdk::Result<void> selected;
    agent->selectMetadataTypes(&selected, sdk::makePtr<vms_server::MetadataTypeSelection>(
                                              std::nullopt, std::vector<std::string>{"vorn.axis.object.LicensePlate"})
                                              .get());
    camera.http().setPacing(pacing);
    constexpr int kPlates = 6;
    const double held = heldSeconds([&] {
        sdk::Result<void> result;
        agent->consumeDataPacket(&result, sdk::makePtr<vms_server::CustomMetadataPacket>(
                                              "vnd.onvif.metadata", platePacket(kPlates), 1'714'564'800'500'000)
                                              .get());
    });
    row("quillwort plate search, a packet of 6 plates", held);
    std::printf("%-58s %7zu\n", "quillwort plate search, requests (a search is two)",
                camera.requestsTo(testing::FakeAxisCamera::kPlateSearchPath).size());
    agent->attachReceiver(nullptr);
}

} // namespace

int main()
{
    std::printf("time scale %g; figures in seconds of the plugins' clock\n", utils::ScaledClock::timeScale());
    const auto hostServices = sdk::makePtr<vms_server::HostServices>();
    larkspur(hostServices.get());
    hornbeam(hostServices.get());
    quillwort(hostServices.get());
    return 0;
}
