#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** An LV2 bundle of presets for a plug-in installed in its own bundle beside it: a manifest
    that lists each pset:Preset with what it applies to, and one file with their state and their
    values for the plug-in's control ports (which hosts that keep only port values, such as
    Audacity, load instead of the state). */
class Lv2PresetBundle
{
public:
    explicit Lv2PresetBundle (juce::String pluginUri);

    /** The property, in the plug-in's own state, that holds its saved state as text. */
    void setStateProperty (const juce::String& uri) { stateProperty = uri; }

    /** A control port's value, by the port's symbol. */
    struct PortValue
    {
        juce::String symbol;
        float value;
    };

    void add (const juce::String& name,
              const juce::String& comment,
              const juce::String& stateText,
              std::vector<PortValue> portValues = {});

    /** A preset's URI: the plug-in's, then "/presets#" and the name in lower case with dashes. */
    juce::String presetUri (const juce::String& name) const;

    juce::String manifestTtl() const;
    juce::String presetsTtl() const;

    /** Writes manifest.ttl and presets.ttl into the folder, replacing what was there. */
    juce::Result writeTo (const juce::File& bundle) const;

private:
    struct Entry
    {
        juce::String name, comment, stateText;
        std::vector<PortValue> portValues;
    };

    juce::String pluginUri, stateProperty;
    std::vector<Entry> entries;
};
