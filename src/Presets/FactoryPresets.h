#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** One factory preset as its source writes it: a name, a description and the ten parameter
    values in the parameters' own units (a choice by its index). */
struct FactoryPreset
{
    struct Setting
    {
        juce::String id;
        float value; // plain: dB, ms, s, Hz, % or the choice index
    };

    juce::String name;
    juce::String description;
    juce::String character; // the text of "mode"
    std::vector<Setting> settings;

    /** Sets every value on the processor's parameters, each as one gesture the host sees. */
    void applyTo (juce::AudioProcessor& processor) const;
};

/** The factory presets' source (presets/factory-presets.txt): reading it, and the copy compiled in. */
namespace FactoryPresets
{
    /** Reads a preset source against the processor's parameters. Every preset must give each
        parameter once, inside its range and on its step; names are unique in any case and
        usable as file names. On failure the result names the line and the problem, and
        presets is left empty. */
    juce::Result parse (const juce::String& text, juce::AudioProcessor& processor, std::vector<FactoryPreset>& presets);

    /** The presets compiled into the program, read once, in the order of the source. */
    const std::vector<FactoryPreset>& builtIn();

    /** The built-in preset with this name in any case, or null. */
    const FactoryPreset* find (const juce::String& name);

    /** The built-in preset every one of whose values the processor's parameters hold now, or
        null once any of them was changed. */
    const FactoryPreset* matching (juce::AudioProcessor& processor);

    /** The built-in names, in order, joined for a message: "A, B, C". */
    juce::String namesList();
} // namespace FactoryPresets
