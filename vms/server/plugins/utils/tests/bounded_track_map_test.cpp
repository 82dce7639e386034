#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/utils/monotonic_time.h>
#include <vorn/vms_server_plugins/utils/bounded_track_map.h>

namespace vorn::vms_server_plugins::utils {
namespace {

using namespace std::chrono_literals;

struct Track
{
    int id = 0; //< 0: made by the sighting
};

TEST(BoundedTrackMap, PastTheBoundTheTrackSeenLongestAgoGoes)
{
    BoundedTrackMap<uint32_t, Track> tracks;
    std::vector<uint32_t> dropped;
    const auto see = [&](uint32_t key) -> Track& {
        return tracks.see(key, [&](uint32_t oldest) { dropped.push_back(oldest); });
    };
    for (uint32_t key = 0; key < kMaxObjectTracks; ++key)
        see(key).id = static_cast<int>(key) + 1;
    EXPECT_EQ(tracks.size(), kMaxObjectTracks);
    EXPECT_TRUE(dropped.empty()) << "at the bound";

    // Key 0 was made first but is seen again: key 1 is now the one seen longest ago.
    EXPECT_EQ(see(0).id, 1) << "a track seen again keeps what it holds";
    see(kMaxObjectTracks).id = -1;
    EXPECT_EQ(dropped, std::vector<uint32_t>{1});
    EXPECT_EQ(tracks.size(), kMaxObjectTracks);

    // The dropped key comes back as a new track, and the bound takes the next one seen longest ago.
    EXPECT_EQ(see(1).id, 0);
    EXPECT_EQ(dropped, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(see(0).id, 1);
    EXPECT_EQ(see(kMaxObjectTracks).id, -1);
}

TEST(BoundedTrackMap, TracksUnseenForLongerThanTheTimeoutAreErasedInKeyOrder)
{
    vorn::utils::FakeMonotonicTime clock(100s);
    BoundedTrackMap<std::string, Track> tracks;
    const auto noDrop = [](const std::string& key) { FAIL() << "dropped " << key; };
    tracks.see("c", noDrop);
    tracks.see("a", noDrop);
    clock.advance(10s);
    tracks.see("b", noDrop);
    tracks.see("d", noDrop);
    clock.advance(20s); // "a" and "c" unseen for 30 s, "b" and "d" for 20 s

    std::vector<std::string> erased;
    const auto onErase = [&](const std::string& key) { erased.push_back(key); };
    tracks.eraseUnseenFor(30s, onErase);
    EXPECT_TRUE(erased.empty()) << "exactly the timeout is not past it";

    clock.advance(1ms);
    tracks.see("c", noDrop); // seen again in time
    tracks.eraseUnseenFor(30s, onErase);
    EXPECT_EQ(erased, std::vector<std::string>{"a"});
    EXPECT_EQ(tracks.size(), 3u);

    clock.advance(10s);
    tracks.eraseUnseenFor(30s, onErase);
    EXPECT_EQ(erased, (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(tracks.size(), 1u);
}

} // namespace
} // namespace vorn::vms_server_plugins::utils
