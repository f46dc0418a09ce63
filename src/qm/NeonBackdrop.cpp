/*
 * Renders a scene of soft glows and wavy ribbons into an image, then draws that image on later
 * paints until the size changes. paintNeonBackdrop owns the caching decision and calls
 * renderScene, which layers the glows, ribbons and shading in a fixed order. Ribbons are built
 * from points that ribbonPoint computes, used both for the filled bands and for the strand lines.
 * The caller holds the image, which is the only state carried from one paint to the next.
 */
#include "qm/NeonBackdrop.h"

#include "qm/NeonBackdropDetail.h"
#include "qm/Palette.h"

#include <cmath>

namespace qm
{
    namespace detail
    {
        // Walks the straight line from a to b and pushes the point sideways by a fan-out term plus
        // a sine wave.
        juce::Point<float> ribbonPoint (const RibbonShape& shape, int s, float t) noexcept
        {
            constexpr float pi = 3.1415927f;
            constexpr float twoPi = 6.2831855f;

            const auto d = shape.b - shape.a;
            // The floor of 1 avoids a division by zero when a and b coincide; the normal is then
            // zero and every point falls on a.
            const auto len = std::max (hypotf (d.x, d.y), 1.0f);
            const juce::Point<float> normal (-d.y / len, d.x / len);

            // A lone strand runs down the middle instead of dividing by zero.
            const auto ts = shape.strands > 1 ? (float) s / (float) (shape.strands - 1) : 0.5f;

            // Rises from 0 at the ends to 1 at t = 0.5. At t = 1 the rounded pi can make the sine
            // slightly negative, and powf of a negative base with exponent 1.3 is NaN, hence the
            // clamp.
            const auto env = powf (std::max (sinf (pi * t), 0.0f), 1.3f);
            // The ts terms give strands different widths and phases, so they are not parallel
            // copies. With spread 56, amplitude 16, cycles 0.62 and phase 2.5, strand 0 at t = 0.5
            // gets about -33.9 from the fan and -15.4 from the wave.
            const auto off = (ts - 0.5f) * shape.spread * env * (1.0f + 0.35f * sinf (5.0f * t + 2.0f * ts)) +
                             shape.amplitude * env * sinf (twoPi * shape.cycles * t + shape.phase + 0.9f * ts);

            return shape.a + d * t + normal * off;
        }
    } // namespace detail

    namespace
    {
        const juce::Colour kViolet{0xFFB45CFF};
        const juce::Colour kPurple{0xFF7A3CFF};
        const juce::Colour kBaseTop{0xFF09111A};
        const juce::Colour kBaseBottom{0xFF15122A};

        // Segments per curve: higher values give smoother edges but cost more ribbonPoint calls
        // when the scene is rendered.
        constexpr int kBandSteps = 120;
        constexpr int kStrandSteps = 160;

        // Filling the whole area is enough, because the gradient stays fully transparent beyond
        // radius.
        void drawGlow (juce::Graphics& g,
                       juce::Rectangle<float> area,
                       float cx,
                       float cy,
                       float radius,
                       juce::Colour colour,
                       float alpha)
        {
            juce::ColourGradient glow (
                colour.withAlpha (alpha), cx, cy, colour.withAlpha (0.0f), cx + radius, cy, true);
            // At half the radius the alpha is down to 30 percent rather than the 50 of a straight
            // fade, which concentrates the light near the centre.
            glow.addColour (0.5, colour.withAlpha (0.3f * alpha));
            g.setGradientFill (glow);
            g.fillRect (area);
        }

        juce::Path strandPath (const detail::RibbonShape& shape, int s)
        {
            juce::Path path;
            path.startNewSubPath (detail::ribbonPoint (shape, s, 0.0f));

            for (int k = 1; k <= kStrandSteps; ++k)
                path.lineTo (detail::ribbonPoint (shape, s, (float) k / (float) kStrandSteps));

            return path;
        }

