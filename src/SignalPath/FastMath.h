#pragma once

#include <cstdint>
#include <cstring>

// The eight-lane forms are built only into code compiled for AVX2, where they are inlined: the
// note that such vectors pass differently without AVX (and did before GCC 4.6) does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

/** Base-2 logarithm and power for floats, accurate to a few ulp, written once for scalars and for
    GCC/Clang vector types so four lanes (eight in code built for AVX2) run at a time. No tables, no
    branches. For the parts of the signal path whose results do not travel round a feedback loop:
    there a one-ulp difference in the gain is carried far, so those parts keep the standard
    functions. log2 takes positive normal numbers; exp2 takes x up to 127 and returns 0 below -126
    (as flush-to-zero would). */
namespace FastMath
{
    using Float4 = float __attribute__ ((vector_size (16)));
    using Uint4 = std::uint32_t __attribute__ ((vector_size (16)));
    using Float8 = float __attribute__ ((vector_size (32))); // for code built for AVX2
    using Uint32x8 = std::uint32_t __attribute__ ((vector_size (32)));

    template <typename To, typename From>
    inline To bitCast (From from) noexcept
    {
        static_assert (sizeof (To) == sizeof (From));
        To to;
        std::memcpy (&to, &from, sizeof (to));
        return to;
    }

    template <typename F>
    struct Lanes
    {
        using Bits = std::uint32_t;
    };

    template <>
    struct Lanes<Float4>
    {
        using Bits = Uint4;
    };

    template <>
    struct Lanes<Float8>
    {
        using Bits = Uint32x8;
    };

    constexpr std::uint32_t kExponentOne = 127u << 23;
    constexpr float kTwoTo23 = 8388608.0f;

    /** A small non-negative integer held in the low bits, as a float. */
    template <typename F, typename U>
    inline F smallIntegerToFloat (U i) noexcept
    {
        return bitCast<F> (i | bitCast<std::uint32_t> (kTwoTo23)) - kTwoTo23;
    }

    /** log2 as exponent + log2(m) with m in [sqrt(1/2), sqrt(2)); log2(m) from the atanh series
        in t = (m - 1) / (m + 1), |t| <= 0.1716, which the t^9 term already meets to float accuracy. */
    template <typename F>
    inline F log2 (F x) noexcept
    {
        using U = typename Lanes<F>::Bits;
        constexpr std::uint32_t kSqrtHalfBits = 0x3f3504f3u;

        const auto bits = bitCast<U> (x);
        const U biasedExponent = (bits - kSqrtHalfBits + kExponentOne) >> 23;
        const auto m = bitCast<F> (bits - (biasedExponent << 23) + kExponentOne);

        const F t = (m - 1.0f) / (m + 1.0f);
        const F t2 = t * t;
        // 2 / (k ln 2) for k = 1, 3, 5, 7, 9
        const F series =
            2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198583f + t2 * 0.320598898f)));
        return (smallIntegerToFloat<F> (biasedExponent) - 127.0f) + t * series;
    }

    /** 2^x as 2^n times a degree-7 Taylor polynomial of 2^f, n = nearest integer, |f| <= 0.5. */
    template <typename F>
    inline F exp2 (F x) noexcept
    {
        using U = typename Lanes<F>::Bits;
        constexpr float kRoundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer

        const F clamped = x < -127.0f ? x * 0.0f - 127.0f : x;
        const F shifted = clamped + kRoundingShift;
        const F n = shifted - kRoundingShift;
        const F f = clamped - n;
        const U biasedExponent = bitCast<U> (shifted) - bitCast<std::uint32_t> (kRoundingShift) + 127u;

        // (ln 2)^k / k!
        const F p =
            1.0f +
            f * (0.693147181f +
                 f * (0.240226507f +
                      f * (0.0555041087f + f * (0.00961812911f +
                                                f * (0.00133335581f + f * (0.000154035304f + f * 0.0000152527338f))))));

        const F result = p * bitCast<F> (biasedExponent << 23);
        return x < -126.0f ? result * 0.0f : result;
    }

    /** std::max (a, b), NaNs and signed zeros alike, without a branch: the louder of two
        channels changes from sample to sample as the music goes, which no branch predictor
        guesses, and the compilers turn this form into one max instruction. */
    inline float larger (float a, float b) noexcept
    {
        const Float4 va{a}, vb{b};
        return (va < vb ? vb : va)[0];
    }

    constexpr float kLog2Of10 = 3.32192809488736234787f;
    constexpr float kLog2OfE = 1.44269504088896340736f;
    constexpr float kDbPerLog2Amplitude = 6.02059991327962390427f; // 20 log10(2)
    constexpr float kDbPerLog2Power = 3.01029995663981195214f;     // 10 log10(2)

    /** 20 log10(x). */
    template <typename F>
    inline F amplitudeToDb (F x) noexcept
    {
        return kDbPerLog2Amplitude * log2 (x);
    }

    /** 10 log10(x). */
    template <typename F>
    inline F powerToDb (F x) noexcept
    {
        return kDbPerLog2Power * log2 (x);
    }

    /** 10^(db / -20): the linear gain of a reduction in dB. */
    template <typename F>
    inline F reductionToGain (F db) noexcept
    {
        return exp2 (db * (-kLog2Of10 / 20.0f));
    }

    /** e^x. */
    template <typename F>
    inline F exp (F x) noexcept
    {
        return exp2 (x * kLog2OfE);
    }
} // namespace FastMath

#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
