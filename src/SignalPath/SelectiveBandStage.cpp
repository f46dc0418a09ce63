#include "SelectiveBandStage.h"

#include "ExactPowers.h"
#include "FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void SelectiveBandStage::prepare (double sampleRate) noexcept
{
    for (int band = 0; band < kNumBands; ++band)
    {
        const auto design = FilterDesign::bandPass (FilterDesign::bandCentre (band, sampleRate), sampleRate);

        for (auto& channel : bandFilters)
            channel[band].setCoefficients (design);
    }

    bandEnergyCoeff = FilterDesign::onePole (sampleRate, 0.05);
}

void SelectiveBandStage::reset() noexcept
{
    for (auto& channel : bandFilters)
        for (auto& filter : channel)
            filter.resetState();

    std::fill (std::begin (bandEnergy), std::end (bandEnergy), 0.0);
}

void SelectiveBandStage::clearMeters() noexcept
{
    std::fill (std::begin (bandMeterHold), std::end (bandMeterHold), 0.0f);
}

void SelectiveBandStage::beginBlock() noexcept { std::fill (std::begin (blockMax), std::end (blockMax), 0.0f); }

double SelectiveBandStage::levelCap (const double* sortedEnergy, double sum, double target) noexcept
{
    int branch;
    return levelCap (sortedEnergy, sum, target, branch);
}

double SelectiveBandStage::levelCap (const double* sortedEnergy, double sum, double target, int& branch) noexcept
{
    auto rest = sum;

    for (int k = 1; k < kNumBands; ++k)
    {
        rest -= sortedEnergy[k - 1];
        const auto level = (target - rest) / k;

        if (level > 0.0 && level >= sortedEnergy[k])
        {
            branch = k;
            return level;
        }
    }

    rest -= sortedEnergy[kNumBands - 1];
    const auto level = (target - rest) / kNumBands;
    branch = level > 0.0 ? kNumBands : kNumBands + 1;
    return level > 0.0 ? level : target / kNumBands;
}

SelectiveBandStage::BandGains SelectiveBandStage::computeGains (const double* energy, float reductionDb) noexcept
{
    auto sum = 0.0;
    for (int band = 0; band < kNumBands; ++band)
        sum += energy[band];

    const auto target = sum * std::pow (10.0, static_cast<double> (reductionDb) / -10.0);

    double sorted[kNumBands];
    std::copy (energy, energy + kNumBands, sorted);
    std::sort (std::begin (sorted), std::end (sorted), std::greater<double>());

    const auto level = levelCap (sorted, sum, target);
    const auto safeLevel = std::max (level, 1.0e-20);

    BandGains result;

    for (int band = 0; band < kNumBands; ++band)
    {
        const float excess =
            energy[band] > level ? static_cast<float> (10.0 * std::log10 (energy[band] / safeLevel)) : 0.0f;
        result.reductionDb[band] = bandReductionDb (reductionDb, excess);
        result.gain[band] = std::pow (10.0f, result.reductionDb[band] / -20.0f);
    }

    return result;
}

float SelectiveBandStage::powerRatioToDb (double ratio) noexcept
{
    float db;
    if (powerRatioToDbWithin (ratio, 0.0, db))
        return db;

    return static_cast<float> (10.0 * std::log10 (ratio));
}

bool SelectiveBandStage::powerRatioToDbWithin (double ratio, double uncertaintyDb, float& result) noexcept
{
    // Both forms are within a few units of 1e-16 of the truth, so their float roundings agree
    // unless the value sits next to a rounding boundary; there the written form decides.
    const double db = 4.3429448190325182765 * std::log (ratio);
    const double margin = 1.0e-14 * std::abs (db) + uncertaintyDb;
    return ExactPowers::roundsAlike (db, db - margin, db + margin, result);
}

namespace
{
    using Quad = double __attribute__ ((vector_size (32)));

    // Lanes move in and out of the arrays by value, whatever their alignment.
    template <typename Vector>
    inline void load (Vector& v, const double* source) noexcept
    {
        std::memcpy (&v, source, sizeof (Vector));
    }

    template <typename Vector>
    inline void store (double* destination, const Vector& v) noexcept
    {
        std::memcpy (destination, &v, sizeof (Vector));
    }

