/*
 * Draws a gain-reduction dial with a moving needle, a held peak marker and a numeric readout. A
 * timer polls valueSource, moves displayDb towards the reading, updates the held peak and requests
 * a repaint; painting only reads these values. The panel and scale come from a cached image, and
 * the moving parts are drawn over it. paint and paintScale each build the same Dial from the
 * bounds, so a change to the geometry in one must be made in the other or the needle no longer
 * points at the ticks.
 */
#include "Processor/NeedleMeter.h"

#include "qm/Palette.h"

#include <cmath>

namespace
{
    constexpr float kScaleTopDb = 20.0f;
    // These are the shares of the remaining distance covered per timer tick. Rising from 0 to 10
    // dB the needle shows 4.5, then 6.975; falling from 10 to 0 it shows 8.8, then 7.744.
    constexpr float kRiseCoefficient = 0.45f;
    constexpr float kFallCoefficient = 0.12f;
    constexpr float kPeakMarkerFloorDb = 0.15f;
    constexpr int kArcSegments = 40;

    const juce::Colour kOrangeArc{0xE6FF9F43};

    /** The scale's frame: centre x, the pivot below the panel and the arc radius. */
    struct Dial
    {
        float cx, pivotY, radius;

        // Angle zero points straight up, and y is subtracted because screen coordinates grow
        // downwards. Passing another r gives a point on the same ray, which is how ticks and
        // numbers line up.
        juce::Point<float> pointAt (float db, float r) const noexcept
        {
            const auto angle = NeedleMeter::angleFor (db);
            return {cx + r * std::sin (angle), pivotY - r * std::cos (angle)};
        }

        // The steps are even in dB, not in angle, so the segments are longer near 0 dB, where the
        // scale is widest.
        juce::Path arc (float fromDb, float toDb) const
        {
            juce::Path path;
            path.startNewSubPath (pointAt (fromDb, radius));

            for (int i = 1; i <= kArcSegments; ++i)
                path.lineTo (pointAt (fromDb + (float) i * (toDb - fromDb) / (float) kArcSegments, radius));

            return path;
        }
    };

    // Above 10 dB the scale gets tighter, so only 15 and 20 are major there; 12 gets a minor tick
    // without a number.
    bool isMajorTick (int db) noexcept { return (db <= 10 && db % 2 == 0) || db == 15 || db == 20; }

    void drawLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float thickness)
    {
        g.drawLine ({from, to}, thickness);
    }
} // namespace

NeedleMeter::NeedleMeter (std::function<float()> source, Clock clockToUse) :
    valueSource (std::move (source)), clock (std::move (clockToUse))
{
    // It fills its corners with the window background itself, so the editor behind it need not
    // repaint 40 times a second.
    setOpaque (true);
    startTimer (kIntervalMs);
}

NeedleMeter::~NeedleMeter() { stopTimer(); }

// Zero sits at the right, 56 degrees from upright, and 20 dB at the left, -56 degrees. The power
// curve widens small values: 5 dB is a quarter of the range but lands at about 8.6 degrees, and 10
// dB at about -16.9. db must not be negative, as pow would then return a NaN; larger values stop
// at the left end.
float NeedleMeter::angleFor (float db) noexcept
{
    const auto p = std::min (1.0f, db / kScaleTopDb);
    return (56.0f - 112.0f * std::pow (p, 0.62f)) * 0.01745329238474369f;
}

// Reductions are held as positive numbers, so the sign is added here: 3.24 reads "-3.2" and zero
// reads "-0.0".
juce::String NeedleMeter::readoutText (float peak) { return "-" + juce::String (peak, 1); }

void NeedleMeter::timerCallback()
{
    const auto v = valueSource();
    // The lower limit keeps angleFor in its valid range. The upper one also limits the readout, so
    // 25 dB shows as "-20.0".
    const auto target = v < 0.0f ? 0.0f : std::min (kScaleTopDb, v);

    displayDb += (target - displayDb) * (target > displayDb ? kRiseCoefficient : kFallCoefficient);

    // Unsigned arithmetic keeps the hold correct across the counter's wrap-around.
    const auto now = clock();

    // An equal or higher reading restarts the hold. Once it runs out, the peak drops straight to
    // the current reading instead of gliding down.
    if (target >= peakDb || now - peakTimeMs > kPeakHoldMs)
    {
        peakDb = target;
        peakTimeMs = now;
    }

    repaint();
}

