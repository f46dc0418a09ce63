// The compressor's WebAssembly build behind a small class: one compressor, planar blocks of up
// to `maxBlock` samples. The module has no imports, so it instantiates synchronously anywhere
// (the audio worklet has no fetch and no async start-up).

export class Engine {
    /** @param {WebAssembly.Module} module the compiled qm-engine.wasm */
    constructor(module) {
        const instance = new WebAssembly.Instance(module, {});
        this.exports = instance.exports;
        this.exports._initialize();
        this.handle = this.exports.qm_create();
        if (this.handle === 0)
            throw new Error("the engine could not allocate a compressor");
        this.maxBlock = this.exports.qm_max_block_size();
        this.channels = [0, 1].map((c) => new Float32Array(this.exports.memory.buffer, this.exports.qm_channel(this.handle, c), this.maxBlock));
    }

    /** Clears the state and prepares for a sample rate, with the parameters set last. */
    prepare(sampleRate) {
        this.exports.qm_prepare(this.handle, sampleRate);
    }

    /** The ten raw values in the plug-in's order (see params.js). */
    setParameters(raw) {
        this.exports.qm_set_parameters(this.handle, ...raw);
    }

    /** Compresses the first `numSamples` of `numChannels` channel buffers in place. */
    process(numChannels, numSamples) {
        this.exports.qm_process(this.handle, numChannels, numSamples);
    }

    get gainReduction() {
        return this.exports.qm_gain_reduction(this.handle);
    }

    bandReduction(band) {
        return this.exports.qm_band_reduction(this.handle, band);
    }

    destroy() {
        this.exports.qm_destroy(this.handle);
        this.handle = 0;
    }
}
