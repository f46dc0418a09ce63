#include "qm/Look.h"
#include "qm/Palette.h"

#include "ImageChecks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    using namespace imagechecks;

    /** A component painted over an opaque background, the way it sits in an editor. */
    juce::Image render (juce::Component& c, juce::Colour background = qm::kBg)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (background);
        c.paintEntireComponent (g, true);
        return image;
    }

    struct LookFixture : ::testing::Test
    {
        qm::Look look;
    };

    //==============================================================================
    /** A 100 x 100 knob half way round, from 7 o'clock to 5 o'clock. */
    struct KnobFixture : LookFixture
    {
        juce::Slider knob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};

        // Area (6, 6, 88, 88): the ring of radius 41 and a body of radius 33 around (50, 50).
        static constexpr float kCentre = 50.0f;
        static constexpr float kRingRadius = 41.0f;

        KnobFixture()
        {
            knob.setLookAndFeel (&look);
            knob.setRotaryParameters (
                juce::MathConstants<float>::pi * 1.2f, juce::MathConstants<float>::pi * 2.8f, true);
            knob.setRange (0.0, 1.0);
            knob.setValue (0.5, juce::dontSendNotification);
            knob.setBounds (0, 0, 100, 100);
        }

        ~KnobFixture() override { knob.setLookAndFeel (nullptr); }

        /** The pixel under the ring at angle (clockwise from 12 o'clock). */
        static juce::Point<int> onRing (float angle)
        {
            return {(int) std::floor (kCentre + kRingRadius * std::sin (angle)),
                    (int) std::floor (kCentre - kRingRadius * std::cos (angle))};
        }
    };
} // namespace

//==============================================================================
TEST_F (LookFixture, ColourTableUsesThePalette)
{
    struct Case
    {
        int id;
        juce::Colour colour;
    };

    const Case cases[] = {
        {juce::Slider::textBoxTextColourId, qm::kCream},
        {juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack},
        {juce::Label::textColourId, qm::kCream},
        {juce::ComboBox::backgroundColourId, qm::kPanel},
        {juce::ComboBox::textColourId, qm::kCream},
        {juce::ComboBox::outlineColourId, juce::Colour (0x8019F0D8)},
        {juce::ComboBox::arrowColourId, qm::kCyan},
        {juce::PopupMenu::backgroundColourId, qm::kPanel},
        {juce::PopupMenu::textColourId, qm::kCream},
        {juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x4C19F0D8)},
        {juce::TextButton::buttonColourId, qm::kPanel},
        {juce::TextButton::buttonOnColourId, qm::kCyan},
        {juce::TextButton::textColourOffId, qm::kCream},
        {juce::TextButton::textColourOnId, qm::kBg},
        {juce::ComboBox::buttonColourId, qm::kPanel},
    };

    for (const auto& c : cases)
        EXPECT_EQ (look.findColour (c.id), c.colour) << std::hex << c.id;
}

TEST (Palette, ValuesAndAlphaReplacement)
{
    EXPECT_EQ (qm::kBg.getARGB(), 0xFF10131Cu);
    EXPECT_EQ (qm::kPanel.getARGB(), 0xFF181D2Au);
    EXPECT_EQ (qm::kCyan.getARGB(), 0xFF19F0D8u);
    EXPECT_EQ ((int) qm::kCream.getARGB(), -529198);
    EXPECT_EQ (qm::kBlue.getARGB(), 0xFF3D8BFFu);
    EXPECT_EQ (qm::kOrange.getARGB(), 0xFFFF9F43u);
    EXPECT_EQ (qm::withAlphaByte (qm::kCyan, 0x40).getARGB(), 0x4019F0D8u);
    EXPECT_EQ (qm::withAlphaByte (juce::Colour (0x12345678), 0xFF).getARGB(), 0xFF345678u);
}

//==============================================================================
TEST_F (KnobFixture, ValueArcIsCyanUpToTheValueThenTrack)
{
    const auto image = render (knob);
    const auto pi = juce::MathConstants<float>::pi;
    keepForInspection (image, "knob-half", 4);

    // 9 o'clock lies inside the value (7 o'clock to 12), 3 o'clock beyond it.
    EXPECT_TRUE (isColour (image.getPixelAt (onRing (1.5f * pi).x, onRing (1.5f * pi).y), qm::kCyan, 3));
    EXPECT_TRUE (
        isColour (image.getPixelAt (onRing (2.5f * pi).x, onRing (2.5f * pi).y), qm::kPanel.brighter (0.25f), 3));
}

