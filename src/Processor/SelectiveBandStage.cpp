#include "SelectiveBandStage.h"

#include "FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <functional>

void SelectiveBandStage::prepare (double sampleRate) noexcept
{
    for (int band = 0; band < kNumBands; ++band)
    {
        const auto design = FilterDesign::bandPass (FilterDesign::bandCentre (band, sampleRate), sampleRate);

        for (auto& channel : bandFilters)
            channel[band].setCoefficients (design);
    }

    bandEnergyCoeff = FilterDesign::onePole (sampleRate, 0.05);
}

void SelectiveBandStage::reset() noexcept
{
    for (auto& channel : bandFilters)
        for (auto& filter : channel)
            filter.resetState();

    std::fill (std::begin (bandEnergy), std::end (bandEnergy), 0.0);
}

void SelectiveBandStage::clearMeters() noexcept
{
    std::fill (std::begin (bandMeterHold), std::end (bandMeterHold), 0.0f);
}

void SelectiveBandStage::beginBlock() noexcept { std::fill (std::begin (blockMax), std::end (blockMax), 0.0f); }

double SelectiveBandStage::levelCap (const double* sortedEnergy, double sum, double target) noexcept
{
    auto rest = sum;

    for (int k = 1; k < kNumBands; ++k)
    {
        rest -= sortedEnergy[k - 1];
        const auto level = (target - rest) / k;

        if (level > 0.0 && level >= sortedEnergy[k])
            return level;
    }

    rest -= sortedEnergy[kNumBands - 1];
    const auto level = (target - rest) / kNumBands;
    return level > 0.0 ? level : target / kNumBands;
}

SelectiveBandStage::BandGains SelectiveBandStage::computeGains (const double* energy, float reductionDb) noexcept
{
    auto sum = 0.0;
    for (int band = 0; band < kNumBands; ++band)
        sum += energy[band];

    const auto target = sum * std::pow (10.0, static_cast<double> (reductionDb) / -10.0);

    double sorted[kNumBands];
    std::copy (energy, energy + kNumBands, sorted);
    std::sort (std::begin (sorted), std::end (sorted), std::greater<double>());

    const auto level = levelCap (sorted, sum, target);
    const auto safeLevel = std::max (level, 1.0e-20);
    const float cap = 3.0f * reductionDb + 6.0f;

    BandGains result;

    for (int band = 0; band < kNumBands; ++band)
    {
        const float excess =
            energy[band] > level ? static_cast<float> (10.0 * std::log10 (energy[band] / safeLevel)) : 0.0f;
        result.reductionDb[band] = 0.5f * reductionDb + 0.5f * std::min (cap, excess);
        result.gain[band] = std::pow (10.0f, result.reductionDb[band] / -20.0f);
    }

    return result;
}

void SelectiveBandStage::processFrame (const double* x, double* y, int numChannels, float reductionDb) noexcept
{
    double u[kNumChannels][kNumBands];

    for (int ch = 0; ch < numChannels; ++ch)
        for (int band = 0; band < kNumBands; ++band)
            u[ch][band] = bandFilters[ch][band].process (x[ch]);

    const auto c = static_cast<double> (bandEnergyCoeff);

    for (int band = 0; band < kNumBands; ++band)
    {
        auto power = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
            power += u[ch][band] * u[ch][band];

        bandEnergy[band] = bandEnergy[band] * c + power * (1.0 - c);
    }

    if (!(reductionDb > 0.01f))
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = x[ch];

        return;
    }

    const auto gains = computeGains (bandEnergy, reductionDb);
    const auto* d = gains.reductionDb;

    blockMax[0] = std::max ({blockMax[0], d[0], d[1]});
    blockMax[1] = std::max ({blockMax[1], d[2], d[3]});
    blockMax[2] = std::max ({blockMax[2], d[4], d[5]});

    float widest = 0.0f;
    for (auto g : gains.gain)
        widest = std::max (widest, g);

    // A reduction so deep that every gain underflows leaves nothing to pass (and nothing to divide by).
    if (!(widest > 0.0f))
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = 0.0;

        return;
    }

    double dip[kNumBands];
    for (int band = 0; band < kNumBands; ++band)
        dip[band] = 1.0 - static_cast<double> (gains.gain[band] / widest);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto removed = 0.0;
        for (int band = 0; band < kNumBands; ++band)
            removed += dip[band] * u[ch][band];

        y[ch] = static_cast<double> (widest) * (x[ch] - removed);
    }
}

void SelectiveBandStage::endBlock (int numSamples, double sampleRate, bool active) noexcept
{
    const float decay = static_cast<float> (numSamples) * 30.0f / static_cast<float> (sampleRate);

    for (int meter = 0; meter < kNumMeters; ++meter)
        bandMeterHold[meter] = std::max (bandMeterHold[meter] - decay, active ? blockMax[meter] : 0.0f);
}

void SelectiveBandStage::recoverNonFiniteState() noexcept
{
    bool analysisFinite = true;

    for (auto& channel : bandFilters)
        for (auto& filter : channel)
            analysisFinite = analysisFinite && filter.hasFiniteState();

    for (auto energy : bandEnergy)
        analysisFinite = analysisFinite && std::isfinite (energy);

    if (!analysisFinite)
        reset();

    for (auto& hold : bandMeterHold)
        if (!std::isfinite (hold))
            hold = 0.0f;
}
