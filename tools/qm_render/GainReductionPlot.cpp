/*
 * Paints a MeterLog as two lanes over one time axis, gain reduction above and short-term loudness
 * below. draw() copies the frames into one Series per curve, chooses each lane's value axis, then
 * paints grid, curves and legend, lane by lane, and the title last. Series values carry no times:
 * value i belongs to frame i of the log, and both drawSeries() and columnExtremes() look its start
 * time up there. The log is held by reference, so it must outlive the plot and must not change
 * while draw() runs.
 */
#include "GainReductionPlot.h"

#include "qm/Palette.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr float kLeftMargin = 64.0f;
    constexpr float kRightMargin = 18.0f;
    constexpr float kTopMargin = 36.0f;
    constexpr float kBottomMargin = 30.0f;
    constexpr float kLaneGap = 14.0f;
    constexpr float kLoudnessShare = 0.35f; // of the height both lanes share

    // NaN stands for "no data here": columnExtremes() skips it and drawSeries() breaks the line at
    // it, so a gap is never drawn as a level.
    const auto kNoData = std::numeric_limits<float>::quiet_NaN();

    /** A step from 1, 2, 5 times a power of ten giving at most about maxTicks intervals. */
    double niceStep (double range, int maxTicks)
    {
        // The range must be above zero, since its logarithm is taken next. For 20 dB and 8 ticks
        // this is 2.5, the magnitude is 1, and the first factor that reaches 2.5 is 5, which gives
        // 4 intervals.
        const auto rough = range / std::max (1, maxTicks);
        const auto magnitude = std::pow (10.0, std::floor (std::log10 (rough)));

        for (auto factor : {1.0, 2.0, 5.0})
            if (factor * magnitude >= rough)
                return factor * magnitude;

        // Reached when the rough step lies above 5 times the magnitude: 60 over 8 ticks is 7.5, so
        // the step becomes 10.
        return 10.0 * magnitude;
    }
} // namespace

float GainReductionPlot::Axis::y (float value) const
{
    // Works for an axis running either way, as both differences change sign together. With 0 at
    // the top and 20 at the bottom, 5 lands a quarter of the way down; with -10 at the top and -25
    // at the bottom, -16 lands at 0.4. Top and bottom must differ.
    const auto fraction = (value - top) / (bottom - top);
    return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, fraction);
}

// Duration and range are both divisors later on, so they are held to at least 1 ms and 1 dB; an
// empty render still gets a valid axis.
GainReductionPlot::GainReductionPlot (
    const MeterLog& meterLog, double durationSeconds, juce::String plotTitle, float range, bool bands) :
    log (meterLog),
    duration (std::max (durationSeconds, 1.0e-3)), title (std::move (plotTitle)), rangeDb (std::max (1.0f, range)),
    showBands (bands)
{
}

