/*
 * Checks a stage that shares a wanted gain reduction F, in dB, among frequency bands so that loud
 * bands give way more. Frames pass through one filter per band and channel, the filtered power is
 * smoothed into one energy per band, and the energies with F become a gain per band. The first
 * group tests the static formulas alone. The second drives a stage, frame by frame with
 * processFrame or by chunks with analyse and then applyFrame or prepareGains, and the last tests
 * go through the full processor. A stage is prepared before use, and its filters and energies
 * carry over between calls.
 */
#include "EngineTestSupport.h"
#include "FilterResponse.h"
#include "SignalPath/FilterDesign.h"
#include "SignalPath/SelectiveBandStage.h"
#include "SignalPath/WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace EngineTest;

namespace
{
    constexpr int kBands = SelectiveBandStage::kNumBands;

    // prepare() comes first because the filters depend on the rate; reset() then clears their
    // memory, so two stages made here start identical.
    SelectiveBandStage preparedStage()
    {
        SelectiveBandStage stage;
        stage.prepare (kRate);
        stage.reset();
        return stage;
    }
} // namespace

TEST (SelectiveGains, WorkedExample)
{
    const double energy[kBands] = {10.0, 1.0, 0.0, 0.0, 0.0, 0.0};
    const float F = 3.0f;

    // S = 11, X = S 10^(-F/10), the loudest band alone is capped at L = X - 1.
    const auto X = 11.0 * std::pow (10.0, -0.3);
    const auto L = X - 1.0;
    // levelCap() takes the energies loudest first; this example is already in that order.
    const double sorted[kBands] = {10.0, 1.0, 0.0, 0.0, 0.0, 0.0};

    EXPECT_NEAR (X, 5.5131, 1.0e-4);
    EXPECT_NEAR (SelectiveBandStage::levelCap (sorted, 11.0, X), 4.5131, 1.0e-4);
    EXPECT_NEAR (SelectiveBandStage::levelCap (sorted, 11.0, X), L, 1.0e-12);

    const auto gains = SelectiveBandStage::computeGains (energy, F);
    // The loud band's excess over the cap is 10 log10(10 / 4.5131) = 3.455 dB. Its reduction is
    // half of F plus half of this excess: 1.5 + 1.728 = 3.228 dB, a gain of 10^(-3.228 / 20) =
    // 0.6896.
    const auto r0 = 10.0 * std::log10 (10.0 / L);
    EXPECT_NEAR (r0, 3.455, 1.0e-3);
    EXPECT_NEAR (gains.reductionDb[0], 1.5 + 0.5 * r0, 1.0e-5);
    EXPECT_NEAR (gains.reductionDb[0], 3.228, 1.0e-3);
    EXPECT_NEAR (gains.gain[0], 0.6896, 1.0e-4);

    // Bands below the cap have no excess and take just the common half, 1.5 dB, silent ones
    // included.
    for (int band = 1; band < kBands; ++band)
    {
        EXPECT_FLOAT_EQ (gains.reductionDb[band], 1.5f) << band;
        EXPECT_NEAR (gains.gain[band], 0.8414, 1.0e-4) << band;
    }
}

// With n equal energies E the cap is L = X / n = E 10^(-F/10), so each band's excess is F and its
// reduction F/2 + F/2 = F. The result equals one gain over the whole signal, whatever its level.
TEST (SelectiveGains, EqualEnergiesActLikeClassic)
{
    for (double energy : {1.0e-6, 0.3, 1.0, 250.0})
    {
        for (float F : {0.02f, 1.0f, 6.0f, 20.0f})
        {
            SCOPED_TRACE (testing::Message() << "energy " << energy << ", F " << F);
            double energies[kBands];
            std::fill (std::begin (energies), std::end (energies), energy);

            const auto gains = SelectiveBandStage::computeGains (energies, F);
            const auto classic = std::pow (10.0, F / -20.0);

            for (int band = 0; band < kBands; ++band)
            {
                EXPECT_NEAR (gains.reductionDb[band], F, 1.0e-4 * std::max (1.0f, F));
                EXPECT_NEAR (gains.gain[band], classic, 1.0e-5);
            }
        }
    }
}

