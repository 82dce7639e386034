#include <vorn/vms_server_plugins/analytics/uniview/structure_processor.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <vorn/kit/json.h>
#include <vorn/kit/json_parser.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/testing/memory_count.h>
#include <vorn/testing/wait_until.h>
#include <vorn/utils/assert.h>
#include <vorn/utils/base64.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/log/detail/level_reducer.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/utils/monotonic_time.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/utils/settings.h>

#include "agent_test_support.h"

namespace hornbeam_test {
namespace {

using vorn::vms_server::ReceivedBestShot;
using vorn::vms_server::ReceivedObjectPacket;

const std::string kPicture = std::string("\xFF\xD8\xFF\xE0 jpeg bytes \x00\x01", 18);

std::string facePush(int faceId, int picIndex, const std::string& imageList,
                     const std::string& timeStamp = "1700000000", const std::string& listKey = "FaceInfoList",
                     const std::string& idKey = "FaceID")
{
    return R"({"TimeStamp":)" + timeStamp + R"(,"StructureInfo":{"ImageNum":1,"ImageInfoList":[)" + imageList +
           R"(],"ObjInfo":{")" + listKey + R"(":[{")" + idKey + R"(":)" + std::to_string(faceId) +
           R"(,"SmallPicAttachIndex":)" + std::to_string(picIndex) +
           R"(,"Position":"1000,2000;3000,5000","AttributeInfo":{"Gender":1}}]}}})";
}

std::string picture(int index)
{
    return R"({"Index":)" + std::to_string(index) + R"(,"Data":")" + vorn::utils::toBase64(kPicture) + R"("})";
}

class StructureProcessorTest : public ::testing::Test
{
protected:
    StructureProcessorTest()
    {
        fixture.createAgent();
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
    }

    /** The packets of one push as the server receives them, and how the receiver answers the push. */
    std::vector<vorn::vms_server::ReceivedRecord> process(const std::string& body,
                                                          uniview::PushAnswer* answer = nullptr)
    {
        uniview::MetadataPackets packets;
        const uniview::PushAnswer given = processor->process(body, &packets);
        if (answer)
            *answer = given;
        return received(packets);
    }

    /** The packets of objects with their pictures as the server receives them. */
    std::vector<vorn::vms_server::ReceivedRecord> send(std::vector<uniview::Object> objects,
                                                       std::map<int, uniview::ImageInfo> images = {})
    {
        return received(processor->sendObjects(std::move(objects), std::move(images), std::nullopt));
    }

    static std::vector<vorn::vms_server::ReceivedRecord> received(const uniview::MetadataPackets& packets)
    {
        const auto receiver = vorn::sdk::makePtr<vorn::vms_server::MetadataReceiver>();
        for (const auto& packet : packets)
            receiver->receiveMetadata(packet.get());
        return receiver->records();
    }

