// qm_render's factory presets: --list-presets, --preset NAME under the command line's own
// settings, and the preset named in the summary and the JSON report.

#include "Parameters/ParameterModel.h"
#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "TestInItsOwnFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
    namespace ID = ParameterModel::ID;

    // The status stays -1 when the program could not be started.
    struct RunResult
    {
        int exitCode = -1;
        juce::String out, err;
    };

    RunResult runRenderer (const juce::StringArray& args)
    {
        // stdout and stderr apart: each run goes twice, once for each.
        RunResult result;

        // The program runs in full twice, so files it writes are written again by the second pass,
        // and the exit code kept is that of the stderr pass.
        for (const auto stream : {juce::ChildProcess::wantStdOut, juce::ChildProcess::wantStdErr})
        {
            juce::StringArray command{QM_TEST_BINARY_DIR "/tools/qm_render"};
            command.addArray (args);
            juce::ChildProcess process;

            if (! process.start (command, stream))
                return {};

            (stream == juce::ChildProcess::wantStdOut ? result.out : result.err) = process.readAllProcessOutput();
            // The output is drained before the wait, since a child blocked on a full pipe would
            // never end. Reading returns at the end of the stream, so the wait normally has little
            // left to do.
            process.waitForProcessToFinish (60000);
            result.exitCode = (int) process.getExitCode();
        }

        return result;
    }

    /** "id" -> "value unit" of every parameter, as the report writes them, after applying a preset
        and then the given "id" -> plain value overrides on an in-process processor. */
    std::map<juce::String, juce::String> expectedSettings (const FactoryPreset& preset,
                                                           const std::map<const char*, float>& overrides = {})
    {
        BusCompProcessor processor;
        // The preset goes on first and the overrides on top, which is the precedence the renderer
        // has to show.
        preset.applyTo (processor);

        for (const auto& [id, value] : overrides)
            ParameterModel::setRawValue (processor.apvts, id, value);

        std::map<juce::String, juce::String> settings;

        // The list holds base-class pointers, and the cast reaches paramID. Trimming removes the
        // trailing space that a parameter without a unit would leave.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                settings[ranged->paramID] = (ranged->getCurrentValueAsText() + " " + ranged->getLabel()).trim();

        // The report names the release "auto" while auto release sets it.
        if (settings[ID::autoRelease] == "On")
            settings[ID::release] = "auto";

        return settings;
    }

    class RendererPresets : public TestInItsOwnFolder<>
    {
    protected:
        void SetUp() override
        {
            // A fatal failure in the base's SetUp does not return from here by itself, and the
            // lines below already use the folder.
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            input = folder.getChildFile ("in.wav");

            juce::AudioBuffer<float> audio (2, 9600);

            // Channel 0 advances 0.05 radians a sample and channel 1 advances 0.1, about 382 Hz
            // and 764 Hz at 48 kHz; 9600 samples last 0.2 s.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, 0.5f * (float) std::sin (0.05 * i * (ch + 1)));

            juce::WavAudioFormat wav;
            // The writer takes over the stream and completes the file when it is destroyed at the
            // end of SetUp, so the tests find a finished WAV.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (input), 48000.0, 2, 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        /** Renders with the arguments and reads back the report's one file entry. */
        juce::var render (const juce::StringArray& extra, RunResult& run)
        {
            const auto report = folder.getChildFile ("report.json");
            juce::StringArray args{input.getFullPathName(),
                                   folder.getChildFile ("out.wav").getFullPathName(),
                                   "--report",
                                   report.getFullPathName()};
            args.addArray (extra);
            run = runRenderer (args);
            return juce::JSON::parse (report.loadFileAsString())["files"][0];
        }

        static std::map<juce::String, juce::String> settingsOf (const juce::var& entry)
        {
            std::map<juce::String, juce::String> settings;

            // An entry without a settings object gives an empty map, which then fails the
            // comparison with the expected settings.
            if (auto* object = entry["settings"].getDynamicObject())
                for (const auto& property : object->getProperties())
                    settings[property.name.toString()] = property.value.toString();

            return settings;
        }

        juce::File input;
    };
} // namespace

