#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** An LV2 bundle of presets for a plug-in installed in its own bundle beside it: a manifest
    that lists each pset:Preset with what it applies to, and one file with their state. */
class Lv2PresetBundle
{
public:
    explicit Lv2PresetBundle (juce::String pluginUri);

    /** The property, in the plug-in's own state, that holds its saved state as text. */
    void setStateProperty (const juce::String& uri) { stateProperty = uri; }

    void add (const juce::String& name, const juce::String& comment, const juce::String& stateText);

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
    };

    juce::String pluginUri, stateProperty;
    std::vector<Entry> entries;
};
