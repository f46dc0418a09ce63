/*
 * Turns RenderOutcome records into text: JSON for programs, a summary for one file and a table for
 * a batch. Nothing is measured here; the figures are rounded, given units and laid out, with one
 * set of helpers for JSON values and another for console text. Silence has no finite level, so the
 * JSON shows null where the console shows -inf. For JSON, fileEntry() builds one object per
 * outcome, toJson() wraps them and write() puts the text on disk through a temporary file.
 */
#include "RenderReport.h"

#include "Console.h"

#include <cmath>

namespace
{
    constexpr int kMostDecimals = 6; // the finest figure in the report: a duration in seconds

    /** JSON has no infinity: silence is null. */
    juce::var number (double value, int decimals = 2)
    {
        // toJson() prints at most kMostDecimals places, so a finer figure would be cut there;
        // raise the constant before asking for more.
        jassert (decimals <= kMostDecimals);

        // An empty var is written as null. This catches NaN as well as the infinities.
        if (! std::isfinite (value))
            return {};

        // With two decimals, -13.2149 is scaled to -1321.49, rounded to -1321 and returned as
        // -13.21.
        const auto scale = std::pow (10.0, decimals);
        return std::round (value * scale) / scale;
    }

    juce::String level (double value, int decimals, const char* unit)
    {
        // The space before the unit is there even when the unit is empty, which is why table()
        // trims the result.
        return (std::isfinite (value) ? juce::String (value, decimals) : juce::String ("-inf")) + " " + unit;
    }

    juce::String describeSignal (const SignalSummary& s)
    {
        return "peak " + level (s.peakDb, 2, "dBFS") + ", RMS " + level (s.rmsDb, 2, "dBFS") + ", " +
               level (s.integratedLufs, 1, "LUFS") + ", LRA " + juce::String (s.rangeLu, 1) + " LU, true peak " +
               level (s.truePeakDb, 2, "dBTP");
    }

    // Pads but does not cut: a text longer than the width pushes the rest of its row to the right.
    // The extra space keeps full cells apart, so "ok" at width 7 takes 8 characters.
    juce::String cell (const juce::String& text, int width) { return text.paddedRight (' ', width) + " "; }

