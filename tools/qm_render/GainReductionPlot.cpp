#include "GainReductionPlot.h"

#include "qm/Palette.h"

namespace
{
    constexpr float kLeftMargin = 58.0f;
    constexpr float kRightMargin = 18.0f;
    constexpr float kTopMargin = 40.0f;
    constexpr float kBottomMargin = 34.0f;

    /** A step from 1, 2, 5 times a power of ten giving at most about maxTicks intervals. */
    double niceStep (double range, int maxTicks)
    {
        const auto rough = range / std::max (1, maxTicks);
        const auto magnitude = std::pow (10.0, std::floor (std::log10 (rough)));

        for (auto factor : {1.0, 2.0, 5.0})
            if (factor * magnitude >= rough)
                return factor * magnitude;

        return 10.0 * magnitude;
    }
} // namespace

GainReductionPlot::GainReductionPlot (const MeterLog& meterLog, double durationSeconds, juce::String plotTitle) :
    log (meterLog), duration (std::max (durationSeconds, 1.0e-3)), title (std::move (plotTitle))
{
}

juce::Image GainReductionPlot::draw (int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    g.fillAll (qm::kBg);

    const juce::Rectangle<float> area (kLeftMargin,
                                       kTopMargin,
                                       (float) width - kLeftMargin - kRightMargin,
                                       (float) height - kTopMargin - kBottomMargin);

    Series total{"Gain reduction", qm::kCyan, {}};
    Series bands[] = {{"Low", qm::kOrange, {}}, {"Mid", qm::kCream, {}}, {"High", qm::kBlue, {}}};
    float maximum = 0.0f;

    for (const auto& frame : log.getFrames())
    {
        total.values.push_back (frame.gainReductionDb);
        maximum = std::max (maximum, frame.gainReductionDb);

        for (size_t band = 0; band < 3; ++band)
        {
            bands[band].values.push_back (frame.bandDb[band]);
            maximum = std::max (maximum, frame.bandDb[band]);
        }
    }

    // At least 6 dB, so a quiet render still reads as little reduction, and ending on a grid line.
    const auto dbStep = (float) niceStep (std::max (6.0f, maximum), 6);
    const auto dbRange = dbStep * std::ceil (std::max (6.0f, maximum) / dbStep);

    g.setColour (qm::kPanel);
    g.fillRect (area);
    drawAxes (g, area, dbRange, dbStep);

    for (const auto& band : bands)
        drawSeries (g, area, dbRange, band, false);

    drawSeries (g, area, dbRange, total, true);

    // Legend right-aligned above the plot; the title takes what is left of the line.
    constexpr float kLegendWidth = 320.0f;
    g.setColour (qm::kCream);
    g.setFont (juce::FontOptions (15.0f, juce::Font::bold));
    g.drawText (title,
                juce::Rectangle<float> (kLeftMargin, 8.0f, area.getWidth() - kLegendWidth - 10.0f, 24.0f),
                juce::Justification::centredLeft,
                true);

    g.setFont (juce::FontOptions (12.0f));
    auto legend = juce::Rectangle<float> (area.getRight() - kLegendWidth, 10.0f, kLegendWidth, 20.0f);

    for (const auto* series : {&bands[2], &bands[1], &bands[0], &total})
    {
        const auto textWidth = series == &total ? 100.0f : 44.0f;
        auto slot = legend.removeFromRight (textWidth + 18.0f);
        g.setColour (series->colour);
        g.fillRect (slot.removeFromLeft (12.0f).withSizeKeepingCentre (12.0f, 3.0f));
        g.setColour (qm::kCream);
        g.drawText (series->name, slot.withTrimmedLeft (4.0f), juce::Justification::centredLeft, false);
    }

    return image;
}

