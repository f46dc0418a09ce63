// What the page needs to know about a file before decoding it (sample rate, channels, length,
// read from a WAV or FLAC header, an Ogg, MP3 or MP4/AAC stream), and the WAV writer of the
// render's download.

/** The header facts of a WAV (RIFF, RF64, WAVE_FORMAT_EXTENSIBLE) or FLAC file, or null for any
    other format; `frames` is null when the header does not tell. A WAV whose data chunk claims
    more than the file holds also has `declaredFrames`, the length its header promises.
    `bytes` may be the file's start only; `fileBytes` is the whole file's size. */
export function readHeader(bytes, fileBytes = bytes.length) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => (at + 4 <= view.byteLength ? String.fromCharCode(...bytes.subarray(at, at + 4)) : "");

    if ((tag(0) === "RIFF" || tag(0) === "RF64") && tag(8) === "WAVE")
        return readWave(view, tag, fileBytes);

    if (tag(0) === "fLaC" && view.byteLength >= 42) {
        // STREAMINFO is always the first metadata block: 20 bits of rate, 3 of channels - 1,
        // 5 of bits - 1 and 36 of total samples (0 when unknown).
        const rate = (view.getUint16(18) << 4) | (view.getUint8(20) >> 4);
        const channels = ((view.getUint8(20) >> 1) & 7) + 1;
        const bits = (((view.getUint8(20) & 1) << 4) | (view.getUint8(21) >> 4)) + 1;
        const frames = (view.getUint8(21) & 0x0f) * 2 ** 32 + view.getUint32(22);
        return { format: "FLAC", sampleRate: rate, channels, integerBits: bits, frames: frames > 0 ? frames : null };
    }
    return null;
}

/** The sample rate and, roughly, the length of an MP4 (AAC), ADTS (AAC), Ogg (Vorbis, Opus) or
    MP3 file, for the checks before decoding; null for other formats. The length of an Ogg stream is the position
    its last page names; an MP3's is the size over the first frame's bit rate. */
