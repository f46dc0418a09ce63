/*
 * Wraps a caller's parameter layout in the least an AudioProcessor needs to be constructed: the
 * constructor builds the value tree on the processor itself and sets a sample rate and block size,
 * while the overrides do nothing or return fixed answers.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A do-nothing processor holding a parameter tree, for editor tests that need parameters of
    their own kinds rather than the compressor's.
*/
class FixtureProcessorBase : public juce::AudioProcessor
{
public:
    explicit FixtureProcessorBase (juce::AudioProcessorValueTreeState::ParameterLayout layout) :
        apvts (*this, nullptr, "FIXTURE", std::move (layout))
    {
        /* Gives getSampleRate() and getBlockSize() usable values straight after construction,
           since prepareToPlay() is empty and sets nothing. */
        setRateAndBufferSizeDetails (48000.0, 512);
    }

    const juce::String getName() const override { return "Fixture"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    /* Holds a reference to this processor and registers the layout's parameters with it, so the
       tree is valid only as long as the processor lives. */
    juce::AudioProcessorValueTreeState apvts;
};
