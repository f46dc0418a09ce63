#pragma once

#include <juce_core/juce_core.h>

/** The VST3 preset file (.vstpreset) as the VST3 documentation lays it out: a header with the
    component's class ID, the chunks, and the list of chunks at the end. */
namespace Vst3PresetFile
{
    /** The class ID as the header writes it: 32 hexadecimal digits, upper case. */
    juce::String classIdText (const void* classId16Bytes);

    /** A preset holding the component's state ("Comp") and a meta-information XML ("Info").
        JUCE's edit controller keeps no state of its own, so there is no "Cont" chunk: hosts
        hand the component state to the controller. */
    juce::MemoryBlock
    create (const juce::String& classIdText, const juce::MemoryBlock& componentState, const juce::String& metaInfoXml);
} // namespace Vst3PresetFile