    /** A bit for each band whose energy is above the level. */
    inline unsigned bandsAbove (const double* energy, double level) noexcept
    {
#if defined(__SSE2__)
        const auto threshold = _mm_set1_pd (level);
        const auto mask = [&] (int band)
        { return static_cast<unsigned> (_mm_movemask_pd (_mm_cmpgt_pd (_mm_loadu_pd (energy + band), threshold))); };
        return mask (0) | (mask (2) << 2) | (mask (4) << 4);
#else
        unsigned bits = 0;
        for (int band = 0; band < SelectiveBandStage::kNumBands; ++band)
            bits |= static_cast<unsigned> (energy[band] > level) << band;
        return bits;
#endif
    }

    inline void fillBands (float* bands, float value) noexcept
    {
        for (int band = 0; band < SelectiveBandStage::kNumBands; ++band)
            bands[band] = value;
    }

    /** The bands in descending order of energy (a NaN last). */
    inline void sortBands (const double* energy, int* order) noexcept
    {
        for (int band = 0; band < SelectiveBandStage::kNumBands; ++band)
            order[band] = band;

        for (int i = 1; i < SelectiveBandStage::kNumBands; ++i)
        {
            const int band = order[i];
            int j = i;

            for (; j > 0 && (energy[order[j - 1]] < energy[band] || std::isnan (energy[order[j - 1]])); --j)
                order[j] = order[j - 1];

            order[j] = band;
        }
    }
} // namespace

void SelectiveBandStage::analyse (const float* const* channels, int numChannels, int start, int count) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int j = 0; j < count; ++j)
            input[ch][j] = static_cast<double> (channels[ch][start + j]);

    analyseFrames (numChannels, count);
}

void SelectiveBandStage::useWideVectors (bool allowed) noexcept { wideVectors = allowed && WideVectors::available(); }

void SelectiveBandStage::analyseFrames (int numChannels, int count) noexcept
{
#if QM_WIDE_VECTORS
    if (wideVectors)
    {
        analyseFramesAvx2 (numChannels, count);
        return;
    }
#endif

    analyseFramesBody (numChannels, count);
}

#if QM_WIDE_VECTORS
QM_WIDE_TARGET void SelectiveBandStage::analyseFramesAvx2 (int numChannels, int count) noexcept
{
    analyseFramesBody (numChannels, count);
}
#endif

// GCC 12 takes the lanes of a vector built from scalars in the AVX2 build for uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

