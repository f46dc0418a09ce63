#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qm::detail
{
    /** One wavy strand of a neon ribbon between a and b.

        Strand s of n is fanned out across the ribbon by (s / (n - 1) - 0.5) * spread; an envelope
        that vanishes at both ends pins every strand to a at t = 0 and to b at t = 1.
    */
    struct RibbonShape
    {
        juce::Point<float> a, b;
        float amplitude = 0.0f;
        float cycles = 1.0f;
        float phase = 0.0f;
        int strands = 1;
        float spread = 0.0f;
    };

    /** The point of strand s at t in 0..1. */
    juce::Point<float> ribbonPoint (const RibbonShape& shape, int s, float t) noexcept;
} // namespace qm::detail
