// bench_scale: how one server process carries many cameras of a plugin. Each row is a scenario (a plugin,
// its fake cameras, a number of agents): its threads, the resident memory of each idle agent, and the
// latency from each camera push's due time to the server's receiver under a steady event rate, open loop.
// The attack rows run 100 hornbeam agents while peers attack 10 of their receivers, one row per pattern
// beside the quiet run: what the 90 others lose, their latency, the share of its own events each attacked
// agent still gets, the server's peak resident memory, and whether it crashed. The flood rows do the same for
// 9 larkspur agents, one of whose cameras pushes the largest valid frames back to back.
//
//     bench_scale [--benchmark_filter=REGEX] [--benchmark_list_tests] [--vorn_attack_seconds=S] [--vorn_smoke]
//
// Each scenario runs in a child process of its own (its cameras in one more, its attackers in a third), so
// that no run inherits the threads or the freed memory of another. --vorn_attack_seconds is how long each
// attack or flood row pushes and attacks (default 10). Other
// --benchmark_* arguments, which bench/run.sh hands to every program, are accepted and ignored. The tables go
// to stdout and, when VORN_BENCH_FIGURES names a file, are appended to it; the exit status is 1 when a
// scenario failed (a channel that did not come up, an event that did not arrive without an attack, a server
// process that died).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "hornbeam_scale.h"
#include "larkspur_scale.h"
#include "process_figures.h"
#include "receiver_attack.h"
#include "scale_run.h"

namespace {

namespace json = boost::json;
using namespace vorn::bench::scale;

// What the goals of the tables are measured against: an idle agent's memory and the latency's p99; under
// an attack, the agents left alone's p99 against the quiet run's (the quiet run's against the baseline's),
// the share of its own events an attacked agent gets, and the server's peak resident memory.
constexpr double kResidentGoalBytes = 64 * 1024;
constexpr double kP99GoalNs = 1'000'000;
constexpr double kP99OverQuietGoal = 2;
constexpr double kAttackedShareGoal = 0.9;
constexpr double kPeakResidentGoalBytes = 1024.0 * 1024 * 1024;
// Pushes that left the cameras later than this after they were due (p99) say that the machine was too busy
// for the cameras: the latency then holds the machine's delay beside the server's.
constexpr std::int64_t kSendLateNoteNs = 1'000'000;

// How long each attack row pushes and attacks: long enough that the receivers' 20 s request time-out is
// half run out, short enough that bench/run.sh ends in minutes; at most ten minutes.
constexpr double kDefaultAttackSeconds = 10;
constexpr double kMaxAttackSeconds = 600;

struct Row
{
    ScaleScenario scenario;
    ScaleFigures figures;
    int signal = 0; //< The signal that ended the run's process; 0 when it ended by itself.
};

std::string rowName(const ScaleScenario& scenario)
{
    if (scenario.attack)
        return scenario.name + "/" + attackName(scenario.attack->patterns);
    return scenario.name + "/" + std::to_string(scenario.agents);
}

// The scenario in a child process: this one stays single-threaded, so that every child can fork again.
ScaleFigures runInChild(const ScaleScenario& scenario, int* signal)
{
    ScaleFigures failed;
    failed.agents = scenario.agents;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return failed.error = "pipe failed", failed;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return failed.error = "fork failed", failed;
    if (pid == 0) {
        ::close(pipeFds[0]);
        const std::string line = json::serialize(json::value_from(runScaleScenario(scenario))) + "\n";
        const bool written = ::write(pipeFds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
        // Not exit(): the plugin library is unloaded, and this copy's static objects are the parent's.
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof(buffer))) != 0;) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    boost::system::error_code error;
    const json::value figures = json::parse(line, error);
    if (error || !figures.is_object()) {
        failed.error = *signal
                           ? "the run died of signal " + std::to_string(*signal) + " (" + ::sigabbrev_np(*signal) + ")"
                           : "the run ended without its figures";
        return failed;
    }
    return json::value_to<ScaleFigures>(figures);
}

