#include <vorn/utils/input_budget.h>

#include <gtest/gtest.h>

namespace vorn::utils {
namespace {

TEST(InputBudget, ChargesUpToTheLimitAndStaysExceededPastIt)
{
    struct Row
    {
        const char* name;
        std::size_t charge;
        bool fits;
    };
    const Row rows[] = {
        {"at the limit", 100, true},
        {"one past it", 101, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        InputBudget budget(100);
        EXPECT_EQ(budget.chargeBytes(row.charge), row.fits);
        EXPECT_EQ(budget.exceeded(), !row.fits);
        EXPECT_EQ(budget.exceededText(), row.fits ? "" : "memory beyond its budget of 100 bytes");
        // Once exceeded, nothing more is taken, not even what would fit.
        EXPECT_EQ(budget.chargeBytes(0), row.fits);
    }
}

TEST(InputBudget, RefundsCountOnlyThePeak)
{
    InputBudget budget(100);
    ASSERT_TRUE(budget.chargeBytes(80));
    budget.refundBytes(60);
    ASSERT_TRUE(budget.chargeBytes(70));
    EXPECT_EQ(budget.bytes(), 90u);
    EXPECT_EQ(budget.peakBytes(), 90u);
    budget.refundBytes(1000); //< More than charged leaves zero, never wraps.
    EXPECT_EQ(budget.bytes(), 0u);
}

// The figures a user reads in the README and in the error texts: six times the input plus 1 MiB.
TEST(InputBudget, AnInputMayTakeSixTimesItsSizePlusOneMebibyte)
{
    struct Row
    {
        const char* name;
        std::size_t inputSize;
        std::size_t maxBytes;
    };
    const Row rows[] = {
        {"empty input", 0, 1'048'576},
        {"a small reply", 1000, 1'054'576},
        {"the largest push", 16 * 1024 * 1024, 101'711'872},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(InputBudget::forInput(row.inputSize).maxBytes(), row.maxBytes);
    }
    EXPECT_GE(InputBudget::forInput(InputBudget::kUnlimited).maxBytes(), 1'048'576u); //< Never wraps.
}

} // namespace
} // namespace vorn::utils
