#pragma once

#include "RenderSettings.h"

#include <functional>
#include <vector>

/** A batch: naming its outputs, checking them before anything is written, and rendering its files
    on a pool of workers. */
namespace Batch
{
    /** The output folder exists, is a folder and takes a new file. */
    juce::Result checkOutputFolder (const juce::File& folder);

    /** Names every output: one request per input in requests, and one outcome per input, which holds
        the error for an output that would collide with another or replace an input. */
    std::vector<RenderOutcome> plan (const RenderSettings& settings, std::vector<RenderRequest>& requests);

    /** The report must not replace any input or output of the batch. */
    juce::Result checkReport (const juce::File& report, const std::vector<RenderRequest>& requests);

    /** Files rendered at once: as asked (0: one per core), and never more than there are files. */
    int jobsFor (int requested, size_t files);

    /** Renders every request whose outcome holds no error yet, jobs at a time, showing the progress
        of the whole batch. finished is called on a worker as each file ends, refused ones too. */
    void renderAll (const std::vector<RenderRequest>& requests,
                    std::vector<RenderOutcome>& outcomes,
                    int jobs,
                    const std::function<void (const RenderOutcome&)>& finished);
} // namespace Batch
