// qm_render's command line read in process, through the renderer's library: options into settings,
// id=value settings into parameter values and warnings, the errors for both, and a batch's plan.

#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "TestInItsOwnFolder.h"
#include "qm_render/Batch.h"
#include "qm_render/Console.h"
#include "qm_render/RenderSettings.h"

#include <gtest/gtest.h>

namespace
{
    namespace ID = ParameterModel::ID;

    /** A command line split at spaces, as a shell would with "quoted words" kept together. */
    juce::StringArray argumentsOf (const char* line)
    {
        // Tokens keep their quote marks when split, so emptiness is tested before the marks come
        // off. Runs of spaces give empty tokens, which are dropped, while a quoted blank such as
        // `--preset " "` survives as a one-space argument. An empty line gives no arguments at
        // all.
        juce::StringArray arguments;

        for (const auto& token : juce::StringArray::fromTokens (line, " ", "\""))
            if (token.isNotEmpty())
                arguments.add (token.unquoted());

        return arguments;
    }

    // Relative to the current folder, so the expected texts hold no absolute path. It relies on
    // the fixture having moved the process into the test's folder. An unset file reads as "-", and
    // so does an input really named "-"; the field it stands in tells the two apart.
    juce::String nameFrom (const juce::File& file)
    {
        return file == juce::File() ? juce::String ("-")
                                    : file.getRelativePathFrom (juce::File::getCurrentWorkingDirectory());
    }

    // Any format other than the two integer ones reads as "float".
    juce::String formatName (SampleFormat format)
    {
        return format == SampleFormat::int16 ? "16" : format == SampleFormat::int24 ? "24" : "float";
    }

    /** The settings a command line makes, as one line of text, so a table row can say all of them. */
    juce::String describe (const RenderSettings& s)
    {
        // Inputs keep their command-line order and are joined by commas, as in "in a.wav,b/c.wav".
        juce::StringArray inputs;

        for (const auto& input : s.inputs)
            inputs.add (nameFrom (input));

        const auto& r = s.request;
        // The expected texts are compared whole, so a changed space, separator or field order here
        // fails every row of the settings table. " match" is added only when loudness matching is
        // on, and the PNG range is written without decimals: -30dB on the command line ends as
        // "/30".
        return "in " + inputs.joinIntoString (",") + " | out " + nameFrom (s.output) + " | dir " + nameFrom (s.outDir) +
               " " + s.suffix + "." + s.outFormat + " jobs " + juce::String (s.jobs) + " | block " +
               juce::String (r.blockSize) + " " + formatName (r.format) + (r.matchLoudness ? " match" : "") +
               " | csv " + nameFrom (r.csv) + " png " + nameFrom (r.png) + " " + juce::String (r.pngWidth) + "x" +
               juce::String (r.pngHeight) + "/" + juce::String (r.pngRangeDb, 0) + " | report " + nameFrom (s.report) +
               " | preset " + (r.preset.isEmpty() ? "-" : r.preset) + " | " +
               (s.parameterAssignments.isEmpty() ? "-" : s.parameterAssignments.joinIntoString (" "));
    }

    /** Runs in a folder of its own, so file names on the command line resolve the same everywhere. */
    class RenderSettingsTest : public TestInItsOwnFolder<>
    {
    protected:
        // The order matters: the base class sets up the folder first, then the old working
        // directory is saved, and only then is it changed. Saving it later would store the test's
        // own folder.
        void SetUp() override
        {
            // A fatal failure in the base class ends this function too, so the process doesn't
            // move to a folder that was not set up.
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            previous = juce::File::getCurrentWorkingDirectory();
            folder.setAsCurrentWorkingDirectory();
        }

        void TearDown() override
        {
            // The working directory belongs to the whole process, so leaving it changed would
            // affect later tests. It is put back before the base class finishes with the folder,
            // because some platforms refuse to delete a folder that is in use as the current one.
            previous.setAsCurrentWorkingDirectory();
            TestInItsOwnFolder::TearDown();
        }

        // The working directory from before the test, held from SetUp to TearDown.
        juce::File previous;
    };

    //==============================================================================
    struct SettingsCase
    {
        // Split by argumentsOf, so words with spaces need quotes inside the string.
        const char* arguments;
        // The exact text that describe must return for these arguments.
        const char* settings;
    };

