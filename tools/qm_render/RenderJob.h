#pragma once

#include "MeterLog.h"
#include "SignalLevels.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

class BusCompProcessor;

/** Streams a file through the processor block by block, writing the result and recording the
    levels and meters on the way. The processor's parameters are expected to be set already. */
class RenderJob
{
public:
    RenderJob (BusCompProcessor& processor, juce::AudioFormatReader& reader, int blockSize);

    /** Prepares the processor for the file's channel count and sample rate; fails for files
        that are neither mono nor stereo. */
    juce::Result prepare();

    /** Renders the whole file into the writer. progress receives the samples done so far. */
    juce::Result run (juce::AudioFormatWriter& writer, const std::function<void (juce::int64)>& progress);

    const SignalLevels& inputLevels() const noexcept { return input; }
    const SignalLevels& outputLevels() const noexcept { return output; }
    const MeterLog& meters() const noexcept { return meterLog; }

    double durationSeconds() const noexcept;

    /** Wall-clock time spent inside processBlock. */
    double processingSeconds() const noexcept { return processingMs * 0.001; }

private:
    BusCompProcessor& processor;
    juce::AudioFormatReader& reader;
    const int blockSize;
    int numChannels = 0;

    SignalLevels input, output;
    MeterLog meterLog;
    double processingMs = 0.0;
};
