// Files given to the page's file input render, at their own sample rate and channel count, to
// what qm_render makes of the same file: a mono 16-bit WAV at 22.05 kHz made here, and a stereo
// FLAC at 44.1 kHz (fixtures/), each downloaded once as 24-bit and once as 32-bit float. An Ogg
// Vorbis file renders at the rate its header names; lossy decoders differ, so it is not compared.
//
//   node files.test.mjs WEB_DIR QM_RENDER

import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { browserSession, chooseFile, compareWithRenderer, makeWav, parseWav, renderDownload, setControls, settledMessage } from "./harness.mjs";

const [webDir, qmRender] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), "qm-web-files-"));

// Bursts of a low tone, loud enough to be compressed at -24 dB.
const burstWav = makeWav({
    sampleRate: 22050,
    channels: 1,
    frames: 22050,
    sample: (c, i) => (Math.floor(i / 2756) % 2 === 0 ? 0.8 : 0.05) * Math.sin((2 * Math.PI * 150 * i) / 22050),
});

const cases = [
    { name: "bursts-22k05-mono.wav", bytes: burstWav, rate: 22050, channels: 1, loaded: /22\.05 kHz, mono, 0:01\.$/, exact: true },
    { name: "tremolo-44k1.flac", bytes: readFileSync(new URL("fixtures/tremolo-44k1.flac", import.meta.url)), rate: 44100, channels: 2, loaded: /44\.1 kHz, stereo, 0:01\.$/, exact: true },
    { name: "tremolo-44k1.ogg", bytes: readFileSync(new URL("fixtures/tremolo-44k1.ogg", import.meta.url)), rate: 44100, channels: 2, loaded: /44\.1 kHz, stereo, 0:02\.$/, exact: false },
];

const session = browserSession(webDir, () => rmSync(scratch, { recursive: true, force: true }));

for (const { name, bytes, rate, channels, loaded, exact } of cases) {
    test(`${name} given to the file input renders${exact ? " to qm_render's samples" : ""}`, async () => {
        const input = join(scratch, name);
        writeFileSync(input, bytes);

        const page = await session.open();
        await chooseFile(page, name, bytes, `audio/${name.split(".").pop()}`);
        const message = await settledMessage(page);
        assert.equal(message.kind, "ok", message.text);
        assert.match(message.text, loaded);
        assert.equal(await page.textContent("#file-name"), name);

        await setControls(page, { thr: -24, mode: 0 }); // Classic: bit for bit wherever the input is the same
        const asFloat = parseWav(await renderDownload(page, "float"));
        const as24 = parseWav(await renderDownload(page, "24"));
        assert.equal(await page.isVisible("#plot"), true, "the gain-reduction plot shows");
        assert.match(await page.textContent("#render-summary"), /gain reduction up to [1-9]/);
        await page.context().close();
        assert.deepEqual(page.problems, []);

        assert.equal(asFloat.sampleRate, rate);
        assert.equal(asFloat.channels.length, channels);
        if (exact) {
            const compared = compareWithRenderer(qmRender, input, join(scratch, `out-${name}.wav`), ["thr=-24", "mode=Classic"], asFloat);
            console.log(`${name}: ${compared.differing} of ${compared.samples} samples differ from qm_render's, by at most ${compared.largest.toExponential(2)}`);
            assert.equal(compared.differing, 0, `differs from qm_render's in ${compared.differing} samples, by up to ${compared.largest}`);
        }

        // The 24-bit download is the float render rounded to 24 bits.
        assert.equal(as24.bits, 24);
        assert.equal(as24.frames, asFloat.frames);
        let largest = 0;
        for (let c = 0; c < channels; ++c)
            for (let i = 0; i < as24.frames; ++i)
                largest = Math.max(largest, Math.abs(as24.channels[c][i] - asFloat.channels[c][i]));
        assert.ok(largest <= 0.5 / 8388608 + 1e-12, `24-bit samples are off by up to ${largest}`);
    });
}