TEST (SelectiveGains, CapsAndQuietBands)
{
    std::mt19937 random (20261216);
    // Drawn as an exponent, so energies range from 1e-12 to 100 and very unequal bands turn up
    // often.
    std::uniform_real_distribution<double> level (-12.0, 2.0);
    std::uniform_real_distribution<float> reduction (0.02f, 30.0f);

    for (int trial = 0; trial < 2000; ++trial)
    {
        double energy[kBands];
        for (auto& e : energy)
            e = std::pow (10.0, level (random));

        const auto F = reduction (random);
        SCOPED_TRACE (testing::Message() << "trial " << trial << " (seed 20261216), F " << F);

        const auto gains = SelectiveBandStage::computeGains (energy, F);

        // For F = 10 dB the allowed range is 5 to 23 dB. The small slack absorbs float rounding.
        for (int band = 0; band < kBands; ++band)
        {
            // Every band takes at least half the reduction and never more than 2F + 3.
            ASSERT_GE (gains.reductionDb[band], 0.5f * F - 1.0e-4f);
            ASSERT_LE (gains.reductionDb[band], 2.0f * F + 3.0f + 1.0e-4f);
            ASSERT_NEAR (gains.gain[band], std::pow (10.0, gains.reductionDb[band] / -20.0), 1.0e-6);
        }

        // Louder bands are never reduced less.
        for (int a = 0; a < kBands; ++a)
        {
            for (int b = 0; b < kBands; ++b)
            {
                if (energy[a] > energy[b])
                {
                    ASSERT_GE (gains.reductionDb[a], gains.reductionDb[b] - 1.0e-4f);
                }
            }
        }
    }
}

TEST (SelectiveGains, BandExcessIsExactlyTheWrittenLogarithm)
{
    // Random ratios, and ratios whose value in dB lies a hair from a float rounding boundary,
    // where the natural logarithm alone would round the other way now and then.
    std::mt19937 random (1216);
    std::uniform_real_distribution<double> exponent (0.0, 12.0);
    std::uniform_real_distribution<float> db (1.0e-6f, 60.0f);

    // The reference is worked out in double and rounded to float once. The exact comparisons
    // against it leave no tolerance, so a faster method must land on the same float.
    auto written = [] (double ratio) { return static_cast<float> (10.0 * std::log10 (ratio)); };

    for (int i = 0; i < 200000; ++i)
    {
        const auto ratio = std::pow (10.0, exponent (random));
        ASSERT_EQ (SelectiveBandStage::powerRatioToDb (ratio), written (ratio)) << "ratio " << ratio << " (seed 1216)";
    }

    int plainShortcutWouldDiffer = 0;

    for (int i = 0; i < 20000; ++i)
    {
        const auto below = db (random);
        // The next float up. Halfway between the two is the point where rounding switches from one
        // to the other, so a tiny error in the logarithm there changes the result.
        const auto above = std::nextafter (below, 1.0e9f);

        // A relative shift of 1e-15 is a few steps of a double, which tries both sides of the
        // boundary and the boundary itself.
        for (double offset : {-1.0e-15, 0.0, 1.0e-15})
        {
            const auto boundary = 0.5 * (static_cast<double> (below) + static_cast<double> (above)) * (1.0 + offset);
            const auto ratio = std::pow (10.0, boundary / 10.0);
            ASSERT_EQ (SelectiveBandStage::powerRatioToDb (ratio), written (ratio))
                << "ratio " << ratio << " (seed 1216)";

            // The constant is 10 / ln 10, which turns a natural logarithm into dB. This counts the
            // inputs where the plain conversion rounds to another float.
            if (static_cast<float> (4.3429448190325182765 * std::log (ratio)) != written (ratio))
                ++plainShortcutWouldDiffer;
        }
    }

    // The boundary cases are close enough to tell a guarded shortcut from an unguarded one.
    EXPECT_GT (plainShortcutWouldDiffer, 0);
}

