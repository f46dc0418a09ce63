// The renderer's true-peak meter against the continuous signal and a 16x reference.

#include "qm_render/TruePeakMeter.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <functional>

namespace
{
    constexpr double kRate = 48000.0;
    constexpr double kPi = juce::MathConstants<double>::pi;

    double toDb (double gain) { return 20.0 * std::log10 (gain); }

    /** The largest magnitude of the signal resampled 16x with libsoxr's very high quality. */
    double referencePeak (const std::vector<float>& samples)
    {
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        auto* resampler = soxr_create (kRate, kRate * 16, 1, &error, &io, &quality, &runtime);

        if (error != nullptr)
            return -1.0;

        std::vector<float> out (samples.size() * 16 + 8192);
        size_t taken = 0, given = 0, total = 0;
        soxr_process (resampler, samples.data(), samples.size(), &taken, out.data(), out.size(), &given);
        total = given;

        do
        {
            soxr_process (resampler, nullptr, 0, &taken, out.data() + total, out.size() - total, &given);
            total += given;
        } while (given > 0 && total < out.size());

        soxr_delete (resampler);
        double largest = 0.0;

        for (size_t i = 0; i < total; ++i)
            largest = std::max (largest, (double) std::abs (out[i]));

        return largest;
    }

    /** Fed in blocks of an awkward size, so peaks fall across block edges too. */
    double meterPeak (const std::vector<float>& samples, int blockSize = 333)
    {
        TruePeakMeter meter (1, kRate);
        EXPECT_TRUE (meter.isValid());
        juce::AudioBuffer<float> block (1, blockSize);

        for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        {
            const auto count = (int) std::min ((size_t) blockSize, samples.size() - start);
            block.copyFrom (0, 0, samples.data() + start, count);
            meter.add (block, count);
        }

        meter.finish();
        return meter.peak();
    }

    double samplePeak (const std::vector<float>& samples)
    {
        double largest = 0.0;

        for (auto x : samples)
            largest = std::max (largest, (double) std::abs (x));

        return largest;
    }

    struct SignalCase
    {
        const char* name;
        double exactPeak; // of the continuous signal, 0 where only the reference knows it
        std::function<float (int)> sample;
        int length;
    };

