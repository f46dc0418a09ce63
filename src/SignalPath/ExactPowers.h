#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

/** std::pow (10.0f, y) bit for bit, mostly without calling it.

    The band gains feed the detector, which carries a one-ulp change far, so they must round
    exactly as the standard library rounds them. The C library's powf differs from the correctly
    rounded power only where the true value lies within about 1.0e-10 (relative) of the midpoint
    between two floats: checked for every float from -8 to 0, with and without fused multiply-add.
    So the power is worked out here to about 1e-12, and where no midpoint lies within kMargin of
    it, its rounding is the library's; the rest (about one in 260 from -8 to 0) goes to the library.
    A check when the plug-in loads turns the shortcut off on a C library that rounds differently.
*/
namespace ExactPowers
{
    namespace detail
    {
        extern const bool libraryAgrees;

        struct PowersOfTwo
        {
            double values[32]; // 2^(j / 32)
        };

        /** 2^(j / 32) by the exponential series, summed at compile time to within a few ulp. */
        constexpr PowersOfTwo makePowersOfTwo() noexcept
        {
            PowersOfTwo table{};

            for (int j = 0; j < 32; ++j)
            {
                const double x = j / 32.0 * 0.69314718055994530941723212145817656807550;
                double term = 1.0, sum = 1.0;

                for (int n = 1; n < 30; ++n)
                {
                    term *= x / n;
                    sum += term;
                }

                table.values[j] = sum;
            }

            return table;
        }

        inline constexpr PowersOfTwo powersOfTwo = makePowersOfTwo();
    } // namespace detail

    /** Whether the shortcut agrees with this C library (worked out once, when the plug-in loads). */
    inline bool shortcutAgrees() noexcept { return detail::libraryAgrees; }

    /** Relative distance from the nearest midpoint within which the library decides. */
    constexpr double kMargin = 5.0e-10;

    /** An integer as wide as a double, or a vector of them as wide as a vector of doubles. */
    template <typename Real>
    struct BitsOf
    {
        using Type = decltype (Real{} < Real{}); // lanes of 64-bit integers
    };

    template <>
    struct BitsOf<double>
    {
        using Type = std::uint64_t;
    };

    /** 10^y to about 1e-12 relative, for y from -8 to 0; each lane of a vector on its own (the
        vectors go by reference, so that wide ones need no wide registers to be passed in). */
    template <typename Real>
    inline void tenToTheAccurately (const Real& y, Real& power) noexcept
    {
        // 10^y = 2^(k / 32) 2^r with k the nearest integer to 32 y log2(10) and |r| <= 1/64.
        constexpr double log2Of10 = 3.3219280948873623478703194294893901758648;
        constexpr double ln2 = 0.69314718055994530941723212145817656807550;
        constexpr double shift = 0x1.8p52 / 32.0;
        const Real a = y * log2Of10;
        const Real shifted = a + shift;
        const Real r = (a - (shifted - shift)) * ln2;

        // exp (r) for |r| <= ln2 / 64 by its Taylor series to the fourth power (truncation below
        // 1.2e-12), in two halves that do not wait on each other.
        const Real r2 = r * r;
        const Real low = 1.0 + r;
        const Real high = 0.5 + r * (1.0 / 6.0) + r2 * (1.0 / 24.0);
        const Real p = low + r2 * high;

        // k sits in the low bits of the shifted value, above a multiple of 32: its low five bits
        // pick 2^(j / 32), the next eleven (1023 added) make the exponent.
        using Bits = typename BitsOf<Real>::Type;
        const auto bits = __builtin_bit_cast(Bits, shifted);
        const auto scale = __builtin_bit_cast(Real, (((bits >> 5) + 1023) & 0x7ff) << 52);
        Real fraction{};

        if constexpr (std::is_same_v<Real, double>)
            fraction = detail::powersOfTwo.values[bits & 31];
        else
            for (int lane = 0; lane < static_cast<int> (sizeof (Real) / sizeof (double)); ++lane)
                fraction[lane] = detail::powersOfTwo.values[bits[lane] & 31];

        power = fraction * scale * p;
    }

    inline double tenToTheAccurately (double y) noexcept
    {
        double power;
        tenToTheAccurately (y, power);
        return power;
    }

    /** Rounds value to float, and tells whether everything from low to high rounds alike. */
    inline bool roundsAlike (double value, double low, double high, float& rounded) noexcept
    {
        rounded = static_cast<float> (value);
        return static_cast<float> (low) == rounded && static_cast<float> (high) == rounded;
    }

    /** The float of a power worked out by tenToTheAccurately, and whether no midpoint lies within
        kMargin of it (so that the library rounds alike, where the shortcut agrees with it). */
    inline bool decides (double power, float& rounded) noexcept
    {
        return roundsAlike (power, power * (1.0 - kMargin), power * (1.0 + kMargin), rounded);
    }

    inline bool shortcutDecides (float y, float& rounded) noexcept
    {
        return decides (tenToTheAccurately (static_cast<double> (y)), rounded);
    }

    /** std::pow (10.0f, y), exactly, given tenToTheAccurately (y) worked out beforehand (for y
        from -8 to 0; anything there for other y). */
    inline float tenToThe (float y, double power) noexcept
    {
        float rounded;
        if (y >= -8.0f && y <= 0.0f && shortcutAgrees() && decides (power, rounded))
            return rounded;

        return std::pow (10.0f, y);
    }

    /** tenToThe for each lane of a vector of floats, given tenToTheAccurately of each lane worked
        out beforehand (a vector of doubles). */
    template <typename Floats, typename Doubles>
    inline void tenToThe (const Floats& y, const Doubles& power, Floats& result) noexcept
    {
        result = __builtin_convertvector(power, Floats);
        const auto low = __builtin_convertvector(power * (1.0 - kMargin), Floats);
        const auto high = __builtin_convertvector(power * (1.0 + kMargin), Floats);
        const auto decided = (y >= -8.0f) & (y <= 0.0f) & (low == result) & (high == result);
        const bool agrees = shortcutAgrees();

        for (int lane = 0; lane < static_cast<int> (sizeof (Floats) / sizeof (float)); ++lane)
            if (! (agrees && decided[lane] != 0))
                result[lane] = std::pow (10.0f, y[lane]);
    }

    /** std::pow (10.0f, y), exactly. */
    inline float tenToThe (float y) noexcept
    {
        return tenToThe (y, y >= -8.0f && y <= 0.0f ? tenToTheAccurately (static_cast<double> (y)) : 0.0);
    }
} // namespace ExactPowers