TEST_F (KnobFixture, ValueArcIgnoresTheLooksFillButHonoursTheSlidersOwn)
{
    const auto at = onRing (1.5f * juce::MathConstants<float>::pi);

    look.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    EXPECT_TRUE (isColour (render (knob).getPixelAt (at.x, at.y), qm::kCyan, 3));

    knob.setColour (juce::Slider::rotarySliderFillColourId, qm::kOrange);
    EXPECT_TRUE (isColour (render (knob).getPixelAt (at.x, at.y), qm::kOrange, 3));
}

TEST_F (KnobFixture, ValueArcFollowsTheValue)
{
    knob.setValue (1.0, juce::dontSendNotification);
    const auto full = render (knob);
    const auto right = onRing (2.5f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (isColour (full.getPixelAt (right.x, right.y), qm::kCyan, 3));

    knob.setValue (0.0, juce::dontSendNotification);
    const auto empty = render (knob);
    const auto left = onRing (1.5f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (isColour (empty.getPixelAt (left.x, left.y), qm::kPanel.brighter (0.25f), 3));
}

TEST_F (KnobFixture, PointerAndBody)
{
    const auto image = render (knob);

    // Pointer straight up at half value: x 48.5..51.5, y about 23.6..38.3.
    EXPECT_TRUE (isColour (image.getPixelAt (49, 30), qm::kCream, 3));
    EXPECT_TRUE (isColour (image.getPixelAt (50, 30), qm::kCream, 3));

    // Body ring between the cap (radius 29.4) and the body edge (33), at 9 o'clock: the
    // vertical gradient half way between its two ends.
    const auto expected =
        juce::Colour (0xFF4A546C).interpolatedWith (juce::Colour (0xFF07090D), (50.5f - 17.0f) / 66.0f);
    EXPECT_TRUE (isColour (image.getPixelAt (18, 50), expected, 4));

    // The pointer turns with the value.
    knob.setValue (1.0, juce::dontSendNotification);
    EXPECT_FALSE (isColour (render (knob).getPixelAt (49, 30), qm::kCream, 40));
}

TEST_F (KnobFixture, TinyKnobDrawsOnlyTheRing)
{
    knob.setBounds (0, 0, 30, 30);
    const auto image = render (knob);

    // Area 18 x 18: no room for a body, so the centre stays the background.
    EXPECT_TRUE (isColour (image.getPixelAt (15, 15), qm::kBg, 0));
    EXPECT_TRUE (isColour (image.getPixelAt (9, 15), qm::kCyan, 60));
}

//==============================================================================
namespace
{
    struct ButtonFixture : LookFixture
    {
        juce::TextButton button{"Go"};

        ButtonFixture()
        {
            button.setLookAndFeel (&look);
            button.setBounds (0, 0, 80, 24);
        }

        ~ButtonFixture() override { button.setLookAndFeel (nullptr); }

        juce::Colour edge() { return render (button).getPixelAt (0, 12); }
    };
} // namespace

TEST_F (ButtonFixture, UnlitButtonHasItsOutlineLitButtonHasNone)
{
    // An outline colour set on the button itself is the one drawn.
    button.setColour (juce::ComboBox::outlineColourId, juce::Colours::red);

    const auto unlit = edge();
    keepForInspection (render (button), "button-unlit-red-outline", 6);
    EXPECT_GT (unlit.getRed(), 0xB0) << unlit.toDisplayString (true);

    button.setToggleState (true, juce::dontSendNotification);
    const auto lit = edge();
    keepForInspection (render (button), "button-lit", 6);
    EXPECT_LT (lit.getRed(), 0x30) << lit.toDisplayString (true);
}

TEST_F (ButtonFixture, DefaultOutlineIsHalfCyan)
{
    // Left edge: half the body, then the outline at full coverage on top.
    const auto image = render (button);
    const auto body = image.getPixelAt (3, 12);
    const auto expected = qm::kBg.interpolatedWith (body, 0.5f).overlaidWith (qm::withAlphaByte (qm::kCyan, 0x80));
    EXPECT_TRUE (isColour (image.getPixelAt (0, 12), expected, 24));
}

TEST_F (ButtonFixture, FaceIsAVerticalGradientReversedWhenDown)
{
    struct Case
    {
        bool on, down;
        float topBrighter, bottomDarker;
    };

    const Case cases[] = {
        {false, false, 0.13f, 0.2f},
        {true, false, 0.14f, 0.14f},
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto face =
            button.findColour (c.on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

        // Rows just inside the top and bottom edges: gradient from y 0.5 to 22.5.
        const auto image = render (button);
        const auto topExpected =
            face.brighter (c.topBrighter).interpolatedWith (face.darker (c.bottomDarker), 2.0f / 22.0f);
        const auto bottomExpected =
            face.brighter (c.topBrighter).interpolatedWith (face.darker (c.bottomDarker), 20.0f / 22.0f);
        EXPECT_TRUE (isColour (image.getPixelAt (40, 2), topExpected, 4)) << c.on;
        EXPECT_TRUE (isColour (image.getPixelAt (40, 20), bottomExpected, 4)) << c.on;
    }
}

TEST_F (ButtonFixture, PressedButtonSwapsTheGradient)
{
    const auto up = render (button);

    // Press it for real, so the button draws itself in its down state.
    button.setState (juce::Button::buttonDown);
    const auto down = render (button);

    EXPECT_GT (up.getPixelAt (40, 3).getBrightness(), up.getPixelAt (40, 20).getBrightness());
    EXPECT_LT (down.getPixelAt (40, 3).getBrightness(), down.getPixelAt (40, 20).getBrightness());
}

TEST_F (ButtonFixture, DisabledButtonHalvesItsBackgroundAlpha)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::white);

    const auto enabled = render (button, juce::Colours::black).getPixelAt (40, 12);
    button.setEnabled (false);
    const auto disabled = render (button, juce::Colours::black).getPixelAt (40, 12);

    // Over black, half the alpha means half the brightness (text sits elsewhere).
    EXPECT_NEAR (disabled.getRed(), enabled.getRed() / 2, 3);
}

TEST_F (ButtonFixture, FlatButtonBrightensOnHoverAndPress)
{
    button.getProperties().set ("qmFlat", true);
    button.setColour (juce::TextButton::buttonColourId, qm::kPanel);

    struct Case
    {
        juce::Button::ButtonState state;
        juce::Colour fill;
    };

    const Case cases[] = {
        {juce::Button::buttonNormal, qm::kPanel},
        {juce::Button::buttonOver, qm::kPanel.brighter (0.06f)},
        {juce::Button::buttonDown, qm::kPanel.brighter (0.12f)},
    };

    for (const auto& c : cases)
    {
        button.setState (c.state);
        EXPECT_TRUE (isColour (render (button).getPixelAt (6, 3), c.fill, 1)) << (int) c.state;
    }
}

TEST_F (ButtonFixture, FlatOutlineTurnsFromCreamToWhiteWhenOn)
{
    button.getProperties().set ("qmFlat", true);
    button.setButtonText ({});
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);

    // Row 0 at mid width: the outline (y 0.4..1.1) over the black body and background.
    const auto off = render (button, juce::Colours::black).getPixelAt (40, 0);
    button.setToggleState (true, juce::dontSendNotification);
    const auto on = render (button, juce::Colours::black).getPixelAt (40, 0);

    // Cream has less blue than red; white has equal channels.
    EXPECT_GT (off.getRed() - off.getBlue(), 3) << off.toDisplayString (true);
    EXPECT_NEAR (on.getRed(), on.getBlue(), 1) << on.toDisplayString (true);
    EXPECT_GT (on.getRed(), 8);
}

