// qm_democlip: synthesises the demo clip, a few bars of drums and bass for trying the compressor.
// Everything is computed from fixed seeds, so every run writes the same file.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr double kTempo = 120.0;
    constexpr int kBars = 3;
    constexpr int kStepsPerBar = 16;
    // A sixteenth note: 60 / 120 / 4 = 0.125 s, which is 6000 samples at 48 kHz.
    constexpr double kStepSeconds = 60.0 / kTempo / 4.0;
    constexpr double kPeakDb = -1.0;
    constexpr double kTwoPi = 6.283185307179586;

    /** xorshift32: small, fast, and the same on every platform. */
    class Noise
    {
    public:
        explicit Noise (juce::uint32 seed) : state (seed) {}

        // Steps the generator and maps its 32 bits to just inside -1 to 1. The seed must not be
        // zero: xorshift turns zero into zero, so the output would stay at -1.
        double next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return (double) state / 2147483648.0 - 1.0;
        }

    private:
        juce::uint32 state;
    };

    struct Stereo
    {
        std::vector<double> left, right;

        explicit Stereo (size_t length) : left (length), right (length) {}

        /** Adds a mono sound at a position, with a constant-power pan from -1 (left) to 1. */
        void add (const std::vector<double>& sound, size_t start, double gain, double pan)
        {
            // Pan -1 to 1 becomes an angle from 0 to a quarter turn. The factor sqrt (2) below
            // gives a centred sound plain gain on both sides; at pan -1 the left gets 1.41 times
            // the gain and the right none.
            const auto angle = (pan + 1.0) * kTwoPi / 8.0;
            const auto gainLeft = gain * std::cos (angle) * std::sqrt (2.0);
            const auto gainRight = gain * std::sin (angle) * std::sqrt (2.0);

            // A tail that runs past the end of the mix is cut off. The last open hat starts at
            // sample 276000 and lasts 25920, but the mix ends at 288000.
            for (size_t i = 0; i < sound.size() && start + i < left.size(); ++i)
            {
                left[start + i] += gainLeft * sound[i];
                right[start + i] += gainRight * sound[i];
            }
        }
    };

    size_t samplesFor (double seconds) { return (size_t) std::lround (seconds * kSampleRate); }

    /** A pitch falling from a click to a low thump, lightly saturated. */
    std::vector<double> kick (Noise& noise)
    {
        std::vector<double> out (samplesFor (0.45));
        double phase = 0.0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / kSampleRate;
            // The phase is summed sample by sample because the frequency moves, from 158 Hz
            // towards 48 Hz. Multiplying the current frequency by t would bend the pitch wrongly.
            phase += kTwoPi * (48.0 + 110.0 * std::exp (-t / 0.035)) / kSampleRate;
            const auto body = std::sin (phase) * std::exp (-t / 0.28);
            // Noise is drawn during the first 3 ms alone, so a longer click would also change the
            // noise of the kicks that follow.
            const auto click = t < 0.003 ? noise.next() * (1.0 - t / 0.003) * 0.5 : 0.0;
            out[i] = std::tanh (1.6 * (body + click));
        }

        return out;
    }

    /** A short tone for the shell and band-limited noise for the wires. */
    std::vector<double> snare (Noise& noise)
    {
        std::vector<double> out (samplesFor (0.3));
        double low = 0.0, high = 0.0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / kSampleRate;
            const auto white = noise.next();
            low += 0.35 * (white - low);  // gentle low-pass
            const auto band = low - high; // minus its own lower part: a broad band, about 0.4 to 3 kHz
            // Updated after band is taken, so band compares the new low with the slower filter's
            // previous value.
            high += 0.05 * (low - high);
            const auto shell = std::sin (kTwoPi * 185.0 * t) * std::exp (-t / 0.05);
            out[i] = 0.55 * shell + 1.2 * band * std::exp (-t / 0.11);
        }

        return out;
    }

    /** High-passed noise; the open hat rings longer. */
    std::vector<double> hat (Noise& noise, double decaySeconds)
    {
        // Six decay times bring the envelope down to exp (-6), about 0.0025, so the sound can stop
        // there without a click. A decay of 0.018 s gives 5184 samples.
        std::vector<double> out (samplesFor (decaySeconds * 6.0));
        double previous = 0.0, lowPart = 0.0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / kSampleRate;
            const auto white = noise.next();
            const auto difference = white - previous; // first difference: tilts the noise up
            previous = white;
            lowPart += 0.6 * (difference - lowPart);
            out[i] = (difference - lowPart) * std::exp (-t / decaySeconds);
        }

        return out;
    }

    /** A saw through a closing low-pass, with a sine an octave below for weight. */
    std::vector<double> bassNote (int midiNote, double seconds)
    {
        // Equal temperament from A4 = note 69: note 28 gives 440 * 2^(-41 / 12), about 41.2 Hz.
        // Dividing by 12.0 keeps the fraction that integer division would drop.
        const auto frequency = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
        std::vector<double> out (samplesFor (seconds));
        double lowPassed = 0.0;

        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto t = (double) i / kSampleRate;
            const auto saw = 2.0 * std::fmod (frequency * t, 1.0) - 1.0;
            const auto cutoff = 180.0 + 1400.0 * std::exp (-t / 0.07);
            // The one-pole coefficient is worked out anew for each sample as the cutoff falls from
            // 1580 Hz towards 180 Hz, which takes it from about 0.19 down to 0.02.
            lowPassed += (1.0 - std::exp (-kTwoPi * cutoff / kSampleRate)) * (saw - lowPassed);
            const auto sub = std::sin (kTwoPi * frequency * 0.5 * t);
            // A 4 ms rise and a 10 ms fall to the end of the note keep its edges from clicking.
            const auto envelope = std::min (1.0, t / 0.004) * std::min (1.0, (seconds - t) / 0.01);
            out[i] = (0.7 * lowPassed + 0.6 * sub) * envelope;
        }

        return out;
    }

    // Walks the grid one sixteenth at a time and adds each hit or note to the mix at its start.
    // Sounds may overlap, so the sum can exceed full scale until normalise() scales it.
    Stereo synthesise()
    {
        const auto stepSamples = kStepSeconds * kSampleRate;
        const auto length = samplesFor (kBars * kStepsPerBar * kStepSeconds);
        Stereo mix (length);
        // Each drum has its own generator, passed by reference, so repeated hits differ and an
        // edit to one drum's pattern leaves the noise of the others as it was.
        Noise kickNoise (0x1234567u), snareNoise (0x2468ACEu), hatNoise (0x13579BDu);

        // One character per sixteenth; the third bar varies the kick.
        const char* kickPattern[kBars] = {"x.......x.x.....", "x.......x.....x.", "x..x....x.x...x."};
        const char* snarePattern = "....x.......x..x";
        const char* hatPattern = "c.c.c.c.c.c.c.o.";

        // Bass: MIDI note per sixteenth ('-' holds, '.' rests), a riff around E1.
        const int riff[kBars][kStepsPerBar] = {
            {28, -1, -2, 28, -1, -2, 31, -1, 28, -1, -2, 33, -1, 35, -1, -2},
            {28, -1, -2, 28, -1, -2, 31, -1, 28, -1, 40, -1, 38, -1, 35, -1},
            {26, -1, -2, 26, -1, -2, 29, -1, 26, -1, -2, 31, -1, 33, 35, -1},
        };

        for (int bar = 0; bar < kBars; ++bar)
        {
            for (int step = 0; step < kStepsPerBar; ++step)
            {
                const auto index = bar * kStepsPerBar + step;
                // Rounded from the whole index rather than summed step by step, so a tempo with a
                // fractional step length would not drift. Bar 1, step 4 is index 20, sample
                // 120000.
                const auto start = (size_t) std::lround (index * stepSamples);

                if (kickPattern[bar][step] == 'x')
                    mix.add (kick (kickNoise), start, 0.95, 0.0);

                if (snarePattern[step] == 'x')
                    mix.add (snare (snareNoise), start, step == 15 ? 0.35 : 0.7, 0.05);

                if (hatPattern[step] != '.')
                    mix.add (hat (hatNoise, hatPattern[step] == 'o' ? 0.09 : 0.018), start, 0.3, 0.35);
                else
                    mix.add (hat (hatNoise, 0.01), start, 0.12, -0.4); // quiet off-beat ticks on the left

                if (const auto note = riff[bar][step]; note > 0)
                {
                    // Counts the -1 entries after the note; a rest (-2), a new note or the end of
                    // the bar stops the count, so a note never holds into the next bar. For 28,
                    // -1, -2 it is 2, and the note lasts 2 * 0.125 * 0.95 = 0.2375 s, leaving a
                    // small gap.
                    int held = 1;

                    while (step + held < kStepsPerBar && riff[bar][step + held] == -1)
                        ++held;

                    mix.add (bassNote (note, held * kStepSeconds * 0.95), start, 0.5, 0.0);
                }
            }
        }

        return mix;
    }

    // Finds one peak over both channels and scales both by the same gain, which keeps the stereo
    // balance. The mix must hold some sound, since the gain is divided by the peak.
    void normalise (Stereo& mix)
    {
        double peak = 0.0;

        for (const auto* channel : {&mix.left, &mix.right})
            for (auto x : *channel)
                peak = std::max (peak, std::abs (x));

        // -1 dB is a factor of about 0.891. The fade over the last 2400 samples can only lower a
        // sample, so none ends up above that level.
        const auto gain = std::pow (10.0, kPeakDb / 20.0) / peak;
        const auto fade = samplesFor (0.05);

        for (auto* channel : {&mix.left, &mix.right})
            for (size_t i = 0; i < channel->size(); ++i)
                (*channel)[i] *= gain * std::min (1.0, (double) (channel->size() - i) / (double) fade);
    }
} // namespace

