// qm_render: renders audio files offline through the bus compressor. See --help.

#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "qm_render/FileRender.h"
#include "qm_render/Interruption.h"
#include "qm_render/ParameterAssignment.h"
#include "qm_render/ProgressLine.h"
#include "qm_render/RenderReport.h"
#include "qm_render/RenderSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace
{
    void printLine (std::FILE* stream, const char* kind, const juce::String& message)
    {
        // Batch workers report as they finish, while others may be opening files.
        const std::lock_guard<std::mutex> lock (SoundFileReader::stderrLock());
        ProgressLine::clearForMessage();
        std::fprintf (stream, "qm_render: %s%s\n", kind, message.replaceCharacters ("\r\n", "  ").toRawUTF8());
        std::fflush (stream);
    }

    int fail (const juce::String& message)
    {
        printLine (stderr, "error: ", message);
        return 1;
    }

    void warn (const juce::String& message) { printLine (stderr, "warning: ", message); }

    void note (const juce::String& message) { printLine (stderr, "note: ", message); }

    /** --list-presets: each preset's name and character on one line, its description below. */
    juce::String describePresets()
    {
        juce::String text;

        for (const auto& preset : FactoryPresets::builtIn())
            text << preset.name << " (" << preset.character << ")\n    " << preset.description << "\n";

        return text;
    }

    juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

    juce::String level (double value, int decimals, const char* unit)
    {
        return (std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-inf")) + " " + unit;
    }

    juce::String describeSignal (const SignalSummary& s)
    {
        return "peak " + level (s.peakDb, 2, "dBFS") + ", RMS " + level (s.rmsDb, 2, "dBFS") + ", " +
               level (s.integratedLufs, 1, "LUFS") + ", LRA " + juce::String (s.rangeLu, 1) + " LU, true peak " +
               level (s.truePeakDb, 2, "dBTP");
    }

    void printSummary (const RenderSettings& settings, const RenderOutcome& o)
    {
        juce::String text;
        text << "Rendered " << o.input.getFileName() << " -> " << o.output.getFullPathName() << "\n"
             << "  Audio:          " << o.inputFormat << ", " << juce::String (o.sampleRate, 0) << " Hz, "
             << (o.numChannels == 1 ? "mono" : "stereo") << ", " << juce::String (o.durationSeconds, 3) << " s, "
             << juce::String (o.numBlocks) << " blocks of " << juce::String (o.blockSize) << ", written as "
             << o.outputFormat << "\n"
             << (o.preset.isNotEmpty() ? "  Preset:         " + o.preset + "\n" : juce::String())
             << "  Settings:       " << o.settingsText << "\n"
             << "  Input:          " << describeSignal (o.in) << "\n"
             << "  Output:         " << describeSignal (o.out) << "\n";

        if (o.clippedSamples > 0)
            text << "  Clipping:       " << juce::String (o.clippedSamples)
                 << " samples clipped at full scale, by up to " << juce::String (o.clipOvershootDb, 2)
                 << " dB; use --format float or less makeup\n";

        if (o.matchedLoudness)
        {
            const auto offset = o.out.integratedLufs - o.in.integratedLufs;
            text << "  Loudness match: makeup " << juce::String (o.makeupDb, 1) << " dB"
                 << (o.makeupClamped ? " (held at the end of its range)" : "")
                 << (std::isfinite (offset) ? ", output " + juce::String (offset, 2) + " LU from the input"
                                            : juce::String (", nothing to match: the input or output is silent"))
                 << "\n";
        }

        text << "  Gain reduction: max " << juce::String (o.maxReductionDb, 2) << " dB, average "
             << juce::String (o.averageReductionDb, 2) << " dB, above 3 dB for " << juce::String (o.secondsAbove3Db, 2)
             << " s, above 6 dB for " << juce::String (o.secondsAbove6Db, 2) << " s\n"
             << "  Time:           " << juce::String (o.totalSeconds, 3) << " s in total, "
             << juce::String (o.processingSeconds, 3) << " s processing ("
             << (o.processingSeconds > 0.0 ? juce::String (o.durationSeconds / o.processingSeconds, 1) + "x"
                                           : juce::String ("-"))
             << " real time" << (o.passes > 1 ? ", " + juce::String (o.passes) + " passes" : juce::String()) << ")\n";

        if (settings.csv != juce::File())
            text << "  Meters (CSV):   " << settings.csv.getFullPathName() << "\n";

        if (settings.png != juce::File())
            text << "  Plot (PNG):     " << settings.png.getFullPathName() << "\n";

        if (settings.report != juce::File())
            text << "  Report (JSON):  " << settings.report.getFullPathName() << "\n";

        std::fputs (text.toRawUTF8(), stdout);
    }

    /** Written through a temporary like the audio, so a reader never sees half a report. */
    juce::Result writeReport (const juce::File& file, const std::vector<RenderOutcome>& outcomes)
    {
        juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

        if (! temporary.getFile().replaceWithText (RenderReport::toJson (outcomes)) ||
            ! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write the report " + quoted (file));

        return juce::Result::ok();
    }

    RenderRequest requestFor (const RenderSettings& settings, const juce::File& input, const juce::File& output)
    {
        RenderRequest request;
        request.input = input;
        request.output = output;
        request.csv = settings.csv;
        request.png = settings.png;
        request.blockSize = settings.blockSize;
        request.format = settings.format;
        request.matchLoudness = settings.matchLoudness;
        request.pngWidth = settings.pngWidth;
        request.pngHeight = settings.pngHeight;
        request.pngRangeDb = settings.pngRangeDb;
        request.assignments = settings.parameterAssignments;
        request.preset = settings.preset;
        return request;
    }

    juce::File fileFromArgument (const juce::String& argument)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    }

    int renderOne (const RenderSettings& settings)
    {
        if (auto paths = settings.checkPaths(); paths.failed())
            return fail (paths.getErrorMessage());

        const auto request = requestFor (settings, fileFromArgument (settings.inputs[0]), settings.output);
        RenderOutcome outcome;

        {
            ProgressLine progress;
            outcome = renderFile (request, [&] (double fraction) { progress.update (fraction); });
        }

        for (const auto& text : outcome.notes)
            note (outcome.input.getFileName() + ": " + text);

        if (outcome.interrupted)
        {
            const auto signal = Interruption::signal();
            printLine (stderr,
                       "",
                       "interrupted by " + Interruption::name (signal) + ": " + outcome.input.getFileName() +
                           " was not finished; nothing was written and no temporary file is left");
            return Interruption::exitStatus (signal);
        }

        auto status = 0;

        if (settings.report != juce::File())
            if (auto written = writeReport (settings.report, {outcome}); written.failed())
                status = fail (written.getErrorMessage());

        if (! outcome.succeeded())
            return fail (outcome.input.getFileName() + ": " + outcome.error);

        for (const auto& warning : outcome.warnings)
            warn (warning);

        printSummary (settings, outcome);
        return status;
    }

    //==============================================================================
    juce::Result checkOutputFolder (const juce::File& folder)
    {
        if (! folder.exists())
            return juce::Result::fail ("output folder " + quoted (folder) + " does not exist");

        if (! folder.isDirectory())
            return juce::Result::fail ("output folder " + quoted (folder) + " is a file, not a folder");

        // Asking for permissions is not enough (root may write anywhere, a read-only mount refuses
        // everyone): try to create a file there.
        auto probe = folder.getNonexistentChildFile (".qm_render_probe", ".tmp", false);

        if (! probe.create().wasOk())
            return juce::Result::fail ("output folder " + quoted (folder) + " is not writable");

        probe.deleteFile();
        return juce::Result::ok();
    }

    /** Names every batch output and refuses the ones that would collide or replace an input. */
    std::vector<RenderOutcome> planBatch (const RenderSettings& settings, std::vector<RenderRequest>& requests)
    {
        std::vector<RenderOutcome> refused ((size_t) settings.inputs.size());
        std::map<juce::String, int> inputs, outputs; // resolved path -> how many

        for (const auto& argument : settings.inputs)
        {
            const auto input = fileFromArgument (argument);
            const auto output = settings.outDir.getChildFile (input.getFileNameWithoutExtension() + settings.suffix +
                                                              "." + settings.outFormat);
            requests.push_back (requestFor (settings, input, output));
            ++inputs[RenderSettings::resolvedPath (input)];
            ++outputs[RenderSettings::resolvedPath (output)];
        }

        for (size_t i = 0; i < requests.size(); ++i)
        {
            const auto& request = requests[i];
            auto& outcome = refused[i];
            outcome.input = request.input;
            outcome.output = request.output;
            const auto outputPath = RenderSettings::resolvedPath (request.output);

            if (inputs.count (outputPath) > 0)
                outcome.error = "its output " + quoted (request.output) +
                                " would replace an input; choose another --out-dir or a --suffix";
            else if (outputs[outputPath] > 1)
                outcome.error = "its output " + quoted (request.output) +
                                " is also another input's output; give the inputs distinct names or render them apart";
        }

        return refused;
    }

    /** The report must not replace any input or output of the batch: a forgotten name after --report
        would otherwise take the first mix. Compared like the outputs, after resolving dots and links. */
    juce::Result checkBatchReport (const RenderSettings& settings, const std::vector<RenderRequest>& requests)
    {
        const auto& report = settings.report;

        if (report == juce::File())
            return juce::Result::ok();

        if (report.isDirectory())
            return juce::Result::fail ("report " + quoted (report) + " is a folder");

        if (! report.getParentDirectory().isDirectory())
            return juce::Result::fail ("folder of the report " + quoted (report.getParentDirectory()) +
                                       " does not exist");

        const auto reportPath = RenderSettings::resolvedPath (report);

        for (const auto& request : requests)
        {
            if (RenderSettings::resolvedPath (request.input) == reportPath)
                return juce::Result::fail ("report " + quoted (report) + " is an input file; choose another name");

            if (RenderSettings::resolvedPath (request.output) == reportPath)
                return juce::Result::fail ("report " + quoted (report) + " is also the output of " +
                                           request.input.getFileName() + "; choose another name");
        }

        return juce::Result::ok();
    }

    juce::String cell (const juce::String& text, int width) { return text.paddedRight (' ', width) + " "; }

    /** The file's name, or its path from here when another input has the same name (a/mix.wav, b/mix.wav). */
    juce::StringArray tableNames (const std::vector<RenderOutcome>& outcomes)
    {
        std::map<juce::String, int> count;

        for (const auto& o : outcomes)
            ++count[o.input.getFileName()];

        juce::StringArray names;

        for (const auto& o : outcomes)
            names.add (count[o.input.getFileName()] > 1
                           ? o.input.getRelativePathFrom (juce::File::getCurrentWorkingDirectory())
                           : o.input.getFileName());

        return names;
    }

    void printTable (const std::vector<RenderOutcome>& outcomes, double seconds, int jobs)
    {
        const auto names = tableNames (outcomes);
        int nameWidth = 4;

        for (const auto& name : names)
            nameWidth = std::max (nameWidth, name.length());

        juce::String text;
        text << cell ("File", nameWidth) << cell ("Status", 7) << cell ("In LUFS", 7) << cell ("Out LUFS", 8)
             << cell ("Out dBTP", 8) << cell ("Max GR", 7) << cell ("Clipped", 7) << "Time\n";
        int failed = 0, stopped = 0;

        for (size_t i = 0; i < outcomes.size(); ++i)
        {
            const auto& o = outcomes[i];
            text << cell (names[(int) i], nameWidth);

            if (o.interrupted)
            {
                ++stopped;
                text << cell ("stopped", 7) << o.error << "\n";
                continue;
            }

            if (! o.succeeded())
            {
                ++failed;
                text << cell ("failed", 7) << o.error << "\n";
                continue;
            }

            text << cell ("ok", 7) << cell (level (o.in.integratedLufs, 1, "").trim(), 7)
                 << cell (level (o.out.integratedLufs, 1, "").trim(), 8)
                 << cell (level (o.out.truePeakDb, 1, "").trim(), 8)
                 << cell (juce::String (o.maxReductionDb, 1) + " dB", 7) << cell (juce::String (o.clippedSamples), 7)
                 << juce::String (o.totalSeconds, 2) << " s\n";
        }

        text << juce::String ((int) outcomes.size() - failed - stopped) << " of "
             << juce::String ((int) outcomes.size()) << " files rendered";

        if (failed > 0)
            text << ", " << juce::String (failed) << " failed";

        if (stopped > 0)
            text << ", " << juce::String (stopped) << " stopped";

        text << ", in " << juce::String (seconds, 2) << " s with " << juce::String (jobs)
             << (jobs == 1 ? " job\n" : " jobs\n");

        std::fputs (text.toRawUTF8(), stdout);
    }

    /** Says which files were finished before the signal, so a user knows what is there to keep. */
    int reportInterruption (const std::vector<RenderOutcome>& outcomes)
    {
        juce::StringArray finished;

        for (const auto& o : outcomes)
            if (o.succeeded())
                finished.add (o.output.getFullPathName());

        const auto signal = Interruption::signal();
        printLine (stderr,
                   "",
                   "interrupted by " + Interruption::name (signal) + ": " + juce::String (finished.size()) + " of " +
                       juce::String ((int) outcomes.size()) + " files finished" +
                       (finished.isEmpty() ? juce::String() : " (" + finished.joinIntoString (", ") + ")") +
                       "; the others were stopped, no temporary file is left and no report was written");
        return Interruption::exitStatus (signal);
    }

    int renderBatch (const RenderSettings& settings)
    {
        if (auto folder = checkOutputFolder (settings.outDir); folder.failed())
            return fail (folder.getErrorMessage());

        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        std::vector<RenderRequest> requests;
        auto outcomes = planBatch (settings, requests);

        if (auto report = checkBatchReport (settings, requests); report.failed())
            return fail (report.getErrorMessage());
        const auto count = requests.size();
        const auto jobs = (int) std::min<size_t> (
            count,
            settings.jobs > 0 ? (size_t) settings.jobs : (size_t) std::max (1u, std::thread::hardware_concurrency()));

        std::vector<std::atomic<double>> fractions (count);
        std::atomic<size_t> next{0}, finished{0};

        for (size_t i = 0; i < count; ++i)
            fractions[i] = 0.0;

        auto reportFinished = [&] (size_t i)
        {
            const auto& o = outcomes[i];

            for (const auto& text : o.notes)
                note (o.input.getFileName() + ": " + text);

            if (! o.succeeded() && ! o.interrupted)
                fail (o.input.getFileName() + ": " + o.error);

            for (const auto& warning : o.warnings)
                warn (o.input.getFileName() + ": " + warning);

            fractions[i] = 1.0;
            ++finished;
        };

        auto worker = [&]
        {
            for (auto i = next++; i < count; i = next++)
            {
                if (outcomes[i].succeeded())
                    outcomes[i] = renderFile (requests[i], [&fractions, i] (double f) { fractions[i] = f; });

                reportFinished (i);
            }
        };

        {
            std::vector<std::thread> threads;

            for (int t = 0; t < jobs; ++t)
                threads.emplace_back (worker);

            ProgressLine progress ("batch");

            while (finished.load() < count)
            {
                double sum = 0.0;

                for (const auto& fraction : fractions)
                    sum += fraction.load();

                progress.update (sum / (double) count,
                                 juce::String (finished.load()) + " of " + juce::String (count) + " files");
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }

            for (auto& thread : threads)
                thread.join();
        }

        printTable (outcomes, (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001, jobs);

        if (std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& o) { return o.interrupted; }))
            return reportInterruption (outcomes);

        auto status = 0;

        for (const auto& o : outcomes)
            if (! o.succeeded())
                status = 1;

        if (settings.report != juce::File())
            if (auto written = writeReport (settings.report, outcomes); written.failed())
                status = fail (written.getErrorMessage());

        return status;
    }
} // namespace

