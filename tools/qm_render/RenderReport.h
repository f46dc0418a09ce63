#pragma once

#include "RenderSettings.h"

/** What a run tells of its files: the summary of a single render, the table of a batch, and the
    JSON report for scripts and pipelines. */
namespace RenderReport
{
    /** The whole report: the tool, its version, and one object per file in the order given. */
    juce::String toJson (const std::vector<RenderOutcome>& outcomes);

    /** The fields, one line each, for --help and the documentation. */
    juce::String describeFormat();

    /** Writes the JSON report through a temporary like the audio, so a reader never sees half a report. */
    juce::Result write (const juce::File& file, const std::vector<RenderOutcome>& outcomes);

    /** A single render's summary: the audio, settings, levels, gain reduction, time and the files written. */
    juce::String summary (const RenderOutcome& outcome, const RenderSettings& settings);

    /** A batch's table, a line per file, and the count of files rendered, failed and stopped. */
    juce::String table (const std::vector<RenderOutcome>& outcomes, double seconds, int jobs);
} // namespace RenderReport
