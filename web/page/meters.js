// The meters: the plug-in's gain-reduction needle (0 to 20 dB, right to left, with its
// ballistics and a peak held for 2 s), the three band meters of Selective, and input and output
// peak levels. The worklet reports about 30 times a second; drawing follows the display's frames.
// Each meter is an ARIA meter with its value in words rather than a live region: a screen reader
// reads it when asked instead of many times a second.

const CYAN = "#19F0D8";
const CREAM = "#F7ECD2";
const ORANGE = "#FF9F43";
const kBandMaxDb = 20; // the plug-in editor's band scale, with a tick every 5 dB
const kBandTickDb = 5;

const angleOf = (db) => ((56 - 112 * Math.pow(Math.min(1, Math.max(0, db) / 20), 0.62)) * Math.PI) / 180;

export class NeedleMeter {
    constructor(canvas, readout, meter) {
        this.canvas = canvas;
        this.readout = readout;
        this.meter = meter;
        this.target = 0;
        this.displayDb = 0;
        this.peakDb = 0;
        this.peakTime = 0;
        this.lastStep = 0;
    }

    set value(db) {
        this.target = db < 0 ? 0 : Math.min(20, db);
    }

    /** The plug-in's 25 ms ballistics, stepped as often as frames allow. */
    step(now) {
        while (now - this.lastStep >= 25) {
            this.lastStep = now - this.lastStep > 250 ? now : this.lastStep + 25;
            const coefficient = this.target > this.displayDb ? 0.45 : 0.12;
            this.displayDb += (this.target - this.displayDb) * coefficient;
            if (this.target >= this.peakDb || now - this.peakTime > 2000) {
                this.peakDb = this.target;
                this.peakTime = now;
            }
        }
        // The readout is the plug-in's: the held peak as a negative gain.
        const text = `-${this.peakDb.toFixed(1)}`;
        if (this.readout.textContent !== text) {
            this.readout.textContent = text;
            this.readout.dataset.db = this.peakDb.toFixed(2);
            this.meter.setAttribute("aria-valuenow", this.peakDb.toFixed(1));
            this.meter.setAttribute("aria-valuetext", `${this.peakDb.toFixed(1)} dB of gain reduction`);
        }
        this.draw();
    }

    draw() {
        const c = this.canvas;
        const scale = window.devicePixelRatio || 1;
        const w = c.clientWidth;
        const h = c.clientHeight;
        if (c.width !== Math.round(w * scale) || c.height !== Math.round(h * scale)) {
            c.width = Math.round(w * scale);
            c.height = Math.round(h * scale);
        }
        const g = c.getContext("2d");
        g.setTransform(scale, 0, 0, scale, 0, 0);
        g.clearRect(0, 0, w, h);

        const cx = w / 2;
        const pivotY = h * 1.08;
        const R = h * 0.86;
        const at = (db, r) => {
            const a = angleOf(db);
            return [cx + r * Math.sin(a), pivotY - r * Math.cos(a)];
        };
        const arc = (from, to, colour) => {
            g.beginPath();
            for (let i = 0; i <= 40; ++i)
                g.lineTo(...at(from + (i * (to - from)) / 40, R));
            g.strokeStyle = colour;
            g.lineWidth = 2.2;
            g.stroke();
        };
        arc(0, 10, CYAN);
        arc(10, 20, ORANGE);

        g.font = "bold 11.5px QM Sans, DejaVu Sans, sans-serif";
        g.textAlign = "center";
        g.textBaseline = "middle";
        for (let i = 0; i <= 20; ++i) {
            const major = i <= 10 ? i % 2 === 0 : i % 5 === 0;
            g.beginPath();
            g.moveTo(...at(i, R - (major ? 11 : 6)));
            g.lineTo(...at(i, R));
            g.strokeStyle = major ? "rgba(247,236,210,0.9)" : "rgba(247,236,210,0.4)";
            g.lineWidth = major ? 1.6 : 1;
            g.stroke();
            if (major) {
                g.fillStyle = "rgba(247,236,210,0.85)";
                g.fillText(String(i), ...at(i, R + 13));
            }
        }

        if (this.peakDb > 0.15) {
            g.beginPath();
            g.moveTo(...at(this.peakDb, R - 16));
            g.lineTo(...at(this.peakDb, R + 3));
            g.strokeStyle = ORANGE;
            g.lineWidth = 2.2;
            g.stroke();
        }

        const [nx, ny] = at(this.displayDb, R - 3);
        g.lineCap = "round";
        g.beginPath();
        g.moveTo(cx + 1.5, pivotY + 2);
        g.lineTo(nx + 1.5, ny + 2);
        g.strokeStyle = "rgba(16,19,28,0.6)";
        g.lineWidth = 3;
        g.stroke();
        g.beginPath();
        g.moveTo(cx, pivotY);
        g.lineTo(nx, ny);
        g.strokeStyle = CREAM;
        g.lineWidth = 2.2;
        g.stroke();
        g.lineCap = "butt";
    }
}

