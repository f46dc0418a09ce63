#pragma once

#include "LoudnessMeter.h"
#include "MeterLog.h"
#include "SignalLevels.h"
#include "SoundFile.h"

#include <functional>
#include <memory>

class BusCompProcessor;

/** Streams a file through the processor block by block, writing the result and recording the
    levels, loudness and meters on the way. The processor's parameters are expected to be set. */
class RenderJob
{
public:
    /** How much loudness to measure: the integrated loudness only (a pass that matches loudness),
        the summary's figures, or those and the short-term loudness of every block (CSV, plot). */
    enum class Loudness
    {
        integratedOnly,
        summary,
        everyBlock
    };

    RenderJob (BusCompProcessor& processor, SoundFileReader& reader, int blockSize, Loudness loudness);

    /** Prepares the processor for the file's channel count and sample rate; fails for files
        that are neither mono nor stereo. */
    juce::Result prepare();

    /** Renders the whole file from its start. Without a writer the output is only measured.
        progress receives the samples done so far. */
    juce::Result run (SoundFileWriter* writer, const std::function<void (juce::int64)>& progress);

    const SignalLevels& inputLevels() const noexcept { return input; }
    const SignalLevels& outputLevels() const noexcept { return output; }
    LoudnessMeter& inputLoudness() noexcept { return *inputMeter; }
    LoudnessMeter& outputLoudness() noexcept { return *outputMeter; }
    const MeterLog& meters() const noexcept { return meterLog; }

    double durationSeconds() const noexcept;

    /** Wall-clock time spent inside processBlock. */
    double processingSeconds() const noexcept { return processingMs * 0.001; }

private:
    BusCompProcessor& processor;
    SoundFileReader& reader;
    const int blockSize;
    const Loudness loudness;
    int numChannels = 0;

    SignalLevels input, output;
    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    MeterLog meterLog;
    double processingMs = 0.0;
};
