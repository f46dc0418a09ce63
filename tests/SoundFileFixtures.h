#pragma once

// Small sound files for the renderer's tests, written and read back with libsndfile, so every
// fixture is made by the test itself and known sample for sample.

#include <juce_audio_basics/juce_audio_basics.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

namespace SoundFileFixtures
{
    struct SoundData
    {
        int channels = 0, sampleRate = 0, format = 0;
        std::vector<int> samples; // interleaved, left-justified 32-bit as libsndfile hands them over
    };

    /** Writes interleaved samples (left-justified 32-bit integers) in the given libsndfile format. */
    inline bool writeSound (
        const juce::File& file, int format, int channels, const std::vector<int>& samples, int sampleRate = 48000)
    {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = channels;
        info.format = format;
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);

        if (handle == nullptr)
            return false;

        const auto frames = (sf_count_t) samples.size() / channels;
        const auto written = sf_writef_int (handle, samples.data(), frames);
        return sf_close (handle) == 0 && written == frames;
    }

    inline bool writeSound (const juce::File& file, int format, const juce::AudioBuffer<float>& buffer)
    {
        std::vector<int> samples;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                samples.push_back ((int) std::lround (
                    juce::jlimit (-1.0, 0.9999999, (double) buffer.getSample (channel, i)) * 2147483648.0));

        return writeSound (file, format, buffer.getNumChannels(), samples);
    }

    inline SoundData readSound (const juce::File& file)
    {
        SoundData data;
        SF_INFO info{};
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

        if (handle == nullptr)
            return data;

        data.channels = info.channels;
        data.sampleRate = info.samplerate;
        data.format = info.format;
        data.samples.resize ((size_t) (info.frames * info.channels));
        sf_readf_int (handle, data.samples.data(), info.frames);
        sf_close (handle);
        return data;
    }
} // namespace SoundFileFixtures
