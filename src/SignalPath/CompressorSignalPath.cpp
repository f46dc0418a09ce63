// The settings, the state and the dispatch to the characters (each in a file of its own).

#include "CompressorSignalPath.h"

#include "FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
        runLoop<Loop::variMuChunks> (channels, numChannels, numSamples, params);
    }
    else if (selective)
    {
        runLoop<Loop::selectiveFramesAhead> (channels, numChannels, numSamples, params);
    }
    else if (params.scHpfHz > kSideChainFilterOnAboveHz)
    {
        processClassicPerSample (channels, numChannels, numSamples, params);
    }
    else
    {
        lastInput.valid = continuesClassic;
        runLoop<Loop::classicChunks> (channels, numChannels, numSamples, params);
        lastInput.valid = lastInput.valid || numSamples > 0;
        lastInput.numChannels = numChannels;
    }

    recoverNonFiniteState (selective);
    bandStage.endBlock (numSamples, sampleRate, selective && ! params.bypass);
}

bool CompressorSignalPath::smoothersAtRest() const noexcept
{
    // A smoother whose step leaves it where it is stays there: the whole block then shares its
    // value.
    const auto& c = coefficients;
    const auto atRest = [&] (const OnePoleSmoother& s, float target)
    { return OnePoleSmoother{s}.process (target, c.smoothing) == s.current; };
    return atRest (makeupGainSmoothed, c.makeupTarget) && atRest (mixSmoothed, c.mixTarget);
}

void CompressorSignalPath::useWideVectors (bool allowed) noexcept
{
    wideVectors = allowed && WideVectors::available();
    bandStage.useWideVectors (allowed);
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
