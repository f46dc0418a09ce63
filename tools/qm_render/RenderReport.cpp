#include "RenderReport.h"

#include <cmath>

namespace
{
    /** JSON has no infinity: silence is null. */
    juce::var number (double value, int decimals = 2)
    {
        if (! std::isfinite (value))
            return {};

        const auto scale = std::pow (10.0, decimals);
        return std::round (value * scale) / scale;
    }

    juce::var levels (const SignalSummary& summary)
    {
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
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("input", outcome.input.getFullPathName());
        entry->setProperty ("output", outcome.output.getFullPathName());
        entry->setProperty ("status", outcome.succeeded() ? "ok" : "failed");
        entry->setProperty ("error", outcome.succeeded() ? juce::var() : juce::var (outcome.error));

        juce::Array<juce::var> warnings;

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
        entry->setProperty ("channels", outcome.numChannels > 0 ? juce::var (outcome.numChannels) : juce::var());
        entry->setProperty ("sample_rate_hz", outcome.sampleRate > 0.0 ? juce::var (outcome.sampleRate) : juce::var());
        entry->setProperty ("duration_s", number (outcome.durationSeconds, 6));

        auto* settings = new juce::DynamicObject();

        for (const auto& [id, value] : outcome.settings)
            settings->setProperty (juce::Identifier (id), value);

        entry->setProperty ("settings", juce::var (settings));
        entry->setProperty ("preset", outcome.preset.isNotEmpty() ? juce::var (outcome.preset) : juce::var());

        if (outcome.succeeded())
        {
            entry->setProperty ("input_levels", levels (outcome.in));

            auto output = levels (outcome.out);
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
            match->setProperty ("enabled", outcome.matchedLoudness);
            match->setProperty ("makeup_db", number (outcome.makeupDb, 1));
            match->setProperty ("clamped", outcome.makeupClamped);
            entry->setProperty ("loudness_match", juce::var (match));
        }

        auto* timing = new juce::DynamicObject();
        timing->setProperty ("total_s", number (outcome.totalSeconds, 3));
        timing->setProperty ("processing_s", number (outcome.processingSeconds, 3));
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
        failed += outcome.succeeded() ? 0 : 1;
    }

    root->setProperty ("files_failed", failed);
    root->setProperty ("files", files);
    return juce::JSON::toString (juce::var (root),
                                 juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::multiLine)) +
           "\n";
}

juce::String RenderReport::describeFormat()
{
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
