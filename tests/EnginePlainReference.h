/*
 * Runs the compressor in one straight loop as a yardstick for the optimised path. For each sample
 * a detector reads the previous output, or the input in Vari-Mu, a gain computer turns that level
 * into a target reduction in dB, the envelope smooths it, and the result is applied as one gain
 * or, in Selective, band by band. Call prepare before process and pass blocks of at most two
 * channels in playing order, because filter, envelope and feedback state carry over between calls.
 */
#pragma once

#include "SignalPath/CompressorSignalPath.h"
#include "SignalPath/FilterDesign.h"

#include <algorithm>
#include <cmath>

/** The signal path written the plain way, one sample at a time with the standard log10 and pow,
    exactly as the compressor is defined. The optimised path must stay within rounding of it.

    With jitterGains every gain is moved by one ulp up or down at random: what a different but
    equally correct float implementation of pow could give. It measures how far the feedback loops
    carry such a difference. */
template <bool jitterGains>
class PlainSignalPathT
{
public:
    static constexpr int kBands = SelectiveBandStage::kNumBands;

    void prepare (double newSampleRate, float makeupDb, float mixPercent, bool selective)
    {
        /* NaN fails the first comparison and infinity the second, so a broken rate leaves the last
           valid one, or 48000 at the start, in place. */
        if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
            sampleRate = newSampleRate;

        envelope = {};
        /* No real cutoff equals -1, so the first block after a prepare designs the side-chain
           filter afresh, even if only the sample rate has changed. */
        scHpfFreq = -1.0f;
        for (auto& f : scHpf)
            f.resetState();
        feedbackSample[0] = feedbackSample[1] = 0.0f;
        makeup.current = makeupGainFor (makeupDb);
        mix.current = 0.01f * mixPercent;
        smoothersStartAtTargets = true;

        for (int band = 0; band < kBands; ++band)
        {
            const auto design = FilterDesign::bandPass (FilterDesign::bandCentre (band, sampleRate), sampleRate);
            for (auto& channel : bandFilters)
                channel[band].setCoefficients (design);
        }

        bandEnergyCoeff = FilterDesign::onePole (sampleRate, 0.05);
        selectiveActive = selective;
        meanSquare = {};
        resetMulti();
        std::fill (std::begin (bandMeterHold), std::end (bandMeterHold), 0.0f);
    }