juce::Image GainReductionPlot::draw (int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (qm::kBg);

    const juce::Rectangle<float> plotArea (kLeftMargin,
                                           kTopMargin,
                                           (float) width - kLeftMargin - kRightMargin,
                                           (float) height - kTopMargin - kBottomMargin);
    // The loudness lane is cut from the bottom first, then the gap from what remains. At a height
    // of 500 the plot area is 434: 147 for loudness, 14 for the gap and 273 for reduction.
    auto lanes = plotArea;
    const auto loudnessArea = lanes.removeFromBottom ((plotArea.getHeight() - kLaneGap) * kLoudnessShare);
    const auto reductionArea = lanes.withTrimmedBottom (kLaneGap);

    Series total{"Gain reduction", qm::kCyan, {}};
    Series bands[] = {{"Low band", qm::kOrange, {}}, {"Mid band", qm::kCream, {}}, {"High band", qm::kBlue, {}}};
    Series inputLoudness{"Input short-term", qm::withAlphaByte (qm::kCream, 0xA0), {}};
    Series outputLoudness{"Output short-term", qm::kCyan, {}};
    float loudest = -std::numeric_limits<float>::infinity();
    float quietest = std::numeric_limits<float>::infinity();

    for (const auto& frame : log.getFrames())
    {
        // Each series takes exactly one value per frame, with NaN where there is none, because the
        // drawing code pairs values with frames by index.
        total.values.push_back (frame.gainReductionDb);

        for (size_t band = 0; band < 3; ++band)
            bands[band].values.push_back (frame.bandDb[band]);

        for (auto [series, lufs] : {std::pair (&inputLoudness, frame.inputShortTermLufs),
                                    std::pair (&outputLoudness, frame.outputShortTermLufs)})
        {
            // Silence arrives as -inf. As NaN it leaves a gap in the curve and stays out of
            // loudest and quietest, which would otherwise stretch the axis without end.
            const auto value = std::isfinite (lufs) ? (float) lufs : kNoData;
            series->values.push_back (value);

            if (std::isfinite (value))
            {
                loudest = std::max (loudest, value);
                quietest = std::min (quietest, value);
            }
        }
    }

    g.setColour (qm::kPanel);
    g.fillRect (reductionArea);
    g.fillRect (loudnessArea);

    // Reduction: 0 dB at the top, growing downwards, the same scale for every plot.
    const Axis reductionAxis{reductionArea, 0.0f, rangeDb};
    // About one grid line per 40 pixels. A 273 pixel lane allows 7 intervals, so a 20 dB range
    // gets a step of 5 dB.
    const auto dbStep = (float) niceStep (rangeDb, std::max (2, juce::roundToInt (reductionArea.getHeight() / 40.0f)));
    // The grid goes down before the curves so that they stay on top of it. Only the lower lane
    // labels the seconds, which serve both lanes.
    drawTimeAxis (g, reductionArea, false);
    drawValueAxis (g, reductionAxis, dbStep, "dB");

    // The legend holds pointers to the series above, so those must stay alive and in place until
    // drawLegend() returns.
    std::vector<const Series*> reductionLegend{&total};

    if (showBands)
    {
        // The bands are drawn before the total, so that the total's heavier line is not hidden
        // under them.
        for (const auto& band : bands)
        {
            drawSeries (g, reductionAxis, band, false);
            reductionLegend.push_back (&band);
        }
    }

    drawSeries (g, reductionAxis, total, true);
    drawLegend (g, reductionArea, reductionLegend);

    // Loudness: at least 12 LU tall, on whole multiples of its step, loud at the top.
    if (! std::isfinite (loudest))
    {
        // Neither signal had a finite loudness, so the infinities are replaced by an ordinary
        // range; the lane keeps its axis and stays without curves.
        loudest = -10.0f;
        quietest = -30.0f;
    }

    const auto span = std::max (12.0f, loudest - quietest);
    const auto luStep = (float) niceStep (span, std::max (2, juce::roundToInt (loudnessArea.getHeight() / 30.0f)));
    const auto top = luStep * std::ceil (loudest / luStep);
    // The lower of two candidates: 12 LU below the top, rounded up to whole steps, or the step at
    // or below the quietest value. With -14.2 and -23.5 as extremes and a step of 5, the top is
    // -10 and both candidates give -25.
    const auto bottom = std::min (top - luStep * std::ceil (12.0f / luStep), luStep * std::floor (quietest / luStep));
    const Axis loudnessAxis{loudnessArea, top, bottom};
    drawTimeAxis (g, loudnessArea, true);
    drawValueAxis (g, loudnessAxis, luStep, "LUFS");
    drawSeries (g, loudnessAxis, inputLoudness, false);
    drawSeries (g, loudnessAxis, outputLoudness, false);
    drawLegend (g, loudnessArea, {&inputLoudness, &outputLoudness});

    g.setColour (qm::kCream);
    g.setFont (juce::FontOptions (14.0f, juce::Font::bold));
    g.drawFittedText (title,
                      juce::Rectangle<int> ((int) kLeftMargin, 6, (int) plotArea.getWidth(), 24),
                      juce::Justification::centredLeft,
                      1,
                      0.7f);
    return image;
}

