// The page: loads the engine and the demo clip, plays a file through the compressor in an audio
// worklet, keeps the ten controls, the meters and the A/B, and renders whole files.

import { ID, PARAMETERS, byId, defaultSettings, format, rawValues, releaseIsInert } from "./params.js";
import { Knob } from "./knob.js";
import { BandMeters, LevelBar, NeedleMeter } from "./meters.js";
import { readCompressedHeader, readHeader, restoreIntegerGrid } from "./audiofile.js";
import { drawPlot, renderFile } from "./render.js";

const kMaxMinutes = 20; // the whole file and its render sit in memory
const kMaxUnknownBytes = 150 * 1024 * 1024; // compressed files whose length the header does not tell
const kMinRate = 8000;
const kMaxRate = 384000;
const kFallbackRate = 48000;

const $ = (id) => document.getElementById(id);
const settings = defaultSettings();
const state = { module: null, file: null, context: null, node: null, source: null, startedAt: 0, offset: 0, playing: false, renderUrl: null };

//==============================================================================
// Messages

function say(text, kind = "info") {
    const message = $("message");
    message.textContent = text;
    message.className = `message ${kind}`;
}

const minutes = (seconds) =>
    seconds >= 3600
        ? `${Math.floor(seconds / 3600)} h ${Math.floor((seconds % 3600) / 60)} min`
        : `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}`;

const kHz = (rate) => `${+(rate / 1000).toFixed(3)} kHz`;

//==============================================================================
// Controls

const knobs = {};

function setParameter(id, value) {
    settings[id] = value;
    sendParameters();
    showSettings();
}

function sendParameters() {
    state.node?.port.postMessage({ type: "parameters", raw: rawValues(settings) });
    if (state.renderUrl !== null)
        $("render-summary").dataset.stale = "true";
}

function choiceGroup(id, labels) {
    const group = document.createElement("div");
    group.className = "choice";
    group.setAttribute("role", "radiogroup");
    group.setAttribute("aria-label", byId[id].name);
    labels.forEach((label, index) => {
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = label;
        button.dataset.index = String(index);
        button.setAttribute("role", "radio");
        button.addEventListener("click", () => setParameter(id, index));
        group.append(button);
    });
    // One stop in the tab order (the chosen button); the arrow keys choose the neighbour, as in
    // any radio group.
    group.addEventListener("keydown", (e) => {
        const move = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
        if (move === undefined)
            return;
        e.preventDefault();
        const next = (settings[id] + move + labels.length) % labels.length;
        setParameter(id, next);
        group.querySelector(`[data-index="${next}"]`).focus();
    });
    return group;
}

function labelled(text, control, className) {
    const cell = document.createElement("div");
    cell.className = className;
    const label = document.createElement("span");
    label.className = "label";
    label.textContent = text;
    cell.append(label, control);
    return cell;
}

function buildControls() {
    const controls = $("controls");

    const mode = document.createElement("select");
    mode.id = "mode";
    mode.setAttribute("aria-label", "Mode");
    byId[ID.mode].choices.forEach((name, index) => mode.add(new Option(name, String(index))));
    mode.addEventListener("change", () => setParameter(ID.mode, Number(mode.value)));

    for (const p of PARAMETERS.filter((q) => !q.choices))
        knobs[p.id] = new Knob(p.id, setParameter);

    const auto = document.createElement("button");
    auto.id = "auto";
    auto.type = "button";
    auto.className = "mini";
    auto.textContent = "AUTO";
    auto.title = "Auto Release: the release follows the material";
    auto.addEventListener("click", () => setParameter(ID.autoRelease, settings[ID.autoRelease] > 0.5 ? 0 : 1));
    knobs[ID.release].element.querySelector("label").after(auto);

    controls.append(
        labelled("Mode", mode, "cell mode"),
        knobs[ID.threshold].element,
        labelled("Ratio", choiceGroup(ID.ratio, byId[ID.ratio].choices), "cell ratio"),
        knobs[ID.attack].element,
        knobs[ID.release].element,
        knobs[ID.scHpf].element,
        knobs[ID.makeup].element,
        knobs[ID.mix].element,
    );

    const toggleBypass = () => setParameter(ID.bypass, settings[ID.bypass] > 0.5 ? 0 : 1);
    $("bypass").addEventListener("click", toggleBypass);
    $("ab").addEventListener("click", toggleBypass);
    $("match").addEventListener("click", () => {
        const on = $("match").getAttribute("aria-pressed") !== "true";
        $("match").setAttribute("aria-pressed", String(on));
        state.node?.port.postMessage({ type: "match", on });
        if (!on) {
            $("match-db").textContent = "";
            delete $("match-db").dataset.db;
        }
    });
}

