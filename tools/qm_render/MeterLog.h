#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The processor's published meters, one frame per rendered block. */
class MeterLog
{
public:
    struct Frame
    {
        double startSeconds = 0.0;
        int numSamples = 0;
        float gainReductionDb = 0.0f;
        std::array<float, 3> bandDb{}; // low, mid, high
    };

    void add (const Frame& frame) { frames.push_back (frame); }

    const std::vector<Frame>& getFrames() const noexcept { return frames; }

    float maximumGainReductionDb() const;

    /** Weighted by each block's length, so a short last block counts for what it holds. */
    double averageGainReductionDb() const;

    /** A header, then one row per block: start time in seconds and the four meters in dB. */
    bool writeCsv (juce::OutputStream& stream) const;

private:
    std::vector<Frame> frames;
};
