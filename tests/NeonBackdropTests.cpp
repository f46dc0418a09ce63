/*
 * Checks the neon backdrop at two levels: the painted image and the curve function for its
 * ribbons. paintNeonBackdrop renders at twice the area's size into a cache the caller owns, reuses
 * it while the size stays the same and draws it scaled down, so the image tests watch both the
 * canvas and the cache kept in the fixture. The ribbon tests call ribbonPoint directly and compare
 * its points with the straight line from a to b, looking at the parts along and across it.
 */
#include "qm/NeonBackdrop.h"
#include "qm/NeonBackdropDetail.h"
#include "qm/Palette.h"

#include "ImageChecks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    using namespace imagechecks;

    /** Paints the backdrop into a canvas of the editor's size, as an editor's paint does. */
    struct BackdropFixture : ::testing::Test
    {
        juce::Image cache;

        juce::Image paint (int w, int h, bool full, juce::Colour background = juce::Colours::transparentBlack)
        {
            // An image needs at least one pixel each way, so the canvas is padded for an empty
            // area while the backdrop still gets the true w and h.
            juce::Image canvas (juce::Image::ARGB, std::max (1, w), std::max (1, h), true);
            juce::Graphics g (canvas);
            g.fillAll (background);
            qm::paintNeonBackdrop (g, {0, 0, w, h}, full, cache);
            return canvas;
        }
    };

    bool isBlank (const juce::Image& image)
    {
        // Alpha alone decides: the canvas starts transparent, so visible drawing leaves some.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;

        return true;
    }
} // namespace

//==============================================================================
TEST_F (BackdropFixture, RendersAtTwiceTheSizeOncePerSize)
{
    paint (600, 400, false);
    ASSERT_FALSE (cache.isNull());
    EXPECT_EQ (cache.getWidth(), 1200);
    EXPECT_EQ (cache.getHeight(), 800);
    // The pixel data object identifies the render: finding the same one after the next paint means
    // the cache was reused.
    const auto first = cache.getPixelData();

    paint (600, 400, false);
    EXPECT_EQ (cache.getPixelData(), first);

    // Width and height change one at a time, so that each is shown to force a new render: 610
    // gives 1220, 401 gives 802.
    paint (610, 400, false);
    EXPECT_NE (cache.getPixelData(), first);
    EXPECT_EQ (cache.getWidth(), 1220);
    EXPECT_EQ (cache.getHeight(), 800);

    const auto second = cache.getPixelData();
    paint (610, 401, false);
    EXPECT_NE (cache.getPixelData(), second);
    EXPECT_EQ (cache.getHeight(), 802);
}

TEST_F (BackdropFixture, ClearedCacheIsRenderedAgain)
{
    paint (300, 200, true);
    const auto first = cache.getPixelData();

    cache = {};
    paint (300, 200, true);
    ASSERT_FALSE (cache.isNull());
    EXPECT_NE (cache.getPixelData(), first);
}

TEST_F (BackdropFixture, EmptyAreaDrawsNothing)
{
    struct Case
    {
        int w, h;
    };

    // A zero-sized image is illegal, so an area empty in either direction draws nothing at all.
    const Case cases[] = {{0, 0}, {0, 50}, {50, 0}};

    for (const auto& c : cases)
    {
        cache = {};
        EXPECT_TRUE (isBlank (paint (c.w, c.h, true))) << c.w << " x " << c.h;
        EXPECT_TRUE (cache.isNull()) << c.w << " x " << c.h;
    }
}

TEST_F (BackdropFixture, EmptyAreaLeavesAnExistingCacheAlone)
{
    paint (300, 200, false);
    const auto first = cache.getPixelData();

    paint (0, 0, false);
    EXPECT_EQ (cache.getPixelData(), first);
}

TEST_F (BackdropFixture, DrawsTheCacheScaledDownOntoTheArea)
{
    const auto canvas = paint (320, 200, true);

    // Each canvas pixel comes from its 2 x 2 block in the cache.
    for (const auto& p : {juce::Point<int> (10, 10), juce::Point<int> (160, 100), juce::Point<int> (300, 190)})
    {
        // For (10, 10) these are cache pixels (20, 20) and (21, 21). The mean of the diagonal
        // stands in for the whole block, and the tolerance of 8 takes up the difference.
        const auto a = cache.getPixelAt (2 * p.x, 2 * p.y);
        const auto b = cache.getPixelAt (2 * p.x + 1, 2 * p.y + 1);
        EXPECT_LE (distance (canvas.getPixelAt (p.x, p.y), a.interpolatedWith (b, 0.5f)), 8) << p.x << "," << p.y;
    }
}

TEST_F (BackdropFixture, FullVariantIsOpaqueWithItsDarkBase)
{
    const auto canvas = paint (938, 308, true);
    keepForInspection (canvas, "backdrop-full");

    for (const auto& p : {juce::Point<int> (1, 1), juce::Point<int> (469, 154), juce::Point<int> (936, 306)})
        EXPECT_EQ (canvas.getPixelAt (p.x, p.y).getAlpha(), 255) << p.x << "," << p.y;

    // The middle of the top edge, away from glows and strands: close to the dark base.
    const auto top = canvas.getPixelAt (469, 0);
    EXPECT_LT (top.getBrightness(), 0.35f) << top.toDisplayString (true);
}

