#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Sets processor parameters from "id=value" texts given in the parameter's own units. */
namespace ParameterAssignment
{
    /** Floats take a number inside the parameter's range; choices take their text (any case)
        or their index. The parameter moves only when the whole assignment is valid. */
    juce::Result apply (juce::AudioProcessorValueTreeState& state, const juce::String& assignment);

    /** "id=value" of every parameter as it stands, in host order, each value with its unit. */
    juce::String describeCurrent (juce::AudioProcessor& processor);

    /** One line per parameter: id, name, accepted values and default, for --help. */
    juce::String describeAccepted (juce::AudioProcessor& processor);
} // namespace ParameterAssignment
