#include "EngineTestSupport.h"
#include "FilterResponse.h"
#include "SignalPath/FilterDesign.h"

#include <gtest/gtest.h>

#include <limits>

using namespace EngineTest;

namespace
{
    /** A processor prepared at 48 kHz with helpers to run blocks of constant or program input. */
    class EngineFixture : public ::testing::Test
    {
    protected:
        void SetUp() override { p.prepareToPlay (kRate, 512); }

        void set (const char* id, float value) { setRawValue (p.apvts, id, value); }

        void prepare() { p.prepareToPlay (kRate, 512); }

        /** Processes `seconds` of a constant level on every channel; returns the last output. */
        float runConstant (float value, double seconds, int channels = 2, int blockSize = 480)
        {
            juce::AudioBuffer<float> buffer (channels, blockSize);
            const auto blocks = static_cast<int> (seconds * kRate / blockSize);

            for (int b = 0; b < blocks; ++b)
            {
                fillConstant (buffer, value);
                process (p, buffer);
            }

            return buffer.getSample (0, blockSize - 1);
        }

        const CompressorSignalPath& path() const { return p.getSignalPath(); }

        BusCompProcessor p;
    };

    struct RatioCase
    {
        int index;
        float ratio;
    };

    const RatioCase ratioCases[] = {{0, 2.0f}, {1, 4.0f}, {2, 10.0f}};
} // namespace

//==============================================================================
TEST_F (EngineFixture, ClassicSettlesOnTheStaticSlopeAtDc)
{
    // Feedback law: F = (1 - 1/R) (in - thr), output at thr + (in - thr) / R.
    const double inputDb = -4.0, thresholdDb = -20.0;

    for (const auto& c : ratioCases)
    {
        SCOPED_TRACE (c.ratio);
        set (ID::threshold, static_cast<float> (thresholdDb));
        set (ID::ratio, static_cast<float> (c.index));
        set (ID::autoRelease, 0.0f);
        prepare();

        const auto out = runConstant (dbToGain (inputDb), 2.0);
        const auto expectedF = (1.0 - 1.0 / c.ratio) * (inputDb - thresholdDb);
        const auto expectedOutDb = thresholdDb + (inputDb - thresholdDb) / c.ratio;

        EXPECT_NEAR (p.gainReductionDb.load(), expectedF, 0.01);
        EXPECT_NEAR (path().getEnvelope().grEnvelope, expectedF, 0.01);
        EXPECT_NEAR (gainToDb (out), expectedOutDb, 0.01);
    }
}

TEST_F (EngineFixture, ClassicWorkedExampleFourToOne)
{
    set (ID::threshold, -20.0f);
    set (ID::ratio, 1.0f);
    set (ID::autoRelease, 1.0f);
    prepare();

    const auto out = runConstant (dbToGain (-4.0), 4.0);
    EXPECT_NEAR (gainToDb (out), -16.0, 0.02);
    EXPECT_NEAR (p.gainReductionDb.load(), 12.0, 0.02);
}

TEST (EngineCoefficients, MakeupAndMixTargets)
{
    ParameterSnapshot params;
    params.makeupDb = 6.0f;
    params.mixPercent = 40.0f;

    auto c = BlockCoefficients::compute (params, kRate);
    EXPECT_NEAR (c.makeupTarget, std::pow (10.0, 0.3), 1.0e-6);
    EXPECT_FLOAT_EQ (c.mixTarget, 0.4f);

    params.bypass = true;
    params.makeupDb = -120.0f;
    c = BlockCoefficients::compute (params, kRate);
    EXPECT_EQ (c.mixTarget, 0.0f);
    EXPECT_EQ (c.makeupTarget, 0.0f);
}

//==============================================================================
namespace
{
    const double supportedRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

    /** Seconds from sample `from` (the last one before a step) until the trace first reaches
        `level`, interpolated between samples; infinity if it never does. */
    double secondsUntil (const std::vector<double>& trace, size_t from, double level, double rate)
    {
        const bool rising = trace[from] < level;

        for (auto i = from + 1; i < trace.size(); ++i)
        {
            if (rising ? trace[i] >= level : trace[i] <= level)
            {
                const auto fraction = (level - trace[i - 1]) / (trace[i] - trace[i - 1]);
                return (static_cast<double> (i - 1 - from) + fraction) / rate;
            }
        }

        return std::numeric_limits<double>::infinity();
    }

    /** How far a time constant T can be off once its coefficient exp (-1 / (fs T)) is stored as a
        float: the rounding near 1, up to 2^-25, is a relative error of 2^-25 fs T in 1 - c. */
    double floatRounding (double seconds, double rate) { return std::ldexp (1.0, -25) * rate * seconds * seconds; }

    /** The fraction of a step's way a first-order lag covers in one time constant. */
    const double oneTimeConstant = 1.0 - std::exp (-1.0);

    /** A signal path fed DC levels in both channels, one sample per block so each sample's
        envelopes can be read. */
    struct LevelSteps
    {
        struct Segment
        {
            float level;
            double seconds;
        };

