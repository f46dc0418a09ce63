/*
 * Gives the tests a repeatable stereo signal and ways to push it through a processor. The signal
 * depends only on channel, absolute sample index and rate, so a run cut into blocks of another
 * size feeds in the same samples. runProgram fills each block, has it processed in place and
 * collects the result; preparing the processor is left to the caller.
 */
#pragma once

#include "Parameters/ParameterModel.h"
#include "Processor/BusCompProcessor.h"

#include <cmath>
#include <vector>

/** Small helpers shared by the engine tests: the parameter model's names, signals and block runs. */
namespace EngineTest
{
    constexpr double kRate = 48000.0;

    namespace ID = ParameterModel::ID;
    using ParameterModel::rawValue;
    using ParameterModel::setRawValue;

    inline float dbToGain (double db) { return static_cast<float> (std::pow (10.0, db / 20.0)); }

    // A gain of 0 gives minus infinity and a negative one NaN.
    inline double gainToDb (double gain) { return 20.0 * std::log10 (gain); }

    /** Deterministic stereo test material: a low tone, a mid tone and decaying bursts. */
    inline float programSample (int channel, long long index, double rate = kRate)
    {
        const auto t = static_cast<double> (index) / rate;
        const auto burstPhase = std::fmod (t, 0.25);
        const auto burst = std::exp (-burstPhase * 30.0) * std::sin (6.283185307179586 * 2100.0 * t + channel);
        const auto bass = 0.5 * std::sin (6.283185307179586 * 55.0 * t);
        const auto mid = 0.2 * std::sin (6.283185307179586 * (440.0 + 3.0 * channel) * t);
        // The parts add up to at most 0.9 * (0.5 + 0.2 + 0.4) = 0.99, so the signal stays under
        // full scale at unity gain.
        return static_cast<float> (0.9 * (bass + mid + 0.4 * burst));
    }

    // No rate is passed on, so the samples are made for kRate whatever rate the processor runs at.
    inline void fillProgram (juce::AudioBuffer<float>& buffer, long long start, float gain = 1.0f)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, gain * programSample (ch, start + i));
    }

    inline void fillConstant (juce::AudioBuffer<float>& buffer, float value)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, buffer.getNumSamples());
    }

    inline void process (BusCompProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }

    /** Runs program material through in blocks of blockSize and returns the concatenated output
        of every channel. */
    inline std::vector<float>
    runProgram (BusCompProcessor& p, int channels, int totalSamples, int blockSize, float gain = 1.0f)
    {
        std::vector<float> out;
        out.reserve (static_cast<size_t> (channels * totalSamples));
        juce::AudioBuffer<float> buffer;

        for (int start = 0; start < totalSamples; start += blockSize)
        {
            // The last block may be short: 9000 samples in blocks of 512 end with one of 296.
            const auto n = std::min (blockSize, totalSamples - start);
            buffer.setSize (channels, n, false, false, true);
            fillProgram (buffer, start, gain);
            process (p, buffer);

            // Output is interleaved: channel ch of frame i lands at channels * i + ch.
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < channels; ++ch)
                    out.push_back (buffer.getSample (ch, i));
        }

        return out;
    }

    inline const char* modeName (int mode) { return mode == 1 ? "Selective" : mode == 2 ? "Vari-Mu" : "Classic"; }
} // namespace EngineTest
