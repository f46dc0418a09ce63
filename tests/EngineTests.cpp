#include "EngineTestSupport.h"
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

        void set (const char* id, float value) { setRaw (p, id, value); }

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
        set ("thr", static_cast<float> (thresholdDb));
        set ("ratio", static_cast<float> (c.index));
        set ("auto", 0.0f);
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
    set ("thr", -20.0f);
    set ("ratio", 1.0f);
    set ("auto", 1.0f);
    prepare();

    const auto out = runConstant (dbToGain (-4.0), 4.0);
    EXPECT_NEAR (gainToDb (out), -16.0, 0.02);
    EXPECT_NEAR (p.gainReductionDb.load(), 12.0, 0.02);
}

TEST (EngineCoefficients, AttackIsClampedPerRatio)
{
    struct Case
    {
        float ratio;
        double rate;
        float attackMs;
    };

    const Case cases[] = {
        {10.0f, 48000.0, 0.1f},
        {10.0f, 8000.0, 30.0f},
        {10.0f, 192000.0, 30.0f},
        {4.0f, 8000.0, 0.1f},
        {4.0f, 48000.0, 0.1f},
        {4.0f, 192000.0, 30.0f},
        {2.0f, 8000.0, 0.1f},
        {2.0f, 48000.0, 10.0f},
        {2.0f, 44100.0, 0.1f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.ratio << ":1 at " << c.rate << " Hz, " << c.attackMs << " ms");

        ParameterSnapshot params;
        params.ratio = c.ratio;
        params.attackMs = c.attackMs;

        const auto coeffs = BlockCoefficients::compute (params, c.rate);
        const auto natural = std::exp (-1.0 / (c.rate * c.attackMs * 0.001));
        const auto floor = 1.0 - 1.5 / c.ratio;

        EXPECT_GE (coeffs.feedbackTiming.attack, static_cast<float> (floor));
        EXPECT_NEAR (coeffs.feedbackTiming.attack, std::max (floor, natural), 1.0e-6);
    }
}

