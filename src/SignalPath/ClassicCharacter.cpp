// Classic: the feedback compressor with one knee, in chunks without the side-chain filter and
// sample by sample with it.

#include "ChunkKernels.h"

using namespace ChunkKernels;

namespace
{
    inline float framePeak (float* const* channels, int numChannels, int index) noexcept
    {
        if (numChannels == 0)
            return 0.0f;

        const float left = std::abs (channels[0][index]);
        return numChannels > 1 ? FastMath::larger (left, std::abs (channels[1][index])) : left;
    }
} // namespace

float CompressorSignalPath::exactFeedbackPeak (const float* input, int numChannels, float reductionDb) noexcept
{
    const float gain = std::pow (10.0f, reductionDb / -20.0f);
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        peak = ch == 0 ? std::abs (gain * input[ch]) : std::max (peak, std::abs (gain * input[ch]));

    return peak;
}

template <bool autoRelease, typename Lanes>
void CompressorSignalPath::processClassicChunks (float* const* channels,
                                                 int numChannels,
                                                 int numSamples,
                                                 const ParameterSnapshot& params) noexcept
{
    // The detector hears the previous output, g x: its level is the input level minus the
    // reduction F in dB. So the logarithms are taken on the input in bulk, the loop itself runs on
    // plain arithmetic, and the gains are computed in bulk afterwards.
    const FeedbackGainComputer computer{params.threshold, params.ratio};
    const float threshold = params.threshold;
    const auto& c = coefficients;
    ChunkFollower<autoRelease> follower (*this, c.feedbackTiming);
    ChunkBuffers b;

    // Auto release switches law where the target crosses the envelope, so close to that point the
    // detector level is worked out exactly as the output has it.
    auto nearSwitch = [] (float target, float reduction)
    { return autoRelease && std::abs (target - reduction) < 1.0e-3f; };

    // The first target continues from the last input of the previous block when that block ran
    // here too, so the result does not depend on where blocks begin.
    float target;

    if (lastInput.valid)
    {
        const float reduction = envelope.grEnvelope;
        // The bulk logarithm of the previous block serves unless the threshold has moved since.
        const float over =
            lastInput.threshold == threshold ? lastInput.overDb : FastMath::amplitudeToDb (lastInput.peak) - threshold;
        target = computer.kneeDb (over - reduction);

        if (nearSwitch (target, reduction))
            target = computer.targetDb (exactFeedbackPeak (lastInput.samples, numChannels, reduction));
    }
    else
    {
        target = computer.targetDb (feedbackPeak (numChannels, false));
    }

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int count = std::min (kChunk, numSamples - start);

        for (int j = 0; j < count; ++j)
            b.level[j] = framePeak (channels, numChannels, start + j) + kPeakFloor;

        const float lastPeak = b.level[count - 1];
        forEachLane<Lanes> (
            b.level, count, 1.0f, [threshold] (Lanes& v) { v = FastMath::amplitudeToDb (v) - threshold; });

        for (int j = 0; j < count; ++j)
        {
            const float reduction = follower.step (b, j, target);

            // Next sample's detector: this sample's input level less the reduction.
            target = computer.kneeDb (b.level[j] - reduction);

            if (nearSwitch (target, reduction))
            {
                float x[kMaxChannels]{};
                for (int ch = 0; ch < numChannels; ++ch)
                    x[ch] = channels[ch][start + j];

                target = computer.targetDb (exactFeedbackPeak (x, numChannels, reduction));
            }
        }

        lastInput.peak = lastPeak;
        lastInput.overDb = b.level[count - 1];
        lastInput.threshold = threshold;
        for (int ch = 0; ch < numChannels; ++ch)
            lastInput.samples[ch] = channels[ch][start + count - 1];

        follower.template writeChunk<Lanes> (channels, numChannels, start, count, b);
    }

    follower.finish();
}

void CompressorSignalPath::processClassicPerSample (float* const* channels,
                                                    int numChannels,
                                                    int numSamples,
                                                    const ParameterSnapshot& params) noexcept
{
    // With the side-chain filter inside the loop every sample goes round it in turn, and the loop
    // is sensitive enough to carry a one-ulp change of the gain far: the standard functions stay.
    const FeedbackGainComputer computer{params.threshold, params.ratio};
    const auto& c = coefficients;
    const bool autoRelease = c.feedbackTiming.autoRelease;
    float quietLimit = computer.quietLimit (envelope.grEnvelope, autoRelease);

    for (int i = 0; i < numSamples; ++i)
    {
        const float peak = feedbackPeak (numChannels, true);
        const float target = peak + kPeakFloor <= quietLimit ? 0.0f : computer.targetDb (peak);
        const float reduction = envelope.process (target, c.feedbackTiming);
        quietLimit = computer.quietLimit (reduction, autoRelease);
        const float makeup = makeupGainSmoothed.process (c.makeupTarget, c.smoothing);
        const float mix = mixSmoothed.process (c.mixTarget, c.smoothing);
        blockGainReduction = std::max (blockGainReduction, reduction);

        const float gain = std::pow (10.0f, reduction / -20.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            const float y = gain * x;
            feedbackSample[ch] = y;
            channels[ch][i] = (y * makeup - x) * mix + x;
        }
    }
}

// The dispatcher reaches this file's loop through this instantiation.
template void CompressorSignalPath::runLoop<CompressorSignalPath::Loop::classicChunks> (
    float* const*, int, int, const ParameterSnapshot&) noexcept;
