#pragma once

#include "Parameters/ParameterModel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

/** The plug-in's parameter identifiers, as the tests hand them to the host. */
namespace ID = ParameterModel::ID;

/** Loads the built plug-in through JUCE's hosting code, as a host application would. */
namespace qmhost
{

    enum class Format
    {
        vst3,
        lv2
    };

    constexpr Format kAllFormats[] = {Format::vst3, Format::lv2};

    std::string formatName (Format format);

    /** The host's format of this kind, one for the whole run. */
    juce::AudioPluginFormat& formatFor (Format format);

    /** The artefact a host would scan for this format: the bundle folder. */
    juce::File bundleOf (Format format);

    /** Scans the bundle the way a host does; null with a message when nothing is found. */
    std::unique_ptr<juce::PluginDescription> describe (Format format, juce::String& error);

    /** A new instance; null with a message on failure. */
    std::unique_ptr<juce::AudioPluginInstance>
    instantiate (Format format, double sampleRate, int blockSize, juce::String& error);

    /** The hosted parameter that stands for one of the plug-in's parameter ids (ID::threshold, ...). */
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

    /** Sets a parameter from its plain value as text: a number for floats, the name for choices. */
    bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text);

    /** Loads a .vstpreset file's contents into a hosted VST3 plug-in through the VST3 SDK's preset
        reader, as VST3 hosts do; false when the file is refused or the plug-in is no VST3. */
    bool loadVst3PresetFile (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file);

    /** The plug-in's ten parameter ids, in host order. */
    inline constexpr const auto& kParameterIds = ParameterModel::ids;

    /** Processes a whole buffer in blocks of the given size, in place. */
    void processInBlocks (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize);

    /** The largest difference between two buffers' samples; infinity when their shapes differ. */
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

    /** A sound file's samples, or an empty buffer when it cannot be read. */
    juce::AudioBuffer<float> readAudioFile (const juce::File& file);

    /** A deterministic test signal: a loud chord with bursts, different on each channel. */
    juce::AudioBuffer<float> makeProgramme (int channels, int samples, double sampleRate);

} // namespace qmhost
