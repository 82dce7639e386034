// The hornbeam rows of the scale benchmark: Uniview cameras, each at a loopback address of its own with the
// agent's event subscription live, and motion alarms whose camera time stamp carries the push's number to
// the server's receiver. The cameras push as a camera that opens a connection per event does, and, in a row
// of its own, over connections they keep open: the two differ by what the receiver pays per connection.
// The attack scenarios run the same cameras, a connection per push, while peers attack some receivers.
//
//     for (ScaleScenario& scenario: hornbeamScenarios(/*smoke*/ false)) ... runScaleScenario(scenario) ...
#pragma once

#include <vector>

#include "scale_scenario.h"

namespace vorn::bench::scale {

/** 100 agents at 10 000 events/s; in a smoke run a few agents and a short, slow push. */
std::vector<ScaleScenario> hornbeamScenarios(bool smoke);

/**
 * 100 agents at 10 000 events/s for `seconds`: the quiet run, then 10 receivers attacked with each pattern of
 * ReceiverAttack and with all four at once; in a smoke run 10 agents at 1000 events/s for 2 s, 2 of them
 * attacked with smaller worst pushes.
 */
std::vector<ScaleScenario> hornbeamAttackScenarios(double seconds, bool smoke);

} // namespace vorn::bench::scale
