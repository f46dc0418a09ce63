#pragma once

#include <cmath>

/** Feedback law of Classic and Selective: (ratio - 1) times the overshoot, 3 dB soft knee.
    In the closed loop this settles at the static slope 1 / ratio. */
struct FeedbackGainComputer
{
    float threshold = 0.0f; // dB
    float ratio = 4.0f;

    /** Target gain reduction in dB (0 or positive) for the detected peak. */
    inline float targetDb (float peak) const noexcept
    {
        const float over = 20.0f * std::log10 (peak + 1.0e-9f) - threshold;
        return kneeDb (over);
    }

    inline float kneeDb (float over) const noexcept
    {
        if (over > 1.5f)
            return over * (ratio - 1.0f);

        if (over > -1.5f)
        {
            const float knee = over + 1.5f;
            return (ratio - 1.0f) * knee * knee / 6.0f;
        }

        return 0.0f;
    }
};

/** Vari-Mu law on the mean square: (1 - 1/ratio), 20 dB soft knee and a soft ceiling that keeps
    the reduction below 15 dB. */
struct VariMuGainComputer
{
    float threshold = 0.0f; // dB
    float ratio = 4.0f;

    inline float targetDb (float meanSquare) const noexcept
    {
        const float over = 10.0f * std::log10 (meanSquare + 1.0e-12f) + 3.0f - threshold;
        return ceilingDb (kneeDb (over));
    }

    inline float kneeDb (float over) const noexcept
    {
        const float slope = 1.0f - 1.0f / ratio;

        if (over > 10.0f)
            return over * slope;

        if (over > -10.0f)
        {
            const float knee = over + 10.0f;
            return slope * knee * knee / 40.0f;
        }

        return 0.0f;
    }

    static inline float ceilingDb (float target) noexcept
    {
        if (target > 12.0f)
            return 12.0f + 3.0f * (1.0f - std::exp (-(target - 12.0f) / 3.0f));

        return target;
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
