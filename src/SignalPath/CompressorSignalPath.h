#pragma once

#include "Biquad.h"
#include "GainComputer.h"
#include "GainEnvelope.h"
#include "Parameters/ParameterModel.h"
#include "SelectiveBandStage.h"
#include "WideVectors.h"

/** The side-chain filter runs for settings above this; at the 20 Hz default it is off. */
constexpr float kSideChainFilterOnAboveHz = 21.0f;

/** The ten parameter values one block is processed with, read once at the block start. */
struct ParameterSnapshot
{
    float threshold = 0.0f; // dB
    float ratio = 4.0f;     // 2, 4 or 10
    float attackMs = 10.0f; // ms
    float releaseS = 0.3f;  // s
    bool autoRelease = true;
    float scHpfHz = 20.0f; // Hz
    float makeupDb = 0.0f; // dB
    float mixPercent = 100.0f;
    bool bypass = false;
    ParameterReading::Mode mode = ParameterReading::Mode::classic;

    bool operator== (const ParameterSnapshot& other) const noexcept
    {
        return threshold == other.threshold && ratio == other.ratio && attackMs == other.attackMs &&
               releaseS == other.releaseS && autoRelease == other.autoRelease && scHpfHz == other.scHpfHz &&
               makeupDb == other.makeupDb && mixPercent == other.mixPercent && bypass == other.bypass &&
               mode == other.mode;
    }
};

/** The ten parameters as a host holds them ("raw" values: choices as their index), in the
    plug-in's parameter order. */
struct RawParameters
{
    float bypass = defaultOf (ParameterModel::ID::bypass);
    float threshold = defaultOf (ParameterModel::ID::threshold);
    float ratio = defaultOf (ParameterModel::ID::ratio);
    float attack = defaultOf (ParameterModel::ID::attack);
    float release = defaultOf (ParameterModel::ID::release);
    float autoRelease = defaultOf (ParameterModel::ID::autoRelease);
    float scHpf = defaultOf (ParameterModel::ID::scHpf);
    float makeup = defaultOf (ParameterModel::ID::makeup);
    float mix = defaultOf (ParameterModel::ID::mix);
    float mode = defaultOf (ParameterModel::ID::mode);

    /** What the signal path makes of them: the ratio and mode choices taken to their nearest
        index, on/off choices on only above 0.5. */
    ParameterSnapshot snapshot() const noexcept
    {
        ParameterSnapshot p;
        p.threshold = threshold;
        p.ratio = ParameterModel::ratioOf (ratio);
        p.attackMs = attack;
        p.releaseS = release;
        p.autoRelease = ParameterReading::isOn (autoRelease);
        p.scHpfHz = scHpf;
        p.makeupDb = makeup;
        p.mixPercent = mix;
        p.bypass = ParameterReading::isOn (bypass);
        p.mode = ParameterReading::mode (mode);
        return p;
    }

private:
    static constexpr float defaultOf (const char* id) noexcept { return ParameterModel::get (id).defaultValue; }
};

/** Coefficients and targets that depend only on the parameters and the sample rate. */
struct BlockCoefficients
{
    EnvelopeTiming feedbackTiming; // Classic and Selective
    EnvelopeTiming variMuTiming;
    float meanSquare = 0.0f; // Vari-Mu detector averaging
    float smoothing = 0.0f;  // makeup and mix
    float makeupTarget = 1.0f;
    float mixTarget = 1.0f;

    static BlockCoefficients compute (const ParameterSnapshot&, double sampleRate) noexcept;
};

/** Linear makeup gain for a setting in dB; settings at or below -100 dB mute. */
float makeupGainFor (float makeupDb) noexcept;

/** The compressor's signal path for up to two channels: detector, gain computers, envelope,
    the Selective band stage, makeup, mix and the bypass fade. */
class CompressorSignalPath
{
public:
    static constexpr int kMaxChannels = 2;

    /** Makes the path ready for a sample rate and clears its state. Rates that are not positive
        and finite keep the last valid rate. mixPercent is the mix the next block aims for: 0
        while bypassed.

        The makeup and mix smoothers start at these settings, and the first block with samples
        snaps them again to its own settings: a host that hands over the settings with that block
        (as a new instance's first automation values, say) has heard nothing to fade from. */
    void prepare (double newSampleRate, float makeupDb, float mixPercent, bool selective) noexcept;

    /** The same for the settings the next block will have: the mix aims at 0 while bypassed, so
        a path prepared while bypassed does not fade in from the compressed sound. */
    void prepare (double newSampleRate, const ParameterSnapshot& next) noexcept
    {
        prepare (newSampleRate,
                 next.makeupDb,
                 next.bypass ? 0.0f : next.mixPercent,
                 next.mode == ParameterReading::Mode::selective);
    }