TEST (SelectiveGains, LevelCapMeetsThePowerTarget)
{
    // Capping the bands above L at L and keeping the rest gives exactly X.
    const double cases[][kBands] = {
        {10.0, 1.0, 0.0, 0.0, 0.0, 0.0},
        {5.0, 4.0, 3.0, 2.0, 1.0, 0.5},
        {100.0, 90.0, 1.0, 1.0, 0.1, 0.0},
        {1.0, 1.0, 1.0, 1.0, 1.0, 1.0},
    };

    for (const auto& sorted : cases)
    {
        for (double F : {0.5, 3.0, 12.0})
        {
            double sum = 0.0;
            for (auto e : sorted)
                sum += e;

            const auto X = sum * std::pow (10.0, -F / 10.0);
            // For 5, 4, 3, 2, 1, 0.5 and F = 3, the sum is 15.5 and X is 7.768. Capping four bands
            // leaves 1.5 in the other two, so L = (7.768 - 1.5) / 4 = 1.567, which lies between 1
            // and 2 as it must.
            const auto L = SelectiveBandStage::levelCap (sorted, sum, X);

            double capped = 0.0;
            for (auto e : sorted)
                capped += std::min (e, L);

            EXPECT_NEAR (capped, X, 1.0e-9 * sum) << "F " << F << ", loudest " << sorted[0];
        }
    }
}

//==============================================================================
TEST (SelectiveStage, SmallReductionPassesTheInput)
{
    auto stage = preparedStage();
    stage.beginBlock();

    for (int i = 0; i < 1000; ++i)
    {
        const double x[2] = {programSample (0, i), programSample (1, i)};
        double y[2]{};
        // At 0.01 dB and at zero the output must equal the input exactly, so the band path may add
        // no rounding of its own.
        stage.processFrame (x, y, 2, i % 2 == 0 ? 0.01f : 0.0f);
        ASSERT_EQ (y[0], x[0]);
        ASSERT_EQ (y[1], x[1]);
    }

    stage.endBlock (0, kRate, true);
    for (int meter = 0; meter < 3; ++meter)
        EXPECT_EQ (stage.getMeter (meter), 0.0f);
}

TEST (SelectiveStage, WideAndPortableAnalysisAgreeBitForBit)
{
    // The analysis runs on AVX2 lanes where the processor has them and on two-lane vectors
    // elsewhere; a mix saved on one machine must render the same on the other.
    if (! WideVectors::available())
        GTEST_SKIP() << "this processor has no AVX2";

    std::mt19937 random (77);
    // Random lengths from one frame up to a full chunk, so lengths that do not fill the last
    // vector are covered too.
    std::uniform_int_distribution<int> length (1, SelectiveBandStage::kChunk);
    std::uniform_real_distribution<float> reduction (0.0f, 14.0f);

    for (int channels : {2, 1})
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        auto wide = preparedStage();
        auto portable = preparedStage();
        portable.useWideVectors (false);

        std::vector<float> input[2];
        // Counts frames across chunks so that the programme runs on without jumps at chunk
        // borders.
        long long position = 0;

        for (int chunk = 0; chunk < 400; ++chunk)
        {
            const int count = length (random);
            for (int ch = 0; ch < 2; ++ch)
            {
                input[ch].resize ((size_t) count);
                for (int j = 0; j < count; ++j)
                    input[ch][(size_t) j] = 4.0f * programSample (ch, position + j);
            }

            const float* pointers[2] = {input[0].data(), input[1].data()};
            // Both stages analyse the same chunk before any of it is applied; the index j below
            // then counts from that chunk's start. Skipping a call on one side would leave its
            // filters and energies behind.
            wide.analyse (pointers, channels, 0, count);
            portable.analyse (pointers, channels, 0, count);

            for (int j = 0; j < count; ++j)
            {
                const float F = reduction (random);
                const double x[2] = {input[0][(size_t) j], input[1][(size_t) j]};
                // Cleared because the comparison spans both entries, and in mono the second has no
                // channel to fill it.
                double fromWide[2]{}, fromPortable[2]{};
                wide.applyFrame (j, x, fromWide, channels, F);
                portable.applyFrame (j, x, fromPortable, channels, F);
                // Compares bytes, which is stricter than == here: 0.0 and -0.0 would count as
                // different.
                ASSERT_EQ (std::memcmp (fromWide, fromPortable, sizeof (fromWide)), 0)
                    << "frame " << position + j << ": " << std::hexfloat << fromWide[0] << " against "
                    << fromPortable[0];
            }

            position += count;
        }

        // The states must match as well, since a small difference could stay hidden in the output
        // and show up later.
        for (int band = 0; band < kBands; ++band)
        {
            EXPECT_EQ (wide.getEnergy (band), portable.getEnergy (band)) << band;
            for (int ch = 0; ch < channels; ++ch)
            {
                EXPECT_EQ (wide.getFilter (ch, band).z1, portable.getFilter (ch, band).z1);
                EXPECT_EQ (wide.getFilter (ch, band).z2, portable.getFilter (ch, band).z2);
            }
        }
    }
}

