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
    await page.waitForFunction(() => Number(document.getElementById("in-level").dataset.db) > -40, null, { timeout: 10000 });
    await page.waitForTimeout(1000);
    assert.ok((await meterDb(page)) < 0.5, `at 0 dB threshold the meter shows ${await meterDb(page)} dB`);
    assert.match(await page.textContent("#time"), /^0:0[1-6] \/ 0:06$/);

    await setControls(page, { thr: -30 });
    await page.waitForFunction(() => Number(document.getElementById("gain-reduction").dataset.db) > 3, null, { timeout: 10000 });
    const readout = await page.textContent("#gain-reduction");
    assert.match(readout, /^-\d+\.\d$/);
    assert.ok(Number(readout) < -3, readout);
    assert.equal(await page.$eval("#bands", (b) => b.classList.contains("off")), true, "band meters are off in Classic");
    assert.deepEqual(await page.$$eval(".band .band-db", (readouts) => readouts.map((r) => r.textContent)), ["-", "-", "-"], "as in the plug-in, Classic's bands read -");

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
    await page.waitForFunction(() => [...document.querySelectorAll(".band")].some((b) => Number(b.dataset.db) > 1), null, { timeout: 10000 });
    // The readouts are the plug-in's: the reduction in dB, positive, over bars of 0 to 20 dB
    // with a tick every 5 dB.
    for (const readout of await page.$$eval(".band .band-db", (readouts) => readouts.map((r) => r.textContent)))
        assert.match(readout, /^\d+\.\d dB$/);
    const ticks = await page.$$eval(".band", (strips) => strips.map((s) => [...s.querySelectorAll(".band-bar b")].map((b) => b.style.bottom).join(" ")));
    assert.deepEqual(ticks, Array(3).fill("25% 50% 75%"));
    // Compressed with no makeup, the signal is quieter: matching its loudness lifts it.
    await page.waitForFunction(() => parseFloat(document.getElementById("match-db").textContent) > 1, null, { timeout: 10000 });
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