    // Expected: files | batch | rendering | extra outputs | preset | id=value settings, "-" for none.
    const SettingsCase settingsCases[] = {
        {"in.wav out.wav",
         "in in.wav | out out.wav | dir - .wav jobs 0 | block 512 24 | "
         "csv - png - 1200x500/20 | report - | preset - | -"},
        {"-b 64 -f 16 in.wav out.flac thr=-24 mode=Vari-Mu",
         "in in.wav | out out.flac | dir - .wav jobs 0 | block 64 16 | "
         "csv - png - 1200x500/20 | report - | preset - | thr=-24 mode=Vari-Mu"},
        {"--block-size=65536 --format float --match-loudness in.wav out.wav",
         "in in.wav | out out.wav | dir - .wav jobs 0 | block 65536 float match | "
         "csv - png - 1200x500/20 | report - | preset - | -"},
        {"--csv m.csv --png=p.png --png-size 480x240 --png-range -30dB --report r.json in.wav out.wav",
         "in in.wav | out out.wav | dir - .wav jobs 0 | block 512 24 | "
         "csv m.csv png p.png 480x240/30 | report r.json | preset - | -"},
        {"--preset \"drum bus punch\" in.wav out.aiff rel=0.5",
         "in in.wav | out out.aiff | dir - .wav jobs 0 | block 512 24 | "
         "csv - png - 1200x500/20 | report - | preset drum bus punch | rel=0.5"},
        {"-o outs -j 3 --suffix -x --out-format .AIF a.wav b/c.wav att=5",
         "in a.wav,b/c.wav | out - | dir outs -x.aiff jobs 3 | block 512 24 | "
         "csv - png - 1200x500/20 | report - | preset - | att=5"},
        // A value that is no file here is a setting; "-" is the name of a file, not an option.
        {"in.wav out.wav take=2.wav",
         "in in.wav | out out.wav | dir - .wav jobs 0 | block 512 24 | "
         "csv - png - 1200x500/20 | report - | preset - | take=2.wav"},
        {"--out-dir outs - in.wav",
         "in -,in.wav | out - | dir outs .wav jobs 0 | block 512 24 | "
         "csv - png - 1200x500/20 | report - | preset - | -"},
    };

    // The first row gives no options, so it pins the defaults: block 512, 24 bits, a 1200x500 plot
    // over 20 dB and jobs 0. The others change a few of these and repeat the rest, which also
    // proves that an option leaves unrelated settings alone.
    TEST_F (RenderSettingsTest, ArgumentsMakeTheseSettings)
    {
        for (const auto& c : settingsCases)
        {
            SCOPED_TRACE (c.arguments);
            // Fresh settings for each row, so nothing carries over from the row before.
            RenderSettings settings;
            const auto parsed = RenderSettings::parse (argumentsOf (c.arguments), settings);
            // A parse failure ends the whole test, while a mismatch in the text below lets the
            // remaining rows run.
            ASSERT_TRUE (parsed.wasOk()) << parsed.getErrorMessage();
            EXPECT_EQ (describe (settings), c.settings);
        }
    }

    // The same word is a setting in the table above, where no such file exists. What is on disk
    // decides the reading, so the file has to be created before parse is called.
    TEST_F (RenderSettingsTest, AnExistingFileWithAnEqualsSignIsAnInput)
    {
        ASSERT_TRUE (folder.getChildFile ("take=2.wav").create().wasOk());
        RenderSettings settings;
        // With two files the last is the output. Were the first word taken as a setting, out.wav
        // would be the only file and parsing would fail for want of an output.
        ASSERT_TRUE (RenderSettings::parse (argumentsOf ("take=2.wav out.wav"), settings).wasOk());
        ASSERT_EQ (settings.inputs.size(), 1);
        EXPECT_EQ (settings.inputs[0], folder.getChildFile ("take=2.wav"));
        EXPECT_TRUE (settings.parameterAssignments.isEmpty());
    }

    // Parsing succeeds and the remark goes into notes, apart from errors and warnings.
    TEST_F (RenderSettingsTest, ThirtyTwoBitsIsFloatWithANote)
    {
        RenderSettings settings;
        ASSERT_TRUE (RenderSettings::parse (argumentsOf ("-f 32 in.wav out.wav"), settings).wasOk());
        EXPECT_EQ (settings.request.format, SampleFormat::float32);
        // Joining the notes checks their number as well as their wording: a second note would add
        // a line and fail.
        EXPECT_EQ (settings.notes.joinIntoString ("\n"),
                   "-f 32 writes 32-bit float samples (-f float); integer output is 16 or 24 bits");
    }

