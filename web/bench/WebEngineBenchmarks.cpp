// The web engine's C interface built natively, timed on the material web/bench/engine-bench.mjs
// hands it (the same samples the WebAssembly build is timed on): ns per stereo sample per
// character, in the portable build (as WebAssembly runs it) and in the AVX2 build where the
// processor has it.
//
//   qm_web_benchmarks --material=FILE.f32 [benchmark options]
//
// FILE.f32 holds interleaved stereo 32-bit floats at 48 kHz.

#include "WebEngine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr int kBlock = 512;
    constexpr double kRate = 48000.0;

    std::vector<float>& material()
    {
        static std::vector<float> samples;
        return samples;
    }

    bool loadMaterial (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary | std::ios::ate);

        if (! in)
            return false;

        const auto bytes = static_cast<size_t> (in.tellg());
        material().resize (bytes / sizeof (float));
        in.seekg (0);
        in.read (reinterpret_cast<char*> (material().data()), (std::streamsize) (material().size() * sizeof (float)));
        return in.good() && material().size() >= 2 * kBlock;
    }

    struct EngineFree
    {
        void operator() (WebEngine* e) const { qm_destroy (e); }
    };

    /** The whole material through one engine in blocks of 512, as the page renders a file. */
    void engineBenchmark (benchmark::State& state)
    {
        const auto mode = (float) state.range (0);
        const auto wide = (int) state.range (1);
        std::unique_ptr<WebEngine, EngineFree> engine (qm_create());
        qm_use_wide_vectors (engine.get(), wide);
        qm_set_parameters (engine.get(), 0.0f, -24.0f, 1.0f, 10.0f, 0.3f, 1.0f, 20.0f, 0.0f, 100.0f, mode);
        qm_prepare (engine.get(), kRate);

        const auto& samples = material();
        const auto frames = (int) (samples.size() / 2);
        float* left = qm_channel (engine.get(), 0);
        float* right = qm_channel (engine.get(), 1);

        for (auto _ : state)
        {
            for (int start = 0; start + kBlock <= frames; start += kBlock)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    left[i] = samples[(size_t) (2 * (start + i))];
                    right[i] = samples[(size_t) (2 * (start + i) + 1)];
                }

                qm_process (engine.get(), 2, kBlock);
            }

            benchmark::DoNotOptimize (left[0]);
        }

        // Seconds per (stereo sample / 1e9): nanoseconds per stereo sample.
        const auto processed = (double) (frames / kBlock * kBlock);
        state.counters["ns_per_stereo_sample"] = benchmark::Counter (
            processed / 1.0e9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
} // namespace

BENCHMARK (engineBenchmark)
    ->ArgNames ({"mode", "wide"})
    ->ArgsProduct ({{0, 1, 2}, {0, 1}})
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    std::string path;

    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--material=", 11) == 0)
            path = argv[i] + 11;

    if (path.empty() || ! loadMaterial (path))
    {
        std::fprintf (stderr, "qm_web_benchmarks: give --material=FILE.f32 (interleaved stereo floats, 48 kHz)\n");
        return 2;
    }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