    /** The file's name, or its path from here when another input has the same name (a/mix.wav, b/mix.wav). */
    juce::StringArray tableNames (const std::vector<RenderOutcome>& outcomes)
    {
        // Names are counted in a first pass because whether the first mix.wav needs its path
        // depends on a second one further down the list.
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

    juce::var levels (const SignalSummary& summary)
    {
        // DynamicObject is reference counted; the var returned below takes hold of it, so there is
        // no delete.
        auto* object = new juce::DynamicObject();
        object->setProperty ("peak_dbfs", number (summary.peakDb));
        object->setProperty ("rms_dbfs", number (summary.rmsDb));
        object->setProperty ("integrated_lufs", number (summary.integratedLufs));
        object->setProperty ("loudness_range_lu", number (summary.rangeLu));
        object->setProperty ("true_peak_dbtp", number (summary.truePeakDb));
        return juce::var (object);
    }

    juce::var fileEntry (const RenderOutcome& outcome)
    {
        // Builds the entry in the order a reader meets it. Identity, messages, format and settings
        // are set for every outcome, measurements only for a successful one, and timing again for
        // all. describeFormat() documents these keys, so the two have to change together.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("input", outcome.input.getFullPathName());
        entry->setProperty ("output", outcome.output.getFullPathName());
        entry->setProperty ("status", outcome.succeeded() ? "ok" : "failed");
        entry->setProperty ("error", outcome.succeeded() ? juce::var() : juce::var (outcome.error));

        juce::Array<juce::var> warnings;

        // Both kinds of warning end up in one list, those about parameters first, then those from
        // the render.
        for (const auto& list : {outcome.parameterWarnings, outcome.warnings})
            for (const auto& warning : list)
                warnings.add (warning);

        entry->setProperty ("warnings", warnings);

        juce::Array<juce::var> notes;

        for (const auto& note : outcome.notes)
            notes.add (note);

        entry->setProperty ("notes", notes);
        // What a failed file never got to tell is unknown: null, not "" or 0.
        auto textOrNull = [] (const juce::String& text) { return text.isEmpty() ? juce::var() : juce::var (text); };
        entry->setProperty ("input_format", textOrNull (outcome.inputFormat));
        entry->setProperty ("output_format", textOrNull (outcome.outputFormat));
        // Zero is the value of a channel count or sample rate that was not found out, so it
        // becomes null instead of passing for a measurement.
        entry->setProperty ("channels", outcome.numChannels > 0 ? juce::var (outcome.numChannels) : juce::var());
        entry->setProperty ("sample_rate_hz", outcome.sampleRate > 0.0 ? juce::var (outcome.sampleRate) : juce::var());
        // The one figure that uses all six decimals: at 48000 Hz one sample lasts about 0.000021
        // s, which two or three decimals would lose.
        entry->setProperty ("duration_s", number (outcome.durationSeconds, 6));

        auto* settings = new juce::DynamicObject();

        // Values stay text with their unit, as currentSettings() gives them, so "auto" for the
        // release fits in beside the numbers.
        for (const auto& [id, value] : outcome.settings)
            settings->setProperty (juce::Identifier (id), value);

        entry->setProperty ("settings", juce::var (settings));
        entry->setProperty ("preset", outcome.preset.isNotEmpty() ? juce::var (outcome.preset) : juce::var());

        // A failed file lacks these keys altogether; they are not present as null. A program
        // reading the report should look at the status first.
        if (outcome.succeeded())
        {
            entry->setProperty ("input_levels", levels (outcome.in));

            auto output = levels (outcome.out);
            // The var and the object share one instance, so the clipping figures join the output
            // levels after levels() has built them. The input levels are a separate object and do
            // not get these keys.
            output.getDynamicObject()->setProperty ("clipped_samples", outcome.clippedSamples);
            output.getDynamicObject()->setProperty ("clipped_by_db", number (outcome.clipOvershootDb));
            entry->setProperty ("output_levels", output);

            auto* reduction = new juce::DynamicObject();
            reduction->setProperty ("max_db", number (outcome.maxReductionDb));
            reduction->setProperty ("average_db", number (outcome.averageReductionDb));
            reduction->setProperty ("seconds_above_3_db", number (outcome.secondsAbove3Db, 3));
            reduction->setProperty ("seconds_above_6_db", number (outcome.secondsAbove6Db, 3));
            entry->setProperty ("gain_reduction", juce::var (reduction));

            auto* match = new juce::DynamicObject();
            // Present even when matching was off, so a reader can test "enabled" without first
            // checking for the key.
            match->setProperty ("enabled", outcome.matchedLoudness);
            match->setProperty ("makeup_db", number (outcome.makeupDb, 1));
            match->setProperty ("clamped", outcome.makeupClamped);
            entry->setProperty ("loudness_match", juce::var (match));
        }

        auto* timing = new juce::DynamicObject();
        timing->setProperty ("total_s", number (outcome.totalSeconds, 3));
        timing->setProperty ("processing_s", number (outcome.processingSeconds, 3));
        // Counts the renders made for this file, which is more than one when matching loudness
        // needed further passes.
        timing->setProperty ("passes", outcome.passes);
        entry->setProperty ("timing", juce::var (timing));
        return juce::var (entry);
    }
} // namespace

juce::String RenderReport::toJson (const std::vector<RenderOutcome>& outcomes)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("tool", "qm_render");
    root->setProperty ("version", QM_VERSION_STRING);

    juce::Array<juce::var> files;
    int failed = 0;

    for (const auto& outcome : outcomes)
    {
        files.add (fileEntry (outcome));
        // Counted in the same loop as the entries, so "files_failed" equals the number of entries
        // whose status is "failed".
        failed += outcome.succeeded() ? 0 : 1;
    }

