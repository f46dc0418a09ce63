/*
 * Checks two gain computers against their closed-form curves. Each table row gives the level over
 * the threshold, the ratio and the expected reduction in dB; the loop tests kneeDb() on the level
 * directly, then targetDb() on a linear input built to give the same level.
 */
#include "EngineTestSupport.h"
#include "SignalPath/GainComputer.h"

#include <gtest/gtest.h>

using namespace EngineTest;

TEST (GainComputer, FeedbackKneeAndSlope)
{
    // (over, ratio, expected T): above the knee (R - 1) over, inside it (R - 1)(over + 1.5)^2 / 6.
    struct Case
    {
        float over, ratio;
        double expected;
    };

    // At 1.5 over with ratio 4 both formulas give 4.5 (3 * 1.5 and 3 * 9 / 6), so that row pins
    // the join of knee and slope; -1.5 pins the knee's lower end.
    const Case cases[] = {
        {10.0f, 4.0f, 30.0},
        {2.0f, 2.0f, 2.0},
        {1.5f, 4.0f, 4.5},
        {0.0f, 4.0f, 3.0 * 2.25 / 6.0},
        {-1.0f, 10.0f, 9.0 * 0.25 / 6.0},
        {-1.5f, 4.0f, 0.0},
        {-30.0f, 10.0f, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "over " << c.over << " ratio " << c.ratio);
        const FeedbackGainComputer computer{-20.0f, c.ratio};
        EXPECT_NEAR (computer.kneeDb (c.over), c.expected, 1.0e-5);

        const auto peak = dbToGain (-20.0 + c.over);
        // The slope R - 1 magnifies the float error of the level, so the tolerance grows with the
        // ratio.
        EXPECT_NEAR (computer.targetDb (peak), c.expected, 1.0e-3 * c.ratio);
    }

    // Silence has no finite level in dB, yet the result must be exactly 0.
    EXPECT_EQ (FeedbackGainComputer ({-40.0f, 10.0f}).targetDb (0.0f), 0.0f);
}

TEST (GainComputer, VariMuKneeAndCeiling)
{
    struct Case
    {
        float over, ratio;
        double expectedBeforeCeiling;
    };

    // Above the knee the value is (1 - 1/R) over, so 12 at ratio 4 gives 9. Inside it is (1 -
    // 1/R)(over + 10)^2 / 40, which meets the slope at 10: 0.5 * 400 / 40 = 5.
    const Case cases[] = {
        {12.0f, 4.0f, 9.0},
        {10.0f, 2.0f, 5.0},
        {0.0f, 4.0f, 0.75 * 100.0 / 40.0},
        {-10.0f, 10.0f, 0.0},
        {20.0f, 10.0f, 18.0},
        {40.0f, 2.0f, 20.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "over " << c.over << " ratio " << c.ratio);
        const VariMuGainComputer computer{-10.0f, c.ratio};
        const auto raw = c.expectedBeforeCeiling;
        // The ceiling acts in targetDb() only: past 12 dB the value bends towards 15, so a raw 18
        // becomes about 14.59.
        const auto expected = raw > 12.0 ? 12.0 + 3.0 * (1.0 - std::exp (-(raw - 12.0) / 3.0)) : raw;
        EXPECT_NEAR (computer.kneeDb (c.over), raw, 1.0e-5);

        // Mean square whose level is `over` above the threshold once the 3 dB is added.
        const auto meanSquare = static_cast<float> (std::pow (10.0, (c.over - 10.0 - 3.0) / 10.0));
        EXPECT_NEAR (computer.targetDb (meanSquare), expected, 1.0e-3);
    }
}