/** Shows the settings on every control: choices lit, AUTO greys Release, bands lit in Selective. */
function showSettings() {
    for (const [id, knob] of Object.entries(knobs))
        knob.set(settings[id], false);
    $("mode").value = String(settings[ID.mode]);
    for (const button of document.querySelectorAll(".ratio button")) {
        const chosen = Number(button.dataset.index) === settings[ID.ratio];
        button.setAttribute("aria-checked", String(chosen));
        button.tabIndex = chosen ? 0 : -1;
    }
    const auto = releaseIsInert(settings[ID.autoRelease]);
    $("auto").setAttribute("aria-pressed", String(auto));
    knobs[ID.release].enabled = !auto;
    const bypassed = settings[ID.bypass] > 0.5;
    $("bypass").setAttribute("aria-pressed", String(bypassed));
    $("ab").setAttribute("aria-pressed", String(bypassed));
    $("ab").textContent = bypassed ? "A/B: A (dry)" : "A/B: B";
    document.body.classList.toggle("bypassed", bypassed);
    bands.active = byId[ID.mode].choices[settings[ID.mode]] === "Selective";
}

//==============================================================================
// Loading files

/** Checks and decodes a file at its own sample rate; on any problem the page says why and keeps
    the file it had. */
async function loadFile(name, bytes) {
    if (bytes.byteLength === 0)
        return say(`"${name}" is empty: there is no audio in it.`, "error");

    // What the header tells is checked before decoding: a file of hours would not fit in memory.
    const header = readHeader(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 1 << 16)), bytes.byteLength);
    const compressed = header ? null : readCompressedHeader(new Uint8Array(bytes));
    const known = header ?? compressed;
    const headerProblem = known && checkShape(name, known.channels ?? 0, known.sampleRate, known.frames);
    if (headerProblem)
        return say(headerProblem, "error");
    if (!header && bytes.byteLength > kMaxUnknownBytes)
        return say(`"${name}" is ${Math.round(bytes.byteLength / 1048576)} MB; the page takes compressed files up to ${kMaxUnknownBytes / 1048576} MB (about ${kMaxMinutes} minutes).`, "error");

    say(`Decoding "${name}"…`);
    const ownRate = known?.sampleRate ?? null;
    const rate = ownRate ?? kFallbackRate;
    let audio;
    try {
        // Decoding in an offline context at the file's own rate keeps its samples as they are.
        const decoder = new OfflineAudioContext(Math.min(2, header?.channels || 2), 1, rate);
        audio = await decoder.decodeAudioData(bytes.slice(0));
    } catch {
        return say(`The browser cannot decode "${name}": it is not an audio file the browser reads, or it is damaged.`, "error");
    }

    const problem = checkShape(name, audio.numberOfChannels, audio.sampleRate, audio.length);
    if (problem)
        return say(problem, "error");
    if (audio.length === 0)
        return say(`"${name}" holds no audio samples.`, "error");
    if (header?.integerBits)
        restoreIntegerGrid(audio, header.integerBits);

    stop();
    state.file = { name, audio, header };
    state.offset = 0;
    $("file-name").textContent = name;
    $("position").max = String(audio.duration);
    $("play").disabled = false;
    $("position").disabled = false;
    $("render").disabled = false;
    clearRender();
    showTime();

    const layout = audio.numberOfChannels === 1 ? "mono" : "stereo";
    const resampled = ownRate ? "" : ` (decoded at ${kHz(rate)}: its own rate could not be read, so a render may be resampled)`;
    const high = audio.sampleRate > 96000 ? ` It plays resampled to your output's rate; Render runs at ${kHz(audio.sampleRate)}.` : "";
    // qm_render refuses a file cut short; the page takes what is there, and says so.
    const cut = header?.declaredFrames
        ? ` It is cut short: its header promises ${minutes(header.declaredFrames / header.sampleRate)}, the file holds ${minutes(audio.duration)}; the page takes what is there (qm_render refuses such a file).`
        : "";
    say(`Loaded "${name}": ${kHz(audio.sampleRate)}, ${layout}, ${minutes(audio.duration)}${resampled}.${high}${cut}`, cut ? "warning" : "ok");
}

/** The download's name: the file's name without its extension, whatever the format it came
    in, then "-compressed.wav". */
function downloadName(fileName) {
    const stem = fileName.replace(/(.)\.[A-Za-z0-9]{1,5}$/, "$1");
    return `${stem}-compressed.wav`;
}

