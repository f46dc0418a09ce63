#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

/** How every reader of a raw parameter value turns it into a decision.

    Choice parameters store their index as a float; readers take the nearest integer with
    halves going to the even neighbour (the default rounding mode), as the framework's own
    roundToInt does.
    On/off parameters count as on only strictly above 0.5.
*/
namespace ParameterReading
{
    /** Nearest integer, ties to even. Adding 1.5 * 2^52 leaves the rounded value in the low 32
        bits of the double's mantissa, the same trick (and so the same result for every input)
        as juce::roundToInt. */
    inline int choiceIndex (float rawValue) noexcept
    {
        const double shifted = (double) rawValue + 6755399441055744.0;
        std::uint64_t bits;
        std::memcpy (&bits, &shifted, sizeof (bits));
        return (int) (std::int32_t) (std::uint32_t) bits;
    }

    /** Nearest integer clamped to 0..maxIndex. */
    inline int clampedChoiceIndex (float rawValue, int maxIndex) noexcept
    {
        return std::clamp (choiceIndex (rawValue), 0, maxIndex);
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
