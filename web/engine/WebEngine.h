#pragma once

// The C interface of the compressor's signal path that the web page's WebAssembly build exports
// (and that native tests and benchmarks link): one compressor per handle, planar float blocks.

struct WebEngine;

extern "C"
{
    WebEngine* qm_create();
    void qm_destroy (WebEngine*);
    void qm_prepare (WebEngine*, double sampleRate);
    void qm_set_parameters (WebEngine*,
                            float bypass,
                            float threshold,
                            float ratio,
                            float attack,
                            float release,
                            float autoRelease,
                            float scHpf,
                            float makeup,
                            float mix,
                            float mode);
    int qm_max_block_size();
    float* qm_channel (WebEngine*, int channel);
    void qm_process (WebEngine*, int numChannels, int numSamples);
    float qm_gain_reduction (const WebEngine*);
    float qm_band_reduction (const WebEngine*, int band);
    void qm_use_wide_vectors (WebEngine*, int allowed);
}
