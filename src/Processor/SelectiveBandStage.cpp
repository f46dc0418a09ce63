/*
 * Splits each sample into bands, tracks a smoothed energy per band and spreads one overall gain
 * reduction over the bands, the loudest taking the most. A frame is first analysed into band
 * signals, energies, their sum and a sorted copy; the gains are then worked out from the energies
 * and the reduction, and finally applied to the input. Filter states and band energies run on from
 * sample to sample, so frames must be analysed in time order and before their gains are prepared.
 * Per-block maxima are gathered while gains are applied and feed the falling meters when the block
 * ends.
 */
#include "SelectiveBandStage.h"

#include "FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

// Sets coefficients only: filter states, band energies and meters keep their values, so a fresh
// start also needs reset(). Both channels get the same design for a band.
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

// Clears the signal history that analyseFrames() carries forward. The meters are left to
// clearMeters(), so a reset does not make them drop.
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

// Has to run before the block's first applyGains(), because endBlock() reads these maxima without
// clearing them.
void SelectiveBandStage::beginBlock() noexcept { std::fill (std::begin (blockMax), std::end (blockMax), 0.0f); }

// Finds the level at which clipping every band energy to it leaves a total of target. It expects
// sortedEnergy in descending order and sum to be its total. Each k assumes that exactly the k
// loudest bands are clipped. With energies 6, 2, 1, 1, 0, 0 and target 5, k = 1 gives 5 - 4 = 1,
// below the next band's 2, so it fails; k = 2 gives (5 - 2) / 2 = 1.5, which is at least 1 and is
// returned.
double SelectiveBandStage::levelCap (const double* sortedEnergy, double sum, double target) noexcept
{
    auto rest = sum;

    for (int k = 1; k < kNumBands; ++k)
    {
        rest -= sortedEnergy[k - 1];
        const auto level = (target - rest) / k;

        // A level below the next energy would mean that band needs clipping too, so the guess of k
        // was too small.
        if (level > 0.0 && level >= sortedEnergy[k])
            return level;
    }

    rest -= sortedEnergy[kNumBands - 1];
    const auto level = (target - rest) / kNumBands;
    // Repeated subtraction can leave a small rounding residue in rest; if that pushes the level to
    // zero or below, an even share of target is used. Silence ends here with 0.
    return level > 0.0 ? level : target / kNumBands;
}

// Gives every band half the reduction and adds half of the band's excess over the level cap. With
// all energy in one band the excess equals reductionDb, so that band gets the full reduction.
// prepareGains() follows the same law for several frames at once.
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
    // Only the divisor is floored, keeping the ratio finite; the comparison below still uses the
    // true level.
    const auto safeLevel = std::max (level, 1.0e-20);
    // Limits the excess: at 6 dB of reduction the cap is 24 dB, so a band gets at most 3 + 12 = 15
    // dB.
    const float cap = 3.0f * reductionDb + 6.0f;

    BandGains result;

    for (int band = 0; band < kNumBands; ++band)
    {
        const float excess =
            energy[band] > level ? static_cast<float> (10.0 * std::log10 (energy[band] / safeLevel)) : 0.0f;
        result.reductionDb[band] = 0.5f * reductionDb + 0.5f * std::min (cap, excess);
        result.gain[band] = std::pow (10.0f, result.reductionDb[band] / -20.0f);
    }

    return result;
}

// The factor is 10 / ln 10, which turns a natural logarithm into decibels. If both ends of the
// error margin round to the same float, the result is settled and std::log10 is not needed.
float SelectiveBandStage::powerRatioToDb (double ratio) noexcept
{
    // Both forms are within a few units of 1e-16 of the truth, so their float roundings agree
    // unless the value sits next to a rounding boundary; there the written form decides.
    const double db = 4.3429448190325182765 * std::log (ratio);
    const double margin = 1.0e-14 * std::abs (db);
    const auto rounded = static_cast<float> (db);

    if (static_cast<float> (db - margin) == rounded && static_cast<float> (db + margin) == rounded)
        return rounded;

    return static_cast<float> (10.0 * std::log10 (ratio));
}

namespace
{
    inline void sortDescending (double* e) noexcept
    {
        // Insertion sort in place, giving the descending order levelCap() relies on.
        for (int i = 1; i < SelectiveBandStage::kNumBands; ++i)
        {
            const auto value = e[i];
            int j = i;

            for (; j > 0 && e[j - 1] < value; --j)
                e[j] = e[j - 1];

            e[j] = value;
        }
    }
} // namespace

// Results land in frames from index 0, whatever start is, so later calls must count frames from
// the beginning of this stretch.
void SelectiveBandStage::analyse (const float* const* channels, int numChannels, int start, int count) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int j = 0; j < count; ++j)
            input[ch][j] = static_cast<double> (channels[ch][start + j]);

    analyseFrames (numChannels, count);
}

