// Reads a WAV file's samples as libsndfile does (integers over 2^(bits - 1)), planar: 16, 24 and
// 32-bit PCM and 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE. Shared by the engine's Node.js
// test and benchmark and the web page's browser tests.

export function parseWav(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));

    if (tag(0) !== "RIFF" || tag(8) !== "WAVE")
        throw new Error("not a WAV file");

    let fmt = null;

    for (let at = 12; at + 8 <= bytes.length;) {
        const size = view.getUint32(at + 4, true);

        if (tag(at) === "fmt ") {
            const code = view.getUint16(at + 8, true);
            fmt = {
                // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format's first two bytes.
                code: code === 0xfffe ? view.getUint16(at + 8 + 24, true) : code,
                channels: view.getUint16(at + 10, true),
                sampleRate: view.getUint32(at + 12, true),
                bits: view.getUint16(at + 22, true),
            };
        } else if (tag(at) === "data") {
            if (!fmt)
                throw new Error("WAV data before its format");

            const isFloat = fmt.code === 3 && fmt.bits === 32;

            if (!isFloat && !(fmt.code === 1 && [16, 24, 32].includes(fmt.bits)))
                throw new Error(`WAV format ${fmt.code} with ${fmt.bits} bits is not read here`);

            const bytesPerSample = fmt.bits / 8;
            const available = Math.min(size, bytes.length - at - 8);
            const frames = Math.floor(available / (bytesPerSample * fmt.channels));
            const channels = Array.from({ length: fmt.channels }, () => new Float32Array(frames));
            let p = at + 8;

            for (let i = 0; i < frames; ++i)
                for (let c = 0; c < fmt.channels; ++c, p += bytesPerSample) {
                    if (isFloat)
                        channels[c][i] = view.getFloat32(p, true);
                    else if (fmt.bits === 16)
                        channels[c][i] = view.getInt16(p, true) / 32768;
                    else if (fmt.bits === 24)
                        channels[c][i] = (view.getUint8(p) | (view.getUint8(p + 1) << 8) | (view.getInt8(p + 2) << 16)) / 8388608;
                    else
                        channels[c][i] = view.getInt32(p, true) / 2147483648;
                }

            return { ...fmt, isFloat, frames, channels };
        }

        at += 8 + size + (size & 1);
    }

    throw new Error("WAV without data");
}
