/*
 * Renders one file from request to outcome. renderFile checks for an interruption, times the work
 * and turns a failed Result into the outcome's error; render does the steps in between. When
 * loudness is to be matched, render first runs measuring passes that write no file, each with a
 * fresh processor, and corrects the makeup from each result. The final pass writes the audio to a
 * temporary file, the CSV and plot get temporary files too, and all are moved to their targets at
 * the end. The outcome is filled along the way, so a failed render still reports what was learnt
 * before it stopped.
 */
#include "FileRender.h"

#include "Console.h"
#include "GainReductionPlot.h"
#include "Interruption.h"
#include "ParameterAssignment.h"
#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "RenderJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <mutex>

namespace
{
    // Offsets smaller than this many LU count as matched and end the search.
    constexpr double kMatchToleranceLu = 0.05;
    // Limits the measuring passes only; the writing pass comes on top, so a file is rendered at
    // most five times.
    constexpr int kMaxMatchPasses = 4;

    using Console::quoted;
    namespace ID = ParameterModel::ID;

    /** An output written beside its target and moved into place only once everything succeeded. */
    class PendingFile
    {
    public:
        // Only picks a hidden temporary name. juce::TemporaryFile deletes the temporary file when
        // destroyed, so a render that returns early leaves no partial output behind.
        explicit PendingFile (const juce::File& target) : temporary (target, juce::TemporaryFile::useHiddenFile) {}

        const juce::File& file() const { return temporary.getFile(); }
        const juce::File& target() const { return temporary.getTargetFile(); }

        juce::Result write (const std::function<bool (juce::OutputStream&)>& writer) const
        {
            juce::FileOutputStream stream (temporary.getFile());

            if (! stream.openedOk() || ! writer (stream))
                return juce::Result::fail ("cannot write " + quoted (target()));

            // The stream buffers its data, so a full disk may show only at the flush; the status
            // is therefore read after it.
            stream.flush();
            return stream.getStatus().wasOk() ? juce::Result::ok()
                                              : juce::Result::fail ("cannot write " + quoted (target()) + ": " +
                                                                    stream.getStatus().getErrorMessage());
        }

        // The file must be complete and closed by now. write closes its stream on return, and
        // render closes the audio writer itself.
        bool commit() const { return temporary.overwriteTargetFileWithTemporary(); }

    private:
        juce::TemporaryFile temporary;
    };

    /** JUCE's font and glyph caches are shared between threads, and renderFile may run on several. */
    std::mutex& drawingLock()
    {
        static std::mutex lock;
        return lock;
    }

    SignalSummary summarise (const SignalLevels& levels, LoudnessMeter& loudness)
    {
        SignalSummary summary;
        summary.peakDb = levels.peakDb();
        summary.rmsDb = levels.rmsDb();
        summary.integratedLufs = loudness.integratedLufs();
        summary.rangeLu = loudness.rangeLu();
        summary.truePeakDb = loudness.truePeakDb();
        return summary;
    }

    /** A processor with the request's settings, and the makeup given when matching loudness. */
    juce::Result makeProcessor (const RenderRequest& request,
                                std::unique_ptr<BusCompProcessor>& processor,
                                const float* makeupDb = nullptr)
    {
        // The order below decides which value wins: the preset first, then the request's own
        // parameters over it, and last the matched makeup over both.
        processor = std::make_unique<BusCompProcessor>();

        if (request.preset.isNotEmpty())
        {
            const auto* preset = FactoryPresets::find (request.preset);

            if (preset == nullptr)
                return juce::Result::fail ("unknown preset '" + request.preset + "'");

            preset->applyTo (*processor);
        }

        ParameterAssignment::applyAll (processor->apvts, request.parameters);

        if (makeupDb != nullptr)
            ParameterModel::setRawValue (processor->apvts, ID::makeup, *makeupDb);

        return juce::Result::ok();
    }

    juce::String formatDb (double db) { return juce::String (db, 1) + " dB"; }

