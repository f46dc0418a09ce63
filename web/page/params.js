// The ten parameters and the raw values the signal path reads. Their table is written from the
// plug-in's own parameter model when the page is built. A float parameter's raw value goes through
// the same single-precision steps as the plug-in's parameter tree (skewed mapping, snapping to the
// interval, the unsnapped default), so a render here reads exactly what qm_render reads.

import { ID, PARAMETERS } from "./parameter-table.js";

export { ID, PARAMETERS };

const f = Math.fround;

export const byId = Object.fromEntries(PARAMETERS.map((p) => [p.id, p]));

const clamp01 = (x) => Math.min(1, Math.max(0, x));

/** A float parameter's range, computed as the plug-in's single-precision range computes it. */
class SkewedRange {
    constructor({ start, end, interval, skew }) {
        this.start = f(start);
        this.end = f(end);
        this.interval = f(interval);
        this.skew = f(skew);
    }

    to0to1(v) {
        v = f(v);
        const proportion = clamp01(f(f(v - this.start) / f(this.end - this.start)));
        return this.skew === 1 ? proportion : clamp01(f(Math.pow(proportion, this.skew)));
    }

    from0to1(proportion) {
        let p = clamp01(proportion);
        if (this.skew !== 1 && p > 0)
            p = f(Math.exp(f(f(Math.log(p)) / this.skew)));
        return f(this.start + f(f(this.end - this.start) * p));
    }

    snap(v) {
        v = f(v);
        const steps = Math.floor(f(f(f(v - this.start) / this.interval) + 0.5));
        const snapped = f(this.start + f(this.interval * steps));
        return snapped <= this.start ? this.start : snapped >= this.end ? this.end : snapped;
    }
}

const ranges = Object.fromEntries(PARAMETERS.filter((p) => !p.choices).map((p) => [p.id, new SkewedRange(p)]));

/** Within float rounding of each other, as the parameter tree compares an old and a new value. */
function nearlyEqual(a, b) {
    const diff = Math.abs(f(a - b));
    return diff <= 1.1754943508222875e-38 || diff <= 1.1920928955078125e-7 * Math.max(Math.abs(a), Math.abs(b));
}

/** The raw value the signal path reads for a parameter at its default. */
export function defaultRaw(id) {
    const p = byId[id];
    if (p.choices)
        return p.defaultValue;
    const range = ranges[id];
    return range.from0to1(range.to0to1(range.snap(p.defaultValue)));
}

/** The raw value after setting a parameter to `value` (in its unit, or a choice index), starting
    from the default, as qm_render sets it. */
export function rawFor(id, value) {
    const p = byId[id];
    if (p.choices)
        return Math.min(p.choices.length - 1, Math.max(0, Math.round(value)));
    const range = ranges[id];
    const stored = range.snap(range.from0to1(range.to0to1(range.snap(value))));
    const reported = range.snap(range.from0to1(range.to0to1(range.snap(stored))));
    const before = defaultRaw(id);
    return nearlyEqual(before, reported) ? before : reported;
}

/** The nearest legal value (snapped to the interval, inside the range). */
export const legal = (id, value) => ranges[id].snap(value);

/** Knob position 0..1 of a value, and the legal value at a knob position. */
export const proportionOf = (id, value) => ranges[id].to0to1(value);
export const valueAt = (id, proportion) => ranges[id].snap(ranges[id].from0to1(proportion));

/** The text the plug-in shows for a value: decimals follow the interval, choices their name. */
export function format(id, value) {
    const p = byId[id];
    return p.choices ? p.choices[value] : Number(value).toFixed(p.decimals);
}

/** Auto release replaces the release setting: while it is on, the release knob does nothing. */
export const releaseIsInert = (rawAutoRelease) => rawAutoRelease > 0.5;

/** The ten raw values in the engine's order, from a settings object keyed by id. */
export function rawValues(settings) {
    return PARAMETERS.map((p) => rawFor(p.id, settings[p.id]));
}

export function defaultSettings() {
    return Object.fromEntries(PARAMETERS.map((p) => [p.id, p.defaultValue]));
}
