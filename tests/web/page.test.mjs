// The page as a person uses it: it loads with no console error and nothing fetched from
// elsewhere, its controls keep the plug-in's defaults, ranges, intervals and skew, and playing the
// demo clip drives the meters the way the settings say.
//
//   node page.test.mjs WEB_DIR

import { test } from "node:test";
import assert from "node:assert/strict";
import { browserSession, setControls } from "./harness.mjs";

const [webDir] = process.argv.slice(2);
const session = browserSession(webDir);

const knobText = (page, id) => page.inputValue(`#${id}-value`);
const meterDb = async (page) => Number(await page.getAttribute("#gain-reduction", "data-db"));
const pointerAngle = async (page, id) => {
    const transform = await page.getAttribute(`.knob[data-id="${id}"] .pointer`, "transform");
    return Number(/rotate\(([-\d.]+)/.exec(transform)[1]);
};

test("the page loads the demo clip with no console error, at the plug-in's defaults", async () => {
    const page = await session.open();
    assert.match(await page.textContent("#message"), /demo-clip\.wav.*48 kHz, stereo, 0:06/);
    assert.equal(await page.isEnabled("#play"), true);
    assert.equal(await page.isEnabled("#render"), true);

    const defaults = { thr: "0.0", att: "10.0", rel: "0.30", schpf: "20", makeup: "0.0", mix: "100.0" };
    for (const [id, text] of Object.entries(defaults))
        assert.equal(await knobText(page, id), text, id);
    assert.equal(await page.inputValue("#mode"), "0");
    assert.deepEqual(await page.$$eval("#mode option", (options) => options.map((o) => o.textContent)), ["Classic", "Selective", "Vari-Mu"]);
    assert.deepEqual(await page.$$eval(".ratio button", (buttons) => buttons.map((b) => `${b.textContent}:${b.getAttribute("aria-checked")}`)), ["2:1:false", "4:1:true", "10:1:false"]);
    assert.equal(await page.getAttribute("#auto", "aria-pressed"), "true");
    assert.equal(await page.getAttribute("#bypass", "aria-pressed"), "false");

    // "Open or drop a file" opens the browser's file dialog for one file.
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#open")]);
    assert.equal(chooser.isMultiple(), false);

    await page.waitForTimeout(300); // a late error would show here
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("knobs keep the plug-in's ranges, intervals and skew; AUTO greys Release", async () => {
    const page = await session.open();
    assert.equal(await page.getAttribute('.knob[data-id="rel"]', "class"), "knob off");
    assert.equal(await page.isDisabled("#rel-value"), true);
    await page.click("#auto");
    assert.equal(await page.getAttribute("#auto", "aria-pressed"), "false");
    assert.equal(await page.getAttribute('.knob[data-id="rel"]', "class"), "knob");
    assert.equal(await page.isDisabled("#rel-value"), false);

    // typed value, text shown, pointer angle: -135 + 270 * ((v - start) / (end - start))^skew degrees
    const cases = [
        ["thr", "-10", "-10.0", -135 + 270 * (30 / 40) ** 2],
        ["thr", "5", "0.0", 135],
        ["thr", "-99", "-40.0", -135],
        ["thr", "-12.34", "-12.3", -135 + 270 * (27.7 / 40) ** 2],
        ["att", "0.01", "0.1", -135],
        ["att", "15", "15.0", -135 + 270 * (14.9 / 29.9) ** 0.4],
        ["rel", "1.234", "1.20", 135],
        ["rel", "0.456", "0.46", -135 + 270 * (0.36 / 1.1) ** 0.6],
        ["rel", "0.5", "0.50", -135 + 270 * (0.4 / 1.1) ** 0.6],
        ["schpf", "150.6", "151", -135 + 270 * (131 / 180) ** 0.5],
        ["makeup", "25", "20.0", 135],
        ["makeup", "5", "5.0", -135 + 270 * 0.25],
        ["mix", "-3", "0.0", -135],
        ["mix", "33.33", "33.3", -135 + 270 * 0.333],
    ];
    for (const [id, typed, shown, angle] of cases) {
        await setControls(page, { [id]: typed });
        assert.equal(await knobText(page, id), shown, `${id} typed ${typed}`);
        assert.ok(Math.abs((await pointerAngle(page, id)) - angle) < 0.02, `${id} at ${shown}: pointer at ${await pointerAngle(page, id)}, expected ${angle.toFixed(2)}`);
    }

    // Arrow keys step by the interval; double-click restores the default.
    await page.focus('.knob[data-id="att"] .dial');
    await page.keyboard.press("ArrowUp");
    assert.equal(await knobText(page, "att"), "15.1");
    await page.dblclick('.knob[data-id="att"] .dial');
    assert.equal(await knobText(page, "att"), "10.0");

    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("playing the demo clip: a lowered threshold moves the gain-reduction meter, Bypass returns it to rest", async () => {
    const page = await session.open();
    await page.click("#play");
    await page.waitForFunction(() => parseFloat(document.getElementById("in-db").value) > -40, null, { timeout: 10000 });
    await page.waitForTimeout(1000);
    assert.ok((await meterDb(page)) < 0.5, `at 0 dB threshold the meter shows ${await meterDb(page)} dB`);
    assert.match(await page.textContent("#time"), /^0:0[1-6] \/ 0:06$/);

    await setControls(page, { thr: -30 });
    await page.waitForFunction(() => Number(document.getElementById("gain-reduction").dataset.db) > 3, null, { timeout: 10000 });
    const readout = await page.textContent("#gain-reduction");
    assert.match(readout, /^-\d+\.\d$/);
    assert.ok(Number(readout) < -3, readout);
    assert.equal(await page.$eval("#bands", (b) => b.classList.contains("off")), true, "band meters are off in Classic");

    await page.click("#bypass");
    assert.equal(await page.getAttribute("#ab", "aria-pressed"), "true");
    await page.waitForFunction(() => Number(document.getElementById("gain-reduction").dataset.db) < 0.5, null, { timeout: 10000 });

    await page.click("#play"); // stop
    assert.equal(await page.textContent("#play"), "Play");
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("Selective lights the band meters; the loudness-matched A/B lifts the compressed signal", async () => {
    const page = await session.open();
    await setControls(page, { mode: 1, thr: -30 });
    assert.equal(await page.$eval("#bands", (b) => b.classList.contains("off")), false);
    await page.click("#match");
    await page.click("#play");
    await page.waitForFunction(() => [...document.querySelectorAll(".band output")].some((o) => parseFloat(o.value) > 1), null, { timeout: 10000 });
    // Compressed with no makeup, the signal is quieter: matching its loudness lifts it.
    await page.waitForFunction(() => parseFloat(document.getElementById("match-db").value) > 1, null, { timeout: 10000 });
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("desktop and phone widths: nothing runs off the side", async () => {
    for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
        const page = await session.open(viewport);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${viewport.width} px wide: ${overflow} px run off the side`);
        for (const id of ["play", "render", "bypass", "thr-value", "mode"]) {
            const box = await page.locator(`#${id}`).boundingBox();
            assert.ok(box && box.x >= 0 && box.x + box.width <= viewport.width, `#${id} is on screen at ${viewport.width} px`);
        }
        await page.context().close();
        assert.deepEqual(page.problems, []);
    }
});
