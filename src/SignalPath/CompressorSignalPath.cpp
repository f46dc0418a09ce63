#include "CompressorSignalPath.h"

#include "FastMath.h"
#include "FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

// Classic and Vari-Mu take eight-float vectors in their AVX2 builds, where everything that touches
// them is inlined: the note that such vectors pass differently without AVX does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

float makeupGainFor (float makeupDb) noexcept { return makeupDb > -100.0f ? std::pow (10.0f, 0.05f * makeupDb) : 0.0f; }

BlockCoefficients BlockCoefficients::compute (const ParameterSnapshot& p, double fs) noexcept
{
    using FilterDesign::onePole;

    const auto attackSeconds = static_cast<double> (p.attackMs) * 0.001;
    const auto releaseSeconds = static_cast<double> (p.releaseS);

    BlockCoefficients c;

    // A fast attack on a feedback loop overshoots at high ratios; the clamp keeps it stable.
    c.feedbackTiming.attack = std::max (1.0f - 1.5f / p.ratio, onePole (fs, std::max (attackSeconds, 1.0e-5)));
    c.feedbackTiming.release = p.autoRelease ? onePole (fs, 0.12) : onePole (fs, std::max (releaseSeconds, 1.0e-5));
    c.feedbackTiming.slowUp = onePole (fs, 0.5);
    c.feedbackTiming.slowDown = onePole (fs, 1.5);
    c.feedbackTiming.autoRelease = p.autoRelease;

    c.variMuTiming.attack = onePole (fs, std::max ((static_cast<double> (p.attackMs) + 20.0) * 0.001, 1.0e-5));
    c.variMuTiming.release = p.autoRelease ? onePole (fs, 0.4) : onePole (fs, std::max (4.0 * releaseSeconds, 1.0e-5));
    c.variMuTiming.slowUp = static_cast<float> (std::exp (-1.0 / fs));
    c.variMuTiming.slowDown = static_cast<float> (std::exp (-1.0 / (4.0 * fs)));
    c.variMuTiming.autoRelease = p.autoRelease;

    c.meanSquare = onePole (fs, 0.01);
    c.smoothing = onePole (fs, 0.02);
    c.makeupTarget = makeupGainFor (p.makeupDb);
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
    lastInput = {};
    coefficientsValid = false;
    scHpfFreq = -1.0f;

    for (auto& filter : scHpf)
        filter.resetState();

    std::fill (std::begin (feedbackSample), std::end (feedbackSample), 0.0f);

    makeupGainSmoothed.current = makeupGainFor (makeupDb);
    mixSmoothed.current = 0.01f * mixPercent;
    smoothersStartAtTargets = true;

    bandStage.prepare (sampleRate);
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
    numChannels = std::clamp (numChannels, 0, kMaxChannels);
    numSamples = std::max (numSamples, 0);

    // Most blocks run with the settings of the one before: the exponentials are not redone then.
    if (! (coefficientsValid && params == coefficientsFor))
    {
        coefficients = BlockCoefficients::compute (params, sampleRate);
        coefficientsFor = params;
        coefficientsValid = true;
    }

    if (smoothersStartAtTargets)
    {
        makeupGainSmoothed.current = coefficients.makeupTarget;
        mixSmoothed.current = coefficients.mixTarget;
        smoothersStartAtTargets = numSamples == 0;
    }

    updateSideChainFilter (params.scHpfHz);

    const bool selective = params.mode == ParameterReading::Mode::selective;

    if (selective != selectiveActive)
    {
        resetMulti();
        selectiveActive = selective;
    }

    blockGainReduction = 0.0f;
    bandStage.beginBlock();

    const bool continuesClassic = lastInput.valid && numChannels == lastInput.numChannels;
    lastInput.valid = false;

    if (params.mode == ParameterReading::Mode::variMu)
    {
        processVariMu (channels, numChannels, numSamples, params);
    }
    else if (selective)
    {
        processSelective (channels, numChannels, numSamples, params);
    }
    else if (params.scHpfHz > kSideChainFilterOnAboveHz)
    {
        processClassicFiltered (channels, numChannels, numSamples, params);
    }
    else
    {
        lastInput.valid = continuesClassic;
        processClassic (channels, numChannels, numSamples, params);
        lastInput.valid = lastInput.valid || numSamples > 0;
        lastInput.numChannels = numChannels;
    }

    recoverNonFiniteState (selective);
    bandStage.endBlock (numSamples, sampleRate, selective && ! params.bypass);
}