/** Why a file of this shape cannot be used, or null. */
function checkShape(name, channels, rate, frames) {
    if (channels > 2)
        return `"${name}" has ${channels} channels; the compressor takes mono or stereo files. Mix it down to stereo first.`;
    if (rate < kMinRate || rate > kMaxRate)
        return `"${name}" is at ${kHz(rate)}; the page takes ${kHz(kMinRate)} to ${kHz(kMaxRate)}.`;
    if (frames !== null && frames / rate > kMaxMinutes * 60)
        return `"${name}" is ${minutes(frames / rate)} long; the page holds the whole file in memory and takes files up to ${kMaxMinutes} minutes.`;
    return null;
}

async function openFile(file) {
    if (!file)
        return;
    say(`Reading "${file.name}"…`);
    try {
        await loadFile(file.name, await file.arrayBuffer());
    } catch {
        say(`"${file.name}" could not be read (too large for the browser's memory, or gone).`, "error");
    }
}

//==============================================================================
// Playing

async function ensureAudio() {
    if (state.context === null) {
        state.context = new AudioContext({ latencyHint: "playback" });
        await state.context.audioWorklet.addModule("worklet.js");
        const options = (wasm) => ({ numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: { wasm, raw: rawValues(settings) } });
        let node;
        try {
            node = new AudioWorkletNode(state.context, "qm-compressor", options(state.module));
        } catch {
            node = new AudioWorkletNode(state.context, "qm-compressor", options(state.wasmBytes));
        }
        node.port.onmessage = ({ data }) => (state.meters = data);
        node.connect(state.context.destination);
        state.node = node;
        if ($("match").getAttribute("aria-pressed") === "true")
            node.port.postMessage({ type: "match", on: true });
    }
    if (state.context.state !== "running")
        await state.context.resume();
}

async function play() {
    if (!state.file)
        return;
    await ensureAudio();
    stopSource();
    const source = state.context.createBufferSource();
    source.buffer = state.file.audio;
    source.loop = $("loop").getAttribute("aria-pressed") === "true";
    source.connect(state.node);
    source.onended = () => {
        if (state.source === source) {
            state.source = null;
            state.playing = false;
            state.offset = 0;
            showTransport();
        }
    };
    const duration = state.file.audio.duration;
    const offset = state.offset >= duration ? 0 : state.offset;
    source.start(0, offset);
    state.source = source;
    state.startedAt = state.context.currentTime - offset;
    state.playing = true;
    showTransport();
}

function stopSource() {
    if (state.source) {
        const source = state.source;
        state.source = null;
        source.onended = null;
        source.stop();
        source.disconnect();
    }
}

function stop() {
    if (state.playing)
        state.offset = position();
    stopSource();
    state.playing = false;
    showTransport();
}

function position() {
    if (!state.file)
        return 0;
    if (!state.playing)
        return state.offset;
    const duration = state.file.audio.duration;
    const elapsed = state.context.currentTime - state.startedAt;
    return state.source?.loop ? elapsed % duration : Math.min(elapsed, duration);
}

function showTransport() {
    $("play").textContent = state.playing ? "Stop" : "Play";
    $("play").setAttribute("aria-pressed", String(state.playing));
}

function showTime() {
    const duration = state.file?.audio.duration ?? 0;
    const now = position();
    if (document.activeElement !== $("position"))
        $("position").value = String(now);
    $("time").textContent = `${minutes(now)} / ${minutes(duration)}`;
}

function buildTransport() {
    $("play").addEventListener("click", () =>
        state.playing ? stop() : play().catch((error) => say(`This browser cannot play through the compressor: ${error.message}`, "error")),
    );
    $("loop").addEventListener("click", () => {
        const on = $("loop").getAttribute("aria-pressed") !== "true";
        $("loop").setAttribute("aria-pressed", String(on));
        if (state.source) {
            // Looping off while past the end of a loop's first pass starts the clock afresh.
            state.offset = position();
            state.source.loop = on;
            state.startedAt = state.context.currentTime - state.offset;
        }
    });
    $("position").addEventListener("input", () => {
        state.offset = Number($("position").value);
        if (state.playing)
            play().catch((error) => say(`This browser cannot play through the compressor: ${error.message}`, "error"));
        showTime();
    });
    $("open").addEventListener("click", () => $("file").click());
    $("file").addEventListener("change", () => {
        openFile($("file").files[0]);
        $("file").value = "";
    });
    document.addEventListener("dragover", (e) => {
        e.preventDefault();
        document.body.classList.add("dropping");
    });
    document.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
    document.addEventListener("drop", (e) => {
        e.preventDefault();
        document.body.classList.remove("dropping");
        openFile(e.dataTransfer?.files[0]);
    });
}

