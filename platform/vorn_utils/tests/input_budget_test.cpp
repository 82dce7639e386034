#include <vorn/utils/input_budget.h>

#include <gtest/gtest.h>

namespace vorn::utils {
namespace {

TEST(InputBudget, ChargesUpToTheLimitAndStaysExceededPastIt)
{
    struct Row
    {
        const char* name;
        bool bytes; //< Charge bytes, else items.
        std::size_t charge;
        bool fits;
    };
    const Row rows[] = {
        {"bytes at the limit", true, 100, true},
        {"bytes one past it", true, 101, false},
        {"items at the limit", false, 10, true},
        {"items one past it", false, 11, false},
    };
    for (const Row& row: rows)
    {
        SCOPED_TRACE(row.name);
        InputBudget budget(100, 10);
        EXPECT_EQ(row.bytes ? budget.chargeBytes(row.charge) : budget.chargeItems(row.charge), row.fits);
        EXPECT_EQ(budget.exceeded(), !row.fits);
        EXPECT_STREQ(budget.whatWasExceeded(), row.fits ? "" : (row.bytes ? "memory" : "items"));
        EXPECT_EQ(budget.exceededText(), row.fits ? ""
                                                  : (row.bytes ? "memory beyond its budget of 100 bytes"
                                                               : "items beyond its budget of 10 items"));
        // Once exceeded, nothing more is taken, not even what would fit.
        EXPECT_EQ(budget.chargeBytes(0), row.fits);
    }
}

TEST(InputBudget, RefundsCountOnlyThePeak)
{
    InputBudget budget(100, InputBudget::kUnlimited);
    ASSERT_TRUE(budget.chargeBytes(80));
    budget.refundBytes(60);
    ASSERT_TRUE(budget.chargeBytes(70));
    EXPECT_EQ(budget.bytes(), 90u);
    EXPECT_EQ(budget.peakBytes(), 90u);
    budget.refundBytes(1000); //< More than charged leaves zero, never wraps.
    EXPECT_EQ(budget.bytes(), 0u);
}

TEST(InputBudget, ForInputIsAMultipleOfItsSizePlusAFixedPartAndNeverWraps)
{
    EXPECT_EQ(InputBudget::forInput(0).maxBytes(), InputBudget::kFixedBytes);
    EXPECT_EQ(InputBudget::forInput(1000).maxBytes(), 1000 * InputBudget::kBytesPerInputByte + InputBudget::kFixedBytes);
    EXPECT_GE(InputBudget::forInput(InputBudget::kUnlimited).maxBytes(), InputBudget::kFixedBytes);
}

} // namespace
} // namespace vorn::utils