inline float CompressorSignalPath::feedbackPeak (int numChannels, bool filtered) noexcept
{
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float d = filtered ? scHpf[ch].process (feedbackSample[ch]) : feedbackSample[ch];
        peak = ch == 0 ? std::abs (d) : std::max (peak, std::abs (d));
    }

    return peak;
}

namespace
{
    using FastMath::Float4;
    using FastMath::Float8;

    constexpr int kChunk = SelectiveBandStage::kChunk;

    // Short, so that even small blocks hold several chunks for the two recursions to overlap.
    constexpr int kVariMuChunk = 16;

    /** How many floats a vector of type Lanes holds. */
    template <typename Lanes>
    constexpr int kLaneCount = static_cast<int> (sizeof (Lanes) / sizeof (float));

    /** count rounded up to whole vectors of type Lanes. */
    template <typename Lanes>
    constexpr int wholeVectors (int count) noexcept
    {
        return (count + kLaneCount<Lanes> - 1) & ~(kLaneCount<Lanes> - 1);
    }

    /** Applies f in place to every vector of type Lanes in data[0..count) (data holds whole
        vectors). The vector goes by reference: eight-float vectors must not be passed by value
        outside code built for AVX. */
    template <typename Lanes, typename Function>
    inline void forEachLane (float* data, int count, Function&& f) noexcept
    {
        for (int j = 0; j < count; j += kLaneCount<Lanes>)
        {
            Lanes v;
            std::memcpy (&v, data + j, sizeof (v));
            f (v);
            std::memcpy (data + j, &v, sizeof (v));
        }
    }

    inline float framePeak (float* const* channels, int numChannels, int index) noexcept
    {
        if (numChannels == 0)
            return 0.0f;

        const float left = std::abs (channels[0][index]);
        return numChannels > 1 ? std::max (left, std::abs (channels[1][index])) : left;
    }

    /** Per-chunk scratch of the feedback and feed-forward loops. */
    struct ChunkBuffers
    {
        alignas (16) float level[kChunk];
        alignas (16) float gain[kChunk];
        alignas (16) float makeup[kChunk];
        alignas (16) float mix[kChunk];
    };

    /** A chunk's output: the makeup and mix of each sample from b, or, with the smoothers at rest,
        makeup and mix for all of them. */
    inline void writeOutput (float* const* channels,
                             int numChannels,
                             int start,
                             int count,
                             const ChunkBuffers& b,
                             bool smoothersAtRest,
                             float makeup,
                             float mix,
                             float* feedback) noexcept
    {
        // The sample loop is built twice, the choice between the two fixed at compile time.
        const auto write = [&] (auto atRest)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* samples = channels[ch] + start;
                feedback[ch] = b.gain[count - 1] * samples[count - 1];

                for (int j = 0; j < count; ++j)
                {
                    const float x = samples[j];
                    const float y = b.gain[j] * x;
                    samples[j] = (y * (atRest ? makeup : b.makeup[j]) - x) * (atRest ? mix : b.mix[j]) + x;
                }
            }
        };

        if (smoothersAtRest)
            write (std::true_type{});
        else
            write (std::false_type{});
    }

    /** Calls run (wide, autoRelease) with both choices as compile-time constants (std::true_type
        or std::false_type), so each character's loop is built once per build and release law. */
    template <typename Run>
    inline void withBuildAndRelease (bool wide, bool autoRelease, Run&& run) noexcept
    {
        const auto withRelease = [&] (auto build)
        {
            if (autoRelease)
                run (build, std::true_type{});
            else
                run (build, std::false_type{});
        };

        if (wide)
            withRelease (std::true_type{});
        else
            withRelease (std::false_type{});
    }
} // namespace

bool CompressorSignalPath::smoothersAtRest() const noexcept
{
    // A smoother whose step leaves it where it is stays there: the whole block then shares its
    // value.
    const auto& c = coefficients;
    const auto atRest = [&] (const OnePoleSmoother& s, float target)
    { return OnePoleSmoother{s}.process (target, c.smoothing) == s.current; };
    return atRest (makeupGainSmoothed, c.makeupTarget) && atRest (mixSmoothed, c.mixTarget);
}