        void drawRibbon (juce::Graphics& g, const detail::RibbonShape& shape, float opacity)
        {
            const auto n = shape.strands;
            const auto a = shape.a;
            const auto b = shape.b;

            // Translucent bands between strand pairs.
            g.setGradientFill (juce::ColourGradient (
                kCyan.withAlpha (0.1f * opacity), a, kViolet.withAlpha (0.16f * opacity), b, false));

            // Pairs do not share strands: 7 strands give bands 0-1, 2-3 and 4-5, leaving strand 6
            // without one. The first pass runs even for a lone strand, where both edges coincide
            // and enclose nothing.
            for (int s = 0; s == 0 || s + 1 < n; s += 2)
            {
                juce::Path band;
                band.startNewSubPath (detail::ribbonPoint (shape, s, 0.0f));

                for (int k = 1; k <= kBandSteps; ++k)
                    band.lineTo (detail::ribbonPoint (shape, s, (float) k / (float) kBandSteps));

                // Returns along the neighbouring strand in reverse, so the outline encloses the
                // space between the two instead of crossing itself from end to end.
                for (int k = kBandSteps; k >= 0; --k)
                    band.lineTo (detail::ribbonPoint (shape, s + 1, (float) k / (float) kBandSteps));

                band.closeSubPath();
                g.fillPath (band);
            }

            const auto blend = kViolet.interpolatedWith (kCyan, 0.35f);
            const juce::PathStrokeType glowStroke (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

            for (int s = 0; s == 0 || s < n; ++s)
            {
                const auto path = strandPath (shape, s);
                // Strands 0 and 3 are drawn brighter and thicker, with a glow beneath.
                const auto accent = (s == 0 || s == 3);

                juce::ColourGradient line (kCyan.withAlpha ((accent ? 0.9f : 0.45f) * opacity),
                                           a,
                                           kViolet.withAlpha ((accent ? 1.0f : 0.6f) * opacity),
                                           b,
                                           false);
                line.addColour (0.45, blend.withAlpha ((accent ? 1.0f : 0.5f) * opacity));

                if (accent)
                {
                    // The copy is taken after the middle stop is added, so the glow has the same
                    // colours as the line. It is stroked first to leave the thin line sharp on
                    // top.
                    auto glow = line;
                    glow.multiplyOpacity (0.16f);
                    g.setGradientFill (glow);
                    g.strokePath (path, glowStroke);
                }

                g.setGradientFill (line);
                g.strokePath (path,
                              juce::PathStrokeType (
                                  accent ? 1.3f : 0.7f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            }
        }

        void renderScene (juce::Graphics& g, juce::Rectangle<int> r, bool full)
        {
            const auto area = r.toFloat();
            const auto x = area.getX();
            const auto y = area.getY();
            const auto w = area.getWidth();
            const auto h = area.getHeight();
            const auto right = area.getRight();
            const auto bottom = area.getBottom();
            // Scales the shared glows and ribbons down for the overlay: the violet glow of 0.32
            // becomes 0.176.
            const auto m = full ? 1.0f : 0.55f;

            // Without this base fill the image stays see-through wherever nothing else is painted,
            // which is what makes the other mode an overlay.
            if (full)
            {
                g.setGradientFill (juce::ColourGradient (kBaseTop, x, y, kBaseBottom, right, bottom, false));
                g.fillRect (area);
            }

            drawGlow (g, area, x - 40.0f, bottom - 125.0f, 200.0f, kCyan, 0.18f * m);
            drawGlow (g, area, x + 30.0f, bottom - 35.0f, 230.0f, kViolet, 0.32f * m);
            drawGlow (g, area, right - 90.0f, y - 40.0f, 250.0f, kViolet, 0.24f * m);
            drawGlow (g, area, right - 300.0f, y - 60.0f, 200.0f, kCyan, 0.08f * m);

            if (full)
            {
                drawGlow (g, area, x + 260.0f, bottom + 120.0f, 520.0f, kPurple, 0.22f);
                drawGlow (g, area, right + 60.0f, y + 0.5f * h, 420.0f, kViolet, 0.12f);
                drawGlow (g, area, x - 120.0f, y + 0.5f * h - 80.0f, 420.0f, kCyan, 0.10f);
            }
            else
            {
                // Fade the bottom edge into the window background.
                g.setGradientFill (
                    juce::ColourGradient (withAlphaByte (kBg, 0x00), x, bottom - 44.0f, kBg, x, bottom - 2.0f, false));
                // The fade is complete 2 pixels above the bottom, so the last rows are solid kBg.
                // The ribbons come later and are not faded by it.
                g.fillRect (juce::Rectangle<float> (x, bottom - 44.0f, w, 44.0f));
            }

            if (full)
                drawRibbon (g,
                            {{x - 50.0f, bottom - 125.0f}, {x + 290.0f, bottom + 40.0f}, 16.0f, 0.62f, 2.5f, 7, 56.0f},
                            0.85f);
            else
                drawRibbon (g,
                            {{x - 50.0f, bottom - 90.0f}, {x + 186.0f, bottom - 14.0f}, 10.0f, 0.62f, 2.5f, 6, 34.0f},
                            0.85f * m);

            // The far end lies 40 pixels beyond the right edge, so the point where the strands
            // converge is cut off by the image.
            drawRibbon (g,
                        {{full ? right - 520.0f : right - 330.0f, y + 34.0f},
                         {right + 40.0f, y + 2.0f},
                         full ? 16.0f : 11.0f,
                         1.0f,
                         0.3f,
                         6,
                         full ? 26.0f : 16.0f},
                        0.8f * m);

            if (! full)
            {
                // A dark spot keeps the logo column readable.
                const auto cy = y + 0.5f * h;
                juce::ColourGradient spot (
                    withAlphaByte (kBg, 0xEB), x + 95.0f, cy, withAlphaByte (kBg, 0x00), x + 230.0f, cy, true);
                // The spot's radius is 135, so its alpha falls gently from 92 to 80 percent over
                // the first 84 pixels and then drops to nothing. Being painted last, it also dims
                // the ribbons.
                spot.addColour (0.62, withAlphaByte (kBg, 0xCC));
                g.setGradientFill (spot);
                g.fillRect (area);
            }
        }
    } // namespace

    void paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<int> r, bool full, juce::Image& cache)
    {
        // An image needs pixels in both directions; an empty area has nothing to show.
        if (r.isEmpty())
            return;

        const auto imageWidth = 2 * r.getWidth();
        const auto imageHeight = 2 * r.getHeight();

        // Size is the whole cache key. Moving r can reuse the image because the scene is laid out
        // relative to r, but a change of full is not noticed, so each mode needs its own cache
        // image.
        if (cache.isNull() || cache.getWidth() != imageWidth || cache.getHeight() != imageHeight)
        {
            // The image must start out cleared, since the overlay leaves parts of it unpainted.
            cache = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true);
            juce::Graphics ig (cache);

            // The scene is laid out in r's coordinates, wherever r sits.
            ig.addTransform (juce::AffineTransform::translation ((float) -r.getX(), (float) -r.getY()).scaled (2.0f));
            renderScene (ig, r, full);
        }

        // Shrinks the double-size image back onto r. JUCE applies the current opacity of g to
        // images, so a translucent colour set beforehand would fade the backdrop too.
        g.drawImage (cache, r.toFloat(), juce::RectanglePlacement::stretchToFit);
    }
} // namespace qm
