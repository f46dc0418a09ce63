// What every browser test needs: a static server on the loopback for build/web (the page works
// from any static server, so a plain one is the honest test), Debian's chromium headless driven
// by playwright-core, and a page that records console errors and uncaught exceptions.

import { after } from "node:test";
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { createRequire } from "node:module";
import { parseWav } from "../../web/test/wav.mjs";

export { parseWav };

export const kChromium = process.env.QM_CHROMIUM ?? "/usr/bin/chromium";
export const kSkip = 77; // CTest's SKIP_RETURN_CODE for these tests

const kTypes = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".css": "text/css",
    ".wasm": "application/wasm",
    ".wav": "audio/wav",
    ".ttf": "font/ttf",
};

/** Serves `root` on 127.0.0.1 at a free port; resolves to { url, close }. */
export function serve(root) {
    const server = createServer(async (request, response) => {
        const path = normalize(decodeURIComponent(new URL(request.url, "http://localhost").pathname));
        const file = join(root, path.endsWith("/") ? join(path, "index.html") : path);
        try {
            if (!file.startsWith(root) || !(await stat(file)).isFile())
                throw new Error("not found");
            response.writeHead(200, { "content-type": kTypes[extname(file)] ?? "application/octet-stream" });
            response.end(await readFile(file));
        } catch {
            response.writeHead(404);
            response.end();
        }
    });
    return new Promise((resolve) =>
        server.listen(0, "127.0.0.1", () => resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() })),
    );
}

/** Launches the browser, or exits with kSkip when chromium is not installed at all. */
export async function launch() {
    if (!existsSync(kChromium)) {
        console.log(`SKIP: ${kChromium} is not installed (scripts/setup installs chromium)`);
        process.exit(kSkip);
    }
    const require = createRequire(import.meta.url);
    const webDir = new URL("../../web/", import.meta.url).pathname;
    const { chromium } = require(require.resolve("playwright-core", { paths: [webDir] }));
    return chromium.launch({
        executablePath: kChromium,
        args: [
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--autoplay-policy=no-user-gesture-required",
        ],
    });
}

/** A new page on the served site whose console errors and uncaught exceptions are collected in
    `page.problems`; requests anywhere but the local server are refused and collected too. */
export async function openPage(browser, url, viewport = { width: 1280, height: 800 }) {
    const context = await browser.newContext({ viewport, acceptDownloads: true });
    const page = await context.newPage();
    page.problems = [];
    page.on("console", (m) => m.type() === "error" && page.problems.push(`console error: ${m.text()}`));
    page.on("pageerror", (e) => page.problems.push(`exception: ${e.message}`));
    await context.route("**/*", (route) => {
        const target = route.request().url();
        if (target.startsWith(url) || target.startsWith("data:") || target.startsWith("blob:"))
            return route.continue();
        page.problems.push(`request outside the page: ${target}`);
        return route.abort();
    });
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById("message").classList.contains("ok"), null, { timeout: 30000 });
    return page;
}

/** Sets controls as a person does: typed values for knobs, the Mode menu, the Ratio buttons and
    the AUTO toggle. `settings` holds ids and values, e.g. { thr: -20, ratio: 2, mode: 1, auto: 0 }. */
export async function setControls(page, settings) {
    for (const [id, value] of Object.entries(settings)) {
        if (id === "mode")
            await page.selectOption("#mode", String(value));
        else if (id === "ratio")
            await page.click(`.ratio button[data-index="${value}"]`);
        else if (id === "auto") {
            if ((await page.getAttribute("#auto", "aria-pressed")) !== String(value === 1))
                await page.click("#auto");
        } else {
            await page.fill(`#${id}-value`, String(value));
            await page.press(`#${id}-value`, "Enter");
        }
    }
}

/** Renders the loaded file in the page and returns the downloaded WAV's bytes. */
export async function renderDownload(page, format = "float") {
    await page.selectOption("#format", format);
    await page.click("#render");
    await page.waitForSelector("#download:not([hidden])", { timeout: 120000 });
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    return readFile(await download.path());
}