void GainReductionPlot::drawAxes (juce::Graphics& g, juce::Rectangle<float> area, float dbRange, float dbStep) const
{
    g.setFont (juce::FontOptions (12.0f));

    for (float db = 0.0f; db <= dbRange + 1.0e-3f; db += dbStep)
    {
        const auto y = area.getY() + area.getHeight() * db / dbRange;
        g.setColour (qm::withAlphaByte (qm::kCream, 0x30));
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
        g.setColour (qm::withAlphaByte (qm::kCream, 0xB0));
        g.drawText ((db > 0.0f ? "-" : "") + juce::String (db, dbStep < 1.0f ? 1 : 0) + " dB",
                    juce::Rectangle<float> (0.0f, y - 8.0f, kLeftMargin - 8.0f, 16.0f),
                    juce::Justification::centredRight,
                    false);
    }

    const auto timeStep = niceStep (duration, std::max (2, juce::roundToInt (area.getWidth() / 90.0f)));

    for (double t = 0.0; t <= duration + 1.0e-9; t += timeStep)
    {
        const auto x = area.getX() + area.getWidth() * (float) (t / duration);
        g.setColour (qm::withAlphaByte (qm::kCream, 0x20));
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());
        g.setColour (qm::withAlphaByte (qm::kCream, 0xB0));
        g.drawText (juce::String (t, timeStep < 1.0 ? (timeStep < 0.1 ? 2 : 1) : 0) + " s",
                    juce::Rectangle<float> (x - 40.0f, area.getBottom() + 6.0f, 80.0f, 16.0f),
                    juce::Justification::centred,
                    false);
    }

    g.setColour (qm::withAlphaByte (qm::kCream, 0x60));
    g.drawRect (area, 1.0f);
}

std::vector<float> GainReductionPlot::columnMaxima (int numColumns, const std::vector<float>& values) const
{
    std::vector<float> maxima ((size_t) numColumns, -1.0f);
    const auto& frames = log.getFrames();

    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto position = frames[i].startSeconds / duration;
        const auto index = (size_t) juce::jlimit (0, numColumns - 1, (int) (position * numColumns));
        maxima[index] = std::max (maxima[index], values[i]);
    }

    return maxima;
}

void GainReductionPlot::drawSeries (
    juce::Graphics& g, juce::Rectangle<float> area, float dbRange, const Series& series, bool filled) const
{
    if (series.values.empty())
        return;

    const auto& frames = log.getFrames();
    const auto numColumns = std::max (1, juce::roundToInt (area.getWidth()));
    auto yFor = [&] (float db) { return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, db / dbRange); };

    juce::Path line;

    if ((int) series.values.size() <= numColumns)
    {
        // Few blocks: a step per block, drawn at its true time span.
        for (size_t i = 0; i < series.values.size(); ++i)
        {
            const auto x0 = area.getX() + area.getWidth() * (float) (frames[i].startSeconds / duration);
            const auto x1 = i + 1 < series.values.size()
                                ? area.getX() + area.getWidth() * (float) (frames[i + 1].startSeconds / duration)
                                : area.getRight();
            const auto y = yFor (series.values[i]);

            if (i == 0)
                line.startNewSubPath (x0, y);
            else
                line.lineTo (x0, y);

            line.lineTo (x1, y);
        }
    }
    else
    {
        const auto maxima = columnMaxima (numColumns, series.values);
        bool started = false;

        for (int column = 0; column < numColumns; ++column)
        {
            const auto value = maxima[(size_t) column];

            if (value < 0.0f)
                continue;

            const auto x = area.getX() + (float) column + 0.5f;

            if (! started)
                line.startNewSubPath (x, yFor (value));
            else
                line.lineTo (x, yFor (value));

            started = true;
        }
    }

    if (filled)
    {
        auto fill = line;
        const auto bounds = line.getBounds();
        fill.lineTo (bounds.getRight(), area.getY());
        fill.lineTo (bounds.getX(), area.getY());
        fill.closeSubPath();
        g.setColour (qm::withAlphaByte (series.colour, 0x40));
        g.fillPath (fill);
    }

    g.setColour (series.colour);
    g.strokePath (line, juce::PathStrokeType (filled ? 2.0f : 1.2f));
}
