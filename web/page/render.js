// "Render": the whole file through the compressor, driven as qm_render drives the plug-in's
// processor: the parameters set, then prepared at the file's own sample rate, then blocks of 512
// samples with the same parameters every block. The result is a WAV download and the gain
// reduction of every block.

import { Engine } from "./engine.js";
import { WavWriter } from "./audiofile.js";

export const kBlockSize = 512;
const kSliceSeconds = 0.05; // hands the page back this often, so progress shows and clicks work

/**
 * @param {WebAssembly.Module} module the compiled engine
 * @param {AudioBuffer} audio decoded at the file's own sample rate
 * @param {number[]} raw the ten raw parameter values
 * @param {"24"|"float"} format of the WAV
 * @param {(done: number) => void} progress fraction done
 * @returns {Promise<{ wav: Blob, gainReduction: Float32Array, blockSeconds: number, peakDb: number }>}
 */
export async function renderFile(module, audio, raw, format, progress) {
    const engine = new Engine(module);
    try {
        const numChannels = audio.numberOfChannels;
        const length = audio.length;
        const inputs = Array.from({ length: numChannels }, (_, c) => audio.getChannelData(c));
        const writer = new WavWriter(audio.sampleRate, numChannels, length, format);
        const gainReduction = new Float32Array(Math.ceil(length / kBlockSize));
        const outputs = engine.channels.slice(0, numChannels);
        let peak = 0;

        engine.setParameters(raw);
        engine.prepare(audio.sampleRate);

        let block = 0;
        for (let position = 0; position < length; ) {
            const sliceEnd = performance.now() + kSliceSeconds * 1000;
            do {
                const n = Math.min(kBlockSize, length - position);
                for (let c = 0; c < numChannels; ++c)
                    outputs[c].set(inputs[c].subarray(position, position + n));
                engine.setParameters(raw);
                engine.process(numChannels, n);
                gainReduction[block++] = engine.gainReduction;
                for (let c = 0; c < numChannels; ++c)
                    for (let i = 0; i < n; ++i)
                        peak = Math.max(peak, Math.abs(outputs[c][i]));
                writer.write(outputs, n);
                position += n;
            } while (position < length && performance.now() < sliceEnd);

            progress(position / length);
            await new Promise((resolve) => setTimeout(resolve, 0));
        }

        return {
            wav: writer.blob(),
            gainReduction,
            blockSeconds: kBlockSize / audio.sampleRate,
            peakDb: peak > 0 ? 20 * Math.log10(peak) : -Infinity,
        };
    } finally {
        engine.destroy();
    }
}

/** A step of 1, 2 or 5 times a power of ten giving at most about `maxTicks` intervals, as
    qm_render's plot chooses its grid. */
function niceStep(range, maxTicks) {
    const rough = range / Math.max(1, maxTicks);
    const power = 10 ** Math.floor(Math.log10(rough));
    return [1, 2, 5, 10].map((m) => m * power).find((step) => step >= rough);
}

/** The lowest, mean and highest reduction of the blocks under each of `columns` pixel columns. */
export function plotColumns(gainReduction, columns) {
    const lowest = new Float32Array(columns);
    const mean = new Float32Array(columns);
    const highest = new Float32Array(columns);
    for (let x = 0; x < columns; ++x) {
        const from = Math.min(gainReduction.length - 1, Math.floor((x * gainReduction.length) / columns));
        const to = Math.max(from + 1, Math.floor(((x + 1) * gainReduction.length) / columns));
        let low = Infinity;
        let high = 0;
        let sum = 0;
        for (let i = from; i < to && i < gainReduction.length; ++i) {
            low = Math.min(low, gainReduction[i]);
            high = Math.max(high, gainReduction[i]);
            sum += gainReduction[i];
        }
        lowest[x] = Number.isFinite(low) ? low : 0;
        highest[x] = high;
        mean[x] = sum / Math.max(1, Math.min(to, gainReduction.length) - from);
    }
    return { lowest, mean, highest };
}