        LevelSteps (const ParameterSnapshot& settings, double sampleRate, std::initializer_list<Segment> segments) :
            rate (sampleRate)
        {
            CompressorSignalPath path;
            path.prepare (rate, settings);

            for (const auto& segment : segments)
            {
                starts.push_back (reductionDb.size());

                for (auto n = std::llround (segment.seconds * rate); n > 0; --n)
                {
                    float left = segment.level, right = segment.level;
                    float* channels[] = {&left, &right};
                    path.process (channels, 2, 1, settings);

                    reductionDb.push_back (gainToDb (segment.level / left));
                    slowDb.push_back (path.getEnvelope().grSlowEnvelope);
                    meanSquare.push_back (path.getMeanSquare());
                }
            }
        }

        /** The last sample before segment `index`, where its step is measured from. */
        size_t before (size_t index) const { return starts[index] - 1; }

        /** The reduction settled at the end of segment `index`. */
        double settledAt (size_t index) const
        {
            return reductionDb[index + 1 < starts.size() ? starts[index + 1] - 1 : reductionDb.size() - 1];
        }

        double rate;
        std::vector<size_t> starts;
        std::vector<double> reductionDb; // read off the output
        std::vector<double> slowDb;      // the slow envelope auto release recovers along
        std::vector<double> meanSquare;  // Vari-Mu's detector
    };

    ParameterSnapshot settingsFor (ParameterReading::Mode mode, float threshold, float ratio, bool autoRelease)
    {
        ParameterSnapshot s;
        s.mode = mode;
        s.threshold = threshold;
        s.ratio = ratio;
        s.autoRelease = autoRelease;
        return s;
    }
} // namespace

TEST (EngineTiming, EnvelopeStepsTakeTheKnobTimes)
{
    // The envelope alone, stepped with the coefficients the knobs give: a step of target reaches
    // 63 % of its way after the attack time and falls to 37 % after the release time. Vari-Mu
    // is 20 ms slower to attack and four times slower to release than the knobs.
    struct Timing
    {
        const char* name;
        EnvelopeTiming BlockCoefficients::*timing;
        double attackOffset, releaseFactor;
    };

    const Timing timings[] = {{"Classic and Selective", &BlockCoefficients::feedbackTiming, 0.0, 1.0},
                              {"Vari-Mu", &BlockCoefficients::variMuTiming, 0.020, 4.0}};

    const auto step = [] (const EnvelopeTiming& timing, float from, float to, double seconds, double rate)
    {
        GainEnvelope envelope;
        envelope.grEnvelope = envelope.grSlowEnvelope = from;
        std::vector<double> trace{from};

        for (auto n = std::llround (seconds * rate); n > 0; --n)
            trace.push_back (envelope.process (to, timing));

        return trace;
    };

    for (auto rate : supportedRates)
    {
        for (float attackMs : {0.1f, 1.0f, 10.0f, 30.0f})
        {
            for (float releaseS : {0.1f, 0.3f, 1.2f})
            {
                ParameterSnapshot params;
                params.attackMs = attackMs;
                params.releaseS = releaseS;
                params.autoRelease = false;
                const auto coefficients = BlockCoefficients::compute (params, rate);

                for (const auto& t : timings)
                {
                    SCOPED_TRACE (testing::Message() << t.name << " at " << rate << " Hz, attack " << attackMs
                                                     << " ms, release " << releaseS << " s");
                    const auto& timing = coefficients.*t.timing;
                    const auto attack = attackMs * 0.001 + t.attackOffset;
                    const auto release = releaseS * t.releaseFactor;

                    // Interpolating the curve between samples costs a little at the shortest times.
                    const auto rise = step (timing, 0.0f, 10.0f, 3.0 * attack, rate);
                    EXPECT_NEAR (
                        secondsUntil (rise, 0, 10.0 * oneTimeConstant, rate), attack, 0.01 * attack + 0.1 / rate);

                    const auto fall = step (timing, 10.0f, 0.0f, 3.0 * release, rate);
                    EXPECT_NEAR (secondsUntil (fall, 0, 10.0 * (1.0 - oneTimeConstant), rate),
                                 release,
                                 0.01 * release + floatRounding (release, rate));
                }
            }
        }
    }
}

TEST (EngineTiming, ReleaseFollowsTheKnobInTheOutput)
{
    // Loud DC, then a level 40 dB under the threshold, where the target is 0 and the reduction
    // decays freely: from half its size it falls by a further factor e in one release time
    // (four in Vari-Mu), however its detector and knee let go of the loud part.
    struct Case
    {
        ParameterReading::Mode mode;
        double releaseFactor;
    };

    const Case cases[] = {{ParameterReading::Mode::classic, 1.0}, {ParameterReading::Mode::variMu, 4.0}};

    for (const auto& c : cases)
    {
        for (double rate : {44100.0, 96000.0, 192000.0})
        {
            for (float releaseS : {0.1f, 0.3f, 1.2f})
            {
                SCOPED_TRACE (testing::Message()
                              << modeName ((int) c.mode) << " at " << rate << " Hz, release " << releaseS << " s");
                auto settings = settingsFor (c.mode, -20.0f, 4.0f, false);
                settings.releaseS = releaseS;
                const auto release = releaseS * c.releaseFactor;

                const LevelSteps run (settings, rate, {{1.0f, 1.0}, {dbToGain (-60.0), 2.5 * release}});
                const auto loud = run.settledAt (0);
                ASSERT_GT (loud, 6.0);

                const auto half = secondsUntil (run.reductionDb, run.before (1), 0.5 * loud, rate);
                const auto tail = secondsUntil (run.reductionDb, run.before (1), 0.5 * loud / std::exp (1.0), rate);
                EXPECT_NEAR (tail - half, release, 0.01 * release + floatRounding (release, rate));
            }
        }
    }
}

