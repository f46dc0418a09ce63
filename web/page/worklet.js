// The compressor live: an AudioWorkletProcessor that runs the WebAssembly signal path on every
// render quantum of the player's output, and reports its meters to the page about 30 times a
// second. Loudness-matched listening scales the compressed signal to the dry signal's loudness.

import { Engine } from "./engine.js";

const kReportSeconds = 1 / 30;
const kMatchSeconds = 3; // the loudness window of the matched A/B: long enough not to pump
const kBypassSettleSeconds = 0.15;

/** The loudness weighting of ITU-R BS.1770 (a high shelf around 1.7 kHz, then a high-pass at
    38 Hz) for one channel, so the matched A/B compares loudness rather than plain power. */
class KWeighting {
    constructor(rate) {
        let K = Math.tan((Math.PI * 1681.974450955533) / rate);
        const Q = 0.7071752369554196;
        const Vh = Math.pow(10, 3.999843853973347 / 20);
        const Vb = Math.pow(Vh, 0.4996667741545416);
        let a0 = 1 + K / Q + K * K;
        this.shelf = [(Vh + (Vb * K) / Q + K * K) / a0, (2 * (K * K - Vh)) / a0, (Vh - (Vb * K) / Q + K * K) / a0, (2 * (K * K - 1)) / a0, (1 - K / Q + K * K) / a0];
        K = Math.tan((Math.PI * 38.13547087602444) / rate);
        const Qh = 0.5003270373238773;
        a0 = 1 + K / Qh + K * K;
        this.highPass = [1, -2, 1, (2 * (K * K - 1)) / a0, (1 - K / Qh + K * K) / a0];
        this.state = [0, 0, 0, 0];
    }

    /** The weighted sample (two biquads in transposed direct form II). */
    process(x) {
        const s = this.state;
        const [b0, b1, b2, a1, a2] = this.shelf;
        const y = b0 * x + s[0];
        s[0] = b1 * x - a1 * y + s[1];
        s[1] = b2 * x - a2 * y;
        const [c0, c1, c2, d1, d2] = this.highPass;
        const z = c0 * y + s[2];
        s[2] = c1 * y - d1 * z + s[3];
        s[3] = c2 * y - d2 * z;
        return z;
    }
}

class CompressorProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { wasm, raw } = options.processorOptions;
        this.engine = new Engine(wasm instanceof WebAssembly.Module ? wasm : new WebAssembly.Module(wasm));
        this.engine.setParameters(raw);
        this.engine.prepare(sampleRate);
        this.bypassed = raw[0] > 0.5;
        this.matchLoudness = false;
        this.matchGain = 1; // the gain applied, gliding to targetGain
        this.matchedGain = 1; // what the followers last found
        this.targetGain = 1;
        this.dryPower = 0;
        this.wetPower = 0;
        this.powerCoefficient = Math.exp(-1 / (sampleRate * kMatchSeconds));
        // The bypass fades back to the compressed signal over a few of its 20 ms time constants;
        // the followers wait for it, or the dry level in the fade would pull the match down.
        this.settleSamples = Math.round(sampleRate * kBypassSettleSeconds);
        this.settling = 0;
        this.dryWeighting = [new KWeighting(sampleRate), new KWeighting(sampleRate)];
        this.wetWeighting = [new KWeighting(sampleRate), new KWeighting(sampleRate)];
        this.gainCoefficient = Math.exp(-1 / (sampleRate * 0.05));
        this.reportEvery = Math.round(sampleRate * kReportSeconds);
        this.resetReport();

        this.port.onmessage = ({ data }) => {
            if (data.type === "parameters") {
                this.engine.setParameters(data.raw);
                const bypassed = data.raw[0] > 0.5;
                if (this.bypassed && !bypassed)
                    this.settling = this.settleSamples;
                this.bypassed = bypassed;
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
                // The gain applied to the compressed signal; while the dry one plays, the gain
                // held for its return.
                matchDb: 20 * Math.log10(this.bypassed ? this.matchedGain : this.matchGain),
                matchHeld: this.bypassed,
            });
            this.resetReport();
        }
        return true;
    }

    /** Follows the weighted mean square of the dry and the compressed signal over a few seconds;
        while matching, the compressed one is scaled to the dry one's loudness. While bypassed the
        engine's output is the dry signal, so both followers and the matched gain are held (until
        the fade back has settled), and the compressed signal comes back at the level it was
        matched to, not at unity. */
    followLoudness(input, numChannels, n) {
        if (this.bypassed) {
            this.targetGain = 1;
            return;
        }
        this.targetGain = this.matchLoudness ? this.matchedGain : 1;
        if (this.settling > 0) {
            this.settling = Math.max(0, this.settling - n);
            return;
        }
        const buffers = this.engine.channels;
        let dry = this.dryPower;
        let wet = this.wetPower;
        const k = this.powerCoefficient;
        for (let i = 0; i < n; ++i) {
            let d = 0;
            let w = 0;
            for (let c = 0; c < numChannels; ++c) {
                const dryWeighted = this.dryWeighting[c].process(input[c][i]);
                const wetWeighted = this.wetWeighting[c].process(buffers[c][i]);
                d += dryWeighted * dryWeighted;
                w += wetWeighted * wetWeighted;
            }
            dry = d + (dry - d) * k;
            wet = w + (wet - w) * k;
        }
        this.dryPower = dry;
        this.wetPower = wet;

        if (wet > 1e-10 && dry > 1e-10)
            this.matchedGain = Math.min(10, Math.max(0.1, Math.sqrt(dry / wet)));
        this.targetGain = this.matchLoudness ? this.matchedGain : 1;
    }
}

function peak(samples, n) {
    let p = 0;
    for (let i = 0; i < n; ++i)
        p = Math.max(p, Math.abs(samples[i]));
    return p;
}

registerProcessor("qm-compressor", CompressorProcessor);