    /** Clears the Selective band analysis. */
    void resetMulti() noexcept { bandStage.reset(); }

    /** Processes numChannels (0 to 2) channels in place. */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;

    /** The three characters and the band stage run their AVX2 builds where the processor has them;
        tests turn them off to compare the two builds, which must agree bit for bit. */
    void useWideVectors (bool allowed) noexcept;

    /** Largest gain reduction of the last block, dB. */
    float getBlockGainReduction() const noexcept { return blockGainReduction; }

    // Read access for meters and tests.
    double getSampleRate() const noexcept { return sampleRate; }
    const GainEnvelope& getEnvelope() const noexcept { return envelope; }
    float getMeanSquare() const noexcept { return meanSquare.meanSquare; }
    const Biquad<float>& getSideChainFilter (int channel) const noexcept { return scHpf[channel]; }
    float getSideChainFrequency() const noexcept { return scHpfFreq; }
    float getFeedbackSample (int channel) const noexcept { return feedbackSample[channel]; }
    float getMakeupGainSmoothed() const noexcept { return makeupGainSmoothed.current; }
    float getMixSmoothed() const noexcept { return mixSmoothed.current; }
    bool isSelectiveActive() const noexcept { return selectiveActive; }
    const SelectiveBandStage& getBandStage() const noexcept { return bandStage; }

private:
    void updateSideChainFilter (float frequency) noexcept;
    float feedbackPeak (int numChannels, bool filtered) noexcept;
    bool smoothersAtRest() const noexcept;
    static float exactFeedbackPeak (const float* input, int numChannels, float reductionDb) noexcept;

    /** The characters' loops: Classic and Vari-Mu a chunk at a time, Selective a few frames ahead. */
    enum class Loop
    {
        classicChunks,
        selectiveFramesAhead,
        variMuChunks
    };

    // runLoop runs a loop built for the block's release law: the AVX2 build (runLoopAvx2) on
    // eight-float vectors where the processor has it, the portable one on four; runLoopOnLanes is
    // the loop for one choice of both. Each character's file instantiates runLoop for its loop
    // (ChunkKernels.h).
    template <Loop loop>
    void runLoop (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;
    template <Loop loop, bool autoRelease>
    QM_WIDE_TARGET void runLoopAvx2 (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;
    template <Loop loop, bool autoRelease, typename Lanes>
    __attribute__ ((always_inline)) inline void
    runLoopOnLanes (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;

    template <bool autoRelease>
    struct ChunkFollower; // the sample step of the per-chunk loops

    // The loops, in their characters' files; Classic with the side-chain filter goes sample by
    // sample instead.
    template <bool autoRelease, typename Lanes>
    __attribute__ ((always_inline)) inline void
    processClassicChunks (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;
    void processClassicPerSample (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;
    template <bool autoRelease>
    __attribute__ ((always_inline)) inline void
    processSelectiveFramesAhead (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;
    template <bool autoRelease, typename Lanes>
    __attribute__ ((always_inline)) inline void
    processVariMuChunks (float* const*, int numChannels, int numSamples, const ParameterSnapshot&) noexcept;

    void recoverNonFiniteState (bool bandsRan) noexcept;

    /** The last input frame of a Classic block without side-chain filter, which the next such
        block's detector continues from. */
    struct LastInput
    {
        float peak = kPeakFloor; // peak + kPeakFloor
        float overDb = 0.0f;     // 20 log10 (peak + kPeakFloor) - threshold
        float threshold = 0.0f;  // the threshold overDb was taken against
        float samples[kMaxChannels]{};
        int numChannels = 0;
        bool valid = false;
    };

    double sampleRate = 48000.0;
    LastInput lastInput;
    GainEnvelope envelope;
    MeanSquareDetector meanSquare;
    Biquad<float> scHpf[kMaxChannels];
    float scHpfFreq = -1.0f;
    float feedbackSample[kMaxChannels]{};
    OnePoleSmoother makeupGainSmoothed;
    OnePoleSmoother mixSmoothed;
    bool selectiveActive = false;
    SelectiveBandStage bandStage;
    BlockCoefficients coefficients;
    ParameterSnapshot coefficientsFor; // the settings `coefficients` were computed for
    bool coefficientsValid = false;
    bool smoothersStartAtTargets = true; // until the first block with samples after prepare
    float blockGainReduction = 0.0f;
    bool wideVectors = WideVectors::available();
    int selectiveSpan = 1; // frames Selective works out ahead next; only its speed depends on it
};
