#pragma once

#include <juce_graphics/juce_graphics.h>

/** The house palette shared by every editor. */
namespace qm
{
    namespace
    {
        const juce::Colour kBg{0xFF10131C};     // window background, dark text on lit buttons
        const juce::Colour kPanel{0xFF181D2A};  // panels, button and combo bodies
        const juce::Colour kCyan{0xFF19F0D8};   // accent: value arcs, outlines, lit buttons
        const juce::Colour kCream{0xFFF7ECD2};  // text and ink
        const juce::Colour kBlue{0xFF3D8BFF};   // lit power and companion buttons
        const juce::Colour kOrange{0xFFFF9F43}; // secondary accent: mini toggles, alerts, peaks
    }                                           // namespace

    /** The colour with its alpha byte replaced. */
    inline juce::Colour withAlphaByte (juce::Colour colour, juce::uint8 alpha) noexcept
    {
        return juce::Colour ((colour.getARGB() & 0x00FFFFFFu) | ((juce::uint32) alpha << 24));
    }
} // namespace qm
