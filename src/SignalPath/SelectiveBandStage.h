#pragma once

#include "Biquad.h"
#include "WideVectors.h"

#include <algorithm>
#include <cstring>

/** Selective character: splits the broadband gain reduction over six band-pass bands so the bands
    holding the most energy are reduced most. Also keeps the three band meters. */
class SelectiveBandStage
{
public:
    static constexpr int kNumBands = 6;
    static constexpr int kNumChannels = 2;
    static constexpr int kNumMeters = 3;
    static constexpr int kChunk = 64; // frames analysed ahead of the feedback loop

    /** Per-band reduction in dB and the matching linear gains. */
    struct BandGains
    {
        float reductionDb[kNumBands];
        float gain[kNumBands];
    };

    /** Designs the band filters and the energy smoothing for a sample rate. */
    void prepare (double sampleRate) noexcept;

    /** Clears the filter states and the band energies (coefficients and meters stay). */
    void reset() noexcept;

    void clearMeters() noexcept;
    void beginBlock() noexcept;

    /** One frame: x[ch] in, y[ch] out (after the band gains, before makeup and mix). */
    void processFrame (const double* x, double* y, int numChannels, float reductionDb) noexcept;

    /** Runs the band analysis for up to kChunk frames ahead: it depends only on the input, so it is
        done in bulk outside the feedback loop. Frame j of the chunk is channels[ch][start + j]. */
    void analyse (const float* const* channels, int numChannels, int start, int count) noexcept;

    /** Applies the band gains for frame j of the analysed chunk: x[ch] in, y[ch] out. */
    void applyFrame (int frame, const double* x, double* y, int numChannels, float reductionDb) noexcept;

    /** applyFrame in two steps: the gains of a frame for a reduction, which change nothing and so
        can be worked out ahead, and applying them, which also raises the meters. */
    struct FrameGains
    {
        bool reduces = false; // the reduction (the fast envelope) above 0.01 dB
        float widest = 0.0f;  // the gain of the least reduced band
        float reductionDb[kNumBands];
        double dip[kNumBands]; // 1 - gain / widest
    };

    static constexpr int kMaxAhead = 16;

    /** The gains of count (up to kMaxAhead) frames from first on, one reduction each. */
    void prepareGains (int first, const float* reductionDb, int count, FrameGains*) const noexcept;
    void applyGains (int frame, const FrameGains&, const double* x, double* y, int numChannels) noexcept;

    /** Meters fall at 30 dB/s; while active (Selective, not bypassed) they hold the block maxima. */
    void endBlock (int numSamples, double sampleRate, bool active) noexcept;

    /** Puts back to rest whatever a non-finite input has left non-finite. */
    void recoverNonFiniteState() noexcept;

    /** Level cap L: capping the loudest bands at L and leaving the rest gives the power target.
        sortedEnergy is in descending order; sum is its total. */
    static double levelCap (const double* sortedEnergy, double sum, double target) noexcept;

    /** levelCap, also telling which of its branches (1 to 7) gave the level. */
    static double levelCap (const double* sortedEnergy, double sum, double target, int& branch) noexcept;

    /** float (10 log10 (ratio)) exactly as written, for ratios above 1, mostly by way of the
        natural logarithm, which the standard library works out faster. */
    static float powerRatioToDb (double ratio) noexcept;

    /** The same for a ratio whose decibels are known only to within uncertaintyDb: false where
        that, or the distance between the two forms, could change the float. */
    static bool powerRatioToDbWithin (double ratio, double uncertaintyDb, float& result) noexcept;

    /** A band's reduction for the broadband reduction F and the band's excess over the level cap
        (0 at or below it): half of F plus half the excess, the excess capped at 3 F + 6. */
    template <typename Real> // float, or a vector of floats, each lane on its own
    static Real bandReductionDb (Real reductionDb, Real excessDb) noexcept
    {
        const Real cap = 3.0f * reductionDb + 6.0f;
        return 0.5f * reductionDb + 0.5f * (excessDb < cap ? excessDb : cap);
    }

    /** Distributes the broadband reduction F (dB, above 0.01) over the bands. */
    static BandGains computeGains (const double* energy, float reductionDb) noexcept;

    const Biquad<double>& getFilter (int channel, int band) const noexcept { return bandFilters[channel][band]; }
    double getEnergy (int band) const noexcept { return bandEnergy[band]; }
    float getEnergyCoefficient() const noexcept { return bandEnergyCoeff; }
    float getMeter (int meter) const noexcept { return bandMeterHold[meter]; }

    /** The analysis uses AVX2 where the processor has it; tests turn it off to compare the two
        builds, which must agree bit for bit. */
    void useWideVectors (bool allowed) noexcept;

private:
    using Pair = double __attribute__ ((vector_size (16))); // both channels of a band

    // Each step picks its build: the Avx2 variant compiles the Body with AVX2 enabled, and the
    // plain call inlines the same Body for the processor's baseline instructions.
    void analyseFrames (int numChannels, int count) noexcept;
    void analyseFramesAvx2 (int numChannels, int count) noexcept;
    void analyseFramesBody (int numChannels, int count) noexcept;
    void prepareGainsAvx2 (int first, const float* reductionDb, int count, FrameGains*) const noexcept;
    void prepareGainsBody (int first, const float* reductionDb, int count, FrameGains*) const noexcept;

    bool wideVectors = WideVectors::available();

    Biquad<double> bandFilters[kNumChannels][kNumBands];
    double bandEnergy[kNumBands]{};
    float bandEnergyCoeff = 0.0f;
    float bandMeterHold[kNumMeters]{};
    float blockMax[kNumMeters]{};
    int energyOrder[kNumBands] = {0, 1, 2, 3, 4, 5}; // the bands by descending energy, last frame

    // Analysis of the current chunk, per frame.
    struct Frame
    {
        double energy[kNumBands];
        double sortedEnergy[kNumBands]; // descending
        double sum;
        double u[kNumBands][kNumChannels]; // band-pass outputs, both channels of a band together
    };

    double input[kNumChannels][kChunk]{};
    Frame frames[kChunk]{};
};

inline void SelectiveBandStage::applyGains (
    int index, const FrameGains& gains, const double* x, double* y, int numChannels) noexcept
{
    if (! gains.reduces)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = x[ch];

        return;
    }

    const auto& d = gains.reductionDb;
    blockMax[0] = std::max ({blockMax[0], d[0], d[1]});
    blockMax[1] = std::max ({blockMax[1], d[2], d[3]});
    blockMax[2] = std::max ({blockMax[2], d[4], d[5]});

    if (! (gains.widest > 0.0f))
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = 0.0;

        return;
    }

    // Both channels side by side; each lane sums its bands in order, as one channel alone would.
    const auto& frame = frames[index];
    Pair removed{0.0, 0.0};

    for (int band = 0; band < kNumBands; ++band)
    {
        Pair u;
        std::memcpy (&u, frame.u[band], sizeof (u));
        removed += gains.dip[band] * u;
    }

    const Pair in{x[0], numChannels > 1 ? x[1] : 0.0};
    const Pair out = static_cast<double> (gains.widest) * (in - removed);

    for (int ch = 0; ch < numChannels; ++ch)
        y[ch] = out[ch];
}
