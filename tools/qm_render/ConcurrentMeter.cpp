/*
 * Passes audio from the render thread to a measuring thread through two swapped chunks. add fills
 * one chunk and handOver swaps it for the other once the worker has cleared chunkWaiting; run then
 * measures the swapped chunk without holding the lock. finish hands over the remainder, joins the
 * worker and only then finishes the meter, so results are read after it.
 */
#include "ConcurrentMeter.h"

ConcurrentMeter::ConcurrentMeter (LoudnessMeter& meterToFeed,
                                  int numChannels,
                                  double sampleRate,
                                  bool recordShortTermAfterEachBlock,
                                  SoundFileWriter* writerToUse) :
    meter (meterToFeed),
    recordShortTerm (recordShortTermAfterEachBlock), writer (writerToUse)
{
    const auto chunkLength = std::max (1, juce::roundToInt (sampleRate));
    filling.audio.setSize (numChannels, chunkLength);
    measuring.audio.setSize (numChannels, chunkLength);
    // Started last, since run uses the chunks and flags at once.
    worker = std::thread ([this] { run(); });
}

ConcurrentMeter::~ConcurrentMeter() { finish(); }

void ConcurrentMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    // A block larger than a chunk gets a chunk of its own size.
    if (filling.used + numSamples > filling.audio.getNumSamples())
    {
        // The block must fit whole: at 44100 samples with 44000 used, a block of 512 goes into the
        // next chunk.
        handOver();

        if (numSamples > filling.audio.getNumSamples())
            filling.audio.setSize (filling.audio.getNumChannels(), numSamples);
    }

    for (int channel = 0; channel < filling.audio.getNumChannels(); ++channel)
        filling.audio.copyFrom (channel, filling.used, block, channel, 0, numSamples);

    filling.used += numSamples;
    filling.blockLengths.push_back (numSamples);
}

void ConcurrentMeter::handOver()
{
    if (filling.used == 0)
        return;

    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [this] { return ! chunkWaiting; });
    std::swap (filling, measuring);
    chunkWaiting = true;
    changed.notify_all();
    guard.unlock();

    filling.used = 0;
    filling.blockLengths.clear();
}

void ConcurrentMeter::finish()
{
    // Makes a second call harmless, as when the destructor follows an explicit finish.
    if (! worker.joinable())
        return;

    handOver();

    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    changed.notify_all();
    worker.join();
    meter.finish();
}

void ConcurrentMeter::run()
{
    for (;;)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return chunkWaiting || stopping; });

        // Reached only when stopping with nothing waiting, so a chunk handed over just before the
        // stop is still measured.
        if (! chunkWaiting)
            return;

        guard.unlock();
        measure (measuring);
        guard.lock();
        chunkWaiting = false;
        changed.notify_all();
    }
}

void ConcurrentMeter::measure (Chunk& chunk)
{
    int start = 0;

    for (const auto length : chunk.blockLengths)
    {
        // Refers to the chunk's own samples, so changes the writer makes to them are what gets
        // measured below.
        juce::AudioBuffer<float> block (
            chunk.audio.getArrayOfWritePointers(), chunk.audio.getNumChannels(), start, length);

        if (writer != nullptr && ! failed.load() && ! writer->write (block, length))
            failed = true;

        SignalLevels levels;
        levels.add (block, length);
        total.add (levels);
        blockLevels.push_back ({levels.peakDb(), levels.rmsDb()});
        meter.add (block, length);
        start += length;

        if (recordShortTerm)
            shortTerms.push_back (meter.shortTermLufs());
    }
}