float CompressorSignalPath::exactFeedbackPeak (const float* input, int numChannels, float reductionDb) noexcept
{
    const float gain = std::pow (10.0f, reductionDb / -20.0f);
    float peak = 0.0f;

    for (int ch = 0; ch < numChannels; ++ch)
        peak = ch == 0 ? std::abs (gain * input[ch]) : std::max (peak, std::abs (gain * input[ch]));

    return peak;
}

void CompressorSignalPath::useWideVectors (bool allowed) noexcept
{
    wideVectors = allowed && WideVectors::available();
    bandStage.useWideVectors (allowed);
}

void CompressorSignalPath::processClassic (float* const* channels,
                                           int numChannels,
                                           int numSamples,
                                           const ParameterSnapshot& params) noexcept
{
    withBuildAndRelease (wideVectors,
                         coefficients.feedbackTiming.autoRelease,
                         [&] (auto wide, auto autoRelease)
                         {
                             if constexpr (wide)
                                 processClassicWide<autoRelease> (channels, numChannels, numSamples, params);
                             else
                                 processClassicWith<autoRelease, Float4> (channels, numChannels, numSamples, params);
                         });
}

template <bool autoRelease>
void CompressorSignalPath::processClassicWide (float* const* channels,
                                               int numChannels,
                                               int numSamples,
                                               const ParameterSnapshot& params) noexcept
{
    processClassicWith<autoRelease, Float8> (channels, numChannels, numSamples, params);
}

template <bool autoRelease, typename Lanes>
void CompressorSignalPath::processClassicWith (float* const* channels,
                                               int numChannels,
                                               int numSamples,
                                               const ParameterSnapshot& params) noexcept
{
    // The detector hears the previous output, g x: its level is the input level minus the
    // reduction F in dB. So the logarithms are taken on the input in bulk, the loop itself runs on
    // plain arithmetic, and the gains are computed in bulk afterwards.
    const FeedbackGainComputer computer{params.threshold, params.ratio};
    const auto timing = coefficients.feedbackTiming;
    const auto makeupTarget = coefficients.makeupTarget;
    const auto mixTarget = coefficients.mixTarget;
    const auto smoothing = coefficients.smoothing;
    const float slope = params.ratio - 1.0f;
    const float kneeScale = slope / 6.0f;
    const float threshold = params.threshold;
    const bool atRest = smoothersAtRest();
    ChunkBuffers b;

    auto kneeOf = [slope, kneeScale] (float over)
    {
        const float knee = over + 1.5f;
        const float soft = kneeScale * knee * knee;
        return over > 1.5f ? over * slope : (over > -1.5f ? soft : 0.0f);
    };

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
        target = kneeOf (over - reduction);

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
        const int lanes = wholeVectors<Lanes> (count);

        for (int j = 0; j < count; ++j)
            b.level[j] = framePeak (channels, numChannels, start + j) + kPeakFloor;

        const float lastPeak = b.level[count - 1];

        for (int j = count; j < lanes; ++j)
            b.level[j] = 1.0f;

        forEachLane<Lanes> (b.level, lanes, [threshold] (Lanes& v) { v = FastMath::amplitudeToDb (v) - threshold; });

        float reductionMax = blockGainReduction;
        float makeup = makeupGainSmoothed.current;
        float mix = mixSmoothed.current;

        for (int j = 0; j < count; ++j)
        {
            const float reduction = EnvelopeStep<autoRelease>::process (envelope, target, timing);
            b.gain[j] = reduction;

            if (! atRest)
            {
                makeup = makeup * smoothing + (1.0f - smoothing) * makeupTarget;
                mix = mix * smoothing + (1.0f - smoothing) * mixTarget;
                b.makeup[j] = makeup;
                b.mix[j] = mix;
            }

            reductionMax = std::max (reductionMax, reduction);

            // Next sample's detector: this sample's input level less the reduction.
            target = kneeOf (b.level[j] - reduction);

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

        blockGainReduction = reductionMax;
        makeupGainSmoothed.current = makeup;
        mixSmoothed.current = mix;

        for (int j = count; j < lanes; ++j)
            b.gain[j] = 0.0f;

        forEachLane<Lanes> (b.gain, lanes, [] (Lanes& v) { v = FastMath::reductionToGain (v); });
        writeOutput (channels, numChannels, start, count, b, atRest, makeup, mix, feedbackSample);
    }
}