TEST_F (BackdropFixture, ReducedVariantIsTranslucentAndFadesToTheBackgroundAtTheBottom)
{
    const auto canvas = paint (938, 308, false);

    // Mid-width, mid-height shows only faint glows.
    EXPECT_LT (canvas.getPixelAt (600, 154).getAlpha(), 0x80);

    // The last rows are covered by the fade, which reaches opaque kBg at bottom - 2.
    for (int x : {100, 469, 900})
        EXPECT_LE (distance (canvas.getPixelAt (x, 306), qm::kBg), 3) << x;

    // Over an opaque window the logo spot darkens the logo column toward kBg.
    keepForInspection (paint (938, 308, false, qm::kBg), "backdrop-reduced-on-bg");

    // The bright cyan ground gives the check its force: over kBg the column would be near kBg even
    // without the spot.
    const auto onBg = paint (938, 308, false, qm::kCyan);
    EXPECT_LE (distance (onBg.getPixelAt (95, 154), qm::kBg), 0x30) << onBg.getPixelAt (95, 154).toDisplayString (true);
}

TEST_F (BackdropFixture, VariantsDiffer)
{
    const auto reduced = paint (400, 300, false);
    // Cleared so that the second variant is rendered afresh, whatever the first left for this
    // size.
    cache = {};
    const auto full = paint (400, 300, true);

    EXPECT_NE (reduced.getPixelAt (200, 20).getARGB(), full.getPixelAt (200, 20).getARGB());
}

//==============================================================================
namespace
{
    using qm::detail::RibbonShape;

    // The second ribbon has seven strands and so one in the exact middle, index 3, which the fan
    // test relies on; the others have six.
    const RibbonShape ribbons[] = {
        {{-50.0f, 218.0f}, {186.0f, 294.0f}, 10.0f, 0.62f, 2.5f, 6, 34.0f},
        {{-50.0f, 183.0f}, {290.0f, 348.0f}, 16.0f, 0.62f, 2.5f, 7, 56.0f},
        {{418.0f, 34.0f}, {978.0f, 2.0f}, 16.0f, 1.0f, 0.3f, 6, 26.0f},
    };
} // namespace

TEST (NeonRibbon, EveryStrandStartsAtAAndEndsAtB)
{
    for (const auto& r : ribbons)
    {
        for (int s = 0; s < r.strands; ++s)
        {
            const auto start = qm::detail::ribbonPoint (r, s, 0.0f);
            // At t = 1 rounding matters: the sine of 3.1415927f is a hair below zero, and a
            // negative number raised to 1.3 is NaN, which would fail both end checks.
            const auto end = qm::detail::ribbonPoint (r, s, 1.0f);
            EXPECT_NEAR (start.x, r.a.x, 1.0e-4f);
            EXPECT_NEAR (start.y, r.a.y, 1.0e-4f);
            EXPECT_NEAR (end.x, r.b.x, 1.0e-3f);
            EXPECT_NEAR (end.y, r.b.y, 1.0e-3f);
        }
    }
}

TEST (NeonRibbon, StrandsFanOutAlongTheNormal)
{
    const auto& r = ribbons[1];
    const auto d = r.b - r.a;
    // The direction turned by a quarter and scaled to length 1: d = (340, 165) gives about (-0.44,
    // 0.90), which points down the screen.
    const auto normal = juce::Point<float> (-d.y, d.x) / d.getDistanceFromOrigin();

    // Offsets from the straight line a-b at t = 0.5, in strand order.
    auto offsetAt = [&] (int s)
    {
        const auto p = qm::detail::ribbonPoint (r, s, 0.5f);
        return (p - (r.a + d * 0.5f)).getDotProduct (normal);
    };

    for (int s = 1; s < r.strands; ++s)
        EXPECT_GT (offsetAt (s), offsetAt (s - 1)) << s;

    // The middle strand carries no fan offset: only the wave.
    const auto env = std::pow (std::sin (3.1415927f * 0.5f), 1.3f);
    // At the midpoint the envelope is the sine of a quarter turn, 1, so the wave is not damped.
    const auto wave = r.amplitude * env * std::sin (6.2831855f * r.cycles * 0.5f + r.phase + 0.9f * 0.5f);
    EXPECT_NEAR (offsetAt (3), wave, 1.0e-4f);

    // Points move only across the line, never along it.
    const auto p = qm::detail::ribbonPoint (r, 0, 0.3f);
    // The part along the line must be t times its length, here 0.3 x 377.9 = 113.4.
    EXPECT_NEAR ((p - r.a).getDotProduct (d / d.getDistanceFromOrigin()), 0.3f * d.getDistanceFromOrigin(), 1.0e-3f);
}

TEST (NeonRibbon, CoincidentEndsCollapseOntoThePoint)
{
    // Wave and fan are both non-zero, so a normal other than zero would move the points.
    const RibbonShape r{{40.0f, 60.0f}, {40.0f, 60.0f}, 16.0f, 1.0f, 0.3f, 6, 26.0f};

    for (int s = 0; s < r.strands; ++s)
    {
        for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
        {
            const auto p = qm::detail::ribbonPoint (r, s, t);
            EXPECT_TRUE (std::isfinite (p.x) && std::isfinite (p.y));

            // The normal degenerates to zero: every strand stays on the point.
            EXPECT_FLOAT_EQ (p.x, 40.0f);
            EXPECT_FLOAT_EQ (p.y, 60.0f);
        }
    }
}

TEST (NeonRibbon, LoneStrandRunsDownTheMiddle)
{
    // A fan spaced by strands - 1 would divide 0 by 0 here. The line runs along y = 0 and has no
    // wave, so an offset in p.y could come only from the fan.
    const RibbonShape r{{0.0f, 0.0f}, {100.0f, 0.0f}, 0.0f, 1.0f, 0.0f, 1, 40.0f};
    const auto p = qm::detail::ribbonPoint (r, 0, 0.5f);
    EXPECT_TRUE (std::isfinite (p.y));
    EXPECT_NEAR (p.y, 0.0f, 1.0e-5f);
}
