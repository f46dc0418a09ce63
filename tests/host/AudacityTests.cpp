// The built LV2 plug-in in Debian's Audacity, the way a user meets it there: Audacity's scan
// accepts it, and its factory presets, applied to a stereo file from the effect's preset menu, give
// what the offline renderer gives for the same preset. Audacity is driven headless (Xvfb) through
// its scripting pipe by tests/host/audacity/apply-in-audacity.

#include "PluginUnderTest.h"

#include <gtest/gtest.h>

namespace
{
    /** Runs a command line to its end; its output, or an empty string with the error set. */
    juce::String run (const juce::StringArray& command, int timeoutMs, juce::String& error)
    {
        juce::ChildProcess child;

        if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            error = "cannot start " + command.joinIntoString (" ");
            return {};
        }

        const auto output = child.readAllProcessOutput();

        if (! child.waitForProcessToFinish (timeoutMs))
        {
            child.kill();
            error = command[0] + " did not finish in time:\n" + output;
        }
        else if (child.getExitCode() != 0)
        {
            error = command.joinIntoString (" ") + " failed (" + juce::String (child.getExitCode()) + "):\n" + output;
        }

        return output;
    }

    // One of each character.
    constexpr const char* kPresets[] = {"Mix Bus Glue", "Selective Mix Balance", "Vari-Mu Master Leveller"};
} // namespace

TEST (Audacity, FactoryPresetsApplyAsTheRendererRendersThem)
{
    juce::TemporaryFile scratchFile;
    const auto scratch = scratchFile.getFile();
    ASSERT_TRUE (scratch.createDirectory());

    const auto input = juce::File (QM_DEMO_CLIP);
    const auto lv2Folder = qmhost::bundleOf (qmhost::Format::lv2).getParentDirectory();

    juce::StringArray command{"xvfb-run",
                              "-a",
                              "-s",
                              "-screen 0 1280x1024x24",
                              QM_APPLY_IN_AUDACITY,
                              "--plugin",
                              qmhost::bundleOf (qmhost::Format::lv2).getFullPathName(),
                              "--presets",
                              lv2Folder.getChildFile ("QM Bus Compressor Presets.lv2").getFullPathName(),
                              "--input",
                              input.getFullPathName(),
                              "--scratch",
                              scratch.getFullPathName()};

    for (const auto* preset : kPresets)
        command.addArray (
            {"--apply",
             juce::String (preset) + "=" + scratch.getChildFile (juce::String (preset) + ".wav").getFullPathName()});

    juce::String error;
    const auto log = run (command, 600000, error);
    ASSERT_TRUE (error.isEmpty()) << error;
    std::cout << log;

    const auto dry = qmhost::readAudioFile (input);
    ASSERT_EQ (dry.getNumChannels(), 2);

    for (const auto* preset : kPresets)
    {
        SCOPED_TRACE (preset);
        const auto reference = scratch.getChildFile (juce::String (preset) + " (renderer).wav");
        run ({QM_RENDER_TOOL, "--preset", preset, "-f", "float", input.getFullPathName(), reference.getFullPathName()},
             120000,
             error);
        ASSERT_TRUE (error.isEmpty()) << error;

        const auto rendered = qmhost::readAudioFile (reference);
        const auto applied = qmhost::readAudioFile (scratch.getChildFile (juce::String (preset) + ".wav"));
        ASSERT_EQ (applied.getNumChannels(), 2) << "Audacity's export is missing or not stereo";
        ASSERT_EQ (applied.getNumSamples(), dry.getNumSamples());
        ASSERT_EQ (rendered.getNumSamples(), dry.getNumSamples());

        EXPECT_GT (qmhost::largestDifference (applied, dry), 0.01f) << "Audacity left the file as it was";
        EXPECT_LE (qmhost::largestDifference (applied, rendered), 1.0e-4f);
    }

    scratch.deleteRecursively();
}
