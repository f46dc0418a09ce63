/*
 * Renders the grid editor into an image in memory and compares single pixels with the colours
 * expected at computed positions. PaintFixture supplies the processor and a laid-out editor; a
 * test then changes public members, renders and samples a few points. Values set directly, such as
 * meterLevel, skip the smoothing done by the timer. Painting itself changes state, since it
 * advances overlay levels and records the shown latency, so the number of render() calls matters
 * in those tests. The last test renders the real compressor layout with and without the neon
 * backdrop and saves both pictures.
 */
#include "Parameters/ParameterModel.h"
#include "Processor/BusCompEditor.h"
#include "Processor/BusCompProcessor.h"
#include "qm/Editor.h"
#include "qm/Palette.h"

#include "FixtureProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    /** A tiny processor with a knob parameter and two-choice parameters. */
    class FixtureProcessor : public FixtureProcessorBase
    {
    public:
        FixtureProcessor() : FixtureProcessorBase (makeLayout()) {}

        // Static because the constructor passes its result to the base class before this object
        // exists.
        static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout layout;
            for (auto* id : {"gain", "drive", "level"})
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    juce::ParameterID{id, 1}, id, juce::NormalisableRange<float> (0.0f, 20.0f), 5.0f));
            for (auto* id : {"twin", "side"})
                layout.add (std::make_unique<juce::AudioParameterChoice> (
                    juce::ParameterID{id, 1}, id, juce::StringArray{"Off", "On"}, 0));
            return layout;
        }
    };

    juce::Image render (qm::Editor& editor)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        // Paints the editor and its children without a window; true ignores the editor's own
        // transparency.
        editor.paintEntireComponent (g, true);
        return image;
    }

    /** colour drawn with the given alpha byte over an opaque background. */
    juce::Colour over (juce::Colour background, juce::Colour colour, juce::uint8 alpha)
    {
        // The alpha is given as a byte: 0x59 is 89 of 255, so about 35 percent of the colour
        // covers the background.
        return background.overlaidWith (qm::withAlphaByte (colour, alpha));
    }

    ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        // The distance is the largest difference in red, green or blue; alpha is not compared.
        // With the default tolerance a channel may be off by 3 but not by 4.
        const int d = juce::jmax (std::abs (actual.getRed() - expected.getRed()),
                                  std::abs (actual.getGreen() - expected.getGreen()),
                                  std::abs (actual.getBlue() - expected.getBlue()));
        if (d <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << actual.toDisplayString (true) << " is not near " << expected.toDisplayString (true);
    }

    /** A pixel noticeably lifted toward cyan from the background (anti-aliased thin lines). */
    bool cyanish (juce::Colour c)
    {
        // Green and blue must each rise by more than 8, while near() allows plain background a
        // difference of 3, so no pixel passes as both.
        return c.getGreen() > qm::kBg.getGreen() + 8 && c.getBlue() > qm::kBg.getBlue() + 8;
    }

    /** One of the two rows a one-pixel line at a .5 position covers shows the line. */
    bool lineNear (const juce::Image& image, int x, int y, bool (*shows) (juce::Colour))
    {
        return shows (image.getPixelAt (x, y - 1)) || shows (image.getPixelAt (x, y));
    }

    struct PaintFixture : ::testing::Test
    {
        // The editor reads QM_NEON when it is constructed. Removing it here keeps a variable set
        // in the developer's shell from adding a backdrop to the pixels under test.
        PaintFixture() { ::unsetenv ("QM_NEON"); }

        std::unique_ptr<qm::Editor> makeEditor (juce::StringArray layout)
        {
            auto e = std::make_unique<qm::Editor> (
                processor, processor.apvts, layout, "Fixture", "GR", [] { return 0.0f; }, 20.0f, nullptr, 0, 0);
            // Lays out the children at once, so that tests can read their bounds before the first
            // render.
            e->resized();
            return e;
        }

        /** The editor with one extra 0..20 strip and no built-in strip. */
        std::unique_ptr<qm::Editor> makeStripEditor (float value, float tickStep, bool fromTop = false)
        {
            auto e = makeEditor ({"gain"});
            qm::Editor::Meter m;
            m.name = "Low";
            m.value = [value] { return value; };
            m.minValue = 0.0f;
            m.maxValue = 20.0f;
            m.tickStep = tickStep;
            m.fromTop = fromTop;
            // The strip must be added, and the built-in one hidden, before setSize(), because the
            // layout that follows the size change gives the strip its bounds.
            e->meters.push_back (m);
            e->meterHidden = true;
            // 76 for the new strip less 70 for the hidden one: 364 + 6 = 370. At a height of 220
            // the bar is 220 - 48 - 44 = 128 tall.
            e->setSize (e->getWidth() + 76 - 70, 220);
            return e;
        }

        // Being a fixture member, it outlives the editors, which are locals of the tests and refer
        // to it.
        FixtureProcessor processor;
    };
} // namespace

