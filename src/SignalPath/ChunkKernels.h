#pragma once

// The pieces Classic and Vari-Mu build their per-chunk loops from, and the helpers every
// character's file shares. Included only by the signal path's own sources.

#include "CompressorSignalPath.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// Classic and Vari-Mu take eight-float vectors in their AVX2 builds, where everything that touches
// them is inlined: the note that such vectors pass differently without AVX does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace ChunkKernels
{
    using FastMath::Float4;
    using FastMath::Float8;

    constexpr int kChunk = SelectiveBandStage::kChunk;

    /** How many floats a vector of type Lanes holds. */
    template <typename Lanes>
    constexpr int kLaneCount = static_cast<int> (sizeof (Lanes) / sizeof (float));

    /** Applies f in place to every vector of type Lanes in data[0..count), after filling the
        floats from count up to whole vectors with padding. The vector goes by reference:
        eight-float vectors must not be passed by value outside code built for AVX. */
    template <typename Lanes, typename Function>
    inline void forEachLane (float* data, int count, float padding, Function&& f) noexcept
    {
        const int whole = (count + kLaneCount<Lanes> - 1) & ~(kLaneCount<Lanes> - 1);

        for (int j = count; j < whole; ++j)
            data[j] = padding;

        for (int j = 0; j < whole; j += kLaneCount<Lanes>)
        {
            Lanes v;
            std::memcpy (&v, data + j, sizeof (v));
            f (v);
            std::memcpy (data + j, &v, sizeof (v));
        }
    }

    /** Per-chunk scratch of the feedback and feed-forward loops. */
    struct ChunkBuffers
    {
        alignas (16) float level[kChunk];
        alignas (16) float gain[kChunk]; // the reduction in dB, then the linear gain
        alignas (16) float makeup[kChunk];
        alignas (16) float mix[kChunk];
    };
} // namespace ChunkKernels

template <CompressorSignalPath::Loop loop>
void CompressorSignalPath::runLoop (float* const* channels,
                                    int numChannels,
                                    int numSamples,
                                    const ParameterSnapshot& params) noexcept
{
    const auto& timing = loop == Loop::variMuChunks ? coefficients.variMuTiming : coefficients.feedbackTiming;

    if (wideVectors)
    {
        if (timing.autoRelease)
            runLoopAvx2<loop, true> (channels, numChannels, numSamples, params);
        else
            runLoopAvx2<loop, false> (channels, numChannels, numSamples, params);
    }
    else
    {
        if (timing.autoRelease)
            runLoopOnLanes<loop, true, ChunkKernels::Float4> (channels, numChannels, numSamples, params);
        else
            runLoopOnLanes<loop, false, ChunkKernels::Float4> (channels, numChannels, numSamples, params);
    }
}

template <CompressorSignalPath::Loop loop, bool autoRelease>
void CompressorSignalPath::runLoopAvx2 (float* const* channels,
                                        int numChannels,
                                        int numSamples,
                                        const ParameterSnapshot& params) noexcept
{
    runLoopOnLanes<loop, autoRelease, ChunkKernels::Float8> (channels, numChannels, numSamples, params);
}

template <CompressorSignalPath::Loop loop, bool autoRelease, typename Lanes>
void CompressorSignalPath::runLoopOnLanes (float* const* channels,
                                           int numChannels,
                                           int numSamples,
                                           const ParameterSnapshot& params) noexcept
{
    if constexpr (loop == Loop::classicChunks)
        processClassicChunks<autoRelease, Lanes> (channels, numChannels, numSamples, params);
    else if constexpr (loop == Loop::selectiveFramesAhead)
        processSelectiveFramesAhead<autoRelease> (channels, numChannels, numSamples, params);
    else
        processVariMuChunks<autoRelease, Lanes> (channels, numChannels, numSamples, params);
}

/** The sample step the per-chunk loops share: the envelope follows the target, the makeup and mix
    smoothers move (their values kept for the output unless they are at rest), and the block's
    largest reduction is tracked. Works on copies of the path's smoothers and maximum, which
    finish() hands back. */
template <bool autoRelease>
struct CompressorSignalPath::ChunkFollower
{
    ChunkFollower (CompressorSignalPath& p, const EnvelopeTiming& envelopeTiming) noexcept :
        path (p), timing (envelopeTiming), atRest (p.smoothersAtRest()), makeupTarget (p.coefficients.makeupTarget),
        mixTarget (p.coefficients.mixTarget), smoothing (p.coefficients.smoothing), makeup (p.makeupGainSmoothed),
        mix (p.mixSmoothed), reductionMax (p.blockGainReduction)
    {
    }

    /** Steps sample j of chunk b towards target and returns its reduction in dB. */
    inline float step (ChunkKernels::ChunkBuffers& b, int j, float target) noexcept
    {
        const float reduction = EnvelopeStep<autoRelease>::process (path.envelope, target, timing);
        b.gain[j] = reduction;

        if (! atRest)
        {
            b.makeup[j] = makeup.process (makeupTarget, smoothing);
            b.mix[j] = mix.process (mixTarget, smoothing);
        }

        reductionMax = std::max (reductionMax, reduction);
        return reduction;
    }

    /** A chunk's output from the reductions in b.gain: they become linear gains in bulk, then each
        sample takes its makeup and mix from b, or, with the smoothers at rest, the same for all. */
    template <typename Lanes>
    inline void
    writeChunk (float* const* channels, int numChannels, int start, int count, ChunkKernels::ChunkBuffers& b) noexcept
    {
        ChunkKernels::forEachLane<Lanes> (b.gain, count, 0.0f, [] (Lanes& v) { v = FastMath::reductionToGain (v); });

        // The sample loop is built twice, the choice between the two fixed at compile time.
        const float makeupNow = makeup.current;
        const float mixNow = mix.current;
        const auto write = [&] (auto smoothersAtRest)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* samples = channels[ch] + start;
                path.feedbackSample[ch] = b.gain[count - 1] * samples[count - 1];

                for (int j = 0; j < count; ++j)
                {
                    const float x = samples[j];
                    const float y = b.gain[j] * x;
                    samples[j] =
                        (y * (smoothersAtRest ? makeupNow : b.makeup[j]) - x) * (smoothersAtRest ? mixNow : b.mix[j]) +
                        x;
                }
            }
        };

        if (atRest)
            write (std::true_type{});
        else
            write (std::false_type{});
    }

    void finish() noexcept
    {
        path.makeupGainSmoothed = makeup;
        path.mixSmoothed = mix;
        path.blockGainReduction = reductionMax;
    }

    CompressorSignalPath& path;
    const EnvelopeTiming timing;
    const bool atRest;
    const float makeupTarget, mixTarget, smoothing;
    OnePoleSmoother makeup, mix;
    float reductionMax;
};

/** The detector of the feedback characters: the peak of the previous output frame, through the
    side-chain filter when it is on. */
inline float CompressorSignalPath::feedbackPeak (int numChannels, bool filtered) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float d = filtered ? scHpf[ch].process (feedbackSample[ch]) : feedbackSample[ch];
        peak = ch == 0 ? std::abs (d) : FastMath::larger (peak, std::abs (d));
    }

    return peak;
}