//==============================================================================
namespace
{
    /** The editor's power switch: 24 pixels high, so the symbol sits on (15.5, 12.5) with radius 6.5. */
    struct PowerFixture : ButtonFixture
    {
        PowerFixture()
        {
            button.setButtonText ("Bypass");
            button.setClickingTogglesState (true);
            button.getProperties().set ("qmPower", true);
            button.setColour (juce::TextButton::buttonOnColourId, qm::kBlue);
        }
    };
} // namespace

TEST_F (PowerFixture, SymbolIsCyanWhenOffAndWhiteWhenOn)
{
    struct Case
    {
        bool flat, on;
        juce::Colour symbol;
    };

    const Case cases[] = {
        {true, false, qm::kCyan},
        {true, true, juce::Colours::white},
        {false, false, qm::kCyan},
        {false, true, juce::Colours::white},
    };

    for (const auto& c : cases)
    {
        if (c.flat)
            button.getProperties().set ("qmFlat", true);
        else
            button.getProperties().remove ("qmFlat");

        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = render (button);
        keepForInspection (
            image, juce::String ("power-") + (c.flat ? "flat-" : "standard-") + (c.on ? "on" : "off"), 6);

        // The stem at x 15.5 from y 4.5 to 12, and the ring at its 9 o'clock point (9, 12.5).
        EXPECT_TRUE (isColour (image.getPixelAt (15, 8), c.symbol, 3)) << c.flat << c.on;
        EXPECT_TRUE (isColour (image.getPixelAt (9, 12), c.symbol, 100)) << c.flat << c.on;

        // The gap at the top of the ring, beside the stem, shows the body.
        EXPECT_FALSE (isColour (image.getPixelAt (12, 6), c.symbol, 100)) << c.flat << c.on;
    }
}