//==============================================================================
TEST_F (PaintFixture, HeadingRuleLiesAtY71)
{
    // Three columns put the grid at x 190 to 502 with its top at y 48, so the rule lies 23 pixels
    // below the start of the heading.
    auto editor = makeEditor ({"#Dyn", "gain", "drive", "level"});
    ASSERT_EQ (editor->sections[0].y, 0);
    const auto image = render (*editor);

    const auto rule = over (qm::kBg, qm::kCyan, 0x59);
    for (int x : {197, 400, 495})
    {
        EXPECT_TRUE (near (image.getPixelAt (x, 71), rule)) << x;
        EXPECT_TRUE (near (image.getPixelAt (x, 73), qm::kBg)) << x;
    }
    // The rule spans the grid minus 12 pixels: 196 .. 495.
    EXPECT_TRUE (near (image.getPixelAt (194, 71), qm::kBg));
    EXPECT_TRUE (near (image.getPixelAt (497, 71), qm::kBg));
}

TEST_F (PaintFixture, PlainGroupFrameHasRoundedRectangleEdges)
{
    auto editor = makeEditor ({"[gain", "drive", "level]"});
    const auto image = render (*editor);

    // Frame (193, 47, 306, 132): a 1-pixel line on each edge, background just outside.
    EXPECT_TRUE (lineNear (image, 450, 47, cyanish));
    EXPECT_TRUE (near (image.getPixelAt (450, 44), qm::kBg));
    EXPECT_TRUE (lineNear (image, 450, 179, cyanish));
    EXPECT_TRUE (near (image.getPixelAt (450, 182), qm::kBg));
    // lineNear() compares rows only, so the left and right edges test both columns a thin line may
    // cover by hand.
    EXPECT_TRUE (cyanish (image.getPixelAt (193, 110)) || cyanish (image.getPixelAt (192, 110)));
    EXPECT_TRUE (near (image.getPixelAt (189, 110), qm::kBg));
    EXPECT_TRUE (cyanish (image.getPixelAt (499, 110)) || cyanish (image.getPixelAt (498, 110)));
    EXPECT_TRUE (near (image.getPixelAt (502, 110), qm::kBg));
    // A faint fill inside.
    EXPECT_TRUE (near (image.getPixelAt (300, 60), over (qm::kBg, qm::kCyan, 0x08), 2));
}

TEST_F (PaintFixture, KnobWithButtonsFrameNarrowsAroundTheButtons)
{
    // The frame steps in where the buttons begin. The sample columns 240 and 460 lie on either
    // side of that step, which happens between 286 and 326.
    auto editor = makeEditor ({"[gain", "twin", "side]"});
    const auto image = render (*editor);

    // Left of kx = 286 the frame is full height; right of kx + 40 it is the band 72 .. 144.
    EXPECT_TRUE (lineNear (image, 240, 47, cyanish));
    EXPECT_TRUE (lineNear (image, 240, 179, cyanish));
    EXPECT_TRUE (near (image.getPixelAt (460, 47), qm::kBg));
    EXPECT_TRUE (near (image.getPixelAt (460, 179), qm::kBg));
    EXPECT_TRUE (lineNear (image, 460, 72, cyanish));
    EXPECT_TRUE (lineNear (image, 460, 144, cyanish));
}

