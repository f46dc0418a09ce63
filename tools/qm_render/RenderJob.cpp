/*
 * Runs a sound file through the compressor on the calling thread while two ConcurrentMeter objects
 * measure the input and the output, the second also writing the result. prepare() must succeed
 * before run(), since it sets the channel count and creates the meters that run() and the loudness
 * accessors dereference. Per-block gain reduction is noted during the loop; peaks, RMS and
 * loudness are joined to it by block index after both meters have finished.
 */
#include "RenderJob.h"

#include "ConcurrentMeter.h"
#include "Interruption.h"
#include "Processor/BusCompProcessor.h"

RenderJob::RenderJob (BusCompProcessor& processorToUse,
                      SoundFileReader& readerToUse,
                      int samplesPerBlock,
                      Loudness loudnessToMeasure) :
    processor (processorToUse),
    reader (readerToUse), blockSize (samplesPerBlock), loudness (loudnessToMeasure)
{
}

double RenderJob::durationSeconds() const noexcept
{
    // A reader without a valid rate gives a duration of 0 instead of a division by zero.
    return reader.sampleRate() > 0.0 ? (double) reader.lengthInSamples() / reader.sampleRate() : 0.0;
}

juce::Result RenderJob::prepare()
{
    numChannels = reader.numChannels();

    if (numChannels != 1 && numChannels != 2)
        return juce::Result::fail ("input has " + juce::String (numChannels) +
                                   " channels; only mono and stereo files can be rendered");

    if (reader.sampleRate() <= 0.0)
        return juce::Result::fail ("input has no valid sample rate");

    // Input and output get the same layout because run() processes one buffer in place.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return juce::Result::fail ("the processor refused a " + set.getDescription() + " layout");

    const auto integratedOnly = loudness == Loudness::integratedOnly;
    inputMeter = std::make_unique<LoudnessMeter> (numChannels, reader.sampleRate(), integratedOnly);
    outputMeter = std::make_unique<LoudnessMeter> (numChannels, reader.sampleRate(), integratedOnly);

    if (! inputMeter->isValid() || ! outputMeter->isValid())
        return juce::Result::fail ("cannot measure loudness at " + juce::String (reader.sampleRate(), 0) + " Hz");

    processor.setRateAndBufferSizeDetails (reader.sampleRate(), blockSize);
    processor.prepareToPlay (reader.sampleRate(), blockSize);
    return juce::Result::ok();
}

juce::Result RenderJob::run (SoundFileWriter* writer, const std::function<void (juce::int64)>& progress)
{
    // The reader may have been used by an earlier pass, so the position is reset before the first
    // block.
    if (! reader.rewind())
        return juce::Result::fail ("cannot seek to the start of the input");

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    const auto length = reader.lengthInSamples();
    const auto everyBlock = loudness == Loudness::everyBlock;

    // Loudness costs far more than the compressor in most characters: the input and the output are
    // measured, and the output written, on threads of their own while this one reads and processes.
    ConcurrentMeter inputMeasure (*inputMeter, numChannels, reader.sampleRate(), everyBlock);
    ConcurrentMeter outputMeasure (*outputMeter, numChannels, reader.sampleRate(), everyBlock, writer);
    // Frames wait here because their levels are known only once the measuring threads are done.
    std::vector<MeterLog::Frame> frames;

    for (juce::int64 position = 0; position < length; position += blockSize)
    {
        if (Interruption::requested())
            return juce::Result::fail ("interrupted by " + Interruption::name (Interruption::signal()));

        // With 1000 samples and blocks of 512, the second block starts at 512 and holds the
        // remaining 488.
        const auto numSamples = (int) std::min ((juce::int64) blockSize, length - position);

        // The processor sees exactly the samples of this block, as a host hands over a short last block.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);

        if (auto read = reader.read (block, numSamples); read.failed())
            return read;

        MeterLog::Frame frame;
        frame.startSeconds = (double) position / reader.sampleRate();
        frame.numSamples = numSamples;

        // Handed over before processBlock(), which overwrites the same block with the output.
        inputMeasure.add (block, numSamples);

        // Only processBlock() is timed, so reading, metering and writing stay out of
        // processingSeconds().
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        processor.processBlock (block, midi);
        processingMs += juce::Time::getMillisecondCounterHiRes() - startMs;

        // Loaded straight after processBlock(), before the next block can change the meter values.
        frame.gainReductionDb = processor.gainReductionDb.load();

        for (size_t band = 0; band < frame.bandDb.size(); ++band)
            frame.bandDb[band] = processor.bandGainReductionDb[band].load();

        // Writing happens on another thread, so a failure may surface here some blocks after the
        // one that caused it; checking each time ends a long render early.
        if (outputMeasure.writeFailed())
            return juce::Result::fail ("writing the output failed (disk full?)");

        outputMeasure.add (block, numSamples);
        frames.push_back (frame);

        if (progress != nullptr)
            progress (position + numSamples);
    }

    // Both must finish before their levels are read, and the write check is repeated below because
    // the last blocks may fail after the loop's final check.
    inputMeasure.finish();
    outputMeasure.finish();

    if (outputMeasure.writeFailed())
        return juce::Result::fail ("writing the output failed (disk full?)");

    input = inputMeasure.levels();
    output = outputMeasure.levels();

    // Each frame was pushed together with one add() to either meter, so index i means the same
    // block in all the lists.
    for (size_t i = 0; i < frames.size(); ++i)
    {
        auto& frame = frames[i];
        frame.inputPeakDb = inputMeasure.levelsOfEachBlock()[i].peakDb;
        frame.inputRmsDb = inputMeasure.levelsOfEachBlock()[i].rmsDb;
        frame.outputPeakDb = outputMeasure.levelsOfEachBlock()[i].peakDb;
        frame.outputRmsDb = outputMeasure.levelsOfEachBlock()[i].rmsDb;
        // Short-term loudness is measured only for everyBlock; otherwise the frame carries the
        // silence value and the missing list is not indexed.
        frame.inputShortTermLufs = everyBlock ? inputMeasure.shortTermAfterEachBlock()[i] : SignalLevels::silenceDb();
        frame.outputShortTermLufs = everyBlock ? outputMeasure.shortTermAfterEachBlock()[i] : SignalLevels::silenceDb();
        meterLog.add (frame);
    }

    return juce::Result::ok();
}
