/*
 * Draws the editor in three layers. paint() first copies a cached image holding the background,
 * logo, header, headings and group frames, then draws the live meters and the custom view over it.
 * paintOverChildren() adds the knob arcs once the child components are drawn. The cache is
 * rendered again when its key changes or resized() has dropped it. Meter strips are painted from
 * values read on the spot, while the arc levels are smoothed during painting, so their fall
 * depends on how often the editor repaints.
 */
#include "qm/Editor.h"

#include "qm/Palette.h"

#include <cmath>

namespace qm
{
    namespace
    {
        // Guards against a tick step too small to make progress or to be readable.
        constexpr int kMaxTicks = 200;

        juce::Font plainFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::plain)); }
        juce::Font boldFont (float height) { return juce::Font (juce::FontOptions (height, juce::Font::bold)); }

        void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification j)
        {
            g.drawText (text, area.toFloat(), j, true);
        }

        // nearbyint() follows the current rounding mode, by default halves to even: 2.5 gives 2
        // and 3.5 gives 4.
        int roundHalfEven (float value) { return (int) std::nearbyint (value); }

        /** Fraction along a value range; a degenerate range reads as its bottom. */
        float fractionOf (float value, float lo, float hi) { return hi != lo ? (value - lo) / (hi - lo) : 0.0f; }

        /** Scale ticks at step, 2 step, ... below span; fractionToY maps the fraction of span to a y. */
        template <typename FractionToY>
        void paintTicks (juce::Graphics& g,
                         juce::Rectangle<float> bar,
                         float step,
                         float span,
                         float labelOffset,
                         FractionToY fractionToY)
        {
            // The caller's font is put back at the end, because paintMeterStrip() draws its
            // caption and readout in the font that paint() selected.
            const auto keptFont = g.getCurrentFont();
            g.setFont (plainFont (9.5f));

            int count = 0;
            // Starts one step in and stops just short of span, so neither end of the bar gets a
            // tick. Step 20 on a span of 60 gives ticks at 20 and 40; with a label offset of -60
            // they read -40 and -20.
            for (float v = step; v < span - 0.01f && count < kMaxTicks; v += step, ++count)
            {
                const float ty = fractionToY (juce::jlimit (0.0f, 1.0f, v / span));

                g.setColour (withAlphaByte (juce::Colours::black, 0x73));
                g.fillRect (juce::Rectangle<float> (bar.getX(), ty - 0.5f, bar.getWidth(), 1.0f));

                g.setColour (withAlphaByte (kCream, 0x8C));
                g.fillRect (juce::Rectangle<float> (bar.getX() - 4.0f, ty - 0.5f, 3.0f, 1.0f));
                g.drawText (juce::String (juce::roundToInt (labelOffset + v)),
                            juce::Rectangle<float> (bar.getX() - 25.0f, ty - 6.0f, 19.0f, 12.0f),
                            juce::Justification::centredRight,
                            true);
            }

            g.setFont (keptFont);
        }

        /** Bar drawn from the centre line: orange below, cyan above. */
        void paintBipolar (juce::Graphics& g, juce::Rectangle<float> b, float n)
        {
            // n is a signed fraction of half the bar. On a bar 200 high, 0.5 fills the 50 pixels
            // above the centre and -0.5 the 50 below it; values beyond 1 either way are clamped.
            n = juce::jlimit (-1.0f, 1.0f, n);
            const float half = b.getHeight() / 2.0f;
            const float len = std::abs (n) * half;
            const float top = n >= 0.0f ? b.getY() + half - len : b.getY() + half;

            g.setColour (n < 0.0f ? kOrange : kCyan);
            g.fillRect (juce::Rectangle<float> (b.getX(), top, b.getWidth(), len));

            g.setColour (kCream);
            g.fillRect (juce::Rectangle<float> (b.getX() - 5.0f, b.getY() + half - 1.0f, b.getWidth() + 10.0f, 2.0f));
        }

        void strokeArc (juce::Graphics& g, float cx, float cy, float r, float from, float to, float thickness)
        {
            // Angles are in radians, clockwise from twelve o'clock, as JUCE uses for rotary
            // sliders. The rounded caps reach slightly past both ends.
            juce::Path arc;
            arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
            g.strokePath (
                arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        // Outline for a knob followed by buttons: full height around the knob, then an S-curve on
        // each side into a lower band around the buttons. It runs clockwise from the top left.
        // Only the corners and the band use the passed box; the bend and the band's height come
        // from the first control.
        juce::Path knobWithButtonsOutline (const Editor::Control& first, float x, float y, float w, float h)
        {
            const float r = x + w;
            const float b = y + h;
            // The grid starts at 190, so 286 puts the bend 8 pixels before the right edge of the
            // first cell.
            const float kx = (float) first.x + 286.0f;
            // Header and caption take 48 + 18 = 66 pixels, so cy is the middle of the area below
            // the caption. For a 122-pixel cell the band runs from first.y + 72 to first.y + 144,
            // around a button caption at 82 and a button that ends at 132.
            const float cy = (float) first.y + 66.0f + (float) (first.height - 18) * 0.5f;
            const float t = cy - 46.0f;
            const float bandBottom = cy + 26.0f;

            juce::Path p;
            p.startNewSubPath (x + 8.0f, y);
            p.lineTo (kx, y);
            p.cubicTo (kx + 20.0f, y, kx + 20.0f, t, kx + 40.0f, t);
            p.lineTo (r - 8.0f, t);
            p.quadraticTo (r, t, r, t + 8.0f);
            p.lineTo (r, bandBottom - 8.0f);
            p.quadraticTo (r, bandBottom, r - 8.0f, bandBottom);
            p.lineTo (kx + 40.0f, bandBottom);
            p.cubicTo (kx + 20.0f, bandBottom, kx + 20.0f, b, kx, b);
            p.lineTo (x + 8.0f, b);
            p.quadraticTo (x, b, x, b - 8.0f);
            p.lineTo (x, y + 8.0f);
            p.quadraticTo (x, y, x + 8.0f, y);
            p.closeSubPath();
            return p;
        }

        /** The geometry of a knob's dial in editor coordinates. */
        struct KnobGeometry
        {
            float cx, cy, ri, ro, a0, a1, span, pos;

            // Starts from the slider area the look and feel reports, so text box space is left
            // out, and moves it by the slider's position into editor coordinates. Has to be
            // rebuilt for each paint because pos is the current value.
            explicit KnobGeometry (juce::Slider& s)
            {
                const auto area =
                    s.getLookAndFeel().getSliderLayout (s).sliderBounds.translated (s.getX(), s.getY()).toFloat();
                // A 6-pixel margin is taken off each side. An area of 104 by 84 leaves 92 by 72,
                // so the radius is based on 36: 33 for the inner arcs and 39.5 for the outer ones.
                const float w6 = juce::jmax (area.getWidth() - 12.0f, 0.0f);
                const float h6 = juce::jmax (area.getHeight() - 12.0f, 0.0f);
                cx = area.getX() + 6.0f + w6 / 2.0f;
                cy = area.getY() + 6.0f + h6 / 2.0f;
                ri = juce::jmin (w6, h6) / 2.0f - 3.0f;
                ro = juce::jmin (w6, h6) / 2.0f + 3.5f;

                const auto rotary = s.getRotaryParameters();
                a0 = rotary.startAngleRadians;
                a1 = rotary.endAngleRadians;
                span = a1 - a0;
                // The proportion includes the slider's skew, so arcs built from it end where the
                // knob's value lies on the dial.
                pos = (float) s.valueToProportionOfLength (s.getValue());
            }
        };
    } // namespace

    juce::String latencyText (int latencySamples, double sampleRate)
    {
        if (latencySamples <= 0)
            return "ZERO LATENCY";

        // 64 samples at 48000 Hz are 1.33 ms and show as 1.3. The choice of format uses the
        // unrounded value, so 478 samples, 9.96 ms, still take one decimal and show as 10.0.
        const double ms = sampleRate > 0.0 ? latencySamples * 1000.0 / sampleRate : 0.0;
        const auto number = ms < 10.0 ? juce::String (ms, 1) : juce::String ((int) std::nearbyint (ms));
        return "LATENCY " + number + " ms";
    }

    //==============================================================================
    void Editor::paintLogo (juce::Graphics& g, juce::Rectangle<int> area)
    {
        // Scales the logo to fit inside the area with its proportions kept, and centres it there.
        const auto target = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                .appliedTo (logo.getBounds().toFloat(), area.toFloat());

        // Resampling the full-size logo on every meter repaint cost more than the rest of the
        // paint together, so the logo is fitted once per size and device scale and then copied.
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto w = juce::roundToInt (target.getWidth() * scale);
        const auto h = juce::roundToInt (target.getHeight() * scale);

        // Without this, an editor too small for the logo would ask for an empty image and divide
        // by 0 in the transform below.
        if (w <= 0 || h <= 0)
            return;

        // The pixel size is all that is compared, so a repaint at the same size and scale reuses
        // the copy.
        if (fittedLogo.getWidth() != w || fittedLogo.getHeight() != h)
            fittedLogo = logo.rescaled (w, h, juce::Graphics::highResamplingQuality);

        // The fitted copy is in device pixels, so it is scaled back to editor units here. On a
        // display at factor 2 that is a scale of about 0.5, which the context cancels out again.
        g.drawImageTransformed (
            fittedLogo,
            juce::AffineTransform::scale ((float) target.getWidth() / (float) w, (float) target.getHeight() / (float) h)
                .translated (target.getX(), target.getY()));
    }

    void Editor::paint (juce::Graphics& g)
    {
        // Has to be set before paintStaticLayer(), which uses it in the cache key and prints it in
        // the header. timerCallback() compares against the same field.
        shownLatency = processor.getLatencySamples();
        paintStaticLayer (g);

        if (! meterHidden)
            paintBuiltInMeter (g);

        // paintMeterStrip() sets no font for its own caption and readout, so this one has to be in
        // place before the loop.
        g.setColour (kCream);
        g.setFont (plainFont (12.0f));
        for (const auto& meter : meters)
            paintMeterStrip (g, meter);

        if (customView && customPainter != nullptr)
            customPainter (g, ringArea);
    }

    void Editor::paintStaticLayer (juce::Graphics& g)
    {
        // Everything under the meters and controls changes only with the size, the latency or a
        // hook, yet the timer repaints the whole editor 30 times a second: it is rendered once into
        // an opaque image, which each paint copies.
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        // Sizes are in device pixels, so moving the editor to a display with another scale renders
        // the layer again. For the backdrop only its presence counts: exchanging one painter for
        // another leaves the key equal.
        const StaticLayerKey key{juce::roundToInt ((float) getWidth() * scale),
                                 juce::roundToInt ((float) getHeight() * scale),
                                 shownLatency,
                                 customView,
                                 backdropPainter != nullptr,
                                 title};

        // Also protects the divisions below, because a positive pixel size implies a positive
        // editor size.
        if (key.width <= 0 || key.height <= 0)
            return;

        if (! (staticLayer.isValid() && key == staticLayerKey))
        {
            // The image is not cleared on creation; fillAll() at the start of paintStaticParts()
            // gives each pixel its first colour.
            staticLayer = juce::Image (juce::Image::RGB, key.width, key.height, false);
            juce::Graphics lg (staticLayer);
            // Uses the rounded pixel size instead of the raw scale, so the content ends exactly at
            // the image edge. At 333 wide and a factor of 1.25 the image is 416 pixels, and the
            // scale is 416 / 333.
            lg.addTransform (juce::AffineTransform::scale ((float) key.width / (float) getWidth(),
                                                           (float) key.height / (float) getHeight()));
            paintStaticParts (lg);
            staticLayerKey = key;
        }

        g.drawImageTransformed (staticLayer,
                                juce::AffineTransform::scale ((float) getWidth() / (float) key.width,
                                                              (float) getHeight() / (float) key.height));
    }

    void Editor::paintStaticParts (juce::Graphics& g)
    {
        // The order matters, as the opaque fill has to come before the backdrop, and the backdrop
        // before the logo and texts it must not cover.
        g.fillAll (kBg);

        if (backdropPainter != nullptr)
            backdropPainter (g, getLocalBounds());

        const int p = juce::jmin (getWidth(), kLeftPanel);

        if (logo.isValid())
            paintLogo (g, juce::Rectangle<int> (12, 12, juce::jmax (p - 24, 0), juce::jmax (getHeight() - 24, 0)));

        paintHeader (g);

        // The custom view replaces the grid, so headings and frames are left out; customView is
        // part of the key, which makes switching views render this layer again.
        if (! customView)
        {
            paintSections (g);
            paintGroups (g);
        }
    }

    void Editor::paintHeader (juce::Graphics& g)
    {
        const int p = juce::jmin (getWidth(), kLeftPanel);
        const auto titleFont = boldFont (22.0f);

        g.setColour (kCyan);
        g.setFont (titleFont);
        drawText (g,
                  title,
                  {p + 8, 0, juce::jmax (getWidth() - p - 8, 0), juce::jmin (getHeight(), 44)},
                  juce::Justification::centredLeft);
        const float titleWidth = juce::GlyphArrangement::getStringBounds (titleFont, title).getWidth();

        g.setColour (withAlphaByte (kCream, 0x73));
        g.setFont (boldFont (10.5f));
        // The title starts 8 pixels into the header and this text 22 pixels plus the title width,
        // which leaves a gap of about 14. With a title 120 wide the title ends at 318 and the
        // latency text starts at 332.
        drawText (g,
                  latencyText (shownLatency, processor.getSampleRate()),
                  {p + roundHalfEven (titleWidth) + 22, 15, 150, 14},
                  juce::Justification::centredLeft);
    }

    void Editor::paintSections (juce::Graphics& g)
    {
        // Headings start 6 pixels into the grid, at 190 + 6 = 196, and end 6 pixels before its
        // right edge, hence the 12.
        const int width = columns * kCellWidth - 12;

        for (const auto& section : sections)
        {
            g.setColour (kCyan);
            g.setFont (boldFont (15.0f));
            drawText (
                g, section.title.toUpperCase(), {196, section.y + 48, width, 24}, juce::Justification::centredLeft);

            g.setColour (withAlphaByte (kCyan, 0x59));
            // Section positions are relative to the grid; 71 is the 48-pixel header plus 23, the
            // last pixel row of the 24-pixel heading box.
            g.fillRect (196, section.y + 71, width, 1);
        }
    }

    void Editor::paintGroups (juce::Graphics& g)
    {
        for (const auto& [first, last] : groups)
        {
            // The pair holds indices into controls, both ends included. A pair that points outside
            // the list is skipped instead of read.
            if (! juce::isPositiveAndBelow (first, controls.size()) ||
                ! juce::isPositiveAndBelow (last, controls.size()))
                continue;

            const auto& f = *controls[first];
            const auto& l = *controls[last];
            // The frame is inset 3 pixels from the cell sides and starts 1 pixel above the cell. A
            // lone control at x = 208 has its cell from 398 to 502 and its frame from 401 to 499.
            // The height comes from the first control alone.
            const float x = (float) f.x + 193.0f;
            const float y = (float) f.y + 47.0f;
            const float w = (float) (l.x - f.x) + 98.0f;
            const float h = (float) f.height + 10.0f;

            // The special outline needs at least two controls: a first one with a slider, then
            // nothing but buttons without a slider. One other control, such as a combo box, falls
            // back to the rounded rectangle.
            bool knobWithButtons = last > first && f.slider != nullptr;
            for (int i = first + 1; i <= last && knobWithButtons; ++i)
                knobWithButtons = controls[i]->button != nullptr && controls[i]->slider == nullptr;

            juce::Path frame;
            if (knobWithButtons)
                frame = knobWithButtonsOutline (f, x, y, w, h);
            else
                frame.addRoundedRectangle (x, y, w, h, 8.0f);

            g.setColour (withAlphaByte (kCyan, 0x08));
            g.fillPath (frame);
            g.setColour (withAlphaByte (kCyan, 0x2E));
            g.strokePath (frame, juce::PathStrokeType (1.0f));
        }
    }

    void Editor::paintBuiltInMeter (juce::Graphics& g)
    {
        const auto b = meterBounds.toFloat();

        g.setColour (kPanel);
        g.fillRoundedRectangle (b, 4.0f);

        if (meterBipolarRange != nullptr)
        {
            // The range is kept at 1 or more, so a range of 0 cannot cause a division by zero. A
            // level of -3 with a range of 12 gives -0.25, an orange bar over a quarter of the
            // lower half.
            paintBipolar (g, b, meterLevel / juce::jmax (meterBipolarRange(), 1.0f));
        }
        else
        {
            // A range of 0 or less shows an empty bar.
            const float f = juce::jlimit (0.0f, 1.0f, meterRange > 0.0f ? meterLevel / meterRange : 0.0f);
            // yOf follows the same direction as the bar, so ticks and marker stay aligned with the
            // fill whether it grows from the top or the bottom.
            const auto fromBottom = meterFromBottom;
            auto yOf = [b, fromBottom] (float fraction)
            { return fromBottom ? b.getBottom() - fraction * b.getHeight() : b.getY() + fraction * b.getHeight(); };

            g.setColour (kCyan);
            if (meterFromBottom)
            {
                const float top = b.getY() + (1.0f - f) * b.getHeight();
                g.fillRoundedRectangle ({b.getX(), top, b.getWidth(), juce::jmax (b.getBottom() - top, 0.0f)}, 4.0f);
            }
            else
            {
                g.fillRoundedRectangle ({b.getX(), b.getY(), b.getWidth(), juce::jmax (f * b.getHeight(), 0.0f)}, 4.0f);
            }

            if (meterTickStep > 0.0f && meterRange > 0.0f)
            {
                paintTicks (g, b, meterTickStep, meterRange, 0.0f, yOf);

                // The marker depends on the tick scale: without a tick step it is not drawn.
                // Values up to 0.05 count as none, which keeps the line from resting at the end of
                // the bar.
                if (meterMarker != nullptr)
                {
                    const float m = meterMarker();
                    if (m > 0.05f)
                    {
                        g.setColour (kOrange);
                        const float ty = yOf (juce::jlimit (0.0f, 1.0f, m / meterRange));
                        g.fillRect (juce::Rectangle<float> (b.getX() - 3.0f, ty - 1.0f, b.getWidth() + 6.0f, 2.0f));
                    }
                }
            }
        }

        // By default the level is shown as a reduction, so 3.2 reads "-3.2 dB". meterText replaces
        // that, and its part after a line break, if there is one, replaces the caption too.
        auto readout = juce::String (-meterLevel, 1) + " dB";
        auto caption = meterCaption;
        if (meterText != nullptr)
        {
            const auto s = meterText();
            readout = s.upToFirstOccurrenceOf ("\n", false, false);
            if (s.containsChar ('\n'))
                caption = s.fromFirstOccurrenceOf ("\n", false, false);
        }

        const auto& m = meterBounds;
        g.setColour (kCream);
        g.setFont (plainFont (12.0f));
        drawText (g,
                  caption,
                  {m.getX() - 24, m.getBottom() + 2, juce::jmax (m.getWidth() + 48, 0), 16},
                  juce::Justification::centred);
        drawText (g,
                  readout,
                  {m.getX() - 24, m.getY() - 18, juce::jmax (m.getWidth() + 48, 0), 16},
                  juce::Justification::centred);
    }

    void Editor::paintMeterStrip (juce::Graphics& g, const Meter& meter)
    {
        const auto b = meter.bounds.toFloat();
        const float lo = meter.minValue;
        const float hi = meter.maxValue;
        // Read once per paint and used for both bar and default readout, so the two agree. It is
        // not smoothed here; without a source the strip shows its minimum.
        const float v = meter.value != nullptr ? meter.value() : lo;

        g.setColour (kPanel);
        g.fillRoundedRectangle (b, 4.0f);

        if (meter.bipolar)
        {
            // Only maxValue sets the scale here: with a maximum of 12, a value of 6 fills half of
            // the upper side.
            paintBipolar (g, b, hi != 0.0f ? v / hi : 0.0f);
        }
        else
        {
            if (meter.reference != nullptr)
            {
                const auto [a, c] = meter.reference();
                // a is the lower end of the band and c the upper. For -24 to -18 on a 300-pixel
                // strip from -60 to 0, the fractions 0.6 and 0.7 put the band 180 to 210 pixels
                // above the bottom.
                const float ya = b.getBottom() - juce::jlimit (0.0f, 1.0f, fractionOf (a, lo, hi)) * b.getHeight();
                const float yc = b.getBottom() - juce::jlimit (0.0f, 1.0f, fractionOf (c, lo, hi)) * b.getHeight();
                const float bh = ya - yc;

                g.setColour (withAlphaByte (kCream, 0x1A));
                g.fillRect (juce::Rectangle<float> (b.getX(), yc, b.getWidth(), bh));
                g.setColour (withAlphaByte (kCream, 0x73));
                g.fillRect (juce::Rectangle<float> (b.getX() - 4.0f, yc, 3.0f, bh));
                g.fillRect (juce::Rectangle<float> (b.getRight() + 1.0f, yc, 3.0f, bh));

                if (meter.referenceLabel.isNotEmpty())
                {
                    // The labelled line marks the start of the band, ya, not its middle.
                    g.fillRect (juce::Rectangle<float> (b.getX() - 8.0f, ya - 1.0f, b.getWidth() + 16.0f, 2.0f));
                    const auto keptFont = g.getCurrentFont();
                    g.setColour (withAlphaByte (kCream, 0xCC));
                    g.setFont (boldFont (10.5f));
                    g.drawText (meter.referenceLabel,
                                juce::Rectangle<float> (b.getX() - 44.0f, ya - 7.0f, 33.0f, 14.0f),
                                juce::Justification::centredRight,
                                true);
                    // Puts back the font that the caption and readout further down rely on.
                    g.setFont (keptFont);
                }
            }

            const bool alert = meter.alert != nullptr && meter.alert();
            g.setColour (alert ? kOrange : kCyan);
            const float f = fractionOf (v, lo, hi);
            // e is the empty part of the strip. At -15 on -60 to 0 and 300 pixels, f is 0.75, e is
            // 75 and the bar 225 high. Values below the range leave the strip empty and values
            // above it fill it.
            const float e = f < 0.0f ? b.getHeight() : (1.0f - juce::jmin (f, 1.0f)) * b.getHeight();
            const float barHeight = juce::jmax (b.getHeight() - e, 0.0f);
            // With fromTop the bar keeps its length but hangs from the top edge, and the tick
            // mapping below is flipped to match.
            const float barTop = meter.fromTop ? b.getY() : b.getY() + e;
            g.fillRoundedRectangle ({b.getX(), barTop, b.getWidth(), barHeight}, 4.0f);

            if (meter.tickStep > 0.0f && hi > lo)
            {
                const bool fromTop = meter.fromTop;
                // lo is passed as the label offset because paintTicks() counts from 0; this turns
                // the distances back into meter values.
                paintTicks (g,
                            b,
                            meter.tickStep,
                            hi - lo,
                            lo,
                            [b, fromTop] (float fraction) {
                                return fromTop ? b.getY() + fraction * b.getHeight()
                                               : b.getBottom() - fraction * b.getHeight();
                            });
            }
        }

        if (meter.handle != nullptr)
        {
            // Measured from the bottom even when fromTop is set, which is how mouseDrag() turns a
            // pointer position into a value, so a dragged handle stays under the pointer.
            const float f = juce::jlimit (0.0f, 1.0f, fractionOf (meter.handle(), lo, hi));
            const float ty = b.getBottom() - f * b.getHeight();
            const bool draggable = meter.onDrag != nullptr;
            // A handle that can be dragged is drawn thicker and reaches further out on both sides
            // than one that only displays a value.
            const float k = draggable ? 4.0f : 2.0f;
            const float o = draggable ? 9.0f : 5.0f;

            g.setColour (meter.tickStep > 0.0f ? kOrange : kCream);
            g.fillRoundedRectangle ({b.getX() - o, ty - k / 2.0f, b.getWidth() + 2.0f * o, k}, 1.5f);
        }

        const auto s = meter.text != nullptr ? meter.text() : juce::String (v, 1) + " dB";
        // A text without a line break is all readout, and the strip's name then serves as caption.
        const auto caption = s.containsChar ('\n') ? s.fromFirstOccurrenceOf ("\n", false, false) : meter.name;
        const auto readout = s.upToFirstOccurrenceOf ("\n", false, false);
        const auto& m = meter.bounds;

        g.setColour (kCream);
        drawText (g,
                  caption,
                  {m.getX() - 26, m.getBottom() + 2, juce::jmax (m.getWidth() + 52, 0), 16},
                  juce::Justification::centred);
        drawText (g,
                  readout,
                  {m.getX() - 26, m.getY() - 18, juce::jmax (m.getWidth() + 52, 0), 16},
                  juce::Justification::centred);
    }

    //==============================================================================
    void Editor::paintOverChildren (juce::Graphics& g)
    {
        // Overlay levels are updated while they are drawn, so they stand still as long as the
        // custom view is shown.
        if (! customView)
            paintOverlays (g);
    }

    void Editor::paintOverlays (juce::Graphics& g)
    {
        const auto orange = kOrange;

        // Calls draw for each visible knob with the id. Smoothing happens inside draw, so a level
        // moves only when a matching knob is painted.
        auto forEachKnob = [this] (const juce::String& paramID, auto&& draw)
        {
            for (auto* control : controls)
                if (control->paramID == paramID && control->slider != nullptr && control->slider->isVisible())
                    draw (*control->slider);
        };

        for (auto& overlay : ringOverlays)
        {
            forEachKnob (
                overlay.paramID,
                [&] (juce::Slider& s)
                {
                    const KnobGeometry k (s);
                    const float v = juce::jlimit (0.0f, 1.0f, overlay.source != nullptr ? overlay.source() : 0.0f);
                    // Rises at once and closes 15 percent of the distance per paint when falling,
                    // a little slower than the 20 percent of the other meters.
                    overlay.level = overlay.level < v ? v : 0.85f * overlay.level + 0.15f * v;

                    if (overlay.level <= 0.004f)
                        return;

                    // The level is measured back from the end, so 1 - level is the threshold. With
                    // level 0.3 and the knob at 0.5, cream covers 0.7 to 1. With the knob at 0.8,
                    // cream covers 0.8 to 1 and the second arc paints 0.7 to 0.8 orange.
                    const float q = juce::jmax (k.pos, 1.0f - overlay.level);
                    if (q < 0.999f)
                    {
                        g.setColour (withAlphaByte (kCream, 0x8C));
                        strokeArc (g, k.cx, k.cy, k.ri, k.a0 + q * k.span, k.a1, 5.0f);
                    }

                    if (k.pos > (1.0f - overlay.level) + 0.004f)
                    {
                        g.setColour (orange);
                        strokeArc (
                            g, k.cx, k.cy, k.ri, k.a0 + (1.0f - overlay.level) * k.span, k.a0 + k.pos * k.span, 5.0f);
                    }
                });
        }

        for (auto& overlay : startArcOverlays)
        {
            forEachKnob (
                overlay.paramID,
                [&] (juce::Slider& s)
                {
                    const KnobGeometry k (s);
                    // The source is in the knob's own units. Without one the minimum is used,
                    // which is proportion 0, so the level falls away.
                    const auto raw = overlay.source != nullptr ? (double) overlay.source() : s.getMinimum();
                    const auto v = juce::jlimit (s.getMinimum(), s.getMaximum(), raw);
                    const float p = (float) s.valueToProportionOfLength (v);
                    // Falls in even steps of 0.02 per paint, so a full arc needs about 50 paints
                    // to empty, but does not drop below the current value.
                    overlay.level = overlay.level < p ? p : juce::jmax (overlay.level - 0.02f, p);

                    if (overlay.level < 0.004f)
                        return;

                    g.setColour (withAlphaByte (kCream, 0x99));
                    // The arc is cream up to the knob's position and orange beyond it: at position
                    // 0.6 and level 0.75, cream covers 0 to 0.6 and orange 0.6 to 0.75.
                    strokeArc (g, k.cx, k.cy, k.ro, k.a0, k.a0 + juce::jmin (k.pos, overlay.level) * k.span, 3.0f);

                    if (overlay.level > k.pos + 0.004f)
                    {
                        g.setColour (orange);
                        strokeArc (g, k.cx, k.cy, k.ro, k.a0 + k.pos * k.span, k.a0 + overlay.level * k.span, 3.0f);
                    }
                });
        }

        for (auto& overlay : endArcOverlays)
        {
            forEachKnob (overlay.paramID,
                         [&] (juce::Slider& s)
                         {
                             const KnobGeometry k (s);
                             const float raw = overlay.source != nullptr && overlay.fullScale != 0.0f
                                                   ? overlay.source() / overlay.fullScale
                                                   : 0.0f;
                             const float v = juce::jlimit (0.0f, 1.0f, raw);
                             overlay.level = overlay.level < v ? v : 0.8f * overlay.level + 0.2f * v;

                             // The dark track is drawn even at level 0, so the outer scale stays
                             // visible while nothing is lit.
                             g.setColour (kPanel.brighter (0.12f));
                             strokeArc (g, k.cx, k.cy, k.ro, k.a0, k.a1, 2.5f);

                             if (overlay.level > 0.004f)
                             {
                                 g.setColour (orange);
                                 // Grows backwards from the end of the range: a level of 0.25
                                 // lights the last quarter of the dial.
                                 strokeArc (g, k.cx, k.cy, k.ro, k.a1 - overlay.level * k.span, k.a1, 2.5f);
                             }
                         });
        }
    }
} // namespace qm
