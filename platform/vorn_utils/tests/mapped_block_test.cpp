#include <vorn/utils/mapped_block.h>

#include <cstring>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

namespace vorn::utils {
namespace {

TEST(MappedBlock, SizesAreWholePagesAndTheProcessCountFollowsThem)
{
    const std::size_t page = MappedBlock::pageSize();
    const std::size_t before = MappedBlock::processBytes();
    {
        MappedBlock block(1);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block.size(), page);
        EXPECT_EQ(MappedBlock::processBytes(), before + page);

        MappedBlock moved(std::move(block));
        EXPECT_TRUE(block.empty());
        EXPECT_EQ(moved.size(), page);
        EXPECT_EQ(MappedBlock::processBytes(), before + page);
    }
    EXPECT_EQ(MappedBlock::processBytes(), before);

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
    EXPECT_EQ(block.data()[page], '\0'); // new pages come zero-filled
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

} // namespace
} // namespace vorn::utils
