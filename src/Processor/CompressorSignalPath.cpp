/*
 * Compresses audio in place, one block at a time. process turns the parameter snapshot into
 * coefficients once, then runs one of two sample loops: the feedback loop, which measures its own
 * previous output kept in feedbackSample, or the Vari-Mu loop, which measures the input. Both
 * loops share the envelope, the side-chain filters and the makeup and mix smoothers, so this state
 * carries over between blocks and mode changes until prepare resets it. After the loop, any state
 * that became non-finite is cleared before the next block can use it.
 */
#include "CompressorSignalPath.h"

#include "FilterDesign.h"

#include <algorithm>
#include <cmath>

// At -100 dB and below the gain is exactly zero, and a NaN fails the comparison and gives zero
// too. 20 dB gives 10^(0.05 * 20) = 10.
float makeupGainFor (float makeupDb) noexcept { return makeupDb > -100.0f ? std::pow (10.0f, 0.05f * makeupDb) : 0.0f; }

BlockCoefficients BlockCoefficients::compute (const ParameterSnapshot& p, double fs) noexcept
{
    using FilterDesign::onePole;

    const auto attackSeconds = static_cast<double> (p.attackMs) * 0.001;
    const auto releaseSeconds = static_cast<double> (p.releaseS);

    BlockCoefficients c;

    // A fast attack on a feedback loop overshoots at high ratios; the clamp keeps it stable.
    c.feedbackTiming.attack = std::max (1.0f - 1.5f / p.ratio, onePole (fs, std::max (attackSeconds, 1.0e-5)));
    // Auto release replaces the knob with a fixed 0.12 s. The floor of 10 microseconds keeps a
    // zero release time from reaching onePole.
    c.feedbackTiming.release = p.autoRelease ? onePole (fs, 0.12) : onePole (fs, std::max (releaseSeconds, 1.0e-5));
    c.feedbackTiming.slowUp = onePole (fs, 0.5);
    c.feedbackTiming.slowDown = onePole (fs, 1.5);
    c.feedbackTiming.autoRelease = p.autoRelease;

    // Vari-Mu is slower than the feedback modes at the same settings: an attack of 10 ms becomes
    // 30 ms, and a release of 0.1 s becomes 0.4 s.
    c.variMuTiming.attack = onePole (fs, std::max ((static_cast<double> (p.attackMs) + 20.0) * 0.001, 1.0e-5));
    c.variMuTiming.release = p.autoRelease ? onePole (fs, 0.4) : onePole (fs, std::max (4.0 * releaseSeconds, 1.0e-5));
    c.variMuTiming.slowUp = static_cast<float> (std::exp (-1.0 / fs));
    c.variMuTiming.slowDown = static_cast<float> (std::exp (-1.0 / (4.0 * fs)));
    c.variMuTiming.autoRelease = p.autoRelease;

    c.meanSquare = onePole (fs, 0.01);
    c.smoothing = onePole (fs, 0.02);
    c.makeupTarget = makeupGainFor (p.makeupDb);
    // Bypass is a mix target of zero, which makes the output equal the input. The loops keep
    // running, so the envelope still follows the signal while bypassed.
    c.mixTarget = p.bypass ? 0.0f : 0.01f * p.mixPercent;
    return c;
}

//==============================================================================
void CompressorSignalPath::prepare (double newSampleRate, float makeupDb, float mixPercent, bool selective) noexcept
{
    // A host handing over a broken rate must not leave NaN coefficients behind.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    envelope = {};
    // No real cutoff equals -1, so the next block redesigns the filters for the current sample
    // rate.
    scHpfFreq = -1.0f;

    for (auto& filter : scHpf)
        filter.resetState();

    std::fill (std::begin (feedbackSample), std::end (feedbackSample), 0.0f);

    // The smoothers start at their settings, so playback does not open with a fade from old
    // values.
    makeupGainSmoothed.current = makeupGainFor (makeupDb);
    mixSmoothed.current = 0.01f * mixPercent;

    bandStage.prepare (sampleRate);
    // Recording the mode here keeps the first block from being taken for a mode change.
    selectiveActive = selective;
    meanSquare = {};
    resetMulti();
    bandStage.clearMeters();
}

void CompressorSignalPath::updateSideChainFilter (float frequency) noexcept
{
    // The != also redesigns when the stored frequency is a NaN.
    if (frequency != scHpfFreq)
    {
        const auto design = FilterDesign::highPass (static_cast<double> (frequency), sampleRate);

        for (auto& filter : scHpf)
            filter.setCoefficients (design);

        scHpfFreq = frequency;
    }
}

void CompressorSignalPath::process (float* const* channels,
                                    int numChannels,
                                    int numSamples,
                                    const ParameterSnapshot& params) noexcept
{
    // The per-channel arrays hold kMaxChannels entries, so a larger count would run past them. A
    // negative count becomes zero, and the channel loops then do nothing.
    numChannels = std::clamp (numChannels, 0, kMaxChannels);
    numSamples = std::max (numSamples, 0);

    // Both sample loops read this member, so it must be filled first. Parameter changes take
    // effect at block boundaries; makeup and mix then glide to their targets sample by sample.
    coefficients = BlockCoefficients::compute (params, sampleRate);
    updateSideChainFilter (params.scHpfHz);

    const bool selective = params.mode == ParameterReading::Mode::selective;

    if (selective != selectiveActive)
    {
        // The band stage gets no frames outside Selective, so its analysis would be out of date on
        // return.
        resetMulti();
        selectiveActive = selective;
    }

    blockGainReduction = 0.0f;
    bandStage.beginBlock();

    if (params.mode == ParameterReading::Mode::variMu)
        processVariMu (channels, numChannels, numSamples, params);
    else
        processFeedback (channels, numChannels, numSamples, params, selective);

    recoverNonFiniteState();
    bandStage.endBlock (numSamples, sampleRate, selective && !params.bypass);
}

