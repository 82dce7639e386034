// The event catalogue of an Axis camera as its device agent reads it when it is made: nesting check, parse
// within the reply's budget and the walk of the topic set into the catalogue. It runs once per device agent,
// on the server thread that creates it, so what counts is its worst case: 16 MiB of elements that give no
// event type under topics hundreds of characters long. The baseline is the least any reader must do with the
// same bytes: copy them and parse them with RapidXML.
#include <string>

#include <malloc.h>

#include <rapidxml/rapidxml.hpp>

#include <fake_axis_camera/fake_axis_camera.h>
#include <vorn/vms_server_plugins/analytics/axis/camera_discovery.h>
#include <vorn/vms_server_plugins/analytics/axis/xml_search.h>

#include "bench_support.h"

namespace {

namespace axis = vorn::vms_server_plugins::analytics::axis;
using vorn::testing::FakeAxisCamera;

// Empty leaves (950 000 of them in a real run) under a chain of 120 elements, whose topics are 480 characters
// long.
const std::string& worstReply()
{
    static const std::string reply = [] {
        std::string topicSet;
        for (int i = 0; i < 120; ++i)
            topicSet += "<abc>";
        const std::size_t leaves = vorn::bench::scaled<std::size_t>(950'000, 1000);
        topicSet.reserve(topicSet.size() * 2 + leaves * 17);
        for (std::size_t i = 0; i < leaves; ++i)
            topicSet += "<abcdefghijklmn/>";
        for (int i = 0; i < 120; ++i)
            topicSet += "</abc>";
        return FakeAxisCamera::catalogueReply(topicSet);
    }();
    return reply;
}

// Both sides keep the heap they grew: without this, the allocator hands the nodes' 90 MB back to the system
// after one side's iterations and not after the other's, and the row compares the kernel's page faults.
void keepTheHeap()
{
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
}

void readCatalogue(benchmark::State& state)
{
    keepTheHeap();
    const std::string& reply = worstReply();
    vorn::bench::AllocationMeter allocations(state);
    for (auto _ : state) {
        std::string copy(reply);
        const axis::CatalogueReadResult result = axis::parseNotificationTypes(&copy);
        if (result.parseError)
            state.SkipWithError("the reply was refused");
        benchmark::DoNotOptimize(result.types.data());
    }
}

void copyAndParse(benchmark::State& state)
{
    keepTheHeap();
    const std::string& reply = worstReply();
    vorn::bench::AllocationMeter allocations(state);
    for (auto _ : state) {
        std::string copy(reply);
        rapidxml::xml_document<char> document;
        document.parse<axis::kCameraXmlParseFlags>(copy.data());
        benchmark::DoNotOptimize(document.first_node());
    }
}

const bool kRegistered = [] {
    vorn::bench::registerComparison({"Axis event catalogue", "16 MiB: 950 000 empty leaves under a chain 120 deep",
                                     "copy + RapidXML parse of the same reply"},
                                    readCatalogue, copyAndParse);
    return true;
}();

} // namespace
