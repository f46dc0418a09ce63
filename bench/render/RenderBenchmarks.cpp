// What the renderer's metering costs per minute of audio, and a whole 3-minute render with full
// metering as qm_render runs it (goal: at most 1.0 s of wall time on a 2-core machine).

#include "../DrumVoices.h"
#include "qm_render/FileRender.h"
#include "qm_render/LoudnessMeter.h"
#include "qm_render/SoundFile.h"
#include "qm_render/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;

    /** Drums and a bass line, stereo, deterministic: a minute of it, looped as needed. */
    const juce::AudioBuffer<float>& programMinute()
    {
        static const auto audio = []
        {
            const auto length = (int) kRate * 60;
            juce::AudioBuffer<float> buffer (2, length);
            DrumVoices drums;
            const double bassNotes[] = {55.0, 55.0, 65.41, 49.0};

            for (int i = 0; i < length; ++i)
            {
                const double t = i / kRate;
                const auto [kick, snare, hat] = drums.at (t);
                const double bass = 0.35 * std::sin (DrumVoices::twoPi * bassNotes[static_cast<int> (t * 2.0) % 4] * t);
                // Slow swells, so the loudness range has something to measure.
                const double swell = 0.6 + 0.4 * std::sin (DrumVoices::twoPi * t / 20.0);
                buffer.setSample (0, i, static_cast<float> (swell * (0.55 * kick + 0.3 * snare + 0.08 * hat + bass)));
                buffer.setSample (
                    1, i, static_cast<float> (swell * (0.55 * kick + 0.25 * snare + 0.1 * hat + 0.95 * bass)));
            }

            return buffer;
        }();

        return audio;
    }

    /** Feeds a minute of program in 512-sample blocks, as a render does. */
    template <typename Meter>
    void feedMinute (Meter& meter)
    {
        const auto& audio = programMinute();

        for (int start = 0; start < audio.getNumSamples(); start += kBlock)
        {
            const auto count = std::min (kBlock, audio.getNumSamples() - start);
            const juce::AudioBuffer<float> block (
                const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, count);
            meter.add (block, count);
        }

        meter.finish();
    }

    /** One signal's loudness for a minute of stereo audio: the integrated loudness alone (a
        --match-loudness pass) or everything the summary shows. A render measures two signals. */
    void loudnessPerMinute (benchmark::State& state)
    {
        const auto integratedOnly = state.range (0) == 0;
        programMinute();

        for (auto _ : state)
        {
            LoudnessMeter meter (2, kRate, integratedOnly);
            feedMinute (meter);
            benchmark::DoNotOptimize (meter.integratedLufs());
        }

        state.SetLabel (integratedOnly ? "integrated only" : "full: integrated, range, short-term, true peak");
    }

    void truePeakPerMinute (benchmark::State& state)
    {
        programMinute();

        for (auto _ : state)
        {
            TruePeakMeter meter (2, kRate);
            feedMinute (meter);
            benchmark::DoNotOptimize (meter.peak());
        }
    }

    /** A 3-minute stereo 24-bit WAV, written once. */
    juce::File threeMinuteWav()
    {
        static const auto file = []
        {
            auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("qm_render_bench_" + juce::String (getpid()) + ".wav");
            juce::String error;
            auto writer = SoundFileWriter::create (
                wav, wav, SoundFileWriter::Container::wav, SampleFormat::int24, 2, kRate, error);

            for (int minute = 0; minute < 3 && writer != nullptr; ++minute)
            {
                juce::AudioBuffer<float> copy (programMinute());
                writer->write (copy, copy.getNumSamples());
            }

            if (writer == nullptr || ! writer->close())
                std::fprintf (stderr, "cannot write %s: %s\n", wav.getFullPathName().toRawUTF8(), error.toRawUTF8());

            return wav;
        }();

        return file;
    }

    /** renderFile as qm_render runs it for one file: read, compress, write, measure both signals. */
    void renderThreeMinutes (benchmark::State& state)
    {
        const char* modes[] = {"Classic", "Selective", "Vari-Mu"};
        RenderRequest request;
        request.input = threeMinuteWav();
        request.output = request.input.getSiblingFile ("qm_render_bench_out_" + juce::String (getpid()) + ".wav");
        // modes holds the mode choices in their order, so the benchmark's argument is the choice's index.
        request.parameters = {{ParameterModel::ID::threshold, -20.0f, {}, {}},
                              {ParameterModel::ID::mode, (float) state.range (0), {}, {}}};

        for (auto _ : state)
        {
            const auto outcome = renderFile (request, nullptr);

            if (! outcome.succeeded())
                state.SkipWithError (outcome.error.toRawUTF8());
        }

        request.output.deleteFile();
        state.SetLabel (modes[state.range (0)]);
    }
} // namespace

BENCHMARK (loudnessPerMinute)->ArgName ("full")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (truePeakPerMinute)->Unit (benchmark::kMillisecond);
BENCHMARK (renderThreeMinutes)
    ->ArgName ("mode")
    ->Arg (0)
    ->Arg (1)
    ->Iterations (3)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    threeMinuteWav().deleteFile();
    benchmark::Shutdown();
    return 0;
}