TEST (EngineCoefficients, TimingFollowsTheKnobsAndAutoRelease)
{
    ParameterSnapshot params;
    params.attackMs = 5.0f;
    params.releaseS = 0.5f;
    params.autoRelease = false;

    auto c = BlockCoefficients::compute (params, kRate);
    auto coef = [] (double seconds) { return std::exp (-1.0 / (kRate * seconds)); };

    EXPECT_NEAR (c.feedbackTiming.release, coef (0.5), 1.0e-7);
    EXPECT_NEAR (c.variMuTiming.attack, coef (0.025), 1.0e-7);
    EXPECT_NEAR (c.variMuTiming.release, coef (2.0), 1.0e-7);
    EXPECT_NEAR (c.meanSquare, coef (0.01), 1.0e-7);
    EXPECT_NEAR (c.smoothing, coef (0.02), 1.0e-7);

    params.autoRelease = true;
    c = BlockCoefficients::compute (params, kRate);
    EXPECT_NEAR (c.feedbackTiming.release, coef (0.12), 1.0e-7);
    EXPECT_NEAR (c.feedbackTiming.slowUp, coef (0.5), 1.0e-7);
    EXPECT_NEAR (c.feedbackTiming.slowDown, coef (1.5), 1.0e-7);
    EXPECT_NEAR (c.variMuTiming.release, coef (0.4), 1.0e-7);
    EXPECT_NEAR (c.variMuTiming.slowUp, std::exp (-1.0 / kRate), 1.0e-7);
    EXPECT_NEAR (c.variMuTiming.slowDown, std::exp (-1.0 / (4.0 * kRate)), 1.0e-7);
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
TEST (EngineGainComputer, FeedbackKneeAndSlope)
{
    // (over, ratio, expected T): above the knee (R - 1) over, inside it (R - 1)(over + 1.5)^2 / 6.
    struct Case
    {
        float over, ratio;
        double expected;
    };

    const Case cases[] = {
        {10.0f, 4.0f, 30.0},
        {2.0f, 2.0f, 2.0},
        {1.5f, 4.0f, 4.5},
        {0.0f, 4.0f, 3.0 * 2.25 / 6.0},
        {-1.0f, 10.0f, 9.0 * 0.25 / 6.0},
        {-1.5f, 4.0f, 0.0},
        {-30.0f, 10.0f, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "over " << c.over << " ratio " << c.ratio);
        const FeedbackGainComputer computer{-20.0f, c.ratio};
        EXPECT_NEAR (computer.kneeDb (c.over), c.expected, 1.0e-5);

        const auto peak = dbToGain (-20.0 + c.over);
        EXPECT_NEAR (computer.targetDb (peak), c.expected, 1.0e-3 * c.ratio);
    }

    EXPECT_EQ (FeedbackGainComputer ({-40.0f, 10.0f}).targetDb (0.0f), 0.0f);
}

TEST (EngineGainComputer, VariMuKneeAndCeiling)
{
    struct Case
    {
        float over, ratio;
        double expectedBeforeCeiling;
    };

    const Case cases[] = {
        {12.0f, 4.0f, 9.0},
        {10.0f, 2.0f, 5.0},
        {0.0f, 4.0f, 0.75 * 100.0 / 40.0},
        {-10.0f, 10.0f, 0.0},
        {20.0f, 10.0f, 18.0},
        {40.0f, 2.0f, 20.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "over " << c.over << " ratio " << c.ratio);
        const VariMuGainComputer computer{-10.0f, c.ratio};
        const auto raw = c.expectedBeforeCeiling;
        const auto expected = raw > 12.0 ? 12.0 + 3.0 * (1.0 - std::exp (-(raw - 12.0) / 3.0)) : raw;
        EXPECT_NEAR (computer.kneeDb (c.over), raw, 1.0e-5);

        // Mean square whose level is `over` above the threshold once the 3 dB is added.
        const auto meanSquare = static_cast<float> (std::pow (10.0, (c.over - 10.0 - 3.0) / 10.0));
        EXPECT_NEAR (computer.targetDb (meanSquare), expected, 1.0e-3);
    }
}

TEST (EngineEnvelope, AutoReleaseNeverDropsBelowSixtyPercentOfTheSlowEnvelopeInOneStep)
{
    EnvelopeTiming timing{0.5f, 0.9f, 0.99f, 0.999f, true};
    GainEnvelope envelope;
    envelope.grEnvelope = 10.0f;
    envelope.grSlowEnvelope = 12.0f;

    for (int i = 0; i < 10000; ++i)
    {
        const auto floor = std::min (0.6f * envelope.grSlowEnvelope, envelope.grEnvelope);
        envelope.process (0.0f, timing);
        ASSERT_GE (envelope.grEnvelope, floor * (1.0f - 1.0e-6f)) << "step " << i;
    }

    EXPECT_LT (envelope.grEnvelope, 1.0f); // the slow envelope pulls it down in the end
}

//==============================================================================
TEST_F (EngineFixture, VariMuStaysBelowFifteenDbOnHotInput)
{
    for (const auto& c : ratioCases)
    {
        SCOPED_TRACE (c.ratio);
        set ("mode", 2.0f);
        set ("thr", -40.0f);
        set ("ratio", static_cast<float> (c.index));
        set ("att", 0.1f);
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
    set ("mode", 2.0f);
    set ("thr", -30.0f);

    BusCompProcessor wet;
    setRaw (wet, "mode", 2.0f);
    setRaw (wet, "thr", -30.0f);
    wet.prepareToPlay (kRate, 512);

    set ("mix", 0.0f);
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
TEST_F (EngineFixture, BandPassDesignAt48k)
{
    const auto& bands = path().getBandStage();
    const auto w = 50.0 * 6.283185307179586 / kRate;
    const auto alpha = std::sin (w) / 1.8;

    EXPECT_NEAR (w, 0.006545, 1.0e-6);
    EXPECT_NEAR (alpha, 0.003636, 1.0e-6);
    EXPECT_NEAR (bands.getFilter (0, 0).b0, 0.003623, 1.0e-6);
    EXPECT_DOUBLE_EQ (bands.getFilter (0, 0).b0, alpha / (1.0 + alpha));
    EXPECT_DOUBLE_EQ (bands.getFilter (0, 0).b1, 0.0);
    EXPECT_DOUBLE_EQ (bands.getFilter (0, 0).b2, -alpha / (1.0 + alpha));
    EXPECT_DOUBLE_EQ (bands.getFilter (0, 0).a1, -2.0 * std::cos (w) / (1.0 + alpha));
    EXPECT_DOUBLE_EQ (bands.getFilter (0, 0).a2, (1.0 - alpha) / (1.0 + alpha));
    EXPECT_NEAR (bands.getEnergyCoefficient(), std::exp (-1.0 / (kRate * 0.05)), 1.0e-7);
}

TEST_F (EngineFixture, BandCentresAreCappedAtLowRates)
{
    struct Case
    {
        double rate;
        double expected[6];
    };

    const auto* fc = FilterDesign::kBandCentres;
    const Case cases[] = {
        {48000.0, {fc[0], fc[1], fc[2], fc[3], fc[4], fc[5]}},
        {22050.0, {fc[0], fc[1], fc[2], fc[3], fc[4], 8820.0}},
        {8000.0, {fc[0], fc[1], fc[2], fc[3], 3200.0, 3200.0}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        p.prepareToPlay (c.rate, 512);

        for (int band = 0; band < 6; ++band)
        {
            // Cookbook band-pass with 0 dB peak gain and Q = 0.9, written out here independently.
            const auto w = 2.0 * juce::MathConstants<double>::pi * c.expected[band] / c.rate;
            const auto alpha = std::sin (w) / (2.0 * 0.9);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& f = path().getBandStage().getFilter (ch, band);
                EXPECT_NEAR (f.b0, alpha / (1.0 + alpha), 1.0e-12) << "band " << band;
                EXPECT_NEAR (f.a1, -2.0 * std::cos (w) / (1.0 + alpha), 1.0e-12) << "band " << band;
            }
        }
    }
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
            set ("mode", static_cast<float> (mode));
            set ("schpf", c.frequency);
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
    set ("schpf", 40.0f);
    set ("thr", -30.0f);
    juce::AudioBuffer<float> buffer (2, 300);
    fillProgram (buffer, 0);
    process (p, buffer);

    // Predict the first sample of the next block with the new design and the old state.
    auto expected = path().getSideChainFilter (0);
    ASSERT_TRUE (expected.z1 != 0.0f);
    const auto feedback = path().getFeedbackSample (0);
    expected.setCoefficients (FilterDesign::highPass (120.0, kRate));
    expected.process (feedback);

    set ("schpf", 120.0f);
    juce::AudioBuffer<float> one (2, 1);
    fillProgram (one, 300);
    process (p, one);

    EXPECT_EQ (path().getSideChainFilter (0).z1, expected.z1);
    EXPECT_EQ (path().getSideChainFilter (0).z2, expected.z2);
}

TEST (EngineFilterDesign, HighPassUsesTheWrittenConstant)
{
    const auto c = FilterDesign::highPass (100.0, 48000.0);
    const auto w = 2.0 * juce::MathConstants<double>::pi * 100.0 / 48000.0;
    const auto alpha = std::sin (w) / 1.414;
    const auto a0 = 1.0 + alpha;

    EXPECT_NEAR (c.b0, (1.0 + std::cos (w)) / 2.0 / a0, 1.0e-15);
    EXPECT_NEAR (c.b1, -(1.0 + std::cos (w)) / a0, 1.0e-15);
    EXPECT_EQ (c.b2, c.b0);
    EXPECT_NEAR (c.a1, -2.0 * std::cos (w) / a0, 1.0e-15);
    EXPECT_NEAR (c.a2, (1.0 - alpha) / a0, 1.0e-15);

    // DC is removed, and the 1.414 (not the square root of two) is what sets the corner.
    EXPECT_NEAR (c.b0 + c.b1 + c.b2, 0.0, 1.0e-15);
    EXPECT_NE (c.a2, (1.0 - std::sin (w) / std::sqrt (2.0)) / (1.0 + std::sin (w) / std::sqrt (2.0)));
}

//==============================================================================
TEST_F (EngineFixture, BypassFadesToDryWhileTheReductionIsStillReported)
{
    set ("thr", -30.0f);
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
    set ("bypass", 1.0f);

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
    set ("thr", -30.0f);
    juce::AudioBuffer<float> stereo (2, 256);
    fillProgram (stereo, 0);
    process (p, stereo);
    const auto rightFeedback = path().getFeedbackSample (1);

    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (modeName (mode));
        set ("mode", static_cast<float> (mode));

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
        set ("mode", static_cast<float> (mode));
        set ("thr", -30.0f);
        prepare();

        BusCompProcessor reference;
        setRaw (reference, "mode", static_cast<float> (mode));
        setRaw (reference, "thr", -30.0f);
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
        set ("bypass", 0.0f);
        set ("mode", 1.0f);
        set ("thr", -40.0f);
        set ("ratio", 2.0f);
        prepare();

        juce::AudioBuffer<float> buffer (2, 480);
        for (int b = 0; b < 100; ++b)
        {
            fillProgram (buffer, b * 480LL);
            process (p, buffer);
        }

        const auto low = p.bandGainReductionDb[0].load();
        ASSERT_GT (low, 3.0f);

        set ("mode", c.mode);
        set ("bypass", c.bypass);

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
    set ("thr", -30.0f);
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
                setRaw (p, "mode", static_cast<float> (mode));
                setRaw (p, "thr", -30.0f);
                setRaw (p, "schpf", hpf);
                setRaw (p, "makeup", 3.0f);
                setRaw (p, "mix", 70.0f);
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
            setRaw (*p, "mode", static_cast<float> (mode));
            setRaw (*p, "thr", -30.0f);
            setRaw (*p, "schpf", 60.0f);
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
    setRaw (p, "makeup", 6.0f);
    setRaw (p, "mix", 30.0f);
    EXPECT_EQ (p.getSignalPath().getMixSmoothed(), 1.0f);

    p.prepareToPlay (kRate, 512);
    EXPECT_NEAR (p.getSignalPath().getMakeupGainSmoothed(), std::pow (10.0, 0.3), 1.0e-6);
    EXPECT_FLOAT_EQ (p.getSignalPath().getMixSmoothed(), 0.3f);
    EXPECT_EQ (p.getLatencySamples(), 0);

    // Bypassed, the next block aims at the dry signal, so that is where the mix starts.
    setRaw (p, "bypass", 1.0f);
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
            setRaw (p, "mode", static_cast<float> (mode));
            setRaw (p, "thr", -40.0f);
            setRaw (p, "ratio", 2.0f);
            setRaw (p, "makeup", 12.0f);
            setRaw (p, "mix", 60.0f);

            // History to forget: a prepare must not carry what played before into the bypass.
            p.prepareToPlay (kRate, 512);
            runProgram (p, 2, 4800, 480);

            if (when == When::beforePrepare)
                setRaw (p, "bypass", 1.0f);

            p.prepareToPlay (kRate, 512);

            if (when == When::afterAnEmptyBlock)
            {
                juce::AudioBuffer<float> empty (2, 0);
                process (p, empty);
            }

            if (when != When::beforePrepare)
                setRaw (p, "bypass", 1.0f);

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
            setRaw (*p, "mode", static_cast<float> (mode));
            setRaw (*p, "thr", -24.0f);
        }

        setRaw (early, "mix", 40.0f);
        setRaw (early, "makeup", 5.0f);
        early.prepareToPlay (kRate, 512);
        late.prepareToPlay (kRate, 512);
        setRaw (late, "mix", 40.0f);
        setRaw (late, "makeup", 5.0f);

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
                setRaw (*p, "mode", static_cast<float> (mode));
                setRaw (*p, "thr", -30.0f);
                setRaw (*p, "schpf", 80.0f);
                setRaw (*p, "bypass", bypass);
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
        setRaw (p, "mode", static_cast<float> (mode));
        setRaw (p, "thr", -40.0f);
        setRaw (p, "schpf", 100.0f);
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
    setRaw (p, "thr", 0.0f);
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
            setRaw (p, "mode", 1.0f);
            setRaw (p, "thr", -30.0f);
            setRaw (p, "schpf", 50.0f);

            if (first > 0.0)
                p.prepareToPlay (first, 512);

            p.prepareToPlay (rate, 512);
            const auto expected = first > 0.0 ? first : kRate;
            EXPECT_EQ (p.getSignalPath().getSampleRate(), expected);

            const auto& band = p.getSignalPath().getBandStage().getFilter (0, 0);
            const auto w = 50.0 * 2.0 * juce::MathConstants<double>::pi / expected;
            EXPECT_NEAR (band.b0, (std::sin (w) / 1.8) / (1.0 + std::sin (w) / 1.8), 1.0e-12);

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
                        setRaw (*proc, "mode", static_cast<float> (mode));
                        setRaw (*proc, "thr", -30.0f);
                        setRaw (*proc, "schpf", hpf);
                        setRaw (*proc, "auto", autoRelease ? 1.0f : 0.0f);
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
