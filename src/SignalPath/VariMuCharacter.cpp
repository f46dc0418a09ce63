// Vari-Mu: the feed-forward compressor on the mean square, with its wide knee and soft ceiling.

#include "ChunkKernels.h"

using namespace ChunkKernels;

namespace
{
    // Short, so that even small blocks hold several chunks for the two recursions to overlap.
    constexpr int kVariMuChunk = 16;
} // namespace

template <bool autoRelease, typename Lanes>
void CompressorSignalPath::processVariMuChunks (float* const* channels,
                                                int numChannels,
                                                int numSamples,
                                                const ParameterSnapshot& params) noexcept
{
    // Feed-forward: only the mean square and the envelope are recursive, so the logarithm, the
    // gain law and the power of ten run in bulk around them. The mean square of the next chunk is
    // taken in the same loop as the envelope of this one, so the two recursions overlap.
    const bool filtered = params.scHpfHz > kSideChainFilterOnAboveHz;
    const VariMuGainComputer computer{params.threshold, params.ratio};
    const auto& c = coefficients;
    const auto averaging = c.meanSquare;
    ChunkFollower<autoRelease> follower (*this, c.variMuTiming);
    MeanSquareDetector detector = meanSquare;

    auto detect = [&] (int index) noexcept
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][index];
            const float d = filtered ? scHpf[ch].process (x) : x;
            peak = ch == 0 ? std::abs (d) : FastMath::larger (peak, std::abs (d));
        }

        return detector.process (peak, averaging) + kMeanSquareFloor;
    };

    const float slope = computer.slope();

    auto gainLaw = [computer, slope] (Lanes& meanSquareLevel) noexcept
    {
        const Lanes target =
            VariMuGainComputer::kneeDb (computer.overDb (FastMath::powerToDb (meanSquareLevel)), slope);
        const auto high = target > VariMuGainComputer::kCeilingFromDb;
        auto anyHigh = high[0];

        for (int lane = 1; lane < kLaneCount<Lanes>; ++lane)
            anyHigh |= high[lane];

        // Below the ceiling it leaves every lane as it is: the exponentials are skipped.
        meanSquareLevel =
            anyHigh ? VariMuGainComputer::ceilingDb (target, [] (Lanes x) { return FastMath::exp (x); }) : target;
    };

    ChunkBuffers chunks[2];
    int current = 0;
    int count = std::min (kVariMuChunk, numSamples);

    for (int j = 0; j < count; ++j)
        chunks[current].level[j] = detect (j);

    forEachLane<Lanes> (chunks[current].level, count, 1.0f, gainLaw);

    for (int start = 0; start < numSamples; start += kVariMuChunk)
    {
        auto& b = chunks[current];
        auto& next = chunks[1 - current];
        const int nextStart = start + kVariMuChunk;
        const int nextCount = std::max (0, std::min (kVariMuChunk, numSamples - nextStart));
        const int both = std::min (count, nextCount);

        for (int j = 0; j < both; ++j)
        {
            follower.step (b, j, b.level[j]);
            next.level[j] = detect (nextStart + j);
        }

        for (int j = both; j < count; ++j)
            follower.step (b, j, b.level[j]);

        for (int j = both; j < nextCount; ++j)
            next.level[j] = detect (nextStart + j);

        if (nextCount > 0)
            forEachLane<Lanes> (next.level, nextCount, 1.0f, gainLaw);

        follower.template writeChunk<Lanes> (channels, numChannels, start, count, b);

        count = nextCount;
        current = 1 - current;
    }

    meanSquare = detector;
    follower.finish();
}

// The dispatcher reaches this file's loop through this instantiation.
template void CompressorSignalPath::runLoop<CompressorSignalPath::Loop::variMuChunks> (
    float* const*, int, int, const ParameterSnapshot&) noexcept;