void GainReductionPlot::drawLegend (juce::Graphics& g,
                                    juce::Rectangle<float> lane,
                                    const std::vector<const Series*>& series)
{
    // In the lane's bottom-right corner, where the curves rarely go (reduction grows downwards from
    // 0 dB, loudness sits high), on a backing of its own so a curve that does go there stays apart.
    g.setFont (juce::FontOptions (12.0f));
    std::vector<float> widths;
    // 8 pixels of padding, 4 at each end, which the call to reduced() below takes off again before
    // the slots are cut.
    float total = 8.0f;

    for (const auto* s : series)
    {
        // The 28 extra pixels hold the 14 pixel colour swatch, 4 before the text and 10 of space
        // after it.
        widths.push_back (juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), s->name) + 28.0f);
        total += widths.back();
    }

    auto box = juce::Rectangle<float> (lane.getRight() - 6.0f - total, lane.getBottom() - 24.0f, total, 18.0f);
    g.setColour (qm::kBg.withAlpha (0.85f));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (qm::withAlphaByte (qm::kCream, 0x40));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    auto row = box.reduced (4.0f, 1.0f);

    for (size_t i = 0; i < series.size(); ++i)
    {
        auto slot = row.removeFromLeft (widths[i]);
        g.setColour (series[i]->colour);
        // removeFromLeft() also shortens the slot, so the text drawn below starts to the right of
        // the swatch.
        g.fillRect (slot.removeFromLeft (14.0f).withSizeKeepingCentre (14.0f, 3.0f));
        g.setColour (qm::kCream);
        g.drawText (series[i]->name, slot.withTrimmedLeft (4.0f), juce::Justification::centredLeft, false);
    }
}

void GainReductionPlot::drawValueAxis (juce::Graphics& g, const Axis& axis, float step, const juce::String& unit) const
{
    g.setFont (juce::FontOptions (12.0f));
    // The reduction axis has its smaller value at the top and the loudness axis its larger one, so
    // the loop needs them sorted.
    const auto low = std::min (axis.top, axis.bottom);
    const auto high = std::max (axis.top, axis.bottom);

    // Starts at the first multiple of the step inside the axis. The margin of a thousandth of a
    // step keeps the last line when repeated float addition overshoots the end slightly.
    for (auto value = step * std::ceil (low / step); value <= high + step * 1.0e-3f; value += step)
    {
        const auto y = axis.y (value);
        g.setColour (qm::withAlphaByte (qm::kCream, 0x30));
        g.drawHorizontalLine (juce::roundToInt (y), axis.area.getX(), axis.area.getRight());
        g.setColour (qm::withAlphaByte (qm::kCream, 0xB0));
        g.drawText (juce::String (value, step < 1.0f ? 1 : 0) + " " + unit,
                    juce::Rectangle<float> (0.0f, y - 8.0f, kLeftMargin - 8.0f, 16.0f),
                    juce::Justification::centredRight,
                    false);
    }

    g.setColour (qm::withAlphaByte (qm::kCream, 0x60));
    g.drawRect (axis.area, 1.0f);
}

void GainReductionPlot::drawTimeAxis (juce::Graphics& g, juce::Rectangle<float> area, bool withLabels) const
{
    g.setFont (juce::FontOptions (12.0f));
    // About one line per 90 pixels. A lane 1118 wide allows 12 intervals, so 180 s gives a rough
    // step of 15 and lines every 20 s.
    const auto timeStep = niceStep (duration, std::max (2, juce::roundToInt (area.getWidth() / 90.0f)));

    for (double t = 0.0; t <= duration + 1.0e-9; t += timeStep)
    {
        const auto x = area.getX() + area.getWidth() * (float) (t / duration);
        g.setColour (qm::withAlphaByte (qm::kCream, 0x20));
        g.drawVerticalLine (juce::roundToInt (x), area.getY(), area.getBottom());

        if (withLabels)
        {
            g.setColour (qm::withAlphaByte (qm::kCream, 0xB0));
            // Decimals follow the step so that neighbouring labels differ: none from 1 s upwards,
            // one from 0.1 s, two below that.
            g.drawText (juce::String (t, timeStep < 1.0 ? (timeStep < 0.1 ? 2 : 1) : 0) + " s",
                        juce::Rectangle<float> (x - 40.0f, area.getBottom() + 6.0f, 80.0f, 16.0f),
                        juce::Justification::centred,
                        false);
        }
    }
}

