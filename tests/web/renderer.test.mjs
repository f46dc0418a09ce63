// The page's render of the demo clip against qm_render's, in all three characters: the same
// settings typed into the page and given to qm_render, both written as 32-bit float WAV.
//
// Classic and Vari-Mu must match bit for bit: their float logarithms and powers are computed
// alike in both builds (the WebAssembly module carries the GNU C library's log10f). Selective also
// takes double logarithms and powers, where the GNU C library picks a variant for the processor
// (with fused multiply-adds where it has them) that WebAssembly cannot run, so one sample in many
// millions may round the other way: it must match within 1e-6 of full scale (it is bit for bit on
// the demo clip here).
//
//   node renderer.test.mjs WEB_DIR QM_RENDER DEMO_CLIP

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { browserSession, compareWithRenderer, parseWav, renderDownload, setControls } from "./harness.mjs";

const [webDir, qmRender, demoClip] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), "qm-web-render-"));

// Each character with settings away from the defaults, so every control's raw value is
// exercised (the skewed knobs, AUTO off with a Release, makeup, mix, the side-chain filter).
const cases = [
    { mode: "Classic", exact: true, page: { mode: 0, thr: -23.7, ratio: 1, att: 3, auto: 0, rel: 0.15, schpf: 80, makeup: 3, mix: 80 }, cli: ["mode=Classic", "thr=-23.7", "ratio=4:1", "att=3", "auto=off", "rel=0.15", "schpf=80", "makeup=3", "mix=80"] },
    { mode: "Selective", exact: false, page: { mode: 1, thr: -24, ratio: 2, att: 10 }, cli: ["mode=Selective", "thr=-24", "ratio=10:1", "att=10"] },
    { mode: "Vari-Mu", exact: true, page: { mode: 2, thr: -18.5, ratio: 0, att: 30, auto: 0, rel: 0.6, makeup: 6.5, mix: 50 }, cli: ["mode=Vari-Mu", "thr=-18.5", "ratio=2:1", "att=30", "auto=off", "rel=0.6", "makeup=6.5", "mix=50"] },
];

const session = browserSession(webDir, () => rmSync(scratch, { recursive: true, force: true }));

for (const { mode, exact, page: settings, cli } of cases) {
    test(`the page's render of the demo clip is qm_render's, ${mode}`, async () => {
        const page = await session.open();
        await setControls(page, settings);
        const got = parseWav(await renderDownload(page, "float"));
        await page.context().close();
        assert.deepEqual(page.problems, []);
        assert.ok(got.isFloat, "the download is 32-bit float");

        const { differing, largest, loudest, samples } = compareWithRenderer(qmRender, demoClip, join(scratch, `${mode}.wav`), cli, got);
        console.log(`${mode}: ${differing} of ${samples} samples differ from qm_render's, by at most ${largest.toExponential(2)}`);
        assert.ok(loudest > 0.01, "qm_render's output is not silent");
        if (exact)
            assert.equal(differing, 0, `the page's render differs from qm_render's in ${differing} samples, by up to ${largest}`);
        else
            assert.ok(largest <= 1e-6, `the page's render differs from qm_render's by up to ${largest} (${differing} samples)`);
    });
}
