/*
 * Prepares and runs the rendering of several files. plan turns the settings' inputs into requests
 * and outcomes that share one index, and renderAll works through both lists by that index. A
 * collision is recorded as an error in its own outcome, so the remaining files still render, while
 * a bad output folder or report comes back as a failed Result. Workers share only the atomic
 * counters and progress fractions, and each writes to the outcome of the index it drew.
 */
#include "Batch.h"

#include "Console.h"
#include "ProgressLine.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using Console::quoted;

juce::Result Batch::checkOutputFolder (const juce::File& folder)
{
    if (! folder.exists())
        return juce::Result::fail ("output folder " + quoted (folder) + " does not exist");

    if (! folder.isDirectory())
        return juce::Result::fail ("output folder " + quoted (folder) + " is a file, not a folder");

    // Asking for permissions is not enough (root may write anywhere, a read-only mount refuses
    // everyone): try to create a file there.
    auto probe = folder.getNonexistentChildFile (".qm_render_probe", ".tmp", false);

    // The probe has a name not yet in use, so creating and deleting it leaves existing files
    // alone.
    if (! probe.create().wasOk())
        return juce::Result::fail ("output folder " + quoted (folder) + " is not writable");

    probe.deleteFile();
    return juce::Result::ok();
}

// Expects requests to be empty, because the second loop pairs requests[i] with the outcome of
// input i.
std::vector<RenderOutcome> Batch::plan (const RenderSettings& settings, std::vector<RenderRequest>& requests)
{
    std::vector<RenderOutcome> refused ((size_t) settings.inputs.size());
    std::map<juce::String, int> inputs, outputs; // resolved path -> how many

    for (const auto& input : settings.inputs)
    {
        // With suffix "_x" and format "flac", song.wav becomes song_x.flac in the output folder.
        // The input's own folder and extension are dropped, so a/mix.wav and b/mix.aiff get the
        // same output.
        const auto output = settings.outDir.getChildFile (input.getFileNameWithoutExtension() + settings.suffix + "." +
                                                          settings.outFormat);
        requests.push_back (settings.requestFor (input, output));
        ++inputs[RenderSettings::resolvedPath (input)];
        ++outputs[RenderSettings::resolvedPath (output)];
    }

    // Needs the complete counts from the first loop: every member of a colliding group is refused,
    // including the first, and an input listed twice collides with itself.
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

juce::Result Batch::checkReport (const juce::File& report, const std::vector<RenderRequest>& requests)
{
    if (report == juce::File())
        return juce::Result::ok();

    if (auto folder = RenderSettings::checkFolderOf (report, "report"); folder.failed())
        return folder;

    // A forgotten name after --report would otherwise take the first mix. Compared like the
    // outputs, after resolving dots and links.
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

// With 3 files on 8 cores and requested 0 this gives 3. hardware_concurrency may return 0 when the
// count is unknown, hence the minimum of 1; no files give 0 jobs.
int Batch::jobsFor (int requested, size_t files)
{
    return (int) std::min<size_t> (
        files, requested > 0 ? (size_t) requested : (size_t) std::max (1u, std::thread::hardware_concurrency()));
}

// outcomes must be as long as requests, and jobs at least 1 if there are any, or the wait for done
// would not end.
void Batch::renderAll (const std::vector<RenderRequest>& requests,
                       std::vector<RenderOutcome>& outcomes,
                       int jobs,
                       const std::function<void (const RenderOutcome&)>& finished)
{
    const auto count = requests.size();
    std::vector<std::atomic<double>> fractions (count);
    std::atomic<size_t> next{0}, done{0};

    for (auto& fraction : fractions)
        fraction = 0.0;

    auto worker = [&]
    {
        // The atomic increment gives each index to exactly one worker, so outcomes needs no lock.
        for (auto i = next++; i < count; i = next++)
        {
            if (outcomes[i].succeeded())
                outcomes[i] = renderFile (requests[i], [&fractions, i] (double f) { fractions[i] = f; });

            finished (outcomes[i]);
            fractions[i] = 1.0;
            // Counted last, so once done reaches count every finished call has returned.
            ++done;
        }
    };

    std::vector<std::thread> threads;

    for (int t = 0; t < jobs; ++t)
        threads.emplace_back (worker);

    ProgressLine progress ("batch");

    while (done.load() < count)
    {
        double sum = 0.0;

        for (const auto& fraction : fractions)
            sum += fraction.load();

        // With 4 files, one ended and one halfway, this shows 1.5 / 4 = 0.375.
        progress.update (sum / (double) count, juce::String (done.load()) + " of " + juce::String (count) + " files");
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    for (auto& thread : threads)
        thread.join();
}