std::string formatLatency(std::int64_t ns)
{
    std::ostringstream out;
    out << std::fixed;
    if (ns < 1'000'000)
        out << std::setprecision(0) << static_cast<double>(ns) / 1e3 << " µs";
    else
        out << std::setprecision(2) << static_cast<double>(ns) / 1e6 << " ms";
    return out.str();
}

std::string formatKiB(double bytes)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << bytes / 1024 << " KiB";
    return out.str();
}

// "42 µs, 31.0": the server process's CPU time and allocations per event ("n/a" where malloc is not ours).
std::string formatPerEvent(const ScaleFigures& figures)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(0) << figures.cpuPerEventUs << " µs, ";
    if (figures.allocationsPerEvent < 0)
        out << "n/a";
    else
        out << std::setprecision(1) << figures.allocationsPerEvent;
    return out.str();
}

std::string formatMiB(double bytes)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(0) << bytes / (1024 * 1024) << " MiB";
    return out.str();
}

std::string formatShare(double share)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(share < 0.995 && share >= 0.01 ? 0 : 1) << share * 100 << "%";
    return out.str();
}

// "EMFILE ×12, EADDRNOTAVAIL ×3"
std::string formatLimits(const std::map<std::string, std::size_t>& limits)
{
    std::string text;
    for (const auto& [name, count] : limits)
        text += (text.empty() ? "" : ", ") + name + " ×" + std::to_string(count);
    return text;
}

// Where a limit of the machine, not the server, cut a row: its pushes or its attack, or a machine too busy
// to send the pushes on time.
std::string limitsNote(const ScaleFigures& figures)
{
    std::string note;
    if (figures.sendLateP99Ns > kSendLateNoteNs) {
        note = "the cameras sent late (p99 " + formatLatency(figures.sendLateP99Ns) +
               "): a busy machine adds that to the latency";
    }
    if (!figures.pushesCutByLimit.empty()) {
        note += (note.empty() ? "" : "; ") + std::string("pushes cut by a limit of the machine, not the server (") +
                formatLimits(figures.pushesCutByLimit) + ")";
    }
    if (figures.pushesWaited > 0) {
        note += (note.empty() ? "" : "; ") + std::to_string(figures.pushesWaited) +
                " pushes sent late: their camera had its share of the descriptors open";
    }
    if (!figures.attack.limits.empty()) {
        note += (note.empty() ? "" : "; ") + std::string("attack cut by a limit of the machine (") +
                formatLimits(figures.attack.limits) + ")";
    }
    return note;
}

std::string joinGoals(const std::vector<std::string>& missed, const std::string& note)
{
    std::string goals;
    for (const std::string& text : missed)
        goals += (goals.empty() ? "" : ", ") + text;
    if (goals.empty())
        goals = "met";
    return note.empty() ? goals : goals + "; " + note;
}

void printHeader(std::ostream& out)
{
    out << "| scale run | agents live | threads idle (at load) | resident memory per idle agent (goal ≤ 64 KiB) | "
           "of it heap | events, rate | push due → receiver p50 | p99 (goal < 1 ms) | max | CPU, allocations per "
           "event | load average | goals |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n";
}

