#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qm
{
    /** Paints the procedural neon backdrop over the area r (an editor's local bounds).

        The scene is rendered once into cache at twice the resolution and re-rendered only
        when the size changes; an empty cache and an empty area draw nothing. full selects the
        opaque full-strength scene; otherwise the translucent overlay for a normal editor.
    */
    void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<int> r, bool full, juce::Image& cache);
} // namespace qm
