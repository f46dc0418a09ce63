/*
 * Drives a NeedleMeter by hand and checks its scale, needle motion, peak hold and painting. Each
 * timerCallback takes in the source value and the clock, moves the needle part of the way and
 * updates the held peak, so a test sets source and nowMs first and ticks after. The paint tests
 * work out the dial's geometry on their own and look for a colour near the expected point, so they
 * depend on the paint code keeping the same proportions.
 */
#include "Processor/NeedleMeter.h"
#include "qm/Palette.h"

#include "ImageChecks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    using namespace imagechecks;

    constexpr float kDegree = 0.01745329238474369f;

    /** A meter fed from a plain value and a hand-wound clock. */
    struct MeterFixture : ::testing::Test
    {
        float source = 0.0f;
        juce::uint32 nowMs = 1000;
        // Both lambdas read the fixture's fields through this, so a test changes the input or the
        // time by plain assignment.
        NeedleMeter meter{[this] { return source; }, [this] { return nowMs; }};

        // The callback runs before the clock moves: the first tick sees the current nowMs, and
        // afterwards nowMs is one interval past the last callback.
        void tick (int times = 1)
        {
            for (int i = 0; i < times; ++i)
            {
                meter.timerCallback();
                nowMs += NeedleMeter::kIntervalMs;
            }
        }

        /** Long enough for the needle to settle on the source value. */
        void settle() { tick (400); }
    };

    //==============================================================================
    /** Where the paint code puts things, for a meter of the given size. */
    struct DialGeometry
    {
        float cx, pivotY, radius;

        explicit DialGeometry (juce::Rectangle<int> bounds)
        {
            // For 430 x 164 the inset box is 426 x 160 from (2, 2): cx is 215, the pivot lies at
            // 162 + 16 = 178, below the component, and the radius is 137.6.
            const auto b = bounds.toFloat().reduced (2.0f);
            cx = b.getCentreX();
            pivotY = b.getBottom() + 0.1f * b.getHeight();
            radius = 0.86f * b.getHeight();
        }

        juce::Point<float> pointAt (float db, float r) const
        {
            const auto angle = NeedleMeter::angleFor (db);
            // Angles count from straight up, positive to the right; y grows downwards, hence the
            // minus. At 0 dB and r = 112.6 the 56 degrees give about (308, 115).
            return {cx + r * std::sin (angle), pivotY - r * std::cos (angle)};
        }
    };

    juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    /** The closest match to expected among the pixels around p: lines are anti-aliased, so the
        pixel whose centre lies nearest the line carries its colour.
    */
    int closestMatch (const juce::Image& image, juce::Point<float> p, juce::Colour expected)
    {
        // The smallest distance in the 3 x 3 block wins, so a low result means the colour is
        // there; tests that want it absent ask for a high one.
        auto best = 255;

        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                best = std::min (best, distance (image.getPixelAt ((int) p.x + dx, (int) p.y + dy), expected));

        return best;
    }
} // namespace

//==============================================================================
TEST (NeedleMeterScale, AnglesAtTheFixedPoints)
{
    struct Case
    {
        float db, degrees;
    };

    // The scale is not linear: 10 dB sits left of centre, though 0 and 20 lie evenly at 56 and -56
    // degrees. 30 dB stops at the 20 dB end.
    const Case cases[] = {{0.0f, 56.0f}, {10.0f, -16.875f}, {20.0f, -56.0f}, {30.0f, -56.0f}};

    for (const auto& c : cases)
        EXPECT_NEAR (NeedleMeter::angleFor (c.db), c.degrees * kDegree, 2.0e-4f) << c.db << " dB";
}

TEST (NeedleMeterScale, AngleFallsSteadilyFromRightToLeft)
{
    for (int i = 1; i <= 20; ++i)
        EXPECT_LT (NeedleMeter::angleFor ((float) i), NeedleMeter::angleFor ((float) (i - 1))) << i;
}

TEST (NeedleMeterScale, ReadoutShowsTheHeldPeakAsNegativeDecibels)
{
    EXPECT_EQ (NeedleMeter::readoutText (0.0f), "-0.0");
    EXPECT_EQ (NeedleMeter::readoutText (6.0f), "-6.0");
    EXPECT_EQ (NeedleMeter::readoutText (12.34f), "-12.3");
}

//==============================================================================
TEST_F (MeterFixture, StartsAtRest)
{
    EXPECT_EQ (meter.getDisplayDb(), 0.0f);
    EXPECT_EQ (meter.getPeakDb(), 0.0f);
    EXPECT_EQ (NeedleMeter::readoutText (meter.getPeakDb()), "-0.0");
}