    /** Renders without writing and returns the output's integrated loudness minus the input's. */
    juce::Result measureOffset (const RenderRequest& request,
                                SoundFileReader& reader,
                                float makeupDb,
                                double& offsetLu,
                                const std::function<void (juce::int64)>& progress)
    {
        // A processor of its own for each pass, so no compressor state carries over from an
        // earlier pass, and the pass starts as the final render will.
        std::unique_ptr<BusCompProcessor> processor;

        if (auto made = makeProcessor (request, processor, &makeupDb); made.failed())
            return made;

        RenderJob job (*processor, reader, request.blockSize, RenderJob::Loudness::integratedOnly);

        if (auto prepared = job.prepare(); prepared.failed())
            return prepared;

        if (auto rendered = job.run (nullptr, progress); rendered.failed())
            return rendered;

        // Positive when the output is louder: -14 LUFS out and -16 LUFS in give +2, which the
        // caller subtracts from the makeup.
        offsetLu = job.outputLoudness().integratedLufs() - job.inputLoudness().integratedLufs();
        return juce::Result::ok();
    }

    juce::Result checkInput (const juce::File& input)
    {
        // Tested first because existsAsFile is also false for a folder, which would otherwise be
        // reported as missing.
        if (input.isDirectory())
            return juce::Result::fail ("is a folder, not an audio file");

        if (! input.existsAsFile())
            return juce::Result::fail ("does not exist");

        if (! input.hasReadAccess())
            return juce::Result::fail ("cannot be read: permission denied");

        return juce::Result::ok();
    }

    juce::Result
    render (const RenderRequest& request, RenderOutcome& outcome, const std::function<void (double)>& progress)
    {
        if (auto checked = checkInput (request.input); checked.failed())
            return checked;

        juce::String error;
        auto reader = SoundFileReader::open (request.input, error);

        if (reader == nullptr)
            return juce::Result::fail (error);

        outcome.inputFormat = reader->describe();

        if (reader->note().isNotEmpty())
            outcome.notes.add (reader->note());
        outcome.numChannels = reader->numChannels();
        outcome.sampleRate = reader->sampleRate();
        // Not a number stands for an unknown duration, since zero would look like an empty file.
        outcome.durationSeconds = reader->sampleRate() > 0.0 && reader->lengthIsKnown()
                                      ? (double) reader->lengthInSamples() / reader->sampleRate()
                                      : std::numeric_limits<double>::quiet_NaN();

        if (reader->numChannels() != 1 && reader->numChannels() != 2)
            return juce::Result::fail ("input has " + juce::String (reader->numChannels()) +
                                       " channels; only mono and stereo files can be rendered");

        SoundFileWriter::Container container{};

        // Checked before any pass runs, so a wrong extension does not cost a whole render first.
        if (! SoundFileWriter::containerFor (request.output, container))
            return juce::Result::fail ("output " + quoted (request.output) + " must be a .wav, .aiff or .flac file");

        outcome.outputFormat = SoundFileWriter::describe (container, request.format);

        outcome.parameterWarnings = request.parameterWarnings;
        std::unique_ptr<BusCompProcessor> processor;

        if (auto made = makeProcessor (request, processor); made.failed())
            return made;

        auto makeup = ParameterModel::rawValue (processor->apvts, ID::makeup);
        // At least 1, as it divides the progress below; jmin there keeps the fraction within 1 if
        // more samples arrive than this length says.
        const auto length = std::max<juce::int64> (1, reader->lengthInSamples());

        // Passes so far and an estimate of those to come, so the progress never runs backwards far.
        int plannedPasses = request.matchLoudness ? 3 : 1;
        auto passProgress = [&] (juce::int64 done)
        {
            // With one pass done, the second halfway and three planned, this reports (1 + 0.5) / 3
            // = 0.5.
            if (progress != nullptr)
                progress (juce::jmin (1.0, (outcome.passes + (double) done / (double) length) / plannedPasses));
        };

        if (request.matchLoudness)
        {
            // A copy of the range, used to keep every makeup tried at a value the parameter can
            // really take.
            const auto range = processor->apvts.getParameter (ID::makeup)->getNormalisableRange();

            for (int pass = 0; pass < kMaxMatchPasses; ++pass)
            {
                double offset = 0.0;

                if (auto measured = measureOffset (request, *reader, makeup, offset, passProgress); measured.failed())
                    return measured;

                ++outcome.passes;
                // Keeps room for the writing pass: after the third measuring pass the plan grows
                // from 3 to 4.
                plannedPasses = std::max (plannedPasses, outcome.passes + 1);

                // Catches infinities as well as the NaN that comes from subtracting two readings
                // of minus infinity. No correction can be computed from these, so the makeup stays
                // as it is.
                if (! std::isfinite (offset))
                {
                    outcome.warnings.add ("--match-loudness: the input or output is too quiet to measure; makeup "
                                          "left at " +
                                          formatDb (makeup));
                    break;
                }

                if (std::abs (offset) < kMatchToleranceLu)
                    break;

                // A makeup of 2 dB with the output 1.5 LU too loud gives 0.5 dB. Each further pass
                // measures the new value, because the loudness need not follow the makeup exactly.
                const auto wanted = (double) makeup - offset;
                const auto chosen =
                    range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, wanted));
                // Compared before limiting and snapping, so rounding to a legal step does not
                // count as clamped.
                outcome.makeupClamped = wanted < range.start || wanted > range.end;

                // Limiting or snapping led back to the same value, so another pass would only
                // repeat this measurement.
                if (chosen == makeup)
                    break;

                makeup = chosen;
            }

