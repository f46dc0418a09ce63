/*
 * Measures loudness block by block. add() interleaves the samples and hands them to libebur128 in
 * pieces that end on 100 ms edges; closeWindow() then takes each window's energy, averages the
 * last 30 into the short-term value and keeps the complete averages for rangeLu(). Averages are
 * formed from energies, not from decibels, hence the two conversions. Call add() for the blocks in
 * order, then finish() before truePeakDb().
 */
#include "LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace
{
    constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

    /** libebur128 reports silence as -HUGE_VAL; anything that is not a finite level reads -inf. */
    double finiteOrMinusInfinity (int status, double value)
    {
        return status == EBUR128_SUCCESS && std::isfinite (value) ? value : kMinusInfinity;
    }

    // An energy of 1 reads -0.691 LUFS, the offset of BS.1770. Zero energy is caught because its
    // logarithm has no finite value; lufsToEnergy() turns -inf back into 0, so silence can take
    // part in averages.
    double energyToLufs (double energy) { return energy > 0.0 ? -0.691 + 10.0 * std::log10 (energy) : kMinusInfinity; }

    double lufsToEnergy (double lufs) { return std::isfinite (lufs) ? std::pow (10.0, (lufs + 0.691) / 10.0) : 0.0; }
} // namespace

// The window is a tenth of the rate, rounded to whole samples: 4410 at 44100 Hz, 1103 at 11025 Hz.
// The lower limit of 1 keeps the loop in add() moving.
LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, bool integratedOnly) :
    channels (numChannels), full (! integratedOnly),
    windowLength (std::max<juce::int64> (1, ((juce::int64) juce::roundToInt (sampleRate) + 5) / 10)),
    shortTerm (kMinusInfinity)
{
    // The momentary mode keeps the last 400 ms, enough to ask for the last 100 ms.
    state = ebur128_init ((unsigned int) numChannels,
                          (unsigned long) juce::roundToInt (sampleRate),
                          integratedOnly ? EBUR128_MODE_I : EBUR128_MODE_I | EBUR128_MODE_M);

    if (! integratedOnly)
    {
        truePeak = std::make_unique<TruePeakMeter> (numChannels, sampleRate);

        // Without its true peak meter a full meter counts as failed. ebur128_destroy() also sets
        // the pointer to null, so isValid() turns false and the destructor does not free it again.
        if (! truePeak->isValid() && state != nullptr)
            ebur128_destroy (&state);
    }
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

        // Frame by frame, as libebur128 expects: in stereo, sample 3 of channel 1 goes to index 7.
        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + channel)] = in[i];
    }

    if (! full)
    {
        ebur128_add_frames_float (state, interleaved.data(), (size_t) numSamples);
        return;
    }

    // Fed up to each 100 ms edge, where the window's energy is taken.
    for (juce::int64 done = 0; done < numSamples;)
    {
        // At most what is missing from the current window. With windows of 4800 and blocks of 512,
        // the tenth block finds 4608 samples there, so it is split into 192 and 320.
        const auto count = std::min<juce::int64> (numSamples - done, windowLength - inWindow);
        ebur128_add_frames_float (state, interleaved.data() + done * channels, (size_t) count);
        done += count;
        inWindow += count;

        if (inWindow == windowLength)
            closeWindow();
    }

    truePeak->add (block, numSamples);
}

void LoudnessMeter::closeWindow()
{
    double lufs = 0.0;
    const auto status = ebur128_loudness_window (state, 100, &lufs);
    // The array is a ring: window 30 overwrites window 0, so it holds the latest 3 s.
    recent[windows % recent.size()] = lufsToEnergy (finiteOrMinusInfinity (status, lufs));
    ++windows;
    inWindow = 0;

    // Before the first 3 s the missing windows count as silence, as a meter that starts from zero shows.
    const auto energy = std::accumulate (recent.begin(), recent.end(), 0.0) / (double) recent.size();
    shortTerm = energyToLufs (energy);

    // Averages still padded with the silence before the start are left out, or they would widen
    // the range.
    if (windows >= recent.size())
        shortTermEnergies.push_back (energy);
}

void LoudnessMeter::finish()
{
    if (truePeak != nullptr)
        truePeak->finish();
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
    // EBU Tech 3342: short-term values above -70 LUFS, then above 20 LU below their mean energy;
    // the range is from their 10th to their 95th percentile.
    std::vector<double> gated;

    for (auto energy : shortTermEnergies)
        if (energyToLufs (energy) > -70.0)
            gated.push_back (energy);

    if (gated.empty())
        return 0.0;

    const auto threshold =
        energyToLufs (std::accumulate (gated.begin(), gated.end(), 0.0) / (double) gated.size()) - 20.0;
    std::vector<double> levels;

    for (auto energy : gated)
        if (const auto lufs = energyToLufs (energy); lufs > threshold)
            levels.push_back (lufs);

    if (levels.empty())
        return 0.0;

    std::sort (levels.begin(), levels.end());
    // Takes the nearest existing level rather than interpolating: of 101 levels, numbers 10 and 95
    // are used. A single level gives a range of 0.
    auto percentile = [&] (double p) { return levels[(size_t) std::lround (p * (double) (levels.size() - 1))]; };
    return percentile (0.95) - percentile (0.10);
}

double LoudnessMeter::truePeakDb() const
{
    return state != nullptr && truePeak != nullptr ? truePeak->peakDb() : kMinusInfinity;
}