TEST_F (MeterFixture, RisesByFortyFivePercentPerTick)
{
    // Each rise covers 45 % of what is left to 20: 0 + 0.45 x 20 = 9, then 9 + 0.45 x 11 = 13.95.
    source = 20.0f;
    tick();
    EXPECT_NEAR (meter.getDisplayDb(), 9.0f, 1.0e-5f);
    tick();
    EXPECT_NEAR (meter.getDisplayDb(), 13.95f, 1.0e-5f);
}

TEST_F (MeterFixture, FallsByTwelvePercentOfTheRemainingDistancePerTick)
{
    source = 20.0f;
    tick (2);
    source = 0.0f;

    // Falling towards zero leaves 88 % of the reading per tick: 13.95 becomes 12.276, then about
    // 10.80.
    auto expected = meter.getDisplayDb();

    for (int i = 0; i < 5; ++i)
    {
        tick();
        expected *= 0.88f;
        EXPECT_NEAR (meter.getDisplayDb(), expected, 1.0e-4f) << "tick " << i;
    }
}

TEST_F (MeterFixture, OutOfRangeValuesAreClampedToTheScale)
{
    struct Case
    {
        float start, value, afterOneTick;
    };

    // Below zero drives the needle home (falling); above 20 pins the target at 20 (rising).
    const Case cases[] = {
        {10.0f, -5.0f, 8.8f},
        {0.0f, 35.0f, 9.0f},
        {19.0f, 1000.0f, 19.45f},
        {20.0f, 25.0f, 20.0f},
    };

    for (const auto& c : cases)
    {
        // One meter serves all the cases, so it first settles on the new start from wherever the
        // last case left it.
        source = c.start;
        settle();
        ASSERT_NEAR (meter.getDisplayDb(), c.start, 1.0e-3f);

        source = c.value;
        tick();
        EXPECT_NEAR (meter.getDisplayDb(), c.afterOneTick, 2.0e-3f) << c.value;
    }
}

TEST_F (MeterFixture, SettlesOnTheTopOfTheScale)
{
    source = 50.0f;
    settle();
    EXPECT_FLOAT_EQ (meter.getDisplayDb(), 20.0f);
    EXPECT_FLOAT_EQ (meter.getPeakDb(), 20.0f);
}

TEST_F (MeterFixture, PeakHoldsForTwoSecondsThenJumpsToTheCurrentValue)
{
    source = 6.0f;
    // Noted before the tick, because tick() moves nowMs on after the callback has seen the peak.
    const auto burstMs = nowMs;
    tick();
    EXPECT_EQ (NeedleMeter::readoutText (meter.getPeakDb()), "-6.0");

    source = 1.5f;

    // The end of the hold is included: at exactly kPeakHoldMs the 6 dB still stand, one
    // millisecond later they go.
    for (nowMs = burstMs + 25; nowMs <= burstMs + NeedleMeter::kPeakHoldMs; nowMs += 25)
    {
        meter.timerCallback();
        ASSERT_EQ (meter.getPeakDb(), 6.0f) << "held at " << nowMs - burstMs << " ms";
    }

    nowMs = burstMs + NeedleMeter::kPeakHoldMs + 1;
    meter.timerCallback();
    // Exact equality shows that the peak takes the source value and not the needle, which is still
    // creeping down to 1.5.
    EXPECT_EQ (meter.getPeakDb(), 1.5f);
    EXPECT_EQ (NeedleMeter::readoutText (meter.getPeakDb()), "-1.5");
}

TEST_F (MeterFixture, HigherPeakReplacesTheHeldOneAtOnce)
{
    source = 4.0f;
    tick();
    source = 9.0f;
    tick();
    EXPECT_EQ (meter.getPeakDb(), 9.0f);
}

TEST_F (MeterFixture, HoldSurvivesTheCounterWrappingAround)
{
    // This is 256 ms before the 32-bit counter wraps: 1000 ms later it reads 744, and 2001 ms
    // later 1745. An unsigned 32-bit difference still gives the true elapsed time; in wider signed
    // arithmetic it would be negative and the peak would stay held.
    nowMs = 0xFFFFFF00u;
    source = 6.0f;
    tick();
    source = 0.0f;

    nowMs = 0xFFFFFF00u + 1000u; // wrapped past zero, 1 s later
    meter.timerCallback();
    EXPECT_EQ (meter.getPeakDb(), 6.0f);

    nowMs = 0xFFFFFF00u + 2001u;
    meter.timerCallback();
    EXPECT_EQ (meter.getPeakDb(), 0.0f);
}

