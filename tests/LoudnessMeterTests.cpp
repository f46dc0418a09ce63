// The renderer's loudness meter: measured on its own thread it gives what it gives in line.
// (Writing through it is covered by the renderer's tests, which compare the files bit for bit.)

#include "qm_render/ConcurrentMeter.h"
#include "qm_render/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // The 480-sample fade in synthesise and the fs/4, fs/6 and fs/8 cases in the table are worked
    // out for this rate, so changing it means changing them too.
    constexpr double kRate = 48000.0;

    /** Noise bursts of changing level over a low sine, so every figure has something to measure. */
    juce::AudioBuffer<float> programme (int numSamples, int seed)
    {
        juce::AudioBuffer<float> audio (2, numSamples);
        // The seed fixes the noise, so a failing run can be repeated with exactly the same
        // samples.
        juce::Random random (seed);

        for (int i = 0; i < numSamples; ++i)
        {
            // The level swings between 0.05 and 0.45 with a period of 2 pi / 1.3, about 4.8 s, so
            // twelve seconds hold roughly two and a half swings. That movement gives the loudness
            // range something to report.
            const auto level = 0.05 + 0.4 * (0.5 + 0.5 * std::sin (i / kRate * 1.3));
            const auto tone = 0.1 * std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / kRate);

            // Both channels share the sine but draw their own noise, so they differ. The sum stays
            // within 0.1 + 0.45 = 0.55, clear of full scale.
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
            // Clipping to what is left makes the sizes add up to total exactly. For 576077 samples
            // the five sizes run seven times (524594), then 333, 4096 and 1, and the next 70000 is
            // cut to 47053.
            sizes.push_back (std::min (pattern[k % 5], total - used));
            used += sizes.back();
        }

        return sizes;
    }

    TEST (ConcurrentMeter, GivesWhatTheMeterGivesInLine)
    {
        const auto audio = programme ((int) kRate * 12 + 77, 11);
        // Two meters with the same settings: one is fed directly, the other through
        // ConcurrentMeter. Both are declared outside the inner scope, so onThread outlives the
        // wrapper that uses it and can still be read afterwards.
        LoudnessMeter inLine (2, kRate), onThread (2, kRate);
        std::vector<double> shortTermsInLine, peaksInLine, rmsInLine;
        SignalLevels levelsInLine;

        {
            ConcurrentMeter concurrent (onThread, 2, kRate, true);
            int start = 0;

            for (const auto size : blockSizes (audio.getNumSamples()))
            {
                // The block refers to the samples in audio instead of copying them. The
                // constructor wants non-const pointers, hence the cast; the block itself is const
                // and is only read.
                const juce::AudioBuffer<float> block (
                    const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, size);
                inLine.add (block, size);
                // Read after every add, which gives one entry per block to hold against
                // shortTermAfterEachBlock().
                shortTermsInLine.push_back (inLine.shortTermLufs());
                // A fresh object for each block keeps its peak and RMS to that block alone;
                // merging it into levelsInLine builds the figures for the whole programme.
                SignalLevels blockLevels;
                blockLevels.add (block, size);
                levelsInLine.add (blockLevels);
                peaksInLine.push_back (blockLevels.peakDb());
                rmsInLine.push_back (blockLevels.rmsDb());
                concurrent.add (block, size);
                start += size;
            }

            // Both meters are finished before any accumulated result is compared.
            inLine.finish();
            concurrent.finish();
            // Exact equality, with no tolerance: moving the work to another thread must not change
            // a single value. Comparing the vectors also checks that there is one reading per
            // block.
            EXPECT_EQ (concurrent.shortTermAfterEachBlock(), shortTermsInLine);
            // Stops the test on a size mismatch, as the loop below indexes both lists with the
            // same i.
            ASSERT_EQ (concurrent.levelsOfEachBlock().size(), peaksInLine.size());

            for (size_t i = 0; i < peaksInLine.size(); ++i)
            {
                EXPECT_EQ (concurrent.levelsOfEachBlock()[i].peakDb, peaksInLine[i]) << "block " << i;
                EXPECT_EQ (concurrent.levelsOfEachBlock()[i].rmsDb, rmsInLine[i]) << "block " << i;
            }

            EXPECT_EQ (concurrent.levels().peakDb(), levelsInLine.peakDb());
            EXPECT_EQ (concurrent.levels().rmsDb(), levelsInLine.rmsDb());
            EXPECT_FALSE (concurrent.writeFailed());
        }

        // Two meters that both read minus infinity would compare equal, so a finite loudness is
        // required before the comparisons count for anything.
        ASSERT_TRUE (std::isfinite (inLine.integratedLufs()));
        EXPECT_EQ (onThread.integratedLufs(), inLine.integratedLufs());
        EXPECT_EQ (onThread.rangeLu(), inLine.rangeLu());
        EXPECT_EQ (onThread.truePeakDb(), inLine.truePeakDb());
        // Shows that the programme really varied; two ranges of zero would agree without proving
        // much.
        EXPECT_GT (inLine.rangeLu(), 1.0);
    }
} // namespace