            outcome.matchedLoudness = true;
            // Freed first, because makeProcessor builds the new processor before its assignment
            // would release the old one.
            processor.reset();

            if (auto made = makeProcessor (request, processor, &makeup); made.failed())
                return made;
        }

        // Read back from the processor that renders, so the outcome reports the values in use,
        // matched makeup included.
        outcome.makeupDb = ParameterModel::rawValue (processor->apvts, ID::makeup);
        outcome.settings = ParameterAssignment::currentSettings (*processor);

        if (const auto* preset = FactoryPresets::find (request.preset))
            outcome.preset = preset->name;

        // Only the CSV and the plot need loudness after every block; without them the job is asked
        // for the summary alone.
        const auto perBlock = request.csv != juce::File() || request.png != juce::File();
        RenderJob job (*processor,
                       *reader,
                       request.blockSize,
                       perBlock ? RenderJob::Loudness::everyBlock : RenderJob::Loudness::summary);

        if (auto prepared = job.prepare(); prepared.failed())
            return prepared;

        // Declared before the writer, so on an early return the writer is destroyed first and the
        // temporary file is deleted after it.
        PendingFile audio (request.output);
        auto writer = SoundFileWriter::create (audio.file(),
                                               request.output,
                                               container,
                                               request.format,
                                               reader->numChannels(),
                                               reader->sampleRate(),
                                               error);

        if (writer == nullptr)
            return juce::Result::fail (error);

        if (auto rendered = job.run (writer.get(), passProgress); rendered.failed())
            return rendered;

        ++outcome.passes;

        // The last data may reach the disk only on closing, so a full disk can still show up here.
        // The file also has to be closed before it is moved.
        if (! writer->close())
            return juce::Result::fail ("cannot write " + quoted (request.output) + " (disk full?)");

        const auto& meters = job.meters();
        outcome.blockSize = request.blockSize;
        outcome.numBlocks = (int) meters.getFrames().size();
        outcome.in = summarise (job.inputLevels(), job.inputLoudness());
        outcome.out = summarise (job.outputLevels(), job.outputLoudness());
        outcome.clippedSamples = writer->clippedSamples();
        outcome.clipOvershootDb = writer->largestOvershootDb();
        outcome.maxReductionDb = meters.maximumGainReductionDb();
        outcome.averageReductionDb = meters.averageGainReductionDb();
        outcome.secondsAbove3Db = meters.secondsAboveDb (3.0f, reader->sampleRate());
        outcome.secondsAbove6Db = meters.secondsAboveDb (6.0f, reader->sampleRate());
        outcome.processingSeconds = job.processingSeconds();

        if (outcome.clippedSamples > 0)
            outcome.warnings.add ("output clipped: " + juce::String (outcome.clippedSamples) +
                                  " samples were above full scale, by up to " +
                                  juce::String (outcome.clipOvershootDb, 2) + " dB; use --format float or less makeup");

        if (outcome.matchedLoudness && outcome.makeupClamped)
            outcome.warnings.add ("--match-loudness: makeup held at " + formatDb (outcome.makeupDb) +
                                  ", the end of its range; the output is " +
                                  juce::String (outcome.out.integratedLufs - outcome.in.integratedLufs, 1) +
                                  " LU from the input");

        // Held by pointer because a juce::TemporaryFile can be neither copied nor moved, which a
        // growing vector would require.
        std::vector<std::unique_ptr<PendingFile>> extras;

        if (request.csv != juce::File())
        {
            extras.push_back (std::make_unique<PendingFile> (request.csv));

            if (auto written = extras.back()->write ([&] (juce::OutputStream& s) { return meters.writeCsv (s); });
                written.failed())
                return written;
        }

        if (request.png != juce::File())
        {
            const auto selective = ParameterReading::mode (ParameterModel::rawValue (processor->apvts, ID::mode)) ==
                                   ParameterReading::Mode::selective;
            const auto title = request.input.getFileName() + ": " + ParameterAssignment::describeBriefly (*processor);
            juce::Image image;

            {
                // Held only while drawing; encoding the finished image as PNG below runs outside
                // the lock, so other workers can draw meanwhile.
                const std::lock_guard<std::mutex> lock (drawingLock());
                image = GainReductionPlot (meters, job.durationSeconds(), title, request.pngRangeDb, selective)
                            .draw (request.pngWidth, request.pngHeight);
            }

            extras.push_back (std::make_unique<PendingFile> (request.png));

            if (auto written = extras.back()->write ([&] (juce::OutputStream& s)
                                                     { return juce::PNGImageFormat().writeImageToStream (image, s); });
                written.failed())
                return written;
        }

        // A signal that came during the CSV or the plot still stops this file: finished means in place.
        if (Interruption::requested())
            return juce::Result::fail ("interrupted by " + Interruption::name (Interruption::signal()));

        // Moves start only after every file has been written and the last interruption check has
        // passed: the audio first, then the CSV, then the plot.
        if (! audio.commit())
            return juce::Result::fail ("cannot move the output into place at " + quoted (request.output));

        for (const auto& extra : extras)
            if (! extra->commit())
                return juce::Result::fail ("cannot move the output into place at " + quoted (extra->target()));

        return juce::Result::ok();
    }
} // namespace

RenderOutcome renderFile (const RenderRequest& request, const std::function<void (double)>& progress)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    RenderOutcome outcome;
    outcome.input = request.input;
    outcome.output = request.output;

    if (Interruption::requested())
    {
        outcome.error = "not started: interrupted by " + Interruption::name (Interruption::signal());
        outcome.interrupted = true;
    }
    else if (auto rendered = render (request, outcome, progress); rendered.failed())
    {
        // Line breaks become spaces, so the error fits on one line wherever it is shown.
        outcome.error = rendered.getErrorMessage().replaceCharacters ("\r\n", "  ");
        // Taken from the signal flag and not from the error text, so any failure after a signal
        // counts as interrupted.
        outcome.interrupted = Interruption::requested();
    }

    // Set on every path, failures included, and covers the measuring passes and the extra files as
    // well as the audio.
    outcome.totalSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001;
    return outcome;
}