    AgentFixture fixture;
    std::unique_ptr<uniview::StructureProcessor> processor;
};

template <class T>
const T* as(const vorn::vms_server::ReceivedRecord& record)
{
    return std::get_if<T>(&record);
}

TEST_F(StructureProcessorTest, FaceWithPictureGivesObjectThenBestShotOnce)
{
    const auto packets = process(facePush(12, 1, picture(1)));
    ASSERT_EQ(packets.size(), 2u);
    const auto* objects = as<ReceivedObjectPacket>(packets[0]);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->timestampUs, 1'700'000'000'000'000);
    EXPECT_EQ(objects->flags, 1);
    EXPECT_EQ(objects->durationUs, 500'000);
    ASSERT_EQ(objects->items.size(), 1u);
    EXPECT_EQ(objects->items[0].typeId, "vorn.uniview.Face");
    const vorn::sdk::Uuid trackId = objects->items[0].trackId;
    EXPECT_FALSE(trackId.isNull());
    ASSERT_FALSE(objects->items[0].attributes.empty());
    EXPECT_EQ(objects->items[0].attributes[0].value, "Man");

    const auto* bestShot = as<ReceivedBestShot>(packets[1]);
    ASSERT_TRUE(bestShot);
    EXPECT_EQ(bestShot->trackId, trackId);
    EXPECT_EQ(bestShot->timestampUs, 1'700'000'000'000'000);
    EXPECT_EQ(bestShot->flags, 1);
    EXPECT_EQ(bestShot->imageFormat, "image/jpeg");
    EXPECT_EQ(bestShot->imageData, kPicture);
    EXPECT_NEAR(bestShot->boundingBox.x, 0.1, 1e-6);
    EXPECT_NEAR(bestShot->boundingBox.height, 0.3, 1e-6);

    // The same face again: same track, no second best shot. A person with the same id: another track.
    const auto again = process(facePush(12, 1, picture(1)));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(as<ReceivedObjectPacket>(again[0])->items[0].trackId, trackId);
    const auto person = process(facePush(12, 1, picture(1), "5", "PersonInfoList", "PersonID"));
    ASSERT_EQ(person.size(), 2u);
    EXPECT_NE(as<ReceivedObjectPacket>(person[0])->items[0].trackId, trackId);
}

TEST_F(StructureProcessorTest, PushesToPacketsAndBestShots)
{
    struct Row
    {
        const char* name;
        std::string body;
        std::size_t objectPackets;
        std::size_t bestShots;
        const char* message = nullptr;
    };
    const std::vector<Row> rows = {
        {"picture by URL", facePush(1, 1, R"({"Index":1,"URL":"http://camera/pic/1.jpg"})"), 1, 1},
        {"picture of another index", facePush(2, 1, picture(2)), 1, 0},
        {"invalid Base64: no best shot", facePush(3, 1, R"({"Index":1,"Data":"@@not base64@@"})"), 1, 0,
         "is not Base64"},
        {"no objects", R"({"StructureInfo":{"ObjInfo":{}}})", 0, 0},
        {"ObjInfo as text", R"({"StructureInfo":{"ObjInfo":"x"}})", 0, 0},
        {"no StructureInfo", R"({"TimeStamp":5})", 0, 0, "StructureInfo node not found"},
        {"not JSON", R"({"StructureInfo":)", 0, 0, "JSON parsing failed - "},
        {"object list item not an object", R"({"StructureInfo":{"ObjInfo":{"FaceInfoList":[5]}}})", 0, 0,
         "Invalid Json - object expected for type vorn.uniview.Face"},
        {"image count differs",
         R"({"StructureInfo":{"ImageNum":2,"ImageInfoList":[)" + picture(7) + R"(],"ObjInfo":{}}})", 0, 0,
         "Expected 2 images, got 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        vorn::utils::AssertionCapture assertions(false);
        const auto packets = process(row.body);
        std::size_t objectPackets = 0;
        std::size_t bestShots = 0;
        for (const auto& packet : packets) {
            objectPackets += as<ReceivedObjectPacket>(packet) ? 1 : 0;
            bestShots += as<ReceivedBestShot>(packet) ? 1 : 0;
        }
        EXPECT_EQ(objectPackets, row.objectPackets);
        EXPECT_EQ(bestShots, row.bestShots);
        if (row.message) {
            EXPECT_FALSE(capture.logger().texts().filter(row.message).isEmpty())
                << capture.logger().texts().join('\n').toStdString();
        }
    }
    // The face whose picture came with another index gets its best shot when picture 1 comes.
    const auto later = process(facePush(2, 1, picture(1)));
    EXPECT_EQ(later.size(), 2u);
}

TEST_F(StructureProcessorTest, RepeatedBadPushesCostABoundedNumberOfErrorLines)
{
    // Anyone who reaches the receiver can post: 150 pushes without "StructureInfo" and 150 whose "ObjInfo"
    // is no object give each report at most the limiter's count within its window, not 150.
    const vorn::utils::FakeMonotonicTime clock(std::chrono::hours(1000)); // one window, a new one
    ASSERT_TRUE(vorn::utils::log::detail::LevelReducer::s_isEnabled);
    const int limit = vorn::utils::ini().logSimilarMessagesLimit();
    ASSERT_LT(limit, 150);
    for (const char* body : {R"({"TimeStamp":5})", R"({"StructureInfo":{"ObjInfo":"x"}})"}) {
        SCOPED_TRACE(body);
        vorn::utils::AssertionCapture assertions(false);
        for (int i = 0; i < 150; ++i)
            process(body);
        EXPECT_EQ(assertions.reports().size(), limit);
        EXPECT_TRUE(assertions.reports().last().startsWith("TOO MANY SIMILAR MESSAGES: ASSERTION FAILED: "));
    }
}

TEST_F(StructureProcessorTest, APushBeyondTheBudgetOfItsSizeIsRefusedOnOneLineAndCostsAtMostTheBudget)
{
    const std::string body =
        tinyValuesPush(R"("TimeStamp":5,"StructureInfo":{"ObjInfo":{"FaceInfoList":[{"FaceID":1}]}})",
                       vorn::network::http::HttpStreamSocketServer::kMaxRequestBodySize);
    vorn::utils::log::LogCapture capture(vorn::utils::log::Level::debug);
    uniview::PushAnswer answer = uniview::PushAnswer::ok;
    vorn::testing::MemoryCount count;
    EXPECT_TRUE(process(body, &answer).empty());
    count.stop();
    EXPECT_EQ(answer, uniview::PushAnswer::refused);
    EXPECT_EQ(processor->trackCount(), 0u);
    EXPECT_LE(count.peakBytes(), vorn::utils::InputBudget::forInput(body.size()).maxBytes());
    const QStringList lines = capture.logger().texts();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(": memory beyond its budget of ")) << lines[0].toStdString();
    EXPECT_LT(lines[0].size(), 2048); // The body quoted, cut at 1 KiB.

    // The camera's ordinary push keeps its object and best shot.
    EXPECT_EQ(process(facePush(1, 1, picture(1)), &answer).size(), 2u);
    EXPECT_EQ(answer, uniview::PushAnswer::ok);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST_F(StructureProcessorTest, WithoutTimeStampTheServerClockStampsWithFlagsClear)
{
    const int64_t before = fixture.agent->serverTimeUs();
    const auto packets = process(facePush(4, 1, picture(1), R"("not a number")"));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_GE(as<ReceivedObjectPacket>(packets[0])->timestampUs, before);
    EXPECT_EQ(as<ReceivedObjectPacket>(packets[0])->flags, 0);
    EXPECT_GE(as<ReceivedBestShot>(packets[1])->timestampUs, before);
    EXPECT_EQ(as<ReceivedBestShot>(packets[1])->flags, 0);
}

TEST_F(StructureProcessorTest, TracksExpireAfterStructurePushesAndAfterSeiObjects)
{
    const vorn::utils::ScopedTimeScale fast(0.0001); // 60 s of tracks in 6 ms
    uniview::Object object;
    object.typeId = "vorn.uniview.Vehicle";
    object.id = 9;
    for (const bool sei : {false, true}) {
        SCOPED_TRACE(sei ? "SEI objects" : "structure pushes");
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        processor->sendObjects({object}, {}, std::nullopt);
        if (sei)
            processor->sweep();
        else
            process(R"({"StructureInfo":{"ObjInfo":{}}})");
        EXPECT_EQ(processor->trackCount(), 1u);
        // Wait (on the scaled clock) past the sweep interval; the track is then older than its lifetime.
        EXPECT_TRUE(vorn::testing::waitUntil([&] {
            if (sei)
                processor->sweep();
            else
                process(R"({"StructureInfo":{"ObjInfo":{}}})");
            return processor->trackCount() == 0;
        }));
        EXPECT_EQ(processor->trackCount(), 0u);
    }
}

uniview::Object face(int id, int smallPicIndex = -1)
{
    uniview::Object object;
    object.typeId = "vorn.uniview.Face";
    object.id = id;
    object.smallPicIndex = smallPicIndex;
    return object;
}

// Anyone who reaches the receiver can push objects with ids never seen before. The processor keeps at most
// kMaxTracks of them; past that the track seen longest ago goes first, as a sweep would drop it, so a real
// object that keeps coming back keeps its track through a flood of made-up ids.
TEST_F(StructureProcessorTest, PastTheTrackBoundTheTrackSeenLongestAgoGoesFirst)
{
    constexpr int kMaxTracks = static_cast<int>(uniview::kMaxTracks);
    constexpr int kWatchedId = 0;
    const std::map<int, uniview::ImageInfo> pictures = {{1, {std::nullopt, "http://camera/face.jpg", 1}}};
    // The watched face (with a picture) first, then `newIds` faces never seen before (ids from 1, without
    // pictures), the watched face coming back after every `comesBackEvery` of them (0: never). Then the first
    // new face and the watched face come once more.
    struct Row
    {
        const char* name;
        int newIds;
        int comesBackEvery;
        bool firstNewKept;
        bool watchedKept; //< else an evicted id that comes back: a new track, and a best shot again
    };
    const std::vector<Row> rows = {
        {"at the bound", kMaxTracks - 1, 0, true, true},
        {"one past the bound: the oldest goes", kMaxTracks, 0, true, false},
        {"seen again: the one seen longest ago goes, not the first made", kMaxTracks, kMaxTracks - 1, false, true},
        {"a real object through a flood", 10 * kMaxTracks, kMaxTracks / 2, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());

        const auto first = send({face(kWatchedId, 1)}, pictures);
        ASSERT_EQ(first.size(), 2u) << "the object and its best shot";
        const vorn::sdk::Uuid watchedTrack = as<ReceivedObjectPacket>(first[0])->items[0].trackId;
        const auto sendWatched = [&](bool expectKept) {
            const auto packets = send({face(kWatchedId, 1)}, pictures);
            ASSERT_EQ(packets.size(), expectKept ? 1u : 2u) << "a best shot only for a new track";
            EXPECT_EQ(as<ReceivedObjectPacket>(packets[0])->items[0].trackId == watchedTrack, expectKept);
        };

        vorn::sdk::Uuid firstNewTrack;
        std::vector<uniview::Object> batch;
        const auto flush = [&] {
            if (batch.empty())
                return;
            const auto packets = send(std::move(batch));
            batch.clear();
            if (firstNewTrack.isNull())
                firstNewTrack = as<ReceivedObjectPacket>(packets[0])->items[0].trackId;
        };
        for (int id = 1; id <= row.newIds; ++id) {
            batch.push_back(face(id));
            if (row.comesBackEvery && id % row.comesBackEvery == 0) {
                flush();
                sendWatched(true);
            }
        }
        flush();
        EXPECT_EQ(processor->trackCount(), static_cast<std::size_t>(std::min(1 + row.newIds, kMaxTracks)));

        const auto firstNew = send({face(1)});
        EXPECT_EQ(as<ReceivedObjectPacket>(firstNew[0])->items[0].trackId == firstNewTrack, row.firstNewKept);
        sendWatched(row.watchedKept);
        EXPECT_EQ(processor->trackCount(), static_cast<std::size_t>(std::min(1 + row.newIds, kMaxTracks)));
    }
}

// The log quotes a bad "Position" the way a reader of the log can trust: a line feed in it does not start
// a line of its own, and a long text is cut, with its full length given.
TEST_F(StructureProcessorTest, ABadPositionIsLoggedOnOneLineAndCut)
{
    const std::string position = R"(1,2\n)" + std::string(2000, '7'); // JSON of "1,2", a line feed, 2000 digits
    const std::size_t positionBytes = 4 + 2000;
    vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
    const auto packets =
        process(R"({"StructureInfo":{"ObjInfo":{"FaceInfoList":[{"FaceID":1,"Position":")" + position + R"("}]}}})");
    ASSERT_EQ(packets.size(), 1u) << "the face is sent all the same";

    const QString prefix = "Unexpected position format: ";
    const QStringList lines = capture.logger().texts().filter(prefix);
    ASSERT_EQ(lines.size(), 1) << capture.logger().texts().join('\n').toStdString();
    const QString& line = lines.front();
    EXPECT_FALSE(line.contains('\n')) << "the peer's line feed is escaped";
    EXPECT_TRUE(line.startsWith(prefix + "1,2\\n777")) << line.toStdString();
    const QString mark = QString("... (%1 bytes in all)").arg(positionBytes);
    EXPECT_TRUE(line.endsWith(mark)) << line.right(100).toStdString();
    // The kept bytes, the line feed's escape one longer than the byte.
    EXPECT_LE(static_cast<std::size_t>(line.size()),
              prefix.size() + vorn::log_support::PeerText::kMaxQuotedBytes + 1 + mark.size());
}

// What one push fans out into. The worst cases come at the receiver's body limit; what the processor builds
// after the parse is measured as the bytes handed out during process() beyond those of the parse alone.

constexpr std::size_t kMaxObjects = uniview::kMaxObjectsPerPush;
constexpr std::size_t kMaxPictures = uniview::kMaxPicturesPerPush;

/** `count` objects of the list key, ids from 1, each naming picture `picIndex`, each with `member` added. */
std::string objectList(const std::string& listKey, const std::string& idKey, std::size_t count, int picIndex = -1,
                       const std::string& member = "")
{
    std::string list = "\"" + listKey + "\":[";
    for (std::size_t i = 0; i < count; ++i) {
        list += (i ? ",{\"" : "{\"") + idKey + "\":" + std::to_string(i + 1) +
                ",\"SmallPicAttachIndex\":" + std::to_string(picIndex) + member + "}";
    }
    return list + "]";
}

std::string crowdPush(const std::string& lists, const std::string& imageList = "")
{
    return R"({"StructureInfo":{"ImageInfoList":[)" + imageList + R"(],"ObjInfo":{)" + lists + "}}}";
}

/** `count` pictures by URL, indexes from 1. */
std::string urlPictures(std::size_t count)
{
    std::string list;
    for (std::size_t i = 1; i <= count; ++i)
        list += (i > 1 ? "," : "") + std::string(R"({"Index":)") + std::to_string(i) + R"(,"URL":"u"})";
    return list;
}

std::size_t parseBytes(const std::string& body)
{
    const vorn::testing::MemoryCount meter;
    std::string error;
    const auto json = vorn::kit::detail::json11::Json::parse(body, error);
    return meter.handedOutBytes();
}

std::size_t countOf(const std::vector<vorn::vms_server::ReceivedRecord>& packets, bool bestShots)
{
    std::size_t count = 0;
    for (const auto& packet : packets) {
        if (bestShots)
            count += as<ReceivedBestShot>(packet) ? 1 : 0;
        else if (const auto* objects = as<ReceivedObjectPacket>(packet))
            count += objects->items.size();
    }
    return count;
}

TEST_F(StructureProcessorTest, ObjectsAndPicturesOfOnePushAreBounded)
{
    const std::string faces = "FaceInfoList";
    const std::string persons = "PersonInfoList";
    std::string numbers;
    for (std::size_t i = 1; i < 2 * kMaxObjects; ++i)
        numbers += ",1";
    // The face names the last picture of the list: it gets its best shot only when that picture is read.
    struct Row
    {
        const char* name;
        std::string body;
        std::size_t objects;
        std::size_t bestShots;
        const char* message = nullptr; //< the one line of the bound, or none
    };
    const std::vector<Row> rows = {
        {"kMaxObjectsPerPush faces", crowdPush(objectList(faces, "FaceID", kMaxObjects)), kMaxObjects, 0},
        {"one face past the bound", crowdPush(objectList(faces, "FaceID", kMaxObjects + 1)), kMaxObjects, 0,
         "More than 1024 objects in one push: 1 of them are dropped"},
        {"the bound is of all lists together",
         crowdPush(objectList(faces, "FaceID", kMaxObjects / 2) + "," +
                   objectList(persons, "PersonID", kMaxObjects / 2 + 1)),
         kMaxObjects, 0, "More than 1024 objects in one push: 1 of them are dropped"},
        {"items that are no objects count", crowdPush(R"("FaceInfoList":[1)" + numbers + "]"), 0, 0,
         "More than 1024 objects in one push: 1024 of them are dropped"},
        {"kMaxPicturesPerPush pictures",
         crowdPush(objectList(faces, "FaceID", 1, static_cast<int>(kMaxPictures)), urlPictures(kMaxPictures)), 1, 1},
        {"one picture past the bound",
         crowdPush(objectList(faces, "FaceID", 1, static_cast<int>(kMaxPictures + 1)), urlPictures(kMaxPictures + 1)),
         1, 0, "More than 2048 pictures in one push: 1 of them are dropped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        const auto packets = process(row.body);
        EXPECT_EQ(countOf(packets, false), row.objects);
        EXPECT_EQ(countOf(packets, true), row.bestShots);
        const QStringList lines = capture.logger().texts().filter("in one push:");
        if (row.message) {
            ASSERT_EQ(lines.size(), 1) << capture.logger().texts().join('\n').toStdString();
            EXPECT_TRUE(lines.front().endsWith(row.message)) << lines.front().toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
    }
}

// Pushes of bare objects or bare pictures as large as the receiver takes: one object packet of at most
// kMaxObjectsPerPush objects. The items past the bounds are read but not built: the push costs what its
// first items cost, whatever follows them.
TEST_F(StructureProcessorTest, APushAtTheBodyLimitGivesItsBoundOfItemsAtABoundedCost)
{
    constexpr std::size_t kBodyLimit = vorn::network::http::HttpStreamSocketServer::kMaxRequestBodySize;
    // Each item carries a text of 200 bytes, so that the parse stays a few times the body.
    const std::string text(200, 'n');
    const std::string member = R"(,"Position":"1000,2000;3000,5000","Note":")" + text + "\"";
    const std::string face = R"({"FaceID":1,"SmallPicAttachIndex":-1)" + member + "},";
    const std::string url = R"({"Index":1,"URL":")" + text + "\"},";
    const auto repeated = [&](const std::string& item) {
        std::string items;
        while (items.size() + item.size() + 200 < kBodyLimit)
            items += item;
        items.pop_back();
        return items;
    };
    struct Row
    {
        const char* name;
        std::string body;
        std::size_t objects;
        std::size_t bestShots;
    };
    const std::vector<Row> rows = {
        // Faces of distinct ids: each a track of its own.
        {"faces", crowdPush(objectList("FaceInfoList", "FaceID", (kBodyLimit - 200) / (face.size() + 5), -1, member)),
         kMaxObjects, 0},
        {"pictures by URL, all of index 1", crowdPush(objectList("FaceInfoList", "FaceID", 1, 1), repeated(url)), 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LE(row.body.size(), kBodyLimit);
        ASSERT_GT(row.body.size(), kBodyLimit / 100 * 99);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        const vorn::testing::MemoryCount meter;
        uniview::MetadataPackets packets;
        processor->process(row.body, &packets);
        const std::size_t cost = meter.handedOutBytes();
        const auto records = received(packets);
        EXPECT_EQ(countOf(records, false), row.objects);
        EXPECT_EQ(countOf(records, true), row.bestShots);
        // The items read, objects, pictures, tracks and packets: a few kilobytes each, far below the body.
        EXPECT_LE(cost, kMaxObjects * 4096) << "process " << cost;
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

/**
 * A camera's dense push of `count` persons: each with every attribute of its type and a few that the camera
 * adds, and a picture of its own, given by URL or, `pictureBytes` of it, in Base64 (the first `pictureCount`
 * persons, all of them by default).
 */
std::string densePersonPush(std::size_t count, std::size_t pictureBytes = 0, std::size_t pictureCount = SIZE_MAX)
{
    std::string persons;
    std::string pictures;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string index = std::to_string(i + 1);
        persons += (i ? "," : "") + std::string(R"({"PersonID":)") + std::to_string(5000 + i) +
                   R"(,"SmallPicAttachIndex":)" + index +
                   R"(,"LargePicAttachIndex":0,"Position":"1200,2300;3400,6700",)"
                   R"("AttributeInfo":{"Gender":1,"AgeRange":2,"SleevesLength":1,"CoatColor":2,"TrousersLength":2,)"
                   R"("TrousersColor":5,"BodyToward":1,"ShoesTubeLength":1,"HairLength":2,"BagFlag":2,)"
                   R"("UmbrellaFlag":0,"CoatTexture":3,"TrousersTexture":1,"ShoesColor":2,"Orientation":1,)"
                   R"("Height":172,"Score":87,"Similarity":0.93,"TrackQuality":"good"}})";
        if (i >= pictureCount)
            continue;
        pictures += (i ? "," : "") + std::string(R"({"Index":)") + index + R"(,"Type":1,)" +
                    (pictureBytes ? R"("Data":")" + vorn::utils::toBase64(std::string(pictureBytes, '\x5A')) + "\""
                                  : R"("URL":"http://10.0.0.7/LAPI/V1.0/Pictures/person_)" + index + R"(.jpg")") +
                    "}";
    }
    return R"({"Reference":"\/LAPI\/V1.0\/System\/Event\/Notification\/Structure","TimeStamp":1700000000,)"
           R"("StructureInfo":{"ImageNum":)" +
           std::to_string(std::min(count, pictureCount)) + R"(,"ImageInfoList":[)" + pictures +
           R"(],"ObjInfo":{"PersonNum":)" + std::to_string(count) + R"(,"PersonInfoList":[)" + persons + "]}}}";
}

// A camera's ordinary documents are read whole: the dense push of the object bound gives every object with
// every attribute and every best shot.
TEST_F(StructureProcessorTest, ADensePushOfTheObjectBoundGivesItsObjects)
{
    struct Row
    {
        const char* name;
        std::string body;
        std::size_t objects;
    };
    const std::vector<Row> rows = {
        {"400 persons of 20 attributes, pictures by URL", densePersonPush(400), 400},
        {"kMaxObjectsPerPush persons, pictures by URL", densePersonPush(kMaxObjects), kMaxObjects},
        {"kMaxObjectsPerPush persons, pictures in Base64", densePersonPush(kMaxObjects, 3000), kMaxObjects},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        uniview::PushAnswer answer = uniview::PushAnswer::refused;
        const auto records = process(row.body, &answer);
        EXPECT_EQ(answer, uniview::PushAnswer::ok);
        EXPECT_EQ(countOf(records, false), row.objects);
        EXPECT_EQ(countOf(records, true), row.objects);
        ASSERT_FALSE(records.empty());
        const auto* objects = as<ReceivedObjectPacket>(records[0]);
        ASSERT_TRUE(objects);
        for (const auto& item : objects->items)
            ASSERT_EQ(item.attributes.size(), uniview::kPersonAttributes.size());
        EXPECT_EQ(objects->items.back().attributes.back().value, "Backpack");
        EXPECT_TRUE(capture.logger().texts().filter("JSON parsing failed").isEmpty());
    }
}

// The objects past the bound cost nothing: four times the bound of dense persons costs what the bound does.
TEST_F(StructureProcessorTest, ObjectsPastTheBoundCostNothing)
{
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    std::size_t cost[2] = {};
    const std::size_t counts[2] = {kMaxObjects, 4 * kMaxObjects};
    for (int i = 0; i < 2; ++i) {
        const std::string body = densePersonPush(counts[i], 0, kMaxObjects);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        vorn::kit::detail::json11::JsonParser::releaseReserve(); // every block of the push fresh, and counted
        vorn::testing::MemoryCount count;
        uniview::MetadataPackets packets;
        processor->process(body, &packets);
        count.stop();
        cost[i] = count.peakBytes();
        EXPECT_EQ(countOf(received(packets), false), kMaxObjects);
        EXPECT_EQ(capture.logger().texts().filter("in one push:").size(), i == 0 ? 0 : 1);
    }
    // The larger push's log line: a few hundred bytes.
    EXPECT_LE(cost[1], cost[0] + 16 * 1024) << "the bound " << cost[0] << ", four times it " << cost[1];
}

// Pictures named by many objects: each decoded once per push, and the image bytes of the push's best shots
// bounded by kBestShotBytesPerPictureByte times the pictures' text plus kFreeBestShotBytes. A camera's
// ordinary push keeps every best shot; a flood of objects naming one large picture costs a few copies of
// it, and the camera's next push still gets its best shot.
TEST_F(StructureProcessorTest, PicturesAreDecodedOncePerPushAndTheirBestShotsAreBounded)
{
    const auto pictureOf = [](std::size_t size, int index) {
        return R"({"Index":)" + std::to_string(index) + R"(,"Data":")" +
               vorn::utils::toBase64(std::string(size, '\x5A')) + R"("})";
    };
    const auto bestShotLimit = [](std::size_t pictureSize) {
        return uniview::kFreeBestShotBytes +
               uniview::kBestShotBytesPerPictureByte * vorn::utils::toBase64(std::string(pictureSize, 'x')).size();
    };
    // n faces share one picture of this size: as many as the limit holds get a best shot.
    constexpr std::size_t kShared = 300'000;
    const std::size_t fitting = bestShotLimit(kShared) / kShared;
    constexpr std::size_t kLarge = 4 * 1024 * 1024;
    struct Row
    {
        const char* name;
        std::string body;
        std::size_t bestShots;
        std::size_t maxCost; //< bytes handed out beyond those of the parse
        bool limitLine;
    };
    std::string ownPictures;
    std::string ownFaces;
    for (int i = 1; i <= 16; ++i) {
        ownPictures += (i > 1 ? "," : "") + pictureOf(50'000, i);
        ownFaces += (i > 1 ? "," : "") + std::string(R"({"FaceID":)") + std::to_string(i) +
                    R"(,"SmallPicAttachIndex":)" + std::to_string(i) + "}";
    }
    const std::vector<Row> rows = {
        {"16 faces, each its own picture", crowdPush(R"("FaceInfoList":[)" + ownFaces + "]", ownPictures), 16,
         4 * 16 * 50'000, false},
        {"four faces share one picture", crowdPush(objectList("FaceInfoList", "FaceID", 4, 1), pictureOf(500'000, 1)),
         4, 4 * 4 * 500'000, false},
        {"as many faces as the limit holds share one picture",
         crowdPush(objectList("FaceInfoList", "FaceID", fitting, 1), pictureOf(kShared, 1)), fitting,
         4 * bestShotLimit(kShared), false},
        {"one face more", crowdPush(objectList("FaceInfoList", "FaceID", fitting + 1, 1), pictureOf(kShared, 1)),
         fitting, 4 * bestShotLimit(kShared), true},
        {"1000 faces name one 4 MiB picture",
         crowdPush(objectList("FaceInfoList", "FaceID", 1000, 1), pictureOf(kLarge, 1)), bestShotLimit(kLarge) / kLarge,
         3 * bestShotLimit(kLarge), true},
        {"1000 faces name one picture that is not Base64",
         crowdPush(objectList("FaceInfoList", "FaceID", 1000, 1),
                   R"({"Index":1,"Data":")" + std::string(kLarge, '@') + "\"}"),
         0, 2 * kLarge, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        processor = std::make_unique<uniview::StructureProcessor>(fixture.agent.get());
        vorn::utils::log::LogCapture capture(vorn::utils::log::Level::verbose);
        const std::size_t parse = parseBytes(row.body);
        const vorn::testing::MemoryCount meter;
        uniview::MetadataPackets packets;
        processor->process(row.body, &packets);
        const std::size_t cost = meter.handedOutBytes();
        EXPECT_LE(cost, parse + row.maxCost) << "parse " << parse << ", process " << cost;
        const auto records = received(packets);
        EXPECT_EQ(countOf(records, true), row.bestShots);
        for (const auto& record : records) {
            if (const auto* bestShot = as<ReceivedBestShot>(record)) {
                EXPECT_FALSE(bestShot->imageData.empty());
            }
        }
        EXPECT_EQ(capture.logger().texts().filter("get no best shot now").size(), row.limitLine ? 1 : 0);
        EXPECT_LE(capture.logger().texts().filter("is not Base64").size(), 1);

        // The camera's next push with a face of its own picture gets its best shot.
        const auto next = process(facePush(5000, 1, picture(1)));
        EXPECT_EQ(countOf(next, true), 1u);
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace hornbeam_test
