#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct soxr;

/** True peak of each channel: the signal resampled 4x with libsoxr, and each peak of the
    resampled signal that could be the largest refined by the sinusoid through it and its two
    neighbours. At 4x alone a peak between the new samples reads up to about 0.5 dB low near
    fs/2; refined, a sine reads its amplitude at any frequency the resampler passes, and other
    signals read within 0.03 dB of a 16x reference. */
class TruePeakMeter
{
public:
    static constexpr int kOversampling = 4;

    TruePeakMeter (int numChannels, double sampleRate);
    ~TruePeakMeter();

    TruePeakMeter (const TruePeakMeter&) = delete;
    TruePeakMeter& operator= (const TruePeakMeter&) = delete;

    bool isValid() const noexcept { return valid; }

    void add (const juce::AudioBuffer<float>& block, int numSamples);

    /** Lets the resampler give out what it still holds: the peaks of the last few samples. */
    void finish();

    /** The largest true peak of any channel, as a gain (1 is full scale); at least the sample peak. */
    double peak() const noexcept;

    /** The same in dBTP, -inf for silence. */
    double peakDb() const noexcept;

private:
    struct Channel
    {
        soxr* resampler = nullptr;
        float before = 0.0f, last = 0.0f; // the two resampled magnitudes before the next chunk
        double peak = 0.0;
    };

    void scan (Channel& channel, const float* samples, size_t count);
    void drain (Channel& channel, const float* input, size_t count);

    std::vector<Channel> channels;
    std::vector<float> resampled;
    bool valid = true, finished = false;
};
