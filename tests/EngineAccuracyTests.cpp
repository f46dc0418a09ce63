/*
 * Holds the optimised compressor path to a plain reference, from the single math kernels up to
 * whole runs of audio. The first tests compare the fast logarithm, exponential, power and gain-law
 * functions with the standard library or with their own scalar forms. The engine tests then feed
 * identical blocks to several paths through Comparison, which keeps the worst sample and meter
 * differences for the test to judge at the end. Filter and detector state carries over from block
 * to block, so a path must be prepared once and then see every block in order. The last two tests
 * check the reference against a hand-computed case and the wide vector build against the portable
 * one.
 */
#include "EnginePlainReference.h"
#include "EngineTestSupport.h"
#include "SignalPath/ExactPowers.h"
#include "SignalPath/FastMath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace EngineTest;

namespace
{
    using ParameterReading::Mode;

    /** Worst deviations of the optimised path from the plain one over a run. */
    struct Deviation
    {
        double sample = 0.0; // relative to the larger of the input and the plain output
        double meterDb = 0.0;
        // Stays at -1 while every sample matches exactly, since only an error above the worst so
        // far moves it.
        long long worstIndex = -1;

        // Scaling by the larger of output and input keeps heavily reduced samples from looking
        // worse than they are: plain 0.1, fast 0.1000005 and input 0.5 give 5e-7 / 0.5 = 1e-6, not
        // 5e-6.
        void noteSample (float fast, float plain, float input, long long index)
        {
            // The 1e-30 floor avoids 0 / 0 on silence, so two zero outputs count as an error of 0.
            const auto scale =
                std::max ({std::abs (static_cast<double> (plain)), std::abs (static_cast<double> (input)), 1.0e-30});
            const auto error = std::abs (static_cast<double> (fast) - plain) / scale;

            if (! (error <= sample)) // also catches a NaN
            {
                // A stored NaN would make every later comparison fail and overwrite the worst
                // index each time; 1.0 is still far beyond the tolerance.
                sample = std::isnan (error) ? 1.0 : error;
                worstIndex = index;
            }
        }

        // Meters are already in decibels, so the plain difference is taken without scaling.
        void noteMeter (float fast, float plain)
        {
            const auto error = std::abs (static_cast<double> (fast) - plain);
            // std::max would keep the old value when handed a NaN as its second argument, so a
            // broken meter has to become a huge number to be noticed.
            meterDb = std::isnan (error) ? 1.0e9 : std::max (meterDb, error);
        }
    };

    /** Drives both paths with the same blocks and parameter changes. */
    class Comparison
    {
    public:
        // The seed decides only how a run is cut into blocks; the tests draw their settings from
        // generators of their own.
        Comparison (unsigned seed, int channels) : random (seed), numChannels (channels) {}

        // Gives all three paths the same starting makeup, mix and band-stage choice. Call it once
        // before the first run: later runs continue from the state the earlier ones left, which is
        // how mode switches get tested.
        void prepare (double rate, const ParameterSnapshot& p)
        {
            fast.prepare (rate, p.makeupDb, p.mixPercent, p.mode == Mode::selective);
            plain.prepare (rate, p.makeupDb, p.mixPercent, p.mode == Mode::selective);
            jittered.prepare (rate, p.makeupDb, p.mixPercent, p.mode == Mode::selective);
        }

        // Cuts the run into blocks of 1 to 600 samples, so that remainders of vector loops and
        // block boundaries fall in different places.
        void run (const ParameterSnapshot& p, int numSamples, float gain)
        {
            std::uniform_int_distribution<int> blockSize (1, 600);

            for (int done = 0; done < numSamples;)
            {
                // The last block is trimmed to fit: with 3900 of 4000 samples done and 350 drawn,
                // it gets 100.
                const auto n = std::min (blockSize (random), numSamples - done);
                block (p, n, gain);
                done += n;
            }
        }