    /* Clears the band filters' state and energies but not their coefficients or the band meters,
       so a mode change restarts the bands while the meters go on falling. */
    void resetMulti()
    {
        for (auto& channel : bandFilters)
            for (auto& f : channel)
                f.resetState();
        std::fill (std::begin (bandEnergy), std::end (bandEnergy), 0.0);
    }

    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& params)
    {
        const auto c = BlockCoefficients::compute (params, sampleRate);
        const auto f = params.scHpfHz;

        /* An empty block leaves the flag set, so the first block that has samples still starts at
           its own makeup and mix instead of gliding there. */
        if (smoothersStartAtTargets)
        {
            makeup.current = c.makeupTarget;
            mix.current = c.mixTarget;
            smoothersStartAtTargets = numSamples == 0;
        }

        if (f != scHpfFreq)
        {
            const auto design = FilterDesign::highPass (static_cast<double> (f), sampleRate);
            for (auto& filter : scHpf)
                filter.setCoefficients (design);
            scHpfFreq = f;
        }

        const bool selective = params.mode == ParameterReading::Mode::selective;
        const bool variMu = params.mode == ParameterReading::Mode::variMu;

        if (selective != selectiveActive)
        {
            resetMulti();
            selectiveActive = selective;
        }

        const bool filtered = f > 21.0f;
        float blockMax = 0.0f;
        float bandMax[3]{};

        for (int i = 0; i < numSamples; ++i)
        {
            float peak = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                /* Vari-Mu must read the input here, before the loops below overwrite it in place.
                   The feedback sample is taken ahead of makeup and mix, so neither changes what
                   the detector sees. */
                float d = variMu ? channels[ch][i] : feedbackSample[ch];
                if (filtered)
                    d = scHpf[ch].process (d);
                peak = ch == 0 ? std::abs (d) : std::max (peak, std::abs (d));
            }

            float target;
            if (variMu)
            {
                meanSquare.process (peak, c.meanSquare);
                target = VariMuGainComputer{params.threshold, params.ratio}.targetDb (meanSquare.meanSquare);
            }
            else
            {
                target = FeedbackGainComputer{params.threshold, params.ratio}.targetDb (peak);
            }

            const float F = envelope.process (target, variMu ? c.variMuTiming : c.feedbackTiming);
            const float mk = makeup.process (c.makeupTarget, c.smoothing);
            const float mx = mix.process (c.mixTarget, c.smoothing);
            blockMax = std::max (blockMax, F);

            if (! selective)
            {
                const float g = jitter (std::pow (10.0f, F / -20.0f));
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const float x = channels[ch][i];
                    const float y = g * x;
                    feedbackSample[ch] = y;
                    /* Written as dry plus a share of the difference, so a mix of 0 gives x back.
                       With x = 0.8, g = 0.5, mk = 1 and mx = 0.4 the result is (0.4 - 0.8) * 0.4 +
                       0.8 = 0.64. */
                    channels[ch][i] = (y * mk - x) * mx + x;
                }
                continue;
            }

            double x[2]{}, u[2][kBands]{};
            for (int ch = 0; ch < numChannels; ++ch)
            {
                x[ch] = static_cast<double> (channels[ch][i]);
                for (int band = 0; band < kBands; ++band)
                    u[ch][band] = bandFilters[ch][band].process (x[ch]);
            }

            const auto ce = static_cast<double> (bandEnergyCoeff);
            for (int band = 0; band < kBands; ++band)
            {
                /* Power is summed over the channels, not averaged, so both share one set of band
                   gains and one channel alone gives half the energy of two equal ones. */
                auto power = 0.0;
                for (int ch = 0; ch < numChannels; ++ch)
                    power += u[ch][band] * u[ch][band];
                bandEnergy[band] = bandEnergy[band] * ce + power * (1.0 - ce);
            }

            float g[kBands] = {1, 1, 1, 1, 1, 1};
            /* Up to 0.01 dB the gains stay at 1, so nothing is removed below and y equals x; the
               band energies have already been updated. */
            if (F > 0.01f)
            {
                const auto gains = SelectiveBandStage::computeGains (bandEnergy, F);
                const auto* d = gains.reductionDb;
                for (int band = 0; band < kBands; ++band)
                    g[band] = jitter (gains.gain[band]);
                bandMax[0] = std::max ({bandMax[0], d[0], d[1]});
                bandMax[1] = std::max ({bandMax[1], d[2], d[3]});
                bandMax[2] = std::max ({bandMax[2], d[4], d[5]});
            }

            float gmax = 0.0f;
            for (auto v : g)
                gmax = std::max (gmax, v);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                double y = 0.0;
                /* With all gains at zero the division below would be 0 / 0, so the output stays
                   silent instead. */
                if (gmax > 0.0f)
                {
                    auto removed = 0.0;
                    /* Only the cut relative to the least reduced band is subtracted, and gmax then
                       scales the whole signal. With gmax = 0.5 and a band at 0.25, half of that
                       band's output is removed and the rest halved, leaving a quarter. */
                    for (int band = 0; band < kBands; ++band)
                        removed += (1.0 - static_cast<double> (g[band] / gmax)) * u[ch][band];
                    y = static_cast<double> (gmax) * (x[ch] - removed);
                }

                feedbackSample[ch] = static_cast<float> (y);
                channels[ch][i] =
                    static_cast<float> ((static_cast<double> (mk) * y - x[ch]) * static_cast<double> (mx) + x[ch]);
            }
        }

        blockGainReduction = blockMax;
        /* The fall follows elapsed time, not the number of blocks: 480 samples at 48 kHz lower the
           meter by 0.3 dB. */
        const float decay = static_cast<float> (numSamples) * 30.0f / static_cast<float> (sampleRate);
        const bool active = selective && ! params.bypass;
        for (int k = 0; k < 3; ++k)
            bandMeterHold[k] = std::max (bandMeterHold[k] - decay, active ? bandMax[k] : 0.0f);
    }

    float getBlockGainReduction() const { return blockGainReduction; }
    float getEnvelope() const { return envelope.grEnvelope; }
    float getBandMeter (int k) const { return bandMeterHold[k]; }

private:
    float jitter (float gain)
    {
        if constexpr (! jitterGains)
            return gain;

        noise = noise * 1664525u + 1013904223u;
        return std::nextafter (gain, (noise >> 31) != 0 ? 2.0f : 0.0f);
    }

    /* The fixed seed makes runs repeatable, but prepare does not restore it, so a second run on
       the same object draws other moves. */
    unsigned noise = 12345u;
    double sampleRate = 48000.0;
    GainEnvelope envelope;
    MeanSquareDetector meanSquare;
    Biquad<float> scHpf[2];
    float scHpfFreq = -1.0f;
    float feedbackSample[2]{};
    OnePoleSmoother makeup, mix;
    bool smoothersStartAtTargets = true;
    bool selectiveActive = false;
    Biquad<double> bandFilters[2][kBands];
    double bandEnergy[kBands]{};
    float bandEnergyCoeff = 0.0f;
    float bandMeterHold[3]{};
    float blockGainReduction = 0.0f;
};

using PlainSignalPath = PlainSignalPathT<false>;