    void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name; }

    /** A sine of the given frequency, amplitude and phase, 4800 samples long. It fades in and out over
        10 ms: a sine switched on at once overshoots its amplitude between samples as it starts. */
    std::function<float (int)> sine (double frequency, double amplitude, double phaseDegrees)
    {
        return [=] (int i)
        {
            const auto edge = std::min (i, 4799 - i);
            const auto fade = edge >= 480 ? 1.0 : 0.5 - 0.5 * std::cos (kPi * std::max (edge, 0) / 480.0);
            return (float) (fade * amplitude *
                            std::cos (2.0 * kPi * frequency * i / kRate + phaseDegrees * kPi / 180.0));
        };
    }

    class TruePeakSignals : public ::testing::TestWithParam<SignalCase>
    {
    };

    /** Within 0.05 dB of the 16x reference and, for sines, of their amplitude, whose peaks fall
        between samples; never below the sample peak. */
    TEST_P (TruePeakSignals, ReadsTheReferenceWithin005Db)
    {
        const auto& param = GetParam();
        std::vector<float> samples ((size_t) param.length);

        for (int i = 0; i < param.length; ++i)
            samples[(size_t) i] = param.sample (i);

        const auto measured = meterPeak (samples);
        const auto reference = referencePeak (samples);
        ASSERT_GT (reference, 0.0);

        EXPECT_NEAR (toDb (measured), toDb (reference), 0.05) << "sample peak " << toDb (samplePeak (samples));
        EXPECT_GE (measured, samplePeak (samples));

        if (param.exactPeak > 0.0)
        {
            EXPECT_NEAR (toDb (measured), toDb (param.exactPeak), 0.05);
        }
    }

    const SignalCase signalCases[] = {
        // Peaks between the samples, and between the samples at 4x (the worst place for a 4x meter).
        {"QuarterRateAt45Degrees", 0.5, sine (12000.0, 0.5, 45.0), 4800}, // samples 3 dB below the peak
        {"QuarterRateAt11Degrees", 0.5, sine (12000.0, 0.5, 11.25), 4800},
        {"ThirdRateAt15Degrees", 0.5, sine (16000.0, 0.5, 15.0), 4800},
        {"SixthRateAt7Degrees", 0.5, sine (8000.0, 0.5, 7.5), 4800},
        {"EighthRateAt67Degrees", 0.5, sine (6000.0, 0.5, 67.5), 4800},
        {"NearHalfRate20kHzAt3Degrees", 0.5, sine (20000.0, 0.5, 3.75), 4800},
        {"NearHalfRate21600HzAt2Degrees", 0.5, sine (21600.0, 0.5, 2.25), 4800},
        {"NearHalfRate20kHzBurst",
         0.0,
         [] (int i)
         { return i >= 1000 && i < 1048 ? (float) (0.9 * std::sin (2.0 * kPi * 20000.0 * i / kRate + 0.3)) : 0.0f; },
         4800},
        // A short burst whose one peak lies midway between two 4x samples, near the resampler's
        // passband edge: no later cycle lands closer to the 4x grid, as a steady sine's do.
        {"NearHalfRate21600HzBurstBetween4xSamples",
         0.0,
         [] (int i)
         {
             const auto t = i - 1000.125;
             const auto window = std::abs (t) < 48.0 ? 0.5 + 0.5 * std::cos (kPi * t / 48.0) : 0.0;
             return (float) (0.9 * window * std::cos (2.0 * kPi * 21600.0 * t / kRate));
         },
         4800},
        {"FullScaleSquareWave", 0.0, [] (int i) { return (i / 12) % 2 == 0 ? 1.0f : -1.0f; }, 4800},
        {"FullScaleSquareWaveFast", 0.0, [] (int i) { return (i / 3) % 2 == 0 ? 1.0f : -1.0f; }, 4800},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              TruePeakSignals,
                              ::testing::ValuesIn (signalCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    /** The quarter-rate sine at 45 degrees is the inter-sample case: its samples sit 3 dB below its peak. */
    TEST (TruePeakMeter, QuarterRateAt45DegreesReads3DbAboveItsSamples)
    {
        std::vector<float> samples (4800);

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = sine (12000.0, 0.5, 45.0) ((int) i);

        EXPECT_NEAR (toDb (samplePeak (samples)), toDb (0.5) - 3.01, 0.01);
        EXPECT_NEAR (toDb (meterPeak (samples)), toDb (0.5), 0.05);
    }

    /** Each channel is measured apart and the loudest one counts; silence reads -inf. */
    TEST (TruePeakMeter, TakesTheLargestChannelAndSilenceIsMinusInfinity)
    {
        TruePeakMeter meter (2, kRate);
        juce::AudioBuffer<float> block (2, 4800);
        block.clear();

        for (int i = 0; i < 4800; ++i)
            block.setSample (1, i, sine (12000.0, 0.25, 45.0) (i));

        TruePeakMeter silent (2, kRate);
        juce::AudioBuffer<float> zeros (2, 4800);
        zeros.clear();
        silent.add (zeros, 4800);
        silent.finish();
        EXPECT_TRUE (std::isinf (silent.peakDb()) && silent.peakDb() < 0.0);

        meter.add (block, 4800);
        meter.finish();
        EXPECT_NEAR (meter.peakDb(), toDb (0.25), 0.05);
    }

    /** The peak of the last samples is only given out by the resampler at the end: finish() has it. */
    TEST (TruePeakMeter, FinishCountsTheLastSamples)
    {
        std::vector<float> samples (4800, 0.0f);

        for (size_t i = samples.size() - 24; i < samples.size(); ++i)
            samples[i] = (float) (0.7 * std::cos (kPi * 0.5 * (double) i + kPi / 4.0));

        EXPECT_NEAR (toDb (meterPeak (samples, 4800)), toDb (referencePeak (samples)), 0.05);
    }
} // namespace
