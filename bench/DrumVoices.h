#pragma once

#include <cmath>

/** The drum voices of the benchmarks' program material: kick, snare and hats on a 120 bpm grid,
    with a deterministic noise source, so every run times the same audio. */
class DrumVoices
{
public:
    struct Hits
    {
        double kick, snare, hat;
    };

    /** The voices at time t in seconds; call it for successive samples, as the noise runs on. */
    Hits at (double t) noexcept
    {
        const double beat = std::fmod (t, 0.5);
        const double half = std::fmod (t + 0.25, 0.5);
        const double eighth = std::fmod (t, 0.125);

        Hits hits;
        hits.kick =
            std::exp (-beat * 18.0) * std::sin (twoPi * (45.0 * beat + 60.0 * (1.0 - std::exp (-beat * 30.0)) / 30.0));
        hits.snare = std::exp (-half * 25.0) * (0.6 * noise() + 0.4 * std::sin (twoPi * 190.0 * t));
        hits.hat = std::exp (-eighth * 120.0) * noise();
        return hits;
    }

    static constexpr double twoPi = 6.283185307179586;

private:
    double noise() noexcept
    {
        noiseState = noiseState * 1664525u + 1013904223u;
        return static_cast<double> (noiseState >> 8) / 8388608.0 - 1.0;
    }

    unsigned noiseState = 12345u;
};