        // Processes one block through all three paths and folds the differences into both records.
        // The parameters hold for the whole block.
        void block (const ParameterSnapshot& p, int n, float gain)
        {
            juce::AudioBuffer<float> a (std::max (numChannels, 1), n), b (std::max (numChannels, 1), n);

            // The programme is read at the running position, so the signal continues without a
            // seam across blocks and runs.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    a.setSample (ch, i, gain * programSample (ch, position + i));

            b.makeCopyOf (a);
            // Processing overwrites its buffers, so the untouched input and the third copy must be
            // taken before any path runs.
            juce::AudioBuffer<float> input (a), c (a);

            {
                // All three paths run under the same denormal setting, and the scope ends before
                // the differences are measured.
                juce::ScopedNoDenormals noDenormals;
                fast.process (a.getArrayOfWritePointers(), numChannels, n, p);
                plain.process (b.getArrayOfWritePointers(), numChannels, n, p);
                jittered.process (c.getArrayOfWritePointers(), numChannels, n, p);
            }

            for (int ch = 0; ch < numChannels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto x = input.getSample (ch, i);
                    // Both records use the plain output as reference, which makes the two figures
                    // directly comparable.
                    deviation.noteSample (a.getSample (ch, i), b.getSample (ch, i), x, position + i);
                    spread.noteSample (c.getSample (ch, i), b.getSample (ch, i), x, position + i);
                }
            }

            deviation.noteMeter (fast.getBlockGainReduction(), plain.getBlockGainReduction());
            spread.noteMeter (jittered.getBlockGainReduction(), plain.getBlockGainReduction());

            // Band meters are compared in every mode, so stale values left after leaving Selective
            // have to agree too.
            for (int k = 0; k < 3; ++k)
            {
                deviation.noteMeter (fast.getBandStage().getMeter (k), plain.getBandMeter (k));
                spread.noteMeter (jittered.getBandMeter (k), plain.getBandMeter (k));
            }

            // Moves on only after the comparison, which needs the block's first index to report
            // where the worst sample lies.
            position += n;
        }

        std::mt19937 random;
        int numChannels;
        long long position = 0;
        CompressorSignalPath fast;
        PlainSignalPath plain;
        // The plain algorithm with tiny errors added to its gains. Its drift shows how strongly
        // the loops amplify a rounding difference that is no fault of the optimised code.
        PlainSignalPathT<true> jittered;
        // The first holds optimised against plain, the second jittered against plain.
        Deviation deviation, spread;
    };

    // Fields not listed here, such as release time, makeup, mix and bypass, keep the defaults of
    // ParameterSnapshot.
    ParameterSnapshot settings (Mode mode, float threshold, float ratio, float attackMs, bool autoRelease, float hpf)
    {
        ParameterSnapshot p;
        p.mode = mode;
        p.threshold = threshold;
        p.ratio = ratio;
        p.attackMs = attackMs;
        p.autoRelease = autoRelease;
        p.scHpfHz = hpf;
        return p;
    }

    // One part in a million, about eight times the relative spacing of floats just above 1
    // (1.19e-7).
    constexpr double kSampleTolerance = 1.0e-6;
    constexpr double kMeterTolerance = 1.0e-4;
} // namespace