    //==============================================================================
    struct ErrorCase
    {
        // For option errors this is the full command line. For parameter errors it holds only the
        // settings, and the test adds the two file names.
        const char* arguments;
        const char* error;
    };

    // Several numbers sit just outside a limit: block sizes 0 and 65537 around 1 to 65536, 257
    // jobs above 256, and a plot range of 61 above 60. The batch rows include -o and the
    // single-render rows leave it out, since some options are valid in only one of the two modes.
    const ErrorCase optionErrors[] = {
        {"in.wav", "missing output file (see --help)"},
        {"", "missing input file (see --help)"},
        {"thr=-3 foo=a/b",
         "missing input file (see --help) ('foo=a/b' is no file here, so it was read as a "
         "setting; name a file with '=' in it as ./foo=a/b)"},
        {"in.wav out.wav extra.wav", "unexpected argument 'extra.wav' (several inputs need --out-dir; see --help)"},
        {"--bogus in.wav out.wav", "unknown option '--bogus' (see --help)"},
        {"in.wav out.wav -b", "option -b needs a value"},
        {"-b 0 in.wav out.wav", "bad block size '0': expected a whole number from 1 to 65536"},
        {"-b 65537 in.wav out.wav", "bad block size '65537': expected a whole number from 1 to 65536"},
        {"-b 12abc in.wav out.wav", "bad block size '12abc': expected a whole number from 1 to 65536"},
        {"-f 8 in.wav out.wav", "bad output format '8': expected 16, 24 or float"},
        {"--csv= in.wav out.wav", "option --csv needs a file name"},
        {"--png-size 400x300 in.wav out.wav",
         "bad PNG size '400x300': expected WIDTHxHEIGHT, 480 to 8000 by 240 to 4000 pixels"},
        {"--png-range 61 in.wav out.wav", "bad plot range '61': expected whole dB from 1 to 60"},
        {"--match-loudness=yes in.wav out.wav", "option --match-loudness takes no value"},
        {"--preset \" \" in.wav out.wav", "option --preset needs a preset name (see --list-presets)"},
        {"-j 2 in.wav out.wav", "--jobs and --suffix are for a batch with --out-dir (see --help)"},
        {"-j 257 -o outs in.wav", "bad number of jobs '257': expected a whole number from 1 to 256"},
        {"--suffix a/b -o outs in.wav", "bad suffix 'a/b': it must not name a folder"},
        {"--out-format mp3 -o outs in.wav", "bad output format 'mp3': expected wav, aiff or flac"},
        {"--csv m.csv -o outs in.wav",
         "--csv and --png name one file and work for a single render only; a batch writes its figures with --report"},
        {"--out-format flac -f float -o outs in.wav",
         "--out-format flac holds integer samples only; use --format 24 or 16, or --out-format wav or aiff for float"},
    };

    // An accepted command line has an empty error message, so a row that wrongly parses fails this
    // comparison too.
    TEST_F (RenderSettingsTest, BadArgumentsNameTheProblem)
    {
        for (const auto& c : optionErrors)
        {
            SCOPED_TRACE (c.arguments);
            RenderSettings settings;
            const auto parsed = RenderSettings::parse (argumentsOf (c.arguments), settings);
            EXPECT_EQ (parsed.getErrorMessage(), c.error);
        }
    }

    //==============================================================================
    struct ValueCase
    {
        // One id=value word, handed to the parser as it stands without splitting.
        const char* assignment;
        // The parameter's own id, whichever alias or capitals the assignment used.
        const char* id;
        // In the parameter's own unit: ms for attack, seconds for release, Hz for the high-pass.
        // For a choice it is the index, so Vari-Mu, third in its list, is 2.
        float raw;
    };