TEST (EngineTiming, FeedbackLoopAttacksInTheKnobTimeOverTheRatio)
{
    // Classic's detector reads its own output: while the reduction grows the overshoot it sees
    // shrinks, so the loop closes on its static value R times faster than the envelope alone.
    for (auto rate : supportedRates)
    {
        for (const auto& r : ratioCases)
        {
            for (float attackMs : {5.0f, 10.0f, 30.0f})
            {
                SCOPED_TRACE (testing::Message() << r.ratio << ":1 at " << rate << " Hz, attack " << attackMs << " ms");
                auto settings = settingsFor (ParameterReading::Mode::classic, -30.0f, r.ratio, false);
                settings.attackMs = attackMs;

                // 30 dB over: above the knee all the way to the static 30 / R dB.
                const LevelSteps run (settings, rate, {{dbToGain (-60.0), 0.01}, {1.0f, 0.3}});
                const auto expectedDb = 30.0 * (1.0 - 1.0 / r.ratio);
                ASSERT_NEAR (run.settledAt (1), expectedDb, 0.01);

                const auto expected = attackMs * 0.001 / r.ratio;
                EXPECT_NEAR (secondsUntil (run.reductionDb, run.before (1), oneTimeConstant * expectedDb, rate),
                             expected,
                             0.03 * expected + 1.0 / rate);
            }
        }
    }
}

TEST (EngineTiming, FastestAttackOvershootsByAtMostHalfTheStaticReduction)
{
    // At the fastest attack the loop's first steps jump past the static reduction, and what is
    // over it comes back at the release rate. Holding the attack coefficient at 1 - 1.5/R or
    // slower caps the jump at 1.5 times the static value at any ratio and rate; without it, high
    // ratios (and low rates) would jump much further.
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        for (const auto& r : ratioCases)
        {
            SCOPED_TRACE (testing::Message() << r.ratio << ":1 at " << rate << " Hz");
            auto settings = settingsFor (ParameterReading::Mode::classic, -30.0f, r.ratio, false);
            settings.attackMs = 0.1f;
            settings.releaseS = 0.1f;

            const LevelSteps run (settings, rate, {{dbToGain (-60.0), 0.01}, {1.0f, 1.5}});
            const auto expectedDb = 30.0 * (1.0 - 1.0 / r.ratio);
            const auto largest = *std::max_element (run.reductionDb.begin(), run.reductionDb.end());

            EXPECT_LE (largest, 1.5 * expectedDb * (1.0 + 1.0e-5));
            EXPECT_NEAR (run.settledAt (1), expectedDb, 0.01);
        }
    }
}