TEST (FastMath, KernelsAreAccurateToAFewUlp)
{
    std::mt19937 random (424242);
    // Drawing the exponent instead of the value spreads the inputs evenly over eighty octaves; a
    // uniform draw would almost never give a small number.
    std::uniform_real_distribution<double> exponent (-40.0, 40.0);
    std::uniform_real_distribution<float> power (-60.0f, 20.0f);

    double worstLog = 0.0, worstExp = 0.0;

    for (int i = 0; i < 200000; ++i)
    {
        const auto x = static_cast<float> (std::exp2 (exponent (random)));
        const auto exact = std::log2 (static_cast<double> (x));
        // The distance to the next larger float is one ulp at the exact result.
        const auto ulp =
            std::nextafter (std::abs (static_cast<float> (exact)), 1.0e30f) - std::abs (static_cast<float> (exact));
        // Near x = 1 the logarithm goes to zero and its ulp with it, so a harmless absolute error
        // would count as thousands of ulps without the lower limit.
        worstLog = std::max (worstLog, std::abs (FastMath::log2 (x) - exact) / std::max (ulp, 6.0e-8f));

        const auto e = power (random);
        const auto expected = std::exp2 (static_cast<double> (e));
        // The unit is 2^-24 relative to the result, so a relative error of 1.2e-7 counts as about
        // 2.
        worstExp = std::max (worstExp, std::abs (FastMath::exp2 (e) - expected) / expected / 5.96e-8);
    }

    // In ulps of the result (the logarithm: of the result, at least of 1 / 2^24).
    EXPECT_LT (worstLog, 3.0) << "seed 424242";
    EXPECT_LT (worstExp, 4.0) << "seed 424242";
    // 2^-200 lies below the smallest subnormal float, 2^-149, so the result must be a true zero.
    // The powers of two below it have exact answers and allow no rounding at all.
    EXPECT_EQ (FastMath::exp2 (-200.0f), 0.0f);
    EXPECT_EQ (FastMath::exp2 (0.0f), 1.0f);
    EXPECT_EQ (FastMath::log2 (1.0f), 0.0f);
    EXPECT_EQ (FastMath::log2 (0.125f), -3.0f);
}

TEST (FastMath, VectorLanesMatchScalars)
{
    const FastMath::Float4 x{1.0e-6f, 0.01f, 0.5f, 3.0f};
    const auto db = FastMath::amplitudeToDb (x);
    const auto gain = FastMath::reductionToGain (x);

    for (int lane = 0; lane < 4; ++lane)
    {
        // Exact equality is intended: a lane that differs in its last bit would make the result
        // depend on how samples are grouped.
        EXPECT_EQ (db[lane], FastMath::amplitudeToDb (x[lane]));
        EXPECT_EQ (gain[lane], FastMath::reductionToGain (x[lane]));
    }
}

TEST (GainLaws, VariMuLanesMatchTheScalarLaw)
{
    // The Vari-Mu chunk loop runs the law four or eight lanes at a time; each lane must give what
    // the law gives for that value alone, across the knee, the ceiling and the straight parts.
    const float overs[] = {-40.0f, -10.0f, -9.99f, -4.0f, 0.0f, 9.99f, 10.0f, 10.01f, 13.0f, 16.0f, 18.0f, 30.0f};
    constexpr int kCount = static_cast<int> (std::size (overs));
    // Generic, so the same exponential serves the vector and the scalar call and any mismatch must
    // come from the law itself.
    const auto fastExp = [] (auto x) { return FastMath::exp (x); };

    for (float ratio : {2.0f, 4.0f, 10.0f})
    {
        const VariMuGainComputer computer{-20.0f, ratio};

        for (int first = 0; first < kCount; ++first)
        {
            // Every value in every lane, beside different neighbours.
            FastMath::Float4 over;
            // Steps of 5 through 12 values give four different ones: first = 0 picks entries 0, 5,
            // 10 and 3, which are -40, 9.99, 18 and -4 dB. As first runs through all 12, each
            // value visits each lane.
            for (int lane = 0; lane < 4; ++lane)
                over[lane] = overs[(first + 5 * lane) % kCount];

            const auto knee = computer.kneeDb (over);
            const auto ceiling = VariMuGainComputer::ceilingDb (knee, fastExp);

            for (int lane = 0; lane < 4; ++lane)
            {
                SCOPED_TRACE (testing::Message() << ratio << ":1, " << over[lane] << " dB over");
                EXPECT_EQ (knee[lane], computer.kneeDb (over[lane]));
                EXPECT_EQ (ceiling[lane], VariMuGainComputer::ceilingDb (computer.kneeDb (over[lane]), fastExp));
            }
        }
    }
}

