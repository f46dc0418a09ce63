#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>
#include <vector>

/** Loudness after EBU R128 / ITU-R BS.1770 through libebur128: integrated loudness, loudness
    range, true peak, and the short-term loudness as the signal goes. */
class LoudnessMeter
{
public:
    /** integratedOnly: just the integrated loudness, for a measuring pass; the rest read -inf or 0.
        True peak and the short-term window cost several times what the integrated loudness does. */
    LoudnessMeter (int numChannels, double sampleRate, bool integratedOnly = false);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    bool isValid() const noexcept { return state != nullptr; }

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Over the last 3 s, refreshed every 100 ms of audio (the EBU's update rate): asking after
        every block would sum the whole window each time. -inf before any audio is gated in. */
    double shortTermLufs();

    double integratedLufs() const;
    double rangeLu() const;

    /** The largest true peak of any channel, in dBTP. */
    double truePeakDb() const;

private:
    ebur128_state* state = nullptr;
    int channels;
    bool full;
    juce::int64 refreshEvery;
    juce::int64 sinceRefresh = 0;
    double shortTerm;
    std::vector<float> interleaved;
};
