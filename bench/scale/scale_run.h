// runScaleScenario(): one scale run of a plugin, as one server process that hosts many cameras sees it.
//
// It starts the scenario's fake cameras in a process of their own (CameraFarm), and its attackers in one
// more (ReceiverAttack), loads the plugin library through the stand-in server's loader, creates one device
// agent per camera with a receiver of its own, applies the camera's settings and selects the scenario's
// metadata types, so that every agent opens its live channel. With every channel up it reads the figures
// of the idle agents (threads, resident memory), then has the cameras push the scenario's events, round
// robin, open loop at its rate, and times each from when it was due to the receiver's call. With an attack,
// the attack runs on some receivers meanwhile. Last, everything is released and the library unloaded.
//
//     const ScaleFigures figures = runScaleScenario(scenario);
//     if (!figures.error.empty()) fail(figures.error);
//
// Call it in a process that has no other thread yet (the helper processes are forked off at the start), and
// once per process: resident memory that an earlier run freed would otherwise be reused and hide the cost
// of this one. scale_main.cpp runs each scenario in a child process of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "receiver_attack.h"
#include "scale_scenario.h"

namespace vorn::bench::scale {

struct ScaleFigures
{
    std::size_t agents = 0;
    std::size_t liveAgents = 0;       //< Agents whose live channel the camera saw come up.
    std::size_t threadsIdle = 0;      //< Threads of the server process with every agent live.
    std::size_t threadsAtLoad = 0;    //< Threads of the server process with the library loaded, before any agent.
    double residentBytesPerAgent = 0; //< Resident memory the idle agents added, over their number.
    double heapBytesPerAgent = 0;     //< Of that, the heap blocks in use: pages and arenas left out.
    double createSeconds = 0;         //< Creating the agents and bringing their channels up.

    std::size_t events = 0;   //< Pushes due.
    std::size_t received = 0; //< Of those, received by the server's receivers.
    double pushSeconds = 0;   //< From the first push due to the last one's arrival.
    double cpuPerEventUs = 0; //< CPU time of the server process while the events came, over their number.
    /** Allocations of the server process while the events came, over their number; negative where not counted. */
    double allocationsPerEvent = -1;
    std::int64_t p50Ns = 0; //< Latency from each received push's due time to its receiver's call.
    std::int64_t p99Ns = 0;
    std::int64_t maxNs = 0;

    // The pushes as the cameras saw them.
    std::size_t pushesFailed = 0; //< Refused, cut off or not answered in time (they may still have arrived).
    std::map<std::string, std::size_t> pushesCutByLimit; //< By errno name: the cameras' machine had no room.
    std::size_t pushesWaited = 0;   //< Sent once a connection of their camera's share of descriptors was free.
    std::int64_t sendLateP99Ns = 0; //< How late the pushes left after they were due: the farm's own delay.
    std::int64_t sendLateMaxNs = 0;
    std::size_t listenOverflows = 0; //< Connections the machine dropped meanwhile at full accept queues.

    std::size_t peakResidentBytes = 0; //< Of the server process, over the whole run.
    std::string loadAverage; //< The machine's, over the minute before the pushes: a busy machine shows in the tail.

    // With an attack: the agents left alone ("others") and those attacked.
    std::size_t attacked = 0;
    std::size_t othersEvents = 0;
    std::size_t othersReceived = 0;
    std::int64_t othersP50Ns = 0;
    std::int64_t othersP99Ns = 0;
    std::int64_t othersMaxNs = 0;
    double leastAttackedShare = 1; //< Of an attacked agent's own pushes, the least share that arrived.
    AttackFigures attack;
    /** With an attack: each camera's latency, by its index, to tell the agents that share a thread. */
    std::vector<std::int64_t> cameraP50Ns;
    std::vector<std::int64_t> cameraP99Ns;
    std::vector<std::int64_t> cameraMaxNs;

    std::string error; //< Empty when the run went through (every agent live; without an attack, every event).
};
BOOST_DESCRIBE_STRUCT(ScaleFigures, (),
                      (agents, liveAgents, threadsIdle, threadsAtLoad, residentBytesPerAgent, heapBytesPerAgent,
                       createSeconds, events, received, pushSeconds, cpuPerEventUs, allocationsPerEvent, p50Ns, p99Ns,
                       maxNs, pushesFailed, pushesCutByLimit, pushesWaited, sendLateP99Ns, sendLateMaxNs,
                       listenOverflows, peakResidentBytes, loadAverage, attacked, othersEvents, othersReceived,
                       othersP50Ns, othersP99Ns, othersMaxNs, leastAttackedShare, attack, cameraP50Ns, cameraP99Ns,
                       cameraMaxNs, error))

ScaleFigures runScaleScenario(const ScaleScenario& scenario);

} // namespace vorn::bench::scale