    // Names and choices match regardless of capitals and underscores, and units are converted:
    // 300ms becomes 0.3 s and 0.2kHz becomes 200 Hz. A bare number differs between choices: mode=0
    // is an index, but ratio=2 means 2:1, not the entry at index 2.
    const ValueCase valueCases[] = {
        {"thr=-24", ID::threshold, -24.0f},
        {"THR=-20dB", ID::threshold, -20.0f},
        {"threshold=-40", ID::threshold, -40.0f},
        {"att=30ms", ID::attack, 30.0f},
        {"att=0.1", ID::attack, 0.1f},
        {"rel=300ms", ID::release, 0.3f},
        {"rel=1.2s", ID::release, 1.2f},
        {"schpf=0.2kHz", ID::scHpf, 200.0f},
        {"SC_HPF=80Hz", ID::scHpf, 80.0f},
        {"mix=50%", ID::mix, 50.0f},
        {"makeup=20", ID::makeup, 20.0f},
        {"mode=Vari-Mu", ID::mode, 2.0f},
        {"mode=vari_mu", ID::mode, 2.0f},
        {"mode=selective", ID::mode, 1.0f},
        {"mode=0", ID::mode, 0.0f},
        {"ratio=2", ID::ratio, (float) ParameterModel::ratio2to1},
        {"ratio=10:1", ID::ratio, (float) ParameterModel::ratio10to1},
        {"auto=off", ID::autoRelease, 0.0f},
        {"Auto_Release=On", ID::autoRelease, 1.0f},
        {"bypass=yes", ID::bypass, 1.0f},
    };

    // Reading takes two steps. parse keeps id=value words as text in parameterAssignments, and
    // readParameters turns them into request.parameters.
    TEST_F (RenderSettingsTest, ParameterSettingsReadAsValuesInTheirUnits)
    {
        for (const auto& c : valueCases)
        {
            SCOPED_TRACE (c.assignment);
            RenderSettings settings;
            ASSERT_TRUE (RenderSettings::parse ({"in.wav", "out.wav", c.assignment}, settings).wasOk());
            const auto read = settings.readParameters();
            ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
            // Must be fatal, because the next lines read element 0.
            ASSERT_EQ (settings.request.parameters.size(), 1u);
            // Compares the text of the ids, not their addresses.
            EXPECT_STREQ (settings.request.parameters[0].id, c.id);
            // Allows for rounding in unit conversion, such as 300 ms to 0.3 s.
            EXPECT_FLOAT_EQ (settings.request.parameters[0].raw, c.raw);
        }
    }

    // Messages quote the value as typed but give the range in the parameter's unit: 1300ms is 1.3
    // s, above 1.20 s. Duplicates are found by parameter and not by spelling, so thr and Threshold
    // clash.
    const ErrorCase parameterErrors[] = {
        {"thr=-99", "value -99 for 'thr' is outside its range -40.0 to 0.0 dB"},
        {"rel=1300ms", "value 1300ms for 'rel' is outside its range 0.10 to 1.20 s"},
        {"thr=loud", "value 'loud' for 'thr' is not a number"},
        {"att=5kHz", "value '5kHz' for 'att' has an unknown unit 'kHz' (expected ms)"},
        {"foo=1", "unknown parameter 'foo' (known: bypass, thr, ratio, att, rel, auto, schpf, makeup, mix, mode)"},
        {"mode=Vari-Mu mode=Classic", "parameter 'mode' is given twice (mode=Vari-Mu and mode=Classic); give it once"},
        {"thr=-3 Threshold=-4", "parameter 'thr' is given twice (thr=-3 and Threshold=-4); give it once"},
        {"ratio=3", "unknown choice '3' for 'ratio' (expected 2:1, 4:1, 10:1 (or 2, 4, 10))"},
        {"mode=3", "choice index 3 for 'mode' is out of range (0: Classic, 1: Selective, 2: Vari-Mu)"},
        {"auto=maybe", "unknown choice 'maybe' for 'auto' (expected 0: Off, 1: On (or off, on))"},
        {"makeup=", "parameter 'makeup' has no value"},
    };

    // parse must accept all of these rows, since bad names, values and units are reported only by
    // readParameters.
    TEST_F (RenderSettingsTest, BadParameterSettingsNameTheProblem)
    {
        for (const auto& c : parameterErrors)
        {
            SCOPED_TRACE (c.arguments);
            RenderSettings settings;
            auto arguments = argumentsOf (c.arguments);
            // Both go in at the front, so the output is inserted first to end up second.
            arguments.insert (0, "out.wav");
            arguments.insert (0, "in.wav");
            ASSERT_TRUE (RenderSettings::parse (arguments, settings).wasOk());
            EXPECT_EQ (settings.readParameters().getErrorMessage(), c.error);
            // A failed read leaves no parameters behind, even when an earlier setting was good, as
            // thr=-3 is before Threshold=-4.
            EXPECT_TRUE (settings.request.parameters.empty());
        }
    }