//==============================================================================
TEST_F (PaintFixture, StripTicksSitAtFiveTenAndFifteen)
{
    // A value of 0 keeps the bar empty, so the dark scale lines can be compared with the plain
    // panel.
    auto editor = makeStripEditor (0.0f, 5.0f);
    const auto b = editor->meters[0].bounds;
    // On 128 pixels the steps of 5 fall on whole rows: 32, 64 and 96 above the bottom.
    ASSERT_EQ (b.getHeight(), 128);
    const auto image = render (*editor);

    auto creamish = [] (juce::Colour c) { return c.getRed() > qm::kBg.getRed() + 40; };
    for (float v : {5.0f, 10.0f, 15.0f})
    {
        const int ty = b.getBottom() - (int) (v / 20.0f * (float) b.getHeight());
        EXPECT_TRUE (lineNear (image, b.getX() - 3, ty, creamish)) << v;
        // lineNear() covers rows ty - 1 and ty, so ty - 4 and ty + 3 are both three rows away from
        // the tick.
        EXPECT_FALSE (creamish (image.getPixelAt (b.getX() - 3, ty - 4))) << v;
        EXPECT_FALSE (creamish (image.getPixelAt (b.getX() - 3, ty + 3))) << v;
        // The dark scale line across the empty bar.
        EXPECT_LT (image.getPixelAt (b.getCentreX(), ty).getBrightness(), qm::kPanel.getBrightness()) << v;
    }

    // Nothing at 20, the top of the bar.
    EXPECT_FALSE (creamish (image.getPixelAt (b.getX() - 3, b.getY())));
    EXPECT_FALSE (creamish (image.getPixelAt (b.getX() - 3, b.getY() - 1)));
}

struct BarCase
{
    float value;
    bool fromTop;
    float filledFraction; // of the bar height, from the bottom (or the top when fromTop)
};

class StripBar : public PaintFixture, public ::testing::WithParamInterface<BarCase>
{
};

TEST_P (StripBar, HeightFollowsTheValue)
{
    const auto& c = GetParam();
    auto editor = makeStripEditor (c.value, 0.0f, c.fromTop);
    const auto b = editor->meters[0].bounds;
    const auto image = render (*editor);
    // On the 128-pixel bar a fraction of 0.5 gives 64 filled pixels and 0.25 gives 32. at() counts
    // from the edge where the filling starts, 0 being the first pixel inside the bar.
    const int filled = (int) (c.filledFraction * (float) b.getHeight());
    const int x = b.getCentreX();

    auto at = [&] (int fromEdge)
    { return image.getPixelAt (x, c.fromTop ? b.getY() + fromEdge : b.getBottom() - 1 - fromEdge); };

    // An empty bar has no filled pixel to look at; filled - 3 would lie outside it.
    if (filled > 4)
    {
        EXPECT_TRUE (near (at (filled - 3), qm::kCyan));
    }
    // A full bar has no empty part, and filled + 2 would lie past its far end. For levels in
    // between both checks run and pin the edge to a few pixels.
    if (filled < b.getHeight() - 4)
    {
        EXPECT_TRUE (near (at (filled + 2), qm::kPanel));
    }
}

// The last two values lie off the 0 to 20 scale: -5 must count as empty and 30 as full.
INSTANTIATE_TEST_SUITE_P (Values,
                          StripBar,
                          ::testing::Values (BarCase{10.0f, false, 0.5f},
                                             BarCase{10.0f, true, 0.5f},
                                             BarCase{5.0f, false, 0.25f},
                                             BarCase{0.0f, false, 0.0f},
                                             BarCase{-5.0f, false, 0.0f},
                                             BarCase{30.0f, false, 1.0f}));

struct BuiltInCase
{
    bool fromBottom;
};

class BuiltInBar : public PaintFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P (BuiltInBar, HalfRangeFillsHalfTheBar)
{
    const bool fromBottom = GetParam();
    auto editor = makeEditor ({"gain"});
    editor->meterFromBottom = fromBottom;
    // Set directly, because a tick would pull it toward the meter source, which returns 0. The
    // full scale is 20, so 10 is half.
    editor->meterLevel = 10.0f;
    const auto b = editor->meterBounds;
    ASSERT_GT (b.getHeight(), 40);
    const auto image = render (*editor);

    const int mid = b.getY() + b.getHeight() / 2;
    const auto upper = image.getPixelAt (b.getCentreX(), mid - 5);
    const auto lower = image.getPixelAt (b.getCentreX(), mid + 5);
    // With meterFromBottom off the bar hangs from the top and the upper sample is lit; with it on
    // the two samples swap.
    EXPECT_TRUE (near (fromBottom ? lower : upper, qm::kCyan));
    EXPECT_TRUE (near (fromBottom ? upper : lower, qm::kPanel));
}

INSTANTIATE_TEST_SUITE_P (Directions, BuiltInBar, ::testing::Values (false, true));

TEST_F (PaintFixture, NegativeBipolarLevelHangsOrangeBelowTheCentre)
{
    auto editor = makeEditor ({"gain"});
    editor->meterBipolarRange = [] { return 10.0f; };
    // The range of 10 applies to each side of the centre, so -5 fills half of the lower half, a
    // quarter of the whole bar.
    editor->meterLevel = -5.0f;
    const auto b = editor->meterBounds;
    const auto image = render (*editor);

    const int centre = b.getY() + b.getHeight() / 2;
    const int quarter = b.getHeight() / 4;
    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), centre + quarter - 3), qm::kOrange));
    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), centre + quarter + 3), qm::kPanel));
    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), centre - 5), qm::kPanel));
}

