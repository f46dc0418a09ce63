#pragma once

#include <algorithm>

/** Per-block coefficients of the gain-reduction envelope. */
struct EnvelopeTiming
{
    float attack = 0.0f;
    float release = 0.0f;
    float slowUp = 0.0f;   // slow envelope rising (auto release only)
    float slowDown = 0.0f; // slow envelope falling (auto release only)
    bool autoRelease = false;
};

/** Gain-reduction envelope in dB. With auto release the fast envelope falls quickly only to 60 %
    of the slow one and then follows it, so long compression recovers slowly. */
struct GainEnvelope
{
    float grEnvelope = 0.0f;     // the reduction applied (the fast envelope), dB
    float grSlowEnvelope = 0.0f; // the slow envelope auto release recovers along, dB

    inline float process (float target, const EnvelopeTiming& timing) noexcept
    {
        auto& fast = grEnvelope;
        auto& slow = grSlowEnvelope;

        if (! timing.autoRelease)
        {
            const float c = fast < target ? timing.attack : timing.release;
            fast = c * fast + (1.0f - c) * target;
            slow = fast;
            return fast;
        }

        if (target > fast)
        {
            fast = timing.attack * fast + (1.0f - timing.attack) * target;
        }
        else
        {
            const float floor = std::min (0.6f * slow, fast);
            fast = (fast - floor) * timing.release + floor;
        }

        fast = std::max (fast, 0.0f);

        const float c = slow < fast ? timing.slowUp : timing.slowDown;
        slow = c * slow + (1.0f - c) * fast;
        return fast;
    }
};

/** The same envelope with the release law fixed at compile time, for the sample loops: the
    branch on the setting goes, and so does the clamp at 0, which cannot act while both envelopes
    and the target are 0 or positive (every step is then a convex mix of such values). */
template <bool autoRelease>
struct EnvelopeStep
{
    static inline float process (GainEnvelope& e, float target, const EnvelopeTiming& timing) noexcept
    {
        float fast = e.grEnvelope;
        float slow = e.grSlowEnvelope;

        if constexpr (autoRelease)
        {
            // Arranged so the fast envelope's own path is short: with the floor at the envelope
            // itself the release step leaves it exactly where it is.
            const float floor = 0.6f * slow;
            const float attackStep = timing.attack * fast + (1.0f - timing.attack) * target;
            const float releaseStep = floor < fast ? (fast - floor) * timing.release + floor : fast;
            fast = target > fast ? attackStep : releaseStep;

            const float rising = timing.slowUp * slow + (1.0f - timing.slowUp) * fast;
            const float falling = timing.slowDown * slow + (1.0f - timing.slowDown) * fast;
            slow = slow < fast ? rising : falling;
        }
        else
        {
            const float attackStep = timing.attack * fast + (1.0f - timing.attack) * target;
            const float releaseStep = timing.release * fast + (1.0f - timing.release) * target;
            fast = fast < target ? attackStep : releaseStep;
            slow = fast;
        }

        e.grEnvelope = fast;
        e.grSlowEnvelope = slow;
        return fast;
    }
};

/** One-pole smoother for the makeup gain and the wet fraction. */
struct OnePoleSmoother
{
    float current = 1.0f;

    inline float process (float target, float coefficient) noexcept
    {
        current = current * coefficient + (1.0f - coefficient) * target;
        return current;
    }
};