TEST (SelectiveStage, FrameGainsAreTheWrittenFormulasBitForBit)
{
    // The optimised gains take shortcuts (a target worked out without the library, one call for
    // all quiet bands); frame by frame they must give what the formulas give with the standard
    // functions, over programme, silence, a lone band and reductions up to and past where the
    // shortcuts stop.
    std::mt19937 random (2027);
    std::uniform_real_distribution<float> moderate (0.0f, 24.0f);
    // Just above the 0.01 dB that still passes the input, and on either side of 80 dB.
    const float edges[] = {0.0100001f, 0.02f, 79.99f, 80.0f, 80.01f, 120.0f};
    auto stage = preparedStage();
    int compared = 0;

    for (int i = 0; i < 400000; ++i)
    {
        // Eight sections of 50000 frames: the fourth is silence, the sixth a sine alone (about 50
        // Hz at 48 kHz), and the rest programme. The stage is not reset between them, so energies
        // also decay and rise across the borders.
        const int section = i / 50000;
        const float left = section == 3   ? 0.0f
                           : section == 5 ? 0.5f * std::sin (0.0065f * static_cast<float> (i))
                                          : 3.0f * programSample (0, i);
        const float right = section == 3 ? 0.0f : section == 5 ? left : 3.0f * programSample (1, i);
        const float* pointers[2] = {&left, &right};
        // One frame per call, so the energies read below are the very ones prepareGains() worked
        // from.
        stage.analyse (pointers, 2, 0, 1);

        // Each seventh frame takes an edge value, stepping through the six in 42 frames; the
        // others take a random F.
        const float F = i % 7 == 0 ? edges[(i / 7) % 6] : moderate (random);
        SelectiveBandStage::FrameGains gains;
        stage.prepareGains (0, &F, 1, &gains);

        // Too small a reduction has no gains to compare. The count at the end makes sure such
        // frames stay a minority.
        if (! gains.reduces)
            continue;

        double energy[kBands];
        for (int band = 0; band < kBands; ++band)
            energy[band] = stage.getEnergy (band);

        const auto expected = SelectiveBandStage::computeGains (energy, F);
        ASSERT_EQ (std::memcmp (gains.reductionDb, expected.reductionDb, sizeof (expected.reductionDb)), 0)
            << "frame " << i << ", F " << F;

        // The gains as applied: the widest of them, and each band's dip below it.
        const float widest = *std::max_element (std::begin (expected.gain), std::end (expected.gain));
        ASSERT_EQ (gains.widest, widest) << "frame " << i << ", F " << F;

        // Dips are relative to the least reduced band, whose own dip is 0. With gains of 0.6896
        // and 0.8414 the first band's dip is 1 - 0.6896 / 0.8414 = 0.180. The division is done in
        // float and widened afterwards, an order that matters for an exact match. The guard avoids
        // dividing by zero.
        if (widest > 0.0f)
        {
            for (int band = 0; band < kBands; ++band)
                ASSERT_EQ (gains.dip[band], 1.0 - static_cast<double> (expected.gain[band] / widest))
                    << "frame " << i << ", F " << F << ", band " << band;
        }

        ++compared;
    }

    EXPECT_GT (compared, 300000);
}

