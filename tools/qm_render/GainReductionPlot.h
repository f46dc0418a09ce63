#pragma once

#include "MeterLog.h"

#include <juce_graphics/juce_graphics.h>

/** Draws the gain reduction of a render over time, with the three band meters, as an image. */
class GainReductionPlot
{
public:
    GainReductionPlot (const MeterLog& log, double durationSeconds, juce::String title);

    juce::Image draw (int width, int height) const;

private:
    struct Series
    {
        juce::String name;
        juce::Colour colour;
        std::vector<float> values;
    };

    /** The largest value of every pixel column, so peaks survive long files. */
    std::vector<float> columnMaxima (int numColumns, const std::vector<float>& values) const;
    void drawAxes (juce::Graphics&, juce::Rectangle<float> area, float dbRange, float dbStep) const;
    void drawSeries (juce::Graphics&, juce::Rectangle<float> area, float dbRange, const Series&, bool filled) const;

    const MeterLog& log;
    double duration;
    juce::String title;
};
