#include "TruePeakMeter.h"

#include <soxr.h>

#include <cmath>
#include <limits>

namespace
{
    // A peak between two 4x samples reads at worst cos (pi * 0.46 / 4) of its height for content up
    // to the resampler's passband edge; below that fraction of the largest so far, nothing can win.
    constexpr float kWorstUnderRead = 0.93f;

    /** The peak through three neighbouring magnitudes, b the largest: that of the sinusoid through
        them, which is exact for a sine at any frequency, or where they bend too little for its
        frequency to be told (content far below fs/2), that of the parabola through them. */
    double refinedPeak (double a, double b, double c)
    {
        const auto cosine = (a + c) / (2.0 * b);

        if (cosine > 0.0 && cosine < 0.98)
        {
            const auto skew = (a - c) / (2.0 * std::sqrt (1.0 - cosine * cosine));
            return std::sqrt (b * b + skew * skew);
        }

        const auto curvature = a - 2.0 * b + c;

        if (curvature >= 0.0)
            return b;

        const auto offset = 0.5 * (a - c) / curvature;
        return b - 0.25 * (a - c) * offset;
    }
} // namespace

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate) : channels ((size_t) numChannels)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    // One thread each: the renderer runs its meters side by side itself.
    const auto runtime = soxr_runtime_spec (1);

    for (auto& channel : channels)
    {
        soxr_error_t error = nullptr;
        channel.resampler = soxr_create (sampleRate, sampleRate * kOversampling, 1, &error, &io, &quality, &runtime);
        valid = valid && error == nullptr && channel.resampler != nullptr;
    }
}

TruePeakMeter::~TruePeakMeter()
{
    for (auto& channel : channels)
        if (channel.resampler != nullptr)
            soxr_delete (channel.resampler);
}

void TruePeakMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (! valid || finished || numSamples <= 0)
        return;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        const auto* samples = block.getReadPointer ((int) c);
        auto& channel = channels[c];

        // The resampled signal passes through every sample, so the sample peak is a floor.
        const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
        channel.peak = std::max ({channel.peak, -(double) range.getStart(), (double) range.getEnd()});

        drain (channel, samples, (size_t) numSamples);
    }
}

void TruePeakMeter::finish()
{
    if (! valid || finished)
        return;

    for (auto& channel : channels)
        drain (channel, nullptr, 0);

    finished = true;
}

void TruePeakMeter::drain (Channel& channel, const float* input, size_t count)
{
    // Room for the block at 4x and what the resampler held back before. A null input means the
    // signal has ended: the resampler then gives out what it holds until it has nothing left.
    resampled.resize (count * kOversampling + 4096);
    size_t consumed = 0;

    for (;;)
    {
        size_t taken = 0, given = 0;
        const auto* from = input != nullptr ? input + consumed : nullptr;

        if (soxr_process (
                channel.resampler, from, count - consumed, &taken, resampled.data(), resampled.size(), &given) !=
            nullptr)
        {
            valid = false;
            return;
        }

        consumed += taken;
        scan (channel, resampled.data(), given);

        const auto done = input == nullptr ? given == 0 : consumed >= count && given < resampled.size();

        if (done || (taken == 0 && given == 0))
            return;
    }
}

void TruePeakMeter::scan (Channel& channel, const float* samples, size_t count)
{
    if (count == 0)
        return;

    // Most chunks hold nothing near the largest peak so far: one vectorised pass tells.
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, (int) count);
    const auto largest = std::max ({-range.getStart(), range.getEnd(), channel.before, channel.last});
    auto threshold = kWorstUnderRead * (float) channel.peak;

    if (largest >= threshold)
    {
        auto a = channel.before, b = channel.last;

        for (size_t i = 0; i < count; ++i)
        {
            const auto c = std::abs (samples[i]);

            if (b >= threshold && b >= a && b >= c)
            {
                channel.peak = std::max (channel.peak, refinedPeak (a, b, c));
                threshold = kWorstUnderRead * (float) channel.peak;
            }

            a = b;
            b = c;
        }
    }

    channel.before = count >= 2 ? std::abs (samples[count - 2]) : channel.last;
    channel.last = std::abs (samples[count - 1]);
}

double TruePeakMeter::peak() const noexcept
{
    double largest = 0.0;

    for (const auto& channel : channels)
        largest = std::max (largest, channel.peak);

    return largest;
}

double TruePeakMeter::peakDb() const noexcept
{
    const auto largest = peak();
    return largest > 0.0 ? 20.0 * std::log10 (largest) : -std::numeric_limits<double>::infinity();
}
