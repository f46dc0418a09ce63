#pragma once

#include "LoudnessMeter.h"
#include "SignalLevels.h"
#include "SoundFile.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/** Measures one signal of a render on a thread of its own: its levels and loudness, block by block,
    and for the output first writes each block to the file, which rounds and clips it, so what is
    measured is what the file holds. Blocks are copied into chunks of about a second; while the
    thread works on one chunk the render fills the next, and waits only when that is full too. */
class ConcurrentMeter
{
public:
    struct BlockLevels
    {
        double peakDb, rmsDb;
    };

    /** recordShortTerm: keep the short-term loudness after every block, for the CSV and plot.
        writer: where the output goes, or null for a signal that is only measured. */
    ConcurrentMeter (LoudnessMeter& meter,
                     int numChannels,
                     double sampleRate,
                     bool recordShortTerm,
                     SoundFileWriter* writer = nullptr);
    ~ConcurrentMeter();

    ConcurrentMeter (const ConcurrentMeter&) = delete;
    ConcurrentMeter& operator= (const ConcurrentMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Waits until every block has been written and measured, and the meter finished. */
    void finish();

    /** True once a write has failed (disk full); nothing more is written after it. */
    bool writeFailed() const noexcept { return failed.load(); }

    // After finish():
    const SignalLevels& levels() const noexcept { return total; }
    const std::vector<BlockLevels>& levelsOfEachBlock() const noexcept { return blockLevels; }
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
    SoundFileWriter* const writer;
    Chunk filling, measuring;
    SignalLevels total;
    std::vector<BlockLevels> blockLevels;
    std::vector<double> shortTerms;
    std::atomic<bool> failed{false};

    std::mutex lock;
    std::condition_variable changed;
    bool chunkWaiting = false, stopping = false;
    std::thread worker;
};
