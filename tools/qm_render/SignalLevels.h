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

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = (double) samples[i];
                peak = std::max (peak, std::abs (x));
                sumOfSquares += x * x;
            }
        }

        count += (juce::int64) numSamples * buffer.getNumChannels();
    }

    double peakDb() const { return toDb (peak); }
    double rmsDb() const { return toDb (count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0); }

    static constexpr double silenceDb() { return -std::numeric_limits<double>::infinity(); }

    /** "-3.21 dBFS", or "-inf dBFS" for silence. */
    static juce::String format (double db)
    {
        return (std::isfinite (db) ? juce::String (db, 2) : juce::String ("-inf")) + " dBFS";
    }

private:
    static double toDb (double gain)
    {
        return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
    }

    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
};