std::vector<float> GainReductionPlot::columnExtremes (int numColumns, const std::vector<float>& values) const
{
    std::vector<float> extremes ((size_t) numColumns, kNoData);
    const auto& frames = log.getFrames();

    for (size_t i = 0; i < values.size(); ++i)
    {
        if (std::isnan (values[i]))
            continue;

        const auto position = frames[i].startSeconds / duration;
        // A frame starting at or after the stated duration would fall past the end, so it is
        // counted in the last column.
        const auto index = (size_t) juce::jlimit (0, numColumns - 1, (int) (position * numColumns));
        auto& extreme = extremes[index];
        // Taking the maximum suits both lanes: reductions are positive dB and a greater LUFS value
        // is louder. The NaN test lets the first value in, whatever its sign.
        extreme = std::isnan (extreme) ? values[i] : std::max (extreme, values[i]);
    }

    return extremes;
}

void GainReductionPlot::drawSeries (juce::Graphics& g, const Axis& axis, const Series& series, bool filled) const
{
    if (series.values.empty())
        return;

    const auto& area = axis.area;
    const auto& frames = log.getFrames();
    const auto numColumns = std::max (1, juce::roundToInt (area.getWidth()));
    juce::Path line;
    bool started = false;

    // Appends one point, or lifts the pen at a NaN so that the next real value opens a new
    // sub-path instead of bridging the gap.
    auto extend = [&] (float x, float value)
    {
        if (std::isnan (value))
        {
            started = false; // a gap where there is no data (loudness before its first window)
            return;
        }

        if (! started)
            line.startNewSubPath (x, axis.y (value));
        else
            line.lineTo (x, axis.y (value));

        started = true;
    };

    if ((int) series.values.size() <= numColumns)
    {
        // Few blocks: a step per block, drawn at its true time span.
        for (size_t i = 0; i < series.values.size(); ++i)
        {
            const auto x0 = area.getX() + area.getWidth() * (float) (frames[i].startSeconds / duration);
            const auto x1 = i + 1 < series.values.size()
                                ? area.getX() + area.getWidth() * (float) (frames[i + 1].startSeconds / duration)
                                : area.getRight();
            // Joins the previous step with a vertical edge, then the line to x1 holds the value
            // until the next frame begins, or to the lane's edge for the last one. After a NaN
            // nothing is started, so the span stays empty.
            extend (x0, series.values[i]);

            if (started)
                line.lineTo (x1, axis.y (series.values[i]));
        }
    }
    else
    {
        // More frames than pixels: one point per column, placed at the pixel's centre. A column
        // without data breaks the line.
        const auto extremes = columnExtremes (numColumns, series.values);

        for (int column = 0; column < numColumns; ++column)
            extend (area.getX() + (float) column + 0.5f, extremes[(size_t) column]);
    }

    if (line.isEmpty())
        return;

    if (filled)
    {
        // Works on a copy, as the open line is stroked below. The outline is closed along the
        // lane's top edge, so filling suits an axis with zero at the top and a series without
        // gaps.
        auto fill = line;
        const auto bounds = line.getBounds();
        fill.lineTo (bounds.getRight(), area.getY());
        fill.lineTo (bounds.getX(), area.getY());
        fill.closeSubPath();
        g.setColour (series.colour.withMultipliedAlpha (0.25f));
        g.fillPath (fill);
    }

    g.setColour (series.colour);
    g.strokePath (line, juce::PathStrokeType (filled ? 2.0f : 1.2f));
}
