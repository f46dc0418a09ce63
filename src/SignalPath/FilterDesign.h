#pragma once

#include "Biquad.h"

#include <algorithm>
#include <cmath>

/** Audio EQ Cookbook designs used by the signal path, computed in double. */
namespace FilterDesign
{
    constexpr double kTwoPi = 6.283185307179586;

    /** Side-chain high-pass; the 1.414 is deliberate (not the exact square root of two). */
    inline BiquadCoefficients highPass (double frequency, double sampleRate) noexcept
    {
        const auto w = kTwoPi * frequency / sampleRate;
        const auto cosW = std::cos (w);
        const auto alpha = std::sin (w) / 1.414;
        const auto a0 = 1.0 + alpha;

        BiquadCoefficients c;
        c.b0 = (1.0 + cosW) / 2.0 / a0;
        c.b1 = -(1.0 + cosW) / a0;
        c.b2 = c.b0;
        c.a1 = -2.0 * cosW / a0;
        c.a2 = (1.0 - alpha) / a0;
        return c;
    }

    /** Band-pass with 0 dB peak gain and Q = 0.9. */
    inline BiquadCoefficients bandPass (double frequency, double sampleRate) noexcept
    {
        const auto w = frequency * kTwoPi / sampleRate;
        const auto alpha = std::sin (w) / 1.8;
        const auto a0 = 1.0 + alpha;

        BiquadCoefficients c;
        c.b0 = alpha / a0;
        c.b1 = 0.0;
        c.b2 = -alpha / a0;
        c.a1 = -2.0 * std::cos (w) / a0;
        c.a2 = (1.0 - alpha) / a0;
        return c;
    }

    /** Geometric means of the band edges 25, 100, 300, 1000, 3000, 8000 and 16000 Hz. */
    constexpr double kBandCentres[] = {
        50.0, 173.20508075688772, 547.7225575051662, 1732.0508075688772, 4898.979485566356, 11313.70849898476};

    /** Centre of a band, kept below 0.4 fs so low rates stay stable and distinct. */
    inline double bandCentre (int band, double sampleRate) noexcept
    {
        return std::min (kBandCentres[band], 0.4 * sampleRate);
    }

    /** One-pole smoothing coefficient exp(-1 / (fs T)), computed in double, stored as float. */
    inline float onePole (double sampleRate, double seconds) noexcept
    {
        return static_cast<float> (std::exp (-1.0 / (sampleRate * seconds)));
    }
} // namespace FilterDesign
