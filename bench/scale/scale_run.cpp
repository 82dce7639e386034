/*
 * Runs one scale scenario in this process and returns its figures. runScaleScenario starts the
 * camera farm and, for peer attack patterns, a ReceiverAttack, then takes one of two paths:
 * runPlainClients for a baseline row or runAgents, which loads the plugin library and makes one
 * device agent per camera. Both paths measure threads, resident and heap memory per agent, then
 * end in pushAndTime, which drives the pushes and turns the shared ArrivalLog into latency
 * percentiles. Everything made from the library is held in a LoadedPlugin and released before the
 * library unloads. Errors travel back as text, with empty meaning success.
 */
#include "scale_run.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <vorn/sdk/analytics/i_device_agent.h>
#include <vorn/sdk/analytics/i_engine.h>
#include <vorn/sdk/analytics/i_plugin.h>
#include <vorn/sdk/ptr.h>
#include <vorn/vms_server/device_description.h>
#include <vorn/vms_server/host_services.h>
#include <vorn/vms_server/metadata_receiver.h>
#include <vorn/vms_server/metadata_type_selection.h>
#include <vorn/vms_server/option_map.h>
#include <vorn/vms_server/plugin_library.h>
#include <vorn/vms_server/registry_ledger.h>

#include "allocation_counter.h"
#include "arrival_log.h"
#include "camera_farm.h"
#include "plain_clients.h"
#include "plain_receivers.h"
#include "process_figures.h"
#include "receiver_attack.h"