int main (int argc, char* argv[])
{
    // An argument that starts with a dash is taken as an option, so a file with such a name needs
    // a path in front, as in ./-a.wav. Asking for help exits with 0, other misuse with 1.
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::fprintf (stderr,
                      "Usage: qm_democlip OUTPUT.wav\nWrites %d bars of drums and bass at %g kHz, 24-bit stereo.\n",
                      kBars,
                      kSampleRate / 1000.0);
        return argc == 2 && (juce::String (argv[1]) == "-h" || juce::String (argv[1]) == "--help") ? 0 : 1;
    }

    auto mix = synthesise();
    normalise (mix);

    juce::AudioBuffer<float> buffer (2, (int) mix.left.size());

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, (float) mix.left[(size_t) i]);
        buffer.setSample (1, i, (float) mix.right[(size_t) i]);
    }

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    // The audio goes to a temporary file first, so a failed run leaves an existing target
    // untouched. It is declared before the stream and writer so that they are destroyed, and the
    // file closed, before it is deleted.
    juce::TemporaryFile temporary (target);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (! stream->openedOk())
    {
        std::fprintf (stderr, "qm_democlip: error: cannot write '%s'\n", target.getFullPathName().toRawUTF8());
        return 1;
    }

    // The writer takes over the stream only if it is created; until the release below, the
    // unique_ptr still frees it on failure.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), kSampleRate, 2, 24, {}, 0));

    if (writer == nullptr)
        return 1;

    stream.release(); // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return 1;

    // Destroying the writer completes the WAV header and closes the file, which must happen before
    // the file is moved over the target.
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
    {
        std::fprintf (stderr, "qm_democlip: error: cannot write '%s'\n", target.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("Wrote %s: %.2f s, 48 kHz stereo, 24-bit, peak %.1f dBFS\n",
                 target.getFullPathName().toRawUTF8(),
                 buffer.getNumSamples() / kSampleRate,
                 kPeakDb);
    return 0;
}