/** Gain reduction over time, 0 dB at the top growing down, labelled in dB of reduction as the
    plug-in's meters and qm_render's plot are. Where a pixel column covers many blocks (a long
    file), it shows their range from lowest to highest, with the mean drawn over it, so the
    variation stays readable instead of one block of the largest values. */
export function drawPlot(canvas, gainReduction, blockSeconds) {
    const scale = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    canvas.width = Math.round(w * scale);
    canvas.height = Math.round(h * scale);
    const g = canvas.getContext("2d");
    g.setTransform(scale, 0, 0, scale, 0, 0);

    const left = 44;
    const top = 8;
    const bottom = h - 20;
    const right = w - 8;
    let most = 0;
    for (const db of gainReduction)
        most = Math.max(most, db);
    const dbStep = niceStep(Math.max(5, most), Math.max(2, Math.round((bottom - top) / 40)));
    const range = Math.max(5, Math.ceil(most / dbStep) * dbStep);
    const y = (db) => top + ((bottom - top) * db) / range;
    const seconds = gainReduction.length * blockSeconds;

    g.fillStyle = "#10131C";
    g.fillRect(0, 0, w, h);
    g.font = "11px QM Sans, DejaVu Sans, sans-serif";
    g.fillStyle = "rgba(247,236,210,0.75)";
    g.strokeStyle = "rgba(247,236,210,0.12)";
    g.lineWidth = 1;
    g.textAlign = "right";
    g.textBaseline = "middle";
    for (let db = 0; db <= range + 1e-9; db += dbStep) {
        g.beginPath();
        g.moveTo(left, Math.round(y(db)) + 0.5);
        g.lineTo(right, Math.round(y(db)) + 0.5);
        g.stroke();
        g.fillText(`${+db.toFixed(1)} dB`, left - 4, y(db));
    }
    g.textAlign = "center";
    g.textBaseline = "top";
    const timeStep = [1, 2, 5, 10, 15, 30, 60, 120, 300].find((s) => seconds / s <= 10) ?? 600;
    for (let t = 0; t <= seconds; t += timeStep) {
        const x = left + ((right - left) * t) / seconds;
        g.textAlign = x > right - 16 ? "right" : "center"; // the last label stays inside
        g.fillText(`${Math.floor(t / 60)}:${String(t % 60).padStart(2, "0")}`, x, bottom + 5);
    }

    const columns = Math.max(1, Math.round(right - left));
    const { lowest, mean, highest } = plotColumns(gainReduction, columns);

    // Faintly under the mean, so the reduction reads as an area from 0 dB.
    g.beginPath();
    g.moveTo(left, y(0));
    for (let x = 0; x < columns; ++x)
        g.lineTo(left + x + 0.5, y(mean[x]));
    g.lineTo(left + columns - 0.5, y(0));
    g.closePath();
    g.fillStyle = "rgba(25,240,216,0.12)";
    g.fill();

    // The range: from the lowest reduction of each column down to its highest.
    g.beginPath();
    g.moveTo(left, y(lowest[0]));
    for (let x = 0; x < columns; ++x)
        g.lineTo(left + x + 0.5, y(lowest[x]));
    for (let x = columns - 1; x >= 0; --x)
        g.lineTo(left + x + 0.5, y(highest[x]));
    g.closePath();
    g.fillStyle = "rgba(25,240,216,0.3)";
    g.fill();

    // The mean, which is the curve itself where a column holds one block.
    g.beginPath();
    for (let x = 0; x < columns; ++x)
        g.lineTo(left + x + 0.5, y(mean[x]));
    g.strokeStyle = "#19F0D8";
    g.lineWidth = 1.5;
    g.stroke();

    if (gainReduction.length > columns) {
        g.textAlign = "right";
        g.textBaseline = "top";
        g.fillStyle = "rgba(247,236,210,0.75)";
        g.fillText("line: mean; band: lowest to highest", right - 4, top + 4);
    }
}
