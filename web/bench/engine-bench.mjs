// The WebAssembly engine under Node.js beside the same engine built natively (portable build, as
// WebAssembly has no AVX2; and the AVX2 build for reference), on the same material: the demo clip
// looped to 30 s at 48 kHz. Prints ns per stereo sample per character and the ratio.
//
//   node engine-bench.mjs WASM QM_WEB_BENCHMARKS DEMO.wav [--runs=N]

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { parseWav } from "../test/wav.mjs";

const args = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const runs = Number((process.argv.find((a) => a.startsWith("--runs=")) ?? "--runs=5").slice(7));
const [wasmPath, nativeBench, demoPath] = args;

if (!demoPath) {
    console.error("usage: engine-bench.mjs WASM QM_WEB_BENCHMARKS DEMO.wav [--runs=N]");
    process.exit(2);
}

/** Interleaved stereo floats of a WAV file (a mono one on both sides), looped to `seconds`. */
function loopedMaterial(path, seconds, rate) {
    const { channels, frames } = parseWav(readFileSync(path));
    const clip = new Float32Array(frames * 2);

    for (let i = 0; i < frames; ++i)
        for (let ch = 0; ch < 2; ++ch)
            clip[2 * i + ch] = channels[Math.min(ch, channels.length - 1)][i];

    const out = new Float32Array(seconds * rate * 2);
    for (let i = 0; i < out.length; ++i)
        out[i] = clip[i % clip.length];
    return out;
}

/** ns per stereo sample of the WebAssembly engine in a mode, over the material in blocks of 512. */
function timeWasm(engine, material, mode) {
    const handle = engine.qm_create();
    engine.qm_set_parameters(handle, 0, -24, 1, 10, 0.3, 1, 20, 0, 100, mode);
    engine.qm_prepare(handle, 48000);
    const block = 512;
    const frames = Math.floor(material.length / 2 / block) * block;
    const left = new Float32Array(engine.memory.buffer, engine.qm_channel(handle, 0), block);
    const right = new Float32Array(engine.memory.buffer, engine.qm_channel(handle, 1), block);

    const pass = () => {
        for (let start = 0; start < frames; start += block) {
            for (let i = 0; i < block; ++i) {
                left[i] = material[2 * (start + i)];
                right[i] = material[2 * (start + i) + 1];
            }
            engine.qm_process(handle, 2, block);
        }
    };

    pass(); // warm-up: the engine's code compiled by the optimising tier
    const times = [];
    for (let r = 0; r < runs; ++r) {
        const t0 = process.hrtime.bigint();
        pass();
        times.push(Number(process.hrtime.bigint() - t0) / frames);
    }

    engine.qm_destroy(handle);
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
}

const rate = 48000;
const material = loopedMaterial(demoPath, 30, rate);
const scratch = mkdtempSync(join(tmpdir(), "qm-engine-bench-"));
const materialPath = join(scratch, "material.f32");
writeFileSync(materialPath, Buffer.from(material.buffer));

const instance = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(wasmPath)), {});
instance.exports._initialize();

const report = JSON.parse(execFileSync(nativeBench, [
    `--material=${materialPath}`, "--benchmark_format=json", `--benchmark_repetitions=${runs}`,
    "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.5"], { encoding: "utf8", maxBuffer: 1 << 26 }));
rmSync(scratch, { recursive: true, force: true });

const nativeNs = (mode, wide) => report.benchmarks.find((b) =>
    b.run_name === `engineBenchmark/mode:${mode}/wide:${wide}` && b.aggregate_name === "median").ns_per_stereo_sample;

const names = ["Classic", "Selective", "Vari-Mu"];
console.log(`ns per stereo sample (median of ${runs}), 30 s of the demo clip at 48 kHz, blocks of 512\n`);
console.log("character    WebAssembly   native portable   native AVX2   wasm/portable");

for (let mode = 0; mode < 3; ++mode) {
    const wasm = timeWasm(instance.exports, material, mode);
    const portable = nativeNs(mode, 0), wide = nativeNs(mode, 1);
    console.log(`${names[mode].padEnd(10)} ${wasm.toFixed(2).padStart(13)} ${portable.toFixed(2).padStart(17)} ${wide.toFixed(2).padStart(13)} ${(wasm / portable).toFixed(2).padStart(15)}`);
}
