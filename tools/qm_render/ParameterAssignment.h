#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Sets processor parameters from "id=value" texts given in the parameter's own units. */
namespace ParameterAssignment
{
    /** Applies every "id=value" in order, or none of them when any is invalid.

        Ids and choice texts match in any case and spelling of punctuation (mode=varimu).
        Numbers may carry their unit (thr=-20dB, att=30ms, rel=300ms, mix=50%, schpf=80Hz);
        a bare number for the ratio means N:1; on/off work for every two-way choice. A parameter
        named twice is an error. Settings that do nothing, and fractions that look like they
        were meant as a percentage, add a line to warnings. */
    juce::Result applyAll (juce::AudioProcessorValueTreeState& state,
                           const juce::StringArray& assignments,
                           juce::StringArray& warnings);

    /** "id=value" of every parameter as it stands, in host order, each value with its unit;
        the release reads "auto" while Auto Release is on, since it then does nothing. */
    juce::String describeCurrent (juce::AudioProcessor& processor);

    /** The settings that shape the sound, short enough for a plot's title. */
    juce::String describeBriefly (juce::AudioProcessor& processor);

    /** One line per parameter: id, name, accepted values and default, for --help. */
    juce::String describeAccepted (juce::AudioProcessor& processor);

    /** Decimal places of a parameter's step: 1 for 0.1, 2 for 0.01, 0 for whole numbers. */
    int decimalPlaces (const juce::RangedAudioParameter& parameter);
} // namespace ParameterAssignment
