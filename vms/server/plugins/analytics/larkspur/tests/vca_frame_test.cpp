/*
 * Checks the camera's frame format from both sides: parseVcaPacket() on a receive buffer,
 * parseChunkedPayload() on a bare payload, the stepwise VcaFrameReader, and serializePacket()
 * against the fake camera's own reader. Most tests are tables: each row builds bytes with the wire
 * helpers and gives the expected status, command, JSON dump, bytes left in the buffer and the log
 * lines captured. The memory tests meter allocations around a single parse and hold them to the
 * input budget or to a fraction of the frame limit. The stepping test compares each step's work
 * with its bounds and the stepped result with a one-shot parse of the same frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include <QtCore/QStringList>

#include <vorn/testing/memory_count.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/log/log_capture.h>

#include <fake_zodivadad_camera/vca_wire.h>

#include <vorn/vms_server_plugins/analytics/zodivadad/vca_command.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/vca_frame.h>

#include "larkspur_test_support.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using Json = vorn::kit::detail::json11::Json;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;
namespace wire = vorn::testing::vca_wire;

// Any parse error is ignored. Comparing dumps of parsed text with the result's dump matches JSON
// by value, not by spacing; "null" stands for the empty json of rows that carry none.
Json parsed(const std::string& text)
{
    std::string error;
    return Json::parse(text, error);
}

// Each row is one buffer handed to the reader once; `log` is the start of the one line written at levels
// up to 6, if any.
TEST(VcaFrameReader, Table)
{
    const std::string object = R"({"event":1,"alarm":1})";
    const std::string alarm = wire::frame(wire::kVcaAlarmCommand, wire::jsonChunk(object));
    const std::string face = wire::frame(wire::kFaceCommand, wire::jsonChunk(object) + wire::imageChunk("JPEG"));
    // Command 257 with a wrong checksum and a 2-byte payload makes 18 bytes in all. Its rows
    // expect 17 bytes left while waiting, and all 18 left when the CRC fails.
    const std::string badCrc = wire::frame(wire::FrameHeader().withCommand(257).withChecksum(1), "{}");
    const auto header = [] { return wire::FrameHeader(); };
    const std::string none = "null";

    const struct
    {
        const char* name;
        std::string bytes;
        ParseStatus status;
        std::uint16_t command;
        std::string json; //< Dump of the result's json.
        std::size_t left; //< Bytes left in the buffer.
        // The capacity the parser must have reserved: 16 for a header, or the whole frame once a
        // read header gives its size.
        std::size_t minCapacity;
        QString log;
    } rows[] = {
        // clang-format off
        {"empty buffer", "", ParseStatus::needMoreData, kNoVcaCommand, none, 0, 16, {}},
        {"15 bytes", alarm.substr(0, 15), ParseStatus::needMoreData, kNoVcaCommand, none, 15, 16, {}},
        {"header, payload pending", alarm.substr(0, 16), ParseStatus::needMoreData, kNoVcaCommand, none, 16,
            alarm.size(), {}},
        {"all but the last byte", alarm.substr(0, alarm.size() - 1), ParseStatus::needMoreData, kNoVcaCommand, none,
            alarm.size() - 1, alarm.size(), {}},
        {"size at the limit waits", wire::frame(header().withPayloadSize(kMaxVcaPayloadSize), ""),
            ParseStatus::needMoreData, kNoVcaCommand, none, 16, 16 + kMaxVcaPayloadSize, {}},
        {"size past the limit", wire::frame(header().withPayloadSize(kMaxVcaPayloadSize + 1), ""),
            ParseStatus::error, kNoVcaCommand, none, 16, 0, "Parse failed: Data size too big"},
        {"size near 4 GiB", wire::frame(header().withPayloadSize(UINT32_MAX), ""),
            ParseStatus::error, kNoVcaCommand, none, 16, 0, "Parse failed: Data size too big"},
        {"bad magic, header only", wire::frame(header().withMagic(0x20200612), ""),
            ParseStatus::error, kNoVcaCommand, none, 16, 0, "Parse failed: Invalid magic"},
        {"bad CRC waits for the payload", badCrc.substr(0, 17), ParseStatus::needMoreData, kNoVcaCommand, none,
            17, 18, {}},
        {"bad CRC", badCrc, ParseStatus::error, kNoVcaCommand, none, 18, 0, "Parse failed: Invalid crc16"},
        {"register reply", wire::frame(1, R"({"result":401})"), ParseStatus::ok, kRegister, R"({"result":401})",
            0, 0, {}},
        {"version 1", wire::frame(257, object, 1), ParseStatus::ok, kVcaCount, object, 0, 0, {}},
        {"version 3", wire::frame(259, object, 3), ParseStatus::ok, kRegionalCount, object, 0, 0,
            "Warning: unexpected protocol version 3"},
        {"version 0", wire::frame(769, object, 0), ParseStatus::ok, kBasicAlarm, object, 0, 0,
            "Warning: unexpected protocol version 0"},
        {"radar", wire::frame(784, object), ParseStatus::ok, kRadar, object, 0, 0, {}},
        {"two frames: the first", wire::frame(769, object) + alarm, ParseStatus::ok, kBasicAlarm, object,
            alarm.size(), 0, {}},
        {"invalid JSON stays", wire::frame(257, R"({"a":)"), ParseStatus::error, kNoVcaCommand, none, 16 + 5, 0,
            R"(Parse failed: Invalid json: {"a":. Error: )"},
        {"array for an object command", wire::frame(769, "[1]"), ParseStatus::error, kNoVcaCommand, none, 16 + 3,
            0, "Parse failed: Invalid json: [1]. Error: "},
        {"undefined command", wire::frame(300, "anything"), ParseStatus::ok, 300, none, 0, 0,
            "Undefined command code 300"},
        {"chunked alarm", alarm, ParseStatus::ok, kVcaAlarm, "[" + object + "]", 0, 0, {}},
        {"chunked face with image", face, ParseStatus::ok, kFace, "[" + object + "]", 0, 0, "Got image data"},
        // clang-format on
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(Level::verbose);
        // Each row starts with a fresh buffer holding only its bytes; nullptr stands for no owning
        // channel.
        BasicBuffer<char> buffer(row.bytes.data(), row.bytes.size());
        const VcaParseResult result = parseVcaPacket(&buffer, nullptr);

        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.command, row.command);
        EXPECT_EQ(result.json.dump(), parsed(row.json).dump());
        // Only a face frame in this table carries an image chunk, so every other row must give an
        // empty image.
        EXPECT_EQ(result.image.toStdString(), row.command == kFace ? "JPEG" : "");
        EXPECT_EQ(buffer.size(), row.left);
        // What is left is always the tail of the input. For "two frames" that is the whole second
        // frame, and for an error it is the entire frame.
        EXPECT_EQ(buffer.view(), std::string_view(row.bytes).substr(row.bytes.size() - row.left));
        EXPECT_GE(buffer.capacity(), row.minCapacity);

        const QStringList logs = capture.logger().texts();
        // Rows with an empty log expect no line at all, which also catches stray warnings.
        ASSERT_EQ(logs.size(), row.log.isEmpty() ? 0 : 1) << logs.join(" | ").toStdString();
        if (!row.log.isEmpty()) {
            EXPECT_TRUE(logs[0].startsWith(row.log)) << logs[0].toStdString();
        }
    }
}

// `logs` are the starts of the lines written, in order.
TEST(VcaFrameReader, WarnsOfAnUnexpectedVersionBeforeTheSizeCheck)
{
    const struct
    {
        const char* name;
        std::string bytes;
        ParseStatus status;
        QStringList logs;
    } rows[] = {
        {"payload pending",
         wire::frame(wire::FrameHeader().withVersion(3).withPayloadSize(10), ""),
         ParseStatus::needMoreData,
         {"Warning: unexpected protocol version 3"}},
        {"size past the limit",
         wire::frame(wire::FrameHeader().withVersion(3).withPayloadSize(kMaxVcaPayloadSize + 1), ""),
         ParseStatus::error,
         {"Warning: unexpected protocol version 3", "Parse failed: Data size too big"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(Level::verbose);
        BasicBuffer<char> buffer(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(parseVcaPacket(&buffer, nullptr).status, row.status);
        EXPECT_EQ(capture.logger().texts(), row.logs);
    }
}

TEST(VcaChunkedPayload, Table)
{
    const std::string object = R"({"event":1,"alarm":1})";
    const std::string first = wire::jsonChunk(object); // 26 bytes
    const std::string none = "null";
    const std::string one = "[" + object + "]";
    // The most objects a frame gives, and what a frame of one more object gives.
    std::string bound;
    std::string objects = "[";
    // bound is kMaxVcaObjectsPerFrame chunks of 26 bytes each, and objects is the array they parse
    // to.
    for (std::size_t i = 0; i < kMaxVcaObjectsPerFrame; ++i) {
        bound += first;
        objects += (i == 0 ? "" : ",") + object;
    }
    objects += "]";

    // From the rows: a chunk header is 5 bytes. A chunk whose length runs up to 5 bytes past the
    // payload's end is skipped without a log. From 6 bytes on, the whole result becomes null, an
    // image read earlier included; for example, 26 + 5 + 8 = 39 against a buffer of 33. A bad JSON
    // chunk stops the parse but keeps the objects before it. Past the bound, the drop starts at
    // 256 × 26 = 6656, and the 35 bytes are one 26-byte chunk plus the 9-byte image chunk.
    const struct
    {
        const char* name;
        std::string payload;
        std::string json; //< Dump of the result's json.
        std::string image;
        QStringList logs;
    } rows[] = {
        // clang-format off
        {"empty payload", "", "[]", "", {}},
        {"exactly 5 bytes", wire::chunk(0, 0, ""), "[]", "", {}},
        {"one object", first, one, "", {}},
        {"two objects", first + wire::jsonChunk("{}"), "[" + object + ",{}]", "", {}},
        {"two images: the second", wire::imageChunk("one") + first + wire::imageChunk("two", 7), one, "two",
            {"Got image data", "Got image data"}},
        {"trailing chunk header is not read", first + wire::chunk(0, 0, ""), one, "", {}},
        {"overruns by 1", first + wire::chunk(0, 3, "{}"), one, "", {}},
        {"overruns by 5", first + wire::chunk(0, 7, "{}"), one, "", {}},
        {"overruns by 6", first + wire::chunk(0, 8, "{}"), none, "",
            {"Parse failed: unexpected size of data: 8 (index = 26, buffer size = 33)"}},
        {"overrun drops an image read before", wire::imageChunk("JPEG") + wire::chunk(1, 100, "x"), none, "",
            {"Got image data", "Parse failed: unexpected size of data: 100 (index = 9, buffer size = 15)"}},
        {"negative length", first + wire::chunk(0, -6, "{}{}{}"), none, "",
            {"Parse failed: unexpected size of data: -6 (index = 26, buffer size = 37)"}},
        {"most negative length", wire::chunk(0, INT32_MIN, "{}"), none, "",
            {"Parse failed: unexpected size of data: -2147483648 (index = 0, buffer size = 7)"}},
        {"largest length", first + wire::chunk(1, INT32_MAX, "{}"), none, "",
            {"Parse failed: unexpected size of data: 2147483647 (index = 26, buffer size = 33)"}},
        {"invalid JSON chunk keeps what came before", first + wire::jsonChunk("[2]") + first, one, "",
            {"Parse failed: Invalid json in array: [2]. Error: "}},
        {"unparsable JSON chunk", wire::jsonChunk("{"), "[]", "", {"Parse failed: Invalid json in array: {. Error: J"}},
        {"objects at the bound", bound + wire::imageChunk("JPEG"), objects, "JPEG", {"Got image data"}},
        {"one object past the bound: it and the rest are dropped", bound + first + wire::imageChunk("JPEG"), objects,
            "", {"Frame holds more than 256 JSON objects; the 35 bytes from index 6656 on are dropped"}},
        // clang-format on
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture capture(Level::verbose);
        // Takes the payload alone, without a frame header.
        const VcaChunkedPayload result = parseChunkedPayload(row.payload, nullptr);

        EXPECT_EQ(result.json.dump(), parsed(row.json).dump());
        EXPECT_EQ(result.image.toStdString(), row.image);
        const QStringList logs = capture.logger().texts();
        ASSERT_EQ(logs.size(), row.logs.size()) << logs.join(" | ").toStdString();
        // Log lines are compared by prefix, so the parser's error text after "Error: " may vary.
        for (int i = 0; i < logs.size(); ++i)
            EXPECT_TRUE(logs[i].startsWith(row.logs[i])) << logs[i].toStdString();
    }
}

TEST(VcaFrameReader, AFrameBeyondTheBudgetOfItsSizeCostsAtMostTheBudget)
{
    // Filled so that this JSON inside one chunk comes to exactly the payload limit.
    const std::string tiny = larkspur_test::tinyValuesJson(kMaxVcaPayloadSize - wire::jsonChunk("").size());
    // Texts that each fit the budget of their own size, but not all of them that of their frame.
    const std::string small = wire::jsonChunk(larkspur_test::tinyValuesJson(30000));
    std::string smallTexts;
    // As many 30000-value chunks as fit in the limit, each within its own budget but together more
    // than the frame's.
    while (smallTexts.size() + small.size() <= kMaxVcaPayloadSize)
        smallTexts += small;

    const struct
    {
        const char* name;
        std::string bytes;
        ParseStatus status;
        QString log;
    } rows[] = {
        {"one object of tiny values", wire::frame(kBasicAlarm, tiny), ParseStatus::error,
         "Parse failed: Invalid json: {\"a\":[0,0,"},
        {"one chunk of tiny values", wire::frame(wire::kVcaAlarmCommand, wire::jsonChunk(tiny)), ParseStatus::ok,
         "Parse failed: Invalid json in array: {\"a\":[0,0,"},
        {"many chunks of tiny values", wire::frame(wire::kVcaAlarmCommand, smallTexts), ParseStatus::ok,
         "Parse failed: Invalid json in array: {\"a\":[0,0,"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BasicBuffer<char> buffer(row.bytes.data(), row.bytes.size());
        LogCapture capture(Level::debug);
        // Allocations are counted only around the parse, not around building the buffer or the
        // test rows.
        vorn::testing::MemoryCount count;
        const VcaParseResult result = parseVcaPacket(&buffer, nullptr);
        count.stop();

        EXPECT_EQ(result.status, row.status);
        // However the budget is exceeded, the peak stays within the budget for a payload of the
        // frame limit.
        EXPECT_LE(count.peakBytes(), vorn::utils::InputBudget::forInput(kMaxVcaPayloadSize).maxBytes());
        const QStringList logs = capture.logger().texts();
        ASSERT_EQ(logs.size(), 1) << logs.join(" | ").toStdString();
        EXPECT_TRUE(logs[0].startsWith(row.log)) << logs[0].toStdString();
        EXPECT_TRUE(logs[0].contains(": memory beyond its budget of ")) << logs[0].toStdString();
        EXPECT_LT(logs[0].size(), 2048); // The text quoted, cut at 1 KiB.
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

// A payload of the frame limit cut into the least a JSON chunk can be ("{}" behind its 5 header bytes) holds
// 1.2 million objects, each an event packet for the server. The reader parses the first of them up to the
// bound, at a cost far below the payload's own size, whatever the rest holds.
TEST(VcaChunkedPayload, TheLargestPayloadOfTinyObjectsCostsOnlyTheBound)
{
    // Seven bytes: a 5-byte chunk header and "{}".
    const std::string tiny = wire::jsonChunk("{}");
    std::string payload;
    payload.reserve(kMaxVcaPayloadSize);
    while (payload.size() + tiny.size() <= kMaxVcaPayloadSize)
        payload += tiny;

    LogCapture capture(Level::debug);
    vorn::testing::MemoryCount meter;
    const VcaChunkedPayload result = parseChunkedPayload(payload, nullptr);
    meter.stop();

    // Only the bound's worth of objects is parsed; the single log line is the one reporting the
    // dropped rest.
    EXPECT_EQ(result.json.array_items().size(), kMaxVcaObjectsPerFrame);
    EXPECT_EQ(capture.logger().texts().size(), 1);
    // At most an eighth of the payload's size is handed out, so the dropped objects cost nothing.
    EXPECT_LE(meter.handedOutBytes(), kMaxVcaPayloadSize / 8);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(VcaFrameReader, TakesFramesOneByOneAsBytesArrive)
{
    const std::string count = wire::frame(wire::kVcaCountCommand, R"({"event":0,"number":7})");
    const std::string face = wire::frame(wire::kFaceCommand, wire::jsonChunk(R"({"face_data":[]})"));
    const std::string stream = count + face;

    // Byte by byte, as the slowest camera would send it: a frame appears exactly when its last byte is in.
    BasicBuffer<char> buffer;
    std::vector<std::uint16_t> commands;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        // One byte per call, so every frame's completion is detected at its exact last byte.
        buffer.append(&stream[i], 1);
        const VcaParseResult result = parseVcaPacket(&buffer, nullptr);
        ASSERT_NE(result.status, ParseStatus::error);
        if (result.status == ParseStatus::ok) {
            commands.push_back(result.command);
            // A frame is reported only at its final byte: the end of the count frame or the end of
            // the whole stream.
            EXPECT_TRUE(i + 1 == count.size() || i + 1 == stream.size()) << i;
        }
    }
    EXPECT_EQ(commands, (std::vector<std::uint16_t>{kVcaCount, kFace}));
    EXPECT_TRUE(buffer.empty());

    // Both at once: two calls, no read in between.
    buffer.append(stream);
    EXPECT_EQ(parseVcaPacket(&buffer, nullptr).command, kVcaCount);
    EXPECT_EQ(parseVcaPacket(&buffer, nullptr).command, kFace);
    EXPECT_EQ(parseVcaPacket(&buffer, nullptr).status, ParseStatus::needMoreData);
}

// The reader takes a large frame in steps of bounded work: the room for it, its CRC, its JSON, the copy of its
// image each in parts, so that a channel's turn holds its thread for a step at a time. It gives what
// parseVcaPacket() gives.
TEST(VcaFrameReader, ReadsALargeFrameInStepsOfBoundedWork)
{
    // A step's part takes about 0.1 ms of a core: the table below holds the reader to its parts. A turn is
    // about 0.2 ms and ends after the step that passes it, so a step of far more than 0.1 ms breaks the
    // thread's 1 ms: counted in bytes, a CRC step covers 256 KiB at most, an image step copies 512 KiB.
    constexpr std::size_t kMostCrcBytesAStep = 256 * 1024;
    constexpr std::size_t kMostCopyBytesAStep = 512 * 1024;
    static_assert(VcaFrameReader::kCrcStepBytes <= 256 * 1024);
    static_assert(VcaFrameReader::kJsonStepWork <= 64 * 1024);
    static_assert(VcaFrameReader::kCopyStepBytes <= 512 * 1024);
    static_assert(VcaFrameReader::kHeaderStepReserveBytes <= 512 * 1024);

    std::string list = R"({"event":1,"list":[)";
    while (list.size() + 8 < kMaxVcaPayloadSize)
        list += "10000,";
    list += "1]}";
    const std::string chunkedJson = wire::jsonChunk(R"({"event":4})");
    const std::string image(kMaxVcaPayloadSize - chunkedJson.size() - kVcaChunkHeaderSize, 'J');
    // Payload bytes split by the CRC step size, the least number of steps the CRC alone can take.
    const std::size_t crcSteps = kMaxVcaPayloadSize / VcaFrameReader::kCrcStepBytes;
    const struct
    {
        const char* name;
        std::string frame;
        std::size_t minSteps;
        std::size_t imageBytes;
    } rows[] = {
        {"a command whose payload is not read", wire::frame(300, std::string(kMaxVcaPayloadSize, 'x')), crcSteps, 0},
        {"one JSON object", wire::frame(wire::kBasicAlarmCommand, list),
         crcSteps + list.size() / VcaFrameReader::kJsonStepWork, 0},
        {"an image", wire::frame(wire::kFaceCommand, chunkedJson + wire::imageChunk(image)),
         crcSteps + image.size() / VcaFrameReader::kCopyStepBytes, image.size()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BasicBuffer<char> buffer;
        buffer.append(row.frame.data(), row.frame.size());
        VcaParseResult stepped;
        // Starts at 1 because the loop counts only the steps that return false; the final step
        // returning true is the one more.
        std::size_t steps = 1;
        VcaFrameReader::StepBytes total;
        VcaFrameReader::StepBytes most;
        {
            VcaFrameReader reader(&buffer, nullptr);
            const auto count = [&] {
                const VcaFrameReader::StepBytes last = reader.lastStepBytesForTests();
                total.checksummed += last.checksummed;
                total.copied += last.copied;
                most.checksummed = std::max(most.checksummed, last.checksummed);
                most.copied = std::max(most.copied, last.copied);
            };
            // step() returns true once the frame is finished; each step's byte counts are added
            // after it.
            for (; !reader.step(); ++steps)
                count();
            count();
            EXPECT_EQ(reader.frameSize(), row.frame.size());
            stepped = reader.result();
        }
        EXPECT_GE(steps, row.minSteps);
        EXPECT_TRUE(buffer.empty());
        // Every byte is checked and copied once, and no step does more of either than its bound.
        EXPECT_EQ(total.checksummed, row.frame.size() - kVcaHeaderSize);
        EXPECT_EQ(total.copied, row.imageBytes);
        EXPECT_LE(most.checksummed, kMostCrcBytesAStep);
        EXPECT_LE(most.copied, kMostCopyBytesAStep);

        BasicBuffer<char> whole;
        whole.append(row.frame.data(), row.frame.size());
        // The same frame parsed in one call must give the same status, command, json and image as
        // the stepped reader.
        const VcaParseResult expected = parseVcaPacket(&whole, nullptr);
        ASSERT_EQ(stepped.status, ParseStatus::ok);
        EXPECT_EQ(stepped.status, expected.status);
        EXPECT_EQ(stepped.command, expected.command);
        EXPECT_TRUE(stepped.json == expected.json);
        EXPECT_EQ(stepped.image, expected.image);
    }

    // The room for the rest of a large frame is a step of its own; a small one goes with the header.
    const std::string largest = wire::frame(wire::kBasicAlarmCommand, list);
    BasicBuffer<char> buffer;
    buffer.append(largest.data(), kVcaHeaderSize);
    {
        VcaFrameReader reader(&buffer, nullptr);
        // From a bare header of a large frame, the first step does not yet reserve room for the
        // rest.
        EXPECT_FALSE(reader.step());
        EXPECT_LT(buffer.capacity(), largest.size());
        // The second step is the reservation itself, and ends the frame as needMoreData with room
        // for the whole frame.
        EXPECT_TRUE(reader.step());
        EXPECT_EQ(reader.result().status, ParseStatus::needMoreData);
        EXPECT_GE(buffer.capacity(), largest.size());
    }
    const std::string small = wire::frame(wire::kBasicAlarmCommand, R"({"event":1})");
    BasicBuffer<char> smallBuffer;
    smallBuffer.append(small.data(), kVcaHeaderSize);
    VcaFrameReader reader(&smallBuffer, nullptr);
    // For a small frame the reservation comes with the header in the first step.
    EXPECT_TRUE(reader.step());
    EXPECT_EQ(reader.result().status, ParseStatus::needMoreData);
    EXPECT_GE(smallBuffer.capacity(), small.size());
}

TEST(VcaFrameWriter, WritesWhatTheCameraReads)
{
    const Json request = Json::object{{"vcaalarm", "1"}, {"user", "admin"}, {"streamid", 0}};
    const std::string text = request.dump();
    const BasicBuffer<char> frame = serializePacket(kRegister, request);

    // A 16-byte header followed by the JSON text itself as the payload, without chunks.
    ASSERT_EQ(frame.size(), 16 + text.size());
    EXPECT_EQ(frame.view().substr(0, 6), std::string_view("\x20\x20\x06\x02\x00\x01", 6));
    // The size field is big-endian: three zero bytes, then the length, since this text is under
    // 256 bytes.
    EXPECT_EQ(frame.view().substr(8, 4), std::string("\0\0\0", 3) + static_cast<char>(text.size()));
    EXPECT_EQ(frame.view().substr(12, 4), std::string_view("\0\0\0\x02", 4));

    std::string bytes = frame.toStdString();
    wire::Frame read;
    ASSERT_EQ(wire::readFrame(&bytes, &read), wire::ReadStatus::frame); // Checks the CRC with its own code.
    EXPECT_EQ(read.command, 1);
    // The writer sets version 2, which the reader table accepts without a warning.
    EXPECT_EQ(read.version, 2u);
    EXPECT_EQ(read.payload, text);
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
