// Files the page cannot or should not take: each gets a clear message, no exception reaches the
// console, and the page keeps working with the file it had. A 192 kHz file is taken, with a word
// on how it plays, and renders at its own rate.
//
//   node badinput.test.mjs WEB_DIR

import { test, before } from "node:test";
import { readFileSync } from "node:fs";
import assert from "node:assert/strict";
import { browserSession, chooseFile, makeWav, parseWav, renderDownload, settledMessage } from "./harness.mjs";

const [webDir] = process.argv.slice(2);
const session = browserSession(webDir);
let page;

before(async () => {
    page = await session.open();
});

const refused = [
    { name: "notes.wav", bytes: new TextEncoder().encode("These are notes, not audio.\n".repeat(40)), message: /cannot decode "notes\.wav"/ },
    { name: "truncated.wav", bytes: makeWav({ sampleRate: 48000, channels: 2, frames: 48000 }).subarray(0, 30), message: /cannot decode "truncated\.wav"/ },
    { name: "empty.wav", bytes: new Uint8Array(0), message: /"empty\.wav" is empty/ },
    { name: "surround.wav", bytes: makeWav({ sampleRate: 48000, channels: 6, frames: 4800 }), message: /"surround\.wav" has 6 channels; the compressor takes mono or stereo/ },
    { name: "slow.wav", bytes: makeWav({ sampleRate: 4000, channels: 1, frames: 4000 }), message: /"slow\.wav" is at 4 kHz; the page takes 8 kHz to 384 kHz/ },
];

/** The page still has the demo clip and still plays it. */
async function stillUsable() {
    assert.equal(await page.textContent("#file-name"), "demo-clip.wav");
    assert.equal(await page.isEnabled("#render"), true);
    await page.click("#play");
    await page.waitForFunction(() => Number(document.getElementById("in-level").dataset.db) > -40, null, { timeout: 10000 });
    await page.click("#play");
}

for (const { name, bytes, message } of refused) {
    test(`${name}: a clear message, and the page keeps the demo clip`, async () => {
        await chooseFile(page, name, bytes);
        const shown = await settledMessage(page);
        assert.equal(shown.kind, "error");
        assert.match(shown.text, message);
        await stillUsable();
        assert.deepEqual(page.problems, []);
    });
}

test("a file of three hours dropped on the page is refused before it is decoded", async () => {
    // 8-bit mono at 8 kHz keeps it to 86 MB, made in the page so it need not travel to it.
    await page.evaluate(() => {
        const frames = 3 * 3600 * 8000;
        const bytes = new Uint8Array(44 + frames).fill(128, 44);
        const view = new DataView(bytes.buffer);
        const text = (at, s) => [...s].forEach((ch, i) => (bytes[at + i] = ch.charCodeAt(0)));
        text(0, "RIFF");
        view.setUint32(4, 36 + frames, true);
        text(8, "WAVEfmt ");
        view.setUint32(16, 16, true);
        view.setUint16(20, 1, true);
        view.setUint16(22, 1, true);
        view.setUint32(24, 8000, true);
        view.setUint32(28, 8000, true);
        view.setUint16(32, 1, true);
        view.setUint16(34, 8, true);
        text(36, "data");
        view.setUint32(40, frames, true);
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], "three-hours.wav", { type: "audio/wav" }));
        document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    const shown = await settledMessage(page);
    assert.equal(shown.kind, "error");
    assert.match(shown.text, /"three-hours\.wav" is 3 h 0 min long; the page holds the whole file in memory and takes files up to 20 minutes/);
    await stillUsable();
    assert.deepEqual(page.problems, []);
});

test("an Ogg Vorbis file whose last page says three hours is refused before it is decoded", async () => {
    // The fixture with its last page's position moved to three hours at 44.1 kHz.
    const bytes = new Uint8Array(readFileSync(new URL("fixtures/tremolo-44k1.ogg", import.meta.url)));
    const last = Buffer.from(bytes).lastIndexOf("OggS");
    new DataView(bytes.buffer).setUint32(last + 6, 3 * 3600 * 44100, true);
    await chooseFile(page, "three-hours.ogg", bytes, "audio/ogg");
    const shown = await settledMessage(page);
    assert.equal(shown.kind, "error");
    assert.match(shown.text, /"three-hours\.ogg" is 3 h 0 min long/);
    await stillUsable();
    assert.deepEqual(page.problems, []);
});

test("a WAV cut short is taken with a warning that says what its header promised", async () => {
    // The header of 20 s of stereo at 48 kHz over 1.7 s of audio, as a copy cut off in transfer.
    const whole = makeWav({ sampleRate: 48000, channels: 2, frames: 20 * 48000, sample: (c, i) => 0.5 * Math.sin((2 * Math.PI * 220 * i) / 48000) });
    const bytes = whole.subarray(0, 44 + Math.round(1.7 * 48000) * 4);
    await chooseFile(page, "cut-short.wav", bytes);
    const shown = await settledMessage(page);
    assert.equal(shown.kind, "warning", shown.text);
    assert.match(shown.text, /^Loaded "cut-short\.wav": 48 kHz, stereo, 0:01\. It is cut short: its header promises 0:20, the file holds 0:01; the page takes what is there/);
    assert.equal(await page.textContent("#file-name"), "cut-short.wav");

    const render = parseWav(await renderDownload(page, "24"));
    assert.equal(render.frames, Math.round(1.7 * 48000));
    assert.deepEqual(page.problems, []);
});

test("a 192 kHz file is taken, says how it plays, and renders at 192 kHz", async () => {
    const bytes = makeWav({ sampleRate: 192000, channels: 2, frames: 96000, sample: (c, i) => 0.7 * Math.sin((2 * Math.PI * 100 * i) / 192000) });
    await chooseFile(page, "hi-res.wav", bytes);
    const shown = await settledMessage(page);
    assert.equal(shown.kind, "ok", shown.text);
    assert.match(shown.text, /"hi-res\.wav": 192 kHz, stereo, 0:00\. It plays resampled to your output's rate; Render runs at 192 kHz\./);

    const render = parseWav(await renderDownload(page, "24"));
    assert.equal(render.sampleRate, 192000);
    assert.equal(render.frames, 96000);
    assert.deepEqual(page.problems, []);
});
