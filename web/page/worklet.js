// The compressor live: an AudioWorkletProcessor that runs the WebAssembly signal path on every
// render quantum of the player's output, and reports its meters to the page about 30 times a
// second. Loudness-matched listening scales the compressed signal to the dry signal's loudness.

import { Engine } from "./engine.js";

const kReportSeconds = 1 / 30;
const kMatchSeconds = 3; // the loudness window of the matched A/B: long enough not to pump

class CompressorProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { wasm, raw } = options.processorOptions;
        this.engine = new Engine(wasm instanceof WebAssembly.Module ? wasm : new WebAssembly.Module(wasm));
        this.engine.setParameters(raw);
        this.engine.prepare(sampleRate);
        this.bypassed = raw[0] > 0.5;
        this.matchLoudness = false;
        this.matchGain = 1;
        this.targetGain = 1;
        this.dryPower = 0;
        this.wetPower = 0;
        this.powerCoefficient = Math.exp(-1 / (sampleRate * kMatchSeconds));
        this.gainCoefficient = Math.exp(-1 / (sampleRate * 0.05));
        this.reportEvery = Math.round(sampleRate * kReportSeconds);
        this.resetReport();

        this.port.onmessage = ({ data }) => {
            if (data.type === "parameters") {
                this.engine.setParameters(data.raw);
                this.bypassed = data.raw[0] > 0.5;
            } else if (data.type === "match") {
                this.matchLoudness = data.on;
            }
        };
    }

    resetReport() {
        this.sinceReport = 0;
        this.gainReduction = 0;
        this.bands = [0, 0, 0];
        this.inputPeak = 0;
        this.outputPeak = 0;
    }

    process(inputs, outputs) {
        const input = inputs[0];
        const output = outputs[0];
        const n = output[0].length;

        if (input.length === 0) {
            for (const channel of output)
                channel.fill(0);
        } else {
            const numChannels = Math.min(2, input.length);
            const buffers = this.engine.channels;

            for (let c = 0; c < numChannels; ++c) {
                buffers[c].set(input[c]);
                this.inputPeak = Math.max(this.inputPeak, peak(input[c], n));
            }

            this.engine.process(numChannels, n);
            this.gainReduction = Math.max(this.gainReduction, this.engine.gainReduction);
            for (let b = 0; b < 3; ++b)
                this.bands[b] = Math.max(this.bands[b], this.engine.bandReduction(b));

            this.followLoudness(input, numChannels, n);

            for (let c = 0; c < output.length; ++c) {
                const source = buffers[Math.min(c, numChannels - 1)];
                const out = output[c];
                let gain = this.matchGain;
                for (let i = 0; i < n; ++i) {
                    gain = this.targetGain + (gain - this.targetGain) * this.gainCoefficient;
                    out[i] = source[i] * gain;
                }
                if (c === output.length - 1)
                    this.matchGain = gain;
                this.outputPeak = Math.max(this.outputPeak, peak(out, n));
            }
        }

        this.sinceReport += n;
        if (this.sinceReport >= this.reportEvery) {
            this.port.postMessage({
                gainReduction: this.bypassed ? 0 : this.gainReduction,
                bands: this.bypassed ? [0, 0, 0] : this.bands,
                inputPeak: this.inputPeak,
                outputPeak: this.outputPeak,
                matchDb: 20 * Math.log10(this.targetGain),
            });
            this.resetReport();
        }
        return true;
    }

    /** Follows the mean square of the dry and the compressed signal; while matching, the
        compressed one is scaled to the dry one's level (never while bypassed). */
    followLoudness(input, numChannels, n) {
        const buffers = this.engine.channels;
        let dry = this.dryPower;
        let wet = this.wetPower;
        const k = this.powerCoefficient;
        for (let i = 0; i < n; ++i) {
            let d = 0;
            let w = 0;
            for (let c = 0; c < numChannels; ++c) {
                d += input[c][i] * input[c][i];
                w += buffers[c][i] * buffers[c][i];
            }
            dry = d + (dry - d) * k;
            wet = w + (wet - w) * k;
        }
        this.dryPower = dry;
        this.wetPower = wet;

        const match = this.matchLoudness && !this.bypassed && wet > 1e-10 && dry > 1e-10;
        this.targetGain = match ? Math.min(10, Math.max(0.1, Math.sqrt(dry / wet))) : 1;
    }
}

function peak(samples, n) {
    let p = 0;
    for (let i = 0; i < n; ++i)
        p = Math.max(p, Math.abs(samples[i]));
    return p;
}

registerProcessor("qm-compressor", CompressorProcessor);
