/*
 * Turns settings into rendered files and an exit status. The single and the batch path both check
 * their paths first, collect the results in RenderOutcome records, and derive messages, report and
 * status from those records. An interruption ends either path early with the signal's own exit
 * status, before a report is written. A single file gets a progress bar and a summary, a batch
 * gets a table.
 */
#include "RenderCommands.h"

#include "Batch.h"
#include "Console.h"
#include "Interruption.h"
#include "Presets/FactoryPresets.h"
#include "ProgressLine.h"
#include "RenderReport.h"

#include <algorithm>
#include <cstdio>

namespace
{
    /** Says which files were finished before the signal, so a user knows what is there to keep. */
    int reportInterruption (const std::vector<RenderOutcome>& outcomes)
    {
        // Collects full paths of succeeded outcomes only, so with 3 of 8 done the message counts 3
        // and names those three.
        juce::StringArray finished;

        for (const auto& o : outcomes)
            if (o.succeeded())
                finished.add (o.output.getFullPathName());

        const auto signal = Interruption::signal();
        Console::print (stderr,
                        "",
                        "interrupted by " + Interruption::name (signal) + ": " + juce::String (finished.size()) +
                            " of " + juce::String ((int) outcomes.size()) + " files finished" +
                            (finished.isEmpty() ? juce::String() : " (" + finished.joinIntoString (", ") + ")") +
                            "; the others were stopped, no temporary file is left and no report was written");
        return Interruption::exitStatus (signal);
    }
} // namespace

int RenderCommands::renderSingle (const RenderSettings& settings)
{
    if (auto paths = settings.checkPaths(); paths.failed())
        return Console::error (paths.getErrorMessage());

    const auto request = settings.requestFor (settings.inputs.getFirst(), settings.output);
    RenderOutcome outcome;

    {
        // The bar lives only in this scope: its destructor wipes the line before the notes and the
        // summary are printed.
        ProgressLine progress;
        outcome = renderFile (request, [&] (double fraction) { progress.update (fraction); });
    }

    for (const auto& text : outcome.notes)
        Console::note (outcome.input.getFileName() + ": " + text);

    // Tested before the report and the error handling, so an interrupted render is neither
    // reported nor printed as an ordinary failure.
    if (outcome.interrupted)
    {
        const auto signal = Interruption::signal();
        Console::print (stderr,
                        "",
                        "interrupted by " + Interruption::name (signal) + ": " + outcome.input.getFileName() +
                            " was not finished; nothing was written and no temporary file is left");
        return Interruption::exitStatus (signal);
    }

    auto status = 0;

    // Written before the success check, so a failed render still gets its entry. If the writing
    // fails, the status is kept for the end and a good render still prints its summary.
    if (settings.report != juce::File())
        if (auto written = RenderReport::write (settings.report, {outcome}); written.failed())
            status = Console::error (written.getErrorMessage());

    if (! outcome.succeeded())
        return Console::error (outcome.input.getFileName() + ": " + outcome.error);

    for (const auto& warning : outcome.warnings)
        Console::warning (warning);

    std::fputs (RenderReport::summary (outcome, settings).toRawUTF8(), stdout);
    return status;
}

int RenderCommands::renderBatch (const RenderSettings& settings)
{
    if (auto folder = Batch::checkOutputFolder (settings.outDir); folder.failed())
        return Console::error (folder.getErrorMessage());

    // Taken before planning, so the table's total covers the planning as well as the renders.
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    std::vector<RenderRequest> requests;
    auto outcomes = Batch::plan (settings, requests);

    // Needs the requests that plan() fills in, yet comes before rendering, so a refused report
    // path costs no render time.
    if (auto report = Batch::checkReport (settings.report, requests); report.failed())
        return Console::error (report.getErrorMessage());

    const auto jobs = Batch::jobsFor (settings.jobs, requests.size());

    Batch::renderAll (requests,
                      outcomes,
                      jobs,
                      [] (const RenderOutcome& o)
                      {
                          for (const auto& text : o.notes)
                              Console::note (o.input.getFileName() + ": " + text);

                          // Interrupted files get no error line here; reportInterruption() speaks
                          // for them together once the table is out.
                          if (! o.succeeded() && ! o.interrupted)
                              Console::error (o.input.getFileName() + ": " + o.error);

                          for (const auto& warning : o.warnings)
                              Console::warning (o.input.getFileName() + ": " + warning);
                      });

    std::fputs (
        RenderReport::table (outcomes, (juce::Time::getMillisecondCounterHiRes() - startMs) * 0.001, jobs).toRawUTF8(),
        stdout);

    if (std::any_of (outcomes.begin(), outcomes.end(), [] (const auto& o) { return o.interrupted; }))
        return reportInterruption (outcomes);

    auto status = 0;

    // One failed file is enough for status 1, however many others succeeded.
    for (const auto& o : outcomes)
        if (! o.succeeded())
            status = 1;

    if (settings.report != juce::File())
        if (auto written = RenderReport::write (settings.report, outcomes); written.failed())
            status = Console::error (written.getErrorMessage());

    return status;
}

juce::String RenderCommands::describePresets()
{
    juce::String text;

    for (const auto& preset : FactoryPresets::builtIn())
        text << preset.name << " (" << preset.character << ")\n    " << preset.description << "\n";

    return text;
}