TEST (ExactPowers, TenToTheIsTheLibrarysPowerBitForBit)
{
#if defined(__GLIBC__)
    EXPECT_TRUE (ExactPowers::shortcutAgrees()) << "the load-time check found the C library rounding differently";
#endif

    // Compares bits, so even a zero of the wrong sign fails, but accepts any two NaNs whatever
    // their payload. A failed assertion leaves only this lambda, and the remaining values are
    // still tried.
    auto expectSame = [] (float y, float fast)
    {
        const float library = std::pow (10.0f, y);
        ASSERT_TRUE (std::memcmp (&fast, &library, sizeof (float)) == 0 || (std::isnan (fast) && std::isnan (library)))
            << std::hexfloat << "y " << y << ": " << fast << " against " << library;
    };

    // Every 61st float from 0 down to -8 (the floats near 0 are the densest), every float of a
    // stretch where the gains of a few dB live, and the ends and outside of the range.
    std::vector<float> ys;
    std::uint32_t first, last;
    // The top must be negative zero: for negative floats the bit pattern grows as the value falls,
    // from 0x80000000 here to 0xC1000000 at -8, so counting up walks down the range.
    const float top = -0.0f, bottom = -8.0f;
    std::memcpy (&first, &top, sizeof (first));
    std::memcpy (&last, &bottom, sizeof (last));

    // Gives about 17.9 million values. The stride steps over -8 itself, which is why the edge list
    // adds it.
    for (auto bits = first; bits <= last; bits += 61)
    {
        float y;
        std::memcpy (&y, &bits, sizeof (y));
        ys.push_back (y);
    }

    for (float y = -0.3f; y < -0.29f; y = std::nextafter (y, 0.0f))
        ys.push_back (y);

    // Takes both zeros, the lower end and its neighbour just outside, positive exponents, the
    // smallest subnormals, a result that is itself subnormal (1e-40) and one close to the largest
    // float.
    for (float y : {0.0f, -0.0f, -8.0f, std::nextafter (-8.0f, -9.0f), 0.5f, 1.0e-45f, -1.0e-45f, -40.0f, 38.0f})
        ys.push_back (y);

    for (float y : {std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        ys.push_back (y);

    for (float y : ys)
        expectSame (y, ExactPowers::tenToThe (y));

    // Four at a time, each lane on its own: the values side by side with ones outside the range.
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (32)));

    for (size_t i = 0; i < ys.size(); ++i)
    {
        // The four lanes walk the list forwards, in strides of 7 and 13, and backwards, so
        // ordinary values share a vector with infinities and NaN; an outsider must not disturb its
        // neighbours.
        const Floats y{ys[i], ys[(i * 7 + 1) % ys.size()], ys[ys.size() - 1 - i], ys[(i * 13 + 5) % ys.size()]};
        Doubles power;
        // The powers are worked out in double from the widened exponents first; the next call
        // needs both them and the original floats.
        ExactPowers::tenToTheAccurately (__builtin_convertvector(y, Doubles), power);
        Floats result;
        ExactPowers::tenToThe (y, power, result);

        for (int lane = 0; lane < 4; ++lane)
            expectSame (y[lane], result[lane]);
    }
}