export function readCompressedHeader(bytes) {
    const text = (at, n) => String.fromCharCode(...bytes.subarray(at, at + n));
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

    const mp4 = readMp4(bytes);
    if (mp4)
        return mp4;

    if (text(0, 4) === "OggS" && bytes.length >= 44) {
        const vorbis = text(28, 7) === "\x01vorbis";
        const opus = text(28, 8) === "OpusHead";
        if (!vorbis && !opus)
            return null;
        const sampleRate = vorbis ? view.getUint32(40, true) : 48000; // Opus always decodes at 48 kHz
        const channels = vorbis ? bytes[39] : bytes[37];
        let frames = null;
        for (let at = bytes.length - 27; at >= Math.max(0, bytes.length - 65536); --at)
            if (bytes[at] === 0x4f && text(at, 4) === "OggS") {
                frames = view.getUint32(at + 6, true) + view.getUint32(at + 10, true) * 2 ** 32;
                break;
            }
        return { format: "Ogg", sampleRate, channels, frames };
    }

    // AAC in ADTS (.aac): a 12-bit sync of ones and layer 0, then the profile, a rate index and
    // the channels; the length is not told.
    if (bytes.length >= 7 && bytes[0] === 0xff && (bytes[1] & 0xf6) === 0xf0) {
        const rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
        const sampleRate = rates[(bytes[2] >> 2) & 0x0f];
        const channels = ((bytes[2] & 1) << 2) | (bytes[3] >> 6);
        if (sampleRate)
            return { format: "AAC", sampleRate, channels, frames: null };
    }

    let at = 0;
    if (text(0, 3) === "ID3" && bytes.length > 10)
        at = 10 + ((bytes[6] & 0x7f) << 21) + ((bytes[7] & 0x7f) << 14) + ((bytes[8] & 0x7f) << 7) + (bytes[9] & 0x7f);
    // Two frame headers in a row, so a stray pair of bytes in another format does not count.
    for (const end = Math.min(bytes.length - 4, at + 4096); at < end; ++at) {
        if (bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0)
            continue;
        const version = (bytes[at + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const layer = (bytes[at + 1] >> 1) & 3; // 1: Layer III
        const rateIndex = (bytes[at + 2] >> 2) & 3;
        const bitRateIndex = bytes[at + 2] >> 4;
        if (version === 1 || layer !== 1 || rateIndex === 3 || bitRateIndex === 0 || bitRateIndex === 15)
            continue;
        const base = [44100, 48000, 32000][rateIndex];
        const sampleRate = version === 3 ? base : version === 2 ? base / 2 : base / 4;
        const kbps = (version === 3 ? [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320] : [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160])[bitRateIndex];
        const frameBytes = Math.floor(((version === 3 ? 144 : 72) * kbps * 1000) / sampleRate) + ((bytes[at + 2] >> 1) & 1);
        const next = at + frameBytes;
        if (next + 1 >= bytes.length || bytes[next] !== 0xff || (bytes[next + 1] & 0xe0) !== 0xe0)
            continue;
        const channels = bytes[at + 3] >> 6 === 3 ? 1 : 2;
        return { format: "MP3", sampleRate, channels, frames: Math.round((((bytes.length - at) * 8) / (kbps * 1000)) * sampleRate) };
    }
    return null;
}

/** The sound track of an MP4 (.m4a, .mp4, AAC or ALAC): its sample rate from the media header's
    time scale (the sample entry's 16-bit rate field as a fallback), its channels and its length;
    null when the file is not an MP4 with a sound track. The boxes may come in any order, the
    movie box after the media data included. */
export function readMp4(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const type = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
    if (bytes.length < 16 || type(4) !== "ftyp")
        return null;

    /** The child boxes between `from` and `to` as { type, body, end }. */
    function* boxes(from, to) {
        for (let at = from; at + 8 <= to; ) {
            let size = view.getUint32(at);
            let body = at + 8;
            if (size === 1 && at + 16 <= to) {
                size = view.getUint32(at + 8) * 2 ** 32 + view.getUint32(at + 12);
                body = at + 16;
            } else if (size === 0) {
                size = to - at;
            }
            if (size < body - at)
                return;
            const end = Math.min(to, at + size);
            yield { type: type(at + 4), body, end };
            at = at + size;
        }
    }
    const child = (box, name) => box && [...boxes(box.body, box.end)].find((b) => b.type === name);

    const moov = [...boxes(0, bytes.length)].find((b) => b.type === "moov");
    for (const trak of moov ? boxes(moov.body, moov.end) : []) {
        if (trak.type !== "trak")
            continue;
        const mdia = child(trak, "mdia");
        const hdlr = child(mdia, "hdlr");
        const mdhd = child(mdia, "mdhd");
        if (!hdlr || !mdhd || hdlr.body + 12 > hdlr.end || type(hdlr.body + 8) !== "soun")
            continue;
        const v1 = bytes[mdhd.body] === 1;
        const at = mdhd.body + (v1 ? 20 : 12);
        if (at + (v1 ? 12 : 8) > mdhd.end)
            return null;
        const timeScale = view.getUint32(at);
        const duration = v1 ? view.getUint32(at + 4) * 2 ** 32 + view.getUint32(at + 8) : view.getUint32(at + 4);

        // stsd: version and flags, entry count, then the first sample entry (mp4a, alac, ...):
        // 8 bytes of box header, 16 reserved, channel count, sample size, 4 more, rate as 16.16.
        const stsd = child(child(child(mdia, "minf"), "stbl"), "stsd");
        const entry = stsd && stsd.body + 8 + 36 <= stsd.end ? stsd.body + 8 : null;
        const channels = entry !== null ? view.getUint16(entry + 24) : 0;
        const entryRate = entry !== null ? view.getUint16(entry + 32) : 0;

        const usable = (rate) => rate >= 8000 && rate <= 384000;
        const sampleRate = usable(timeScale) ? timeScale : entryRate;
        if (!usable(sampleRate))
            return null;
        const frames = usable(timeScale) && duration > 0 && duration < 0xffffffff ? duration : null;
        return { format: "MP4", sampleRate, channels, frames };
    }
    return null;
}

function readWave(view, tag, fileBytes) {
    const header = { format: "WAV", sampleRate: 0, channels: 0, integerBits: null, frames: null };
    let dataSize64 = null;
    let blockAlign = 0;

    for (let at = 12; at + 8 <= view.byteLength; ) {
        const id = tag(at);
        const size = view.getUint32(at + 4, true);

        if (id === "ds64" && at + 24 <= view.byteLength)
            dataSize64 = view.getUint32(at + 16, true) + view.getUint32(at + 20, true) * 2 ** 32;
        else if (id === "fmt " && at + 24 <= view.byteLength) {
            header.channels = view.getUint16(at + 10, true);
            header.sampleRate = view.getUint32(at + 12, true);
            blockAlign = view.getUint16(at + 20, true);
            const code = view.getUint16(at + 8, true);
            const extensiblePcm = code === 0xfffe && at + 34 <= view.byteLength && view.getUint16(at + 32, true) === 1;
            if (code === 1 || extensiblePcm)
                header.integerBits = view.getUint16(at + 22, true);
        } else if (id === "data") {
            const declared = size === 0xffffffff && dataSize64 !== null ? dataSize64 : size;
            // A header may claim more than the file holds; the decoder reads what is there. A
            // streaming writer leaves 0 or 0xFFFFFFFF, which promises nothing.
            const present = Math.max(0, Math.min(declared, fileBytes - (at + 8)));
            header.frames = blockAlign > 0 ? Math.floor(present / blockAlign) : null;
            const streamed = declared === 0 || declared === 0xffffffff;
            if (!streamed && declared > present && blockAlign > 0)
                header.declaredFrames = Math.floor(declared / blockAlign);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return header.sampleRate > 0 ? header : null;
}

/** Puts integer samples back on the grid qm_render reads them on (integer / 2^(bits-1)). The
    browser's decoder scales 8- and 16-bit samples asymmetrically (positive ones by 1/32767), which
    would make every positive sample of a 16-bit file differ; wider ones it scales by a power of
    two, where rounding to the grid changes nothing it should not. */
export function restoreIntegerGrid(audio, bits) {
    if (!(bits >= 8 && bits <= 24))
        return;
    const scale = 2 ** (bits - 1);
    const positiveScale = bits <= 16 ? scale - 1 : scale;
    for (let c = 0; c < audio.numberOfChannels; ++c) {
        const samples = audio.getChannelData(c);
        for (let i = 0; i < samples.length; ++i) {
            const v = samples[i];
            samples[i] = Math.round(v * (v > 0 ? positiveScale : scale)) / scale;
        }
    }
}

/** A WAV file of planar float channels, as 24-bit integers or 32-bit floats, written block by
    block so the whole output never has to sit in memory twice. */
export class WavWriter {
    constructor(sampleRate, numChannels, numFrames, format) {
        this.float = format === "float";
        this.channels = numChannels;
        const bytesPerSample = this.float ? 4 : 3;
        const dataBytes = numFrames * numChannels * bytesPerSample;
        this.bytes = new Uint8Array(44 + dataBytes + (dataBytes & 1));
        this.view = new DataView(this.bytes.buffer);
        this.at = 44;

        const v = this.view;
        const text = (at, s) => [...s].forEach((ch, i) => v.setUint8(at + i, ch.charCodeAt(0)));
        text(0, "RIFF");
        v.setUint32(4, this.bytes.length - 8, true);
        text(8, "WAVE");
        text(12, "fmt ");
        v.setUint32(16, 16, true);
        v.setUint16(20, this.float ? 3 : 1, true);
        v.setUint16(22, numChannels, true);
        v.setUint32(24, sampleRate, true);
        v.setUint32(28, sampleRate * numChannels * bytesPerSample, true);
        v.setUint16(32, numChannels * bytesPerSample, true);
        v.setUint16(34, bytesPerSample * 8, true);
        text(36, "data");
        v.setUint32(40, dataBytes, true);
    }

    /** Appends `n` frames from planar channel arrays; 24-bit samples are rounded and clipped. */
    write(channels, n) {
        const v = this.view;
        let at = this.at;
        for (let i = 0; i < n; ++i) {
            for (let c = 0; c < this.channels; ++c) {
                const x = channels[c][i];
                if (this.float) {
                    v.setFloat32(at, x, true);
                    at += 4;
                } else {
                    const scaled = x * 8388608; // rounded half away from zero, as the renderer rounds
                    const q = Math.max(-8388608, Math.min(8388607, Math.sign(scaled) * Math.round(Math.abs(scaled))));
                    v.setUint8(at, q & 0xff);
                    v.setUint8(at + 1, (q >> 8) & 0xff);
                    v.setUint8(at + 2, (q >> 16) & 0xff);
                    at += 3;
                }
            }
        }
        this.at = at;
    }

    blob() {
        return new Blob([this.bytes], { type: "audio/wav" });
    }
}
