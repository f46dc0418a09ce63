#pragma once

#include "TruePeakMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <ebur128.h>
#include <memory>
#include <vector>

/** Loudness after EBU R128 / ITU-R BS.1770: libebur128 weights the signal and gives the integrated
    loudness and the energy of every 100 ms; from those come the short-term loudness (the last 3 s,
    renewed every 100 ms) and the loudness range over every short-term value, gated as EBU Tech 3342
    says. libebur128's own range takes a short-term value once a second only, and reads some tenths
    of an LU apart from meters that take all ten. The true peak comes from TruePeakMeter. */
class LoudnessMeter
{
public:
    /** integratedOnly: just the integrated loudness, for a measuring pass; the rest read -inf or 0.
        True peak and the 100 ms energies cost several times what the integrated loudness does. */
    LoudnessMeter (int numChannels, double sampleRate, bool integratedOnly = false);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    bool isValid() const noexcept { return state != nullptr; }

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Call after the last block, before asking for the true peak. */
    void finish();

    /** Over the last 3 s as of the last full 100 ms; -inf before any audio is gated in. */
    double shortTermLufs() const noexcept { return shortTerm; }

    double integratedLufs() const;
    double rangeLu() const;

    /** The largest true peak of any channel, in dBTP. */
    double truePeakDb() const;

private:
    static constexpr int kWindowsPerShortTerm = 30;

    void addInterleaved (const float* frames, size_t count);
    void closeWindow();

    ebur128_state* state = nullptr;
    std::unique_ptr<TruePeakMeter> truePeak;
    int channels;
    bool full;
    juce::int64 windowLength;
    juce::int64 inWindow = 0;
    std::vector<float> interleaved;

    std::array<double, kWindowsPerShortTerm> recent{}; // energies of the last 30 windows
    size_t windows = 0;
    double shortTerm;
    std::vector<double> shortTermEnergies; // of every full 3 s, for the range
};