TEST (EngineTiming, AutoReleaseRecoversQuicklyFromPeaksAndSlowlyFromLongReduction)
{
    // After a short peak the reduction comes back with the fast release; after a long stretch it
    // falls quickly only to 60 % of the slow envelope and then goes with it: the slow envelope
    // moves toward the fast one, held at 60 % of it, so the last 40 % fall by e in slow / 0.4 (a
    // little longer, as the fast one trails its floor).
    // The release knob plays no part.
    struct Case
    {
        ParameterReading::Mode mode;
        double fast, slow, peakSeconds;
        double peakLag; // the slow envelope, still rising, holds the peak's recovery back by up to this
    };

    const Case cases[] = {{ParameterReading::Mode::classic, 0.12, 1.5, 0.02, 1.2},
                          {ParameterReading::Mode::variMu, 0.4, 4.0, 0.1, 1.4}};

    for (const auto& c : cases)
    {
        for (double rate : {44100.0, 96000.0})
        {
            SCOPED_TRACE (testing::Message() << modeName ((int) c.mode) << " at " << rate << " Hz");
            auto settings = settingsFor (c.mode, -20.0f, 4.0f, true);
            const auto quiet = dbToGain (-60.0);

            const LevelSteps peak (settings, rate, {{1.0f, c.peakSeconds}, {quiet, 3.0 * c.fast}});
            const auto peakDb = peak.settledAt (0);
            ASSERT_GT (peakDb, 6.0);
            const auto back = secondsUntil (peak.reductionDb, peak.before (1), peakDb * (1.0 - oneTimeConstant), rate);
            // The slow envelope keeps rising a little while the fast one falls, so it comes back a
            // little later than the fast release alone would: most in Vari-Mu, whose slow envelope
            // rises over 1 s.
            EXPECT_GT (back, c.fast);
            EXPECT_LT (back, c.peakLag * c.fast);

            const auto tailSeconds = 1.3 * c.slow / 0.4;
            const LevelSteps stretch (settings, rate, {{1.0f, 5.0 * c.slow}, {quiet, 6.0 * c.fast + tailSeconds}});
            const auto stretchDb = stretch.settledAt (0);
            EXPECT_NEAR (stretch.slowDb[stretch.before (1)], stretchDb, 0.01 * stretchDb);

            const auto following = stretch.starts[1] + static_cast<size_t> (6.0 * c.fast * rate);

            // The fast release trails the falling floor a little, so it rides just above it.
            for (auto i = following; i < stretch.reductionDb.size(); i += 64)
            {
                ASSERT_GE (stretch.reductionDb[i], 0.6 * stretch.slowDb[i]) << (double) (i - stretch.starts[1]) / rate;
                ASSERT_LE (stretch.reductionDb[i], 0.63 * stretch.slowDb[i]) << (double) (i - stretch.starts[1]) / rate;
            }

            const auto start = stretch.reductionDb[following];
            const auto tail = secondsUntil (stretch.reductionDb, following, start / std::exp (1.0), rate);
            EXPECT_GT (tail, c.slow / 0.4);
            EXPECT_LT (tail, 1.1 * c.slow / 0.4);

            const auto stretchBack =
                secondsUntil (stretch.reductionDb, stretch.before (1), stretchDb * (1.0 - oneTimeConstant), rate);
            EXPECT_GT (stretchBack, 10.0 * back);

            settings.releaseS = 0.1f;
            const LevelSteps shortKnob (settings, rate, {{1.0f, c.peakSeconds}, {quiet, 3.0 * c.fast}});
            settings.releaseS = 1.2f;
            const LevelSteps longKnob (settings, rate, {{1.0f, c.peakSeconds}, {quiet, 3.0 * c.fast}});
            EXPECT_EQ (shortKnob.reductionDb, longKnob.reductionDb);
            EXPECT_EQ (shortKnob.reductionDb, peak.reductionDb);
        }
    }
}

TEST (EngineTiming, DetectorAndMakeupSmoothingTimes)
{
    // Vari-Mu's mean square averages over 10 ms; makeup (like mix, see the bypass fade) glides
    // over 20 ms, measured on the output of a signal too quiet to be compressed.
    for (auto rate : supportedRates)
    {
        SCOPED_TRACE (rate);
        const auto variMu = settingsFor (ParameterReading::Mode::variMu, -20.0f, 4.0f, false);
        const LevelSteps run (variMu, rate, {{0.0f, 0.01}, {0.5f, 0.1}});
        const auto settled = run.meanSquare.back();
        ASSERT_NEAR (settled, 0.25, 1.0e-4);
        EXPECT_NEAR (secondsUntil (run.meanSquare, run.before (1), oneTimeConstant * settled, rate), 0.01, 1.0e-4);

        CompressorSignalPath path;
        auto settings = settingsFor (ParameterReading::Mode::classic, 0.0f, 4.0f, false);
        path.prepare (rate, settings);

        const auto input = dbToGain (-30.0);
        const auto target = dbToGain (6.0);
        std::vector<double> gain;

        // The first block after a prepare starts at its own settings, so the change comes after it.
        for (auto n = std::llround (0.2 * rate); n >= 0; --n)
        {
            float left = input, right = input;
            float* channels[] = {&left, &right};
            path.process (channels, 2, 1, settings);
            gain.push_back (left / input);
            settings.makeupDb = 6.0f;
        }

        ASSERT_EQ (gain.front(), 1.0);
        ASSERT_NEAR (gain.back(), target, 1.0e-3); // a float one-pole stalls within a few ulps / (1 - c)
        EXPECT_NEAR (secondsUntil (gain, 0, 1.0 + oneTimeConstant * (target - 1.0), rate), 0.02, 2.0e-4);
    }
}

//==============================================================================
TEST_F (EngineFixture, VariMuStaysBelowFifteenDbOnHotInput)
{
    for (const auto& c : ratioCases)
    {
        SCOPED_TRACE (c.ratio);
        set (ID::mode, 2.0f);
        set (ID::threshold, -40.0f);
        set (ID::ratio, static_cast<float> (c.index));
        set (ID::attack, 0.1f);
        prepare();

        juce::AudioBuffer<float> buffer (2, 480);
        float largest = 0.0f;

        for (int b = 0; b < 200; ++b)
        {
            fillProgram (buffer, b * 480LL, 10.0f); // +20 dB hotter than full scale
            process (p, buffer);
            largest = std::max (largest, p.gainReductionDb.load());
        }

        EXPECT_LT (largest, 15.0f);
        EXPECT_GT (largest, 12.0f);
    }
}

