/*
 * Builds the preset menu and decodes its result. An item id is kFirstItemId plus the index in the
 * built-in list, so 1002 is the third preset, and both functions must see the same order.
 */
#include "FactoryPresetMenu.h"

#include "FactoryPresets.h"

juce::PopupMenu FactoryPresetMenu::create (const FactoryPreset* current)
{
    juce::PopupMenu menu;
    const auto& presets = FactoryPresets::builtIn();

    for (size_t i = 0; i < presets.size(); ++i)
    {
        // The source keeps each character's presets together; each group gets its heading.
        if (i == 0 || presets[i].character != presets[i - 1].character)
            menu.addSectionHeader (presets[i].character);

        // The tick compares addresses, so current must point into builtIn(), not at a copy.
        menu.addItem (kFirstItemId + (int) i, presets[i].name, true, &presets[i] == current);
    }

    return menu;
}

bool FactoryPresetMenu::handleResult (int result, juce::AudioProcessor& processor)
{
    const auto& presets = FactoryPresets::builtIn();
    const auto index = result - kFirstItemId;

    // A dismissed menu returns 0, which gives index -1000 and is refused here.
    if (index < 0 || index >= (int) presets.size())
        return false;

    presets[(size_t) index].applyTo (processor);
    return true;
}