void printRow(std::ostream& out, const ScaleScenario& scenario, const ScaleFigures& figures)
{
    std::string goals;
    if (!figures.error.empty()) {
        goals = "failed: " + figures.error;
    } else if (scenario.baseline) {
        goals = "(what the machine costs)";
    } else {
        std::vector<std::string> missed;
        if (figures.residentBytesPerAgent > kResidentGoalBytes)
            missed.emplace_back("memory missed");
        if (static_cast<double>(figures.p99Ns) >= kP99GoalNs)
            missed.emplace_back("p99 missed");
        goals = joinGoals(missed, limitsNote(figures));
    }
    std::ostringstream rate;
    rate << figures.received << "/" << figures.events << " at " << static_cast<long long>(scenario.eventsPerSecond)
         << "/s";
    out << "| " << rowName(scenario) << " | " << figures.liveAgents << "/" << figures.agents << " | "
        << figures.threadsIdle << " (" << figures.threadsAtLoad << ") | " << formatKiB(figures.residentBytesPerAgent)
        << " | " << formatKiB(figures.heapBytesPerAgent) << " | " << rate.str() << " | " << formatLatency(figures.p50Ns)
        << " | " << formatLatency(figures.p99Ns) << " | " << formatLatency(figures.maxNs) << " | "
        << formatPerEvent(figures) << " | " << figures.loadAverage << " | " << goals << " |\n";
}

void printAttackHeader(std::ostream& out, const ScaleScenario& scenario, bool flood)
{
    const std::size_t attacked = scenario.attack->attackedReceivers;
    const std::size_t others = scenario.agents - std::min(attacked, scenario.agents);
    std::ostringstream seconds; // As short as it goes: "10", "2.5".
    seconds << static_cast<double>(scenario.events) / scenario.eventsPerSecond;
    out << "| " << scenario.name << ": " << attacked << " of " << scenario.agents
        << (flood ? " cameras pushing the largest valid frames back to back, " : " receivers, ") << seconds.str()
        << " s at " << static_cast<long long>(scenario.eventsPerSecond) << " pushes/s | the " << others
        << " others: events lost, of | their p50 | p99 (goal ≤ twice the quiet run's) | max | least share of an "
           "attacked agent's own events (goal ≥ "
        << formatShare(kAttackedShareGoal) << ") | peak RSS (goal ≤ " << formatMiB(kPeakResidentGoalBytes)
        << ") | crashed | attack: connections, bytes sent | pushes sent late, p99 | load average | goals |\n";
    out << "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---|\n";
}

// `quiet`: the quiet run of the same table, `baseline`: the row the quiet run is held to; null when not run.
void printAttackRow(std::ostream& out, const Row& row, const Row* quiet, const Row* baseline)
{
    const ScaleFigures& figures = row.figures;
    std::vector<std::string> missed;
    std::string note = limitsNote(figures);
    const bool quietRun = row.scenario.attack->patterns == 0;
    if (row.signal != 0) {
        missed.emplace_back("crashed");
    } else if (!figures.error.empty()) {
        missed.emplace_back("failed: " + figures.error);
    } else {
        if (figures.othersReceived < figures.othersEvents)
            missed.emplace_back("events lost");
        const Row* reference = quietRun ? baseline : quiet;
        if (!reference || !reference->figures.error.empty()) {
            note += std::string(note.empty() ? "" : "; ") +
                    (quietRun ? "no baseline row to hold the p99 to" : "no quiet run to hold the p99 to");
        } else {
            const std::int64_t referenceP99 = quietRun ? reference->figures.p99Ns : reference->figures.othersP99Ns;
            if (static_cast<double>(figures.othersP99Ns) > kP99OverQuietGoal * static_cast<double>(referenceP99))
                missed.emplace_back(quietRun ? "p99 over twice the baseline's" : "p99 over twice the quiet run's");
            if (quietRun && static_cast<double>(referenceP99) < kP99GoalNs &&
                static_cast<double>(figures.othersP99Ns) >= kP99GoalNs)
                missed.emplace_back("p99 not under 1 ms");
        }
        if (figures.leastAttackedShare < kAttackedShareGoal)
            missed.emplace_back("an attacked agent got less than " + formatShare(kAttackedShareGoal));
        if (static_cast<double>(figures.peakResidentBytes) > kPeakResidentGoalBytes)
            missed.emplace_back("peak RSS over " + formatMiB(kPeakResidentGoalBytes));
    }
    std::ostringstream attack;
    if (quietRun)
        attack << "none";
    else if ((row.scenario.attack->patterns & AttackPlan::kPeerPatterns) == 0)
        attack << "the camera's own";
    else
        attack << figures.attack.connections << ", " << formatMiB(static_cast<double>(figures.attack.bytesSent));
    out << "| " << rowName(row.scenario) << " | "
        << figures.othersEvents - std::min(figures.othersReceived, figures.othersEvents) << " of "
        << figures.othersEvents << " | " << formatLatency(figures.othersP50Ns) << " | "
        << formatLatency(figures.othersP99Ns) << " | " << formatLatency(figures.othersMaxNs) << " | "
        << formatShare(figures.leastAttackedShare) << " | " << formatMiB(static_cast<double>(figures.peakResidentBytes))
        << " | " << (row.signal ? std::string("yes, ") + ::sigabbrev_np(row.signal) : std::string("no")) << " | "
        << attack.str() << " | " << formatLatency(figures.sendLateP99Ns) << " | " << figures.loadAverage << " | "
        << joinGoals(missed, note) << " |\n";
}

