#include <vorn/utils/mapped_block.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vorn/testing/thread_count.h>
#include <vorn/testing/wait_until.h>

namespace vorn::utils {
namespace {

TEST(MappedBlock, SizesAreWholePagesAndTheLibraryCountFollowsThem)
{
    const std::size_t page = MappedBlock::pageSize();
    const std::size_t before = MappedBlock::libraryBytes();
    {
        MappedBlock block(1);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.size(), page);
        EXPECT_EQ(MappedBlock::libraryBytes(), before + page);

        MappedBlock moved(std::move(block));
        EXPECT_TRUE(block.empty());
        EXPECT_EQ(moved.size(), page);
        EXPECT_EQ(MappedBlock::libraryBytes(), before + page);
    }
    EXPECT_EQ(MappedBlock::libraryBytes(), before);

    EXPECT_EQ(MappedBlock::roundedUp(0), 0u);
    EXPECT_EQ(MappedBlock::roundedUp(page + 1), 2 * page);
    EXPECT_EQ(MappedBlock::roundedUp(std::numeric_limits<std::size_t>::max()), 0u);
    MappedBlock none;
    EXPECT_FALSE(none.resize(std::numeric_limits<std::size_t>::max()));
    EXPECT_TRUE(none.empty());
}

TEST(MappedBlock, GrowingKeepsTheBytesAndShrinkingKeepsThePrefix)
{
    const std::size_t page = MappedBlock::pageSize();
    MappedBlock block(page);
    std::memset(block.data(), 'a', page);

    ASSERT_TRUE(block.resize(64 * page));
    EXPECT_EQ(block.size(), 64 * page);
    EXPECT_EQ(block.data()[0], 'a');
    EXPECT_EQ(block.data()[page - 1], 'a');
    block.data()[64 * page - 1] = 'z';

    ASSERT_TRUE(block.resize(page));
    EXPECT_EQ(block.size(), page);
    EXPECT_EQ(block.data()[page - 1], 'a');

    ASSERT_TRUE(block.resize(0));
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.data(), nullptr);
}

TEST(MappedBlock, AWatchSeesWhatItsThreadMapsAndGivesBack)
{
    const std::size_t page = MappedBlock::pageSize();
    MappedBlock outside(page); // before the watch: its release shows as given back
    MappedBlock::Watch watch;
    {
        MappedBlock block(2 * page);
        ASSERT_TRUE(block.resize(5 * page));
        EXPECT_EQ(watch.heldBytes(), static_cast<std::int64_t>(5 * page));
    }
    outside.reset();
    watch.stop();
    MappedBlock after(page);

    EXPECT_EQ(watch.mappedBytes(), 5 * page);
    EXPECT_EQ(watch.peakBytes(), 5 * page);
    EXPECT_EQ(watch.heldBytes(), -static_cast<std::int64_t>(page));
}

constexpr std::size_t kMiB = 1024 * 1024;

// Whether the system has taken the pages at `data` back.
bool unmapped(const char* data)
{
    unsigned char resident = 0;
    return mincore(const_cast<char*>(data), MappedBlock::pageSize(), &resident) != 0 && errno == ENOMEM;
}

// The kept pages of the program start empty and stay until the test gives them back.
class KeptPagesTest : public ::testing::Test
{
protected:
    KeptPagesTest()
    {
        MappedBlock::releaseKeptPages();
        MappedBlock::setKeptForForTests(std::chrono::minutes(10));
    }
    ~KeptPagesTest() override
    {
        MappedBlock::setKeptForForTests(MappedBlock::kKeptFor);
        MappedBlock::releaseKeptPages();
    }
};

// A released block's pages serve the next blocks: a smaller one takes their front and leaves the rest kept,
// a block grows in place into the kept pages that follow it, or else takes other kept pages with its bytes
// copied, pages given back join the kept pages they touch, and a block larger than any kept range is fresh.
TEST_F(KeptPagesTest, AReleasedBlocksPagesServeTheNextBlocks)
{
    const std::size_t before = MappedBlock::libraryBytes();
    MappedBlock first(kMiB);
    char* const firstPages = first.data();
    first.reset();
    EXPECT_EQ(MappedBlock::keptBytes(), kMiB);
    EXPECT_EQ(MappedBlock::libraryBytes(), before);

    MappedBlock block(256 * 1024);
    EXPECT_EQ(block.data(), firstPages);
    EXPECT_EQ(MappedBlock::keptBytes(), 768 * 1024);
    EXPECT_EQ(MappedBlock::libraryBytes(), before + 256 * 1024);
    std::memset(block.data(), 's', block.size());
    ASSERT_TRUE(block.resize(512 * 1024));
    EXPECT_EQ(block.data(), firstPages) << "grown in place";
    EXPECT_EQ(MappedBlock::keptBytes(), 512 * 1024);
    block.reset();
    MappedBlock joined(kMiB);
    EXPECT_EQ(joined.data(), firstPages) << "the two parts given back make one range again";
    EXPECT_EQ(MappedBlock::keptBytes(), 0u);

    MappedBlock other(kMiB);
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other.data(), firstPages) << "no kept range is as large";
    char* const otherPages = other.data();
    other.reset();
    ASSERT_TRUE(block.resize(256 * 1024));
    std::memset(block.data(), 't', block.size());
    ASSERT_TRUE(block.resize(kMiB));
    EXPECT_EQ(block.data(), otherPages) << "the smallest kept range that holds it";
    EXPECT_EQ(block.data()[0], 't');
    EXPECT_EQ(block.data()[256 * 1024 - 1], 't');
    EXPECT_EQ(MappedBlock::libraryBytes(), before + 2 * kMiB);

    MappedBlock::releaseKeptPages();
    EXPECT_EQ(MappedBlock::keptBytes(), 0u);
    joined.reset();
    block.reset();
    EXPECT_EQ(MappedBlock::keptBytes(), 2 * kMiB);
    MappedBlock::releaseKeptPages();
    EXPECT_TRUE(unmapped(firstPages));
    EXPECT_TRUE(unmapped(otherPages));
}