void SelectiveBandStage::analyseFrames (int numChannels, int count) noexcept
{
    // The twelve sections run as six pairs of adjacent bands, two lanes at a time; a missing
    // second channel runs on silence and its state is not written back.
    using Pair = double __attribute__ ((vector_size (16)));
    constexpr int kPairs = kNumBands / 2;

    // Coefficients and states are copied to locals for the loop; the states reach the filters
    // again only in the write-back at the end.
    Pair b0[kNumChannels][kPairs], b1[kNumChannels][kPairs], b2[kNumChannels][kPairs];
    Pair a1[kNumChannels][kPairs], a2[kNumChannels][kPairs], z1[kNumChannels][kPairs], z2[kNumChannels][kPairs];

    for (int ch = 0; ch < kNumChannels; ++ch)
    {
        for (int p = 0; p < kPairs; ++p)
        {
            const auto& f = bandFilters[ch][2 * p];
            const auto& g = bandFilters[ch][2 * p + 1];
            const bool live = ch < numChannels;
            b0[ch][p] = Pair{f.b0, g.b0};
            b1[ch][p] = Pair{f.b1, g.b1};
            b2[ch][p] = Pair{f.b2, g.b2};
            a1[ch][p] = Pair{f.a1, g.a1};
            a2[ch][p] = Pair{f.a2, g.a2};
            z1[ch][p] = live ? Pair{f.z1, g.z1} : Pair{0.0, 0.0};
            z2[ch][p] = live ? Pair{f.z2, g.z2} : Pair{0.0, 0.0};
        }
    }

    const auto c = static_cast<double> (bandEnergyCoeff);
    Pair energy[kPairs];

    for (int p = 0; p < kPairs; ++p)
        energy[p] = Pair{bandEnergy[2 * p], bandEnergy[2 * p + 1]};

    for (int j = 0; j < count; ++j)
    {
        auto& frame = frames[j];
        Pair u[kNumChannels][kPairs];

        for (int ch = 0; ch < kNumChannels; ++ch)
        {
            const double in = ch < numChannels ? input[ch][j] : 0.0;
            const Pair x{in, in};

            for (int p = 0; p < kPairs; ++p)
            {
                // Same recurrence as Biquad::process(). The order matters: z1 must take the old z2
                // before z2 is overwritten.
                const Pair y = b0[ch][p] * x + z1[ch][p];
                z1[ch][p] = b1[ch][p] * x - a1[ch][p] * y + z2[ch][p];
                z2[ch][p] = b2[ch][p] * x - a2[ch][p] * y;
                u[ch][p] = y;
            }
        }

        for (int p = 0; p < kPairs; ++p)
        {
            Pair power{0.0, 0.0};
            for (int ch = 0; ch < numChannels; ++ch)
                power += u[ch][p] * u[ch][p];

            // One energy per band is shared by the channels: their squared outputs are added
            // before smoothing, so both channels later receive the same gains.
            energy[p] = energy[p] * c + power * (1.0 - c);

            for (int lane = 0; lane < 2; ++lane)
            {
                const int band = 2 * p + lane;
                frame.energy[band] = energy[p][lane];
                frame.sortedEnergy[band] = energy[p][lane];

                for (int ch = 0; ch < kNumChannels; ++ch)
                    frame.u[ch][band] = u[ch][p][lane];
            }
        }

        auto sum = 0.0;
        for (int band = 0; band < kNumBands; ++band)
            sum += frame.energy[band];

        frame.sum = sum;
        sortDescending (frame.sortedEnergy);
    }

    for (int p = 0; p < kPairs; ++p)
    {
        bandEnergy[2 * p] = energy[p][0];
        bandEnergy[2 * p + 1] = energy[p][1];
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int p = 0; p < kPairs; ++p)
        {
            for (int lane = 0; lane < 2; ++lane)
            {
                auto& f = bandFilters[ch][2 * p + lane];
                f.z1 = z1[ch][p][lane];
                f.z2 = z2[ch][p][lane];
            }
        }
    }
}

