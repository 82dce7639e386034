// ReceiverAttack: hostile peers of some cameras' push receivers, from loopback addresses of their own, in a
// process of their own, while a scale run's cameras push.
//
//     std::string error;
//     auto attack = ReceiverAttack::start(*scenario.attack, &error);   // forks; see ChildProcess
//     ... the agents come up ...
//     attack->begin({{"127.0.0.1", 40001}, ...});                      // the receivers to attack
//     farm.push(...);
//     const AttackFigures figures = attack->end();                     // stopped; what it did
//
// The peers come from kAttackerAddresses loopback addresses (127.20.0.1 and on), shared out among the
// receivers: receiver r has addresses r * share up to the next receiver's (share = addresses / receivers).
// Each of a peer's connections starts again as soon as it closes, for as long as the attack lasts. As an
// attacker on a machine of its own, the process takes this one's processors only when they are free (the
// lowest priority) and keeps few of its unsent bytes in the kernel (a small send buffer a socket). The
// patterns, which AttackPlan::patterns combines:
//   - idleConnections: kIdleConnectionsPerAddress connections from each of the receiver's addresses that
//     send nothing;
//   - stalledBodies: one connection from each of kStalledAddressesPerReceiver addresses (the receiver's own
//     and the next receivers', around) that sends a push's head, declares a body of kStalledBodySize and
//     sends all of it but its last byte;
//   - pipelining: kPipeliningConnectionsPerAddress connections from each of the receiver's addresses that
//     write small pushes back to back and never read an answer;
//   - worstPushes: one connection from each of the receiver's addresses that sends the plan's worst pushes
//     (the even addresses the first, the odd ones the second, ...), each after the answer to the one before.
// One more pattern is no peer's but the attacked cameras' own, played by the scenario's cameras (CameraFarm),
// not by this process:
//   - cameraFlood: the attacked cameras push the largest valid frames back to back over their own channel, as
//     long as the pushes last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "child_process.h"

namespace vorn::bench::scale {

struct AttackPlan
{
    enum Pattern : unsigned {
        idleConnections = 1,
        stalledBodies = 2,
        pipelining = 4,
        worstPushes = 8,
        cameraFlood = 16,
    };
    /** The patterns that the attacking process plays. */
    static constexpr unsigned kPeerPatterns = idleConnections | stalledBodies | pipelining | worstPushes;
    struct Request
    {
        std::string path;
        std::string body;
    };

    unsigned patterns = 0;              //< None: the quiet run beside the attacked ones.
    std::size_t attackedReceivers = 10; //< Evenly spread over the agents.
    std::size_t attackerAddresses = 250;
    std::string pushPath;      //< Where the small and the stalled pushes go.
    std::string smallPushBody; //< A push as a camera sends it, for the pipelining peers.
    /** The worst pushes; made in the attacking process only. */
    std::function<std::vector<Request>()> makeWorstPushes;
};

/** The patterns' names, as the table and the filter know them: "idle connections" ... */
std::string attackName(unsigned patterns);

struct AttackFigures
{
    std::size_t connections = 0; //< Connections the peers opened.
    std::uint64_t bytesSent = 0;
    std::map<std::string, std::size_t> limits; //< Connections the attacker's machine refused, by errno name.
    std::string error;                         //< Empty when the attacking process did its part.
};
BOOST_DESCRIBE_STRUCT(AttackFigures, (), (connections, bytesSent, limits, error))

class ReceiverAttack
{
public:
    static constexpr std::size_t kIdleConnectionsPerAddress = 8;
    static constexpr std::size_t kStalledAddressesPerReceiver = 60;
    static constexpr std::size_t kStalledBodySize = 1024 * 1024;
    static constexpr std::size_t kPipeliningConnectionsPerAddress = 2;

    /** Null on failure, with the reason in *error. */
    static std::unique_ptr<ReceiverAttack> start(const AttackPlan& plan, std::string* error);

    /** Starts the attack on these receivers; empty, or what went wrong. */
    std::string begin(const std::vector<std::pair<std::string, std::uint16_t>>& receivers);
    /** Stops it: every connection of the peers is closed when it returns. */
    AttackFigures end();

private:
    explicit ReceiverAttack(std::unique_ptr<ChildProcess> process)
        : m_process(std::move(process))
    {}

    std::unique_ptr<ChildProcess> m_process;
};

} // namespace vorn::bench::scale