TEST_F (RendererPresets, ListPrintsEveryNameCharacterAndDescription)
{
    const auto run = runRenderer ({"--list-presets"});
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_TRUE (run.err.isEmpty()) << run.err;

    const auto lines = juce::StringArray::fromLines (run.out.trimEnd());
    const auto& presets = FactoryPresets::builtIn();
    ASSERT_EQ (lines.size(), 2 * (int) presets.size()) << run.out;

    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (lines[2 * (int) i], presets[i].name + " (" + presets[i].character + ")");
        EXPECT_EQ (lines[2 * (int) i + 1].trim(), presets[i].description);
    }
}

TEST_F (RendererPresets, PresetSetsItsValuesAndTheCommandLineStillOverrides)
{
    const auto& presets = FactoryPresets::builtIn();
    // With a single preset, front() and back() would be the same one and the loop would test it
    // twice.
    ASSERT_GE (presets.size(), 2u);

    // Names in any case; the report and the summary give the name as listed.
    for (const auto& preset : {presets.front(), presets.back()})
    {
        SCOPED_TRACE (preset.name);
        RunResult run;
        const auto entry = render ({"--preset", preset.name.toLowerCase()}, run);
        ASSERT_EQ (run.exitCode, 0) << run.err;

        EXPECT_EQ (entry["preset"].toString(), preset.name);
        EXPECT_EQ (settingsOf (entry), expectedSettings (preset));
        EXPECT_TRUE (run.out.contains ("\n  Preset:         " + preset.name + "\n")) << run.out;
    }

    // Settings on the command line win over the preset's, wherever they stand.
    const auto& preset = presets.front();
    RunResult run;
    // The threshold stands before the preset, and mix and mode after it, so applying the arguments
    // simply in order would let the preset overwrite thr=-5. This also covers the --preset=NAME
    // form, where the run above passes the name as a separate argument.
    const auto entry = render ({"thr=-5", "--preset=" + preset.name.toUpperCase(), "mix=25%", "mode=selective"}, run);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (entry["preset"].toString(), preset.name);
    // Whole maps are compared, so values that no argument names must still be the preset's own.
    EXPECT_EQ (
        settingsOf (entry),
        expectedSettings (
            preset, {{ID::threshold, -5.0f}, {ID::mix, 25.0f}, {ID::mode, (float) ParameterReading::Mode::selective}}));
}

TEST_F (RendererPresets, WithoutPresetTheReportSaysNone)
{
    RunResult run;
    const auto entry = render ({"thr=-20"}, run);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    // The key has to be present with a null value. Looking up an absent key gives void as well, so
    // isVoid alone could not tell the two apart.
    EXPECT_TRUE (entry.hasProperty ("preset"));
    EXPECT_TRUE (entry["preset"].isVoid());
    EXPECT_FALSE (run.out.contains ("Preset:")) << run.out;
}

TEST_F (RendererPresets, UnknownNameIsOneLineListingTheNamesWithStatusTwo)
{
    const auto output = folder.getChildFile ("out.wav");

    for (const auto* name : {"no such preset", "Mix Bus", " "})
    {
        SCOPED_TRACE (name);
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName(), "--preset", name});

        if (juce::String (name).trim().isEmpty())
        {
            // No name at all is a command-line mistake like any other.
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (run.err.contains ("--preset needs a preset name")) << run.err;
            continue;
        }

        // Status 2 sets an unknown preset apart from the status 1 of a malformed command line.
        EXPECT_EQ (run.exitCode, 2);
        const auto lines = juce::StringArray::fromLines (run.err.trimEnd());
        ASSERT_EQ (lines.size(), 1) << run.err;
        EXPECT_TRUE (lines[0].startsWith ("qm_render: error: unknown preset '" + juce::String (name) + "'"));

        for (const auto& preset : FactoryPresets::builtIn())
            EXPECT_TRUE (lines[0].contains (preset.name)) << preset.name;

        // A rejected name must stop the run before the output file is created.
        EXPECT_FALSE (output.exists());
    }
}