TEST_F (EngineFixture, VariMuDetectsTheInputEvenWithTheMixAtZero)
{
    set (ID::mode, 2.0f);
    set (ID::threshold, -30.0f);

    BusCompProcessor wet;
    setRawValue (wet.apvts, ID::mode, 2.0f);
    setRawValue (wet.apvts, ID::threshold, -30.0f);
    wet.prepareToPlay (kRate, 512);

    set (ID::mix, 0.0f);
    prepare();

    juce::AudioBuffer<float> dry (2, 480), full (2, 480);

    for (int b = 0; b < 100; ++b)
    {
        fillProgram (dry, b * 480LL);
        fillProgram (full, b * 480LL);
        juce::AudioBuffer<float> input (dry);
        process (p, dry);
        process (wet, full);

        ASSERT_EQ (p.gainReductionDb.load(), wet.gainReductionDb.load()) << "block " << b;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i)
                ASSERT_EQ (dry.getSample (ch, i), input.getSample (ch, i));
    }

    EXPECT_GT (p.gainReductionDb.load(), 3.0f);
}

//==============================================================================
TEST_F (EngineFixture, SideChainFilterRunsOnlyAbove21Hz)
{
    struct Case
    {
        float frequency;
        bool filtered;
    };

    const Case cases[] = {{20.0f, false}, {21.0f, false}, {22.0f, true}, {200.0f, true}};

    for (int mode : {0, 1, 2})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << modeName (mode) << " at " << c.frequency << " Hz");
            set (ID::mode, static_cast<float> (mode));
            set (ID::scHpf, c.frequency);
            prepare();
            EXPECT_EQ (path().getSideChainFrequency(), -1.0f);

            juce::AudioBuffer<float> buffer (2, 256);
            fillProgram (buffer, 0);
            process (p, buffer);

            EXPECT_EQ (path().getSideChainFrequency(), c.frequency);

            const auto design = FilterDesign::highPass (c.frequency, kRate);
            EXPECT_EQ (path().getSideChainFilter (1).b0, static_cast<float> (design.b0));
            EXPECT_EQ (path().getSideChainFilter (1).a2, static_cast<float> (design.a2));

            const auto& f = path().getSideChainFilter (0);
            EXPECT_EQ (f.z1 != 0.0f || f.z2 != 0.0f, c.filtered);
        }
    }
}

TEST_F (EngineFixture, SideChainRedesignKeepsTheFilterState)
{
    set (ID::scHpf, 40.0f);
    set (ID::threshold, -30.0f);
    juce::AudioBuffer<float> buffer (2, 300);
    fillProgram (buffer, 0);
    process (p, buffer);

    // Predict the first sample of the next block with the new design and the old state.
    auto expected = path().getSideChainFilter (0);
    ASSERT_TRUE (expected.z1 != 0.0f);
    const auto feedback = path().getFeedbackSample (0);
    expected.setCoefficients (FilterDesign::highPass (120.0, kRate));
    expected.process (feedback);

    set (ID::scHpf, 120.0f);
    juce::AudioBuffer<float> one (2, 1);
    fillProgram (one, 300);
    process (p, one);

    EXPECT_EQ (path().getSideChainFilter (0).z1, expected.z1);
    EXPECT_EQ (path().getSideChainFilter (0).z2, expected.z2);
}

//==============================================================================
TEST_F (EngineFixture, BypassFadesToDryWhileTheReductionIsStillReported)
{
    set (ID::threshold, -30.0f);
    juce::AudioBuffer<float> buffer (2, 48);

    long long position = 0;
    auto runBlock = [&]
    {
        fillProgram (buffer, position);
        juce::AudioBuffer<float> input (buffer);
        process (p, buffer);
        position += buffer.getNumSamples();
        return input;
    };

    for (int b = 0; b < 1000; ++b)
        runBlock();

    ASSERT_GT (p.gainReductionDb.load(), 3.0f);
    set (ID::bypass, 1.0f);

    // 20 ms smoothing: below 0.01 after ln(100) * 20 ms = 92.1 ms, not before.
    for (int ms = 1; ms <= 200; ++ms)
    {
        const auto input = runBlock();
        const auto mix = path().getMixSmoothed();
        const auto theory = std::exp (-ms * 0.001 / 0.02);
        ASSERT_NEAR (mix, theory, 1.0e-4) << ms << " ms";

        if (ms == 90)
        {
            EXPECT_GT (mix, 0.01f);
        }

        if (ms == 93)
        {
            EXPECT_LT (mix, 0.01f);
        }

        EXPECT_GT (p.gainReductionDb.load(), 1.0f) << ms << " ms";

        if (ms == 200)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                EXPECT_NEAR (buffer.getSample (0, i), input.getSample (0, i), 1.0e-3);
        }
    }

    EXPECT_LT (path().getMixSmoothed(), 1.0e-4f);
}

