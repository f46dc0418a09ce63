// One full paint of the compressor-sized knob editor, the work the 33 ms timer asks for
// every tick while band strips are shown.

#include "Processor/BusCompEditor.h"
#include "Processor/BusCompProcessor.h"
#include "qm/Editor.h"
#include "qm/ScaledEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
    /** The compressor's knob editor: nine entries, three 0..20 band strips, no built-in strip. */
    std::unique_ptr<qm::Editor> makeCompressorSizedEditor (BusCompProcessor& p, bool neon)
    {
        if (neon)
            ::setenv ("QM_NEON", "1", 1);
        else
            ::unsetenv ("QM_NEON");

        auto editor = BusCompEditor::createGridEditor (p);
        ::unsetenv ("QM_NEON");

        editor->timerCallback();
        return editor;
    }

    void paintOnce (qm::Editor& editor, juce::Image& image)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }

    void editorPaint (benchmark::State& state, bool neon)
    {
        BusCompProcessor processor;
        processor.bandGainReductionDb[0] = 4.0f;
        processor.bandGainReductionDb[1] = 9.0f;
        processor.bandGainReductionDb[2] = 15.0f;

        auto editor = makeCompressorSizedEditor (processor, neon);
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        paintOnce (*editor, image); // the backdrop renders its cache on the first paint only

        for (auto _ : state)
        {
            paintOnce (*editor, image);
            benchmark::DoNotOptimize (image.getPixelAt (1, 1));
        }
    }

    void editorPaintPlain (benchmark::State& state) { editorPaint (state, false); }
    void editorPaintNeonCached (benchmark::State& state) { editorPaint (state, true); }

    /** The first paint after opening or resizing, when the backdrop renders its cache. */
    void editorPaintNeonFirst (benchmark::State& state)
    {
        BusCompProcessor processor;
        auto editor = makeCompressorSizedEditor (processor, true);
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

        for (auto _ : state)
        {
            state.PauseTiming();
            editor->setNeonBackdrop (false); // drops the rendered backdrop and layer
            state.ResumeTiming();
            paintOnce (*editor, image);
        }
    }

    /** What reaches the screen when one part of the open window repaints: the window is painted
        with the clip of that part, so whatever lies under it is painted too unless it is hidden by
        an opaque component. */
    void windowRepaint (benchmark::State& state, bool needleArea)
    {
        BusCompProcessor processor;
        processor.gainReductionDb = 8.0f;
        qm::ScaledEditor window (processor, processor.createEditor());
        auto& inner = dynamic_cast<BusCompEditor&> (*window.getChildComponent (0));
        inner.getGridEditor().timerCallback();
        inner.getNeedleMeter().timerCallback();

        const juce::Component& part = needleArea ? static_cast<juce::Component&> (inner.getNeedleMeter())
                                                 : static_cast<juce::Component&> (inner.getGridEditor());
        const auto area = window.getLocalArea (&part, part.getLocalBounds());
        juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (area);
            window.paintEntireComponent (g, true);
            benchmark::DoNotOptimize (image.getPixelAt (area.getCentreX(), area.getCentreY()));
        }
    }

    void windowRepaintEditor (benchmark::State& state) { windowRepaint (state, false); }
    void windowRepaintNeedle (benchmark::State& state) { windowRepaint (state, true); }
} // namespace

BENCHMARK (windowRepaintEditor)->Unit (benchmark::kMillisecond);
BENCHMARK (windowRepaintNeedle)->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintPlain)->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintNeonCached)->Unit (benchmark::kMillisecond);
BENCHMARK (editorPaintNeonFirst)->Unit (benchmark::kMillisecond);