/** The three band meters (low, mid, high) as the plug-in draws them: bars rising from 0 to
    20 dB with a tick every 5 dB, the reduction in dB above each, lit in Selective; in the other
    characters every band is reduced alike and the readouts say "-". */
export class BandMeters {
    constructor(container) {
        const ticks = [];
        for (let db = kBandTickDb; db < kBandMaxDb; db += kBandTickDb)
            ticks.push(`<b style="bottom: ${(100 * db) / kBandMaxDb}%"></b>`);
        this.bars = ["Low", "Mid", "High"].map((name) => {
            const strip = document.createElement("div");
            strip.className = "band";
            strip.setAttribute("role", "meter");
            strip.setAttribute("aria-label", `${name} band gain reduction`);
            strip.setAttribute("aria-valuemin", "0");
            strip.setAttribute("aria-valuemax", String(kBandMaxDb));
            strip.innerHTML = `<span class="band-db" aria-hidden="true">-</span><div class="band-bar"><i></i>${ticks.join("")}</div><span aria-hidden="true">${name}</span>`;
            container.append(strip);
            return { strip, readout: strip.querySelector(".band-db"), fill: strip.querySelector("i") };
        });
        this.container = container;
        this.isActive = false;
    }

    set active(on) {
        this.isActive = on;
        this.container.classList.toggle("off", !on);
    }

    show(values) {
        values.forEach((db, i) => {
            const bar = this.bars[i];
            const shown = Math.min(kBandMaxDb, Math.max(0, db));
            bar.fill.style.height = `${(100 * shown) / kBandMaxDb}%`;
            const text = this.isActive ? `${db.toFixed(1)} dB` : "-";
            if (bar.readout.textContent !== text) {
                bar.readout.textContent = text;
                bar.strip.dataset.db = db.toFixed(2);
                bar.strip.setAttribute("aria-valuenow", shown.toFixed(1));
                bar.strip.setAttribute("aria-valuetext", this.isActive ? `${db.toFixed(1)} dB` : "not in use outside Selective");
            }
        });
    }
}

/** A horizontal peak level bar from -60 to 0 dBFS with a readout. */
export class LevelBar {
    constructor(meter) {
        this.meter = meter;
        this.fill = meter.querySelector("i");
        this.readout = meter.querySelector(".level-db");
        this.shown = 0;
    }

    show(peak) {
        this.shown = Math.max(peak, this.shown * 0.8); // a short fall-back, so a peak is seen
        const db = this.shown > 1e-6 ? 20 * Math.log10(this.shown) : -Infinity;
        this.fill.style.width = `${Math.max(0, Math.min(100, ((db + 60) / 60) * 100))}%`;
        this.fill.classList.toggle("over", db > -0.1);
        const text = Number.isFinite(db) ? `${db.toFixed(1)} dBFS` : "-inf dBFS";
        if (this.readout.textContent !== text) {
            this.readout.textContent = text;
            this.meter.dataset.db = Number.isFinite(db) ? db.toFixed(2) : "-Infinity";
            this.meter.setAttribute("aria-valuenow", Number.isFinite(db) ? Math.max(-60, db).toFixed(1) : "-60");
            this.meter.setAttribute("aria-valuetext", text);
        }
    }
}