TEST_F (EngineFixture, MonoBufferDetectsAndProcessesOnlyChannelZero)
{
    set (ID::threshold, -30.0f);
    juce::AudioBuffer<float> stereo (2, 256);
    fillProgram (stereo, 0);
    process (p, stereo);
    const auto rightFeedback = path().getFeedbackSample (1);

    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        set (ID::mode, static_cast<float> (mode));

        juce::AudioBuffer<float> mono (1, 256);
        fillProgram (mono, 256);
        const auto input = mono.getSample (0, 200);
        process (p, mono);

        EXPECT_EQ (path().getFeedbackSample (1), rightFeedback);
        EXPECT_NE (mono.getSample (0, 200), input);
        EXPECT_TRUE (std::isfinite (mono.getSample (0, 200)));
    }
}

TEST_F (EngineFixture, ThirdChannelIsClearedAndTheFirstTwoMatchStereo)
{
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        set (ID::mode, static_cast<float> (mode));
        set (ID::threshold, -30.0f);
        prepare();

        BusCompProcessor reference;
        setRawValue (reference.apvts, ID::mode, static_cast<float> (mode));
        setRawValue (reference.apvts, ID::threshold, -30.0f);
        reference.prepareToPlay (kRate, 512);

        const auto three = runProgram (p, 3, 4800, 480);
        const auto two = runProgram (reference, 2, 4800, 480);

        for (size_t i = 0; i < 4800; ++i)
        {
            ASSERT_EQ (three[3 * i], two[2 * i]) << i;
            ASSERT_EQ (three[3 * i + 1], two[2 * i + 1]) << i;
            ASSERT_EQ (three[3 * i + 2], 0.0f) << i;
        }
    }
}

//==============================================================================
TEST_F (EngineFixture, BandMetersFallAt30DbPerSecondOutsideSelective)
{
    struct Case
    {
        const char* name;
        float mode;
        float bypass;
    };

    const Case cases[] = {{"Classic", 0.0f, 0.0f}, {"Vari-Mu", 2.0f, 0.0f}, {"Selective bypassed", 1.0f, 1.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set (ID::bypass, 0.0f);
        set (ID::mode, 1.0f);
        set (ID::threshold, -40.0f);
        set (ID::ratio, 2.0f);
        prepare();

        juce::AudioBuffer<float> buffer (2, 480);
        for (int b = 0; b < 100; ++b)
        {
            fillProgram (buffer, b * 480LL);
            process (p, buffer);
        }

        const auto low = p.bandGainReductionDb[0].load();
        ASSERT_GT (low, 3.0f);

        set (ID::mode, c.mode);
        set (ID::bypass, c.bypass);

        for (int b = 1; b <= 10; ++b)
        {
            fillProgram (buffer, (100 + b) * 480LL);
            process (p, buffer);
            const auto expected = std::max (0.0, low - 30.0 * b * 480 / kRate);
            ASSERT_NEAR (p.bandGainReductionDb[0].load(), expected, 1.0e-4) << "block " << b;
        }

        for (int b = 0; b < 200; ++b)
            process (p, buffer);

        for (auto& meter : p.bandGainReductionDb)
            EXPECT_EQ (meter.load(), 0.0f);
    }
}

TEST_F (EngineFixture, EmptyBlockPublishesZero)
{
    set (ID::threshold, -30.0f);
    juce::AudioBuffer<float> buffer (2, 480);
    fillProgram (buffer, 0);
    process (p, buffer);
    ASSERT_GT (p.gainReductionDb.load(), 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    process (p, empty);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
}

TEST_F (EngineFixture, NoChannelsStillRunsTheEnvelope)
{
    juce::AudioBuffer<float> none (0, 64);
    process (p, none);
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
    EXPECT_EQ (path().getEnvelope().grEnvelope, 0.0f);
}

TEST (EngineBlocks, OutputDoesNotDependOnTheBlockSize)
{
    for (int mode : {0, 1, 2})
    {
        for (float hpf : {20.0f, 80.0f})
        {
            SCOPED_TRACE (testing::Message() << modeName (mode) << ", side chain " << hpf << " Hz");
            std::vector<float> reference;

            for (int blockSize : {512, 1, 7, 64, 1000})
            {
                BusCompProcessor p;
                setRawValue (p.apvts, ID::mode, static_cast<float> (mode));
                setRawValue (p.apvts, ID::threshold, -30.0f);
                setRawValue (p.apvts, ID::scHpf, hpf);
                setRawValue (p.apvts, ID::makeup, 3.0f);
                setRawValue (p.apvts, ID::mix, 70.0f);
                p.prepareToPlay (kRate, blockSize);

                const auto out = runProgram (p, 2, 9000, blockSize);

                if (reference.empty())
                {
                    reference = out;
                    continue;
                }

                ASSERT_EQ (out, reference) << "block size " << blockSize;
            }
        }
    }
}

TEST (EnginePrepare, TwiceEqualsOnce)
{
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        BusCompProcessor once, twice;

        for (auto* p : {&once, &twice})
        {
            setRawValue (p->apvts, ID::mode, static_cast<float> (mode));
            setRawValue (p->apvts, ID::threshold, -30.0f);
            setRawValue (p->apvts, ID::scHpf, 60.0f);
        }

        // The second one has history to forget.
        twice.prepareToPlay (44100.0, 512);
        runProgram (twice, 2, 5000, 500);
        twice.prepareToPlay (kRate, 512);
        twice.prepareToPlay (kRate, 256);
        once.prepareToPlay (kRate, 512);

        EXPECT_EQ (runProgram (once, 2, 6000, 300), runProgram (twice, 2, 6000, 300));

        for (int meter = 0; meter < 3; ++meter)
            EXPECT_EQ (once.bandGainReductionDb[meter].load(), twice.bandGainReductionDb[meter].load());

        EXPECT_EQ (once.gainReductionDb.load(), twice.gainReductionDb.load());
    }
}

TEST (EnginePrepare, SnapsTheSmoothersToTheSettings)
{
    BusCompProcessor p;
    setRawValue (p.apvts, ID::makeup, 6.0f);
    setRawValue (p.apvts, ID::mix, 30.0f);
    EXPECT_EQ (p.getSignalPath().getMixSmoothed(), 1.0f);

    p.prepareToPlay (kRate, 512);
    EXPECT_NEAR (p.getSignalPath().getMakeupGainSmoothed(), std::pow (10.0, 0.3), 1.0e-6);
    EXPECT_FLOAT_EQ (p.getSignalPath().getMixSmoothed(), 0.3f);
    EXPECT_EQ (p.getLatencySamples(), 0);

    // Bypassed, the next block aims at the dry signal, so that is where the mix starts.
    setRawValue (p.apvts, ID::bypass, 1.0f);
    p.prepareToPlay (kRate, 512);
    EXPECT_EQ (p.getSignalPath().getMixSmoothed(), 0.0f);
}

TEST (EnginePrepare, BypassedFromTheStartPassesTheInputExactly)
{
    // Whether the host sets bypass before preparing (a restored project) or hands it over with
    // the first block (a new instance's first automation), nothing compressed may get through.
    enum class When
    {
        beforePrepare,
        withTheFirstBlock,
        afterAnEmptyBlock
    };

    for (int mode : {0, 1, 2})
    {
        for (auto when : {When::beforePrepare, When::withTheFirstBlock, When::afterAnEmptyBlock})
        {
            SCOPED_TRACE (std::string (modeName (mode)) + ", case " + std::to_string ((int) when));
            BusCompProcessor p;
            setRawValue (p.apvts, ID::mode, static_cast<float> (mode));
            setRawValue (p.apvts, ID::threshold, -40.0f);
            setRawValue (p.apvts, ID::ratio, 2.0f);
            setRawValue (p.apvts, ID::makeup, 12.0f);
            setRawValue (p.apvts, ID::mix, 60.0f);

            // History to forget: a prepare must not carry what played before into the bypass.
            p.prepareToPlay (kRate, 512);
            runProgram (p, 2, 4800, 480);

            if (when == When::beforePrepare)
                setRawValue (p.apvts, ID::bypass, 1.0f);

            p.prepareToPlay (kRate, 512);

            if (when == When::afterAnEmptyBlock)
            {
                juce::AudioBuffer<float> empty (2, 0);
                process (p, empty);
            }

            if (when != When::beforePrepare)
                setRawValue (p.apvts, ID::bypass, 1.0f);

            juce::AudioBuffer<float> buffer (2, 480);

            for (int start = 0; start < 9600; start += 480)
            {
                fillProgram (buffer, start);
                const juce::AudioBuffer<float> input (buffer);
                process (p, buffer);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 480; ++i)
                        ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << "sample " << start + i;
            }

            EXPECT_GT (p.gainReductionDb.load(), 3.0f) << "the compressor keeps running while bypassed";
        }
    }
}

