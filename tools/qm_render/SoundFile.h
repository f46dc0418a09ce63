#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

struct sf_private_tag;

/** How output samples are stored. */
enum class SampleFormat
{
    int16,
    int24,
    float32
};

/** An audio file read through libsndfile: WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3 and the rest
    Debian's libsndfile knows. Integer files are read as integers and scaled by a power of two,
    so every sample of a 16- or 24-bit file is exact in a float and writes back unchanged. */
class SoundFileReader
{
public:
    ~SoundFileReader();

    /** Null with the reason in error when the file cannot be opened as audio. */
    static std::unique_ptr<SoundFileReader> open (const juce::File& file, juce::String& error);

    int numChannels() const noexcept { return channels; }
    double sampleRate() const noexcept { return rate; }

    /** Frames in the file. A stream cut before its end (an Ogg without its last page) has no known
        length: reading it fails where it ends, and no length is claimed. */
    juce::int64 lengthInSamples() const noexcept { return length; }
    bool lengthIsKnown() const noexcept;

    /** Something the user should know about how the file was read, or empty. */
    const juce::String& note() const noexcept { return readingNote; }

    /** "FLAC, 24-bit", "Ogg Vorbis", "WAV, 32-bit float". */
    juce::String describe() const;

    /** Reads the next numSamples frames into the buffer. Fails, naming the sample, when the file
        ends early or a frame cannot be decoded. */
    juce::Result read (juce::AudioBuffer<float>& buffer, int numSamples);

    /** Back to the first sample, for a second pass. The file is opened again rather than sought:
        a decoder sought back to the start of a damaged stream can read what reading it from the
        start refuses, so every pass reads the same. */
    bool rewind();

private:
    class PatchedSource;

    SoundFileReader() = default;

    juce::File sourceFile;
    std::unique_ptr<PatchedSource> source; // outlives file, which reads through it
    sf_private_tag* file = nullptr;
    juce::String readingNote;
    int channels = 0;
    double rate = 0.0;
    juce::int64 length = 0;
    juce::int64 position = 0;
    int format = 0;
    bool readsIntegers = false;
    bool readSinceOpened = false;
    std::vector<int> integers;
    std::vector<float> floats;
};

/** An audio file written through libsndfile as WAV, AIFF or FLAC. Integer output is rounded,
    16-bit output TPDF-dithered, and samples beyond full scale are clipped and counted. */
class SoundFileWriter
{
public:
    enum class Container
    {
        wav,
        aiff,
        flac
    };

    ~SoundFileWriter();

    /** The container named by the file's extension, if it is one the renderer writes. */
    static bool containerFor (const juce::File& file, Container& container);

    /** Null with the reason in error when the format cannot hold the samples or the file cannot be
        created. The error names shownAs: the output the user asked for, where file is the hidden
        temporary written first. */
    static std::unique_ptr<SoundFileWriter> create (const juce::File& file,
                                                    const juce::File& shownAs,
                                                    Container container,
                                                    SampleFormat format,
                                                    int numChannels,
                                                    double sampleRate,
                                                    juce::String& error);

    /** Converts and writes the block; afterwards the block holds exactly the samples written,
        so the levels measured from it are the file's. */
    bool write (juce::AudioBuffer<float>& block, int numSamples);

    /** Finishes the header; false when the disk refused. */
    bool close();

    juce::int64 clippedSamples() const noexcept { return clipped; }

    /** The largest sample that had to be clipped, in dB above full scale. */
    double largestOvershootDb() const;

    static juce::String describe (Container container, SampleFormat format);

private:
    SoundFileWriter() = default;

    sf_private_tag* file = nullptr;
    SampleFormat format = SampleFormat::int24;
    int channels = 0;
    std::vector<int> integers;
    std::vector<float> floats;
    juce::Random dither{0x5eed};
    juce::int64 clipped = 0;
    double largestClipped = 0.0;
};