//==============================================================================
// The cases of EBU Tech 3341 (loudness, true peak) and Tech 3342 (loudness range) that can be made
// from their definitions: 1 kHz stereo sines at given levels for given times, and sines whose peaks
// fall between samples, all faded in and out over 10 ms. Each is measured with the renderer's meter and must read
// within the documents' tolerance; the run prints the table docs/renderer.md shows.
namespace
{
    struct Segment
    {
        // dbfs is the peak of the sine, not its RMS: -20 gives an amplitude of 0.1.
        double seconds, dbfs;
    };

    struct ComplianceCase
    {
        const char* name;
        const char* signal;
        const char* figure; // "I", "S" (short-term after 3 s, as a range of values), "LRA" or "TP"
        // below and above are positive distances from expected: -6.0, 0.4, 0.2 accepts -6.4 to
        // -5.8.
        double expected, below, above;
        std::vector<Segment> segments; // 1 kHz stereo, in order; for TP one segment of the sine below
        // The phase is that of the first sample. It decides where the samples fall on the wave.
        double frequency = 1000.0, phaseDegrees = 0.0;
        // Plays the whole segment list this many times, not each segment in turn.
        int repeats = 1;
    };

    // GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
    // bytes of the struct.
    void PrintTo (const ComplianceCase& c, std::ostream* os) { *os << c.name; }

    juce::AudioBuffer<float> synthesise (const ComplianceCase& c)
    {
        int total = 0;

        // Must round just as the filling loop below does, segment by segment; otherwise the writes
        // would run past the buffer or leave a silent tail.
        for (const auto& s : c.segments)
            total += juce::roundToInt (s.seconds * kRate);

        total *= c.repeats;
        juce::AudioBuffer<float> audio (2, total);
        int i = 0;

        for (int r = 0; r < c.repeats; ++r)
            for (const auto& s : c.segments)
            {
                const auto amplitude = std::pow (10.0, s.dbfs / 20.0);

                // i runs on across segments and repeats, so the sine keeps its phase and only the
                // amplitude steps at a boundary.
                for (int n = 0; n < juce::roundToInt (s.seconds * kRate); ++n, ++i)
                {
                    // 10 ms fades at the very start and end: a sine switched on at once overshoots
                    // its amplitude between samples, which would be measured as true peak.
                    const auto edge = std::min (i, total - 1 - i);
                    // A raised cosine: 0 at the outermost sample, 0.5 at 240 and 1 from 480 on.
                    const auto fade =
                        edge >= 480 ? 1.0 : 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * edge / 480.0);
                    // At 12 kHz each sample advances the wave by 90 degrees. Starting at 90,
                    // samples land on the peaks; starting at 45, each one reaches only 0.707 of
                    // the amplitude, 3 dB under the true peak.
                    const auto x = fade * amplitude *
                                   std::sin (juce::MathConstants<double>::twoPi * c.frequency * i / kRate +
                                             c.phaseDegrees * juce::MathConstants<double>::pi / 180.0);
                    // Equal channels matter for the expected figures: their powers add, which
                    // makes up the 3 dB between a sine's peak and its RMS, so -23 dBFS reads -23
                    // LUFS.
                    audio.setSample (0, i, (float) x);
                    audio.setSample (1, i, (float) x);
                }
            }