TEST (EngineAccuracy, EveryCharacterStaysWithinRoundingOfThePlainPath)
{
    struct Case
    {
        const char* name;
        ParameterSnapshot params;
        // Scales the programme before compression: 0.05 keeps it quiet, 8 drives it far over the
        // threshold.
        float gain;
    };

    const Case cases[] = {
        {"Classic 4:1 auto", settings (Mode::classic, -20.0f, 4.0f, 10.0f, true, 20.0f), 1.0f},
        {"Classic 10:1 fast attack", settings (Mode::classic, -30.0f, 10.0f, 0.1f, false, 20.0f), 1.0f},
        {"Classic 2:1 side chain", settings (Mode::classic, -25.0f, 2.0f, 3.0f, true, 120.0f), 1.0f},
        {"Classic quiet", settings (Mode::classic, -10.0f, 4.0f, 10.0f, true, 20.0f), 0.05f},
        {"Selective 4:1 auto", settings (Mode::selective, -20.0f, 4.0f, 10.0f, true, 20.0f), 1.0f},
        {"Selective 10:1 side chain", settings (Mode::selective, -35.0f, 10.0f, 1.0f, false, 80.0f), 1.0f},
        {"Selective 2:1 manual release", settings (Mode::selective, -28.0f, 2.0f, 30.0f, false, 20.0f), 0.7f},
        {"Classic 4:1 side chain manual release", settings (Mode::classic, -30.0f, 4.0f, 0.5f, false, 150.0f), 1.0f},
        {"Vari-Mu 4:1 auto", settings (Mode::variMu, -20.0f, 4.0f, 10.0f, true, 20.0f), 1.0f},
        {"Vari-Mu 10:1 hot", settings (Mode::variMu, -40.0f, 10.0f, 0.1f, false, 60.0f), 8.0f},
    };

    for (int channels : {2, 1})
    {
        for (const auto& c : cases)
        {
            const unsigned seed = 9001u + static_cast<unsigned> (channels);
            SCOPED_TRACE (testing::Message() << c.name << ", " << channels << " channels, seed " << seed);
            // A fresh comparison for each case, so no state leaks from one character into the
            // next.
            Comparison run (seed, channels);
            run.prepare (kRate, c.params);
            run.run (c.params, 96000, c.gain);

            EXPECT_LE (run.deviation.sample, kSampleTolerance) << "worst at sample " << run.deviation.worstIndex;
            EXPECT_LE (run.deviation.meterDb, kMeterTolerance);

            // The band stage and the side-chain filter loop carry a one-ulp difference far, so
            // their shortcuts must give exactly what the standard functions give.
            if (c.params.mode == Mode::selective || (c.params.mode == Mode::classic && c.params.scHpfHz > 21.0f))
            {
                // Applies to the Selective cases and the two Classic ones filtered at 120 and 150
                // Hz. The Vari-Mu case at 60 Hz is held to the tolerances only.
                EXPECT_EQ (run.deviation.sample, 0.0) << "worst at sample " << run.deviation.worstIndex;
                EXPECT_EQ (run.deviation.meterDb, 0.0);
            }
        }
    }
}