//==============================================================================
// Rendering

function clearRender() {
    if (state.renderUrl !== null)
        URL.revokeObjectURL(state.renderUrl);
    state.renderUrl = null;
    $("download").hidden = true;
    $("plot").hidden = true;
    state.plotted = null;
    $("render-summary").textContent = "";
    delete $("render-summary").dataset.stale;
}

async function render() {
    const file = state.file;
    if (!file)
        return;
    const button = $("render");
    const progress = $("progress");
    button.disabled = true;
    progress.hidden = false;
    progress.value = 0;
    clearRender();
    const started = performance.now();
    const wavFormat = $("format").value;
    const used = { ...settings };
    try {
        const result = await renderFile(state.module, file.audio, rawValues(used), wavFormat, (done) => (progress.value = done));
        if (state.file !== file)
            return; // another file came while this one rendered
        state.renderUrl = URL.createObjectURL(result.wav);
        const download = $("download");
        download.href = state.renderUrl;
        download.download = downloadName(file.name);
        download.textContent = `Download ${wavFormat === "float" ? "32-bit float" : "24-bit"} WAV`;
        download.hidden = false;
        $("plot").hidden = false;
        drawPlot($("plot"), result.gainReduction, result.blockSeconds);
        state.plotted = result;
        let most = 0;
        for (const db of result.gainReduction)
            most = Math.max(most, db);
        // As qm_render's summary: the release reads "auto" while auto release replaces it.
        const settingsText = PARAMETERS.map((p) => `${p.id}=${p.id === ID.release && releaseIsInert(used[ID.autoRelease]) ? "auto" : format(p.id, used[p.id])}`).join(" ");
        $("render-summary").textContent =
            `Rendered ${minutes(file.audio.duration)} at ${kHz(file.audio.sampleRate)} in ${((performance.now() - started) / 1000).toFixed(1)} s: ` +
            `gain reduction up to ${most.toFixed(1)} dB, output peak ${result.peakDb.toFixed(1)} dBFS. Settings: ${settingsText}`;
        if (PARAMETERS.some((p) => used[p.id] !== settings[p.id]))
            $("render-summary").dataset.stale = "true";
    } catch (error) {
        say(`The render stopped: ${error.message}`, "error");
    } finally {
        progress.hidden = true;
        button.disabled = false;
    }
}

//==============================================================================
// Start

const needle = new NeedleMeter($("needle"), $("gain-reduction"), $("needle-meter"));
const bands = new BandMeters($("bands"));
const levels = [new LevelBar($("in-level")), new LevelBar($("out-level"))];

function frame(now) {
    const m = state.playing ? state.meters : null;
    needle.value = m ? m.gainReduction : 0;
    needle.step(now);
    bands.show(m ? m.bands : [0, 0, 0]);
    levels[0].show(m ? m.inputPeak : 0);
    levels[1].show(m ? m.outputPeak : 0);
    if (m && $("match").getAttribute("aria-pressed") === "true") {
        // While the dry signal plays, the match is held for the return to the compressed one.
        const db = `${m.matchDb >= 0 ? "+" : ""}${m.matchDb.toFixed(1)} dB`;
        const text = m.matchHeld ? `${db} (held while A plays)` : db;
        if ($("match-db").textContent !== text) {
            $("match-db").textContent = text;
            $("match-db").dataset.db = m.matchDb.toFixed(2);
        }
    }
    showTime();
    requestAnimationFrame(frame);
}

async function start() {
    // The plot is drawn for its width in pixels: a new width draws it again.
    new ResizeObserver(() => state.plotted && !$("plot").hidden && drawPlot($("plot"), state.plotted.gainReduction, state.plotted.blockSeconds)).observe($("plot"));
    buildControls();
    buildTransport();
    showSettings();
    $("render").addEventListener("click", render);
    requestAnimationFrame(frame);

    try {
        const response = await fetch("qm-engine.wasm");
        state.wasmBytes = await response.arrayBuffer();
        state.module = await WebAssembly.compile(state.wasmBytes);
    } catch {
        say("The compressor (qm-engine.wasm) could not be loaded: this browser needs WebAssembly with SIMD.", "error");
        return;
    }

    try {
        const demo = await fetch("demo-clip.wav");
        if (!demo.ok)
            throw new Error(String(demo.status));
        await loadFile("demo-clip.wav", await demo.arrayBuffer());
    } catch {
        $("file-name").textContent = "No file yet";
        say("The demo clip is missing; open or drop a file of your own.", "error");
    }
}

start();
