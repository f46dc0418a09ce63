#pragma once

#include "MeterLog.h"

#include <juce_graphics/juce_graphics.h>

/** Draws a render's gain reduction over time (the three band meters too in Selective mode) and,
    in a lane below, the short-term loudness of input and output. */
class GainReductionPlot
{
public:
    /** rangeDb fixes the reduction axis (0 to rangeDb dB, reduction drawn downwards as a
        positive number), so plots of different renders compare side by side. */
    GainReductionPlot (const MeterLog& log, double durationSeconds, juce::String title, float rangeDb, bool showBands);

    juce::Image draw (int width, int height) const;

private:
    struct Series
    {
        juce::String name;
        juce::Colour colour;
        std::vector<float> values;
    };

    /** Maps a value to a y position inside the lane; values beyond the axis sit on its edge. */
    struct Axis
    {
        juce::Rectangle<float> area;
        float top, bottom; // the values at the lane's top and bottom edges
        float y (float value) const;
    };

    /** The extreme value of every pixel column (largest reduction, loudest loudness), so peaks
        survive long files. NaN marks a column without data. */
    std::vector<float> columnExtremes (int numColumns, const std::vector<float>& values) const;
    void drawTimeAxis (juce::Graphics&, juce::Rectangle<float> area, bool withLabels) const;
    void drawValueAxis (juce::Graphics&, const Axis&, float step, const juce::String& unit) const;
    void drawSeries (juce::Graphics&, const Axis&, const Series&, bool filled) const;
    static void drawLegend (juce::Graphics&, juce::Rectangle<float> lane, const std::vector<const Series*>& series);

    const MeterLog& log;
    double duration;
    juce::String title;
    float rangeDb;
    bool showBands;
};