TEST (EngineAccuracy, ModeSwitchesBypassAndParameterChangesMidStream)
{
    // Sixty random settings in a row, each for 4000 samples in random block sizes. After a switch
    // into a loop with the side-chain filter or the band stage, whatever differs in the state by
    // one ulp grows: the plain path with one-ulp jitter on its gains drifts as far. The optimised
    // path must stay within that spread (and within 1e-6 where the spread is smaller).
    for (unsigned seed : {17u, 18u, 19u, 20u})
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        // Built once per seed, outside the step loop, so that envelopes and filters carry over
        // from each setting into the next.
        Comparison run (seed, 2);
        // Separate from the generator inside the comparison, so the settings do not depend on how
        // many blocks were drawn. The order of the draws below matters: adding or moving one
        // changes every later setting of a seed.
        std::mt19937 random (seed);

        auto p = settings (Mode::classic, -24.0f, 4.0f, 10.0f, true, 20.0f);
        run.prepare (kRate, p);

        const Mode modes[] = {Mode::classic, Mode::selective, Mode::variMu};
        const float ratios[] = {2.0f, 4.0f, 10.0f};
        std::uniform_int_distribution<int> pick (0, 2);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (int step = 0; step < 60; ++step)
        {
            p.mode = modes[pick (random)];
            p.ratio = ratios[pick (random)];
            p.threshold = -40.0f + 35.0f * unit (random);
            p.attackMs = 0.1f + 29.9f * unit (random);
            p.releaseS = 0.1f + 1.1f * unit (random);
            p.autoRelease = unit (random) > 0.5f;
            // About 40 % of the steps get a filter between 20 and 200 Hz; the others stay at 20.
            p.scHpfHz = unit (random) > 0.6f ? 20.0f + 180.0f * unit (random) : 20.0f;
            p.makeupDb = 20.0f * unit (random);
            p.mixPercent = unit (random) > 0.5f ? 100.0f : 100.0f * unit (random);
            p.bypass = unit (random) > 0.8f;

            run.run (p, 4000, 0.3f + 2.0f * unit (random));
        }

        // With a spread of 5e-6 the limit is 2e-5; with 1e-7 four times the spread is only 4e-7,
        // so the fixed 1e-6 applies.
        EXPECT_LE (run.deviation.sample, std::max (kSampleTolerance, 4.0 * run.spread.sample))
            << "worst at sample " << run.deviation.worstIndex << ", one-ulp spread " << run.spread.sample;
        EXPECT_LE (run.deviation.meterDb, std::max (kMeterTolerance, 4.0 * run.spread.meterDb))
            << "one-ulp spread " << run.spread.meterDb;
        // Printed on success as well, so a shrinking margin shows before the test fails.
        std::printf ("seed %u: optimised %.3g (meters %.3g dB), one-ulp jitter %.3g (meters %.3g dB)\n",
                     seed,
                     run.deviation.sample,
                     run.deviation.meterDb,
                     run.spread.sample,
                     run.spread.meterDb);
    }
}

TEST (EngineAccuracy, SameSettingsWithoutSideChainStayWithinOnePpm)
{
    // Mode switches, bypass and parameter changes without the loops that amplify one-ulp
    // differences: the strict bound holds throughout.
    for (unsigned seed : {23u, 24u})
    {
        SCOPED_TRACE (testing::Message() << "seed " << seed);
        Comparison run (seed, 2);
        std::mt19937 random (seed);

        auto p = settings (Mode::classic, -24.0f, 4.0f, 10.0f, true, 20.0f);
        run.prepare (kRate, p);

        // Selective is left out and the side-chain filter stays at 20 Hz, which keeps the
        // amplifying loops out of this run.
        const Mode modes[] = {Mode::classic, Mode::variMu};
        std::uniform_int_distribution<int> pick (0, 1);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        for (int step = 0; step < 40; ++step)
        {
            p.mode = modes[pick (random)];
            p.threshold = -35.0f + 30.0f * unit (random);
            p.attackMs = 1.0f + 29.0f * unit (random);
            p.autoRelease = unit (random) > 0.5f;
            p.makeupDb = 10.0f * unit (random);
            p.mixPercent = 100.0f * unit (random);
            p.bypass = unit (random) > 0.8f;

            run.run (p, 4000, 0.3f + 1.5f * unit (random));
        }

        // No allowance for the jitter spread here, unlike the test above.
        EXPECT_LE (run.deviation.sample, kSampleTolerance) << "worst at sample " << run.deviation.worstIndex;
        EXPECT_LE (run.deviation.meterDb, kMeterTolerance);
    }
}

