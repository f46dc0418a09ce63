#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <deque>
#include <ebur128.h>
#include <mutex>
#include <thread>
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

    /** Frames of interleaved samples, one per channel. */
    void addInterleaved (const float* samples, int numFrames);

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

/** A loudness meter on a thread of its own, fed block by block: the true peak's oversampling
    and the short-term window cost more than the compressor itself, and run beside it on another
    core. Blocks are copied, so the caller may reuse its buffer at once. */
class LoudnessMeterThread
{
public:
    /** everyBlock: note the short-term loudness after each block, for shortTermAfterEachBlock(). */
    LoudnessMeterThread (int numChannels, double sampleRate, bool integratedOnly, bool everyBlock);
    ~LoudnessMeterThread();

    bool isValid() const noexcept { return meter.isValid(); }

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Waits until every block added is measured; the meter is the caller's from then on. */
    LoudnessMeter& finish();

    /** After finish(): one short-term loudness per block added, when asked for every block. */
    const std::vector<double>& shortTermAfterEachBlock() const noexcept { return shortTerms; }

private:
    void run();

    LoudnessMeter meter;
    const int channels;
    const bool everyBlock;
    std::vector<double> shortTerms;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<float>> queue;
    bool finishing = false;
    std::thread thread;
};
