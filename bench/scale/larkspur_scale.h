// The larkspur rows of the scale benchmark: Zodivadad cameras without licence-plate recognition, each
// with its video-analytics push channel live, and people-counting pushes whose "in" count carries the
// push's number to the server's receiver; and the flood rows, where one of them pushes the largest frames
// back to back while the others push as before.
//
//     for (ScaleScenario& scenario: larkspurScenarios(/*smoke*/ false)) ... runScaleScenario(scenario) ...
#pragma once

#include <vector>

#include "scale_scenario.h"

namespace vorn::bench::scale {

/** 1, 100 and 1000 agents at 10 000 events/s; in a smoke run a few agents and a short, slow push. */
std::vector<ScaleScenario> larkspurScenarios(bool smoke);

/**
 * 9 agents at 2000 events/s for `seconds`: the baseline, the quiet run, and the run in which the first camera
 * pushes the largest valid frames (8 MiB) back to back meanwhile; in a smoke run 3 agents at 300 events/s for
 * 2 s.
 */
std::vector<ScaleScenario> larkspurFloodScenarios(double seconds, bool smoke);

} // namespace vorn::bench::scale