    //==============================================================================
    struct WarningCase
    {
        const char* arguments;
        juce::StringArray parameterWarnings; // in the report of every file
        juce::StringArray warnings;          // said once before rendering
    };

    // Whether rel matters depends on the final state of auto. It is on by default, so rel=0.5
    // alone warns; Drum Bus Punch turns it off, which silences the warning until auto=on on the
    // command line brings it back.
    TEST_F (RenderSettingsTest, SettingsThatDoNothingAreWarnedAbout)
    {
        const juce::String relWarning ("rel has no effect while auto=On (set auto=Off to use it)");
        // Mix is in percent, so a bare 0.5 is probably a slip for half, hence the hint mix=50.
        // Writing the % sign shows intent and stops the warning, and mix=0 is accepted as plainly
        // dry.
        const juce::String mixWarning (
            "mix=0.5 is 0.5 %, almost dry; for a fraction write mix=50 (or mix=0.5% to keep it)");
        // Repeats the name as typed, capitals included. It is expected only in the list said
        // before rendering, not in the per-file list.
        const juce::String makeupWarning ("MakeUp=3 is replaced: --match-loudness sets the makeup itself");

        const WarningCase cases[] = {
            {"rel=0.5", {relWarning}, {relWarning}},
            {"rel=0.5 auto=off", {}, {}},
            {"--preset \"Drum Bus Punch\" rel=0.5", {}, {}},
            {"--preset \"Drum Bus Punch\" rel=0.5 auto=on", {relWarning}, {relWarning}},
            {"--preset \"Mix Bus Glue\" rel=0.5", {relWarning}, {relWarning}},
            {"mix=0.5", {mixWarning}, {mixWarning}},
            {"mix=0.5%", {}, {}},
            {"mix=50", {}, {}},
            {"mix=0", {}, {}},
            {"--match-loudness MakeUp=3", {}, {makeupWarning}},
            {"MakeUp=3", {}, {}},
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.arguments);
            RenderSettings settings;
            auto arguments = argumentsOf (c.arguments);
            // Here the files follow the settings, while the error test puts them first; parse
            // takes either order.
            arguments.addArray (juce::StringArray{"in.wav", "out.wav"});
            ASSERT_TRUE (RenderSettings::parse (arguments, settings).wasOk());

            ASSERT_TRUE (settings.readParameters().wasOk());
            // Joined into one text, so number, order and wording of the warnings are all compared,
            // and a failure prints them readably.
            EXPECT_EQ (settings.request.parameterWarnings.joinIntoString ("\n"),
                       c.parameterWarnings.joinIntoString ("\n"));
            EXPECT_EQ (settings.warnings.joinIntoString ("\n"), c.warnings.joinIntoString ("\n"));
        }
    }

    //==============================================================================
    TEST_F (RenderSettingsTest, EveryPassSetsThePresetThenTheCommandLine)
    {
        RenderSettings settings;
        ASSERT_TRUE (RenderSettings::parse (argumentsOf ("--preset \"Drum Bus Punch\" in.wav out.wav thr=-12.34 "
                                                         "mode=varimu rel=250ms"),
                                            settings)
                         .wasOk());
        // Fills request.parameters, which applyAll needs further down.
        ASSERT_TRUE (settings.readParameters().wasOk());

        const auto* preset = FactoryPresets::find (settings.request.preset);
        ASSERT_NE (preset, nullptr);
        BusCompProcessor processor;
        // The preset goes first. In the opposite order it would overwrite the values given on the
        // command line.
        preset->applyTo (processor);
        ParameterAssignment::applyAll (processor.apvts, settings.request.parameters);

        // The command line's values, snapped to their steps; the preset's for the rest.
        EXPECT_FLOAT_EQ (ParameterModel::rawValue (processor.apvts, ID::threshold), -12.3f);
        EXPECT_FLOAT_EQ (ParameterModel::rawValue (processor.apvts, ID::mode), 2.0f);
        EXPECT_FLOAT_EQ (ParameterModel::rawValue (processor.apvts, ID::release), 0.25f);

        // The preset's remaining settings must come through untouched, which shows that applyAll
        // changes only the parameters it is given.
        for (const auto& setting : preset->settings)
        {
            // These three were overridden by the command line and are checked above.
            if (setting.id == ID::threshold || setting.id == ID::mode || setting.id == ID::release)
                continue;

            EXPECT_FLOAT_EQ (ParameterModel::rawValue (processor.apvts, setting.id.toRawUTF8()), setting.value)
                << setting.id;
        }
    }

    //==============================================================================
    struct PlannedFile
    {
        // Relative to the test's folder.
        const char* output;
        juce::String error; // empty when the file is rendered
    };

    // Output names come from the input's name without folder or extension, plus the suffix. So
    // a.wav and sub/a.flac both give outs/a-x.wav, and both are refused, not just the second.
    // b.aiff would give outs/b-x.wav, which is itself an input. None of the inputs is created, so
    // the plan rests on names alone.
    TEST_F (RenderSettingsTest, ABatchNamesItsOutputsAndRefusesCollisions)
    {
        // The folder has to exist for the later report rows, one of which expects "outs" to be
        // recognised as a folder.
        ASSERT_TRUE (folder.getChildFile ("outs").createDirectory());
        RenderSettings settings;
        ASSERT_TRUE (RenderSettings::parse (argumentsOf ("-o outs --suffix -x -b 256 a.wav sub/a.flac b.aiff "
                                                         "outs/b-x.wav c.wav thr=-30"),
                                            settings)
                         .wasOk());
        ASSERT_TRUE (settings.readParameters().wasOk());

        // Builds the quoted full path as the messages show it; the path differs from run to run,
        // so it can't be written out in the table.
        const auto out = [&] (const char* name) { return Console::quoted (folder.getChildFile (name)); };
        const PlannedFile expected[] = {
            {"outs/a-x.wav",
             "its output " + out ("outs/a-x.wav") +
                 " is also another input's output; give the inputs distinct names or render them apart"},
            {"outs/a-x.wav",
             "its output " + out ("outs/a-x.wav") +
                 " is also another input's output; give the inputs distinct names or render them apart"},
            {"outs/b-x.wav",
             "its output " + out ("outs/b-x.wav") + " would replace an input; choose another --out-dir or a --suffix"},
            {"outs/b-x-x.wav", ""},
            {"outs/c-x.wav", ""},
        };

        std::vector<RenderRequest> requests;
        // Fills requests and returns outcomes, one of each per input and in input order. A refused
        // input keeps its place in both, with the reason in its outcome.
        const auto outcomes = Batch::plan (settings, requests);
        // Fatal, because the loop uses one index for requests, outcomes and expected rows alike.
        ASSERT_EQ (requests.size(), std::size (expected));
        ASSERT_EQ (outcomes.size(), std::size (expected));

        for (size_t i = 0; i < requests.size(); ++i)
        {
            SCOPED_TRACE (expected[i].output);
            EXPECT_EQ (requests[i].input, settings.inputs[(int) i]);
            // Holds for refused files as well: their request still names the output they would
            // have had.
            EXPECT_EQ (requests[i].output, folder.getChildFile (expected[i].output));
            EXPECT_EQ (outcomes[i].error, expected[i].error);

            // Every file is rendered with the same settings.
            EXPECT_EQ (requests[i].blockSize, 256);
            ASSERT_EQ (requests[i].parameters.size(), 1u);
            EXPECT_FLOAT_EQ (requests[i].parameters[0].raw, -30.0f);
        }

        // The report must not replace an input or an output, and its folder must exist. The path
        // with "./" in the middle is spelled differently from the planned output but is the same
        // file, so it must be caught too.
        const struct
        {
            const char* report;
            juce::String error;
        } reports[] = {
            {"report.json", ""},
            {"a.wav", "report " + out ("a.wav") + " is an input file; choose another name"},
            {"outs/./c-x.wav",
             "report " + out ("outs/./c-x.wav") + " is also the output of c.wav; choose another name"},
            {"outs", "report " + out ("outs") + " is a folder"},
            {"nowhere/report.json", "folder of the report " + out ("nowhere") + " does not exist"},
        };

        for (const auto& r : reports)
        {
            SCOPED_TRACE (r.report);
            // Checked against the requests planned above. An accepted name gives an empty message,
            // which is what the report.json row expects.
            EXPECT_EQ (Batch::checkReport (folder.getChildFile (r.report), requests).getErrorMessage(), r.error);
        }
    }
} // namespace