    root->setProperty ("files_failed", failed);
    root->setProperty ("files", files);
    // Every figure is rounded to at most kMostDecimals places; printing more would show the
    // binary fraction's noise (-13.210000000000001) as if it were precision.
    return juce::JSON::toString (juce::var (root),
                                 juce::JSON::FormatOptions{}
                                     .withSpacing (juce::JSON::Spacing::multiLine)
                                     .withMaxDecimalPlaces (kMostDecimals)) +
           "\n";
}

juce::String RenderReport::describeFormat()
{
    // Written by hand beside fileEntry(): a key added, renamed or allowed to be null there needs
    // the same change in this text, which nothing checks.
    return R"(  One object: "tool", "version", "files_failed" (a count) and "files", a list
  with one object per input in the order given:
    input, output           full paths
    status, error           "ok" and null, or "failed" and the reason
    warnings                list of texts (clipping, settings without effect)
    notes                   list of texts on how the input was read (a
                            streamed WAV without sizes)
    input_format, output_format, channels, sample_rate_hz, duration_s
                            (null when unknown, as for a file that failed)
    settings                every parameter by id, as text with its unit;
                            rel is "auto" while auto release is on
    preset                  the factory preset's name (--preset), or null
    input_levels, output_levels
                            peak_dbfs, rms_dbfs, integrated_lufs,
                            loudness_range_lu, true_peak_dbtp; the output also
                            clipped_samples and clipped_by_db
    gain_reduction          max_db, average_db, seconds_above_3_db,
                            seconds_above_6_db (reductions are positive dB)
    loudness_match          enabled, makeup_db, clamped
    timing                  total_s, processing_s, passes (renders made)
  Levels of silence are null. A failed file has no levels or gain_reduction.
)";
}

juce::Result RenderReport::write (const juce::File& file, const std::vector<RenderOutcome>& outcomes)
{
    // The text goes to a hidden temporary file beside the target, which replaces the target only
    // after it was written in full. If either step fails, an earlier report keeps its content, and
    // the temporary file is removed when this object goes out of scope.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    if (! temporary.getFile().replaceWithText (toJson (outcomes)) || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write the report " + Console::quoted (file));

    return juce::Result::ok();
}

juce::String RenderReport::summary (const RenderOutcome& o, const RenderSettings& settings)
{
    juce::String text;
    text << "Rendered " << o.input.getFileName() << " -> " << o.output.getFullPathName() << "\n"
         << "  Audio:          " << o.inputFormat << ", " << juce::String (o.sampleRate, 0) << " Hz, "
         << (o.numChannels == 1 ? "mono" : "stereo") << ", " << juce::String (o.durationSeconds, 3) << " s, "
         << juce::String (o.numBlocks) << " blocks of " << juce::String (o.blockSize) << ", written as "
         << o.outputFormat << "\n"
         << (o.preset.isNotEmpty() ? "  Preset:         " + o.preset + "\n" : juce::String())
         << "  Settings:       " << ParameterAssignment::describe (o.settings) << "\n"
         << "  Input:          " << describeSignal (o.in) << "\n"
         << "  Output:         " << describeSignal (o.out) << "\n";

    // Left out when nothing was clipped, so the line's presence is itself the warning.
    if (o.clippedSamples > 0)
        text << "  Clipping:       " << juce::String (o.clippedSamples) << " samples clipped at full scale, by up to "
             << juce::String (o.clipOvershootDb, 2) << " dB; use --format float or less makeup\n";

    if (o.matchedLoudness)
    {
        // Positive means the output is louder: -14.0 LUFS out against -18.5 in gives 4.50 LU. A
        // silent side makes the offset infinite, and two silent sides make it NaN; isfinite()
        // below catches both.
        const auto offset = o.out.integratedLufs - o.in.integratedLufs;
        text << "  Loudness match: makeup " << juce::String (o.makeupDb, 1) << " dB"
             << (o.makeupClamped ? " (held at the end of its range)" : "")
             << (std::isfinite (offset) ? ", output " + juce::String (offset, 2) + " LU from the input"
                                        : juce::String (", nothing to match: the input or output is silent"))
             << "\n";
    }

    // The speed compares audio length with time spent in the processor, not with the total: 180 s
    // of audio processed in 1.5 s reads "120.0x". Without any measured processing time a dash
    // replaces the division by zero.
    text << "  Gain reduction: max " << juce::String (o.maxReductionDb, 2) << " dB, average "
         << juce::String (o.averageReductionDb, 2) << " dB, above 3 dB for " << juce::String (o.secondsAbove3Db, 2)
         << " s, above 6 dB for " << juce::String (o.secondsAbove6Db, 2) << " s\n"
         << "  Time:           " << juce::String (o.totalSeconds, 3) << " s in total, "
         << juce::String (o.processingSeconds, 3) << " s processing ("
         << (o.processingSeconds > 0.0 ? juce::String (o.durationSeconds / o.processingSeconds, 1) + "x"
                                       : juce::String ("-"))
         << " real time" << (o.passes > 1 ? ", " + juce::String (o.passes) + " passes" : juce::String()) << ")\n";

    // A default File stands for an output that was not asked for, here and for the two lines
    // below.
    if (settings.request.csv != juce::File())
        text << "  Meters (CSV):   " << settings.request.csv.getFullPathName() << "\n";

    if (settings.request.png != juce::File())
        text << "  Plot (PNG):     " << settings.request.png.getFullPathName() << "\n";

    if (settings.report != juce::File())
        text << "  Report (JSON):  " << settings.report.getFullPathName() << "\n";

    return text;
}

