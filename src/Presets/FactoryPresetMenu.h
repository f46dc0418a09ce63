#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
    class AudioProcessor;
}

struct FactoryPreset;

/** The factory presets as a menu of their names, for the Standalone's options menu. */
namespace FactoryPresetMenu
{
    /** Menu item ids of the presets start here, clear of the window's own items. */
    constexpr int kFirstItemId = 1000;

    /** One item per built-in preset, in the source's order, with ids from kFirstItemId, under a
        heading for each character; the current one, if any, ticked. */
    juce::PopupMenu create (const FactoryPreset* current = nullptr);

    /** Loads the preset a menu result names into the processor; false for any other result. */
    bool handleResult (int result, juce::AudioProcessor& processor);
} // namespace FactoryPresetMenu