// Fills gains[0..count) for the frames from first on, which must already be analysed; count may
// not exceed kMaxAhead. No state changes here, so meters move only when the gains are applied.
void SelectiveBandStage::prepareGains (int first, const float* reductionDb, int count, FrameGains* gains) const noexcept
{
    // Stage by stage over the frames, so that the standard-library calls of different frames,
    // which do not depend on one another, run side by side. The band gains feed the loop back
    // through the detector, which carries even a one-ulp change far, so they come out exactly as
    // the standard functions give them; the bands at or below the cap share one gain.
    double level[kMaxAhead], safeLevel[kMaxAhead];
    float quietReduction[kMaxAhead];
    float g[kMaxAhead][kNumBands];

    for (int k = 0; k < count; ++k)
    {
        // At 0.01 dB or less the frame passes unchanged, and the other fields of its FrameGains
        // are not written.
        gains[k].reduces = reductionDb[k] > 0.01f;

        if (gains[k].reduces)
        {
            const auto& frame = frames[first + k];
            // Holds the target energy for now; the next stage replaces it with the level cap.
            level[k] = frame.sum * std::pow (10.0, static_cast<double> (reductionDb[k]) / -10.0);
        }
    }

    for (int k = 0; k < count; ++k)
    {
        if (gains[k].reduces)
        {
            const auto& frame = frames[first + k];
            level[k] = levelCap (frame.sortedEnergy, frame.sum, level[k]);
            safeLevel[k] = std::max (level[k], 1.0e-20);
        }
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        const auto& frame = frames[first + k];
        const float F = reductionDb[k];
        const float cap = 3.0f * F + 6.0f;
        quietReduction[k] = 0.5f * F + 0.5f * std::min (cap, 0.0f);

        for (int band = 0; band < kNumBands; ++band)
            gains[k].reductionDb[band] =
                frame.energy[band] > level[k]
                    ? 0.5f * F + 0.5f * std::min (cap, powerRatioToDb (frame.energy[band] / safeLevel[k]))
                    : quietReduction[k];
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        const auto& frame = frames[first + k];
        const auto* d = gains[k].reductionDb;
        // Bands at or below the cap have the same reduction, so one power serves them all.
        const float quietGain = std::pow (10.0f, quietReduction[k] / -20.0f);

        for (int band = 0; band < kNumBands; ++band)
            g[k][band] = frame.energy[band] > level[k] ? std::pow (10.0f, d[band] / -20.0f) : quietGain;
    }

    for (int k = 0; k < count; ++k)
    {
        if (! gains[k].reduces)
            continue;

        // The largest gain becomes the common factor and each band stores only how far it falls
        // short of it. Gains of 0.8 and 0.5 give dips of 0 and 0.375, and 0.8 * (1 - 0.375) brings
        // back 0.5.
        float widest = 0.0f;
        for (auto gain : g[k])
            widest = std::max (widest, gain);

        gains[k].widest = widest;

        // A reduction so deep that every gain underflows leaves nothing to pass (and nothing to
        // divide by).
        if (widest > 0.0f)
            for (int band = 0; band < kNumBands; ++band)
                gains[k].dip[band] = 1.0 - static_cast<double> (g[k][band] / widest);
    }
}

// Expects index to name the analysed frame that gains was prepared from. Each channel reads x
// before writing y, so both may be the same array.
void SelectiveBandStage::applyGains (
    int index, const FrameGains& gains, const double* x, double* y, int numChannels) noexcept
{
    if (! gains.reduces)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = x[ch];

        return;
    }

    const auto& d = gains.reductionDb;
    // Each meter covers two adjacent bands. This comes before the silence exit below, so a
    // reduction that mutes the output still shows.
    blockMax[0] = std::max ({blockMax[0], d[0], d[1]});
    blockMax[1] = std::max ({blockMax[1], d[2], d[3]});
    blockMax[2] = std::max ({blockMax[2], d[4], d[5]});

    // The dips were not written in this case, so they must not be read.
    if (! (gains.widest > 0.0f))
    {
        for (int ch = 0; ch < numChannels; ++ch)
            y[ch] = 0.0;

        return;
    }

    const auto& frame = frames[index];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto removed = 0.0;
        for (int band = 0; band < kNumBands; ++band)
            removed += gains.dip[band] * frame.u[ch][band];

        // Subtracting the dips from the input, rather than summing the bands, means equal gains
        // leave just a scaled x with no filter colouring.
        y[ch] = static_cast<double> (gains.widest) * (x[ch] - removed);
    }
}

void SelectiveBandStage::applyFrame (int index, const double* x, double* y, int numChannels, float reductionDb) noexcept
{
    FrameGains gains;
    prepareGains (index, &reductionDb, 1, &gains);
    applyGains (index, gains, x, y, numChannels);
}

// Reuses slot 0 of input and frames, so it overwrites the first frame of an earlier analyse().
void SelectiveBandStage::processFrame (const double* x, double* y, int numChannels, float reductionDb) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        input[ch][0] = x[ch];

    analyseFrames (numChannels, 1);
    applyFrame (0, x, y, numChannels, reductionDb);
}

// The hold rises at once and falls by 30 dB per second: 480 samples at 48 kHz take off 0.3 dB. An
// inactive stage adds no new maximum and decays to zero.
void SelectiveBandStage::endBlock (int numSamples, double sampleRate, bool active) noexcept
{
    const float decay = static_cast<float> (numSamples) * 30.0f / static_cast<float> (sampleRate);

    for (int meter = 0; meter < kNumMeters; ++meter)
        bandMeterHold[meter] = std::max (bandMeterHold[meter] - decay, active ? blockMax[meter] : 0.0f);
}

// One bad filter state or energy clears the whole analysis, since the recursions would carry it on
// indefinitely.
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

    // A NaN or infinite hold would survive the subtraction and std::max in endBlock(), so it is
    // cleared here, leaving the other meters as they are.
    for (auto& hold : bandMeterHold)
        if (! std::isfinite (hold))
            hold = 0.0f;
}
