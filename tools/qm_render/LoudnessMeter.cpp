#include "LoudnessMeter.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace
{
    constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

    /** libebur128 reports silence as -HUGE_VAL; anything that is not a finite level reads -inf. */
    double finiteOrMinusInfinity (int status, double value)
    {
        return status == EBUR128_SUCCESS && std::isfinite (value) ? value : kMinusInfinity;
    }
} // namespace

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool integratedOnly) :
    channels (numChannels), full (! integratedOnly),
    refreshEvery (std::max<juce::int64> (1, juce::roundToInt (sampleRate * 0.1))), shortTerm (kMinusInfinity)
{
    state = ebur128_init ((unsigned int) numChannels,
                          (unsigned long) juce::roundToInt (sampleRate),
                          integratedOnly ? EBUR128_MODE_I
                                         : EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
}

LoudnessMeter::~LoudnessMeter()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (state == nullptr || numSamples <= 0)
        return;

    interleaved.resize ((size_t) numSamples * (size_t) channels);

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* in = block.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + channel)] = in[i];
    }

    ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
    sinceRefresh += numSamples;
}

double LoudnessMeter::shortTermLufs()
{
    if (state != nullptr && full && sinceRefresh >= refreshEvery)
    {
        double value = 0.0;
        const auto status = ebur128_loudness_shortterm (state, &value);
        shortTerm = finiteOrMinusInfinity (status, value);
        sinceRefresh = 0;
    }

    return shortTerm;
}

double LoudnessMeter::integratedLufs() const
{
    if (state == nullptr)
        return kMinusInfinity;

    double value = 0.0;
    const auto status = ebur128_loudness_global (state, &value);
    return finiteOrMinusInfinity (status, value);
}

double LoudnessMeter::rangeLu() const
{
    double value = 0.0;

    if (state == nullptr || ! full || ebur128_loudness_range (state, &value) != EBUR128_SUCCESS ||
        ! std::isfinite (value))
        return 0.0;

    return value;
}

double LoudnessMeter::truePeakDb() const
{
    double largest = 0.0;

    for (unsigned int channel = 0; state != nullptr && full && channel < (unsigned int) channels; ++channel)
    {
        double peak = 0.0;

        if (ebur128_true_peak (state, channel, &peak) == EBUR128_SUCCESS)
            largest = std::max (largest, peak);
    }

    return largest > 0.0 ? 20.0 * std::log10 (largest) : kMinusInfinity;
}