// Returns the louder channel's level, so one reduction serves all channels and the stereo balance
// holds. Call it once per sample, since each filtered call advances the filters.
float CompressorSignalPath::feedbackPeak (int numChannels, bool filtered) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float d = filtered ? scHpf[ch].process (feedbackSample[ch]) : feedbackSample[ch];
        peak = ch == 0 ? std::abs (d) : std::max (peak, std::abs (d));
    }

    return peak;
}

void CompressorSignalPath::processFeedback (
    float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& params, bool selective) noexcept
{
    const FeedbackGainComputer computer{params.threshold, params.ratio};
    const auto& c = coefficients;
    // Up to 21 Hz the detector takes the unfiltered signal, and the filters' state stands still.
    const bool filtered = params.scHpfHz > 21.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // The target comes from the output, so the loop settles where both agree. At ratio 4, an
        // output 2 dB over the threshold asks for 2 * 3 = 6 dB, which fits an input 8 dB over: 8 /
        // 4 = 2.
        const float target = computer.targetDb (feedbackPeak (numChannels, filtered));
        const float reduction = envelope.process (target, c.feedbackTiming);
        const float makeup = makeupGainSmoothed.process (c.makeupTarget, c.smoothing);
        const float mix = mixSmoothed.process (c.mixTarget, c.smoothing);
        blockGainReduction = std::max (blockGainReduction, reduction);

        if (selective)
        {
            double x[kMaxChannels]{};
            double y[kMaxChannels]{};

            for (int ch = 0; ch < numChannels; ++ch)
                x[ch] = static_cast<double> (channels[ch][i]);

            bandStage.processFrame (x, y, numChannels, reduction);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                // The detector is fed before makeup and mix, so neither of them changes how much
                // is compressed.
                feedbackSample[ch] = static_cast<float> (y[ch]);
                channels[ch][i] = static_cast<float> (
                    (static_cast<double> (makeup) * y[ch] - x[ch]) * static_cast<double> (mix) + x[ch]);
            }
        }
        else
        {
            const float gain = std::pow (10.0f, reduction / -20.0f);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float x = channels[ch][i];
                const float y = gain * x;
                feedbackSample[ch] = y;
                // Mix 0 returns x and mix 1 returns y * makeup. With x = 0.8, y = 0.4, makeup 1
                // and mix 0.5 the result is 0.6.
                channels[ch][i] = (y * makeup - x) * mix + x;
            }
        }
    }
}

void CompressorSignalPath::processVariMu (float* const* channels,
                                          int numChannels,
                                          int numSamples,
                                          const ParameterSnapshot& params) noexcept
{
    const VariMuGainComputer computer{params.threshold, params.ratio};
    const auto& c = coefficients;
    const bool filtered = params.scHpfHz > 21.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float d = filtered ? scHpf[ch].process (channels[ch][i]) : channels[ch][i];
            peak = ch == 0 ? std::abs (d) : std::max (peak, std::abs (d));
        }

        // For a steady peak of -10 dB, a threshold of -20 dB and ratio 4, the overshoot is -10 + 3
        // + 20 = 13 dB and the target 13 * 0.75 = 9.75 dB.
        const float target = computer.targetDb (meanSquare.process (peak, c.meanSquare));
        const float reduction = envelope.process (target, c.variMuTiming);
        const float makeup = makeupGainSmoothed.process (c.makeupTarget, c.smoothing);
        const float mix = mixSmoothed.process (c.mixTarget, c.smoothing);
        blockGainReduction = std::max (blockGainReduction, reduction);

        const float gain = std::pow (10.0f, reduction / -20.0f);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][i];
            const float y = gain * x;
            // This loop never reads the value back; it lets the feedback loop start from the
            // latest output after a mode change.
            feedbackSample[ch] = y;
            channels[ch][i] = (y * makeup - x) * mix + x;
        }
    }
}

void CompressorSignalPath::recoverNonFiniteState() noexcept
{
    // One NaN or infinity at the input would otherwise stay in these recursions for good; finite
    // input never leaves them non-finite, so this changes nothing for it.
    if (!std::isfinite (envelope.grEnvelope) || !std::isfinite (envelope.grSlowEnvelope))
        envelope = {};

    if (!std::isfinite (meanSquare.meanSquare))
        meanSquare = {};

    for (int ch = 0; ch < kMaxChannels; ++ch)
    {
        if (!scHpf[ch].hasFiniteState())
            scHpf[ch].resetState();

        if (!std::isfinite (feedbackSample[ch]))
            feedbackSample[ch] = 0.0f;
    }

    // std::max drops a NaN reduction but keeps an infinite one, which would otherwise reach the
    // meter.
    if (!std::isfinite (blockGainReduction))
        blockGainReduction = 0.0f;

    bandStage.recoverNonFiniteState();
}
