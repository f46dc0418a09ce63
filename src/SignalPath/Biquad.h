#pragma once

#include <cmath>

/** Coefficients of one second-order section with a0 normalised to 1, as designed (double). */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** One second-order section run in transposed direct form II; Sample is float or double. */
template <typename Sample>
struct Biquad
{
    Sample b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    Sample z1 = 0, z2 = 0;

    /** Stores the design rounded to Sample; the states are left alone. */
    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = static_cast<Sample> (c.b0);
        b1 = static_cast<Sample> (c.b1);
        b2 = static_cast<Sample> (c.b2);
        a1 = static_cast<Sample> (c.a1);
        a2 = static_cast<Sample> (c.a2);
    }

    void resetState() noexcept { z1 = z2 = 0; }

    bool hasFiniteState() const noexcept { return std::isfinite (z1) && std::isfinite (z2); }

    inline Sample process (Sample x) noexcept
    {
        const Sample y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