inline __attribute__ ((always_inline)) void SelectiveBandStage::analyseFramesBody (int numChannels, int count) noexcept
{
    constexpr int kGroups = 3;

    // The twelve sections run as three groups of four lanes: channel 0's bands 0 to 3, channel 1's
    // bands 0 to 3, and bands 4 and 5 of both. Each lane does what one section does on its own, in
    // the same order, so the results are the same bit for bit. A missing second channel runs on
    // silence (its lanes stay exactly zero) and its state is not written back.
    struct Lane
    {
        int channel, band;
    };

    static constexpr Lane lanes[kGroups][4] = {
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, {{0, 4}, {0, 5}, {1, 4}, {1, 5}}};

    Quad b0[kGroups], b1[kGroups], b2[kGroups], a1[kGroups], a2[kGroups], z1[kGroups], z2[kGroups];

    for (int g = 0; g < kGroups; ++g)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            const auto& f = bandFilters[lanes[g][lane].channel][lanes[g][lane].band];
            const bool live = lanes[g][lane].channel < numChannels;
            b0[g][lane] = f.b0;
            b1[g][lane] = f.b1;
            b2[g][lane] = f.b2;
            a1[g][lane] = f.a1;
            a2[g][lane] = f.a2;
            z1[g][lane] = live ? f.z1 : 0.0;
            z2[g][lane] = live ? f.z2 : 0.0;
        }
    }

    const auto c = static_cast<double> (bandEnergyCoeff);
    Quad lowEnergy;
    Pair highEnergy;
    load (lowEnergy, bandEnergy);
    load (highEnergy, bandEnergy + 4);

    for (int j = 0; j < count; ++j)
    {
        auto& frame = frames[j];
        const double left = input[0][j];
        const double right = numChannels > 1 ? input[1][j] : 0.0;
        const Quad x[kGroups] = {{left, left, left, left}, {right, right, right, right}, {left, left, right, right}};
        Quad u[kGroups];

        for (int g = 0; g < kGroups; ++g)
        {
            u[g] = b0[g] * x[g] + z1[g];
            z1[g] = b1[g] * x[g] - a1[g] * u[g] + z2[g];
            z2[g] = b2[g] * x[g] - a2[g] * u[g];
        }

        // The power of a band is left squared plus right squared; a silent right adds exactly zero.
        const Quad highSquares = u[2] * u[2];
        const Quad lowPower = u[0] * u[0] + u[1] * u[1];
        const Pair highPower = Pair{highSquares[0], highSquares[1]} + Pair{highSquares[2], highSquares[3]};

        lowEnergy = lowEnergy * c + lowPower * (1.0 - c);
        highEnergy = highEnergy * c + highPower * (1.0 - c);

        store (frame.energy, lowEnergy);
        store (frame.energy + 4, highEnergy);

        // Band by band, both channels side by side, as applyGains reads them.
        store (frame.u[0], __builtin_shufflevector (u[0], u[1], 0, 4, 1, 5));
        store (frame.u[2], __builtin_shufflevector (u[0], u[1], 2, 6, 3, 7));
        store (frame.u[4], __builtin_shufflevector (u[2], u[2], 0, 2, 1, 3));

        // Band by band from the registers, in the order a loop over the bands adds them.
        frame.sum = 0.0 + lowEnergy[0] + lowEnergy[1] + lowEnergy[2] + lowEnergy[3] + highEnergy[0] + highEnergy[1];

        // The energies move slowly, so the last frame's order nearly always still holds: five
        // comparisons check it, and only a changed order is worked out again.
        auto* sorted = frame.sortedEnergy;
        const auto copyInOrder = [&]
        {
            for (int i = 0; i < kNumBands; ++i)
                sorted[i] = frame.energy[energyOrder[i]];
        };

        copyInOrder();

        if (! (sorted[0] >= sorted[1] && sorted[1] >= sorted[2] && sorted[2] >= sorted[3] && sorted[3] >= sorted[4] &&
               sorted[4] >= sorted[5]))
        {
            sortBands (frame.energy, energyOrder);
            copyInOrder();
        }
    }

    store (bandEnergy, lowEnergy);
    store (bandEnergy + 4, highEnergy);

    for (int g = 0; g < kGroups; ++g)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            if (lanes[g][lane].channel < numChannels)
            {
                auto& f = bandFilters[lanes[g][lane].channel][lanes[g][lane].band];
                f.z1 = z1[g][lane];
                f.z2 = z2[g][lane];
            }
        }
    }
}

#pragma GCC diagnostic pop

void SelectiveBandStage::prepareGains (int first, const float* reductionDb, int count, FrameGains* gains) const noexcept
{
#if QM_WIDE_VECTORS
    if (wideVectors)
    {
        prepareGainsAvx2 (first, reductionDb, count, gains);
        return;
    }
#endif

    prepareGainsBody (first, reductionDb, count, gains);
}

#if QM_WIDE_VECTORS
// The same operations with the AVX2 instruction set: three-operand forms and wider moves, no fused
// multiply-add, so the gains are the same bit for bit.
QM_WIDE_TARGET void
SelectiveBandStage::prepareGainsAvx2 (int first, const float* reductionDb, int count, FrameGains* gains) const noexcept
{
    prepareGainsBody (first, reductionDb, count, gains);
}
#endif

