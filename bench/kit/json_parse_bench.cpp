// The parse of a large push in steps of bounded work (JsonParser, JsonParser::kStepWork a step), as a thread
// that serves other cameras between the steps runs it, against Json::parse of the same text in one call. The
// ratio is what the steps add; the counter "longest step" is the most CPU time one step took of its thread.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>

#include <time.h>

#include <vorn/kit/json.h>
#include <vorn/kit/json_parser.h>
#include <vorn/testing/person_push.h>
#include <vorn/utils/input_budget.h>

#include "bench_support.h"

namespace {

using vorn::bench::AllocationMeter;

// The CPU time of the calling thread, in seconds: what a step takes, whatever else the machine runs.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

using vorn::kit::detail::json11::Json;
using vorn::kit::detail::json11::JsonParser;
using vorn::utils::InputBudget;

// A camera's structure push of persons with their attributes and pictures by URL, of about `size` bytes.
std::string personPush(std::size_t size)
{
    return vorn::testing::personPush(size / 425);
}

// The worst text of the largest push: tiny values, refused once they pass the budget.
std::string tinyValues(std::size_t size)
{
    std::string text = R"({"a":[0)";
    text.reserve(size);
    while (text.size() + 4 <= size)
        text += ",0";
    return text + "]}";
}

void inSteps(benchmark::State& state, const std::string& text)
{
    double longestStep = 0;
    AllocationMeter allocations(state);
    for (auto _ : state) {
        InputBudget budget = InputBudget::forInput(text.size());
        JsonParser parser(text, budget);
        for (bool done = false; !done;) {
            const double start = threadSeconds();
            done = parser.step();
            longestStep = std::max(longestStep, threadSeconds() - start);
        }
        std::string error;
        benchmark::DoNotOptimize(parser.result(error));
    }
    state.counters["longest step"] = longestStep;
}

void inOneCall(benchmark::State& state, const std::string& text)
{
    AllocationMeter allocations(state);
    for (auto _ : state) {
        std::string error;
        benchmark::DoNotOptimize(Json::parse(text, error));
    }
}

// The text of a row, made at its first run, when the program knows whether this is the smoke run.
class LazyText
{
public:
    explicit LazyText(std::string (*make)(std::size_t))
        : m_make(make)
    {}
    const std::string& get()
    {
        if (m_text.empty())
            m_text = m_make(vorn::bench::scaled<std::size_t>(16 * 1024 * 1024, 64 * 1024));
        return m_text;
    }

private:
    std::string (*m_make)(std::size_t);
    std::string m_text;
};

void registerText(const char* subject, std::string (*make)(std::size_t))
{
    const auto text = std::make_shared<LazyText>(make);
    vorn::bench::registerComparison(
        {"JSON parse in steps", subject, "Json::parse of the same text in one call"},
        [text](benchmark::State& state) { inSteps(state, text->get()); },
        [text](benchmark::State& state) { inOneCall(state, text->get()); });
}

const bool kRegistered = [] {
    registerText("16 MiB push of persons, 16 KiB of work a step", personPush);
    registerText("16 MiB of tiny values, refused at its budget", tinyValues);
    return true;
}();

} // namespace
