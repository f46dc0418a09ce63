#pragma once

#include "FileRender.h"

/** The JSON report of a run, for scripts and pipelines. */
namespace RenderReport
{
    /** The whole report: the tool, its version, and one object per file in the order given. */
    juce::String toJson (const std::vector<RenderOutcome>& outcomes);

    /** The fields, one line each, for --help and the documentation. */
    juce::String describeFormat();
} // namespace RenderReport