TEST (EnginePrepare, FirstBlockStartsAtItsOwnMixAndMakeup)
{
    // Settings handed over with the first block after a prepare give the same output as the
    // same settings in place before it: there was nothing to fade from.
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        BusCompProcessor early, late;

        for (auto* p : {&early, &late})
        {
            setRawValue (p->apvts, ID::mode, static_cast<float> (mode));
            setRawValue (p->apvts, ID::threshold, -24.0f);
        }

        setRawValue (early.apvts, ID::mix, 40.0f);
        setRawValue (early.apvts, ID::makeup, 5.0f);
        early.prepareToPlay (kRate, 512);
        late.prepareToPlay (kRate, 512);
        setRawValue (late.apvts, ID::mix, 40.0f);
        setRawValue (late.apvts, ID::makeup, 5.0f);

        EXPECT_EQ (runProgram (early, 2, 4800, 256), runProgram (late, 2, 4800, 256));
    }
}

TEST (EnginePrepare, ResetForgetsTheHistoryLikeANewInstance)
{
    for (int mode : {0, 1, 2})
    {
        for (float bypass : {0.0f, 1.0f})
        {
            SCOPED_TRACE (std::string (modeName (mode)) + (bypass > 0.5f ? ", bypassed" : ""));
            BusCompProcessor used, fresh;

            for (auto* p : {&used, &fresh})
            {
                setRawValue (p->apvts, ID::mode, static_cast<float> (mode));
                setRawValue (p->apvts, ID::threshold, -30.0f);
                setRawValue (p->apvts, ID::scHpf, 80.0f);
                setRawValue (p->apvts, ID::bypass, bypass);
                p->prepareToPlay (kRate, 512);
            }

            runProgram (used, 2, 9000, 300, 1.5f);
            used.reset();

            EXPECT_EQ (runProgram (used, 2, 6000, 300), runProgram (fresh, 2, 6000, 300));
        }
    }
}

