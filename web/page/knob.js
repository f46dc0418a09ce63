// A rotary knob drawn like the plug-in's (track, value arc, dark body, cream pointer), with the
// parameter's skew: drag up and down, scroll, use the arrow keys, type a value, or double-click
// for the default.

import { byId, format, legal, proportionOf, valueAt } from "./params.js";

const kStart = -0.75 * Math.PI; // the rotary arc, clockwise from 12 o'clock
const kEnd = 0.75 * Math.PI;
const kDragPixels = 250;
const kWheelPixels = 2500; // a mouse wheel's notch (100 px) turns the knob 4 % of its travel
const kWheelLine = 40; // pixels per line or page unit when the wheel reports those
const kWheelPage = 800;
const svgNs = "http://www.w3.org/2000/svg";

function arcPath(r, from, to) {
    const point = (a) => `${(50 + r * Math.sin(a)).toFixed(2)} ${(50 - r * Math.cos(a)).toFixed(2)}`;
    const large = to - from > Math.PI ? 1 : 0;
    return `M ${point(from)} A ${r} ${r} 0 ${large} 1 ${point(to)}`;
}

function svg(tag, attributes) {
    const element = document.createElementNS(svgNs, tag);
    for (const [k, v] of Object.entries(attributes))
        element.setAttribute(k, v);
    return element;
}

/** A typed number: a decimal comma and the typographic minus (U+2212) or dashes read as the
    keyboard's. */
export function parseTyped(text) {
    return parseFloat(text.trim().replace(",", ".").replace(/^[\u2212\u2012\u2013\u2014]/, "-"));
}

export class Knob {
    constructor(id, onChange) {
        this.id = id;
        this.parameter = byId[id];
        this.onChange = onChange;

        this.element = document.createElement("div");
        this.element.className = "knob";
        this.element.dataset.id = id;

        const label = document.createElement("label");
        label.textContent = this.parameter.name;
        label.htmlFor = `${id}-value`;

        this.dial = svg("svg", {
            viewBox: "0 0 100 100",
            role: "slider",
            tabindex: "0",
            "aria-label": this.parameter.name,
            "aria-valuemin": format(id, this.parameter.start),
            "aria-valuemax": format(id, this.parameter.end),
            "aria-orientation": "vertical",
        });
        this.dial.classList.add("dial");
        const defs = svg("defs", {});
        defs.innerHTML =
            `<linearGradient id="body-${id}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4A546C"/><stop offset="1" stop-color="#07090D"/></linearGradient>` +
            `<radialGradient id="cap-${id}" cx="0.3" cy="0.22" r="0.9"><stop offset="0" stop-color="#353D52"/><stop offset="0.55" stop-color="#1C2130"/><stop offset="1" stop-color="#10131C"/></radialGradient>`;
        this.dial.append(
            defs,
            svg("circle", { cx: 50, cy: 53.5, r: 36, class: "shadow" }),
            svg("path", { d: arcPath(44, kStart, kEnd), class: "track" }),
            (this.arc = svg("path", { class: "arc" })),
            svg("circle", { cx: 50, cy: 50, r: 33, fill: `url(#body-${id})` }),
            svg("circle", { cx: 50, cy: 50, r: 29.4, fill: `url(#cap-${id})` }),
            (this.pointer = svg("rect", { x: 48.5, y: 23.6, width: 3, height: 14.7, rx: 1.5, class: "pointer" })),
        );

        this.text = document.createElement("input");
        this.text.id = `${id}-value`;
        this.text.className = "value";
        this.text.inputMode = "decimal";
        this.text.setAttribute("aria-label", `${this.parameter.name} (${this.parameter.unit})`);

        const unit = document.createElement("span");
        unit.className = "unit";
        unit.textContent = this.parameter.unit;
        const valueRow = document.createElement("div");
        valueRow.className = "value-row";
        valueRow.append(this.text, unit);

        this.element.append(label, this.dial, valueRow);
        this.isEnabled = true;
        this.listen();
        this.set(this.parameter.defaultValue, false);
    }

