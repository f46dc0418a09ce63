/*
 * Checks how raw float parameter values become choice indices, modes and switch states, above all
 * at the halves and outside the range, where the rules differ.
 */
#include "Parameters/ParameterReading.h"

#include <gtest/gtest.h>

TEST (ParameterReading, ChoicesRoundHalvesToEven)
{
    struct Case
    {
        float raw;
        int nearest;
    };
    // A half goes to the even neighbour, 0.5 to 0 but 1.5 to 2, and nothing is clamped: -0.6 gives
    // -1.
    const Case cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {1.4f, 1}, {2.6f, 3}, {-0.6f, -1}, {0.49f, 0}};

    for (const auto& c : cases)
        EXPECT_EQ (ParameterReading::choiceIndex (c.raw), c.nearest) << c.raw;
}

TEST (ParameterReading, RatioIndexIsClampedAfterRounding)
{
    struct Case
    {
        float raw;
        int index;
    };
    const Case cases[] = {{1.4f, 1}, {2.6f, 2}, {-0.6f, 0}, {0.5f, 0}, {1.5f, 2}, {7.0f, 2}};

    for (const auto& c : cases)
        EXPECT_EQ (ParameterReading::clampedChoiceIndex (c.raw, 2), c.index) << c.raw;
}

TEST (ParameterReading, ModeAndSwitches)
{
    using ParameterReading::Mode;
    // Modes outside the range fall back to classic instead of being clamped: 3 is classic, not
    // variMu.
    EXPECT_EQ (ParameterReading::mode (0.5f), Mode::classic);
    EXPECT_EQ (ParameterReading::mode (1.0f), Mode::selective);
    EXPECT_EQ (ParameterReading::mode (1.5f), Mode::variMu);
    EXPECT_EQ (ParameterReading::mode (2.0f), Mode::variMu);
    EXPECT_EQ (ParameterReading::mode (3.0f), Mode::classic);
    EXPECT_EQ (ParameterReading::mode (-1.0f), Mode::classic);

    // Exactly 0.5 still counts as off.
    EXPECT_FALSE (ParameterReading::isOn (0.5f));
    EXPECT_TRUE (ParameterReading::isOn (0.5001f));
    EXPECT_FALSE (ParameterReading::isOn (0.0f));
    EXPECT_TRUE (ParameterReading::isOn (1.0f));
}
