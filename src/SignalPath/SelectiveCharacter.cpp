// Selective: the feedback compressor whose reduction the band stage spreads over six bands, worked
// out a few frames ahead where the detector lets it.

#include "ChunkKernels.h"

using namespace ChunkKernels;

template <bool autoRelease>
void CompressorSignalPath::processSelectiveFramesAhead (float* const* channels,
                                                        int numChannels,
                                                        int numSamples,
                                                        const ParameterSnapshot& params) noexcept
{
    // Each frame's band gains take several standard-library calls that wait on one another, and
    // the next frame needs this one's output first. But most frames pass the detector's quiet
    // limit, and then their envelope step needs no output at all: so the steps and the gains of
    // the next few frames are worked out ahead as if they all pass, side by side, and each frame
    // checks its limit in turn. A frame that fails it is worked out exactly, and everything
    // after it again. The results are the same as frame by frame.
    constexpr int kMaxAhead = SelectiveBandStage::kMaxAhead;

    const FeedbackGainComputer computer{params.threshold, params.ratio};
    const auto& c = coefficients;
    const bool filtered = params.scHpfHz > kSideChainFilterOnAboveHz;
    float quietLimit = computer.quietLimit (envelope.grEnvelope, autoRelease);
    const auto step = [&] (GainEnvelope& e, float target)
    { return EnvelopeStep<autoRelease>::process (e, target, c.feedbackTiming); };

    const bool atRest = smoothersAtRest();

    GainEnvelope ahead[kMaxAhead]; // after each step
    float aheadReduction[kMaxAhead];
    SelectiveBandStage::FrameGains aheadGains[kMaxAhead];
    int span = selectiveSpan; // frames worked out ahead next time; grows while frames keep passing

    auto writeFrame = [&] (int index, int frame, const SelectiveBandStage::FrameGains& gains, float reduction)
    {
        const float makeup =
            atRest ? makeupGainSmoothed.current : makeupGainSmoothed.process (c.makeupTarget, c.smoothing);
        const float mix = atRest ? mixSmoothed.current : mixSmoothed.process (c.mixTarget, c.smoothing);
        blockGainReduction = std::max (blockGainReduction, reduction);

        double x[kMaxChannels]{};
        double y[kMaxChannels]{};

        for (int ch = 0; ch < numChannels; ++ch)
            x[ch] = static_cast<double> (channels[ch][index]);

        bandStage.applyGains (frame, gains, x, y, numChannels);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            feedbackSample[ch] = static_cast<float> (y[ch]);
            channels[ch][index] =
                static_cast<float> ((static_cast<double> (makeup) * y[ch] - x[ch]) * static_cast<double> (mix) + x[ch]);
        }
    };

    // One frame on its own: the limit decides whether the target needs the logarithm. Returns
    // whether the frame passed it.
    auto stepFrame = [&] (int start, int frame, float peak)
    {
        const bool passes = peak + kPeakFloor <= quietLimit;
        const float reduction = step (envelope, passes ? 0.0f : computer.targetDb (peak));
        quietLimit = computer.quietLimit (reduction, autoRelease);

        SelectiveBandStage::FrameGains gains;
        bandStage.prepareGains (frame, &reduction, 1, &gains);
        writeFrame (start + frame, frame, gains, reduction);
        return passes;
    };

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int count = std::min (kChunk, numSamples - start);
        bandStage.analyse (channels, numChannels, start, count);

        for (int j = 0; j < count;)
        {
            const int n = std::min (span, count - j);

            if (n == 1)
            {
                span = stepFrame (start, j, feedbackPeak (numChannels, filtered)) ? 2 : 1;
                ++j;
                continue;
            }

            // The next n frames as if each passes its limit (a target of 0 for the step). Such
            // steps never raise the envelope, and the limit grows with it (its margin dwarfs any
            // rounding), so the limit after the last of them serves every frame here: a lower
            // limit only sends more frames the exact way.
            GainEnvelope e = envelope;

            for (int k = 0; k < n; ++k)
            {
                aheadReduction[k] = step (e, 0.0f);
                ahead[k] = e;
            }

            const float aheadLimit = computer.quietLimit (aheadReduction[n - 1], autoRelease);
            bandStage.prepareGains (j, aheadReduction, n, aheadGains);

            int k = 0;
            bool failed = false;

            for (; k < n && ! failed; ++k)
            {
                const float peak = feedbackPeak (numChannels, filtered);

                if (peak + kPeakFloor <= quietLimit)
                {
                    envelope = ahead[k];
                    quietLimit = aheadLimit;
                    writeFrame (start + j + k, j + k, aheadGains[k], envelope.grEnvelope);
                    continue;
                }

                // This frame's detector matters: it is worked out on its own, and what was worked
                // out beyond it is dropped.
                stepFrame (start, j + k, peak);
                failed = true;
            }

            j += k;
            span = failed ? 1 : std::min (2 * span, kMaxAhead);
        }
    }

    selectiveSpan = span;
}

// The dispatcher reaches this file's loop through this instantiation.
template void CompressorSignalPath::runLoop<CompressorSignalPath::Loop::selectiveFramesAhead> (
    float* const*, int, int, const ParameterSnapshot&) noexcept;