TEST_F (PowerFixture, TextSitsRightOfTheSymbol)
{
    const auto image = render (button);

    // Text area from x 25 to 75: cream ink there, none between the symbol and the text.
    auto inkIn = [&image] (int fromX, int toX)
    {
        auto inked = 0;

        for (int x = fromX; x < toX; ++x)
            for (int y = 4; y < 20; ++y)
                inked += distance (image.getPixelAt (x, y), qm::kCream) < 60 ? 1 : 0;

        return inked;
    };

    EXPECT_GT (inkIn (25, 75), 10);
    EXPECT_EQ (inkIn (23, 25), 0);
}

//==============================================================================
namespace
{
    struct ComboFixture : LookFixture
    {
        juce::ComboBox box;

        ComboFixture()
        {
            box.setLookAndFeel (&look);
            box.addItemList ({"Classic", "Selective"}, 1);
            box.setSelectedId (2, juce::dontSendNotification);
            box.setBounds (0, 0, 120, 24);
        }

        ~ComboFixture() override { box.setLookAndFeel (nullptr); }
    };
} // namespace

TEST_F (ComboFixture, ChevronAlphaDependsOnEnablement)
{
    struct Case
    {
        bool enabled;
        juce::uint8 alpha;
    };

    const Case cases[] = {{true, 0xE6}, {false, 0x33}};

    for (const auto& c : cases)
    {
        box.setEnabled (c.enabled);

        // (102.5, 11.5) lies on the chevron's left leg, from (101, 10) to (105, 14).
        const auto expected = qm::kPanel.overlaidWith (qm::withAlphaByte (qm::kCyan, c.alpha));
        keepForInspection (render (box), c.enabled ? "combo-enabled" : "combo-disabled", 6);
        EXPECT_TRUE (isColour (render (box).getPixelAt (102, 11), expected, 4)) << c.enabled;
    }
}

TEST_F (ComboFixture, BodyAndOutline)
{
    const auto image = render (box);

    EXPECT_TRUE (isColour (image.getPixelAt (60, 20), qm::kPanel, 1));

    // Bottom edge at mid width: outline line 0.7 centred on y 23.25, over the half-covered body.
    const auto edge = image.getPixelAt (60, 23);
    EXPECT_GT (edge.getGreen(), qm::kPanel.getGreen() + 20) << edge.toDisplayString (true);

    // The arrow is drawn with the box's own colour when it has one.
    box.setColour (juce::ComboBox::arrowColourId, juce::Colours::red);
    EXPECT_TRUE (isColour (render (box).getPixelAt (102, 11), qm::kPanel.overlaidWith (juce::Colour (0xE6FF0000)), 4));
}