        return audio;
    }

    class Compliance : public ::testing::TestWithParam<ComplianceCase>
    {
    };

    TEST_P (Compliance, ReadsWithinTheTolerance)
    {
        const auto& c = GetParam();
        const auto audio = synthesise (c);
        LoudnessMeter meter (2, kRate);
        // Start values that the first reading replaces. The one-second true peak cases never get
        // that far, but they don't use them either.
        double lowest = 1.0e9, highest = -1.0e9;

        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            const auto count = std::min (512, audio.getNumSamples() - start);
            const juce::AudioBuffer<float> block (
                const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, count);
            meter.add (block, count);

            // The short-term window is three seconds long, so earlier readings would cover only
            // part of it. With blocks of 512 the first one taken is at 144384 samples.
            if (start + count >= (int) kRate * 3)
            {
                lowest = std::min (lowest, meter.shortTermLufs());
                highest = std::max (highest, meter.shortTermLufs());
            }
        }

        meter.finish();
        // As a juce::String, == compares the text; on the bare pointers it would compare
        // addresses.
        const juce::String figure (c.figure);
        const auto read = figure == "I"     ? meter.integratedLufs()
                          : figure == "LRA" ? meter.rangeLu()
                          : figure == "TP"  ? meter.truePeakDb()
                                            : lowest;

        // For "S", read is the lowest reading, so these two checks and the pair on highest keep
        // the whole spread within the tolerance.
        EXPECT_GE (read, c.expected - c.below) << c.name;
        EXPECT_LE (read, c.expected + c.above) << c.name;

        if (figure == "S")
        {
            EXPECT_GE (highest, c.expected - c.below);
            EXPECT_LE (highest, c.expected + c.above);
        }

        const auto unit = figure == "I" || figure == "S" ? " LUFS" : figure == "LRA" ? " LU" : " dBTP";
        const auto tolerance = c.below == c.above
                                   ? juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String (c.above, 1)
                                   : "+" + juce::String (c.above, 1) + " / -" + juce::String (c.below, 1);
        const auto shown =
            figure == "S" ? juce::String (lowest, 2) + " to " + juce::String (highest, 2) : juce::String (read, 2);
        // The temporary strings live until the call returns, so their raw pointers stay valid. The
        // row is printed even when a check above has failed.
        std::printf ("| %s | %s | %s | %s%s | %s | %s |\n",
                     c.name,
                     c.signal,
                     c.figure,
                     juce::String (c.expected, 1).toRawUTF8(),
                     unit,
                     tolerance.toRawUTF8(),
                     shown.toRawUTF8());
    }

    // The expected values follow from the segments. In case 5, 40 s at -26 and 20.1 s at -20
    // average to about -23.0 in power. In case 3 the plain average would be about -24.2; the
    // relative gate drops the -36 parts and leaves -23. In case 9 a cycle lasts 1.34 + 1.66 = 3 s,
    // so each full short-term window holds the same energy wherever it starts.
    const ComplianceCase complianceCases[] = {
        {"3341 case 1", "-23 dBFS, 20 s", "I", -23.0, 0.1, 0.1, {{20.0, -23.0}}},
        {"3341 case 2", "-33 dBFS, 20 s", "I", -33.0, 0.1, 0.1, {{20.0, -33.0}}},
        {"3341 case 3",
         "-36, -23, -36 dBFS for 10, 60, 10 s",
         "I",
         -23.0,
         0.1,
         0.1,
         {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}},
        {"3341 case 4",
         "-72, -36, -23, -36, -72 dBFS for 10, 10, 60, 10, 10 s",
         "I",
         -23.0,
         0.1,
         0.1,
         {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}},
        {"3341 case 5",
         "-26, -20, -26 dBFS for 20, 20.1, 20 s",
         "I",
         -23.0,
         0.1,
         0.1,
         {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}},
        {"3341 case 9",
         "1.34 s at -20, 1.66 s at -30 dBFS, five times",
         "S",
         -23.0,
         0.1,
         0.1,
         {{1.34, -20.0}, {1.66, -30.0}},
         1000.0,
         0.0,
         5},
        {"3342 case 1", "-20, -30 dBFS for 20 s each", "LRA", 10.0, 1.0, 1.0, {{20.0, -20.0}, {20.0, -30.0}}},
        {"3342 case 2", "-20, -15 dBFS for 20 s each", "LRA", 5.0, 1.0, 1.0, {{20.0, -20.0}, {20.0, -15.0}}},
        {"3342 case 3", "-40, -20 dBFS for 20 s each", "LRA", 20.0, 1.0, 1.0, {{20.0, -40.0}, {20.0, -20.0}}},
        {"3342 case 4",
         "-50, -35, -20, -35, -50 dBFS for 20 s each",
         "LRA",
         15.0,
         1.0,
         1.0,
         {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}},
        {"3341 true peak, fs/4 at 90°",
         "sine at 12 kHz, peak -6 dBTP on a sample, 1 s",
         "TP",
         -6.0,
         0.4,
         0.2,
         {{1.0, -6.0}},
         12000.0,
         90.0},
        {"3341 true peak, fs/4 at 45°",
         "the same, the peak midway between samples (3 dB above them)",
         "TP",
         -6.0,
         0.4,
         0.2,
         {{1.0, -6.0}},
         12000.0,
         45.0},
        {"3341 true peak, fs/6 at 60°",
         "sine at 8 kHz, peak -6 dBTP midway between samples, 1 s",
         "TP",
         -6.0,
         0.4,
         0.2,
         {{1.0, -6.0}},
         8000.0,
         60.0},
        {"3341 true peak, fs/8 at 67.5°",
         "sine at 6 kHz, peak -6 dBTP midway between samples, 1 s",
         "TP",
         -6.0,
         0.4,
         0.2,
         {{1.0, -6.0}},
         6000.0,
         67.5},
    };

    INSTANTIATE_TEST_SUITE_P (EbuTech,
                              Compliance,
                              ::testing::ValuesIn (complianceCases),
                              [] (const auto& testInfo)
                              {
                                  // GoogleTest accepts only letters, digits and underscores in
                                  // these names. The index keeps them unique after stripping:
                                  // "3341 case 1" becomes "3341case1_0".
                                  auto name = juce::String (testInfo.param.name)
                                                  .retainCharacters (
                                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
                                  return (name + "_" + juce::String (testInfo.index)).toStdString();
                              });
} // namespace
