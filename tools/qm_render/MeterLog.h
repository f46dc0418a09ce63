#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The processor's published meters and the signal's levels, one frame per rendered block.
    Reductions are positive numbers of dB everywhere: 6 means 6 dB quieter. */
class MeterLog
{
public:
    struct Frame
    {
        double startSeconds = 0.0;
        int numSamples = 0;
        float gainReductionDb = 0.0f;
        std::array<float, 3> bandDb{}; // low, mid, high; 0 outside Selective
        double inputPeakDb = 0.0, inputRmsDb = 0.0;
        double outputPeakDb = 0.0, outputRmsDb = 0.0;
        double inputShortTermLufs = 0.0, outputShortTermLufs = 0.0;
    };

    void add (const Frame& frame) { frames.push_back (frame); }

    const std::vector<Frame>& getFrames() const noexcept { return frames; }

    float maximumGainReductionDb() const;

    /** Weighted by each block's length, so a short last block counts for what it holds. */
    double averageGainReductionDb() const;

    /** Seconds of audio in blocks whose reduction was above the given dB. */
    double secondsAboveDb (float db, double sampleRate) const;

    /** The columns of the CSV, one line each: name and meaning, for --help. */
    static juce::String describeColumns();

    /** A header, then one row per block (see describeColumns). */
    bool writeCsv (juce::OutputStream& stream) const;

private:
    std::vector<Frame> frames;
};