void CompressorSignalPath::processClassicFiltered (float* const* channels,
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

void CompressorSignalPath::processSelective (float* const* channels,
                                             int numChannels,
                                             int numSamples,
                                             const ParameterSnapshot& params) noexcept
{
    withBuildAndRelease (wideVectors,
                         coefficients.feedbackTiming.autoRelease,
                         [&] (auto wide, auto autoRelease)
                         {
                             if constexpr (wide)
                                 processSelectiveWide<autoRelease> (channels, numChannels, numSamples, params);
                             else
                                 processSelectiveWith<autoRelease> (channels, numChannels, numSamples, params);
                         });
}

template <bool autoRelease>
void CompressorSignalPath::processSelectiveWide (float* const* channels,
                                                 int numChannels,
                                                 int numSamples,
                                                 const ParameterSnapshot& params) noexcept
{
    processSelectiveWith<autoRelease> (channels, numChannels, numSamples, params);
}

template <bool autoRelease>
void CompressorSignalPath::processSelectiveWith (float* const* channels,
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

void CompressorSignalPath::processVariMu (float* const* channels,
                                          int numChannels,
                                          int numSamples,
                                          const ParameterSnapshot& params) noexcept
{
    withBuildAndRelease (wideVectors,
                         coefficients.variMuTiming.autoRelease,
                         [&] (auto wide, auto autoRelease)
                         {
                             if constexpr (wide)
                                 processVariMuWide<autoRelease> (channels, numChannels, numSamples, params);
                             else
                                 processVariMuWith<autoRelease, Float4> (channels, numChannels, numSamples, params);
                         });
}

template <bool autoRelease>
void CompressorSignalPath::processVariMuWide (float* const* channels,
                                              int numChannels,
                                              int numSamples,
                                              const ParameterSnapshot& params) noexcept
{
    processVariMuWith<autoRelease, Float8> (channels, numChannels, numSamples, params);
}

template <bool autoRelease, typename Lanes>
void CompressorSignalPath::processVariMuWith (float* const* channels,
                                              int numChannels,
                                              int numSamples,
                                              const ParameterSnapshot& params) noexcept
{
    // Feed-forward: only the mean square and the envelope are recursive, so the logarithm, the
    // gain law and the power of ten run in bulk around them. The mean square of the next chunk is
    // taken in the same loop as the envelope of this one, so the two recursions overlap.
    const bool filtered = params.scHpfHz > kSideChainFilterOnAboveHz;
    const float slope = 1.0f - 1.0f / params.ratio;
    const float threshold = params.threshold;
    const auto timing = coefficients.variMuTiming;
    const auto averaging = coefficients.meanSquare;
    const auto makeupTarget = coefficients.makeupTarget;
    const auto mixTarget = coefficients.mixTarget;
    const auto smoothing = coefficients.smoothing;

    const bool atRest = smoothersAtRest();
    float ms = meanSquare.meanSquare;
    float makeup = makeupGainSmoothed.current;
    float mix = mixSmoothed.current;
    float reductionMax = blockGainReduction;

    auto detect = [&] (int index) noexcept
    {
        float peak = 0.0f;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float x = channels[ch][index];
            const float d = filtered ? scHpf[ch].process (x) : x;
            peak = ch == 0 ? std::abs (d) : std::max (peak, std::abs (d));
        }

        ms = ms * averaging + (1.0f - averaging) * peak * peak;
        return ms + kMeanSquareFloor;
    };

    auto gainLaw = [slope, threshold] (Lanes& meanSquareLevel) noexcept
    {
        const Lanes over = FastMath::powerToDb (meanSquareLevel) + 3.0f - threshold;
        const Lanes knee = over + 10.0f;
        const Lanes soft = slope * knee * knee / 40.0f;
        const Lanes target = over > 10.0f ? over * slope : (over > -10.0f ? soft : soft * 0.0f);
        const auto high = target > 12.0f;
        auto anyHigh = high[0];

        for (int lane = 1; lane < kLaneCount<Lanes>; ++lane)
            anyHigh |= high[lane];

        if (! anyHigh)
        {
            meanSquareLevel = target;
            return;
        }

        const Lanes ceiling = 12.0f + 3.0f * (1.0f - FastMath::exp (-(target - 12.0f) / 3.0f));
        meanSquareLevel = high ? ceiling : target;
    };

    auto follow = [&] (ChunkBuffers& b, int j) noexcept
    {
        const float reduction = EnvelopeStep<autoRelease>::process (envelope, b.level[j], timing);
        b.gain[j] = reduction;

        if (! atRest)
        {
            makeup = makeup * smoothing + (1.0f - smoothing) * makeupTarget;
            mix = mix * smoothing + (1.0f - smoothing) * mixTarget;
            b.makeup[j] = makeup;
            b.mix[j] = mix;
        }

        reductionMax = std::max (reductionMax, reduction);
    };

    auto padded = [] (float* data, int count, float value) noexcept
    {
        const int lanes = wholeVectors<Lanes> (count);
        for (int j = count; j < lanes; ++j)
            data[j] = value;
        return lanes;
    };

    ChunkBuffers chunks[2];
    int current = 0;
    int count = std::min (kVariMuChunk, numSamples);

    for (int j = 0; j < count; ++j)
        chunks[current].level[j] = detect (j);

    forEachLane<Lanes> (chunks[current].level, padded (chunks[current].level, count, 1.0f), gainLaw);

    for (int start = 0; start < numSamples; start += kVariMuChunk)
    {
        auto& b = chunks[current];
        auto& next = chunks[1 - current];
        const int nextStart = start + kVariMuChunk;
        const int nextCount = std::max (0, std::min (kVariMuChunk, numSamples - nextStart));
        const int both = std::min (count, nextCount);

        for (int j = 0; j < both; ++j)
        {
            follow (b, j);
            next.level[j] = detect (nextStart + j);
        }

        for (int j = both; j < count; ++j)
            follow (b, j);

        for (int j = both; j < nextCount; ++j)
            next.level[j] = detect (nextStart + j);

        if (nextCount > 0)
            forEachLane<Lanes> (next.level, padded (next.level, nextCount, 1.0f), gainLaw);

        forEachLane<Lanes> (b.gain, padded (b.gain, count, 0.0f), [] (Lanes& v) { v = FastMath::reductionToGain (v); });
        writeOutput (channels, numChannels, start, count, b, atRest, makeup, mix, feedbackSample);

        count = nextCount;
        current = 1 - current;
    }

    meanSquare.meanSquare = ms;
    makeupGainSmoothed.current = makeup;
    mixSmoothed.current = mix;
    blockGainReduction = reductionMax;
}

void CompressorSignalPath::recoverNonFiniteState (bool bandsRan) noexcept
{
    // One NaN or infinity at the input would otherwise stay in these recursions for good; finite
    // input never leaves them non-finite, so this changes nothing for it. A sum is finite only if
    // every term is, so one test usually clears them all.
    const float sum = envelope.grEnvelope + envelope.grSlowEnvelope + lastInput.peak + lastInput.overDb +
                      lastInput.samples[0] + lastInput.samples[1] + meanSquare.meanSquare + scHpf[0].z1 + scHpf[0].z2 +
                      scHpf[1].z1 + scHpf[1].z2 + feedbackSample[0] + feedbackSample[1] + blockGainReduction;

    if (std::isfinite (sum) && ! bandsRan)
        return;

    if (! std::isfinite (envelope.grEnvelope) || ! std::isfinite (envelope.grSlowEnvelope))
        envelope = {};

    if (! (std::isfinite (lastInput.peak) && std::isfinite (lastInput.overDb) && std::isfinite (lastInput.samples[0]) &&
           std::isfinite (lastInput.samples[1])))
        lastInput = {};

    if (! std::isfinite (meanSquare.meanSquare))
        meanSquare = {};

    for (int ch = 0; ch < kMaxChannels; ++ch)
    {
        if (! scHpf[ch].hasFiniteState())
            scHpf[ch].resetState();

        if (! std::isfinite (feedbackSample[ch]))
            feedbackSample[ch] = 0.0f;
    }

    if (! std::isfinite (blockGainReduction))
        blockGainReduction = 0.0f;

    // The band analysis and its meters only move in Selective.
    if (bandsRan)
        bandStage.recoverNonFiniteState();
}