TEST (SelectiveStage, BandEnergyFollowsTheFilteredPower)
{
    // A 50 Hz tone through band 0 (centre 50 Hz, 0 dB peak) gives a mean power of A^2 / 2 per channel.
    auto stage = preparedStage();
    const double amplitude = 0.5;

    // The analysis runs even at zero reduction, so processFrame() can fill the energies while the
    // sound passes unchanged.
    for (int i = 0; i < 48000; ++i)
    {
        const auto s = amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * i / kRate);
        const double x[2] = {s, s};
        double y[2];
        stage.processFrame (x, y, 2, 0.0f);
    }

    // Energies add up over the channels: 2 x 0.5^2 / 2 = 0.25. The tolerance leaves room for the
    // ripple that squaring the tone puts on the smoothed value.
    EXPECT_NEAR (stage.getEnergy (0), 2.0 * amplitude * amplitude / 2.0, 0.02);
    EXPECT_LT (stage.getEnergy (5), 1.0e-4);

    auto mono = preparedStage();
    for (int i = 0; i < 48000; ++i)
    {
        const double x[1] = {amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 50.0 * i / kRate)};
        double y[1];
        mono.processFrame (x, y, 1, 0.0f);
    }

    EXPECT_NEAR (mono.getEnergy (0), stage.getEnergy (0) / 2.0, 1.0e-9);
}

TEST (SelectiveStage, BandEnergyRisesWithA50MsTimeConstant)
{
    // A tone switched on at a band's centre: its energy reaches 63 % of where it settles after
    // the smoothing's 50 ms, at every rate. Band 3 (1.7 kHz) settles in well under a millisecond
    // and leaves little ripple in the energy.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        SelectiveBandStage stage;
        stage.prepare (rate);
        stage.reset();

        const auto centre = FilterDesign::bandCentre (3, rate);
        const auto frames = static_cast<int> (rate); // a second: twenty time constants
        std::vector<double> energy;

        for (int i = 0; i < frames; ++i)
        {
            const double x[1] = {0.5 * std::sin (FilterResponse::kTwoPi * centre * i / rate)};
            double y[1];
            stage.processFrame (x, y, 1, 0.0f);
            energy.push_back (stage.getEnergy (3));
        }

        // After twenty time constants the remainder is about e^-20 of the step, so the last value
        // stands for the settled one.
        const auto settled = energy.back();
        ASSERT_NEAR (settled, 0.125, 0.125 * 0.01); // the tone's mean square, A^2 / 2

        // The first frame at or above 1 - 1/e of the settled value, about 0.632 x 0.125 = 0.079.
        // If none were found, the time would come out as a full second and fail the check below.
        const auto crossing = std::find_if (
            energy.begin(), energy.end(), [&] (double e) { return e >= (1.0 - std::exp (-1.0)) * settled; });
        const auto seconds = static_cast<double> (crossing - energy.begin()) / rate;
        EXPECT_NEAR (seconds, 0.05, 0.05 * 0.02);
    }
}

TEST (SelectiveStage, BandFiltersPeakAtTheirCentres)
{
    // The stage's own filters, both channels, at the plug-in's rates and at two below them where
    // the top centres are capped.
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 8000.0})
    {
        SelectiveBandStage stage;
        stage.prepare (rate);

        for (int band = 0; band < kBands; ++band)
        {
            const auto centre = FilterDesign::bandCentre (band, rate);
            SCOPED_TRACE (testing::Message() << "band " << band << " (" << centre << " Hz) at " << rate << " Hz");

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& filter = stage.getFilter (ch, band);
                const auto peak = FilterResponse::gainDb (filter, centre, rate);
                EXPECT_NEAR (peak, 0.0, 1.0e-5);
                // Being lower 1 percent away on both sides shows that the centre is a peak and not
                // just a point at 0 dB.
                EXPECT_LT (FilterResponse::gainDb (filter, centre * 0.99, rate), peak);
                EXPECT_LT (FilterResponse::gainDb (filter, centre * 1.01, rate), peak);
            }
        }
    }
}