TEST (EngineSilence, DigitalSilencePassesUnchanged)
{
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        BusCompProcessor p;
        setRawValue (p.apvts, ID::mode, static_cast<float> (mode));
        setRawValue (p.apvts, ID::threshold, -40.0f);
        setRawValue (p.apvts, ID::scHpf, 100.0f);
        p.prepareToPlay (kRate, 512);

        juce::AudioBuffer<float> buffer (2, 512);

        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            process (p, buffer);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f);

            ASSERT_EQ (p.gainReductionDb.load(), 0.0f);
        }
    }
}

TEST (EngineSilence, QuietSignalBelowTheKneeIsUntouched)
{
    // With no reduction Classic is y = x and makeup 0 dB, mix 100 % give the input back.
    BusCompProcessor p;
    setRawValue (p.apvts, ID::threshold, 0.0f);
    p.prepareToPlay (kRate, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    fillProgram (buffer, 0, 0.1f);
    juce::AudioBuffer<float> input (buffer);
    process (p, buffer);

    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (buffer.getSample (1, i), input.getSample (1, i));
}

//==============================================================================
TEST (EngineFaults, BrokenSampleRatesKeepTheLastValidOne)
{
    const double broken[] = {0.0,
                             -44100.0,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};

    for (double first : {0.0, 44100.0})
    {
        for (auto rate : broken)
        {
            SCOPED_TRACE (testing::Message() << "after " << first << ", given " << rate);
            BusCompProcessor p;
            setRawValue (p.apvts, ID::mode, 1.0f);
            setRawValue (p.apvts, ID::threshold, -30.0f);
            setRawValue (p.apvts, ID::scHpf, 50.0f);

            if (first > 0.0)
                p.prepareToPlay (first, 512);

            p.prepareToPlay (rate, 512);
            const auto expected = first > 0.0 ? first : kRate;
            EXPECT_EQ (p.getSignalPath().getSampleRate(), expected);

            // The band filters are designed for that rate: the lowest one peaks at its 50 Hz.
            const auto& band = p.getSignalPath().getBandStage().getFilter (0, 0);
            EXPECT_NEAR (FilterResponse::gainDb (band, 50.0, expected), 0.0, 1.0e-5);

            const auto out = runProgram (p, 2, 4800, 480);
            for (auto sample : out)
                ASSERT_TRUE (std::isfinite (sample));

            EXPECT_TRUE (std::isfinite (p.gainReductionDb.load()));
            EXPECT_GT (p.bandGainReductionDb[0].load(), 0.0f); // a finite fall keeps the meter up
        }
    }
}

TEST (EngineFaults, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    const float poisons[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::max()};

    for (int mode : {0, 1, 2})
    {
        for (float hpf : {20.0f, 100.0f})
        {
            for (bool autoRelease : {false, true})
            {
                for (auto poison : poisons)
                {
                    SCOPED_TRACE (testing::Message() << modeName (mode) << ", side chain " << hpf << " Hz, auto "
                                                     << autoRelease << ", poison " << poison);
                    BusCompProcessor p, clean;

                    for (auto* proc : {&p, &clean})
                    {
                        setRawValue (proc->apvts, ID::mode, static_cast<float> (mode));
                        setRawValue (proc->apvts, ID::threshold, -30.0f);
                        setRawValue (proc->apvts, ID::scHpf, hpf);
                        setRawValue (proc->apvts, ID::autoRelease, autoRelease ? 1.0f : 0.0f);
                        proc->prepareToPlay (kRate, 480);
                    }

                    juce::AudioBuffer<float> buffer (2, 480);
                    fillProgram (buffer, 0);
                    buffer.setSample (0, 100, poison);
                    process (p, buffer);

                    // From the next block on the output is finite and compressed as usual.
                    for (int b = 1; b < 200; ++b)
                    {
                        fillProgram (buffer, b * 480LL);
                        process (p, buffer);

                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < 480; ++i)
                                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "block " << b;

                        ASSERT_TRUE (std::isfinite (p.gainReductionDb.load())) << "block " << b;
                        for (auto& meter : p.bandGainReductionDb)
                            ASSERT_TRUE (std::isfinite (meter.load())) << "block " << b;
                    }

                    if (std::isfinite (poison))
                        continue; // a legal, absurdly loud sample: recovery takes the release time

                    // Long after the fault, it behaves as a processor that never saw one.
                    runProgram (clean, 2, 200 * 480, 480);
                    EXPECT_NEAR (p.gainReductionDb.load(), clean.gainReductionDb.load(), 0.05);
                    EXPECT_GT (p.gainReductionDb.load(), 1.0f);
                }
            }
        }
    }
}
