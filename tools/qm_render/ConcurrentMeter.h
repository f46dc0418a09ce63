#pragma once

#include "LoudnessMeter.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/** Feeds a LoudnessMeter on a thread of its own, so the input's and the output's loudness are
    measured while the render goes on. Blocks are copied into chunks of about a second; while the
    thread measures one chunk the render fills the next, and waits only when that is full too. */
class ConcurrentMeter
{
public:
    /** recordShortTerm: keep the short-term loudness after every block, for the CSV and plot. */
    ConcurrentMeter (LoudnessMeter& meter, int numChannels, double sampleRate, bool recordShortTerm);
    ~ConcurrentMeter();

    ConcurrentMeter (const ConcurrentMeter&) = delete;
    ConcurrentMeter& operator= (const ConcurrentMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Waits until every block has been measured and the meter finished. */
    void finish();

    /** After finish(): the short-term loudness after each block, if recorded. */
    const std::vector<double>& shortTermAfterEachBlock() const noexcept { return shortTerms; }

private:
    struct Chunk
    {
        juce::AudioBuffer<float> audio;
        std::vector<int> blockLengths;
        int used = 0;
    };

    void handOver();
    void measure (Chunk& chunk);
    void run();

    LoudnessMeter& meter;
    const bool recordShortTerm;
    Chunk filling, measuring;
    std::vector<double> shortTerms;

    std::mutex lock;
    std::condition_variable changed;
    bool chunkWaiting = false, stopping = false;
    std::thread worker;
};
