// A sound file handed to qm_render: any bytes, read the way a render reads them (open, describe,
// the length, every block to the end, then a second pass from the start). libsndfile parses the
// formats; the streamed-WAV framing, the length checks and the sample scaling around it are ours.

#include "FuzzCheck.h"
#include "qm_render/SoundFile.h"

#include <cmath>
#include <unistd.h>

namespace
{
    // Enough for every frame of a small file; a header claiming hours stops here.
    constexpr int kMaxFrames = 1 << 16;
    constexpr int kBlock = 1024;

    int readToEnd (SoundFileReader& reader, juce::AudioBuffer<float>& buffer)
    {
        const auto description = reader.describe();
        const auto integers = description.contains ("-bit") && ! description.contains ("float");
        int frames = 0;

        while (frames < kMaxFrames)
        {
            const auto wanted = reader.lengthIsKnown()
                                    ? (int) std::min<juce::int64> (kBlock, reader.lengthInSamples() - frames)
                                    : kBlock;

            if (wanted <= 0 || reader.read (buffer, wanted).failed())
                break;

            // Integers are scaled by a power of two, so they stay within full scale.
            for (int channel = 0; channel < buffer.getNumChannels() && integers; ++channel)
                for (int i = 0; i < wanted; ++i)
                    QM_FUZZ_CHECK (std::abs (buffer.getSample (channel, i)) <= 1.0f,
                                   "an integer sample of a %s reads as %g",
                                   reader.describe().toRawUTF8(),
                                   (double) buffer.getSample (channel, i));

            frames += wanted;
        }

        return frames;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("qm-fuzz-sound-file-" + juce::String ((int) getpid()));

    QM_FUZZ_CHECK (file.replaceWithData (data, size), "cannot write %s", file.getFullPathName().toRawUTF8());

    juce::String error;
    const auto reader = SoundFileReader::open (file, error);

    if (reader == nullptr)
    {
        QM_FUZZ_CHECK (error.isNotEmpty(), "a file refused without a reason");
        return 0;
    }

    reader->describe();
    reader->note();

    // The renderer refuses anything but mono and stereo at a positive rate before reading.
    if ((reader->numChannels() != 1 && reader->numChannels() != 2) || reader->sampleRate() <= 0.0)
        return 0;

    QM_FUZZ_CHECK (! reader->lengthIsKnown() || reader->lengthInSamples() >= 0,
                   "a length of %lld frames",
                   (long long) reader->lengthInSamples());

    juce::AudioBuffer<float> buffer (reader->numChannels(), kBlock);
    const auto first = readToEnd (*reader, buffer);

    if (reader->rewind())
    {
        const auto second = readToEnd (*reader, buffer);
        QM_FUZZ_CHECK (! reader->lengthIsKnown() || second == first,
                       "the second pass read %d frames, the first %d",
                       second,
                       first);
    }

    return 0;
}
