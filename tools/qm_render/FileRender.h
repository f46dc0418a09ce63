#pragma once

#include "ParameterAssignment.h"
#include "SoundFile.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

/** One file to render and what to write besides the audio. */
struct RenderRequest
{
    static constexpr int kDefaultBlockSize = 512;

    juce::File input, output, csv, png;
    int blockSize = kDefaultBlockSize;
    SampleFormat format = SampleFormat::int24;
    bool matchLoudness = false;
    int pngWidth = 1200, pngHeight = 500;
    float pngRangeDb = 20.0f;
    juce::String preset;                                // a factory preset's name, set before the parameters
    std::vector<ParameterAssignment::Value> parameters; // the command line's, set on every pass
    juce::StringArray parameterWarnings;                // about those settings, the same for every file
};

/** Sample and loudness levels of one signal; -inf for silence. */
struct SignalSummary
{
    static constexpr double kSilence = -std::numeric_limits<double>::infinity();

    double peakDb = kSilence, rmsDb = kSilence;
    double integratedLufs = kSilence, rangeLu = 0.0, truePeakDb = kSilence;
};

/** Everything known about one render, whether it succeeded or not. */
struct RenderOutcome
{
    juce::File input, output;
    juce::String error;                  // empty on success
    bool interrupted = false;            // stopped by a signal, nothing of it written
    juce::StringArray warnings;          // about this file's render: clipping, loudness matching
    juce::StringArray parameterWarnings; // about the settings, the same for every file
    juce::StringArray notes;             // how the input was read, where that is unusual

    juce::String inputFormat, outputFormat;
    int numChannels = 0;
    double sampleRate = 0.0, durationSeconds = std::numeric_limits<double>::quiet_NaN(); // NaN: unknown
    int blockSize = 0, numBlocks = 0;

    juce::String preset;                                // the factory preset started from, or empty
    std::vector<ParameterAssignment::Setting> settings; // id, value with unit; the release "auto" when inert

    SignalSummary in, out;
    juce::int64 clippedSamples = 0;
    double clipOvershootDb = 0.0;

    float maxReductionDb = 0.0f;
    double averageReductionDb = 0.0, secondsAbove3Db = 0.0, secondsAbove6Db = 0.0;

    bool matchedLoudness = false, makeupClamped = false;
    double makeupDb = 0.0;
    int passes = 0;

    double totalSeconds = 0.0, processingSeconds = 0.0;

    bool succeeded() const { return error.isEmpty(); }
};

/** Renders one file end to end: reads, processes (twice or more to match loudness), writes the
    audio, CSV and plot through temporaries, and moves them into place only when all succeeded.
    progress receives the fraction done, 0 to 1. Safe to run on several threads at once: each
    call has its own processor. */
RenderOutcome renderFile (const RenderRequest& request, const std::function<void (double)>& progress);
