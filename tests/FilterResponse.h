#pragma once

#include "SignalPath/Biquad.h"

#include <algorithm>
#include <cmath>

/** Measures what a biquad does to a signal by running it, so the tests check the response a
    design gives rather than the formula that gives it. */
namespace FilterResponse
{
    constexpr double kTwoPi = 6.283185307179586;

    /** The steady-state gain, dB, of the filter (its state cleared first) for a sine of this
        frequency: the filter runs until its transient has died away, then a sine and a cosine
        are fitted to the output by least squares, which needs no whole number of periods. */
    template <typename Sample>
    double gainDb (Biquad<Sample> filter, double frequency, double sampleRate)
    {
        filter.resetState();

        const auto w = kTwoPi * frequency / sampleRate;
        const auto period = sampleRate / frequency;
        const auto settle = static_cast<long> (sampleRate); // a second: every design here settles in far less
        const auto window = static_cast<long> (std::max (0.25 * sampleRate, 4.0 * period));

        double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;

        for (long n = 0; n < settle + window; ++n)
        {
            const auto s = std::sin (w * static_cast<double> (n));
            const auto y = static_cast<double> (filter.process (static_cast<Sample> (s)));

            if (n < settle)
                continue;

            const auto c = std::cos (w * static_cast<double> (n));
            ss += s * s;
            cc += c * c;
            sc += s * c;
            ys += y * s;
            yc += y * c;
        }

        const auto det = ss * cc - sc * sc;
        const auto a = (ys * cc - yc * sc) / det;
        const auto b = (yc * ss - ys * sc) / det;
        return 20.0 * std::log10 (std::hypot (a, b));
    }

    /** The output after a second of a constant 1 at the input. */
    template <typename Sample>
    double dcOutput (Biquad<Sample> filter, double sampleRate)
    {
        filter.resetState();
        Sample y = 0;

        for (long n = 0; n < static_cast<long> (sampleRate); ++n)
            y = filter.process (1);

        return static_cast<double> (y);
    }

    template <typename Sample>
    Biquad<Sample> designed (const BiquadCoefficients& design)
    {
        Biquad<Sample> filter;
        filter.setCoefficients (design);
        return filter;
    }
} // namespace FilterResponse