namespace vorn::bench::scale {

namespace {

namespace sdk = vorn::sdk;
using namespace sdk::analytics;
using Clock = std::chrono::steady_clock;
using vorn::vms_server::MetadataReceiver;
using vorn::vms_server::ReceivedRecord;

// A thousand channels connecting and registering on a loaded machine (or under the sanitizers) take a
// few seconds; far beyond that something is broken.
constexpr auto kLiveTimeout = std::chrono::seconds(60);
// After the cameras' last push has been answered or given up: the receivers have long had every event by then,
// unless some were lost.
constexpr auto kArrivalTimeout = std::chrono::seconds(10);

// Fractional seconds on the steady clock, so a wall-clock change cannot distort createSeconds.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The text of a failed SDK call, with the error's message released.
std::string errorText(const sdk::Error& error)
{
    const auto message = sdk::toPtr(error.errorMessage);
    // Empty only when the code is noError and no message came; a message alongside noError still
    // counts as a failure for the callers.
    if (error.errorCode == sdk::ErrorCode::noError && !message)
        return {};
    // A message whose text() is null still yields "error N: " with nothing after the colon.
    const char* text = message ? message->text() : nullptr;
    return "error " + std::to_string(static_cast<int>(error.errorCode)) + ": " + (text ? text : "");
}

std::string cameraId(std::size_t index)
{
    char id[40];
    // Ids are 1-based like the camera names: index 0 gives the id ending in 000000000001. The
    // formatted id is 38 characters, so it fits the 40-byte buffer with its terminator.
    std::snprintf(id, sizeof(id), "{00000000-0000-0000-0000-%012zu}", index + 1);
    return id;
}

// Keeps a reference to the receiver beside its agent, since attachReceiver is handed only the raw
// pointer from get().
struct HostedAgent
{
    sdk::Ptr<IDeviceAgent> agent;
    sdk::Ptr<MetadataReceiver> receiver;
};

// The server's steps for one camera up to its live channel; the error text, or empty.
std::string createAgent(IEngine& engine, const CameraDescription& camera, std::size_t index,
                        const ScaleScenario& scenario, bool select, const std::shared_ptr<ArrivalLog>& arrivals,
                        HostedAgent* hosted)
{
    const auto description = sdk::makePtr<vorn::vms_server::DeviceDescription>(
        vorn::vms_server::DeviceDescription::Fields{.id = cameraId(index),
                                                    .vendor = camera.vendor,
                                                    .model = camera.model,
                                                    .name = "Camera " + std::to_string(index + 1),
                                                    .url = camera.url,
                                                    .login = camera.login,
                                                    .password = camera.password});
    // The agent is stored before the error check, so any agent that came back with an error is
    // still released through the HostedAgent.
    sdk::Result<IDeviceAgent*> created;
    engine.createDeviceAgent(&created, description.get());
    hosted->agent = sdk::toPtr(created.value);
    if (std::string error = errorText(created.error); !error.empty())
        return "createDeviceAgent: " + error;
    if (!hosted->agent)
        return "createDeviceAgent gave no agent";

    // The receiver keeps nothing: the listener notes the arrival and the record goes.
    hosted->receiver =
        sdk::makePtr<MetadataReceiver>([arrivals, sequenceOf = scenario.sequenceOf](
                                           const ReceivedRecord& record) { arrivals->note(sequenceOf(record)); },
                                       MetadataReceiver::Retention::listenerOnly);
    // The listener passes the scenario's sequenceOf of each record to the ArrivalLog; that number
    // is the event index k that pushAndTime later looks up with arrivalNs.
    hosted->agent->attachReceiver(hosted->receiver.get());

    sdk::Result<const sdk::IOptionMap*> applied;
    hosted->agent->applySettings(&applied, sdk::makePtr<vorn::vms_server::OptionMap>(camera.settings).get());
    // The returned map lists settings the agent did not take: any entry fails the agent, naming
    // the first key.
    const auto refused = sdk::toPtr(applied.value);
    if (std::string error = errorText(applied.error); !error.empty())
        return "applySettings: " + error;
    if (refused && refused->count() > 0)
        return std::string("applySettings refused ") + (refused->keyAt(0) ? refused->keyAt(0) : "a setting");

    // The warm-up agent stops here with its settings applied but no metadata types selected.
    if (!select)
        return {};
    sdk::Result<void> selected;
    hosted->agent->selectMetadataTypes(
        &selected,
        sdk::makePtr<vorn::vms_server::MetadataTypeSelection>(scenario.eventTypeIds, scenario.objectTypeIds).get());
    if (std::string error = errorText(selected.error); !error.empty())
        return "selectMetadataTypes: " + error;
    return {};
}

// Nearest rank: the smallest value that at least `fraction` of the values do not exceed.
std::int64_t percentile(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    // Example: 200 sorted values at 0.99 give rank 198, so sorted[197]; a fraction of 0 gives rank
    // 0, clamped to 1, so the smallest value.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Everything the run holds of the library, released in the server's order before it is unloaded.
struct LoadedPlugin
{
    // Members are destroyed in reverse order, so even without release() the agents, engine and
    // plugin go before the library.
    std::unique_ptr<vorn::vms_server::PluginLibrary> library;
    // The ledger is handed to PluginLibrary::load and counts the library's objects still alive.
    std::shared_ptr<vorn::vms_server::RegistryLedger> ledger = std::make_shared<vorn::vms_server::RegistryLedger>();
    sdk::Ptr<vorn::vms_server::HostServices> hostServices = sdk::makePtr<vorn::vms_server::HostServices>();
    sdk::Ptr<IPlugin> plugin;
    sdk::Ptr<IEngine> engine;
    std::vector<HostedAgent> agents;

    // Empty, or what went wrong at the unload.
    std::string release()
    {
        // Agents first, then the engine, then the plugin: each object is dropped before the one
        // that made it.
        agents.clear();
        engine.reset();
        plugin.reset();
        if (!library)
            return {};
        // A live object's code is in the library, so the library is kept mapped and the leak is
        // reported instead of unloading it.
        if (ledger->liveCount() > 0) {
            library->keepLoaded(); // Their code is in the library.
            return "objects of the library leaked: " + ledger->report();
        }
        return library->unload();
    }
};

// The latency figures of these latencies, sorted here.
void latencyFigures(std::vector<std::int64_t>* latencies, std::int64_t* p50, std::int64_t* p99, std::int64_t* max)
{
    // Sorts in place; the callers do not need the original order afterwards.
    std::sort(latencies->begin(), latencies->end());
    *p50 = percentile(*latencies, 0.50);
    *p99 = percentile(*latencies, 0.99);
    *max = latencies->empty() ? 0 : latencies->back();
}

// The cameras whose receivers the scenario's attack is on, evenly spread: every tenth of a hundred.
std::vector<bool> attackedCameras(const ScaleScenario& scenario, std::size_t cameras)
{
    std::vector<bool> attacked(cameras, false);
    // The count is capped at the number of cameras, and when it is 0 the loop never runs, so there
    // is no division by zero.
    const std::size_t count = scenario.attack ? std::min(scenario.attack->attackedReceivers, cameras) : 0;
    for (std::size_t i = 0; i < count; ++i)
        attacked[i * cameras / count] = true;
    return attacked;
}

// The pushes (with the attack meanwhile, when there is one), their arrivals and the latency figures; the
// error text, or empty.
std::string pushAndTime(const ScaleScenario& scenario, CameraFarm& farm, ReceiverAttack* attack, ArrivalLog& arrivals,
                        ScaleFigures* figures)
{
    const std::size_t cameras = farm.cameras().size();
    const std::vector<bool> attacked = attackedCameras(scenario, cameras);
    figures->attacked = static_cast<std::size_t>(std::count(attacked.begin(), attacked.end(), true));
    // Expecting the count before any push lets the listeners note arrivals as soon as they come.
    arrivals.expect(scenario.events);
    figures->loadAverage = loadAverage();
    if (attack) {
        const std::vector<std::pair<std::string, std::uint16_t>> receivers = farm.receivers();
        std::vector<std::pair<std::string, std::uint16_t>> targets;
        // Receivers line up with cameras by index; a farm that reports fewer receivers leaves
        // targets short, and the check below fails the run.
        for (std::size_t i = 0; i < receivers.size() && i < cameras; ++i) {
            if (attacked[i])
                targets.push_back(receivers[i]);
        }
        if (targets.size() != figures->attacked)
            return "the camera process did not say where the receivers are";
        // The attack starts before the pushes and ends after farm.push returns, so it covers the
        // whole push.
        if (std::string error = attack->begin(targets); !error.empty())
            return "attack: " + error;
    }
    // Counters taken just before the push; the figures below are their deltas.
    const std::size_t overflowsBefore = listenOverflows();
    const double cpuBefore = cpuSeconds();
    const std::uint64_t allocationsBefore = allocationCount();
    const std::optional<CameraFarm::Pushes> pushes = farm.push(scenario.eventsPerSecond, scenario.events);
    if (attack)
        figures->attack = attack->end();
    if (!pushes || pushes->outcomes.size() != scenario.events)
        return "the camera process failed to push";
    figures->events = scenario.events;
    // Waits at most 10 s after the pushes; whatever has arrived by then is the received count.
    arrivals.waitForAll(Clock::now() + kArrivalTimeout);
    figures->received = arrivals.received();
    // The max with 1 keeps a run where nothing arrived from dividing by zero; the CPU time is the
    // whole process's over the push and the wait.
    figures->cpuPerEventUs =
        (cpuSeconds() - cpuBefore) * 1e6 / static_cast<double>(std::max<std::size_t>(figures->received, 1));
    // The camera process's answer (the outcomes) is read meanwhile: a few dozen allocations in all.
    if (allocationCountingWorks()) {
        figures->allocationsPerEvent = static_cast<double>(allocationCount() - allocationsBefore) /
                                       static_cast<double>(std::max<std::size_t>(figures->received, 1));
    }
    figures->listenOverflows = listenOverflows() - overflowsBefore;
    figures->pushesFailed = pushes->count(PushResult::Outcome::failed);
    figures->pushesCutByLimit = pushes->limits;
    figures->pushesWaited = pushes->waited;
    figures->sendLateP99Ns = pushes->lateP99Ns;
    figures->sendLateMaxNs = pushes->lateMaxNs;

    std::vector<std::int64_t> latencies;
    std::vector<std::int64_t> othersLatencies;
    std::vector<std::vector<std::int64_t>> cameraLatencies(scenario.attack ? cameras : 0);
    latencies.reserve(scenario.events);
    std::vector<std::size_t> due(cameras, 0);
    std::vector<std::size_t> arrived(cameras, 0);
    std::int64_t lastArrival = 0;
    for (std::size_t k = 0; k < scenario.events; ++k) {
        // Events go round-robin over the cameras: with 100 cameras, event 205 is camera 5's.
        const std::size_t camera = k % cameras;
        ++due[camera];
        const std::int64_t arrivedNs = arrivals.arrivalNs(k);
        // An arrival time of 0 means the event never arrived: it counts as due for its camera but
        // not as arrived.
        if (arrivedNs == 0)
            continue;
        ++arrived[camera];
        // Measured from the due time, not the send time, so a camera sending late adds to the
        // latency (open loop).
        latencies.push_back(arrivedNs - pushes->dueNs(k));
        if (!attacked[camera])
            othersLatencies.push_back(latencies.back());
        if (!cameraLatencies.empty())
            cameraLatencies[camera].push_back(latencies.back());
        lastArrival = std::max(lastArrival, arrivedNs);
    }
    latencyFigures(&latencies, &figures->p50Ns, &figures->p99Ns, &figures->maxNs);
    latencyFigures(&othersLatencies, &figures->othersP50Ns, &figures->othersP99Ns, &figures->othersMaxNs);
    for (std::vector<std::int64_t>& camera : cameraLatencies) {
        latencyFigures(&camera, &figures->cameraP50Ns.emplace_back(), &figures->cameraP99Ns.emplace_back(),
                       &figures->cameraMaxNs.emplace_back());
    }
    // Nothing arrived leaves lastArrival at 0; the clamp turns the negative span into 0 s.
    figures->pushSeconds = static_cast<double>(std::max<std::int64_t>(lastArrival - pushes->startNs, 0)) / 1e9;
    for (std::size_t camera = 0; camera < cameras; ++camera) {
        if (!attacked[camera]) {
            figures->othersEvents += due[camera];
            figures->othersReceived += arrived[camera];
        } else if (due[camera] > 0) {
            figures->leastAttackedShare = std::min(figures->leastAttackedShare, static_cast<double>(arrived[camera]) /
                                                                                    static_cast<double>(due[camera]));
        }
    }

    // Under an attack, lost events are the run's figures; without one, a fault of the run.
    if (scenario.attack || figures->received == figures->events)
        return {};
    // Only without an attack: a lost event then fails the row.
    std::string error = std::to_string(figures->events - figures->received) + " of " + std::to_string(figures->events) +
                        " events did not reach the receivers";
    if (!figures->pushesCutByLimit.empty())
        error += " (pushes cut by a limit of the machine: see the table)";
    return error;
}

// The baseline row: the same cameras and pushes, read by plain clients (or plain receivers, for cameras
// that push to the server) instead of the plugin.
std::string runPlainClients(const ScaleScenario& scenario, CameraFarm& farm, ScaleFigures* figures)
{
    // A baseline scenario needs one of the two plain readers.
    if (!scenario.plainClient && !scenario.plainReceiver)
        return "the scenario has no plain client";
    figures->threadsAtLoad = threadCount();
    auto arrivals = std::make_shared<ArrivalLog>();
    const std::size_t residentBefore = residentBytes();
    const std::size_t heapBefore = heapBytesInUse();
    const auto createStart = Clock::now();
    std::string error;
    std::optional<PlainClients> clients;
    std::optional<PlainReceivers> receivers;
    // When both are set, the plain client is used.
    if (scenario.plainClient)
        clients.emplace(*scenario.plainClient, farm.cameras(), arrivals, &error);
    else
        receivers.emplace(*scenario.plainReceiver, farm.cameras(), arrivals, &error);
    if (!error.empty())
        return "plain reader: " + error;
    // Liveness is judged by the camera farm, from the cameras' side of each channel.
    figures->liveAgents = farm.waitUntilLive(Clock::now() + kLiveTimeout);
    figures->createSeconds = secondsSince(createStart);
    figures->threadsIdle = threadCount();
    // The byte counts are converted to double before subtracting, so a shrink gives a negative
    // figure rather than a wrapped size_t.
    figures->residentBytesPerAgent = (static_cast<double>(residentBytes()) - static_cast<double>(residentBefore)) /
                                     static_cast<double>(farm.cameras().size());
    figures->heapBytesPerAgent = (static_cast<double>(heapBytesInUse()) - static_cast<double>(heapBefore)) /
                                 static_cast<double>(farm.cameras().size());
    if (figures->liveAgents != farm.cameras().size())
        return std::to_string(farm.cameras().size() - figures->liveAgents) + " plain readers did not come up";
    return pushAndTime(scenario, farm, nullptr, *arrivals, figures);
}

std::string runAgents(const ScaleScenario& scenario, CameraFarm& farm, ReceiverAttack* attack, LoadedPlugin& loaded,
                      ScaleFigures* figures)
{
    std::string error;
    loaded.library = vorn::vms_server::PluginLibrary::load(scenario.pluginPath, loaded.ledger, &error);
    if (!loaded.library)
        return "loading the library: " + error;
    // Null when the library has no plugin at that index or the object is not an IPlugin.
    loaded.plugin = sdk::queryInterface<IPlugin>(loaded.library->createPlugin(scenario.pluginIndex));
    if (!loaded.plugin)
        return "the library has no analytics plugin at index " + std::to_string(scenario.pluginIndex);
    // Host services are attached before the engine is obtained.
    loaded.plugin->attachHostServices(loaded.hostServices.get());
    sdk::Result<IEngine*> engineResult;
    loaded.plugin->obtainEngine(&engineResult);
    loaded.engine = sdk::toPtr(engineResult.value);
    if (error = errorText(engineResult.error); !error.empty() || !loaded.engine)
        return "obtainEngine: " + (error.empty() ? std::string("no engine") : error);
    // Threads after the library and engine exist but before any agent, for comparison with the
    // idle count.
    figures->threadsAtLoad = threadCount();

    auto arrivals = std::make_shared<ArrivalLog>();
    const std::vector<CameraDescription>& cameras = farm.cameras();
    {
        // One agent made and released first, so that what the plugin and the server make once per process
        // (the I/O threads, their loops, caches) is not counted as a cost of the agents.
        HostedAgent warmUp;
        // The warm-up uses the first camera and its id; it is released at the end of this block,
        // before the memory baseline is taken.
        if (error = createAgent(*loaded.engine, cameras.front(), 0, scenario, /*select*/ false, arrivals, &warmUp);
            !error.empty()) {
            return "warm-up agent: " + error;
        }
    }

    const std::size_t residentBefore = residentBytes();
    const std::size_t heapBefore = heapBytesInUse();
    const auto createStart = Clock::now();
    loaded.agents.reserve(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        HostedAgent& hosted = loaded.agents.emplace_back();
        if (error = createAgent(*loaded.engine, cameras[i], i, scenario, /*select*/ true, arrivals, &hosted);
            !error.empty()) {
            // Agents made before a failure stay in loaded.agents; release() then drops them in the
            // usual order.
            return "agent " + std::to_string(i + 1) + ": " + error;
        }
    }
    figures->liveAgents = farm.waitUntilLive(Clock::now() + kLiveTimeout);
    figures->createSeconds = secondsSince(createStart);
    figures->threadsIdle = threadCount();
    const std::size_t residentAfter = residentBytes();
    // Divided by all cameras, not the live ones, so a shortfall is reported as an error rather
    // than inflating the per-agent figure.
    figures->residentBytesPerAgent = (static_cast<double>(residentAfter) - static_cast<double>(residentBefore)) /
                                     static_cast<double>(cameras.size());
    figures->heapBytesPerAgent =
        (static_cast<double>(heapBytesInUse()) - static_cast<double>(heapBefore)) / static_cast<double>(cameras.size());
    if (figures->liveAgents != cameras.size()) {
        return std::to_string(cameras.size() - figures->liveAgents) + " of " + std::to_string(cameras.size()) +
               " live channels did not come up";
    }

    return pushAndTime(scenario, farm, attack, *arrivals, figures);
}

} // namespace

ScaleFigures runScaleScenario(const ScaleScenario& scenario)
{
    ScaleFigures figures;
    figures.agents = scenario.agents;
    // At least one agent is required, since the later per-agent divisions depend on it.
    if (scenario.agents == 0) {
        figures.error = "a scenario needs at least one agent";
        return figures;
    }
    ::signal(SIGPIPE, SIG_IGN); // A camera process that died shows as a failed request, not as our end.
    // Raised before the cameras start, since every camera and channel holds descriptors.
    if (std::string error = raiseFileLimit(); !error.empty()) {
        figures.error = "raising the open file limit: " + error;
        return figures;
    }

    std::string error;
    const std::unique_ptr<CameraFarm> farm = CameraFarm::start(scenario, scenario.agents, &error);
    if (!farm) {
        figures.error = "starting the cameras: " + error;
        return figures;
    }
    std::unique_ptr<ReceiverAttack> attack;
    // Patterns with no peer pattern get no attack process, and pushAndTime then runs without a
    // ReceiverAttack.
    if (scenario.attack && (scenario.attack->patterns & AttackPlan::kPeerPatterns) != 0) {
        if (attack = ReceiverAttack::start(*scenario.attack, &error); !attack) {
            figures.error = "starting the attack: " + error;
            return figures;
        }
    }
    if (scenario.baseline) {
        figures.error = runPlainClients(scenario, *farm, &figures);
    } else {
        // Scoped to this branch so release() runs while the farm and the attack are still up.
        LoadedPlugin loaded;
        figures.error = runAgents(scenario, *farm, attack.get(), loaded, &figures);
        // A release error is reported only when the run itself had none, so the first failure is
        // kept.
        if (std::string releaseError = loaded.release(); !releaseError.empty() && figures.error.empty())
            figures.error = "releasing the plugin: " + releaseError;
    }
    // Read after the release, so the peak covers the whole run.
    figures.peakResidentBytes = peakResidentBytes();
    return figures;
}

} // namespace vorn::bench::scale
