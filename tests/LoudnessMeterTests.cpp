// The renderer's loudness meter: measured on its own thread it gives what it gives in line.

#include "qm_render/ConcurrentMeter.h"
#include "qm_render/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double kRate = 48000.0;

    /** Noise bursts of changing level over a low sine, so every figure has something to measure. */
    juce::AudioBuffer<float> programme (int numSamples, int seed)
    {
        juce::AudioBuffer<float> audio (2, numSamples);
        juce::Random random (seed);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = 0.05 + 0.4 * (0.5 + 0.5 * std::sin (i / kRate * 1.3));
            const auto tone = 0.1 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / kRate);

            for (int channel = 0; channel < 2; ++channel)
                audio.setSample (channel, i, (float) (tone + level * (random.nextDouble() * 2.0 - 1.0)));
        }

        return audio;
    }

    /** Block sizes as a render with an odd block size gives them, with one block longer than the
        meter's chunks (a second) and a short last one. */
    std::vector<int> blockSizes (int total)
    {
        std::vector<int> sizes;
        const int pattern[] = {333, 4096, 1, 70000, 512};

        for (int used = 0, k = 0; used < total; ++k)
        {
            sizes.push_back (std::min (pattern[k % 5], total - used));
            used += sizes.back();
        }

        return sizes;
    }

    TEST (ConcurrentMeter, GivesWhatTheMeterGivesInLine)
    {
        const auto audio = programme ((int) kRate * 12 + 77, 11);
        LoudnessMeter inLine (2, kRate), onThread (2, kRate);
        std::vector<double> shortTermsInLine;

        {
            ConcurrentMeter concurrent (onThread, 2, kRate, true);
            int start = 0;

            for (const auto size : blockSizes (audio.getNumSamples()))
            {
                const juce::AudioBuffer<float> block (
                    const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, size);
                inLine.add (block, size);
                shortTermsInLine.push_back (inLine.shortTermLufs());
                concurrent.add (block, size);
                start += size;
            }

            inLine.finish();
            concurrent.finish();
            EXPECT_EQ (concurrent.shortTermAfterEachBlock(), shortTermsInLine);
        }

        ASSERT_TRUE (std::isfinite (inLine.integratedLufs()));
        EXPECT_EQ (onThread.integratedLufs(), inLine.integratedLufs());
        EXPECT_EQ (onThread.rangeLu(), inLine.rangeLu());
        EXPECT_EQ (onThread.truePeakDb(), inLine.truePeakDb());
        EXPECT_GT (inLine.rangeLu(), 1.0);
    }
} // namespace
