#include "RenderJob.h"

#include "Processor/BusCompProcessor.h"

RenderJob::RenderJob (BusCompProcessor& processorToUse, juce::AudioFormatReader& readerToUse, int samplesPerBlock) :
    processor (processorToUse), reader (readerToUse), blockSize (samplesPerBlock)
{
}

double RenderJob::durationSeconds() const noexcept
{
    return reader.sampleRate > 0.0 ? (double) reader.lengthInSamples / reader.sampleRate : 0.0;
}

juce::Result RenderJob::prepare()
{
    numChannels = (int) reader.numChannels;

    if (numChannels != 1 && numChannels != 2)
        return juce::Result::fail ("input has " + juce::String (numChannels) +
                                   " channels; only mono and stereo files can be rendered");

    if (reader.sampleRate <= 0.0)
        return juce::Result::fail ("input has no valid sample rate");

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! processor.setBusesLayout (layout))
        return juce::Result::fail ("the processor refused a " + set.getDescription() + " layout");

    processor.setRateAndBufferSizeDetails (reader.sampleRate, blockSize);
    processor.prepareToPlay (reader.sampleRate, blockSize);
    return juce::Result::ok();
}

juce::Result RenderJob::run (juce::AudioFormatWriter& writer, const std::function<void (juce::int64)>& progress)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < reader.lengthInSamples; position += blockSize)
    {
        const auto numSamples = (int) std::min ((juce::int64) blockSize, reader.lengthInSamples - position);

        if (! reader.read (buffer.getArrayOfWritePointers(), numChannels, position, numSamples))
            return juce::Result::fail ("reading the input failed at sample " + juce::String (position));

        // The processor sees exactly the samples of this block, as a host hands over a short last block.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        input.add (block, numSamples);

        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        processor.processBlock (block, midi);
        processingMs += juce::Time::getMillisecondCounterHiRes() - startMs;

        MeterLog::Frame frame;
        frame.startSeconds = (double) position / reader.sampleRate;
        frame.numSamples = numSamples;
        frame.gainReductionDb = processor.gainReductionDb.load();

        for (size_t band = 0; band < frame.bandDb.size(); ++band)
            frame.bandDb[band] = processor.bandGainReductionDb[band].load();

        meterLog.add (frame);
        output.add (block, numSamples);

        if (! writer.writeFromAudioSampleBuffer (block, 0, numSamples))
            return juce::Result::fail ("writing the output failed (disk full?)");

        if (progress != nullptr)
            progress (position + numSamples);
    }

    return juce::Result::ok();
}