void printTables(std::ostream& out, const std::vector<Row>& rows)
{
    std::vector<const Row*> scaleRows;
    // A table for each attack scenario, in the order of their first rows.
    std::vector<std::vector<const Row*>> attackTables;
    for (const Row& row : rows) {
        if (!row.scenario.attack) {
            scaleRows.push_back(&row);
            continue;
        }
        const auto table = std::find_if(attackTables.begin(), attackTables.end(), [&](const auto& table) {
            return table.front()->scenario.name == row.scenario.name;
        });
        (table == attackTables.end() ? attackTables.emplace_back() : *table).push_back(&row);
    }
    if (!scaleRows.empty()) {
        out << "\n";
        printHeader(out);
        for (const Row* row : scaleRows)
            printRow(out, row->scenario, row->figures);
    }
    for (const std::vector<const Row*>& table : attackTables) {
        const std::string& name = table.front()->scenario.name;
        const Row* quiet = nullptr;
        const Row* baseline = nullptr;
        bool flood = false;
        for (const Row* row : table) {
            if (row->scenario.attack->patterns == 0)
                quiet = row;
            flood = flood || (row->scenario.attack->patterns & AttackPlan::cameraFlood) != 0;
        }
        for (const Row& row : rows) {
            if (row.scenario.quietRunBaselineOf == name)
                baseline = &row;
        }
        out << "\n";
        printAttackHeader(out, table.front()->scenario, flood);
        for (const Row* row : table)
            printAttackRow(out, *row, quiet, baseline);
    }
    if (!attackTables.empty())
        out << "\nThe machine's limits: " << connectionLimits() << ".\n";
}

