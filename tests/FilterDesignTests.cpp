#include "FilterResponse.h"
#include "SignalPath/FilterDesign.h"

#include <gtest/gtest.h>

using FilterResponse::dcOutput;
using FilterResponse::designed;
using FilterResponse::gainDb;

namespace
{
    // The rates the plug-in runs at.
    const double supportedRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

    // alpha = sin w / 1.414 makes Q = 0.707, so the corner gain is 0.707: 0.0013 dB under the
    // exact half-power point a Q of 1/sqrt(2) gives. The tolerances below tell the two apart.
    const double highPassCornerDb = 20.0 * std::log10 (0.707);
} // namespace

//==============================================================================
TEST (FilterDesign, HighPassMeasuresItsCornerAndBothBands)
{
    // The side chain's range: the filter runs from just above 21 Hz to 200 Hz.
    for (auto rate : supportedRates)
    {
        for (double corner : {22.0, 50.0, 100.0, 200.0})
        {
            SCOPED_TRACE (testing::Message() << corner << " Hz at " << rate << " Hz");
            const auto filter = designed<double> (FilterDesign::highPass (corner, rate));

            EXPECT_NEAR (gainDb (filter, corner, rate), highPassCornerDb, 1.0e-4);
            EXPECT_NEAR (dcOutput (filter, rate), 0.0, 1.0e-9);

            // Second order: 40 dB down a decade below the corner, flat a decade above it.
            EXPECT_NEAR (gainDb (filter, corner / 10.0, rate), -40.0, 0.2);
            EXPECT_NEAR (gainDb (filter, corner * 10.0, rate), 0.0, 0.01);
            EXPECT_LT (gainDb (filter, corner * 2.0, rate), 0.0) << "no resonant peak above the corner";
        }
    }
}

TEST (FilterDesign, HighPassHoldsItsCornerInSinglePrecision)
{
    // The side chain runs the design in float; the lowest corner at the highest rate has its
    // poles closest to the unit circle, where rounding the coefficients shows first.
    for (auto rate : supportedRates)
    {
        for (double corner : {22.0, 200.0})
        {
            SCOPED_TRACE (testing::Message() << corner << " Hz at " << rate << " Hz");
            const auto filter = designed<float> (FilterDesign::highPass (corner, rate));

            EXPECT_NEAR (gainDb (filter, corner, rate), highPassCornerDb, 0.05);
            EXPECT_NEAR (gainDb (filter, corner * 10.0, rate), 0.0, 0.01);

            // Rounded to float, the zeros at DC move off it: at least 60 dB down is what is left.
            EXPECT_NEAR (dcOutput (filter, rate), 0.0, 1.0e-3);
        }
    }
}

//==============================================================================
TEST (FilterDesign, BandPassPeaksAtZeroDbOnItsCentreWithAQOf0_9)
{
    constexpr double q = 0.9;

    // An analogue band-pass of this Q is 3 dB down where Omega = sqrt (1 + 1/4Q^2) +- 1/2Q
    // (Omega = 1 at the centre); the design maps it to the digital filter by the bilinear
    // transform warped to meet at the centre, Omega = tan (w/2) / tan (w0/2), so those are the
    // half-power edges at every centre and rate, however close to Nyquist.
    const auto edge = [] (double centre, double rate, double omega)
    {
        const auto w0 = FilterResponse::kTwoPi * centre / rate;
        return 2.0 * std::atan (omega * std::tan (0.5 * w0)) * rate / FilterResponse::kTwoPi;
    };

    const auto root = std::sqrt (1.0 + 1.0 / (4.0 * q * q));
    const auto halfPowerDb = 10.0 * std::log10 (0.5);

    for (auto rate : supportedRates)
    {
        for (auto centre : FilterDesign::kBandCentres)
        {
            SCOPED_TRACE (testing::Message() << centre << " Hz at " << rate << " Hz");
            const auto filter = designed<double> (FilterDesign::bandPass (centre, rate));

            EXPECT_NEAR (gainDb (filter, centre, rate), 0.0, 1.0e-5);
            EXPECT_NEAR (dcOutput (filter, rate), 0.0, 1.0e-9);

            const auto lower = edge (centre, rate, root - 0.5 / q);
            const auto upper = edge (centre, rate, root + 0.5 / q);
            EXPECT_NEAR (gainDb (filter, lower, rate), halfPowerDb, 0.01);
            EXPECT_NEAR (gainDb (filter, upper, rate), halfPowerDb, 0.01);

            // Two octaves out, in the same warped frequency, the loss is the prototype's.
            for (double omega : {0.25, 4.0})
            {
                const auto x = q * (omega - 1.0 / omega);
                EXPECT_NEAR (gainDb (filter, edge (centre, rate, omega), rate), -10.0 * std::log10 (1.0 + x * x), 0.01)
                    << "at Omega = " << omega;
            }
        }
    }
}

TEST (FilterDesign, BandCentresStayBelowTwoFifthsOfTheRate)
{
    // Above 0.4 fs a band-pass would crowd Nyquist; the plug-in's own rates never reach the
    // cap, lower ones do.
    struct Case
    {
        double rate;
        double expected[6];
    };

    const auto* fc = FilterDesign::kBandCentres;
    const Case cases[] = {
        {44100.0, {fc[0], fc[1], fc[2], fc[3], fc[4], fc[5]}},
        {192000.0, {fc[0], fc[1], fc[2], fc[3], fc[4], fc[5]}},
        {22050.0, {fc[0], fc[1], fc[2], fc[3], fc[4], 8820.0}},
        {8000.0, {fc[0], fc[1], fc[2], fc[3], 3200.0, 3200.0}},
    };

    for (const auto& c : cases)
        for (int band = 0; band < 6; ++band)
            EXPECT_EQ (FilterDesign::bandCentre (band, c.rate), c.expected[band]) << band << " at " << c.rate;
}