/** Gives the page a file through its file input, as if picked in the file dialog. */
export async function chooseFile(page, name, bytes, mimeType = "audio/wav") {
    await page.setInputFiles("#file", { name, mimeType, buffer: Buffer.from(bytes) });
}

/** The message the page shows once it has finished with a file (loaded, loaded with a warning,
    or refused). */
export async function settledMessage(page) {
    await page.waitForFunction(() => /\b(ok|warning|error)\b/.test(document.getElementById("message").className), null, { timeout: 60000 });
    return {
        text: await page.textContent("#message"),
        kind: (await page.getAttribute("#message", "class")).replace("message", "").trim(),
    };
}

/** A WAV file's format and its samples as planar Float32Arrays (16/24-bit PCM or 32-bit float). */
/** A 16-bit (or 8-bit) PCM WAV file of `frames` frames; `sample(c, i)` gives values in -1..1. */
export function makeWav({ sampleRate, channels, frames, bits = 16, sample = () => 0 }) {
    const bytesPerSample = bits / 8;
    const dataBytes = frames * channels * bytesPerSample;
    const bytes = new Uint8Array(44 + dataBytes);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => [...s].forEach((ch, i) => (bytes[at + i] = ch.charCodeAt(0)));
    text(0, "RIFF");
    view.setUint32(4, 36 + dataBytes, true);
    text(8, "WAVE");
    text(12, "fmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, channels, true);
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * channels * bytesPerSample, true);
    view.setUint16(32, channels * bytesPerSample, true);
    view.setUint16(34, bits, true);
    text(36, "data");
    view.setUint32(40, dataBytes, true);
    for (let i = 0, p = 44; i < frames; ++i)
        for (let c = 0; c < channels; ++c, p += bytesPerSample) {
            const x = Math.max(-1, Math.min(1, sample(c, i)));
            if (bits === 8)
                bytes[p] = Math.round(x * 127) + 128;
            else
                view.setInt16(p, Math.round(x * 32767), true);
        }
    return bytes;
}

/** Renders `input` with qm_render as 32-bit float and counts the samples of the page's render
    `got` (parsed WAV) that differ from it. */
export function compareWithRenderer(qmRender, input, output, cli, got) {
    const run = spawnSync(qmRender, ["-f", "float", input, output, ...cli], { encoding: "utf8" });
    if (run.status !== 0)
        throw new Error(`qm_render failed: ${run.stderr}`);
    const expected = parseWav(readFileSync(output));
    if (got.sampleRate !== expected.sampleRate || got.channels.length !== expected.channels.length || got.frames !== expected.frames)
        throw new Error(`the page's render is ${got.frames} frames of ${got.channels.length} at ${got.sampleRate} Hz, qm_render's ${expected.frames} of ${expected.channels.length} at ${expected.sampleRate} Hz`);

    let differing = 0;
    let largest = 0;
    let loudest = 0;
    for (let c = 0; c < got.channels.length; ++c)
        for (let i = 0; i < got.frames; ++i) {
            const a = got.channels[c][i];
            const b = expected.channels[c][i];
            if (!Object.is(a, b)) {
                ++differing;
                largest = Math.max(largest, Math.abs(a - b));
            }
            loudest = Math.max(loudest, Math.abs(b));
        }
    return { differing, largest, loudest, samples: got.frames * got.channels.length };
}

/** The static server and the browser of one test file, started by its first page and closed
    after its tests (then `onClose` runs). `open` opens the page in a new tab. */
export function browserSession(webDir, onClose = () => {}) {
    let started = null;
    const start = () => (started ??= (async () => {
        const server = await serve(webDir);
        return { server, browser: await launch() };
    })());

    after(async () => {
        if (started) {
            const { server, browser } = await started;
            await browser.close();
            server.close();
        }
        onClose();
    });

    return {
        open: async (viewport) => {
            const { server, browser } = await start();
            return openPage(browser, server.url, viewport);
        },
    };
}
