/*
 * Tests AlarmProcessor by handing alarm bodies straight to process() on an agent of the fake
 * camera, without the push receiver in between. The first test runs a table of bodies and checks
 * the event packet each one adds to the fixture's receiver, or that none is added, and the log
 * line each leaves. It then checks how a new selection, no selection and a detached receiver
 * change what comes out. The second test feeds a body at the receiver's size cap and checks the
 * refusal, its single log line and its peak memory.
 */
#include <vorn/vms_server_plugins/analytics/uniview/alarm_processor.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/testing/memory_count.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/log/log_capture.h>

#include "agent_test_support.h"

namespace hornbeam_test {
namespace {

using vorn::vms_server::ReceivedEventPacket;

TEST(AlarmProcessor, AlarmBodiesToPackets)
{
    AgentFixture fixture;
    fixture.createAgent();
    fixture.select({"vorn.uniview.Motion", "vorn.uniview.LineCrossed"});
    // Taken before any row runs, so a row that falls back to the server clock must stamp its
    // packet at or after this value.
    const int64_t serverNowUs = fixture.agent->serverTimeUs();

    struct Row
    {
        const char* name;
        std::string body;
        std::optional<std::string> typeId; //< none: no packet
        bool isActive = false;
        int64_t timestampUs = 0; //< 0: the server clock, flags 0
        const char* message = nullptr;
    };
    // Each time stamp is seconds and becomes microseconds by multiplying by 1,000,000, as in
    // 1700000000 giving 1'700'000'000'000'000. 4102444800 lies past the signed 32-bit range and
    // still converts whole. 1700000000.9 loses its fraction. The text "5" counts as no time stamp
    // at all. MaskImageAlarmOn is logged as received but gives no packet under this selection,
    // while the lower-case name is logged as unknown.
    const std::vector<Row> rows = {
        {"motion on", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":1700000000}})", "vorn.uniview.Motion",
         true, 1'700'000'000'000'000},
        {"motion off", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOff","TimeStamp":1700000001}})", "vorn.uniview.Motion",
         false, 1'700'000'001'000'000},
        {"end of the 32-bit range", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":2147483647}})",
         "vorn.uniview.Motion", true, 2'147'483'647'000'000},
        {"beyond 32 bits", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":4102444800}})",
         "vorn.uniview.Motion", true, 4'102'444'800'000'000},
        {"fraction cut", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":1700000000.9}})",
         "vorn.uniview.Motion", true, 1'700'000'000'000'000},
        {"line crossed keeps inactive", R"({"AlarmInfo":{"AlarmType":"LineDetectorCrossed","TimeStamp":5}})",
         "vorn.uniview.LineCrossed", false, 5'000'000},
        {"no time stamp: server clock", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn"}})", "vorn.uniview.Motion", true,
         0},
        {"time stamp as text: server clock", R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":"5"}})",
         "vorn.uniview.Motion", true, 0},
        {"not needed", R"({"AlarmInfo":{"AlarmType":"MaskImageAlarmOn","TimeStamp":5}})", std::nullopt, false, 0,
         "Received event [MaskImageAlarmOn]"},
        {"other letter case", R"({"AlarmInfo":{"AlarmType":"motionalarmon","TimeStamp":5}})", std::nullopt, false, 0,
         "Unknown event [motionalarmon]"},
        {"array", R"([1,2])", std::nullopt, false, 0, "JSON parsing failed - , data: [1,2]"},
        {"truncated", R"({"AlarmInfo":{)", std::nullopt, false, 0, "JSON parsing failed - "},
        {"AlarmInfo as text", R"({"AlarmInfo":"MotionAlarmOn"})", std::nullopt, false, 0, "Empty alarm name, data: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture per row, so a row's message is looked for only among the lines of its
        // own call.
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        // Records pile up across rows, so each row compares against the count it started with.
        const std::size_t before = fixture.receiver->records().size();
        uniview::AlarmProcessor(fixture.agent.get()).process(row.body);
        const auto records = fixture.receiver->records();
        if (!row.typeId) {
            EXPECT_EQ(records.size(), before);
        } else {
            ASSERT_EQ(records.size(), before + 1);
            const auto* packet = std::get_if<ReceivedEventPacket>(&records.back());
            ASSERT_NE(packet, nullptr);
            ASSERT_EQ(packet->items.size(), 1u);
            EXPECT_EQ(packet->items[0].typeId, *row.typeId);
            EXPECT_EQ(packet->items[0].isActive, row.isActive);
            // A camera time stamp marks the packet with flags 1.
            if (row.timestampUs != 0) {
                EXPECT_EQ(packet->timestampUs, row.timestampUs);
                EXPECT_EQ(packet->flags, 1);
            } else {
                EXPECT_GE(packet->timestampUs, serverNowUs);
                EXPECT_EQ(packet->flags, 0);
            }
        }
        if (row.message) {
            // filter() matches the message as part of a line. On failure every captured line is
            // printed.
            EXPECT_FALSE(capture.logger().texts().filter(row.message).isEmpty())
                << capture.logger().texts().join('\n').toStdString();
        }
    }

    // A new selection replaces the needed types, and no selection needs none.
    const auto typeIdsOfPackets = [&](const std::vector<std::string>& bodies) {
        const std::size_t before = fixture.receiver->records().size();
        for (const std::string& body : bodies)
            uniview::AlarmProcessor(fixture.agent.get()).process(body);
        std::vector<std::string> typeIds;
        const auto records = fixture.receiver->records();
        for (std::size_t i = before; i < records.size(); ++i) {
            const auto* packet = std::get_if<ReceivedEventPacket>(&records[i]);
            typeIds.push_back(packet && packet->items.size() == 1 ? packet->items[0].typeId : "?");
        }
        return typeIds;
    };
    const std::vector<std::string> motionAndLine = {R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn"}})",
                                                    R"({"AlarmInfo":{"AlarmType":"LineDetectorCrossed"}})"};
    // Each selection replaces the previous one rather than adding to it, so Motion is dropped
    // here.
    fixture.select({"vorn.uniview.LineCrossed"});
    EXPECT_EQ(typeIdsOfPackets(motionAndLine), std::vector<std::string>{"vorn.uniview.LineCrossed"});
    fixture.selectNothing();
    EXPECT_EQ(typeIdsOfPackets(motionAndLine), std::vector<std::string>{});
    fixture.select({"vorn.uniview.Motion"});
    EXPECT_EQ(typeIdsOfPackets(motionAndLine), std::vector<std::string>{"vorn.uniview.Motion"});

    // Without a receiver the packet is dropped.
    fixture.agent->attachReceiver(nullptr);
    // Nothing is left to check on the receiver. The call only has to return.
    uniview::AlarmProcessor(fixture.agent.get()).process(R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn"}})");
}

TEST(AlarmProcessor, AnAlarmBeyondTheBudgetOfItsSizeIsRefusedOnOneLineAndCostsAtMostTheBudget)
{
    AgentFixture fixture;
    fixture.createAgent();
    fixture.select({"vorn.uniview.Motion"});
    const std::string alarm = R"({"AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":5}})";
    // A body padded by tinyValuesPush up to HttpStreamSocketServer::kMaxRequestBodySize, the
    // largest push the receiver takes.
    const std::string body = tinyValuesPush(R"("AlarmInfo":{"AlarmType":"MotionAlarmOn","TimeStamp":5})",
                                            vorn::network::http::HttpStreamSocketServer::kMaxRequestBodySize);

    vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
    // Counts the allocations between its construction and stop(). The peak must stay within the
    // budget InputBudget gives for this body's size.
    vorn::testing::MemoryCount count;
    EXPECT_EQ(uniview::AlarmProcessor(fixture.agent.get()).process(body), uniview::PushAnswer::refused);
    count.stop();
    EXPECT_TRUE(fixture.receiver->records().empty());
    EXPECT_LE(count.peakBytes(), vorn::utils::InputBudget::forInput(body.size()).maxBytes());
    const QStringList lines = capture.logger().texts();
    // The refusal is reported once, not once per step of the read.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("JSON parsing failed - JSON parse error at offset ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(": memory beyond its budget of ")) << lines[0].toStdString();
    EXPECT_LT(lines[0].size(), 2048); // The body quoted, cut at 1 KiB.

    // The camera's ordinary alarm still gives its event.
    EXPECT_EQ(uniview::AlarmProcessor(fixture.agent.get()).process(alarm), uniview::PushAnswer::ok);
    EXPECT_EQ(fixture.receiver->records().size(), 1u);
    // Comes after every check, so the other checks still run on a build that does not count
    // allocations. Only the outcome is then marked skipped, because the peak figure means nothing
    // there.
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace hornbeam_test