TEST (EngineAccuracy, PlainReferenceMatchesThePublishedBehaviour)
{
    // Guards the reference itself: it must reproduce the worked DC example.
    PlainSignalPath plain;
    auto p = settings (Mode::classic, -20.0f, 4.0f, 10.0f, false, 20.0f);
    plain.prepare (kRate, 0.0f, 100.0f, false);

    std::vector<float> left (480), right (480);
    float* channels[] = {left.data(), right.data()};

    // 96000 samples of a constant level give the envelope time to settle, as the check is on the
    // steady state.
    for (int b = 0; b < 200; ++b)
    {
        // Refilled each time because processing replaced the input with its output.
        std::fill (left.begin(), left.end(), dbToGain (-4.0));
        std::fill (right.begin(), right.end(), dbToGain (-4.0));
        juce::ScopedNoDenormals noDenormals;
        plain.process (channels, 2, 480, p);
    }

    // An input of -4 dB is 16 dB over the -20 dB threshold; at 4:1 a quarter of that remains, so
    // the reduction is 12 dB and the output -4 - 12 = -16 dB.
    EXPECT_NEAR (plain.getBlockGainReduction(), 12.0, 0.01);
    EXPECT_NEAR (gainToDb (left.back()), -16.0, 0.01);
}

TEST (EngineAccuracy, WideAndPortableBuildsAgreeBitForBit)
{
    // The three characters and the band stage run their AVX2 builds where the processor has them;
    // a mix saved on one machine must render the same on one without. Random settings (the
    // smoothers moving after each change, the side-chain filter on and off) in random blocks.
    if (! WideVectors::available())
        GTEST_SKIP() << "this processor has no AVX2";

    for (int channels : {2, 1})
    {
        SCOPED_TRACE (testing::Message() << channels << " channels, seed 31");
        // Seeded anew for each channel count, so mono and stereo go through the same settings and
        // block sizes.
        std::mt19937 random (31);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> blockSize (1, 600);
        const Mode modes[] = {Mode::classic, Mode::variMu, Mode::selective};
        const float ratios[] = {2.0f, 4.0f, 10.0f};

        CompressorSignalPath wide, portable;
        // Only this path is told to avoid the wide code; everything else about the two must stay
        // equal, or the comparison says nothing about the builds.
        portable.useWideVectors (false);
        wide.prepare (kRate, 0.0f, 100.0f, false);
        portable.prepare (kRate, 0.0f, 100.0f, false);

        ParameterSnapshot p;
        long long position = 0;

        for (int step = 0; step < 45; ++step)
        {
            // Modes and ratios follow the step number instead of chance, so all nine pairs occur,
            // five times each: step 4 is Vari-Mu at 4:1.
            p.mode = modes[step % 3];
            p.ratio = ratios[(step / 3) % 3];
            p.threshold = -40.0f + 35.0f * unit (random);
            p.attackMs = 0.1f + 29.9f * unit (random);
            p.releaseS = 0.1f + 1.1f * unit (random);
            p.autoRelease = unit (random) > 0.5f;
            p.scHpfHz = unit (random) > 0.6f ? 20.0f + 180.0f * unit (random) : 20.0f;
            p.makeupDb = 12.0f * unit (random);
            p.mixPercent = unit (random) > 0.5f ? 100.0f : 100.0f * unit (random);
            const float gain = 0.3f + 2.0f * unit (random);
            SCOPED_TRACE (testing::Message() << "step " << step << ", " << modeName (static_cast<int> (p.mode)));

            for (int done = 0; done < 4000;)
            {
                const int n = std::min (blockSize (random), 4000 - done);
                juce::AudioBuffer<float> a (2, n);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        a.setSample (ch, i, gain * programSample (ch, position + i));

                // Copied before the first path overwrites the block.
                juce::AudioBuffer<float> b (a);
                wide.process (a.getArrayOfWritePointers(), channels, n, p);
                portable.process (b.getArrayOfWritePointers(), channels, n, p);

                // The buffer has two channels even for mono, but only the processed ones are
                // compared. The bytes are checked, so a zero with a different sign also fails.
                for (int ch = 0; ch < channels; ++ch)
                    ASSERT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) n),
                               0)
                        << "channel " << ch << " of the block at sample " << position;

                // The meter comes from the gain, not the audio, and could differ even where the
                // samples match.
                ASSERT_EQ (wide.getBlockGainReduction(), portable.getBlockGainReduction()) << "at sample " << position;
                done += n;
                position += n;
            }
        }
    }
}
