#pragma once

#include "Parameters/ParameterModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

struct FactoryPreset;

/** Parameter values from "id=value" texts given in the parameter's own units. */
namespace ParameterAssignment
{
    /** One parameter's value as the command line gives it. */
    struct Value
    {
        const char* id;    // one of ParameterModel::ID's
        float raw;         // in the parameter's unit, or the choice's index
        juce::String text; // the value as written, trimmed
        juce::String unit; // the unit written after the number, or empty
    };

    /** Reads every "id=value" in order; on failure the result names the first invalid one.

        Ids and choice texts match in any case and spelling of punctuation (mode=varimu).
        Numbers may carry their unit (thr=-20dB, att=30ms, rel=300ms, mix=50%, schpf=80Hz);
        a bare number for the ratio means N:1; on/off work for every two-way choice. A parameter
        named twice is an error. Read against the parameter model, so no processor is needed. */
    juce::Result parse (const juce::StringArray& assignments, std::vector<Value>& values);

    /** Settings that do nothing once the preset (may be null) and the values are set, and
        fractions that look like they were meant as a percentage, one line each. */
    juce::StringArray warningsFor (const std::vector<Value>& values, const FactoryPreset* preset);

    /** Sets the values in order, as host automation does. */
    void applyAll (juce::AudioProcessorValueTreeState& state, const std::vector<Value>& values);

    /** An id and its value as the renderer reports it. */
    using Setting = std::pair<juce::String, juce::String>;

    /** Every parameter as it stands, in host order, each value with its unit; the release
        reads "auto" while Auto Release is on, since it then does nothing. */
    std::vector<Setting> currentSettings (juce::AudioProcessor& processor);

    /** "id=value, ..." of the settings, as the summary prints them. */
    juce::String describe (const std::vector<Setting>& settings);

    /** The settings that shape the sound, short enough for a plot's title. */
    juce::String describeBriefly (juce::AudioProcessor& processor);

    /** One line per parameter: id, name, accepted values and default, for --help. */
    juce::String describeAccepted (juce::AudioProcessor& processor);
} // namespace ParameterAssignment