//==============================================================================
struct NeedlePaintFixture : MeterFixture
{
    NeedlePaintFixture() { meter.setBounds (0, 0, 430, 164); }

    DialGeometry dial{juce::Rectangle<int> (0, 0, 430, 164)};
};

TEST_F (NeedlePaintFixture, NeedleIsDrawnWhereItPoints)
{
    // The needle is sampled 25 pixels inside the arc, the peak marker in later tests 13 pixels
    // inside. The limits 12 and 60 leave a gap, so a half-blended pixel passes neither check.
    const auto nearTip = dial.pointAt (0.0f, dial.radius - 25.0f);
    const auto atTen = dial.pointAt (10.0f, dial.radius - 25.0f);

    const auto atRest = render (meter);
    keepForInspection (atRest, "needle-at-rest", 2);
    EXPECT_LE (closestMatch (atRest, nearTip, qm::kCream), 12);
    EXPECT_GT (closestMatch (atRest, atTen, qm::kCream), 60);

    source = 10.0f;
    settle();
    const auto atTenDb = render (meter);
    EXPECT_LE (closestMatch (atTenDb, atTen, qm::kCream), 12);
    EXPECT_GT (closestMatch (atTenDb, nearTip, qm::kCream), 60);
}

TEST_F (NeedlePaintFixture, PeakMarkerShowsOnlyAboveFifteenHundredths)
{
    struct Case
    {
        float peak;
        bool visible;
    };

    const Case cases[] = {{0.15f, false}, {0.2f, true}, {7.0f, true}};

    for (const auto& c : cases)
    {
        // A fresh meter for each case, since a held peak would carry over. One callback is enough:
        // the peak takes the value at once.
        NeedleMeter m{[v = c.peak] { return v; }};
        m.setBounds (meter.getBounds());
        m.timerCallback();
        ASSERT_EQ (m.getPeakDb(), c.peak);

        const auto image = render (m);
        const auto onMarker = dial.pointAt (c.peak, dial.radius - 13.0f);

        if (c.visible)
            EXPECT_LE (closestMatch (image, onMarker, qm::kOrange), 12) << c.peak;
        else
            EXPECT_GT (closestMatch (image, onMarker, qm::kOrange), 60) << c.peak;
    }
}

TEST_F (NeedlePaintFixture, HeldPeakStaysBehindAFallingNeedle)
{
    source = 12.0f;
    tick (40);
    source = 8.0f;

    // The clock stands still, so the 12 dB peak stays held while the needle settles on 8.
    for (int i = 0; i < 400; ++i)
        meter.timerCallback();

    ASSERT_NEAR (meter.getDisplayDb(), 8.0f, 1.0e-3f);
    ASSERT_EQ (meter.getPeakDb(), 12.0f);

    const auto image = render (meter);
    keepForInspection (image, "needle-8db-peak-12db", 2);

    EXPECT_LE (closestMatch (image, dial.pointAt (8.0f, dial.radius - 25.0f), qm::kCream), 12);
    EXPECT_LE (closestMatch (image, dial.pointAt (12.0f, dial.radius - 13.0f), qm::kOrange), 12);
    // No orange at 8 dB: the marker stayed at 12 and did not follow the needle.
    EXPECT_GT (closestMatch (image, dial.pointAt (8.0f, dial.radius - 13.0f), qm::kOrange), 60);
}

TEST_F (NeedlePaintFixture, PanelAndScaleColours)
{
    const auto image = render (meter);

    // Panel body, away from every line, and the two halves of the scale arc.
    EXPECT_LE (distance (image.getPixelAt (30, 140), qm::kPanel), 2);
    // The arc is drawn with alpha 0xE6, about 90 %, so the expected colour is mixed with the panel
    // in the same way. 12.5 dB lies in the orange part on the left, 2.5 dB in the cyan part on the
    // right.
    EXPECT_LE (
        closestMatch (image, dial.pointAt (12.5f, dial.radius), qm::kPanel.overlaidWith (juce::Colour (0xE6FF9F43))),
        12);
    EXPECT_LE (closestMatch (image,
                             dial.pointAt (2.5f, dial.radius),
                             qm::kPanel.overlaidWith (qm::withAlphaByte (qm::kCyan, 0xE6))),
               12);
}
