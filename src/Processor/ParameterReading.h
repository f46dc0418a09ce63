#pragma once

#include <juce_core/juce_core.h>

/** How every reader of a raw parameter value turns it into a decision.

    Choice parameters store their index as a float; readers take the nearest integer with
    halves going to the even neighbour (juce::roundToInt under the default rounding mode).
    On/off parameters count as on only strictly above 0.5.
*/
namespace ParameterReading
{
    /** Nearest integer, ties to even. */
    inline int choiceIndex (float rawValue) noexcept { return juce::roundToInt (rawValue); }

    /** Nearest integer clamped to 0..maxIndex. */
    inline int clampedChoiceIndex (float rawValue, int maxIndex) noexcept
    {
        return juce::jlimit (0, maxIndex, choiceIndex (rawValue));
    }

    /** True only when the value is above 0.5. */
    inline bool isOn (float rawValue) noexcept { return rawValue > 0.5f; }

    enum class Mode
    {
        classic,
        selective,
        variMu
    };

    /** 1 selects Selective, 2 selects Vari-Mu, every other index Classic. */
    inline Mode mode (float rawValue) noexcept
    {
        switch (choiceIndex (rawValue))
        {
            case 1:
                return Mode::selective;
            case 2:
                return Mode::variMu;
            default:
                return Mode::classic;
        }
    }
} // namespace ParameterReading
