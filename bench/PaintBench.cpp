/*
 * Times the separate drawing pieces of the interface on in-memory images: the neon backdrop, the
 * needle meter and a single knob. Each benchmark builds its canvas and component before the loop,
 * so only painting is timed. The backdrop is measured both with an empty cache and with a filled
 * one, which separates the cost of rendering the scene from that of reusing it.
 */
#include "Processor/NeedleMeter.h"
#include "qm/Look.h"
#include "qm/NeonBackdrop.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int kEditorWidth = 938;
    constexpr int kEditorHeight = 308;

    void backdropRender (benchmark::State& state)
    {
        const auto full = state.range (0) != 0;
        juce::Image canvas (juce::Image::ARGB, kEditorWidth, kEditorHeight, true);
        juce::Graphics g (canvas);

        for (auto _ : state)
        {
            // A new empty image each iteration forces a full render; one kept outside the loop
            // would be reused.
            juce::Image cache;
            qm::paintNeonBackdrop (g, {0, 0, kEditorWidth, kEditorHeight}, full, cache);
            benchmark::DoNotOptimize (cache);
        }
    }

    // What every editor repaint costs once the scene is cached.
    void backdropCachedPaint (benchmark::State& state)
    {
        juce::Image canvas (juce::Image::ARGB, kEditorWidth, kEditorHeight, true);
        juce::Graphics g (canvas);
        juce::Image cache;
        // Fills the cache before timing, so the loop measures reuse alone.
        qm::paintNeonBackdrop (g, {0, 0, kEditorWidth, kEditorHeight}, false, cache);

        for (auto _ : state)
        {
            qm::paintNeonBackdrop (g, {0, 0, kEditorWidth, kEditorHeight}, false, cache);
            benchmark::DoNotOptimize (canvas);
        }
    }

    // The meter repaints its whole area 40 times a second.
    void needleMeterPaint (benchmark::State& state)
    {
        NeedleMeter meter{[] { return 8.0f; }};
        // The timer is stopped and its callback run once by hand, so the meter's state is not left
        // to timer ticks.
        meter.stopTimer();
        meter.setBounds (0, 0, 430, 164);
        meter.timerCallback();

        juce::Image canvas (juce::Image::ARGB, 430, 164, true);
        juce::Graphics g (canvas);

        for (auto _ : state)
        {
            meter.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (canvas);
        }
    }

    void knobPaint (benchmark::State& state)
    {
        qm::Look look;
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setLookAndFeel (&look);
        knob.setBounds (0, 0, 96, 96);
        // A new slider runs from 0 to 10, so this puts the knob at 4.
        knob.setValue (0.4 * knob.getMaximum(), juce::dontSendNotification);

        juce::Image canvas (juce::Image::ARGB, 96, 96, true);
        juce::Graphics g (canvas);

        for (auto _ : state)
        {
            knob.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (canvas);
        }

        // The knob only refers to the look and does not own it, so it is detached before both go
        // out of scope.
        knob.setLookAndFeel (nullptr);
    }
} // namespace

BENCHMARK (backdropRender)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (backdropCachedPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (needleMeterPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (knobPaint)->Unit (benchmark::kMicrosecond);
