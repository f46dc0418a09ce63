// The WebAssembly engine against the native renderer: the demo clip rendered by qm_render (32-bit
// float output) and by the engine in Node.js, block for block as qm_render drives the processor,
// in each character. Prints the largest difference and how many samples are bit for bit equal;
// fails when a sample differs by more than 1e-6 of full scale.
//
//   node engine-matches-renderer.mjs WASM QM_RENDER INPUT.wav SCRATCH_DIR

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { parseWav } from "./wav.mjs";

const [wasmPath, renderer, inputPath, scratch] = process.argv.slice(2);

if (!scratch) {
    console.error("usage: engine-matches-renderer.mjs WASM QM_RENDER INPUT.wav SCRATCH_DIR");
    process.exit(2);
}

/** The planar samples and rate of a WAV file, as libsndfile reads it. */
function readWav(path) {
    const wav = parseWav(readFileSync(path));
    return { rate: wav.sampleRate, channels: wav.channels };
}

/** The engine's exports over a fresh instance of the module. */
function instantiate(module) {
    const instance = new WebAssembly.Instance(module, {});
    instance.exports._initialize();
    return instance.exports;
}

/** Renders the input through the engine with the ten raw parameter values, in blocks of 512. */
function renderWithEngine(engine, input, raw) {
    const handle = engine.qm_create();
    engine.qm_set_parameters(handle, ...raw);
    engine.qm_prepare(handle, input.rate);

    const numChannels = input.channels.length;
    const length = input.channels[0].length;
    const output = input.channels.map(() => new Float32Array(length));
    const blockSize = 512;

    for (let start = 0; start < length; start += blockSize) {
        const n = Math.min(blockSize, length - start);
        const buffers = input.channels.map((_, ch) =>
            new Float32Array(engine.memory.buffer, engine.qm_channel(handle, ch), n));

        buffers.forEach((b, ch) => b.set(input.channels[ch].subarray(start, start + n)));
        engine.qm_process(handle, numChannels, n);
        buffers.forEach((b, ch) => output[ch].set(b, start));
    }

    engine.qm_destroy(handle);
    return output;
}

const module = new WebAssembly.Module(readFileSync(wasmPath));
const engine = instantiate(module);
const input = readWav(inputPath);
mkdirSync(scratch, { recursive: true });

// Settings that compress the demo clip audibly in each character, with the side-chain filter and
// a partial mix in one of them; raw values in the plug-in's order (bypass, thr, ratio index, att,
// rel, auto, schpf, makeup, mix, mode index) and the same as qm_render settings.
const cases = [
    { name: "Classic", raw: [0, -24, 1, 10, 0.3, 1, 20, 3, 100, 0],
      args: ["thr=-24", "ratio=4:1", "att=10", "rel=0.3", "auto=on", "schpf=20", "makeup=3", "mix=100", "mode=Classic"] },
    { name: "Selective", raw: [0, -28, 2, 3, 0.25, 0, 90, 0, 70, 1],
      args: ["thr=-28", "ratio=10:1", "att=3", "rel=0.25", "auto=off", "schpf=90", "makeup=0", "mix=70", "mode=Selective"] },
    { name: "Vari-Mu", raw: [0, -30, 0, 20, 0.6, 1, 20, 4, 100, 2],
      args: ["thr=-30", "ratio=2:1", "att=20", "rel=0.6", "auto=on", "schpf=20", "makeup=4", "mix=100", "mode=Vari-Mu"] },
];

let failed = false;
console.log("character   samples    bit-equal   largest difference");

for (const c of cases) {
    const outPath = join(scratch, `native-${c.name}.wav`);
    execFileSync(renderer, ["-f", "float", inputPath, outPath, ...c.args], { stdio: ["ignore", "ignore", "inherit"] });

    const native = readWav(outPath);
    const web = renderWithEngine(engine, input, c.raw);

    let equal = 0, total = 0, largest = 0, changed = 0;

    web.forEach((channel, ch) => {
        for (let i = 0; i < channel.length; ++i) {
            const a = channel[i], b = native.channels[ch][i];
            equal += Object.is(a, b) ? 1 : 0;
            largest = Math.max(largest, Math.abs(a - b));
            changed += Math.abs(a - input.channels[ch][i]) > 1e-4 ? 1 : 0;
            ++total;
        }
    });

    const lengthsAgree = native.channels.length === web.length && native.channels[0].length === web[0].length;
    console.log(`${c.name.padEnd(10)} ${String(total).padStart(9)} ${(100 * equal / total).toFixed(4).padStart(10)} % ${largest.toExponential(2).padStart(12)}`);

    // Equal samples prove something only where the compressor changed the sound.
    if (changed < total / 2) {
        console.error(`${c.name}: only ${changed} of ${total} samples changed; the settings do not compress`);
        failed = true;
    }

    if (!lengthsAgree || !(largest <= 1e-6)) {
        console.error(`${c.name}: ${lengthsAgree ? `differs by ${largest}` : "lengths differ"}`);
        failed = true;
    }
}

process.exit(failed ? 1 : 0);