test("Match loudness keeps its level across the A/B: the compressed side comes back matched", async () => {
    const page = await session.open();
    await setControls(page, { thr: -30 });
    await page.click("#match");
    await page.click("#play");
    const matchDb = async () => Number(await page.getAttribute("#match-db", "data-db"));

    // Until the match settles: two readings a second apart within 0.3 dB.
    let before = NaN;
    for (let i = 0; i < 30; ++i) {
        await page.waitForTimeout(1000);
        const now = await matchDb();
        if (Math.abs(now - before) < 0.3 && now > 3)
            break;
        before = now;
    }
    before = await matchDb();
    assert.ok(before > 3, `compressed at -30 dB, the match lifts by ${before} dB`);

    await page.click("#ab");
    assert.equal(await page.textContent("#ab"), "A/B: A (dry)");
    await page.waitForTimeout(3000);
    assert.match(await page.textContent("#match-db"), /held while A plays/);
    assert.ok(Math.abs((await matchDb()) - before) < 1, `held at ${await matchDb()} dB while the dry side plays, from ${before} dB`);

    await page.click("#ab");
    assert.equal(await page.textContent("#ab"), "A/B: B");
    await page.waitForTimeout(500);
    const after = await matchDb();
    console.log(`matched at +${before.toFixed(2)} dB; half a second after the return to B: +${after.toFixed(2)} dB`);
    assert.ok(Math.abs(after - before) < 1, `half a second after the return the compressed side plays at +${after.toFixed(1)} dB, where it was matched at +${before.toFixed(1)} dB`);
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("the wheel turns every knob from its minimum, by the distance scrolled", async () => {
    const page = await session.open();
    await page.click("#auto"); // Release in use
    const knobs = { thr: "-40.0", att: "0.1", rel: "0.10", schpf: "20", makeup: "0.0", mix: "0.0" };
    for (const [id, minimum] of Object.entries(knobs)) {
        await page.focus(`.knob[data-id="${id}"] .dial`);
        await page.keyboard.press("Home");
        assert.equal(await knobText(page, id), minimum);
        await page.hover(`.knob[data-id="${id}"] .dial`);
        await page.mouse.wheel(0, -100); // one notch up
        const raised = Number(await knobText(page, id));
        assert.ok(raised > Number(minimum), `${id}: one notch up from ${minimum} gives ${raised}`);
    }

    // Ten small touchpad events (4 px each) move Threshold a little, one step each at least.
    await setControls(page, { thr: -20 });
    await page.hover('.knob[data-id="thr"] .dial');
    for (let i = 0; i < 10; ++i)
        await page.mouse.wheel(0, 4);
    const moved = -20 - Number(await knobText(page, "thr"));
    assert.ok(moved >= 1 - 1e-9 && moved <= 2, `ten 4 px scrolls moved Threshold by ${moved.toFixed(1)} dB`);
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("typing a value: Escape cancels it, a typographic minus counts", async () => {
    const page = await session.open();
    await page.fill("#thr-value", "\u221210");
    await page.press("#thr-value", "Enter");
    assert.equal(await knobText(page, "thr"), "-10.0");
    await page.fill("#thr-value", "-25");
    await page.press("#thr-value", "Escape");
    assert.equal(await knobText(page, "thr"), "-10.0");
    await page.click("#play"); // a blur elsewhere does not bring the cancelled value back
    assert.equal(await knobText(page, "thr"), "-10.0");
    await page.context().close();
    assert.deepEqual(page.problems, []);
});

test("the accessibility tree: knobs with their range and value in their unit, one radio group, no chattering live regions", async () => {
    const page = await session.open();
    const cdp = await page.context().newCDPSession(page);
    const tree = async () => {
        const { nodes } = await cdp.send("Accessibility.getFullAXTree");
        return nodes
            .filter((n) => !n.ignored)
            .map((n) => ({
                role: n.role?.value,
                name: n.name?.value,
                value: n.value?.value,
                ...Object.fromEntries((n.properties ?? []).map((p) => [p.name, p.value.value])),
            }));
    };

    // Chrome's tree carries the range and the number; the text a screen reader speaks for the
    // value is the element's aria-valuetext, which the tree hands on as it stands.
    const sliders = Object.fromEntries((await tree()).filter((n) => n.role === "slider").map((n) => [n.name, n]));
    const valueTexts = Object.fromEntries(await page.$$eval('[role="slider"]', (dials) => dials.map((d) => [d.getAttribute("aria-label"), d.getAttribute("aria-valuetext")])));
    const expected = {
        Threshold: [-40, 0, 0, "0.0 dB"],
        Attack: [0.1, 30, 10, "10.0 ms"],
        Release: [0.1, 1.2, 0.3, "0.30 s"],
        "SC HPF": [20, 200, 20, "20 Hz"],
        Makeup: [0, 20, 0, "0.0 dB"],
        Mix: [0, 100, 100, "100.0 %"],
    };
    const near = (a, b) => Math.abs(a - b) < 1e-6;
    for (const [name, [min, max, value, text]] of Object.entries(expected)) {
        const slider = sliders[name];
        assert.ok(slider, `a slider named ${name}`);
        assert.ok(near(slider.valuemin, min) && near(slider.valuemax, max), `${name}: range ${slider.valuemin}..${slider.valuemax}, expected ${min}..${max}`);
        assert.ok(near(slider.value, value), `${name}: value ${slider.value}, expected ${value}`);
        assert.equal(valueTexts[name], text, `${name} value text`);
    }
    await setControls(page, { att: 12.3 });
    assert.equal(await page.getAttribute('.knob[data-id="att"] .dial', "aria-valuenow"), "12.3");
    assert.equal(await page.getAttribute('.knob[data-id="att"] .dial', "aria-valuetext"), "12.3 ms");

    // While AUTO is on, Release is disabled: out of the tab order, and keys and the wheel do nothing.
    assert.equal(sliders.Release.disabled, true);
    assert.equal(await page.getAttribute('.knob[data-id="rel"] .dial', "tabindex"), "-1");
    await page.hover('.knob[data-id="rel"] .dial');
    await page.mouse.wheel(0, -300);
    await page.$eval('.knob[data-id="rel"] .dial', (dial) => dial.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })));
    assert.equal(await knobText(page, "rel"), "0.30");

    // Only the page's message is a live region; the meters are meters, read when asked.
    await page.click("#play");
    await page.waitForFunction(() => Number(document.getElementById("in-level").dataset.db) > -40, null, { timeout: 10000 });
    const nodes = await tree();
    const live = nodes.filter((n) => n.live !== undefined && n.live !== "off");
    assert.deepEqual(live.map((n) => n.role), ["status"], `live regions: ${JSON.stringify(live.map((n) => n.name))}`);
    const meters = nodes.filter((n) => n.role === "meter").map((n) => n.name);
    assert.deepEqual(meters.sort(), ["Gain reduction", "High band gain reduction", "Input peak level", "Low band gain reduction", "Mid band gain reduction", "Output peak level"]);
    assert.match(await page.getAttribute("#in-level", "aria-valuetext"), /^-?\d+\.\d dBFS$/);
    assert.match(await page.getAttribute("#needle-meter", "aria-valuetext"), /^\d+\.\d dB of gain reduction$/);

    // Ratio: one radio group, one tab stop, the arrow keys choose.
    const radios = nodes.filter((n) => n.role === "radio").map((n) => `${n.name}:${n.checked}`);
    assert.deepEqual(radios, ["2:1:false", "4:1:true", "10:1:false"]);
    assert.deepEqual(await page.$$eval(".ratio button", (buttons) => buttons.map((b) => b.tabIndex)), [-1, 0, -1]);
    await page.focus('.ratio button[data-index="1"]');
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await page.$$eval(".ratio button", (buttons) => buttons.map((b) => b.getAttribute("aria-checked"))), ["false", "false", "true"]);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.index), "2");
    await page.keyboard.press("ArrowRight"); // round to the first
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "2:1");
    await page.context().close();
    assert.deepEqual(page.problems, []);
});