// One line of a row's figures as it ends, for the console.
void printProgress(std::ostream& out, const Row& row)
{
    const ScaleFigures& figures = row.figures;
    out << rowName(row.scenario) << ": " << figures.liveAgents << " agents live after " << std::fixed
        << std::setprecision(2) << figures.createSeconds << " s; " << figures.threadsIdle << " threads idle; "
        << formatKiB(figures.residentBytesPerAgent) << " per idle agent (heap " << formatKiB(figures.heapBytesPerAgent)
        << "); " << figures.received << " of " << figures.events << " events in " << figures.pushSeconds << " s ("
        << std::setprecision(1) << figures.cpuPerEventUs << " µs CPU and " << figures.allocationsPerEvent
        << " allocations each), latency p50 " << formatLatency(figures.p50Ns) << ", p99 "
        << formatLatency(figures.p99Ns) << ", max " << formatLatency(figures.maxNs) << "; pushes failed "
        << figures.pushesFailed << ", sent late by p99 " << formatLatency(figures.sendLateP99Ns) << ", max "
        << formatLatency(figures.sendLateMaxNs) << "; accept queue overflows " << figures.listenOverflows
        << "; peak RSS " << formatMiB(static_cast<double>(figures.peakResidentBytes));
    if (row.scenario.attack) {
        out << "; latency by camera p50/p99/max:";
        for (std::size_t camera = 0; camera < figures.cameraP99Ns.size(); ++camera) {
            out << " " << camera + 1 << ": " << formatLatency(figures.cameraP50Ns[camera]) << "/"
                << formatLatency(figures.cameraP99Ns[camera]) << "/" << formatLatency(figures.cameraMaxNs[camera]);
        }
        out << "; the " << figures.othersEvents << " pushes to the agents left alone: "
            << figures.othersEvents - std::min(figures.othersReceived, figures.othersEvents) << " lost, p50 "
            << formatLatency(figures.othersP50Ns) << ", p99 " << formatLatency(figures.othersP99Ns)
            << "; the least share of an attacked agent " << formatShare(figures.leastAttackedShare) << "; attack "
            << figures.attack.connections << " connections, "
            << formatMiB(static_cast<double>(figures.attack.bytesSent))
            << (figures.attack.error.empty() ? std::string() : " (" + figures.attack.error + ")");
    }
    if (const std::string note = limitsNote(figures); !note.empty())
        out << "; " << note;
    out << (figures.error.empty() ? std::string() : "; FAILED: " + figures.error) << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    bool smoke = false;
    bool list = false;
    double attackSeconds = kDefaultAttackSeconds;
    std::optional<std::regex> filter;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        constexpr std::string_view kAttackSeconds = "--vorn_attack_seconds=";
        if (argument == "--vorn_smoke") {
            smoke = true;
        } else if (argument == "--benchmark_list_tests" || argument == "--benchmark_list_tests=true") {
            list = true;
        } else if (argument.rfind("--benchmark_filter=", 0) == 0) {
            filter.emplace(argument.substr(std::strlen("--benchmark_filter=")));
        } else if (argument.rfind(kAttackSeconds, 0) == 0) {
            const std::string value = argument.substr(kAttackSeconds.size());
            char* end = nullptr;
            attackSeconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(attackSeconds >= 1 && attackSeconds <= kMaxAttackSeconds)) {
                std::cerr << "--vorn_attack_seconds takes 1 to " << kMaxAttackSeconds << " seconds\n";
                return 2;
            }
        } else if (argument.rfind("--benchmark_", 0) != 0) {
            std::cerr << "Usage: " << argv[0]
                      << " [--benchmark_filter=REGEX] [--benchmark_list_tests] [--vorn_attack_seconds=S] "
                         "[--vorn_smoke]\n";
            return 2;
        }
    }

    std::vector<ScaleScenario> scenarios = larkspurScenarios(smoke);
    for (std::vector<ScaleScenario> more : {hornbeamScenarios(smoke), hornbeamAttackScenarios(attackSeconds, smoke),
                                            larkspurFloodScenarios(attackSeconds, smoke)}) {
        for (ScaleScenario& scenario : more)
            scenarios.push_back(std::move(scenario));
    }

    std::vector<Row> rows;
    for (ScaleScenario& scenario : scenarios) {
        if (filter && !std::regex_search(rowName(scenario), *filter))
            continue;
        if (list) {
            std::cout << rowName(scenario) << "\n";
            continue;
        }
        std::cerr << "running " << rowName(scenario) << "\n";
        Row& row = rows.emplace_back();
        row.figures = runInChild(scenario, &row.signal);
        row.scenario = std::move(scenario);
        printProgress(std::cout, row);
    }

    printTables(std::cout, rows);
    if (const char* path = std::getenv("VORN_BENCH_FIGURES"); path && *path && !rows.empty()) {
        std::ofstream table(path, std::ios::app);
        printTables(table, rows);
        if (!table) {
            std::cerr << "cannot append the tables to " << path << "\n";
            return 1;
        }
    }
    for (const Row& row : rows) {
        if (!row.figures.error.empty())
            return 1;
    }
    return 0;
}
