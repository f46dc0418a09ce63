/*
 * Paints buttons, combo boxes and rotary knobs in place of JUCE's stock drawing. The constructor
 * fills the colour table, and the draw methods read it back through the component being painted,
 * so a colour set on one component wins over the default set here. A button's body and text arrive
 * as separate JUCE callbacks, and each checks the button's properties for its own special style.
 * The knob's body and cap use fixed shades instead of table entries. No state is kept between
 * calls: geometry is worked out afresh from the current size.
 */
#include "qm/Look.h"

namespace qm
{
    namespace
    {
        // These knob shades are not in the colour table, so setColour on a slider cannot change
        // them.
        const juce::Colour kBodyTop{0xFF4A546C};
        const juce::Colour kBodyBottom{0xFF07090D};
        const juce::Colour kCapLight{0xFF353D52};
        const juce::Colour kCapMid{0xFF1C2130};
        const juce::Colour kCapDark{0xFF10131C};

        // The ring radius in drawRotarySlider is inset by 3, which is half this thickness plus
        // half a pixel. A thicker ring needs a larger inset there to stay inside its area.
        constexpr float kRingThickness = 5.0f;

        // Angles are radians clockwise from twelve o'clock, as JUCE's rotary angles are, so slider
        // angles go straight in. The rounded ends reach half the thickness beyond from and to.
        void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float thickness)
        {
            juce::Path arc;
            arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
            g.strokePath (
                arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        // Butt ends stop exactly at the given angles, unlike the rounded ends of strokeArc.
        void strokeThinArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to)
        {
            juce::Path arc;
            arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
            g.strokePath (arc, juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    } // namespace

    Look::Look()
    {
        setColour (juce::Slider::textBoxTextColourId, kCream);
        setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        setColour (juce::Label::textColourId, kCream);
        setColour (juce::ComboBox::backgroundColourId, kPanel);
        setColour (juce::ComboBox::textColourId, kCream);
        // Push buttons share this half-transparent outline, because drawButtonBackground looks up
        // the same id.
        setColour (juce::ComboBox::outlineColourId, withAlphaByte (kCyan, 0x80));
        setColour (juce::ComboBox::arrowColourId, kCyan);
        setColour (juce::PopupMenu::backgroundColourId, kPanel);
        setColour (juce::PopupMenu::textColourId, kCream);
        setColour (juce::PopupMenu::highlightedBackgroundColourId, withAlphaByte (kCyan, 0x4C));
        setColour (juce::TextButton::buttonColourId, kPanel);
        setColour (juce::TextButton::buttonOnColourId, kCyan);
        setColour (juce::TextButton::textColourOffId, kCream);
        // Lit buttons have a bright cyan body, so their text switches from cream to the dark
        // background colour.
        setColour (juce::TextButton::textColourOnId, kBg);
        setColour (juce::ComboBox::buttonColourId, kPanel);
    }

    Look::~Look() = default;

    //==============================================================================
    void Look::drawButtonBackground (juce::Graphics& g,
                                     juce::Button& button,
                                     const juce::Colour& backgroundColour,
                                     bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
    {
        const auto width = (float) button.getWidth();
        const auto height = (float) button.getHeight();
        const auto on = button.getToggleState();
        // Brightening and darkening keep the alpha, so halving it here also dims every shade
        // derived from base. Shadow and outline keep their strength.
        const auto base = backgroundColour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

        // Only the presence of the property counts: a "qmFlat" set to false still selects this
        // style.
        if (button.getProperties().contains ("qmFlat"))
        {
            // The outline straddles the edge of r, so the 0.75 inset keeps its outer half within
            // the button. The clamps stop tiny buttons from giving negative sizes.
            const juce::Rectangle<float> r (
                0.75f, 0.75f, juce::jmax (0.0f, width - 1.5f), juce::jmax (0.0f, height - 1.5f));
            const auto fill = shouldDrawButtonAsDown          ? base.brighter (0.12f)
                              : shouldDrawButtonAsHighlighted ? base.brighter (0.06f)
                                                              : base;
            g.setColour (fill);
            g.fillRoundedRectangle (r, 6.0f);
            g.setColour (on ? withAlphaByte (juce::Colours::white, 0x59) : withAlphaByte (kCream, 0x52));
            g.drawRoundedRectangle (r, 6.0f, 0.7f);
            return;
        }

        // The height gives up two pixels, not one, to leave room for the shadow one pixel lower.
        // In a button 30 high the body runs from 0.5 to 28.5 and the shadow from 1.5 to 29.5.
        auto r = juce::Rectangle<float> (
            0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, juce::jmax (0.0f, height - 1.0f) - 1.0f));

        // setY moves the body without changing its height, so a pressed button drops half a pixel.
        // It also loses its shadow and top highlight below.
        if (shouldDrawButtonAsDown)
            r.setY (1.0f);

        // Limits the radius to half the body height on low buttons: a button 10 high has a body of
        // 8 and corners of 4.
        const auto corner = juce::jmin (6.0f, r.getHeight() / 2.0f);
        const auto face = (shouldDrawButtonAsHighlighted && ! shouldDrawButtonAsDown) ? base.brighter (0.08f) : base;

        if (! shouldDrawButtonAsDown)
        {
            g.setColour (withAlphaByte (juce::Colours::black, 0x61));
            g.fillRoundedRectangle (r.withPosition (0.5f, 1.5f), corner);
        }

        auto top = on ? face.brighter (0.14f) : face.brighter (0.13f);
        auto bottom = on ? face.darker (0.14f) : face.darker (0.2f);

        // Pressed buttons look pushed in: the light comes from below.
        if (shouldDrawButtonAsDown)
            std::swap (top, bottom);

        g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
        g.fillRoundedRectangle (r, corner);

        if (! shouldDrawButtonAsDown)
        {
            // A thin highlight along the top edge only.
            juce::Graphics::ScopedSaveState state (g);
            // The full outline is stroked but clipped to a strip at the top. The saved state must
            // end with this block, or the final outline would be clipped to the same strip.
            g.reduceClipRegion (r.withHeight (juce::jmax (2.0f, corner)).toNearestInt());
            g.setColour (withAlphaByte (juce::Colours::white, on ? 0x38 : 0x12));
            g.drawRoundedRectangle (r.reduced (0.6f), corner, 1.0f);
        }

        const auto outline = button.findColour (juce::ComboBox::outlineColourId);
        // A lit button gets a fully transparent outline. The cast selects the 8-bit overload of
        // withAlpha, since a plain 0 would be ambiguous with the float one.
        g.setColour (on ? outline.withAlpha ((juce::uint8) 0) : outline);
        g.drawRoundedRectangle (r, corner, 1.0f);
    }

    void Look::drawButtonText (juce::Graphics& g,
                               juce::TextButton& button,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown)
    {
        // As with "qmFlat", the property's value is ignored. Buttons without it keep JUCE's
        // standard text drawing.
        if (! button.getProperties().contains ("qmPower"))
        {
            LookAndFeel_V4::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
            return;
        }

        const auto w = (float) button.getWidth();
        const auto h = (float) button.getHeight();
        const auto on = button.getToggleState();

        // The symbol keeps 5 pixels free above and below until it reaches its limit of 13. A
        // button 24 high gives d = 13, pr = 6.5 and pcx = 15.5, so the ring spans 9 to 22 across.
        const auto d = juce::jmin (13.0f, h - 10.0f);
        const auto pr = d / 2.0f;
        const auto pcx = 9.0f + pr;
        const auto pcy = h / 2.0f + 0.5f;

        g.setColour (on ? juce::Colours::white : kCyan);

        // The power symbol: a circle open at the top, and the stem through the gap.
        juce::Path ring;
        // Angle 0 is the top, so starting at 0.62 and ending 0.62 short of a full turn leaves a
        // gap of 1.24 radians, about 71 degrees, centred there.
        ring.addCentredArc (pcx, pcy, pr, pr, 0.0f, 0.62f, juce::MathConstants<float>::twoPi - 0.62f, true);
        g.strokePath (ring, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.drawLine (pcx, pcy - pr - 1.5f, pcx, pcy - 0.5f, 1.6f);

        g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
        g.setFont (getTextButtonFont (button, button.getHeight()));

        // The symbol ends at 9 + d, so the text area starts 3 pixels after it and stops 5 short of
        // the right edge. A button 100 by 24 centres its text between 25 and 95.
        const auto textX = d + 12.0f;
        g.drawText (button.getButtonText(),
                    juce::Rectangle<float> (textX, 0.0f, juce::jmax (0.0f, juce::jmax (0.0f, w - textX) - 5.0f), h),
                    juce::Justification::centred,
                    true);
    }

    // The unnamed parameters are the pressed state and JUCE's arrow button rectangle. Neither is
    // used: the arrow is placed from the width and height alone.
    void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
    {
        const auto w = (float) width;
        const auto h = (float) height;
        const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f));

        g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
        g.fillRoundedRectangle (r, 5.0f);
        g.setColour (box.findColour (juce::ComboBox::outlineColourId));
        g.drawRoundedRectangle (r, 5.0f, 0.7f);

        juce::Path chevron;
        // The chevron is 8 wide and 4 high, centred 15 pixels from the right edge. A box 100 by 24
        // puts its points at (81, 10), (85, 14) and (89, 10).
        chevron.startNewSubPath (w - 19.0f, h / 2.0f - 2.0f);
        chevron.lineTo (w - 15.0f, h / 2.0f + 2.0f);
        chevron.lineTo (w - 11.0f, h / 2.0f - 2.0f);

        // The alpha is replaced, not multiplied, so any transparency in the arrow colour itself is
        // lost: 90 percent when enabled, 20 when disabled.
        g.setColour (withAlphaByte (box.findColour (juce::ComboBox::arrowColourId), box.isEnabled() ? 0xE6 : 0x33));
        g.strokePath (chevron,
                      juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Layers are painted back to front: shadow, ring, body, cap, edge arcs, pointer. Each later
    // layer covers part of the earlier ones, so the order matters.
    void Look::drawRotarySlider (juce::Graphics& g,
                                 int x,
                                 int y,
                                 int width,
                                 int height,
                                 float sliderPosProportional,
                                 float rotaryStartAngle,
                                 float rotaryEndAngle,
                                 juce::Slider& slider)
    {
        const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (6.0f);
        const auto size = juce::jmin (juce::jmax (0.0f, area.getWidth()), juce::jmax (0.0f, area.getHeight()));
        const auto cx = area.getCentreX();
        const auto cy = area.getCentreY();

        // A knob of 80 by 80 leaves size = 68 after the margin, so R = 23 and ringR = 31. The ring
        // then covers radii 28.5 to 33.5, clear of the body. Sizes above 6 and up to 22 show the
        // ring without a body.
        const auto R = (size - 22.0f) / 2.0f;
        const auto ringR = size / 2.0f - 3.0f;
        // The value arc and the pointer both use this angle, which keeps them in step. Position
        // 0.5 gives the angle midway between start and end.
        const auto toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

        if (R > 0.0f)
        {
            const auto G = R + 8.0f;
            juce::ColourGradient shadow (withAlphaByte (juce::Colours::black, 0x99),
                                         cx,
                                         cy + 3.5f,
                                         juce::Colours::transparentBlack,
                                         cx,
                                         cy + 3.5f + G,
                                         true);
            // Holds the shadow dark until just inside the body's edge, then lets it fade out over
            // the rest. With R = 23 and G = 31 the stop sits at about 0.68; G exceeds R, so it
            // stays below 1.
            shadow.addColour (0.92 * R / G, withAlphaByte (juce::Colours::black, 0x73));
            g.setGradientFill (shadow);
            g.fillEllipse (cx - G, cy + 3.5f - G, 2.0f * G, 2.0f * G);
        }

        if (ringR > 0.0f)
        {
            // The whole track goes down first, and the value arc then covers it as far as toAngle.
            g.setColour (kPanel.brighter (0.25f));
            strokeArc (g, cx, cy, ringR, rotaryStartAngle, rotaryEndAngle, kRingThickness);

            // Only a colour set on the slider itself overrides the accent, never the look's default.
            const auto fillId = juce::Slider::rotarySliderFillColourId;
            g.setColour (slider.isColourSpecified (fillId) ? slider.findColour (fillId) : kCyan);
            strokeArc (g, cx, cy, ringR, rotaryStartAngle, toAngle, kRingThickness);
        }

        // Too small for a body: a gradient of zero extent has nothing sensible to draw.
        if (R <= 0.0f)
            return;

        g.setGradientFill (juce::ColourGradient (kBodyTop, cx, cy - R, kBodyBottom, cx, cy + R, false));
        g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

        // The rim takes 11 percent of the radius but at least 2 pixels, the minimum applying below
        // R of about 18. With R = 23 it is 2.53, leaving a cap radius of 20.47. At R of 2 or less
        // no cap remains.
        const auto rim = juce::jmax (2.0f, 0.11f * R);
        const auto capD = juce::jmax (0.0f, 2.0f * R - 2.0f * rim);
        const auto capR = capD / 2.0f;

        if (capR <= 0.0f)
            return;

        // The radial gradient starts up and to the left of the centre, as if lit from there. Its
        // radius is the distance between the two points, about 1.84 * capR, so the far side of the
        // cap gets the darker shades.
        juce::ColourGradient cap (
            kCapLight, cx - 0.4f * capR, cy - 0.55f * capR, kCapDark, cx + 0.5f * capR, cy + 1.05f * capR, true);
        cap.addColour (0.55, kCapMid);
        g.setGradientFill (cap);
        g.fillEllipse (cx - R + rim, cy - R + rim, capD, capD);

        // Insetting by 0.8 keeps the 1.2 wide edge arcs inside the cap.
        const auto hR = capR - 0.8f;

        if (hR > 0.0f)
        {
            g.setColour (withAlphaByte (juce::Colours::white, 0x29));
            strokeThinArc (g, cx, cy, hR, -1.25f, 1.25f);
            g.setColour (withAlphaByte (juce::Colours::black, 0x59));
            // These angles lie 1.1 radians either side of pi, which centres the dark arc on the
            // bottom, opposite the light one.
            strokeThinArc (g, cx, cy, hR, 2.041592597961426f, 4.241592884063721f);
        }

        const auto L = 0.5f * capR;
        // The pointer is built around the origin, pointing up, so it must be rotated before it is
        // moved to the knob's centre.
        const auto toKnob = juce::AffineTransform::rotation (toAngle).translated (cx, cy);

        juce::Path pointerShadow;
        // Reaches one pixel beyond the pointer at both ends and 1.1 on either side, leaving a dark
        // border around it.
        pointerShadow.addRoundedRectangle (-2.6f, 2.0f - capR, 5.2f, 2.0f + L, 2.6f);
        g.setColour (withAlphaByte (juce::Colours::black, 0x73));
        g.fillPath (pointerShadow, toKnob);

        juce::Path pointer;
        // Negative y is up, so the pointer starts 3 pixels inside the cap's edge and runs half the
        // cap radius towards the centre.
        pointer.addRoundedRectangle (-1.5f, 3.0f - capR, 3.0f, L, 1.5f);
        g.setColour (kCream);
        g.fillPath (pointer, toKnob);
    }
} // namespace qm