TEST (SelectiveStage, LoudBandIsDippedMoreThanTheRest)
{
    // Bass-heavy input: the low meter shows more reduction than the high one.
    BusCompProcessor p;
    // Mode 1 selects the band stage and mode 0 leaves it, as the isSelectiveActive() checks in the
    // tests below confirm.
    setRawValue (p.apvts, ID::mode, 1.0f);
    setRawValue (p.apvts, ID::threshold, -30.0f);
    p.prepareToPlay (kRate, 480);
    runProgram (p, 2, 48000, 480);

    EXPECT_GT (p.bandGainReductionDb[0].load(), p.bandGainReductionDb[2].load() + 1.0f);
    EXPECT_GT (p.gainReductionDb.load(), 1.0f);
}

TEST (SelectiveStage, LeavingAndEnteringRestartsTheAnalysis)
{
    BusCompProcessor p;
    setRawValue (p.apvts, ID::mode, 1.0f);
    setRawValue (p.apvts, ID::threshold, -30.0f);
    p.prepareToPlay (kRate, 480);
    runProgram (p, 2, 4800, 480);

    // A reference, so later reads see the stage's live state after the mode changes.
    const auto& bands = p.getSignalPath().getBandStage();
    // Without energy at this point the zero checks below would pass for nothing.
    ASSERT_GT (bands.getEnergy (0), 0.0);
    const auto envelope = p.getSignalPath().getEnvelope().grEnvelope;

    setRawValue (p.apvts, ID::mode, 0.0f);
    // A block of no frames lets the processor act on the new mode while feeding no sound, so what
    // is read afterwards comes from the switch alone.
    juce::AudioBuffer<float> empty (2, 0);
    process (p, empty);

    EXPECT_FALSE (p.getSignalPath().isSelectiveActive());
    EXPECT_EQ (p.getSignalPath().getEnvelope().grEnvelope, envelope); // envelopes carry over

    for (int band = 0; band < kBands; ++band)
    {
        EXPECT_EQ (bands.getEnergy (band), 0.0);
        EXPECT_EQ (bands.getFilter (0, band).z1, 0.0);
        EXPECT_EQ (bands.getFilter (1, band).z2, 0.0);
    }

    // Back in Selective, the result is that of a fresh analysis.
    runProgram (p, 2, 4800, 480);
    // Programme was played in mode 0 just before; zero energy after re-entry shows that none of it
    // is left in the analysis.
    setRawValue (p.apvts, ID::mode, 1.0f);
    process (p, empty);
    EXPECT_TRUE (p.getSignalPath().isSelectiveActive());
    EXPECT_EQ (bands.getEnergy (3), 0.0);
}

TEST (SelectiveStage, ResetMultiTouchesOnlyTheAnalysis)
{
    BusCompProcessor p;
    setRawValue (p.apvts, ID::mode, 1.0f);
    setRawValue (p.apvts, ID::threshold, -30.0f);
    p.prepareToPlay (kRate, 480);
    runProgram (p, 2, 4800, 480);

    const auto& path = p.getSignalPath();
    // Copied by value before the reset, to compare with what the path holds afterwards.
    // Coefficient, meter and envelope must survive; filter memory and energies must not.
    const auto b0 = path.getBandStage().getFilter (0, 2).b0;
    const auto meter = path.getBandStage().getMeter (0);
    const auto envelope = path.getEnvelope().grEnvelope;

    p.resetMulti();

    EXPECT_EQ (path.getBandStage().getFilter (0, 2).b0, b0);
    EXPECT_EQ (path.getBandStage().getMeter (0), meter);
    EXPECT_EQ (path.getEnvelope().grEnvelope, envelope);
    EXPECT_TRUE (path.isSelectiveActive());
    EXPECT_EQ (path.getBandStage().getEnergy (0), 0.0);
    EXPECT_EQ (path.getBandStage().getFilter (1, 5).z1, 0.0);
}
