// processBlock cost per character against two hand-written floors: the least a one-knee feedback
// compressor must do per sample, and a literal six-band analysis. Prints ns per stereo sample and
// the ratio of each character to its floor. Two more time the Selective band stage's parts.

#include "../tests/EnginePlainReference.h"
#include "DrumVoices.h"
#include "MedianReporter.h"
#include "Processor/BusCompProcessor.h"
#include "SignalPath/SelectiveBandStage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
    // Shared by the material, both floors' filter coefficients and every prepare call here, so the
    // compared times all belong to the same sample rate.
    constexpr double kRate = 48000.0;
    // Four beats at 120 bpm, one for each bass note. Blocks of 64 fit exactly 1500 times; blocks
    // of 512 fit 187 times, and the 256 frames left over are never played.
    constexpr int kMaterialLength = 96000; // two seconds, looped

    /** Drums and bass: kick, snare, hats and a bass line, deterministic. */
    struct ProgramMaterial
    {
        std::vector<float> left, right;

        ProgramMaterial()
        {
            left.resize (kMaterialLength);
            right.resize (kMaterialLength);
            // The noise generator advances with each call, so the loop below asks for each sample
            // once and in order. Both channels are mixed from the same hits and differ only in
            // their levels.
            DrumVoices drums;
            const double bassNotes[] = {55.0, 55.0, 65.41, 49.0};

            for (int i = 0; i < kMaterialLength; ++i)
            {
                const double t = i / kRate;
                const auto [kick, snare, hat] = drums.at (t);
                // The note changes every half second: at t = 1.2 the index is int (2.4) = 2, which
                // is 65.41 Hz.
                const double bass = 0.35 * std::sin (DrumVoices::twoPi * bassNotes[static_cast<int> (t * 2.0) % 4] * t);

                left[(size_t) i] = static_cast<float> (0.55 * kick + 0.3 * snare + 0.08 * hat + bass);
                right[(size_t) i] = static_cast<float> (0.55 * kick + 0.25 * snare + 0.1 * hat + 0.95 * bass);
            }
        }

        // Fills both channels with the next block and moves the caller's position on. Each caller
        // keeps its own position, so the shared material stays constant. The buffer needs two
        // channels and at most kMaterialLength frames.
        void copyTo (juce::AudioBuffer<float>& buffer, int& position) const
        {
            const auto n = buffer.getNumSamples();

            // A block that would run past the end starts again from the top instead of being
            // split. With 512 frames, position 95744 would reach 96256, so the block is taken from
            // 0.
            if (position + n > kMaterialLength)
                position = 0;

            buffer.copyFrom (0, 0, left.data() + position, n);
            buffer.copyFrom (1, 0, right.data() + position, n);
            position += n;
        }
    };

    const ProgramMaterial& material()
    {
        // Built on the first call and kept until the program ends, so later calls cost little more
        // than a check.
        static const ProgramMaterial m;
        return m;
    }

    /** A processor in a mode with its threshold set. */
    void setModeAndThreshold (BusCompProcessor& p, int mode, float threshold)
    {
        ParameterModel::setRawValue (p.apvts, ParameterModel::ID::mode, static_cast<float> (mode));
        ParameterModel::setRawValue (p.apvts, ParameterModel::ID::threshold, threshold);
    }

    /** Mean published reduction over the material at a threshold. */
    double meanReduction (int mode, float threshold)
    {
        // A new processor for each measurement, so no envelope left by the threshold tried before
        // colours the mean.
        BusCompProcessor p;
        setModeAndThreshold (p, mode, threshold);
        p.prepareToPlay (kRate, 64);

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        int position = 0;
        double sum = 0.0;
        int count = 0;

        // Two passes over the material, 3000 blocks of 64 frames. The first 1500 only let the
        // compressor settle; the other 1500 are averaged below, so the mean covers one whole loop.
        for (int b = 0; b < 2 * kMaterialLength / 64; ++b)
        {
            material().copyTo (buffer, position);
            p.processBlock (buffer, midi);

            if (b >= kMaterialLength / 64)
            {
                sum += p.gainReductionDb.load();
                ++count;
            }
        }

        return sum / count;
    }

    /** Threshold that compresses the material by about 6 dB on average. */
    float thresholdForSixDb (int mode)
    {
        // The search is slow, and the benchmark functions are entered many times, so each mode is
        // solved once. The optimised and the plain path then also run at exactly the same
        // threshold. The map has no lock: call this from one thread.
        static std::map<int, float> found;

        if (auto it = found.find (mode); it != found.end())
            return it->second;

        // Bisection, relying on the reduction falling as the threshold rises. If the mean at -20
        // dB is above 6, the answer lies higher and low becomes -20; otherwise high does. Fourteen
        // halvings shrink the 40 dB range to about 0.0024 dB. A target outside the range ends up
        // next to one of its limits.
        float low = -40.0f, high = 0.0f;
        for (int step = 0; step < 14; ++step)
        {
            const auto mid = 0.5f * (low + high);
            (meanReduction (mode, mid) > 6.0 ? low : high) = mid;
        }

        return found[mode] = 0.5f * (low + high);
    }

    // Publishes the time per frame. The flags multiply blockSize by the iterations, divide by the
    // elapsed time and invert the result, so the counter holds seconds despite its name, and
    // MedianReporter scales it by 1e9. For example, 1000 iterations of 64 frames in 0.64 ms give
    // 1e-8, reported as 10 ns.
    void setSamplesCounter (benchmark::State& state, int blockSize)
    {
        state.counters["ns_per_sample"] =
            benchmark::Counter (static_cast<double> (blockSize),
                                benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    //==============================================================================
    /** The processor in a mode, at the threshold that gives it about 6 dB, run on blocks of one
        length. */
    void timeProcessBlock (benchmark::State& state, int mode, int blockSize)
    {
        // Found before the timed loop, because the first call for a mode runs the processor over
        // the material 14 times.
        const auto threshold = thresholdForSixDb (mode);

        BusCompProcessor p;
        setModeAndThreshold (p, mode, threshold);
        p.prepareToPlay (kRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        int position = 0;

        for (auto _ : state)
        {
            // processBlock works in place, so each iteration needs fresh input. The copy is timed
            // as well, here and in both floors, so it weighs on both sides of a ratio.
            material().copyTo (buffer, position);
            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["threshold_db"] = threshold;
        // The value published for the last block only, so it can stray from the 6 dB mean the
        // threshold was chosen for.
        state.counters["gr_db"] = p.gainReductionDb.load();
        setSamplesCounter (state, blockSize);
    }

    void processBlockBenchmark (benchmark::State& state)
    {
        timeProcessBlock (state, static_cast<int> (state.range (0)), static_cast<int> (state.range (1)));
    }

    /** What every block costs whatever its length: processBlock on blocks of one frame, where
        reading the parameters, checking the coefficients, dispatching to the character, setting
        up its loop and publishing the meters are nearly all there is to time. ns per block. With
        hostFlushes:1 the calling thread already flushes denormals, as some hosts' audio threads
        do, so the processor need not switch the floating-point mode. */
    void blockOverhead (benchmark::State& state)
    {
        // Optional, so that one function covers both cases: when engaged, the mode holds for the
        // whole timed run and is restored on return.
        std::optional<juce::ScopedNoDenormals> hostMode;

        if (state.range (1) != 0)
            hostMode.emplace();

        // With one frame per block, the ns_per_sample counter reads directly as ns per block.
        timeProcessBlock (state, static_cast<int> (state.range (0)), 1);
    }

    /** The plain per-sample implementation the optimised path is checked against, for comparison. */
    void plainPathBenchmark (benchmark::State& state)
    {
        const auto mode = static_cast<int> (state.range (0));
        const auto blockSize = static_cast<int> (state.range (1));

        ParameterSnapshot params;
        params.mode = ParameterReading::mode (static_cast<float> (mode));
        // The threshold found with the processor, not a search of its own, so both implementations
        // compress the same material equally hard.
        params.threshold = thresholdForSixDb (mode);

        PlainSignalPath path;
        path.prepare (kRate, params.makeupDb, params.mixPercent, params.mode == ParameterReading::Mode::selective);

        juce::AudioBuffer<float> buffer (2, blockSize);
        int position = 0;

        for (auto _ : state)
        {
            material().copyTo (buffer, position);
            // Set and restored once per block inside the timed loop, so the plain path's time
            // includes that switch.
            juce::ScopedNoDenormals noDenormals;
            path.process (buffer.getArrayOfWritePointers(), 2, blockSize, params);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["gr_db"] = path.getBlockGainReduction();
        setSamplesCounter (state, blockSize);
    }

    /** The least a one-knee feedback compressor does per sample, written plainly. */
    void literalClassicFloor (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        juce::AudioBuffer<float> buffer (2, blockSize);
        int position = 0;

        // The detector reads the output, so a slope of 3 acts as a 4:1 ratio. A steady input at
        // -16 dB comes out at -22: 2 dB over the threshold, times 3, gives the 6 dB of reduction
        // that puts it there.
        const float threshold = -24.0f, slope = 3.0f;
        // One-pole coefficients for time constants of 10 ms and 120 ms.
        const auto attack = static_cast<float> (std::exp (-1.0 / (kRate * 0.01)));
        const auto release = static_cast<float> (std::exp (-1.0 / (kRate * 0.12)));
        // Declared outside the timed loop, so envelope and feedback carry on from block to block
        // as in a running compressor.
        float envelope = 0.0f, feedback0 = 0.0f, feedback1 = 0.0f;

        for (auto _ : state)
        {
            material().copyTo (buffer, position);
            auto* left = buffer.getWritePointer (0);
            auto* right = buffer.getWritePointer (1);

            for (int i = 0; i < blockSize; ++i)
            {
                const float peak = std::max (std::fabs (feedback0), std::fabs (feedback1));
                // The small offset keeps the logarithm finite on silence, at -180 dB. The first
                // sample always meets this, as the feedback starts at zero.
                const float over = 20.0f * log10f (peak + 1.0e-9f) - threshold;
                const float target = over > 0.0f ? over * slope : 0.0f;
                // Attack while the reduction has to grow, release while it shrinks or holds.
                const float c = envelope < target ? attack : release;
                envelope = c * envelope + (1.0f - c) * target;
                const float gain = powf (10.0f, envelope / -20.0f);
                // Scales the sample in place and keeps the result, which the detector reads for
                // the next sample.
                feedback0 = left[i] *= gain;
                feedback1 = right[i] *= gain;
            }

            benchmark::DoNotOptimize (left);
        }

        setSamplesCounter (state, blockSize);
    }

    /** Twelve double biquads, six log10 and six powers of ten per sample, written plainly. */
    void literalSixBandFloor (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        juce::AudioBuffer<float> buffer (2, blockSize);
        int position = 0;

        // State and coefficients of one band-pass section. There is no b1 because it is zero for
        // this filter. The initialiser below fills the first four members by position, so their
        // order matters; z1 and z2 start at zero.
        struct Section
        {
            double b0, b2, a1, a2, z1 = 0, z2 = 0;
        };

        const double centres[] = {50.0, 173.2, 547.7, 1732.1, 4899.0, 11313.7};
        Section sections[2][6];

        for (int band = 0; band < 6; ++band)
        {
            const auto w = 6.283185307179586 * centres[band] / kRate;
            // The divisor is twice the Q, so every band has a Q of 0.9, with unity gain at its
            // centre.
            const auto alpha = std::sin (w) / 1.8;
            for (auto& channel : sections)
                channel[band] = {alpha / (1 + alpha),
                                 -alpha / (1 + alpha),
                                 -2 * std::cos (w) / (1 + alpha),
                                 (1 - alpha) / (1 + alpha)};
        }

        // A 50 ms time constant for the band energies.
        const double c = std::exp (-1.0 / (kRate * 0.05));
        double energy[6]{};

        for (auto _ : state)
        {
            material().copyTo (buffer, position);
            auto* channels = buffer.getArrayOfWritePointers();

            for (int i = 0; i < blockSize; ++i)
            {
                double u[2][6];
                for (int ch = 0; ch < 2; ++ch)
                {
                    for (int band = 0; band < 6; ++band)
                    {
                        auto& s = sections[ch][band];
                        const double x = channels[ch][i];
                        // Transposed direct form II: y needs the old z1, and z1 needs the old z2,
                        // so these three updates must keep their order.
                        const double y = s.b0 * x + s.z1;
                        s.z1 = -s.a1 * y + s.z2;
                        s.z2 = s.b2 * x - s.a2 * y;
                        u[ch][band] = y;
                    }
                }

                // Starts from the dry input. The bands are subtracted from this copy, and the
                // buffer is written only after all six are done.
                double out[2] = {channels[0][i], channels[1][i]};

                for (int band = 0; band < 6; ++band)
                {
                    // Both channels feed one energy per band, so left and right get the same gain.
                    energy[band] = energy[band] * c + (u[0][band] * u[0][band] + u[1][band] * u[1][band]) * (1.0 - c);
                    // The offset keeps the level finite at -200 dB when a band is silent.
                    const auto level = static_cast<float> (10.0 * std::log10 (energy[band] + 1.0e-20));
                    // Dividing by 40 turns half the level into gain: -20 dB gives 10^-0.5, about
                    // 0.316, and the lines below then take away 68% of the band. Levels above 0 dB
                    // are capped, so the gain never exceeds 1.
                    const auto gain = powf (10.0f, std::min (level, 0.0f) / 40.0f);
                    out[0] -= (1.0 - gain) * u[0][band];
                    out[1] -= (1.0 - gain) * u[1][band];
                }

                channels[0][i] = static_cast<float> (out[0]);
                channels[1][i] = static_cast<float> (out[1]);
            }

            benchmark::DoNotOptimize (channels[0]);
        }

        setSamplesCounter (state, blockSize);
    }

    /** The Selective band analysis alone (twelve band-pass sections, energies, their order). */
    void selectiveAnalysis (benchmark::State& state)
    {
        constexpr int blockSize = 512;
        SelectiveBandStage stage;
        stage.prepare (kRate);
        juce::AudioBuffer<float> buffer (2, blockSize);
        int position = 0;

        for (auto _ : state)
        {
            material().copyTo (buffer, position);

            // Each call covers kChunk frames, so blockSize must be a multiple of it for the last
            // call to stay inside the buffer.
            for (int start = 0; start < blockSize; start += SelectiveBandStage::kChunk)
                stage.analyse (buffer.getArrayOfReadPointers(), 2, start, SelectiveBandStage::kChunk);

            benchmark::DoNotOptimize (stage.getEnergy (0));
        }

        setSamplesCounter (state, blockSize);
    }

    /** The Selective band gains alone, for analysed programme at about 6 dB of reduction, in the
        batches the signal path works them out in. */
    void selectiveGains (benchmark::State& state)
    {
        constexpr int batch = SelectiveBandStage::kMaxAhead;
        constexpr int frames = SelectiveBandStage::kChunk;
        SelectiveBandStage stage;
        stage.prepare (kRate);
        juce::AudioBuffer<float> buffer (2, frames);
        int position = 0;

        // Runs the analysis on 40 chunks before timing starts, so the energies come from real
        // programme. The timed loop then works out gains for the last chunk over and over.
        for (int i = 0; i < 40; ++i)
        {
            material().copyTo (buffer, position);
            stage.analyse (buffer.getArrayOfReadPointers(), 2, 0, frames);
        }

        float reductionDb[batch];
        // Falls by 0.01 dB per frame, 6.00, 5.99, 5.98 and so on, so no two frames of a batch ask
        // for the same reduction.
        for (int k = 0; k < batch; ++k)
            reductionDb[k] = 6.0f - 0.01f * static_cast<float> (k);

        SelectiveBandStage::FrameGains gains[batch];

        for (auto _ : state)
        {
            // Steps through the chunk in whole batches, so kChunk must be a multiple of kMaxAhead.
            // Each batch overwrites the gains of the one before.
            for (int first = 0; first < frames; first += batch)
                stage.prepareGains (first, reductionDb, batch, gains);

            benchmark::DoNotOptimize (gains[0].widest);
        }

        setSamplesCounter (state, frames);
    }

} // namespace

// main looks the results up by name, such as processBlockBenchmark/mode:0/block:64, so the
// function names, argument names and their order must match the keys built there. Blocks of 64 and
// 512 feed the ratio table, 32 and 1024 the estimate of the fixed cost.
BENCHMARK (processBlockBenchmark)
    ->ArgNames ({"mode", "block"})
    ->ArgsProduct ({{0, 1, 2}, {32, 64, 512, 1024}})
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (blockOverhead)->ArgNames ({"mode", "hostFlushes"})->ArgsProduct ({{0, 1, 2}, {0, 1}});
BENCHMARK (plainPathBenchmark)
    ->ArgNames ({"mode", "block"})
    ->ArgsProduct ({{0, 1, 2}, {64, 512}})
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (selectiveAnalysis)->Unit (benchmark::kMicrosecond);
BENCHMARK (selectiveGains)->Unit (benchmark::kMicrosecond);
BENCHMARK (literalClassicFloor)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (literalSixBandFloor)->ArgName ("block")->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // Must outlive the benchmarks, as they create processors that rely on JUCE being initialised.
    juce::ScopedJuceInitialiser_GUI juce;

    // Seven runs each: a character and its floor are compared by their medians.
    initialiseRepeatedRuns (argc, argv, 7);

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    // Indexed by the mode argument, so the order must follow the mode numbers.
    const char* names[] = {"Classic", "Selective", "Vari-Mu"};
    std::printf ("\nns per stereo sample; ratio to the literal floor (Classic floor for Classic and Vari-Mu,\n"
                 "six-band floor for Selective); 'plain' is the per-sample reference implementation\n\n");
    std::printf ("%-10s %6s %10s %10s %10s %12s %12s\n",
                 "character",
                 "block",
                 "plain",
                 "optimised",
                 "floor",
                 "plain/floor",
                 "opt/floor");

    for (int block : {64, 512})
    {
        const auto suffix = "/block:" + std::to_string (block);
        // Looking up a benchmark that did not run, for instance because of a filter on the command
        // line, yields 0.0.
        const auto classicFloor = reporter.results["literalClassicFloor" + suffix];
        const auto sixBandFloor = reporter.results["literalSixBandFloor" + suffix];

        for (int mode = 0; mode < 3; ++mode)
        {
            const auto key = "/mode:" + std::to_string (mode) + suffix;
            const auto optimised = reporter.results["processBlockBenchmark" + key];
            const auto plain = reporter.results["plainPathBenchmark" + key];
            const auto floor = mode == 1 ? sixBandFloor : classicFloor;

            // Without its floor a row has no ratio, and dividing would fail to give a number, so
            // the row is left out.
            if (floor <= 0.0)
                continue;

            std::printf ("%-10s %6d %10.2f %10.2f %10.2f %12.3f %12.3f\n",
                         names[mode],
                         block,
                         plain,
                         optimised,
                         floor,
                         plain / floor,
                         optimised / floor);
        }
    }

    // The fixed cost of a block two ways: a block of one frame, and what the times at blocks of
    // 32 and 1024 frames leave over beside their cost per frame.
    std::printf ("\nns per block, fixed whatever its length (the last column: on a host thread that flushes "
                 "denormals itself)\n\n%-10s %12s %18s %22s\n",
                 "character",
                 "one frame",
                 "from 32 and 1024",
                 "one frame, host flushes");

    for (int mode = 0; mode < 3; ++mode)
    {
        const auto at = [&] (int block)
        {
            return reporter
                .results["processBlockBenchmark/mode:" + std::to_string (mode) + "/block:" + std::to_string (block)];
        };
        // Taking the time per frame as a + F / N for blocks of N frames, the difference of the two
        // is F * (1/32 - 1/1024), and the division below recovers F. For example, 50 ns at 32 and
        // 47 ns at 1024 give 3 / 0.03027, about 99 ns per block. The one-frame column still
        // contains the work on its single frame; this one does not.
        const auto small = at (32), large = at (1024);
        const auto oneFrame = [&] (int hostFlushes)
        {
            return reporter.results["blockOverhead/mode:" + std::to_string (mode) +
                                    "/hostFlushes:" + std::to_string (hostFlushes)];
        };

        // Both estimates need their measurements. The host-flush run is not required: if it was
        // filtered out, its column shows 0.0.
        if (oneFrame (0) <= 0.0 || small <= 0.0 || large <= 0.0)
            continue;

        std::printf ("%-10s %12.1f %18.1f %22.1f\n",
                     names[mode],
                     oneFrame (0),
                     (small - large) / (1.0 / 32.0 - 1.0 / 1024.0),
                     oneFrame (1));
    }

    benchmark::Shutdown();
    return 0;
}