void NeedleMeter::paint (juce::Graphics& g)
{
    paintCachedScale (g);

    const auto b = getLocalBounds().toFloat().reduced (2.0f);
    const auto bh = b.getHeight();

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (b.reduced (3.0f).toNearestInt());

        // At a height of 164, bh is 160: the pivot lies 16 pixels below the panel and the radius
        // is 137.6. The clip region hides the part of the needle outside the panel.
        const Dial dial{b.getCentreX(), b.getBottom() + 0.1f * bh, 0.86f * bh};
        const auto R = dial.radius;

        if (peakDb > kPeakMarkerFloorDb)
        {
            g.setColour (qm::kOrange);
            drawLine (g, dial.pointAt (peakDb, R - 16.0f), dial.pointAt (peakDb, R + 3.0f), 2.2f);
        }

        const juce::Point<float> pivot (dial.cx, dial.pivotY);
        const juce::Point<float> shadowOffset (1.5f, 2.0f);
        const auto tip = dial.pointAt (displayDb, R - 3.0f);

        g.setColour (qm::withAlphaByte (qm::kBg, 0x99));
        drawLine (g, pivot + shadowOffset, tip + shadowOffset, 3.0f);
        g.setColour (qm::kCream);
        drawLine (g, pivot, tip, 2.2f);
    }

    g.setColour (qm::kCream);
    g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    g.drawText (readoutText (peakDb), textArea (b).withHeight (26.0f), juce::Justification::centredRight, true);
}

// The height is zero, so callers must set it with withHeight. The std::max keeps a narrow meter
// from getting a negative width.
juce::Rectangle<float> NeedleMeter::textArea (juce::Rectangle<float> b)
{
    return {b.getX() + 12.0f, b.getY(), std::max (0.0f, b.getWidth() - 24.0f), 0.0f};
}

void NeedleMeter::paintCachedScale (juce::Graphics& g)
{
    // The panel, scale and caption stay the same through the 40 repaints a second, so they are
    // rendered once per size and device scale; each paint copies them and draws only the needle,
    // the peak marker and the readout on top (neither ever reaches the caption).
    const auto deviceScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto w = juce::roundToInt ((float) getWidth() * deviceScale);
    const auto h = juce::roundToInt ((float) getHeight() * deviceScale);

    if (w <= 0 || h <= 0)
        return;

    // Size is the only thing that renews the image, so whatever paintScale draws must depend on
    // nothing else that can change.
    if (scaleImage.getWidth() != w || scaleImage.getHeight() != h)
    {
        scaleImage = juce::Image (juce::Image::RGB, w, h, true); // opaque: copied, not blended
        juce::Graphics ig (scaleImage);
        // Using the rounded size instead of deviceScale makes the drawing fill the image exactly:
        // 101 wide at 1.25 gives 126 pixels and a factor of 126 / 101.
        ig.addTransform (
            juce::AffineTransform::scale ((float) w / (float) getWidth(), (float) h / (float) getHeight()));
        paintScale (ig);
    }

    g.drawImageTransformed (
        scaleImage, juce::AffineTransform::scale ((float) getWidth() / (float) w, (float) getHeight() / (float) h));
}

void NeedleMeter::paintScale (juce::Graphics& g) const
{
    const auto b = getLocalBounds().toFloat().reduced (2.0f);
    const auto bh = b.getHeight();

    g.fillAll (qm::kBg);
    g.setColour (qm::kPanel);
    g.fillRoundedRectangle (b, 10.0f);
    g.setColour (qm::withAlphaByte (qm::kCyan, 0x40));
    g.drawRoundedRectangle (b, 10.0f, 1.2f);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (b.reduced (3.0f).toNearestInt());

        const Dial dial{b.getCentreX(), b.getBottom() + 0.1f * bh, 0.86f * bh};
        const auto R = dial.radius;
        // Butt caps end each arc at its last point, so the two colours meet at 10 dB without
        // overlapping.
        const juce::PathStrokeType arcStroke (2.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

        g.setColour (qm::withAlphaByte (qm::kCyan, 0xE6));
        g.strokePath (dial.arc (0.0f, 10.0f), arcStroke);
        g.setColour (kOrangeArc);
        g.strokePath (dial.arc (10.0f, 20.0f), arcStroke);

        g.setFont (juce::FontOptions (11.5f, juce::Font::bold));

        for (int i = 0; i <= 20; ++i)
        {
            const auto db = (float) i;

            if (isMajorTick (i))
            {
                g.setColour (qm::withAlphaByte (qm::kCream, 0xE6));
                drawLine (g, dial.pointAt (db, R - 11.0f), dial.pointAt (db, R), 1.6f);

                const auto p = dial.pointAt (db, R + 13.0f);
                g.setColour (qm::withAlphaByte (qm::kCream, 0xD9));
                g.drawText (juce::String (i),
                            juce::Rectangle<float> (p.x - 14.0f, p.y - 7.0f, 28.0f, 14.0f),
                            juce::Justification::centred,
                            true);
            }
            else
            {
                g.setColour (qm::withAlphaByte (qm::kCream, 0x66));
                drawLine (g, dial.pointAt (db, R - 6.0f), dial.pointAt (db, R), 1.0f);
            }
        }
    }

    g.setColour (qm::kCyan);
    g.setFont (juce::FontOptions (12.0f, juce::Font::bold));
    // The caption shares its strip with the readout from paint; this one is aligned left and the
    // readout right.
    g.drawText ("GAIN REDUCTION  dB", textArea (b).withHeight (24.0f), juce::Justification::centredLeft, true);
}