inline __attribute__ ((always_inline)) void
SelectiveBandStage::prepareGainsBody (int first, const float* reductionDb, int count, FrameGains* gains) const noexcept
{
    // Stage by stage over the frames, so that the standard-library calls of different frames,
    // which do not depend on one another, run side by side. The band gains feed the loop back
    // through the detector, which carries even a one-ulp change far, so they come out exactly as
    // the standard functions give them; the bands at or below the cap share one gain, so only the
    // bands above it (a bit each in louder[]) take calls of their own.
    //
    // The power target S 10^(-F/10) is only compared and divided on the way to the gains, so it is
    // worked out to about 5e-12 without the library, from the quiet bands' power, which is needed
    // anyway; the cap is then bounded from both sides of that error, and where the bounds lead to
    // the same branch, the same louder bands and the same float excesses, those are what the exact
    // target gives. Elsewhere the frame takes the exact target.
    constexpr double targetError = 1.6e-11; // three times the worst of four tenToTheAccurately
    constexpr int kLanes = 4;
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (32)));

    double target[kMaxAhead], safeLevel[kMaxAhead], uncertaintyDb[kMaxAhead];
    unsigned louder[kMaxAhead];
    float quietReduction[kMaxAhead], quietGain[kMaxAhead];
    alignas (16) float reduction[kMaxAhead]{}; // the frames' reductions, padded with 0 to whole vectors
    alignas (16) float g[kMaxAhead][8];        // six bands and two lanes of padding

    auto exactTarget = [&] (int k)
    { return frames[first + k].sum * std::pow (10.0, static_cast<double> (reductionDb[k]) / -10.0); };

    // The cap for a target known within a relative error; false where the error could change
    // what follows from it.
    auto capFor = [&] (int k, double targetOf, double error)
    {
        const auto& frame = frames[first + k];
        int lowBranch, highBranch;
        const auto low = levelCap (frame.sortedEnergy, frame.sum, targetOf * (1.0 - error), lowBranch);
        const auto high =
            error > 0.0 ? levelCap (frame.sortedEnergy, frame.sum, targetOf * (1.0 + error), highBranch) : low;
        const auto safeLow = std::max (low, 1.0e-20), safeHigh = std::max (high, 1.0e-20);

        louder[k] = bandsAbove (frame.energy, low);
        safeLevel[k] = safeLow;

        // 10 log10 of the ratio moves by at most 4.343 times the relative spread of the level
        // (and of the ratio's rounding).
        uncertaintyDb[k] = error > 0.0 ? 4.35 * ((safeHigh - safeLow) / safeLow + 4.5e-16) : 0.0;

        return error == 0.0 || (lowBranch == highBranch && louder[k] == bandsAbove (frame.energy, high) &&
                                (low < 1.0e-20) == (high < 1.0e-20));
    };

    // The louder bands' reductions; false where the uncertainty of the cap leaves one undecided.
    auto excessesFor = [&] (int k)
    {
        const auto& frame = frames[first + k];
        for (auto bits = louder[k]; bits != 0; bits &= bits - 1)
        {
            const auto band = __builtin_ctz (bits);
            const auto ratio = frame.energy[band] / safeLevel[k];
            float excess;

            if (uncertaintyDb[k] == 0.0)
                excess = powerRatioToDb (ratio);
            else if (! powerRatioToDbWithin (ratio, uncertaintyDb[k], excess))
                return false;

            gains[k].reductionDb[band] = bandReductionDb (reductionDb[k], excess);
        }

        return true;
    };

    for (int k = 0; k < count; ++k)
    {
        gains[k].reduces = reductionDb[k] > 0.01f;
        reduction[k] = reductionDb[k];
    }

    // Four frames at a time, each lane exactly as the frame's own steps would go.
    for (int k = 0; k < count; k += kLanes)
    {
        Floats F;
        std::memcpy (&F, reduction + k, sizeof (F));

        // With F above 0.01 the cap 3 F + 6 is positive, so the quiet bands' reduction is F / 2
        // exactly and their power's exponent q is F / -40 rounded to float. Then
        // 10^(-F/10) = (10^q)^4 10^(-4 (q - F / -40)), the last factor within 1.1e-6 of 1 (F up
        // to 80), where two terms of its series leave nothing a double holds.
        const Floats quiet = bandReductionDb (F, Floats{});
        const Floats exponent = quiet / -20.0f;
        const auto q = __builtin_convertvector(exponent, Doubles);
        Doubles power;
        ExactPowers::tenToTheAccurately (q, power);
        constexpr Doubles nan{std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::quiet_NaN()};
        power = q >= -8.0 ? power : nan;

        Floats gain;
        ExactPowers::tenToThe (exponent, power, gain);

        Doubles sum{};
        for (int lane = 0; lane < kLanes && k + lane < count; ++lane)
            sum[lane] = frames[first + k + lane].sum;

        constexpr double ln10 = 2.3025850929940456840179914546843642076011;
        constexpr Doubles none{-1.0, -1.0, -1.0, -1.0};
        const auto wideF = __builtin_convertvector(F, Doubles);
        const Doubles t = -4.0 * ln10 * (q - wideF * -0.025);
        const Doubles squared = power * power;
        const Doubles targets = wideF <= 80.0 ? sum * (squared * squared) * (1.0 + t + 0.5 * t * t) : none;

        std::memcpy (quietReduction + k, &quiet, sizeof (quiet));
        std::memcpy (quietGain + k, &gain, sizeof (gain));
        std::memcpy (target + k, &targets, sizeof (targets));
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        if (! (target[k] >= 0.0 && capFor (k, target[k], targetError)))
            capFor (k, exactTarget (k), 0.0);

        fillBands (gains[k].reductionDb, quietReduction[k]);
    }

    for (int k = 0; k < count; ++k)
    {
        if (gains[k].reduces && ! excessesFor (k))
        {
            capFor (k, exactTarget (k), 0.0);
            fillBands (gains[k].reductionDb, quietReduction[k]);
            excessesFor (k);
        }
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        const auto* d = gains[k].reductionDb;
        constexpr unsigned allBands = (1u << kNumBands) - 1;
        const float gain = louder[k] != allBands ? quietGain[k] : 0.0f;

        fillBands (g[k], gain);
        g[k][6] = g[k][7] = gain;

        for (auto bits = louder[k]; bits != 0; bits &= bits - 1)
        {
            const auto band = __builtin_ctz (bits);
            g[k][band] = ExactPowers::tenToThe (d[band] / -20.0f);
        }
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        // The padding lanes hold the quiet gain, which is one of the bands' gains when any band
        // is quiet and 0 otherwise, so they never raise the maximum.
        using Float4 = float __attribute__ ((vector_size (16)));
        Float4 lanes[2];
        std::memcpy (lanes, g[k], sizeof (lanes));
        const Float4 wider = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
        const float widest = std::max (std::max (wider[0], wider[1]), std::max (wider[2], wider[3]));
        gains[k].widest = widest;

        // A reduction so deep that every gain underflows leaves nothing to pass (and nothing to
        // divide by).
        if (widest > 0.0f)
        {
            lanes[0] /= widest;
            lanes[1] /= widest;

            float ratio[8];
            std::memcpy (ratio, lanes, sizeof (ratio));

            for (int band = 0; band < kNumBands; ++band)
                gains[k].dip[band] = 1.0 - static_cast<double> (ratio[band]);
        }
    }
}