// A block made with room to grow grows where it is up to that room, with its bytes, counting only the pages
// it has grown into; beyond the room it grows as any block. When it goes, its pages are kept and the
// address space it did not grow into goes back to the system. Kept pages that hold the whole room serve it
// when there are.
TEST_F(KeptPagesTest, ABlockWithRoomToGrowGrowsWhereItIsAndGivesTheRestBack)
{
    const std::size_t before = MappedBlock::libraryBytes();
    MappedBlock block(64 * 1024, 4 * kMiB);
    ASSERT_FALSE(block.empty());
    char* const pages = block.data();
    EXPECT_EQ(block.size(), 64u * 1024);
    EXPECT_EQ(MappedBlock::libraryBytes(), before + 64 * 1024);
    std::memset(block.data(), 'r', block.size());
    for (const std::size_t size : {kMiB + 1, 3 * kMiB, 4 * kMiB}) {
        ASSERT_TRUE(block.resize(size));
        EXPECT_EQ(block.data(), pages) << "moved to grow to " << size;
        EXPECT_EQ(block.size(), MappedBlock::roundedUp(size));
        EXPECT_EQ(MappedBlock::libraryBytes(), before + block.size());
        block.data()[block.size() - 1] = 'e';
    }
    EXPECT_EQ(block.data()[64 * 1024 - 1], 'r');
    ASSERT_TRUE(block.resize(6 * kMiB)); // beyond its room
    EXPECT_EQ(block.data()[0], 'r');
    EXPECT_EQ(block.data()[4 * kMiB - 1], 'e');
    EXPECT_EQ(MappedBlock::libraryBytes(), before + 6 * kMiB);
    block.reset();

    MappedBlock::releaseKeptPages();
    MappedBlock grown(64 * 1024, 4 * kMiB);
    ASSERT_FALSE(grown.empty());
    char* const front = grown.data();
    ASSERT_TRUE(grown.resize(kMiB));
    const std::size_t keptBefore = MappedBlock::keptBytes();
    grown.reset();
    EXPECT_EQ(MappedBlock::keptBytes(), keptBefore + kMiB) << "the pages it grew into are kept";
    EXPECT_FALSE(unmapped(front));
    EXPECT_TRUE(vorn::testing::waitUntil([&] {
        return unmapped(front + kMiB) && unmapped(front + 4 * kMiB - MappedBlock::pageSize());
    })) << "the room it did not grow into stays taken";
    EXPECT_EQ(MappedBlock::libraryBytes(), before);

    // Kept pages for the whole room serve such a block, the rest lent to it until it grows into them.
    MappedBlock::releaseKeptPages();
    MappedBlock released(4 * kMiB);
    char* const keptPages = released.data();
    released.reset();
    MappedBlock lent(64 * 1024, 4 * kMiB);
    EXPECT_EQ(lent.data(), keptPages);
    EXPECT_EQ(MappedBlock::keptBytes(), 0u);
    EXPECT_EQ(MappedBlock::libraryBytes(), before + 64 * 1024);
    ASSERT_TRUE(lent.resize(kMiB));
    EXPECT_EQ(lent.data(), keptPages);
    EXPECT_EQ(MappedBlock::libraryBytes(), before + kMiB);
    lent.reset();
    EXPECT_EQ(MappedBlock::keptBytes(), 4 * kMiB);
    MappedBlock again(4 * kMiB);
    EXPECT_EQ(again.data(), keptPages) << "the pages came back in one range";
    again.reset();

    // At most kKeptBytes are lent in all: kept pages for a third block with room to grow stay kept.
    const auto keep = [](std::size_t bytes) { MappedBlock(bytes).reset(); }; // one kept range
    constexpr std::size_t kRoom = MappedBlock::kKeptBytes / 2;
    std::vector<MappedBlock> borrowers;
    for (int i = 0; i < 2; ++i) {
        MappedBlock::releaseKeptPages();
        keep(kRoom);
        borrowers.emplace_back(64 * 1024, kRoom);
        EXPECT_EQ(MappedBlock::keptBytes(), 0u) << "block " << i << " borrowed no kept pages";
    }
    MappedBlock::releaseKeptPages();
    keep(kRoom);
    MappedBlock beyond(64 * 1024, kRoom);
    ASSERT_FALSE(beyond.empty());
    EXPECT_EQ(MappedBlock::keptBytes(), kRoom) << "more than kKeptBytes lent";
    borrowers.clear();
    beyond.reset();
}

