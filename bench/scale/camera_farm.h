// CameraFarm: the fake cameras of a scale run, in a process of their own, so that the server process's
// threads and resident memory are the plugin's and the server's alone.
//
//     std::string error;
//     auto farm = CameraFarm::start(scenario, scenario.agents, &error);   // forks; see ChildProcess
//     for (const CameraDescription& camera: farm->cameras()) ... create a device agent ...
//     if (farm->waitUntilLive(deadline) != farm->cameras().size()) ...    // every live channel is up
//     const auto pushes = farm->push(10'000, 20'000);                     // open loop, round robin
//     ... push k was due at pushes->dueNs(k) and went to camera k % cameras ...
//
// The pushes are open loop: push k is due kPushLead after the request plus k periods of the rate, and is
// started then, on the push loop of its camera, whatever earlier pushes still wait for (see ScaleCamera). So
// a receiver that stalls shows as latency from the due time, never as pushes sent later and timed from
// there. Each camera has a loopback address of its own (CameraSeat::host), the cameras spread over
// kPushLoops loops, and every camera pushes at once, each at its share of the rate. Each camera may hold an
// equal share of the process's descriptors as connections: a camera whose receiver stalls for seconds waits
// for one of them to end before it sends more, as a real camera holds a few at most, and the run says so
// (Pushes::waited) instead of failing them for want of a descriptor.
//
// Times are steady_clock nanoseconds: CLOCK_MONOTONIC, the same clock in both processes.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "scale_camera.h"
#include "scale_scenario.h"

namespace vorn::bench::scale {

/** When push k is due after push 0, at `perSecond`. */
inline std::int64_t dueOffsetNs(double perSecond, std::size_t k)
{
    return std::llround(static_cast<double>(k) * 1e9 / perSecond);
}

class CameraFarm
{
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Threads that run the cameras' pushes: enough that a push never waits for a thread (each only starts
    // its socket operations), few beside the server's own threads.
    static constexpr std::size_t kPushLoops = 4;

    struct Pushes
    {
        std::int64_t startNs = 0; //< When push 0 was due.
        double perSecond = 0;
        std::vector<PushResult::Outcome> outcomes; //< By sequence number.
        std::map<std::string, std::size_t> limits; //< Pushes cut by a limit of the camera's machine, by errno name.
        std::size_t waited = 0;     //< Pushes that waited for a connection: their camera had its share of them open.
        std::int64_t lateP99Ns = 0; //< How late the pushes started after they were due.
        std::int64_t lateMaxNs = 0;

        std::int64_t dueNs(std::size_t k) const { return startNs + dueOffsetNs(perSecond, k); }
        std::size_t count(PushResult::Outcome outcome) const;
    };

    /** Null on failure, with the reason in *error. */
    static std::unique_ptr<CameraFarm> start(const ScaleScenario& scenario, std::size_t cameraCount,
                                             std::string* error);

    const std::vector<CameraDescription>& cameras() const { return m_cameras; }

    /** Waits for every camera's live channel until the deadline; how many were live. */
    std::size_t waitUntilLive(Deadline deadline);

    /** Where each camera's receiver is (ScaleCamera::receiver()); empty when the camera process failed. */
    std::vector<std::pair<std::string, std::uint16_t>> receivers();

    /** `count` pushes, sequence k to camera k % cameras, at `perSecond`; none when the camera process failed. */
    std::optional<Pushes> push(double perSecond, std::size_t count);

private:
    explicit CameraFarm(std::unique_ptr<ChildProcess> process)
        : m_process(std::move(process))
    {}

    std::unique_ptr<ChildProcess> m_process;
    std::vector<CameraDescription> m_cameras;
};

/** The loopback address of the farm's camera `index`: 127.10.0.1 for the first. */
std::string cameraHost(std::size_t index);

} // namespace vorn::bench::scale