juce::String RenderReport::table (const std::vector<RenderOutcome>& outcomes, double seconds, int jobs)
{
    const auto names = tableNames (outcomes);
    // Starts at the length of the heading "File", so the column fits its title even when every
    // name is shorter.
    int nameWidth = 4;

    for (const auto& name : names)
        nameWidth = std::max (nameWidth, name.length());

    juce::String text;
    // These widths are repeated in the rows below; change a column in both places or the headings
    // no longer stand over their figures.
    text << cell ("File", nameWidth) << cell ("Status", 7) << cell ("In LUFS", 7) << cell ("Out LUFS", 8)
         << cell ("Out dBTP", 8) << cell ("Max GR", 7) << cell ("Clipped", 7) << "Time\n";
    int failed = 0, stopped = 0;

    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        const auto& o = outcomes[i];
        text << cell (names[(int) i], nameWidth);

        // Tested ahead of the failure check, because an interrupted file has not succeeded either
        // and would otherwise be counted as failed.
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

        // A loudness of -14.23 becomes "-14.2 " with the empty unit and "-14.2" after trim(); a
        // silent file shows "-inf" in the same cell.
        text << cell ("ok", 7) << cell (level (o.in.integratedLufs, 1, "").trim(), 7)
             << cell (level (o.out.integratedLufs, 1, "").trim(), 8) << cell (level (o.out.truePeakDb, 1, "").trim(), 8)
             << cell (juce::String (o.maxReductionDb, 1) + " dB", 7) << cell (juce::String (o.clippedSamples), 7)
             << juce::String (o.totalSeconds, 2) << " s\n";
    }

    // Rendered files are what remains after the other two counts: 8 outcomes with 1 failed and 2
    // stopped print "5 of 8 files rendered, 1 failed, 2 stopped". Counts of zero are left out.
    text << juce::String ((int) outcomes.size() - failed - stopped) << " of " << juce::String ((int) outcomes.size())
         << " files rendered";

    if (failed > 0)
        text << ", " << juce::String (failed) << " failed";

    if (stopped > 0)
        text << ", " << juce::String (stopped) << " stopped";

    text << ", in " << juce::String (seconds, 2) << " s with " << juce::String (jobs)
         << (jobs == 1 ? " job\n" : " jobs\n");

    return text;
}