    listen() {
        let dragFrom = null;
        this.dial.addEventListener("pointerdown", (e) => {
            if (!this.isEnabled)
                return;
            dragFrom = { y: e.clientY, proportion: proportionOf(this.id, this.value) };
            this.dial.setPointerCapture(e.pointerId);
            e.preventDefault();
        });
        this.dial.addEventListener("pointermove", (e) => {
            if (dragFrom !== null) {
                const fine = e.shiftKey ? 0.2 : 1;
                this.setProportion(dragFrom.proportion + ((dragFrom.y - e.clientY) / kDragPixels) * fine);
            }
        });
        const endDrag = () => (dragFrom = null);
        this.dial.addEventListener("pointerup", endDrag);
        this.dial.addEventListener("pointercancel", endDrag);
        this.dial.addEventListener("dblclick", () => this.isEnabled && this.set(this.parameter.defaultValue));
        this.dial.addEventListener(
            "wheel",
            (e) => {
                e.preventDefault();
                if (this.isEnabled)
                    this.scroll(e);
            },
            { passive: false },
        );
        this.dial.addEventListener("keydown", (e) => {
            if (!this.isEnabled)
                return;
            const steps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 }[e.key];
            if (steps !== undefined) {
                e.preventDefault();
                this.set(this.value + steps * this.parameter.interval);
            } else if (e.key === "Home" || e.key === "End") {
                e.preventDefault();
                this.set(e.key === "Home" ? this.parameter.start : this.parameter.end);
            }
        });
        this.text.addEventListener("change", () => {
            const typed = parseTyped(this.text.value);
            this.set(Number.isFinite(typed) ? typed : this.value);
        });
        this.text.addEventListener("keydown", (e) => {
            if (e.key === "Escape") {
                // The typed text is dropped before the blur could commit it.
                this.text.value = format(this.id, this.value);
                this.text.blur();
            } else if (e.key === "Enter") {
                this.text.blur();
            }
        });
    }

    setProportion(proportion) {
        this.set(valueAt(this.id, Math.min(1, Math.max(0, proportion))));
    }

    /** Turns by the distance the wheel or touchpad reports, and by at least one interval, so a
        notch always moves the knob even where the skewed range packs many steps into it. */
    scroll(e) {
        const unit = e.deltaMode === 1 ? kWheelLine : e.deltaMode === 2 ? kWheelPage : 1;
        const pixels = -e.deltaY * unit;
        if (pixels === 0)
            return;
        const direction = Math.sign(pixels);
        const reached = valueAt(this.id, Math.min(1, Math.max(0, proportionOf(this.id, this.value) + pixels / kWheelPixels)));
        const oneStep = this.value + direction * this.parameter.interval;
        this.set(direction > 0 ? Math.max(reached, oneStep) : Math.min(reached, oneStep));
    }

    /** Sets the legal value nearest `value`, redraws, and tells the page when it changed. */
    set(value, notify = true) {
        const next = legal(this.id, value);
        const changed = next !== this.value;
        this.value = next;
        const angle = kStart + proportionOf(this.id, next) * (kEnd - kStart);
        this.arc.setAttribute("d", arcPath(44, kStart, Math.max(kStart + 1e-3, angle)));
        this.pointer.setAttribute("transform", `rotate(${((angle * 180) / Math.PI).toFixed(2)} 50 50)`);
        this.text.value = format(this.id, next);
        this.dial.setAttribute("aria-valuenow", format(this.id, next));
        this.dial.setAttribute("aria-valuetext", `${format(this.id, next)} ${this.parameter.unit}`);
        if (changed && notify)
            this.onChange(this.id, next);
    }

    /** Greyed out (Release while AUTO is on), as the plug-in dims a control it does not use. */
    set enabled(on) {
        this.isEnabled = on;
        this.element.classList.toggle("off", !on);
        this.text.disabled = !on;
        this.dial.setAttribute("aria-disabled", String(!on));
        // Out of the tab order while it does nothing, as a disabled control is.
        this.dial.setAttribute("tabindex", on ? "0" : "-1");
        if (!on && document.activeElement === this.dial)
            this.dial.blur();
    }
}
