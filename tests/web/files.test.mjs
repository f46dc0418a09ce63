// Files given to the page's file input render, at their own sample rate and channel count, to
// what qm_render makes of the same file: a mono 16-bit WAV at 22.05 kHz made here, and a stereo
// FLAC at 44.1 kHz (fixtures/), each downloaded once as 24-bit and once as 32-bit float. An Ogg
// Vorbis file and AAC files (in MP4 and in ADTS) render at the rate their headers name; lossy decoders
// differ, so they are not compared. A render of ten minutes plots its variation, not a block.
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
    { name: "tremolo-44k1.m4a", bytes: readFileSync(new URL("fixtures/tremolo-44k1.m4a", import.meta.url)), rate: 44100, channels: 2, loaded: /"tremolo-44k1\.m4a": 44\.1 kHz, stereo, 0:01\.$/, exact: false },
    { name: "tremolo-44k1.aac", bytes: readFileSync(new URL("fixtures/tremolo-44k1.aac", import.meta.url)), rate: 44100, channels: 2, loaded: /"tremolo-44k1\.aac": 44\.1 kHz, stereo, 0:01\.$/, exact: false },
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
        // The summary names the settings as qm_render does: the release is "auto" while AUTO is on.
        assert.match(await page.textContent("#render-summary"), /gain reduction up to [1-9].* rel=auto auto=On /);
        assert.equal(await page.getAttribute("#download", "download"), `${name.replace(/\.[a-z0-9]+$/, "")}-compressed.wav`);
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

test("a render of ten minutes plots the range of each pixel column and its mean, not a solid block", async () => {
    const page = await session.open();
    // A burst of a tenth of a second every half second (one or two to each pixel column), louder
    // from start to end, at 16 kHz mono; made in the page so the 19 MB need not travel to it.
    await page.evaluate(() => {
        const rate = 16000;
        const frames = 600 * rate;
        const bytes = new Uint8Array(44 + 2 * frames);
        const view = new DataView(bytes.buffer);
        const text = (at, s) => [...s].forEach((ch, i) => (bytes[at + i] = ch.charCodeAt(0)));
        text(0, "RIFF");
        view.setUint32(4, 36 + 2 * frames, true);
        text(8, "WAVEfmt ");
        view.setUint32(16, 16, true);
        view.setUint16(20, 1, true);
        view.setUint16(22, 1, true);
        view.setUint32(24, rate, true);
        view.setUint32(28, 2 * rate, true);
        view.setUint16(32, 2, true);
        view.setUint16(34, 16, true);
        text(36, "data");
        view.setUint32(40, 2 * frames, true);
        for (let i = 0; i < frames; ++i) {
            const loud = i % (rate / 2) < rate / 10;
            const amplitude = loud ? 0.2 + (0.7 * i) / frames : 0.02;
            view.setInt16(44 + 2 * i, Math.round(32767 * amplitude * Math.sin((2 * Math.PI * 150 * i) / rate)), true);
        }
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], "ten-minutes.wav", { type: "audio/wav" }));
        document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    const message = await settledMessage(page);
    assert.equal(message.kind, "ok", message.text);
    assert.match(message.text, /16 kHz, mono, 10:00\./);
    await setControls(page, { thr: -30, mode: 0 });
    await page.click("#render");
    await page.waitForSelector("#download:not([hidden])", { timeout: 300000 });

    // Each column read from the canvas: the rows of the bright mean line, and of the range band
    // (cyan at a third of full strength, darker than the line, brighter than the area under it).
    const columns = await page.$eval("#plot", (canvas) => {
        const g = canvas.getContext("2d");
        const { width, height } = canvas;
        const pixels = g.getImageData(0, 0, width, height).data;
        const result = [];
        for (let x = Math.round(width * 0.1); x < width * 0.95; x += Math.round(width / 40)) {
            const line = [];
            const band = [];
            for (let y = 0; y < height; ++y) {
                const green = pixels[4 * (y * width + x) + 1];
                const red = pixels[4 * (y * width + x)];
                if (green > 200 && red < 80)
                    line.push(y);
                else if (green > 75 && green < 130 && red < 60)
                    band.push(y);
            }
            result.push({ x, line, band });
        }
        return result;
    });
    await page.context().close();
    assert.deepEqual(page.problems, []);

    for (const { x, line, band } of columns) {
        assert.ok(line.length > 0, `column ${x}: the mean line is drawn`);
        const mean = line[Math.floor(line.length / 2)];
        const above = band.filter((y) => y < line[0]).length;
        const below = band.filter((y) => y > line[line.length - 1]).length;
        assert.ok(above >= 3 && below >= 3, `column ${x}: the range runs ${above} px above and ${below} px below the mean at row ${mean}`);
        // The lowest reduction of the column is not 0 dB (at row 8): the range does not start there.
        assert.ok(band[0] > 12, `column ${x}: the range starts at row ${band[0]}`);
    }
    const means = columns.map(({ line }) => line[Math.floor(line.length / 2)]);
    assert.ok(Math.max(...means) - Math.min(...means) > 10, `the mean follows the rising level: rows ${means.join(" ")}`);
});
