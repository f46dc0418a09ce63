#pragma once

#include "RenderSettings.h"

/** What qm_render does once its settings are read, each returning the exit status. */
namespace RenderCommands
{
    /** Renders one file, then prints its summary and writes its report. */
    int renderSingle (const RenderSettings& settings);

    /** Renders every input into the output folder, then prints the table and writes the report. */
    int renderBatch (const RenderSettings& settings);

    /** --list-presets: each preset's name and character on one line, its description below. */
    juce::String describePresets();
} // namespace RenderCommands
