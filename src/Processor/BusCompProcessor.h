#pragma once

#include "Parameters/ParameterModel.h"
#include "SignalPath/CompressorSignalPath.h"
#include "qm/GainReductionInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The bus compressor's audio processor: buses, parameters, signal path and saved state. */
class BusCompProcessor : public juce::AudioProcessor
{
public:
    BusCompProcessor();
    ~BusCompProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::VST3ClientExtensions* getVST3ClientExtensions() override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    /** Clears the Selective band analysis; called on preparation and on entering or leaving Selective. */
    void resetMulti();

    /** Read access to the signal path for meters and tests. */
    const CompressorSignalPath& getSignalPath() const noexcept { return signalPath; }

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    /** Largest gain reduction of the last block, dB, 0 or positive. */
    std::atomic<float> gainReductionDb{0.0f};

    /** Band gain-reduction meters (low, mid, high), dB. */
    std::atomic<float> bandGainReductionDb[3]{};

    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* ratioParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* autoReleaseParam = nullptr;
    std::atomic<float>* scHpfParam = nullptr;
    std::atomic<float>* makeupParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* modeParam = nullptr;

private:
    ParameterSnapshot readParameters() const noexcept;
    void prepareSignalPath (double newSampleRate) noexcept;

    CompressorSignalPath signalPath;

    // Declared last so it is destroyed first, before anything its source reads.
    qm::GainReductionInfo grInfo{
        [this] { return ParameterReading::isOn (bypassParam->load()) ? 0.0f : gainReductionDb.load(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BusCompProcessor)
};
