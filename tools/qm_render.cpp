// qm_render: renders an audio file offline through the bus compressor. See --help.

#include "Processor/BusCompProcessor.h"
#include "qm_render/GainReductionPlot.h"
#include "qm_render/ParameterAssignment.h"
#include "qm_render/ProgressLine.h"
#include "qm_render/RenderJob.h"
#include "qm_render/RenderSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
    int fail (const juce::String& message)
    {
        std::fprintf (stderr, "qm_render: error: %s\n", message.replaceCharacters ("\r\n", "  ").toRawUTF8());
        return 1;
    }

    juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

    /** An output written beside its target and moved into place only once everything succeeded. */
    class PendingFile
    {
    public:
        explicit PendingFile (const juce::File& target) : temporary (target, juce::TemporaryFile::useHiddenFile) {}

        std::unique_ptr<juce::FileOutputStream> openStream() const
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
            return stream->openedOk() ? std::move (stream) : nullptr;
        }

        juce::Result write (const std::function<bool (juce::OutputStream&)>& writer) const
        {
            auto stream = openStream();

            if (stream == nullptr || ! writer (*stream))
                return juce::Result::fail ("cannot write " + quoted (temporary.getTargetFile()));

            stream->flush();
            return stream->getStatus();
        }

        bool commit() const { return temporary.overwriteTargetFileWithTemporary(); }

        const juce::File& target() const { return temporary.getTargetFile(); }

    private:
        juce::TemporaryFile temporary;
    };

    std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const PendingFile& file,
                                                              const juce::AudioFormatReader& reader,
                                                              RenderSettings::SampleFormat format)
    {
        auto stream = file.openStream();

        if (stream == nullptr)
            return nullptr;

        const auto bits = format == RenderSettings::SampleFormat::float32 ? 32 : 24;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));

        if (writer != nullptr)
            stream.release(); // the writer owns it now

        return writer;
    }

    void printSummary (const RenderSettings& settings,
                       const RenderJob& job,
                       const juce::AudioFormatReader& reader,
                       BusCompProcessor& processor,
                       double totalSeconds)
    {
        const auto duration = job.durationSeconds();
        const auto processing = job.processingSeconds();
        const auto& meters = job.meters();

        juce::String text;
        text << "Rendered " << settings.input.getFileName() << " -> " << settings.output.getFullPathName() << "\n"
             << "  Audio:          " << juce::String (reader.sampleRate, 0) << " Hz, "
             << (reader.numChannels == 1 ? "mono" : "stereo") << ", " << juce::String (duration, 3) << " s, "
             << juce::String (meters.getFrames().size()) << " blocks of " << settings.blockSize << ", written as "
             << (settings.format == RenderSettings::SampleFormat::float32 ? "32-bit float" : "24-bit") << " WAV\n"
             << "  Settings:       " << ParameterAssignment::describeCurrent (processor) << "\n"
             << "  Input:          peak " << SignalLevels::format (job.inputLevels().peakDb()) << ", RMS "
             << SignalLevels::format (job.inputLevels().rmsDb()) << "\n"
             << "  Output:         peak " << SignalLevels::format (job.outputLevels().peakDb()) << ", RMS "
             << SignalLevels::format (job.outputLevels().rmsDb()) << "\n"
             << "  Gain reduction: max " << juce::String (meters.maximumGainReductionDb(), 2) << " dB, average "
             << juce::String (meters.averageGainReductionDb(), 2) << " dB\n"
             << "  Time:           " << juce::String (totalSeconds, 3) << " s in total, "
             << juce::String (processing, 3) << " s processing ("
             << (processing > 0.0 ? juce::String (duration / processing, 1) + "x" : juce::String ("-"))
             << " real time)\n";

        if (settings.csv != juce::File())
            text << "  Meters (CSV):   " << settings.csv.getFullPathName() << "\n";

        if (settings.png != juce::File())
            text << "  Plot (PNG):     " << settings.png.getFullPathName() << "\n";

        std::fputs (text.toRawUTF8(), stdout);
    }

    int render (const RenderSettings& settings)
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();

        if (auto paths = settings.checkPaths(); paths.failed())
            return fail (paths.getErrorMessage());

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        if (! settings.input.hasReadAccess())
            return fail ("cannot read " + quoted (settings.input) + ": permission denied");

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (settings.input));

        if (reader == nullptr)
            return fail ("cannot read " + quoted (settings.input) + ": not a WAV or AIFF file, or damaged");

        BusCompProcessor processor;

        for (const auto& assignment : settings.parameterAssignments)
            if (auto applied = ParameterAssignment::apply (processor.apvts, assignment); applied.failed())
                return fail (applied.getErrorMessage());

        RenderJob job (processor, *reader, settings.blockSize);

        if (auto prepared = job.prepare(); prepared.failed())
            return fail (prepared.getErrorMessage());

        PendingFile wav (settings.output);
        auto writer = createWavWriter (wav, *reader, settings.format);

        if (writer == nullptr)
            return fail ("cannot write " + quoted (settings.output));

        {
            ProgressLine progress (reader->lengthInSamples);

            if (auto rendered = job.run (*writer, [&] (juce::int64 done) { progress.update (done); });
                rendered.failed())
                return fail (rendered.getErrorMessage());
        }

        if (! writer->flush())
            return fail ("cannot write " + quoted (settings.output));

        writer.reset(); // finishes the header and closes the file

        std::vector<std::unique_ptr<PendingFile>> extras;

        if (settings.csv != juce::File())
        {
            extras.push_back (std::make_unique<PendingFile> (settings.csv));

            if (auto written = extras.back()->write ([&] (juce::OutputStream& s) { return job.meters().writeCsv (s); });
                written.failed())
                return fail (written.getErrorMessage());
        }

        if (settings.png != juce::File())
        {
            const auto title = "Gain reduction: " + settings.input.getFileName() + ", " +
                               processor.apvts.getParameter ("mode")->getCurrentValueAsText();
            const auto image = GainReductionPlot (job.meters(), job.durationSeconds(), title)
                                   .draw (settings.pngWidth, settings.pngHeight);
            extras.push_back (std::make_unique<PendingFile> (settings.png));

            if (auto written = extras.back()->write ([&] (juce::OutputStream& s)
                                                     { return juce::PNGImageFormat().writeImageToStream (image, s); });
                written.failed())
                return fail (written.getErrorMessage());
        }

        if (! wav.commit())
            return fail ("cannot move the output into place at " + quoted (settings.output));

        for (const auto& extra : extras)
            if (! extra->commit())
                return fail ("cannot move the output into place at " + quoted (extra->target()));

        printSummary (settings, job, *reader, processor, (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001);
        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    // Images and fonts for the plot need JUCE's GUI subsystem; it works without a display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderSettings settings;

    if (auto parsed = RenderSettings::parse (args, settings); parsed.failed())
        return fail (parsed.getErrorMessage());

    if (settings.showHelp)
    {
        BusCompProcessor processor;
        std::fputs ((RenderSettings::usage() + "\nParameters (id, name, values, default):\n" +
                     ParameterAssignment::describeAccepted (processor))
                        .toRawUTF8(),
                    stdout);
        return 0;
    }

    return render (settings);
}
