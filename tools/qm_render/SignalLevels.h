#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

/** Peak and RMS over every sample of every channel fed to it. */
class SignalLevels
{
public:
    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);
            const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
            peak = std::max ({peak, -(double) range.getStart(), (double) range.getEnd()});

            // Four sums side by side: the additions need not wait for each other.
            double sums[4] = {};
            int i = 0;

            for (; i + 4 <= numSamples; i += 4)
                for (int lane = 0; lane < 4; ++lane)
                    sums[lane] += (double) samples[i + lane] * (double) samples[i + lane];

            for (; i < numSamples; ++i)
                sums[0] += (double) samples[i] * (double) samples[i];

            sumOfSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        }

        count += (juce::int64) numSamples * buffer.getNumChannels();
    }

    /** Adds the levels of more samples measured apart (a block's, to the whole file's). */
    void add (const SignalLevels& other)
    {
        peak = std::max (peak, other.peak);
        sumOfSquares += other.sumOfSquares;
        count += other.count;
    }

    double peakDb() const { return toDb (peak); }
    double rmsDb() const { return toDb (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0); }

    static constexpr double silenceDb() { return -std::numeric_limits<double>::infinity(); }

private:
    static double toDb (double gain)
    {
        return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
    }

    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
};