//==============================================================================
TEST_F (PaintFixture, BackdropDrawsOverTheFillWithTheLocalBounds)
{
    auto editor = makeEditor ({"gain"});
    // Moves the editor off the origin, so that its bounds in the parent, starting at (30, 40),
    // cannot pass for the local ones, which start at (0, 0).
    editor->setTopLeftPosition (30, 40);
    juce::Rectangle<int> seen;
    editor->backdropPainter = [&seen] (juce::Graphics& g, juce::Rectangle<int> area)
    {
        seen = area;
        g.setColour (juce::Colours::red);
        g.fillRect (area);
    };
    const auto image = render (*editor);
    EXPECT_EQ (seen, editor->getLocalBounds());
    // This pixel would show the background if the editor filled it after calling the painter.
    EXPECT_TRUE (near (image.getPixelAt (2, 2), juce::Colours::red));
}

TEST_F (PaintFixture, CustomViewHidesHeadingsAndPaintsLast)
{
    auto editor = makeEditor ({"#Dyn", "gain", "drive", "level"});
    editor->customView = true;
    juce::Rectangle<int> seen;
    editor->customPainter = [&seen] (juce::Graphics&, juce::Rectangle<int> area) { seen = area; };
    const auto image = render (*editor);

    EXPECT_EQ (seen, editor->ringArea);
    // In the normal view the heading rule crosses this pixel. The custom painter draws nothing, so
    // plain background here means that the heading was left out.
    EXPECT_TRUE (near (image.getPixelAt (400, 71), qm::kBg));
}

TEST_F (PaintFixture, PaintRecordsTheLatencyItShows)
{
    auto editor = makeEditor ({"gain"});
    processor.setLatencySamples (480);
    render (*editor);
    // The timer compares this record with the processor's latency to decide whether the header
    // needs a repaint.
    EXPECT_EQ (editor->shownLatency, 480);
}

//==============================================================================
namespace
{
    // The wide tolerance of 24 lets the blended edge pixels of an arc count as well. The right and
    // bottom edges of the area are exclusive.
    int countOrange (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += near (image.getPixelAt (x, y), qm::kOrange, 24) ? 1 : 0;
        return n;
    }
} // namespace

TEST_F (PaintFixture, EndArcOverlayDrawsOrangeAroundItsKnobOnly)
{
    auto editor = makeEditor ({"gain", "drive"});
    const auto gainArea = editor->controls[0]->slider->getBounds();
    const auto driveArea = editor->controls[1]->slider->getBounds();
    // Without an overlay the knob shows no orange, so what is counted later comes from the arc.
    EXPECT_EQ (countOrange (render (*editor), gainArea), 0);

    // The third value is the full scale, so a source of 6 gives a level of 6 / 6 = 1.
    editor->endArcOverlays.push_back ({"gain", [] { return 6.0f; }, 6.0f, 0.0f});
    // No control has this id, so the overlay finds no knob and its level stays 0.
    editor->endArcOverlays.push_back ({"nope", [] { return 6.0f; }, 6.0f, 0.0f});
    const auto image = render (*editor);

    EXPECT_GT (countOrange (image, gainArea), 50);
    EXPECT_EQ (countOrange (image, driveArea), 0);
    EXPECT_FLOAT_EQ (editor->endArcOverlays[0].level, 1.0f);
    EXPECT_FLOAT_EQ (editor->endArcOverlays[1].level, 0.0f);
}

