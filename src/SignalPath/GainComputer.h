#pragma once

#include "FastMath.h"

#include <algorithm>
#include <cmath>

// The Vari-Mu law also takes eight-float vectors, in code built for AVX2 where it is inlined: the
// note that such vectors pass differently without AVX does not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

/** Added to a detected peak before its logarithm, so silence reads as -180 dB, not minus infinity. */
constexpr float kPeakFloor = 1.0e-9f;

/** The same for a mean square: -120 dB. */
constexpr float kMeanSquareFloor = 1.0e-12f;

/** Feedback law of Classic and Selective: (ratio - 1) times the overshoot, 3 dB soft knee.
    In the closed loop this settles at the static slope 1 / ratio. */
struct FeedbackGainComputer
{
    float threshold = 0.0f; // dB
    float ratio = 4.0f;

    /** Target gain reduction in dB (0 or positive) for the detected peak. */
    inline float targetDb (float peak) const noexcept
    {
        const float over = 20.0f * std::log10 (peak + kPeakFloor) - threshold;
        return kneeDb (over);
    }

    /** The target for a peak `over` dB above the threshold. The knee's factor is taken first, so
        the per-sample loops multiply only: (ratio - 1) / 6 k^2. */
    inline float kneeDb (float over) const noexcept
    {
        const float slope = ratio - 1.0f;
        const float knee = over + 1.5f;
        const float soft = slope / 6.0f * knee * knee;
        return over > 1.5f ? over * slope : (over > -1.5f ? soft : 0.0f);
    }

    /** The largest detector value (peak + 1e-9) whose exact target cannot change the next step of
        an envelope now at `envelope` dB: below it the target is 0, or, with auto release, at most
        the envelope, where the step does not use it. So the loop can skip the logarithm for most
        samples and still step exactly as it would with it. The limit keeps a 1e-3 dB margin, far
        wider than the rounding of either side. Returns -1 (skip nothing) for a non-finite envelope. */
    inline float quietLimit (float envelope, bool autoRelease) const noexcept
    {
        const float slope = ratio - 1.0f;

        if (! (envelope >= 0.0f && envelope < 1.0e6f && slope > 0.0f))
            return -1.0f;

        float over = -1.5f; // where the knee starts: below it the target is 0

        if (autoRelease)
            over = envelope > 1.5f * slope ? envelope / slope : std::sqrt (6.0f * envelope / slope) - 1.5f;

        const float limitDb = threshold + over - (1.0e-3f + 1.0e-5f * std::abs (over));
        return FastMath::exp2 (std::min (limitDb * (FastMath::kLog2Of10 / 20.0f), 126.0f));
    }
};

/** Vari-Mu law on the mean square: (1 - 1/ratio), 20 dB soft knee and a soft ceiling that keeps
    the reduction below 15 dB. Its parts take a float or a vector of floats, each lane on its own,
    so the sample loops run the same law as targetDb. */
struct VariMuGainComputer
{
    float threshold = 0.0f; // dB
    float ratio = 4.0f;

    /** Where the ceiling starts to bend the knee's target, dB: below it the target stays. */
    static constexpr float kCeilingFromDb = 12.0f;

    /** Target gain reduction in dB (0 or positive) for the mean square, with the standard
        functions. */
    inline float targetDb (float meanSquare) const noexcept
    {
        const float levelDb = 10.0f * std::log10 (meanSquare + kMeanSquareFloor);
        return ceilingDb (kneeDb (overDb (levelDb)), [] (float x) { return std::exp (x); });
    }

    /** The mean-square level in dB over the threshold; the 3 dB put a sine's mean square at its
        peak level. */
    template <typename Real>
    inline Real overDb (Real levelDb) const noexcept
    {
        return levelDb + 3.0f - threshold;
    }

    /** The knee's slope above it, 1 - 1/ratio. */
    inline float slope() const noexcept { return 1.0f - 1.0f / ratio; }

    template <typename Real>
    inline Real kneeDb (Real over) const noexcept
    {
        return kneeDb (over, slope());
    }

    /** The same with the slope worked out once, for the sample loops. */
    template <typename Real>
    static inline Real kneeDb (Real over, float slope) noexcept
    {
        const Real knee = over + 10.0f;
        const Real soft = slope * knee * knee / 40.0f;
        return over > 10.0f ? over * slope : (over > -10.0f ? soft : soft * 0.0f);
    }

    /** The soft ceiling on a target, with exp the exponential to take it with. */
    template <typename Real, typename Exp>
    static inline Real ceilingDb (Real target, Exp&& exp) noexcept
    {
        const Real ceiling = kCeilingFromDb + 3.0f * (1.0f - exp (-(target - kCeilingFromDb) / 3.0f));
        return target > kCeilingFromDb ? ceiling : target;
    }
};

/** Vari-Mu detector: the squared stereo peak averaged by a one-pole filter. */
struct MeanSquareDetector
{
    float meanSquare = 0.0f;

    inline float process (float peak, float coefficient) noexcept
    {
        meanSquare = meanSquare * coefficient + (1.0f - coefficient) * peak * peak;
        return meanSquare;
    }
};

#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif
