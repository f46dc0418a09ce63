// The compressor's signal path behind a small C interface: the web page's audio worklet and its
// offline render drive it the way the plug-in's processor does (the same parameter reading, the
// same preparation), and the native comparison benchmark builds the same file.

#include "WebEngine.h"

#include "SignalPath/CompressorSignalPath.h"

#include <algorithm>
#include <new>

#if defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
#define QM_EXPORT extern "C" EMSCRIPTEN_KEEPALIVE
#else
#define QM_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

/** One compressor with its own planar block buffers, which the caller fills and reads back. */
struct WebEngine
{
    static constexpr int kMaxBlock = 4096;

    CompressorSignalPath path;
    RawParameters raw;
    double sampleRate = 48000.0;
    alignas (16) float buffers[CompressorSignalPath::kMaxChannels][kMaxBlock]{};
};

/** A new compressor at the plug-in's defaults, prepared for 48 kHz; null when out of memory. */
QM_EXPORT WebEngine* qm_create()
{
    auto* engine = new (std::nothrow) WebEngine();

    if (engine != nullptr)
        engine->path.prepare (engine->sampleRate, engine->raw.snapshot());

    return engine;
}

QM_EXPORT void qm_destroy (WebEngine* engine) { delete engine; }

/** Clears the state and prepares for a sample rate, as a host's prepare does. */
QM_EXPORT void qm_prepare (WebEngine* engine, double sampleRate)
{
    engine->sampleRate = sampleRate;
    engine->path.prepare (sampleRate, engine->raw.snapshot());
}

/** The ten parameters in the plug-in's order and units; choices as their index (bypass 0/1,
    ratio 0..2 for 2:1, 4:1, 10:1, auto release 0/1, mode 0..2 for Classic, Selective, Vari-Mu). */
QM_EXPORT void qm_set_parameters (WebEngine* engine,
                                  float bypass,
                                  float threshold,
                                  float ratio,
                                  float attack,
                                  float release,
                                  float autoRelease,
                                  float scHpf,
                                  float makeup,
                                  float mix,
                                  float mode)
{
    engine->raw = RawParameters{bypass, threshold, ratio, attack, release, autoRelease, scHpf, makeup, mix, mode};
}

QM_EXPORT int qm_max_block_size() { return WebEngine::kMaxBlock; }

/** The planar buffer of a channel (0 or 1): the caller writes a block in, processes, reads it out. */
QM_EXPORT float* qm_channel (WebEngine* engine, int channel)
{
    return engine->buffers[std::clamp (channel, 0, CompressorSignalPath::kMaxChannels - 1)];
}

/** Compresses the first numSamples (up to qm_max_block_size) of 1 or 2 channels in place. */
QM_EXPORT void qm_process (WebEngine* engine, int numChannels, int numSamples)
{
    float* channels[CompressorSignalPath::kMaxChannels] = {engine->buffers[0], engine->buffers[1]};
    engine->path.process (channels,
                          std::clamp (numChannels, 0, CompressorSignalPath::kMaxChannels),
                          std::clamp (numSamples, 0, WebEngine::kMaxBlock),
                          engine->raw.snapshot());
}

/** Largest gain reduction of the last block, dB, 0 or positive. */
QM_EXPORT float qm_gain_reduction (const WebEngine* engine) { return engine->path.getBlockGainReduction(); }

/** The low, mid and high band meters (0, 1, 2) of Selective, dB. */
QM_EXPORT float qm_band_reduction (const WebEngine* engine, int band)
{
    return engine->path.getBandStage().getMeter (std::clamp (band, 0, SelectiveBandStage::kNumMeters - 1));
}

/** Whether the AVX2 build may run where the processor has it (on by default; no effect in
    WebAssembly). Both builds give the same samples; benchmarks compare against the portable one. */
QM_EXPORT void qm_use_wide_vectors (WebEngine* engine, int allowed) { engine->path.useWideVectors (allowed != 0); }