// At most kKeptBytes are kept, what was kept longest going back first, and every kept page goes back to the
// system kKeptFor after its release, by the thread of the kept pages.
TEST_F(KeptPagesTest, KeptPagesGoBackBeyondTheirBoundAndAfterTheirTime)
{
    constexpr std::size_t kBlocks = MappedBlock::kKeptBytes / kMiB + 8;
    std::vector<MappedBlock> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.emplace_back(kMiB);
        ASSERT_FALSE(blocks.back().empty());
        blocks.back().data()[0] = 'x';
    }
    std::vector<const char*> pages;
    for (MappedBlock& block : blocks) {
        pages.push_back(block.data());
        block.reset();
    }
    EXPECT_EQ(MappedBlock::keptBytes(), MappedBlock::kKeptBytes);
    const auto unmappedBlocks = [&] {
        return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), unmapped));
    };
    EXPECT_TRUE(vorn::testing::waitUntil([&] { return unmappedBlocks() == kBlocks - MappedBlock::kKeptBytes / kMiB; }))
        << unmappedBlocks() << " blocks given back of " << kBlocks;

    MappedBlock::setKeptForForTests(std::chrono::milliseconds(1));
    EXPECT_TRUE(vorn::testing::waitUntil([&] { return MappedBlock::keptBytes() == 0 && unmappedBlocks() == kBlocks; }))
        << MappedBlock::keptBytes() << " bytes kept past their time";
}

// The thread of the kept pages runs only while pages are kept: a block made, grown and used starts none, the
// first block released starts it, and it ends when its pages have gone back to the system, after their time or
// all at once; the next release starts it again.
TEST_F(KeptPagesTest, TheThreadRunsWhilePagesAreKept)
{
    using vorn::testing::threadCount;
    using vorn::testing::waitUntil;
    MappedBlock(kMiB).reset(); // the thread runs, if it did not
    const std::size_t running = threadCount();
    MappedBlock::releaseKeptPages();
    ASSERT_TRUE(waitUntil([&] { return threadCount() == running - 1; })) << "the thread runs with no page kept";

    MappedBlock block(64 * 1024, 2 * kMiB);
    ASSERT_TRUE(block.resize(2 * kMiB));
    MappedBlock plain(64 * 1024);
    ASSERT_TRUE(plain.resize(4 * kMiB));
    std::memset(block.data(), 'u', block.size());
    std::memset(plain.data(), 'u', plain.size());
    EXPECT_EQ(threadCount(), running - 1) << "a block that is not released started the thread";
    block.reset();
    EXPECT_EQ(threadCount(), running);
    plain.reset();
    EXPECT_EQ(threadCount(), running);
    EXPECT_EQ(MappedBlock::keptBytes(), 6 * kMiB);

    MappedBlock::setKeptForForTests(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return MappedBlock::keptBytes() == 0 && threadCount() == running - 1; }))
        << "the thread runs on after its pages went back";

    MappedBlock::setKeptForForTests(std::chrono::minutes(10));
    MappedBlock(kMiB).reset();
    EXPECT_EQ(threadCount(), running) << "a release after the thread ended";
    MappedBlock::releaseKeptPages();
    EXPECT_TRUE(waitUntil([&] { return threadCount() == running - 1; }));
}

// A child forked without exec, as a program that serves in child processes forks them, while the thread of
// the kept pages is busy: it never finds their lock held, and releases its blocks straight to the system.
TEST_F(KeptPagesTest, AForkedChildNeitherWaitsForTheKeptPagesNorKeepsAny)
{
    MappedBlock::setKeptForForTests(std::chrono::milliseconds(0)); // the thread gives back all the time
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 50; ++j)
            MappedBlock(64 * 1024).reset();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60); // a child that waits for the lock dies of its alarm, and the test sees it
            const std::size_t keptBefore = MappedBlock::keptBytes(); // the parent's, as the fork found them
            MappedBlock block(kMiB);
            const bool made = !block.empty();
            block.reset();
            _exit(made && MappedBlock::keptBytes() <= keptBefore ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child waited for the kept pages' lock";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child kept pages";
    }
}

} // namespace
} // namespace vorn::utils