int main (int argc, char* argv[])
{
    // Images and fonts for the plot need JUCE's GUI subsystem; it works without a display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Interruption::install();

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

    if (settings.showVersion)
    {
        std::printf ("qm_render %s\n", QM_VERSION_STRING);
        return 0;
    }

    for (const auto& text : settings.notes)
        note (text);

    if (settings.listPresets)
    {
        std::fputs (describePresets().toRawUTF8(), stdout);
        return 0;
    }

    if (settings.preset.isNotEmpty() && FactoryPresets::find (settings.preset) == nullptr)
    {
        printLine (stderr,
                   "error: ",
                   "unknown preset '" + settings.preset + "'; the presets are: " + FactoryPresets::namesList());
        return 2;
    }

    // The settings are checked once, before any file is touched, and their warnings said once.
    {
        BusCompProcessor processor;

        if (const auto* preset = FactoryPresets::find (settings.preset))
            preset->applyTo (processor);
        juce::StringArray warnings;

        if (auto applied = ParameterAssignment::applyAll (processor.apvts, settings.parameterAssignments, warnings);
            applied.failed())
            return fail (applied.getErrorMessage());

        for (const auto& warning : warnings)
            warn (warning);

        if (settings.matchLoudness)
            for (const auto& assignment : settings.parameterAssignments)
                if (assignment.upToFirstOccurrenceOf ("=", false, false).equalsIgnoreCase ("makeup"))
                    warn (assignment + " is replaced: --match-loudness sets the makeup itself");
    }

    return settings.isBatch() ? renderBatch (settings) : renderOne (settings);
}