void SelectiveBandStage::applyFrame (int index, const double* x, double* y, int numChannels, float reductionDb) noexcept
{
    FrameGains gains;
    prepareGains (index, &reductionDb, 1, &gains);
    applyGains (index, gains, x, y, numChannels);
}

void SelectiveBandStage::processFrame (const double* x, double* y, int numChannels, float reductionDb) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        input[ch][0] = x[ch];

    analyseFrames (numChannels, 1);
    applyFrame (0, x, y, numChannels, reductionDb);
}

void SelectiveBandStage::endBlock (int numSamples, double sampleRate, bool active) noexcept
{
    const float decay = static_cast<float> (numSamples) * 30.0f / static_cast<float> (sampleRate);

    for (int meter = 0; meter < kNumMeters; ++meter)
        bandMeterHold[meter] = std::max (bandMeterHold[meter] - decay, active ? blockMax[meter] : 0.0f);
}

void SelectiveBandStage::recoverNonFiniteState() noexcept
{
    bool analysisFinite = true;

    for (auto& channel : bandFilters)
        for (auto& filter : channel)
            analysisFinite = analysisFinite && filter.hasFiniteState();

    for (auto energy : bandEnergy)
        analysisFinite = analysisFinite && std::isfinite (energy);

    if (! analysisFinite)
        reset();

    for (auto& hold : bandMeterHold)
        if (! std::isfinite (hold))
            hold = 0.0f;
}