TEST_F (PaintFixture, OverlayLevelsAdvanceOncePerPaintOfAVisibleKnob)
{
    auto editor = makeEditor ({"gain"});
    float source = 0.5f;
    editor->ringOverlays.push_back ({"gain", [&source] { return source; }, 0.0f});
    editor->startArcOverlays.push_back ({"gain", [] { return 20.0f; }, 0.0f});

    render (*editor);
    // A rising level is taken over in a single paint.
    EXPECT_FLOAT_EQ (editor->ringOverlays[0].level, 0.5f);
    EXPECT_FLOAT_EQ (editor->startArcOverlays[0].level, 1.0f);

    source = 0.0f;
    editor->startArcOverlays[0].source = [] { return 0.0f; };
    render (*editor);
    // Falling levels move slowly: in one paint the ring keeps 85 percent of 0.5, and the start arc
    // goes from 1 to 0.98.
    EXPECT_FLOAT_EQ (editor->ringOverlays[0].level, 0.425f);
    EXPECT_FLOAT_EQ (editor->startArcOverlays[0].level, 0.98f);

    editor->controls[0]->slider->setVisible (false);
    render (*editor);
    // The source is still 0, so another step would have lowered the level. A hidden knob therefore
    // stops its overlay.
    EXPECT_FLOAT_EQ (editor->ringOverlays[0].level, 0.425f);

    editor->controls[0]->slider->setVisible (true);
    editor->customView = true;
    render (*editor);
    // The slider is visible again, but the custom view holds the level still just the same.
    EXPECT_FLOAT_EQ (editor->ringOverlays[0].level, 0.425f);
}

TEST_F (PaintFixture, StripWithoutValueOrWithTinyTickStepStillPaints)
{
    // A step too small to advance the scale must not hang the paint; a missing value reads as the bottom.
    auto editor = makeStripEditor (0.0f, 1.0e-7f);
    // From 2.0 on, neighbouring floats are more than 2e-7 apart, so adding 1e-7 leaves the value
    // as it was and a plain loop up to 20 would not end.
    editor->meters[0].value = nullptr;
    editor->meters[0].handle = [] { return 10.0f; };
    const auto b = editor->meters[0].bounds;
    const auto image = render (*editor);

    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), b.getY() + b.getHeight() / 4), qm::kPanel));
    // The handle (orange on a strip with ticks) is still drawn after the scale.
    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), b.getY() + b.getHeight() / 2), qm::kOrange, 24));
}

TEST_F (PaintFixture, DegenerateStripRangeDrawsNoBar)
{
    auto editor = makeStripEditor (5.0f, 5.0f);
    // Equal limits make the span 0, which a fraction of the range would be divided by. The value 5
    // is above both limits, yet the bar must stay empty.
    editor->meters[0].minValue = 3.0f;
    editor->meters[0].maxValue = 3.0f;
    const auto b = editor->meters[0].bounds;
    const auto image = render (*editor);
    EXPECT_TRUE (near (image.getPixelAt (b.getCentreX(), b.getY() + b.getHeight() / 2), qm::kPanel));
}

//==============================================================================
namespace
{
    void savePng (const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File (QM_TEST_BINARY_DIR).getChildFile (name);
        // FileOutputStream appends to a file that exists, so the old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
} // namespace

TEST_F (PaintFixture, CompressorLayoutRendersWithAndWithoutNeon)
{
    BusCompProcessor compressor;
    compressor.bandGainReductionDb[0] = 4.0f;
    compressor.bandGainReductionDb[1] = 9.0f;
    compressor.bandGainReductionDb[2] = 15.0f;

    for (const bool neon : {false, true})
    {
        if (neon)
            ::setenv ("QM_NEON", "1", 1);
        // The variable has to be set while the editor is constructed, and it is removed right
        // after so that it does not reach later code.
        auto editor = BusCompEditor::createGridEditor (compressor);
        ::unsetenv ("QM_NEON");

        ASSERT_EQ (editor->getWidth(), 938);
        ASSERT_EQ (editor->getHeight(), 308);
        EXPECT_EQ ((bool) editor->backdropPainter, neon);

        // Applies the enable rules once. Auto release is on by default, so the release knob is
        // disabled afterwards, as checked below.
        editor->timerCallback();
        const auto image = render (*editor);
        savePng (image, neon ? "editor-compressor-neon.png" : "editor-compressor.png");

        // The three band bars rise to their values.
        for (size_t b = 0; b < 3; ++b)
        {
            const auto& bounds = editor->meters[b].bounds;
            const float value = compressor.bandGainReductionDb[b].load();
            // The bars are 308 - 48 - 44 = 216 pixels tall, so 4, 9 and 15 dB reach 43, 97 and 162
            // pixels above the bottom.
            const int top = bounds.getBottom() - (int) (value / 20.0f * (float) bounds.getHeight());
            EXPECT_TRUE (near (image.getPixelAt (bounds.getCentreX() + 6, top + 4), qm::kCyan, 8)) << b;
        }
        EXPECT_EQ (editor->minis.size(), 1u);
        for (auto* control : editor->controls)
            if (control->paramID == ParameterModel::ID::release)
            {
                EXPECT_FALSE (control->slider->isEnabled());
            }
    }
}
