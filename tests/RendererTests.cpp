// Drives the built qm_render tool as a child process on small files written here.

#include "Parameters/ParameterModel.h"
#include "SoundFileFixtures.h"
#include "TestInItsOwnFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <regex>
#include <sndfile.h>
#include <unistd.h>

namespace
{
    // Every file that writeAudio makes carries this rate, so sample counts turn into times by it:
    // 4800 samples are 0.1 s and 48000 are the "1.000 s" that the summary test expects. The CSV
    // test derives its time column from it too.
    constexpr double kSampleRate = 48000.0;
    // One step of a 24-bit integer when full scale is 1.0, that is 2 to the power of -23. The
    // identity cases allow this much error when the output is 24-bit and none at all when it is
    // float.
    constexpr double kLsb24 = 1.0 / 8388608.0;

    struct RunResult
    {
        // Stays at -1 when the process could not be started, so checks for an exit code of 0 or 1
        // fail then. A check for merely non-zero would pass, which is why expectCleanFailure looks
        // at the text as well.
        int exitCode = -1;
        juce::String text; // stdout or stderr, as asked for
    };

    /** Runs a tool (qm_render unless named), capturing stdout (errors go nowhere) or stderr only. */
    RunResult runRenderer (const juce::StringArray& args,
                           bool captureStdErr = false,
                           const char* tool = QM_TEST_BINARY_DIR "/tools/qm_render")
    {
        // The tool's path is the first element and each argument stays an element of its own. No
        // shell splits them, so a setting with a space in it, such as "thr=-20 db", reaches the
        // tool as one argument.
        juce::StringArray command{juce::String (tool)};
        command.addArray (args);

        juce::ChildProcess process;
        RunResult run;

        // One stream is captured per run, so a test that wants both the summary on stdout and a
        // warning on stderr has to run the tool twice, as ClippingIsReportedNotHidden does.
        if (! process.start (command, captureStdErr ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
            return run;

        // The output is drained before the wait. A pipe holds a limited amount, so a child with
        // more to say than fits would block on its write while the test sat waiting for it to end.
        run.text = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        // Asked for after the wait, because a process has no exit code until it has ended.
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    /** A sine per channel, at a different frequency on each so swapped channels show. */
    juce::AudioBuffer<float> sines (int numChannels, int numSamples, float amplitude)
    {
        // The new buffer's samples are not initialised, but the loops below write each one.
        // Channel 0 gets 220 Hz, channel 1 gets 440 Hz and channel 2 gets 660 Hz. A length of 4800
        // samples holds 22 and 44 whole cycles on the first two, so over such a length the RMS is
        // the amplitude divided by the square root of 2.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel,
                                  i,
                                  amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 *
                                                                (channel + 1) * i / kSampleRate));

        return buffer;
    }

    // The extension picks the container: "aiff" gives AIFF and anything else gives WAV. The
    // function returns void because the ASSERT macros need that, and a failed ASSERT leaves this
    // helper but not the test that called it. With 32 bits JUCE's WAV writer stores floating-point
    // samples, which the loudness test relies on.
    void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, int bits = 24)
    {
        std::unique_ptr<juce::AudioFormat> format;

        if (file.hasFileExtension ("aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        file.deleteFile(); // FileOutputStream appends to an existing file
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        // The writer takes over the stream only when it is created. On failure createWriterFor
        // returns null and the stream still belongs to the unique_ptr here, so the pointer is
        // passed with get() and not released yet.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), kSampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        // From here the writer owns the stream and deletes it. Without this release both would
        // delete it; releasing before the null check would leak it when no writer was made.
        stream.release();
        // The file is complete when the writer is destroyed at the end of this function, since
        // that is when the header gets its final lengths and the stream is closed. Callers can
        // therefore read the file or hand it to the tool as soon as the function returns.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    // What readAudio found in a file. The defaults describe a file that could not be read: no
    // channels, no samples, rate 0 and depth 0, so the shape checks in the tests fail on it
    // without a separate flag.
    struct Audio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
        unsigned int bitsPerSample = 0;
        bool isFloat = false;
    };

    Audio readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        Audio audio;

        if (reader == nullptr)
            return audio;

        // The buffer takes its size from the header before the read fills it. The 64-bit length is
        // narrowed to int, which holds for the short files written here.
        audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Arguments are the destination start, the count, the start in the file, and then whether
        // to read the left and the right channel. Integer samples come back scaled to -1..1, and a
        // float holds 16-bit and 24-bit values exactly, so comparing with a tolerance of 0 makes
        // sense.
        reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        audio.sampleRate = reader->sampleRate;
        audio.bitsPerSample = reader->bitsPerSample;
        audio.isFloat = reader->usesFloatingPointData;
        return audio;
    }

    /** Over samples [start, end) of every channel. */
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
    {
        // The channel count comes from the first buffer, and the second is indexed with the same
        // channels and samples without a check. Callers therefore assert that the lengths agree
        // before they call this. An empty range gives 0.
        float largest = 0.0f;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = start; i < end; ++i)
                largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

        return largest;
    }

    // The raw bytes, headers included, for tests that need a file to be identical and not just to
    // sound the same. A file that cannot be read gives an empty block.
    juce::MemoryBlock contents (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    /** The text after "Label:" on the summary line that has it. */
    juce::String summaryField (const juce::String& summary, const juce::String& label)
    {
        // Leading spaces are ignored and the colon must follow the label directly, so "Input" does
        // not match a line whose label merely starts with that word. The first matching line wins.
        // Colons later in the line survive: a line "Settings: ratio=4:1" yields "ratio=4:1". With
        // no such line the result is empty, which the clipping test uses to show that the line is
        // absent.
        for (const auto& line : juce::StringArray::fromLines (summary))
            if (line.trimStart().startsWith (label + ":"))
                return line.fromFirstOccurrenceOf (label + ":", false, false).trim();

        return {};
    }

    /** Each test gets its own folder with a quiet stereo WAV in it. */
    class RendererTest : public TestInItsOwnFolder<>
    {
    protected:
        void SetUp() override
        {
            // A fatal failure inside the base SetUp returns from that function alone. The wrapper
            // stops here too, so nothing is written when the folder was not set up.
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            input = folder.getChildFile ("in.wav");
            output = folder.getChildFile ("out.wav");
            // Writes 0.1 s at a peak of -20 dBFS. The output is named above but not created, and
            // tests depend on that: a failed run must leave it missing. Tests that need louder or
            // longer material write over this file.
            writeAudio (input, sines (2, 4800, 0.1f));
        }

        juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        // Lists one level, without going into subfolders. Tests take the list before and after a
        // run and compare the two, so any file that appears or vanishes shows. Changed contents do
        // not, and are checked separately where they matter.
        juce::StringArray namesInFolder() const
        {
            juce::StringArray names; // hidden ones too: a temporary must not survive either

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());

            // A directory is listed in no particular order, so two lists of the same files could
            // differ. Sorting, with case taken into account, makes them comparable with each other
            // and with a written-out list.
            names.sort (false);
            return names;
        }

        // Full paths in the test's own folder. The input exists once SetUp has run, while the
        // output is just a path until a test or the tool creates it.
        juce::File input, output;
    };

    //==============================================================================
    struct ErrorCase
    {
        // Becomes the last part of the test's name, so it has to be unique in the table and made
        // of characters that googletest accepts in names. The same goes for the other case types
        // whose suites pass a name generator.
        const char* name;
        std::vector<const char*> args; // "{in}", "{out}" and "{dir}" are filled in
        const char* expected;          // part of the message
    };

    // Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
    // the type. Without it a failure would print the parameter as raw bytes. The other case types
    // have a PrintTo for the same reason.
    void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.name; }

    class RendererErrors : public RendererTest, public ::testing::WithParamInterface<ErrorCase>
    {
    protected:
        void SetUp() override
        {
            // The extra files are made here, before a test takes its list of names, so they do not
            // count as files that appeared during the run.
            RendererTest::SetUp();
            folder.getChildFile ("text.wav").replaceWithText ("not audio at all\n");
            writeAudio (folder.getChildFile ("three.wav"), sines (3, 480, 0.1f));
            // The link points at in.wav. Writing to link.wav would write to the input under
            // another name, and the case OutputIsInputThroughLink needs the tool to notice that.
            ASSERT_TRUE (input.createSymbolicLink (folder.getChildFile ("link.wav"), true));
        }

        juce::StringArray arguments() const
        {
            // Placeholders are replaced wherever they stand in an argument, so
            // "{dir}/./sub/../in.wav" becomes another spelling of the input's path. Arguments
            // without braces pass through unchanged. The table is built before the test has a
            // folder, which is why it cannot hold real paths.
            juce::StringArray args;

            for (auto* arg : GetParam().args)
                args.add (juce::String (arg)
                              .replace ("{in}", input.getFullPathName())
                              .replace ("{out}", output.getFullPathName())
                              .replace ("{dir}", folder.getFullPathName()));

            return args;
        }

        // Holds the checks that the two tests below share. The caller takes the list of names,
        // since one test puts an output file in place first and the other does not.
        void expectCleanFailure (const juce::StringArray& before)
        {
            const auto run = runRenderer (arguments(), true);

            EXPECT_NE (run.exitCode, 0);
            EXPECT_TRUE (run.text.startsWith ("qm_render: error: ")) << run.text;
            EXPECT_TRUE (run.text.endsWithChar ('\n')) << run.text;
            // The final newline is trimmed first, so a newline that is still found means a second
            // line of output.
            EXPECT_EQ (run.text.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << run.text;
            EXPECT_TRUE (run.text.contains (GetParam().expected)) << run.text;
            // Names alone are compared, hidden ones included. That catches a forgotten temporary
            // as well as a half-written output; whether an existing file kept its contents is up
            // to the caller.
            EXPECT_EQ (namesInFolder(), before) << "files appeared or vanished";
        }
    };

    TEST_P (RendererErrors, FailWithOneLineAndCreateNoOutput)
    {
        // Each row of errorCases runs through this test and the next, once with no output file
        // present and once with one.
        const auto before = namesInFolder();
        expectCleanFailure (before);
        EXPECT_FALSE (output.exists());
    }

    TEST_P (RendererErrors, LeaveAnExistingOutputUntouched)
    {
        // The old output is plain text, so a render over it, or a partial write, could not leave
        // the same string behind.
        ASSERT_TRUE (output.replaceWithText ("previous render"));
        const auto inputBefore = contents (input);
        const auto before = namesInFolder();

        expectCleanFailure (before);
        EXPECT_EQ (output.loadFileAsString(), "previous render");
        // Matters most in the rows whose output or CSV path is the input itself, where a tool that
        // opened its output too early would have emptied the input.
        EXPECT_EQ (contents (input), inputBefore);
    }

    // Several rows sit just past a limit. Attack 0.09 would round to the allowed 0.1 and release
    // 1.21 to 1.2 at one decimal, so the value has to be refused as typed. A release of 1300ms is
    // 1.3 s after conversion, above 1.20 s. A plot width of 479 is one pixel short of 480. Rows
    // about the release turn auto off, because the release has no effect while it is on.
    const ErrorCase errorCases[] = {
        {"MissingInput", {"{dir}/missing.wav", "{out}"}, "does not exist"},
        {"InputIsAFolder", {"{dir}", "{out}"}, "is a folder"},
        {"NotAudio", {"{dir}/text.wav", "{out}"}, "text.wav: not an audio file"},
        {"ThreeChannels", {"{dir}/three.wav", "{out}"}, "only mono and stereo"},
        {"UnknownParameter", {"{in}", "{out}", "gain=3"}, "unknown parameter 'gain'"},
        {"FloatAboveRange", {"{in}", "{out}", "thr=5"}, "outside its range"},
        {"FloatBelowRange", {"{in}", "{out}", "att=0.05"}, "outside its range 0.1 to 30.0 ms"},
        {"JustBelowTheLowestAttack", {"{in}", "{out}", "att=0.09"}, "outside its range"},
        {"JustAboveTheLongestRelease", {"{in}", "{out}", "auto=off", "rel=1.21"}, "outside its range 0.10 to 1.20 s"},
        {"ReleaseInMsAboveRange", {"{in}", "{out}", "auto=off", "rel=1300ms"}, "outside its range"},
        {"NotANumber", {"{in}", "{out}", "thr=loud"}, "is not a number"},
        {"UnknownUnit", {"{in}", "{out}", "thr=-20V"}, "unknown unit 'V' (expected dB)"},
        {"WrongUnit", {"{in}", "{out}", "att=3Hz"}, "unknown unit 'Hz'"},
        {"GivenTwice", {"{in}", "{out}", "thr=-10", "thr=-30"}, "'thr' is given twice"},
        {"GivenTwiceInAnotherCase", {"{in}", "{out}", "THR=-10", "thr=-30"}, "'thr' is given twice"},
        {"NaN", {"{in}", "{out}", "mix=nan"}, "is not a number"},
        {"EmptyValue", {"{in}", "{out}", "thr="}, "has no value"},
        {"UnknownChoiceText", {"{in}", "{out}", "mode=Loud"}, "unknown choice 'Loud'"},
        {"RatioThatDoesNotExist", {"{in}", "{out}", "ratio=3"}, "unknown choice '3' for 'ratio' (expected 2:1, 4:1"},
        {"RatioZeroIsNoIndex", {"{in}", "{out}", "ratio=0"}, "unknown choice '0' for 'ratio'"},
        {"ChoiceIndexOutOfRange", {"{in}", "{out}", "mode=3"}, "out of range"},
        {"NegativeChoiceIndex", {"{in}", "{out}", "ratio=-1"}, "unknown choice"},
        {"BadLaterParameter", {"{in}", "{out}", "thr=-20", "mode=Selective", "bypass=maybe"}, "unknown choice 'maybe'"},
        {"ZeroBlockSize", {"-b", "0", "{in}", "{out}"}, "bad block size"},
        {"TextBlockSize", {"--block-size", "many", "{in}", "{out}"}, "bad block size"},
        {"HugeBlockSize", {"--block-size=100000", "{in}", "{out}"}, "bad block size"},
        {"MissingOptionValue", {"{in}", "{out}", "-b"}, "needs a value"},
        {"BadFormat", {"-f", "8", "{in}", "{out}"}, "bad output format"},
        {"FloatFlac", {"-f", "float", "{in}", "{dir}/out.flac"}, "FLAC holds integer samples only"},
        {"JobsWithoutBatch", {"--jobs", "2", "{in}", "{out}"}, "for a batch"},
        {"UnknownOption", {"--louder", "{in}", "{out}"}, "unknown option '--louder'"},
        {"MissingOutput", {"{in}"}, "missing output file"},
        {"ExtraArgument", {"{in}", "{out}", "{dir}/more.wav"}, "unexpected argument"},
        {"OutputIsInput", {"{in}", "{in}"}, "is the input file"},
        {"OutputIsInputSpeltDifferently", {"{in}", "{dir}/./sub/../in.wav"}, "is the input file"},
        {"OutputIsInputThroughLink", {"{in}", "{dir}/link.wav"}, "is the input file"},
        {"CsvIsInput", {"--csv", "{in}", "{in}", "{out}"}, "is the input file"},
        {"PlotIsOutput", {"--png", "{dir}/x.png", "--csv", "{dir}/x.png", "{in}", "{out}"}, "is also the CSV file"},
        {"OutputNotWritable", {"{in}", "{dir}/out.mp3"}, "must be a .wav, .aiff or .flac file"},
        {"ReportIsOutput", {"--report", "{out}", "{in}", "{out}"}, "is also the output"},
        {"BadPlotRange", {"--png", "{dir}/plot.png", "--png-range", "loud", "{in}", "{out}"}, "bad plot range"},
        {"OutputFolderMissing", {"{in}", "{dir}/nowhere/out.wav"}, "does not exist"},
        {"BadPlotSize", {"--png", "{dir}/plot.png", "--png-size", "50x20", "{in}", "{out}"}, "bad PNG size"},
        {"PlotTooSmallToRead",
         {"--png", "{dir}/plot.png", "--png-size", "479x240", "{in}", "{out}"},
         "bad PNG size '479x240': expected WIDTHxHEIGHT, 480 to 8000 by 240 to 4000 pixels"},
    };

    // The last argument names each test after its row, as in
    // Table/RendererErrors.LeaveAnExistingOutputUntouched/NotAudio, so one case can be picked with
    // a filter and keeps its name when rows are added or moved.
    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererErrors,
                              ::testing::ValuesIn (errorCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    struct SettingCase
    {
        // Given to the tool after the input and output paths. One row may need several: the
        // release rows turn auto off first, because the summary shows "rel=auto" while it is on.
        std::vector<const char*> assignments;
        const char* expected; // as the summary's settings line shows it
    };

    void PrintTo (const SettingCase& c, std::ostream* os)
    {
        for (auto* assignment : c.assignments)
            *os << assignment << ' ';

        *os << "-> " << c.expected;
    }

    class RendererSettings : public RendererTest, public ::testing::WithParamInterface<SettingCase>
    {
    };

    TEST_P (RendererSettings, SummaryShowsTheValueSet)
    {
        // Settings follow the two file names as further arguments. The list is empty for the rows
        // that check the defaults.
        juce::StringArray args{input.getFullPathName(), output.getFullPathName()};

        for (auto* assignment : GetParam().assignments)
            args.add (assignment);

        const auto run = runRenderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.text;
        // The line is split at commas and each piece trimmed, so the check compares one whole
        // entry, case included. A plain text search would also accept an entry that merely starts
        // with the expected text.
        auto settings = juce::StringArray::fromTokens (summaryField (run.text, "Settings"), ",", "");
        settings.trim();
        EXPECT_TRUE (settings.contains (GetParam().expected)) << run.text;
    }

    // Input on the left, the summary's own spelling on the right: the display name, a fixed number
    // of decimals and the parameter's unit. Units are converted on the way, so 300ms is shown as
    // 0.30 s and 0.2kHz as 200 Hz. Range ends such as 0.1 and 30 ms must be accepted, as
    // errorCases covers the values just past them.
    const SettingCase settingCases[] = {
        {{}, "ratio=4:1"}, // defaults stand when nothing is given
        {{}, "mode=Classic"},
        {{}, "rel=auto"},           // Auto Release is on by default, so the release time does nothing
        {{"ratio=2"}, "ratio=2:1"}, // a bare number is the ratio, never a choice index
        {{"ratio=4"}, "ratio=4:1"},
        {{"ratio=10"}, "ratio=10:1"},
        {{"ratio=10:1"}, "ratio=10:1"},
        {{"ratio=2:1"}, "ratio=2:1"},
        {{"mode=Selective"}, "mode=Selective"},
        {{"mode=vari-mu"}, "mode=Vari-Mu"},
        {{"mode=varimu"}, "mode=Vari-Mu"},
        {{"MODE=VARI_MU"}, "mode=Vari-Mu"},
        {{"mode=2"}, "mode=Vari-Mu"},
        {{"bypass=Bypass"}, "bypass=Bypass"},
        {{"bypass=on"}, "bypass=Bypass"},
        {{"bypass=off"}, "bypass=Active"},
        {{"auto=0"}, "auto=Off"},
        {{"auto=off"}, "auto=Off"},
        {{"Threshold=-12"}, "thr=-12.0 dB"},
        {{"thr=-20"}, "thr=-20.0 dB"},
        {{"thr=-20dB"}, "thr=-20.0 dB"},
        {{"thr=-20 db"}, "thr=-20.0 dB"},
        {{"thr=-40"}, "thr=-40.0 dB"},
        {{"thr=0"}, "thr=0.0 dB"},
        {{"att=3.5"}, "att=3.5 ms"},
        {{"att=30ms"}, "att=30.0 ms"},
        {{"att=0.1"}, "att=0.1 ms"}, // both ends of every range, as --help prints them
        {{"att=0.10"}, "att=0.1 ms"},
        {{"att=30"}, "att=30.0 ms"},
        {{"auto=Off", "rel=0.1"}, "rel=0.10 s"},
        {{"auto=Off", "rel=0.10"}, "rel=0.10 s"},
        {{"auto=Off", "rel=1.2"}, "rel=1.20 s"},
        {{"auto=Off", "rel=300ms"}, "rel=0.30 s"},
        {{"auto=Off", "rel=100ms"}, "rel=0.10 s"},
        {{"auto=Off", "rel=1.2s"}, "rel=1.20 s"},
        {{"schpf=120"}, "schpf=120 Hz"},
        {{"schpf=80Hz"}, "schpf=80 Hz"},
        {{"schpf=20"}, "schpf=20 Hz"},
        {{"schpf=0.2kHz"}, "schpf=200 Hz"},
        {{"makeup=6.5"}, "makeup=6.5 dB"},
        {{"makeup=20"}, "makeup=20.0 dB"},
        {{"mix=50"}, "mix=50.0 %"},
        {{"mix=50%"}, "mix=50.0 %"},
        {{"mix=0"}, "mix=0.0 %"},
        {{"mix=100"}, "mix=100.0 %"},
    };

    // No name generator here, so googletest numbers the tests by row. Inserting a row shifts the
    // numbers of those after it, and PrintTo is what tells them apart in the output.
    INSTANTIATE_TEST_SUITE_P (Table, RendererSettings, ::testing::ValuesIn (settingCases));

    /** The ratio by its number and by its text render the same file, and not the 10:1 file an
        index would pick. */
    TEST_F (RendererTest, RatioByNumberAndByTextRenderTheSame)
    {
        // Replaces the quiet input. A peak of 0.9 is about -0.9 dBFS, 29 dB over the threshold of
        // -30 dB. By the plain ratio 2:1 leaves about 14.5 dB of that and 10:1 about 2.9 dB, so
        // the two renders are far apart.
        writeAudio (input, sines (2, 9600, 0.9f));
        const auto byText = folder.getChildFile ("text.wav");
        const auto tenToOne = folder.getChildFile ("ten.wav");
        ASSERT_EQ (runRenderer ({input.getFullPathName(), output.getFullPathName(), "thr=-30", "ratio=2"}).exitCode, 0);
        ASSERT_EQ (runRenderer ({input.getFullPathName(), byText.getFullPathName(), "thr=-30", "ratio=2:1"}).exitCode,
                   0);
        ASSERT_EQ (
            runRenderer ({input.getFullPathName(), tenToOne.getFullPathName(), "thr=-30", "ratio=10:1"}).exitCode, 0);
        // Whole files are compared, header included, so this also requires that two runs with
        // equal settings write identical bytes. Anything that varied from run to run in the output
        // would break it.
        EXPECT_EQ (contents (output), contents (byText));
        // Guards the check above: if the ratio were ignored altogether, all three files would be
        // equal and that check alone would still pass.
        EXPECT_NE (contents (output), contents (tenToOne));
    }

    //==============================================================================
    struct WarningCase
    {
        std::vector<const char*> assignments;
        const char* expected; // part of the warning on stderr, or nullptr for none
    };

    void PrintTo (const WarningCase& c, std::ostream* os)
    {
        for (auto* assignment : c.assignments)
            *os << assignment << ' ';
    }

    class RendererWarnings : public RendererTest, public ::testing::WithParamInterface<WarningCase>
    {
    };

    TEST_P (RendererWarnings, SettingsThatMisleadAreWarnedAbout)
    {
        juce::StringArray args{input.getFullPathName(), output.getFullPathName()};

        for (auto* assignment : GetParam().assignments)
            args.add (assignment);

        // Captures stderr, where warnings go. The exit code must still be 0, since a warning does
        // not stop the render.
        const auto run = runRenderer (args, true);
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // Null means that no warning of any kind may appear, so the word itself is searched for.
        // Otherwise the expected text has to follow the tool's warning prefix, and other warnings
        // beside it are allowed.
        if (GetParam().expected == nullptr)
            EXPECT_FALSE (run.text.contains ("warning")) << run.text;
        else
            EXPECT_TRUE (run.text.contains ("qm_render: warning: " + juce::String (GetParam().expected))) << run.text;
    }

    // The mix rows mark out when a value is questioned: a bare number above 0 and up to 1, which
    // might be meant as a fraction of 1. So 0.5 and 1 are warned about, while 0, 1.5 and the
    // explicit 0.5% are not. The release rows warn with auto on, whether by default or by request,
    // and stay quiet with it off.
    const WarningCase warningCases[] = {
        {{"rel=0.5"}, "rel has no effect while auto=On"},
        {{"auto=on", "rel=0.5"}, "rel has no effect while auto=On"},
        {{"auto=off", "rel=0.5"}, nullptr},
        {{"mix=0.5"}, "mix=0.5 is 0.5 %"},
        {{"mix=1"}, "mix=1 is 1 %"},
        {{"mix=0.5%"}, nullptr},
        {{"mix=0"}, nullptr},
        {{"mix=1.5"}, nullptr},
        {{"thr=-20"}, nullptr},
    };

    INSTANTIATE_TEST_SUITE_P (Table, RendererWarnings, ::testing::ValuesIn (warningCases));

    //==============================================================================
    struct FormatCase
    {
        // The extension decides the input's container through writeAudio. A number in the name
        // refers to the output's depth: the input is written at writeAudio's default of 24 bits,
        // also for stereo16.wav and mono16.aiff.
        const char* inputName;
        int numChannels;
        const char* format; // the --format option
        unsigned int expectedBits;
        bool expectedFloat;
    };

    void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.inputName << " -f " << c.format; }

    class RendererFormats : public RendererTest, public ::testing::WithParamInterface<FormatCase>
    {
    };

    TEST_P (RendererFormats, OutputMatchesTheInputShape)
    {
        const auto& param = GetParam();
        const auto source = folder.getChildFile (param.inputName);
        // An odd length that fills no usual block size evenly, so an output padded to a whole
        // block or cut at the last full one would have the wrong number of samples.
        const auto original = sines (param.numChannels, 3001, 0.25f);
        writeAudio (source, original);

        const auto run = runRenderer ({"-f", param.format, source.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // The output is out.wav in each case, also when the input is AIFF. Depth and sample type
        // are read from the written file itself and not from what the tool says about it.
        const auto rendered = readAudio (output);
        EXPECT_EQ (rendered.buffer.getNumChannels(), param.numChannels);
        EXPECT_EQ (rendered.buffer.getNumSamples(), original.getNumSamples());
        EXPECT_EQ (rendered.sampleRate, kSampleRate);
        EXPECT_EQ (rendered.bitsPerSample, param.expectedBits);
        EXPECT_EQ (rendered.isFloat, param.expectedFloat);
        EXPECT_TRUE (summaryField (run.text, "Audio").contains (param.numChannels == 1 ? "mono" : "stereo"))
            << run.text;
    }

    // Each container appears with each of the three output formats, and each with both mono and
    // stereo.
    const FormatCase formatCases[] = {
        {"mono.wav", 1, "24", 24, false},
        {"stereo.wav", 2, "24", 24, false},
        {"mono.aiff", 1, "float", 32, true},
        {"stereo16.wav", 2, "16", 16, false},
        {"mono16.aiff", 1, "16", 16, false},
        {"stereo.aiff", 2, "float", 32, true},
        {"stereo2.wav", 2, "float", 32, true},
        {"mono2.aiff", 1, "24", 24, false},
    };

    INSTANTIATE_TEST_SUITE_P (Table, RendererFormats, ::testing::ValuesIn (formatCases));

    //==============================================================================
    struct IdentityCase
    {
        const char* name;
        int numChannels;
        const char* format;
        // Settings and options alike. They are added after the two file names, so these rows also
        // rely on the tool accepting options in that place.
        std::vector<const char*> args;
        // Largest allowed difference between any two samples: 0 for float output and one 24-bit
        // step where the output is rounded to integers.
        double tolerance;
    };

    void PrintTo (const IdentityCase& c, std::ostream* os) { *os << c.name; }

    class RendererIdentity : public RendererTest, public ::testing::WithParamInterface<IdentityCase>
    {
    };

    /** Settings under which the processor must hand the input back unchanged. */
    TEST_P (RendererIdentity, OutputEqualsInput)
    {
        const auto& param = GetParam();
        const auto original = sines (param.numChannels, 5000, 0.1f); // -20 dBFS peak
        writeAudio (input, original);

        juce::StringArray args{"-f", param.format, input.getFullPathName(), output.getFullPathName()};

        for (auto* arg : param.args)
            args.add (arg);

        const auto run = runRenderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // The input is read back instead of using the generated signal, since writing it at 24
        // bits already rounded it. Comparing with what the tool really read keeps that rounding
        // out of the result.
        const auto inputAudio = readAudio (input);
        const auto rendered = readAudio (output);
        // These two stop the test on a mismatch, because largestDifference would otherwise index
        // past the end of the shorter buffer.
        ASSERT_EQ (rendered.buffer.getNumChannels(), param.numChannels);
        ASSERT_EQ (rendered.buffer.getNumSamples(), original.getNumSamples());
        EXPECT_LE (largestDifference (rendered.buffer, inputAudio.buffer, 0, original.getNumSamples()),
                   param.tolerance);
    }

    // The block sizes are awkward ones: 5000 samples in blocks of 333 make 15 full blocks and a
    // last one of 5 samples, and blocks of 1 are the smallest there can be. Neither may alter,
    // drop or repeat a sample.
    const IdentityCase identityCases[] = {
        // thr=0 on a -20 dBFS signal: no reduction, 0 dB makeup, full mix.
        {"QuietStereo24", 2, "24", {"thr=0"}, kLsb24},
        {"QuietMonoFloat", 1, "float", {"thr=0"}, 0.0},
        {"QuietOddBlocks", 2, "float", {"thr=0", "-b", "333"}, 0.0},
        {"QuietSingleSampleBlocks", 1, "24", {"thr=0", "--block-size", "1"}, kLsb24},
        // With the mix at 0 % and bypass on, whatever the compressor does never reaches the output.
        {"BypassedDry", 2, "float", {"bypass=Bypass", "mix=0", "thr=-40", "ratio=10:1", "makeup=12"}, 0.0},
        {"DrySelective", 2, "24", {"mix=0", "thr=-40", "mode=Selective"}, kLsb24},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererIdentity,
                              ::testing::ValuesIn (identityCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    TEST_F (RendererTest, SummaryReportsLevelsAndGainReduction)
    {
        // The signal lasts a second, with whole cycles on both channels, so the theory holds
        // closely: 20 log10 (0.5) is -6.02, and a sine's RMS lies 3.01 dB below its peak. With
        // mix=0 the output equals the input, which is why one pair of numbers serves for both
        // lines below.
        writeAudio (input, sines (2, 48000, 0.5f)); // -6.02 dBFS peak, -9.03 dBFS RMS
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName(), "mix=0"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        for (const auto* label : {"Input", "Output"})
        {
            const auto levels = summaryField (run.text, label);
            // The text after the word is parsed as a number: leading spaces are skipped and
            // reading stops at the unit, so " -6.02 dBFS" gives -6.02.
            EXPECT_NEAR (levels.fromFirstOccurrenceOf ("peak", false, false).getDoubleValue(), -6.02, 0.01) << levels;
            EXPECT_NEAR (levels.fromFirstOccurrenceOf ("RMS", false, false).getDoubleValue(), -9.03, 0.01) << levels;
        }

        const auto reduction = summaryField (run.text, "Gain reduction");
        EXPECT_TRUE (reduction.startsWith ("max ")) << run.text;
        // Gain reduction is shown as a positive number of dB. How much there is under the default
        // threshold is not tested here, just the sign and the form of the line.
        EXPECT_GE (reduction.fromFirstOccurrenceOf ("max", false, false).getDoubleValue(), 0.0);
        EXPECT_TRUE (summaryField (run.text, "Time").contains ("real time")) << run.text;
        EXPECT_TRUE (summaryField (run.text, "Audio").contains ("1.000 s")) << run.text;
    }

    /** The settings must reach the processor: the same loud file barely touched at 0 dB, clearly
        compressed at -20 dB, and the meters and levels must say so. */
    TEST_F (RendererTest, ThresholdReachesTheProcessor)
    {
        writeAudio (input, sines (2, 24000, 0.9f)); // about -1 dBFS
        const auto squashed = folder.getChildFile ("squashed.wav");
        const auto gentle = runRenderer ({input.getFullPathName(), output.getFullPathName(), "thr=0"});
        // The peak of 0.9 lies about 19.1 dB above the threshold of -20 dB. At 10:1 the plain
        // ratio would take off nine tenths of that, about 17 dB, so the limit of 10 dB below
        // leaves room for how the compressor detects level and how fast it attacks. The gentle run
        // has its threshold above the peak.
        const auto hard =
            runRenderer ({input.getFullPathName(), squashed.getFullPathName(), "thr=-20", "ratio=10:1", "att=1"});
        ASSERT_EQ (gentle.exitCode, 0) << gentle.text;
        ASSERT_EQ (hard.exitCode, 0) << hard.text;

        // Reads the number after "max" on the gain reduction line. A missing line would give 0,
        // which the lower limit on the hard run then catches.
        auto maximumReduction = [] (const RunResult& run) {
            return summaryField (run.text, "Gain reduction")
                .fromFirstOccurrenceOf ("max", false, false)
                .getDoubleValue();
        };
        auto outputPeak = [] (const RunResult& run)
        { return summaryField (run.text, "Output").fromFirstOccurrenceOf ("peak", false, false).getDoubleValue(); };

        EXPECT_LT (maximumReduction (gentle), 1.0) << gentle.text;
        EXPECT_GT (maximumReduction (hard), 10.0) << hard.text;
        EXPECT_LT (outputPeak (hard), outputPeak (gentle) - 6.0) << hard.text;
        // Measures the written file, so the test does not rest on the tool's own figures alone. A
        // magnitude of 0.5 is about -6 dBFS, against a peak of 0.9 in the input.
        EXPECT_LT (readAudio (squashed).buffer.getMagnitude (0, 24000), 0.5f);
    }

    /** Bypassed from the start, the render is the input itself from the first sample on: there
        is no compressed sound to fade from. */
    TEST_F (RendererTest, BypassPassesTheInputFromTheFirstSample)
    {
        // Unlike the BypassedDry case, the mix keeps its default here, so bypass alone has to keep
        // the compressed sound out. The low threshold and high ratio make any compressed sample
        // differ clearly.
        const auto original = sines (2, 24000, 0.9f);
        writeAudio (input, original);
        const auto run = runRenderer ({"-f",
                                       "float",
                                       input.getFullPathName(),
                                       output.getFullPathName(),
                                       "bypass=Bypass",
                                       "thr=-40",
                                       "ratio=10:1"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto source = readAudio (input).buffer;
        const auto rendered = readAudio (output).buffer;
        ASSERT_EQ (rendered.getNumSamples(), original.getNumSamples());
        // Exactly 0 is reachable because the input holds 24-bit values, which the float output can
        // carry without rounding. The range starts at sample 0, so even a short fade at the start
        // would fail.
        EXPECT_EQ (largestDifference (rendered, source, 0, rendered.getNumSamples()), 0.0f);
    }

    TEST_F (RendererTest, SilenceReportsMinusInfinity)
    {
        juce::AudioBuffer<float> silence (1, 1000);
        // A new AudioBuffer has undefined contents, so silence has to be written explicitly. The
        // logarithm of a peak of 0 has no finite value, and the summary must show that as -inf.
        silence.clear();
        writeAudio (input, silence);
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_TRUE (summaryField (run.text, "Input").contains ("peak -inf dBFS")) << run.text;
    }

    TEST_F (RendererTest, SuccessReplacesAnExistingOutputAndLeavesNoTemporaries)
    {
        // Text and not audio, so reading 4800 samples from the file afterwards proves that it was
        // replaced as a whole and not appended to.
        ASSERT_TRUE (output.replaceWithText ("previous render"));
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_EQ (readAudio (output).buffer.getNumSamples(), 4800);
        // An exact list that counts hidden files too, so a temporary left behind under any name
        // makes it differ.
        EXPECT_EQ (namesInFolder(), juce::StringArray ({"in.wav", "out.wav"}));
    }

    TEST_F (RendererTest, RelativePathsAreTakenFromTheWorkingFolder)
    {
        const auto previous = juce::File::getCurrentWorkingDirectory();
        // The working directory belongs to the whole test process and is inherited by the child,
        // which is what gives the relative names below their meaning.
        ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
        const auto run = runRenderer ({"in.wav", "relative.wav"});
        // Put back before the first assertion on the result. A failing ASSERT returns at once and
        // would leave the later tests in this process running inside this test's folder.
        previous.setAsCurrentWorkingDirectory();

        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_TRUE (folder.getChildFile ("relative.wav").existsAsFile());
    }

    TEST_F (RendererTest, HelpListsEveryParameter)
    {
        const auto run = runRenderer ({"--help"});
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.text.startsWith ("Usage: qm_render")) << run.text;

        // The names come from the parameter table, so a parameter added there has to appear in the
        // help as well. The pattern asks for a new line, two spaces, the id and a space, so an id
        // that occurs inside other text, or begins a longer word, does not count.
        for (const auto& parameter : ParameterModel::parameters)
            EXPECT_TRUE (run.text.contains ("\n  " + juce::String (parameter.id) + " ")) << parameter.id;
    }

    //==============================================================================
    struct CsvCase
    {
        int blockSize;
        int numSamples;
    };

    void PrintTo (const CsvCase& c, std::ostream* os)
    {
        *os << c.numSamples << " samples in blocks of " << c.blockSize;
    }

    class RendererCsv : public RendererTest, public ::testing::WithParamInterface<CsvCase>
    {
    };

    TEST_P (RendererCsv, OneRowPerBlock)
    {
        const auto [blockSize, numSamples] = GetParam();
        writeAudio (input, sines (2, numSamples, 0.3f));
        const auto csv = folder.getChildFile ("meters.csv");

        const auto run = runRenderer ({"--csv",
                                       csv.getFullPathName(),
                                       "-b",
                                       juce::String (blockSize),
                                       input.getFullPathName(),
                                       output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // The end is trimmed first, because the file's last newline would otherwise yield an empty
        // line that counts as a row.
        auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trimEnd());
        ASSERT_FALSE (lines.isEmpty());
        // The exact header is checked because scripts find columns by it, and so do the indexes
        // below: 0 is the time, 1 to 4 the reductions, 5 the input's peak and 6 its RMS.
        EXPECT_EQ (lines[0],
                   "time_s,gain_reduction_db,band_low_reduction_db,band_mid_reduction_db,band_high_reduction_db,"
                   "input_peak_dbfs,input_rms_dbfs,output_peak_dbfs,output_rms_dbfs,input_short_term_lufs,"
                   "output_short_term_lufs");
        lines.remove (0);

        // Division rounded up, so a part-filled last block has its row too. For 4800 samples in
        // blocks of 512 there are 9 full blocks, 4608 samples, and one of 192, which makes 10. For
        // 1000 samples in blocks of 4096 there is 1.
        const auto expectedBlocks = (numSamples + blockSize - 1) / blockSize;
        ASSERT_EQ (lines.size(), expectedBlocks);
        EXPECT_TRUE (summaryField (run.text, "Audio")
                         .contains (juce::String (expectedBlocks) + " blocks of " + juce::String (blockSize)))
            << run.text;

        for (int row = 0; row < lines.size(); ++row)
        {
            const auto cells = juce::StringArray::fromTokens (lines[row], ",", "");
            ASSERT_EQ (cells.size(), 11) << lines[row];
            // A row carries the time at which its block starts: with blocks of 512, row 1 stands
            // at 512 / 48000, or 0.010667 s. The tolerance allows for printing with about six
            // decimals.
            EXPECT_NEAR (cells[0].getDoubleValue(), row * blockSize / kSampleRate, 1.0e-6) << lines[row];

            for (int column = 1; column < 5; ++column)
                EXPECT_GE (cells[column].getDoubleValue(), 0.0) << lines[row]; // reductions are positive

            // The input's block levels: a 0.3 sine peaks near -10.5 dBFS once a block holds a crest.
            if (blockSize >= 480 && (row + 1) * blockSize <= numSamples)
            {
                // 20 log10 (0.3) is -10.46. At 220 Hz a cycle takes about 218 samples, so a full
                // block of 480 holds two of them and their crests, while a shorter block may fall
                // between crests. The check applies to the full blocks of the 512 and 480 cases;
                // the one block of 4096 is never full.
                EXPECT_NEAR (cells[5].getDoubleValue(), -10.46, 0.3) << lines[row];
            }

            // The RMS of a block cannot exceed its peak, whatever part of the wave it holds, so
            // this applies to every row. The small allowance covers the rounding of printed
            // figures.
            EXPECT_LE (cells[6].getDoubleValue(), cells[5].getDoubleValue() + 1.0e-3) << lines[row];
        }
    }

    // The pairs cover a part-filled last block, blocks that divide the length evenly, a block
    // longer than the whole file and blocks of one sample.
    const CsvCase csvCases[] = {{512, 4800}, {100, 1000}, {4096, 1000}, {1, 50}, {480, 4800}};

    INSTANTIATE_TEST_SUITE_P (Table, RendererCsv, ::testing::ValuesIn (csvCases));

    //==============================================================================
    struct PlotCase
    {
        std::vector<const char*> sizeArgs;
        int width;
        int height;
    };

    void PrintTo (const PlotCase& c, std::ostream* os) { *os << c.width << 'x' << c.height; }

    class RendererPlot : public RendererTest, public ::testing::WithParamInterface<PlotCase>
    {
    };

    TEST_P (RendererPlot, PngHasTheRequestedSize)
    {
        const auto png = folder.getChildFile ("plot.png");
        juce::StringArray args{"--png", png.getFullPathName(), input.getFullPathName(), output.getFullPathName()};

        // The size options come after the file names. The default row adds none and so checks the
        // size the plot has when nobody asks.
        for (auto* arg : GetParam().sizeArgs)
            args.add (arg);

        const auto run = runRenderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // The PNG is decoded again, so the test sees the size of the picture really written and
        // also that the file is a valid image.
        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), GetParam().width);
        EXPECT_EQ (image.getHeight(), GetParam().height);
    }

    // Both ways of giving a value are used, as a separate argument and after an equals sign. The
    // smallest row is the limit that the error case PlotTooSmallToRead misses by one pixel of
    // width.
    const PlotCase plotCases[] = {
        {{}, 1200, 500},
        {{"--png-size", "640x240"}, 640, 240},
        {{"--png-size=480x240"}, 480, 240}, // the smallest whose text reads
    };

    INSTANTIATE_TEST_SUITE_P (Table, RendererPlot, ::testing::ValuesIn (plotCases));
} // namespace

//==============================================================================
// Files in the formats libsndfile reads, made here so every fixture is small and known.
namespace
{
    using namespace SoundFileFixtures;

    /** Random samples that use every bit of the given depth, the hardest case for a round trip. */
    std::vector<int> randomSamples (int channels, int frames, int bits, int seed)
    {
        // A fixed seed makes the same samples on every run, so a failure can be repeated.
        juce::Random random (seed);
        // Interleaved, one value per channel for each frame, which is the order libsndfile uses.
        std::vector<int> samples ((size_t) (channels * frames));
        // Places the value in the top bits of a 32-bit int, as libsndfile's integer calls expect
        // for every depth. For 16 bits the shift is 16 and for 24 bits it is 8.
        const auto shift = 32 - bits;

        // With 16 bits nextInt gives 0 to 65535, the subtraction moves that to -32768..32767, and
        // the factor 65536 fills the int's range without overflowing: the lowest product is
        // exactly the smallest int. A multiplication is used because shifting a negative number
        // left was undefined before C++20. The depth has to stay below 31 for 1 << bits to fit.
        for (auto& sample : samples)
            sample = (random.nextInt (1 << bits) - (1 << (bits - 1))) * (1 << shift);

        return samples;
    }

    // A missing or malformed report gives a void value. Looking up fields in it gives void again,
    // and void reads as 0 or as an empty string, so the checks on the contents fail without a
    // crash.
    juce::var parseReport (const juce::File& file) { return juce::JSON::parse (file.loadFileAsString()); }

    // Takes the first place where the label occurs and reads the number after it, stopping at the
    // unit: "peak -0.92 dBFS" with the label "peak" gives -0.92. A label that is not there reads
    // as 0.
    double numberAfter (const juce::String& text, const juce::String& label)
    {
        return text.fromFirstOccurrenceOf (label, false, false).trim().getDoubleValue();
    }

    // The effective user id is the one that file permissions are checked against. Root passes
    // those checks, so a test that needs a write to be refused has to be skipped then.
    bool runningAsRoot() { return geteuid() == 0; }
} // namespace

//==============================================================================
namespace
{
    /** Integer output that would exceed full scale is clipped, and the summary says so and
        describes the file written, not the float signal before it. */
    TEST_F (RendererTest, ClippingIsReportedNotHidden)
    {
        writeAudio (input, sines (2, 9600, 0.9f));
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName(), "makeup=20"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        // The lower limit of -0.01 dB says that the file reaches full scale, and the upper limit
        // of 0 that it does not claim to pass it. A figure taken from the signal before clipping
        // would be some 19 dB too high.
        const auto outputPeak = numberAfter (summaryField (run.text, "Output"), "peak");
        EXPECT_LE (outputPeak, 0.0) << run.text;
        EXPECT_GT (outputPeak, -0.01) << run.text;

        const auto clipping = summaryField (run.text, "Clipping");
        // The line starts with the number of clipped samples, which getIntValue reads up to the
        // first character that is not a digit.
        EXPECT_GT (clipping.getIntValue(), 1000) << run.text;
        EXPECT_TRUE (clipping.contains ("--format float")) << run.text;
        // The peak of 0.9 lies 0.92 dB below full scale, so 20 dB of makeup takes it about 19.08
        // dB over.
        EXPECT_NEAR (numberAfter (clipping, "by up to"), 20.0 + 20.0 * std::log10 (0.9), 0.1) << run.text;

        // The same render again, this time with stderr captured, because the run above kept only
        // stdout. It replaces the output of the first run.
        const auto warning = runRenderer ({input.getFullPathName(), output.getFullPathName(), "makeup=20"}, true);
        EXPECT_TRUE (warning.text.contains ("qm_render: warning: output clipped")) << warning.text;

        // Float holds it all: no clipping, and the summary tells the true peak above full scale.
        const auto floatRun =
            runRenderer ({"-f", "float", input.getFullPathName(), output.getFullPathName(), "makeup=20"});
        ASSERT_EQ (floatRun.exitCode, 0) << floatRun.text;
        EXPECT_TRUE (summaryField (floatRun.text, "Clipping").isEmpty()) << floatRun.text;
        EXPECT_GT (numberAfter (summaryField (floatRun.text, "Output"), "peak"), 10.0) << floatRun.text;
    }

    //==============================================================================
    struct PassThroughCase
    {
        const char* name;
        int inputFormat; // libsndfile's
        int bits;        // of the input's integers, 0 for float
        const char* outputName;
        const char* format; // --format
    };

    void PrintTo (const PassThroughCase& c, std::ostream* os) { *os << c.name; }

    class RendererPassThrough : public RendererTest, public ::testing::WithParamInterface<PassThroughCase>
    {
    };

    /** With the mix at 0 the processor hands the input back, and the file must too, bit for bit,
        whenever the output format holds the input's depth. */
    TEST_P (RendererPassThrough, DryMixWritesTheInputBitForBit)
    {
        const auto& param = GetParam();
        // The format value combines the container and the sample encoding. The mask keeps the
        // container part, which gives the extension: FLAC, AIFF, and WAV for the rest.
        const auto source = folder.getChildFile (
            juce::String ("source.") + ((param.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? "flac"
                                        : (param.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "aiff"
                                                                                                     : "wav"));
        const auto target = folder.getChildFile (param.outputName);
        const auto bits = param.bits > 0 ? param.bits : 24; // float input: 24-bit values are exact in it
        ASSERT_TRUE (writeSound (source, param.inputFormat, 2, randomSamples (2, 20000, bits, 7)));

        // The threshold and the Selective mode keep the compressor busy on this loud noise, so it
        // is the mix of 0 that has to leave the samples exact, even with the signal split into
        // bands.
        const auto run = runRenderer ({"-f",
                                       param.format,
                                       source.getFullPathName(),
                                       target.getFullPathName(),
                                       "mix=0",
                                       "thr=-30",
                                       "mode=Selective"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto original = readSound (source);
        const auto rendered = readSound (target);
        // Stops here on a different length, since the loop below indexes both arrays up to the
        // original's size.
        ASSERT_EQ (rendered.samples.size(), original.samples.size());
        size_t differing = 0;

        // Differences are counted and reported once. An expectation per sample could print up to
        // 40000 failures for a single fault.
        for (size_t i = 0; i < original.samples.size(); ++i)
            differing += original.samples[i] != rendered.samples[i] ? 1u : 0u;

        EXPECT_EQ (differing, 0u) << "of " << original.samples.size() << " samples";
    }

    // In each row the output is at least as deep as the input, which an exact copy requires. There
    // is no 24-bit input with a 16-bit output, since that rounds and is dithered;
    // SixteenBitOutputIsDithered covers that side.
    const PassThroughCase passThroughCases[] = {
        {"Wav24ToWav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, "out.wav", "24"},
        {"Wav24ToAiff24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, "out.aiff", "24"},
        {"Wav24ToFlac24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, "out.flac", "24"},
        {"Flac24ToWav24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, "out.wav", "24"},
        {"Aiff24ToWav24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, "out.wav", "24"},
        {"Wav16ToWav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, "out.wav", "16"}, // no dither on exact samples
        {"Flac16ToFlac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, "out.flac", "16"},
        {"Wav16ToWav24", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, "out.wav", "24"},
        {"FloatToFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "out.wav", "float"},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererPassThrough,
                              ::testing::ValuesIn (passThroughCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    /** 16-bit output is dithered: a sine below half an LSB, which plain rounding turns into
        silence, survives as noise that still follows it, and the error stays within the dither's
        two LSB. */
    TEST_F (RendererTest, SixteenBitOutputIsDithered)
    {
        constexpr double kLsb16 = 1.0 / 32768.0;
        const auto quiet = sines (1, 48000, (float) (0.4 * kLsb16));
        // At 24 bits the signal survives in the input: 0.4 of a 16-bit step is about 102 steps of
        // 24-bit. So it is the tool's own reduction to 16 bits that has to cope with it.
        writeAudio (input, quiet, 24);

        const auto run = runRenderer ({"-f", "16", input.getFullPathName(), output.getFullPathName(), "mix=0"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto rendered = readAudio (output);
        ASSERT_EQ (rendered.bitsPerSample, 16u);
        const auto source = readAudio (input).buffer;
        double correlation = 0.0, largestError = 0.0;
        int nonZero = 0;

        for (int i = 0; i < source.getNumSamples(); ++i)
        {
            const auto x = (double) source.getSample (0, i);
            const auto y = (double) rendered.buffer.getSample (0, i);
            // The sum of products is positive when the output tends to have the sign of the input.
            // Noise unrelated to the sine would give a sum around 0, and an output of silence
            // exactly 0.
            correlation += x * y;
            largestError = std::max (largestError, std::abs (y - x));
            nonZero += y != 0.0 ? 1 : 0;
        }

        // Without dither each sample would round to 0, as none reaches half a step. Over a fifth
        // of the 48000 samples must be something else.
        EXPECT_GT (nonZero, 10000);
        EXPECT_GT (correlation, 0.0);
        // The limit fits a dither that reaches one step either way plus the half step that
        // rounding adds.
        EXPECT_LE (largestError, 1.5 * kLsb16);
    }

    //==============================================================================
    struct LoudnessCase
    {
        const char* name;
        double amplitude;
        double frequency;
        double phase;
        // NaN marks a row whose loudness is not checked. It needs the explicit isnan tests below,
        // because a comparison with NaN is false and EXPECT_NEAR would fail each time.
        double lufs;       // expected integrated loudness, NaN to skip
        double samplePeak; // dBFS
        double truePeak;   // dBTP, at least
    };

    void PrintTo (const LoudnessCase& c, std::ostream* os) { *os << c.name; }

    class RendererLoudness : public RendererTest, public ::testing::WithParamInterface<LoudnessCase>
    {
    };

    /** Loudness of signals whose values are known: EBU Tech 3341's first case (a stereo 1 kHz sine
        peaking at -23 dBFS reads -23.0 LUFS), and a quarter-rate sine sampled 45 degrees off its
        crests, whose true peak is 3 dB above every sample. */
    TEST_P (RendererLoudness, SummaryAndReportMatchTheTheory)
    {
        const auto& param = GetParam();
        // Ten seconds, since loudness figures are gathered over windows of up to 3 s and a shorter
        // signal would hold few of them. Both channels get the same values.
        juce::AudioBuffer<float> signal (2, (int) (10 * kSampleRate));

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                signal.setSample (channel,
                                  i,
                                  (float) (param.amplitude * std::sin (juce::MathConstants<double>::twoPi *
                                                                           param.frequency * i / kSampleRate +
                                                                       param.phase)));

        // 32 bits makes the WAV hold float samples, so the chosen levels reach the tool without
        // rounding to integers.
        writeAudio (input, signal, 32);
        const auto report = folder.getChildFile ("report.json");
        const auto run = runRenderer ({"-f",
                                       "float",
                                       "--report",
                                       report.getFullPathName(),
                                       input.getFullPathName(),
                                       output.getFullPathName(),
                                       "mix=0"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto json = parseReport (report);
        // With mix=0 the output is the input, so both sides of the report have to show the same
        // theoretical values.
        for (const auto* side : {"input_levels", "output_levels"})
        {
            SCOPED_TRACE (side);
            const auto levels = json["files"][0][side];

            if (! std::isnan (param.lufs))
            {
                EXPECT_NEAR ((double) levels["integrated_lufs"], param.lufs, 0.1);
            }

            EXPECT_NEAR ((double) levels["peak_dbfs"], param.samplePeak, 0.05);
            // A lower limit alone: a meter that interpolates between samples finds most of a crest
            // but can miss its very top, so its reading has no exact expected value.
            EXPECT_GE ((double) levels["true_peak_dbtp"], param.truePeak);
            EXPECT_NEAR ((double) levels["loudness_range_lu"], 0.0, 0.1); // a steady tone
        }

        const auto summary = summaryField (run.text, "Input");

        if (! std::isnan (param.lufs))
        {
            // Cuts the line at the first "LUFS" and takes what follows the last comma before it,
            // so a part such as ", -23.0 LUFS" gives -23.0 wherever it stands in the line.
            EXPECT_NEAR (summary.upToFirstOccurrenceOf ("LUFS", false, false)
                             .fromLastOccurrenceOf (",", false, false)
                             .getDoubleValue(),
                         param.lufs,
                         0.1)
                << run.text;
        }
        EXPECT_GE (numberAfter (summary, "true peak"), param.truePeak) << run.text;
    }

    // In the second row the frequency advances 90 degrees per sample from a start at 45, so the
    // samples fall at 45, 135, 225 and 315 degrees. Each has the size 0.5 x 0.7071 = 0.3536, or
    // -9.03 dBFS, while the wave itself reaches 0.5, or -6.02 dBFS. The limit of -6.6 is thus one
    // that a reading of the samples alone cannot meet.
    const LoudnessCase loudnessCases[] = {
        {"Tech3341Case1", std::pow (10.0, -23.0 / 20.0), 1000.0, 0.0, -23.0, -23.0, -23.05},
        {"InterSamplePeak",
         0.5,
         kSampleRate / 4.0,
         juce::MathConstants<double>::pi / 4.0,
         std::numeric_limits<double>::quiet_NaN(),
         -9.03, // every sample is 0.5 / sqrt 2
         -6.6}, // the crest between them is 0.5; the meter's oversampling finds most of it
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererLoudness,
                              ::testing::ValuesIn (loudnessCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    /** --match-loudness chooses the makeup that brings the compressed output back to the input's
        integrated loudness, and says when the makeup's range cannot. */
    TEST_F (RendererTest, MatchLoudnessLandsOnTheInputsLoudness)
    {
        juce::AudioBuffer<float> programme (2, (int) (8 * kSampleRate));
        juce::Random random (3);

        // A tone whose level steps every half second, so the compressor works unevenly.
        for (int i = 0; i < programme.getNumSamples(); ++i)
        {
            // The division is between integers, so i / 24000 counts half seconds and the remainder
            // runs 0, 1, 2. That gives levels of 0.1, 0.4 and 0.7 in turn.
            const auto level = 0.1 + 0.6 * ((i / 24000) % 3) / 2.0;
            const auto s = (float) (level * std::sin (juce::MathConstants<double>::twoPi * 330.0 * i / kSampleRate));
            programme.setSample (0, i, s);
            // The right channel is a little quieter and carries noise of at most 0.005 either way,
            // so the two channels are not copies of each other. The seed is fixed, and the
            // programme is the same on each run.
            programme.setSample (1, i, s * 0.8f + 0.01f * (random.nextFloat() - 0.5f));
        }

        writeAudio (input, programme);
        const auto report = folder.getChildFile ("report.json");
        const auto run = runRenderer ({"--match-loudness",
                                       "--report",
                                       report.getFullPathName(),
                                       input.getFullPathName(),
                                       output.getFullPathName(),
                                       "thr=-24",
                                       "ratio=4"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto file = parseReport (report)["files"][0];
        const auto in = (double) file["input_levels"]["integrated_lufs"];
        const auto out = (double) file["output_levels"]["integrated_lufs"];
        EXPECT_NEAR (out, in, 0.2) << run.text;
        // Shows that the match had work to do. If the compressor had hardly acted, input and
        // output would agree without any makeup and the check above would prove little.
        EXPECT_GT ((double) file["loudness_match"]["makeup_db"], 3.0);
        EXPECT_FALSE ((bool) file["loudness_match"]["clamped"]);
        EXPECT_TRUE (summaryField (run.text, "Loudness match").startsWith ("makeup ")) << run.text;
        // The makeup that was found must also stand in the settings line, rounded to one decimal,
        // so that line describes the render as it was made.
        EXPECT_TRUE (summaryField (run.text, "Settings")
                         .contains ("makeup=" + juce::String ((double) file["loudness_match"]["makeup_db"], 1)))
            << run.text;

        // Squashed by 30 dB, the output needs more makeup than the parameter has.
        const auto clamped = runRenderer ({"--match-loudness",
                                           "-f",
                                           "float",
                                           input.getFullPathName(),
                                           output.getFullPathName(),
                                           "thr=-40",
                                           "ratio=10",
                                           "att=0.1"},
                                          true);
        // Reaching the end of the makeup range is reported as a warning while the render still
        // succeeds. The 20.0 dB in the message is the parameter's upper end, the same value the
        // settings table accepts as "makeup=20".
        ASSERT_EQ (clamped.exitCode, 0) << clamped.text;
        EXPECT_TRUE (clamped.text.contains ("--match-loudness: makeup held at 20.0 dB")) << clamped.text;
    }

    //==============================================================================
    /** Lossless and lossy inputs read through libsndfile: a FLAC round trip is exact; Ogg
        Vorbis, Opus and MP3 keep the length and the level. */
    TEST_F (RendererTest, FlacAndLossyRoundTrips)
    {
        const auto flac = folder.getChildFile ("in.flac");
        const auto flacOut = folder.getChildFile ("out.flac");
        ASSERT_TRUE (writeSound (flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, sines (2, 24000, 0.5f)));
        // No format option is given: the .flac extension of the output selects the container, and
        // the checks below expect it to be written at 24 bits.
        const auto flacRun = runRenderer ({flac.getFullPathName(), flacOut.getFullPathName(), "mix=0"});
        ASSERT_EQ (flacRun.exitCode, 0) << flacRun.text;
        EXPECT_TRUE (summaryField (flacRun.text, "Audio").startsWith ("FLAC, 24-bit")) << flacRun.text;
        EXPECT_TRUE (summaryField (flacRun.text, "Audio").contains ("written as 24-bit FLAC")) << flacRun.text;
        EXPECT_EQ (readSound (flacOut).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        // Decoded samples are compared and not the files' bytes, because two FLAC files may pack
        // the same audio differently.
        EXPECT_EQ (readSound (flacOut).samples, readSound (flac).samples);

        struct Lossy
        {
            const char* name;
            int format;
            const char* described;
        };

        // One local table instead of a parameterised suite, so a failed ASSERT for one codec ends
        // the loop and the codecs after it are not tried. The trace names the file in each failure
        // message.
        for (const auto& lossy : {Lossy{"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
                                  Lossy{"in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, "Ogg Opus"},
                                  Lossy{"in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3"}})
        {
            SCOPED_TRACE (lossy.name);
            const auto file = folder.getChildFile (lossy.name);
            ASSERT_TRUE (writeSound (file, lossy.format, sines (2, 48000, 0.5f)));
            const auto run = runRenderer ({file.getFullPathName(), output.getFullPathName(), "thr=-12", "ratio=4"});
            ASSERT_EQ (run.exitCode, 0) << run.text;
            EXPECT_TRUE (summaryField (run.text, "Audio").startsWith (lossy.described)) << run.text;
            // Codecs move peaks about; the power of a 0.5 sine, -9.03 dBFS, they keep.
            EXPECT_NEAR (numberAfter (summaryField (run.text, "Input"), "RMS"), -9.03, 0.5) << run.text;
            EXPECT_GT (numberAfter (summaryField (run.text, "Gain reduction"), "max"), 2.0) << run.text;
            // Codecs work in frames of a fixed size and add padding around the signal. The exact
            // length shows that none of it ended up in the render.
            EXPECT_EQ (readAudio (output).buffer.getNumSamples(), 48000);
        }
    }

    //==============================================================================
    /** The JSON report carries what a pipeline needs, in the documented places. */
    TEST_F (RendererTest, ReportHasTheDocumentedFields)
    {
        writeAudio (input, sines (2, 48000, 0.9f));
        const auto report = folder.getChildFile ("report.json");
        const auto run = runRenderer ({"--report",
                                       report.getFullPathName(),
                                       input.getFullPathName(),
                                       output.getFullPathName(),
                                       "thr=-30",
                                       "att=1"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto json = parseReport (report);
        EXPECT_EQ (json["tool"].toString(), "qm_render");
        // Compared with the version string this test was built with, so the tool and the tests
        // have to come from the same build.
        EXPECT_EQ (json["version"].toString(), QM_VERSION_STRING);
        EXPECT_EQ ((int) json["files_failed"], 0);
        ASSERT_EQ (json["files"].size(), 1);

        const auto file = json["files"][0];
        EXPECT_EQ (file["status"].toString(), "ok");
        // A field that is absent reads as void, and so does a JSON null. Either means that no
        // error was recorded.
        EXPECT_TRUE (file["error"].isVoid());
        EXPECT_EQ (file["input"].toString(), input.getFullPathName());
        EXPECT_EQ (file["output"].toString(), output.getFullPathName());
        // Settings are keyed by the parameter ids and hold the same text as the summary, with
        // decimals and unit, not bare numbers.
        EXPECT_EQ (file["settings"][ParameterModel::ID::threshold].toString(), "-30.0 dB");
        EXPECT_EQ (file["settings"][ParameterModel::ID::attack].toString(), "1.0 ms");
        EXPECT_EQ ((int) file["channels"], 2);
        EXPECT_NEAR ((double) file["duration_s"], 1.0, 1.0e-6);

        // Both number types are accepted because a figure printed without decimals parses as an
        // int. A missing field, a null or a piece of text fails here.
        for (const auto* side : {"input_levels", "output_levels"})
            for (const auto* field :
                 {"peak_dbfs", "rms_dbfs", "integrated_lufs", "loudness_range_lu", "true_peak_dbtp"})
                EXPECT_TRUE (file[side][field].isDouble() || file[side][field].isInt()) << side << "." << field;

        EXPECT_NEAR ((double) file["input_levels"]["peak_dbfs"], -0.92, 0.02);
        EXPECT_EQ ((int) file["output_levels"]["clipped_samples"], 0);

        const auto reduction = file["gain_reduction"];
        // The report and the printed summary have to agree on the same figure. The tolerance
        // covers their different rounding.
        EXPECT_NEAR (
            (double) reduction["max_db"], numberAfter (summaryField (run.text, "Gain reduction"), "max"), 0.01);
        EXPECT_GT ((double) reduction["max_db"], 6.0);
        EXPECT_GE ((double) reduction["max_db"], (double) reduction["average_db"]);
        // Time spent above 6 dB is also time above 3 dB, so the first can never be the smaller.
        // The file lasts one second, which is why the checks below use 0.5 and 1.0 as limits.
        EXPECT_GE ((double) reduction["seconds_above_3_db"], (double) reduction["seconds_above_6_db"]);
        EXPECT_GT ((double) reduction["seconds_above_6_db"], 0.5);
        EXPECT_LE ((double) reduction["seconds_above_3_db"], 1.0);
        EXPECT_GT ((double) file["timing"]["total_s"], 0.0);
        // A plain render takes a single pass over the input, as no makeup has to be found first.
        EXPECT_EQ ((int) file["timing"]["passes"], 1);

        // Figures print as rounded, never as a binary fraction's tail (-13.210000000000001).
        const std::regex longFraction (R"(\d\.\d{7,})");
        const auto text = report.loadFileAsString().toStdString();
        std::smatch found;
        // Seven or more digits after the point count as a tail. The match is kept so that the
        // message can show the figure that broke the rule.
        EXPECT_FALSE (std::regex_search (text, found, longFraction)) << "a figure printed as " << found.str();
    }

    //==============================================================================
    struct BadInputCase
    {
        const char* name;
        // Builds the bad file at the second path, if it likes from the good input at the first. It
        // returns false when the file could not be made, so a broken setup stops the test before
        // the tool is run.
        std::function<bool (const juce::File& good, const juce::File& bad)> make;
        const char* badName;
        const char* expected;
    };

    void PrintTo (const BadInputCase& c, std::ostream* os) { *os << c.name; }

    class RendererBadInput : public RendererTest, public ::testing::WithParamInterface<BadInputCase>
    {
    };

    // Reads the whole file and writes the first bytes of it back. The size must not exceed the
    // file's, as the data is taken from the loaded block without a check; the callers below all
    // cut something off.
    bool truncateTo (const juce::File& file, juce::int64 size)
    {
        juce::MemoryBlock data;
        return file.loadFileAsData (data) && file.replaceWithData (data.getData(), (size_t) size);
    }

    /** Each bad input gives one line that names the file and the reason, and no output, alone and
        in a batch where the good file beside it still renders. */
    TEST_P (RendererBadInput, OneLineNoOutputAndTheOthersStillRender)
    {
        const auto& param = GetParam();
        const auto bad = folder.getChildFile (param.badName);
        ASSERT_TRUE (param.make (input, bad));

        // Taken after the bad file was made, which therefore belongs in the list.
        const auto before = namesInFolder();
        const auto alone = runRenderer ({bad.getFullPathName(), output.getFullPathName()}, true);
        EXPECT_EQ (alone.exitCode, 1);
        EXPECT_EQ (alone.text.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << alone.text;
        EXPECT_TRUE (alone.text.startsWith ("qm_render: error: " + bad.getFileName() + ": ")) << alone.text;
        EXPECT_TRUE (alone.text.contains (param.expected)) << alone.text;
        EXPECT_EQ (namesInFolder(), before) << "files appeared or vanished";

        const auto outDir = folder.getChildFile ("rendered");
        // Created after the names were compared above, so the new folder does not count as
        // something the first run left behind.
        ASSERT_TRUE (outDir.createDirectory());
        const auto batch =
            runRenderer ({"--out-dir", outDir.getFullPathName(), bad.getFullPathName(), input.getFullPathName()}, true);
        EXPECT_EQ (batch.exitCode, 1);
        EXPECT_EQ (batch.text.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << batch.text;
        EXPECT_TRUE (batch.text.startsWith ("qm_render: error: " + bad.getFileName() + ": ")) << batch.text;
        EXPECT_TRUE (batch.text.contains (param.expected)) << batch.text;

        juce::StringArray written;

        for (const auto& entry :
             juce::RangedDirectoryIterator (outDir, false, "*", juce::File::findFilesAndDirectories))
            written.add (entry.getFile().getFileName());

        // Without a suffix or a format option the output keeps the input's name. The list takes in
        // hidden entries, so a partial output or temporary of the bad file would show here.
        EXPECT_EQ (written, juce::StringArray ({"in.wav"}));
    }

    // Three groups: audio that starts properly but is damaged or cut, files that are no audio at
    // all, and audio or paths the tool does not take. In WavHeaderLongerThanFile the good input
    // has 4800 frames of 2 channels at 3 bytes, which is the 28800 bytes in the expected message,
    // and the copy then loses its last 6000 bytes.
    const BadInputCase badInputCases[] = {
        {"DamagedFlacFrame",
         [] (const juce::File&, const juce::File& bad)
         {
             if (! writeSound (bad, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, randomSamples (2, 48000, 24, 5)))
                 return false;

             juce::MemoryBlock data;
             bad.loadFileAsData (data);
             auto* bytes = static_cast<juce::uint8*> (data.getData());

             // XOR with a non-zero value changes each byte it touches. The damage starts halfway,
             // so the header and the first half still decode and the fault shows up during
             // reading, not on opening. Random 24-bit samples hardly compress, so the file is far
             // longer than the 4000 bytes altered after its middle.
             for (size_t i = data.getSize() / 2; i < data.getSize() / 2 + 4000; ++i)
                 bytes[i] ^= 0x5a;

             return bad.replaceWithData (data.getData(), data.getSize());
         },
         "damaged.flac",
         "damaged or truncated at sample"},
        // 96 frames of sox's FLAC with bytes of the first frame moved: reading from the start
        // fails at once, but libFLAC sought back to the start decoded 96 frames, so a render
        // (which rewinds before it reads) wrote them out.
        {"FlacWhoseFirstFrameDoesNotDecode",
         [] (const juce::File&, const juce::File& bad)
         {
             const unsigned char bytes[] = {
                 0x66, 0x4c, 0x61, 0x43, 0x00, 0x00, 0x00, 0x22, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x55, 0x00, 0x00,
                 0x55, 0x0b, 0xb8, 0x02, 0xf0, 0x00, 0x00, 0x00, 0x60, 0x68, 0x4b, 0x76, 0x6d, 0xd4, 0xca, 0x0f, 0xd3,
                 0x89, 0x22, 0x14, 0xee, 0xe9, 0xd6, 0x0d, 0x00, 0x00, 0x84, 0x00, 0x00, 0x20, 0x44, 0x00, 0x00, 0x72,
                 0x65, 0x66, 0x65, 0x72, 0x65, 0x6e, 0x63, 0x65, 0x20, 0x6c, 0x69, 0x62, 0x46, 0x4c, 0x41, 0x43, 0x20,
                 0x31, 0x2e, 0x34, 0x2e, 0x32, 0x20, 0x32, 0x30, 0x32, 0x32, 0x31, 0x30, 0x32, 0x32, 0x01, 0x00, 0x00,
                 0x00, 0x18, 0x00, 0x00, 0x00, 0x43, 0x6f, 0x6d, 0x6d, 0x65, 0x6e, 0x74, 0x3d, 0x50, 0x72, 0x6f, 0x63,
                 0x65, 0x73, 0x73, 0x65, 0x64, 0x20, 0x62, 0x79, 0x20, 0x53, 0x6f, 0x58, 0xff, 0xf8, 0x6a, 0xa8, 0x00,
                 0x5f, 0xf5, 0x18, 0xff, 0xff, 0x07, 0x5e, 0x0e, 0xb5, 0x16, 0x01, 0x00, 0x8a, 0x93, 0x29, 0x2f, 0x6b,
                 0x22, 0x74, 0x9c, 0xce, 0x9a, 0xc3, 0x0a, 0x22, 0x90, 0xa3, 0x15, 0x35, 0x65, 0x4d, 0xd2, 0x4d, 0xd2,
                 0x65, 0x46, 0x39, 0x10, 0xe4, 0xa8, 0xec, 0xad, 0x7a, 0x5e, 0x41, 0x46, 0x55, 0x6f, 0xad, 0xac, 0xbc,
                 0xc5, 0x9b, 0x3b, 0x79, 0x77, 0x10, 0x00, 0x0d, 0x27, 0xda, 0xe3, 0x7f, 0xd3, 0x75, 0x99, 0x27, 0xa4,
                 0xca, 0xfd, 0xee, 0x6c, 0xf9, 0x36, 0xa6, 0xe7, 0x2b, 0xfc, 0x41, 0xe1,
             };
             return bad.replaceWithData (bytes, sizeof (bytes));
         },
         "first-frame.flac",
         "damaged or truncated at sample 0 of 96"},
        {"TruncatedFlac",
         [] (const juce::File&, const juce::File& bad)
         {
             // Cut in half, the file still has an intact header that announces all 48000 frames,
             // so the loss is found when the frames run out.
             return writeSound (bad, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, randomSamples (2, 48000, 16, 5)) &&
                    truncateTo (bad, bad.getSize() / 2);
         },
         "short.flac",
         "damaged or truncated at sample"},
        {"CutOggHasNoLength",
         [] (const juce::File&, const juce::File& bad)
         {
             // An Ogg stream tells its length through the position stored in its last page. With
             // the second half gone that page is missing, so the message cannot name a total as it
             // does for FLAC.
             return writeSound (bad, SF_FORMAT_OGG | SF_FORMAT_VORBIS, sines (2, 480000, 0.3f)) &&
                    truncateTo (bad, bad.getSize() / 2);
         },
         "cut.ogg",
         ", of a length the file does not give (the file ends early)"},
        {"WavHeaderLongerThanFile",
         [] (const juce::File& good, const juce::File& bad)
         { return good.copyFileTo (bad) && truncateTo (bad, good.getSize() - 6000); },
         "cut.wav",
         "truncated: the header says 28800 bytes of audio"},
        {"AiffHeaderLongerThanFile",
         [] (const juce::File&, const juce::File& bad)
         {
             // The audio takes 4800 frames x 2 channels x 2 bytes = 19200 bytes, and losing 4000
             // from the end leaves a header that promises more than the file has.
             return writeSound (bad, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, randomSamples (2, 4800, 16, 5)) &&
                    truncateTo (bad, bad.getSize() - 4000);
         },
         "cut.aiff",
         "truncated"},
        {"TextCalledMp3",
         [] (const juce::File&, const juce::File& bad) { return bad.replaceWithText ("not audio at all\n"); },
         "text.mp3",
         "not an audio file libsndfile can read"},
        {"EmptyFile",
         [] (const juce::File&, const juce::File& bad) { return bad.create().wasOk(); },
         "empty.wav",
         "not an audio file libsndfile can read"},
        {"Folder",
         [] (const juce::File&, const juce::File& bad) { return bad.createDirectory().wasOk(); },
         "folder.wav",
         "is a folder"},
        {"ThreeChannels",
         [] (const juce::File&, const juce::File& bad)
         { return writeSound (bad, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, randomSamples (3, 480, 16, 5)); },
         "three.wav",
         "only mono and stereo"},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererBadInput,
                              ::testing::ValuesIn (badInputCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    /** A batch renders every good file, in parallel, into the output folder; refuses outputs that
        collide or would replace an input; reports the bad ones and still exits 1. */
    TEST_F (RendererTest, BatchRendersTheGoodFilesAndReportsTheBad)
    {
        const auto sub = folder.getChildFile ("sub");
        ASSERT_TRUE (sub.createDirectory());
        const auto outDir = folder.getChildFile ("rendered");
        ASSERT_TRUE (outDir.createDirectory());

        writeAudio (folder.getChildFile ("a.wav"), sines (2, 9600, 0.5f));
        writeAudio (folder.getChildFile ("b.aiff"), sines (1, 4800, 0.5f));
        ASSERT_TRUE (
            writeSound (folder.getChildFile ("c.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, sines (2, 4800, 0.5f)));
        folder.getChildFile ("bad.wav").replaceWithText ("not audio");
        // Two inputs of the same name in different folders lead to the same output, same-bus.flac.
        // Neither may be rendered, because one would overwrite the other.
        writeAudio (folder.getChildFile ("same.wav"), sines (2, 480, 0.5f));
        writeAudio (sub.getChildFile ("same.wav"), sines (2, 480, 0.5f));

        const auto report = folder.getChildFile ("batch.json");
        const auto run = runRenderer ({"--out-dir",
                                       outDir.getFullPathName(),
                                       "--out-format",
                                       "flac",
                                       "--suffix",
                                       "-bus",
                                       "--jobs",
                                       "2",
                                       "--report",
                                       report.getFullPathName(),
                                       path ("a.wav"),
                                       path ("b.aiff"),
                                       path ("bad.wav"),
                                       path ("c.flac"),
                                       path ("same.wav"),
                                       sub.getChildFile ("same.wav").getFullPathName(),
                                       "thr=-20"});
        // Three of the six inputs render, yet the exit code is 1, so a script notices that the
        // batch was not complete.
        EXPECT_EQ (run.exitCode, 1) << run.text;

        juce::StringArray written;

        for (const auto& entry :
             juce::RangedDirectoryIterator (outDir, false, "*", juce::File::findFilesAndDirectories))
            written.add (entry.getFile().getFileName());

        written.sort (false);
        // Shows the naming, which is the input's base name, the suffix and then the chosen format.
        // Neither same-bus.flac nor any temporary may be there.
        EXPECT_EQ (written, juce::StringArray ({"a-bus.flac", "b-bus.flac", "c-bus.flac"}));
        // The samples are interleaved, so a stereo file holds two per frame.
        EXPECT_EQ (readSound (outDir.getChildFile ("a-bus.flac")).samples.size(), 2u * 9600u);
        EXPECT_EQ (readSound (outDir.getChildFile ("b-bus.flac")).channels, 1);

        // The table names every file in the order given, with its status; two inputs of the same
        // name show their paths from the working folder, so they can be told apart.
        const auto lines = juce::StringArray::fromLines (run.text.trimEnd());
        // One heading, six rows and the closing count make eight lines. The indexes below rely on
        // at least that many.
        ASSERT_GE (lines.size(), 8) << run.text;
        EXPECT_TRUE (lines[0].startsWith ("File")) << run.text;
        // The child inherited this working directory, so paths worked out from it here match the
        // ones the tool prints.
        const auto here = juce::File::getCurrentWorkingDirectory();
        const auto sameHere = folder.getChildFile ("same.wav").getRelativePathFrom (here);
        const auto sameInSub = sub.getChildFile ("same.wav").getRelativePathFrom (here);
        EXPECT_TRUE (sameInSub.endsWith ("/sub/same.wav")) << sameInSub;
        const juce::String expected[][2] = {{"a.wav", "ok"},
                                            {"b.aiff", "ok"},
                                            {"bad.wav", "failed"},
                                            {"c.flac", "ok"},
                                            {sameHere, "failed"},
                                            {sameInSub, "failed"}};

        for (int row = 0; row < 6; ++row)
        {
            // Columns are padded with spaces, so splitting at each space leaves empty pieces that
            // have to go. This counts on names and relative paths without spaces, otherwise the
            // status would not be in the second cell.
            auto cells = juce::StringArray::fromTokens (lines[row + 1], " ", "");
            cells.removeEmptyStrings();
            EXPECT_EQ (cells[0], expected[row][0]) << lines[row + 1];
            EXPECT_EQ (cells[1], expected[row][1]) << lines[row + 1];
        }

        EXPECT_TRUE (lines[7].startsWith ("3 of 6 files rendered, 3 failed")) << run.text;

        const auto json = parseReport (report);
        EXPECT_EQ ((int) json["files_failed"], 3);
        ASSERT_EQ (json["files"].size(), 6);
        // Files stand in the report in the order given, even with two jobs at work, so index 4 is
        // the first of the two that share a name.
        EXPECT_TRUE (json["files"][4]["error"].toString().contains ("also another input's output"));

        const auto errors =
            runRenderer ({"--out-dir", outDir.getFullPathName(), path ("bad.wav"), path ("a.wav")}, true);
        EXPECT_TRUE (errors.text.startsWith ("qm_render: error: bad.wav: not an audio file")) << errors.text;
    }

    struct BatchErrorCase
    {
        const char* name;
        std::vector<const char*> args; // "{dir}" and its "{name}" are filled in; a.wav and link.wav exist there
        const char* expected;
    };

    void PrintTo (const BatchErrorCase& c, std::ostream* os) { *os << c.name; }

    class RendererBatchErrors : public RendererTest, public ::testing::WithParamInterface<BatchErrorCase>
    {
    };

    TEST_P (RendererBatchErrors, RefuseWithOneLine)
    {
        writeAudio (folder.getChildFile ("a.wav"), sines (2, 480, 0.5f));
        // A plain file that stands in for the output folder in the case OutDirIsAFile.
        folder.getChildFile ("file").replaceWithText ("x");
        ASSERT_TRUE (folder.getChildFile ("a.wav").createSymbolicLink (folder.getChildFile ("link.wav"), true));
        const auto before = namesInFolder();
        // The list of names would not show an input that was overwritten in place, so its bytes
        // are kept for comparison.
        const auto audioBefore = contents (folder.getChildFile ("a.wav"));
        juce::StringArray args;

        // The folder's own name lets a row write "{dir}/../{name}/a.wav", which goes up and back
        // down to the same file. A check that compared paths as plain text would miss it.
        for (auto* arg : GetParam().args)
            args.add (juce::String (arg)
                          .replace ("{dir}", folder.getFullPathName())
                          .replace ("{name}", folder.getFileName()));

        const auto run = runRenderer (args, true);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.text.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << run.text;
        // The expected text is filled in as well, since some messages quote the full path as it
        // was given.
        EXPECT_TRUE (run.text.contains (juce::String (GetParam().expected).replace ("{dir}", folder.getFullPathName())))
            << run.text;
        EXPECT_EQ (namesInFolder(), before);
        EXPECT_EQ (contents (folder.getChildFile ("a.wav")), audioBefore) << "the input was written to";
    }

    // Rows about the report use the suffix "-x" so that a.wav renders to a-x.wav. Without it the
    // output would be the input and that refusal could come first, hiding the one under test.
    // Other rows fix which fault is named when there are two: JobsZero also has a folder that does
    // not exist, and BadOutFormat would also replace its input.
    const BatchErrorCase batchErrorCases[] = {
        {"JobsZero", {"--jobs", "0", "--out-dir", "{dir}/x", "{dir}/a.wav"}, "bad number of jobs '0'"},
        {"OutDirMissing",
         {"--out-dir", "{dir}/nowhere", "{dir}/a.wav"},
         "output folder '{dir}/nowhere' does not exist"},
        {"OutDirIsAFile", {"--out-dir", "{dir}/file", "{dir}/a.wav"}, "is a file, not a folder"},
        {"OutputWouldReplaceInput",
         {"--out-dir", "{dir}", "{dir}/a.wav"},
         "a.wav: its output '{dir}/a.wav' would replace an input"},
        {"BadOutFormat", {"--out-format", "mp3", "--out-dir", "{dir}", "{dir}/a.wav"}, "expected wav, aiff or flac"},
        {"CsvInABatch", {"--csv", "{dir}/m.csv", "--out-dir", "{dir}", "{dir}/a.wav"}, "single render only"},
        {"ReportIsAnInput",
         {"--out-dir", "{dir}", "--suffix", "-x", "--report", "{dir}/a.wav", "{dir}/a.wav", "thr=-20"},
         "report '{dir}/a.wav' is an input file"},
        {"ReportIsAnInputThroughDots",
         {"--out-dir", "{dir}", "--suffix", "-x", "--report", "{dir}/../{name}/a.wav", "{dir}/a.wav"},
         "is an input file"},
        {"ReportIsAnInputThroughALink",
         {"--out-dir", "{dir}", "--suffix", "-x", "--report", "{dir}/link.wav", "{dir}/a.wav"},
         "report '{dir}/link.wav' is an input file"},
        {"ReportIsAnOutput",
         {"--out-dir", "{dir}", "--suffix", "-x", "--report", "{dir}/a-x.wav", "{dir}/a.wav"},
         "report '{dir}/a-x.wav' is also the output of a.wav"},
        {"ReportIsAFolder",
         {"--out-dir", "{dir}", "--suffix", "-x", "--report", "{dir}", "{dir}/a.wav"},
         "is a folder"},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererBatchErrors,
                              ::testing::ValuesIn (batchErrorCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    TEST_F (RendererTest, BatchRefusesAReadOnlyOutputFolder)
    {
        if (runningAsRoot())
            GTEST_SKIP() << "root writes into read-only folders";

        const auto outDir = folder.getChildFile ("locked");
        ASSERT_TRUE (outDir.createDirectory());
        ASSERT_TRUE (outDir.setReadOnly (true));
        const auto run = runRenderer ({"--out-dir", outDir.getFullPathName(), input.getFullPathName()}, true);
        // Made writable again straight after the run, before anything is checked, so that the
        // test's folder can be removed afterwards.
        outDir.setReadOnly (false);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_TRUE (run.text.contains ("is not writable")) << run.text;
    }

    /** The output is written through a hidden temporary beside it; a failure names the file the
        user asked for, not the temporary. */
    TEST_F (RendererTest, AnUnwritableOutputIsNamedAsGiven)
    {
        // sysfs takes no new files, not even from root.
        if (! juce::File ("/sys").isDirectory())
            GTEST_SKIP() << "no /sys here";

        writeAudio (input, sines (2, 48000, 0.5f));
        const juce::File target ("/sys/qm-render-test.wav");
        const auto run = runRenderer ({input.getFullPathName(), target.getFullPathName()}, true);
        EXPECT_EQ (run.exitCode, 1);
        // The message holds the path as given, followed by a reason in brackets. The text of the
        // reason depends on the system and is left open.
        EXPECT_TRUE (run.text.contains ("cannot create " + target.getFullPathName() + " (")) << run.text;
        EXPECT_FALSE (run.text.contains ("temp")) << run.text;
    }

    //==============================================================================
    struct CommandLineCase
    {
        const char* name;
        // Passed to runRenderer in place of its default, so the helper serves both tools.
        const char* tool;
        std::vector<const char*> args;
        int exitCode;
        const char* expected; // the start of stdout, or part of stderr when the exit code is 1
    };

    void PrintTo (const CommandLineCase& c, std::ostream* os) { *os << c.name; }

    class ToolCommandLine : public RendererTest, public ::testing::WithParamInterface<CommandLineCase>
    {
    };

    /** Both tools answer --help and --version and refuse what they do not know, creating nothing. */
    TEST_P (ToolCommandLine, AnswersWithoutCreatingFiles)
    {
        const auto& param = GetParam();
        const auto previous = juce::File::getCurrentWorkingDirectory();
        // Run from inside the test's folder, so a file that a tool creates under a relative name
        // would land where the lists of names can see it.
        ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
        const auto before = namesInFolder();
        juce::StringArray args;

        for (auto* arg : param.args)
            args.add (arg);

        // Answers are expected on stdout and refusals on stderr, so the expected exit code also
        // decides which stream is captured.
        const auto run = runRenderer (args, param.exitCode != 0, param.tool);
        const auto after = namesInFolder();
        // Restored before any expectation, so the rest of the process does not stay in a folder
        // that belongs to this test.
        previous.setAsCurrentWorkingDirectory();

        EXPECT_EQ (run.exitCode, param.exitCode) << run.text;
        EXPECT_EQ (after, before) << "files appeared";

        if (param.exitCode == 0)
            EXPECT_TRUE (run.text.startsWith (param.expected)) << run.text;
        else
            EXPECT_TRUE (run.text.contains (param.expected)) << run.text;
    }

    // Neighbouring string literals are joined at compile time, so the macro has to expand to a
    // literal for this to build.
    constexpr auto kSnapshot = QM_TEST_BINARY_DIR "/tools/qm_snapshot";
    constexpr auto kRender = QM_TEST_BINARY_DIR "/tools/qm_render";

    // The version rows end in a newline, so nothing may follow the version on its line. The help
    // rows check just the opening words, as HelpListsEveryParameter and
    // HelpDocumentsTheCsvAndTheReport look at the renderer's help in detail.
    const CommandLineCase commandLineCases[] = {
        {"SnapshotHelp", kSnapshot, {"--help"}, 0, "Usage: qm_snapshot"},
        {"SnapshotShortHelp", kSnapshot, {"-h"}, 0, "Usage: qm_snapshot"},
        {"SnapshotVersion", kSnapshot, {"--version"}, 0, "qm_snapshot " QM_VERSION_STRING "\n"},
        {"SnapshotUnknownOption", kSnapshot, {"--bigger"}, 1, "unknown option '--bigger'"},
        {"SnapshotExtraArgument", kSnapshot, {"one", "two"}, 1, "unexpected argument 'two'"},
        {"RenderHelp", kRender, {"--help"}, 0, "Usage: qm_render"},
        {"RenderVersion", kRender, {"--version"}, 0, "qm_render " QM_VERSION_STRING "\n"},
        {"RenderShortVersion", kRender, {"-V"}, 0, "qm_render " QM_VERSION_STRING "\n"},
        {"RenderUnknownOption", kRender, {"--louder", "in.wav", "out.wav"}, 1, "unknown option '--louder'"},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              ToolCommandLine,
                              ::testing::ValuesIn (commandLineCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    /** --help documents the CSV's columns and the report's fields, so a script's author needs nothing else. */
    TEST_F (RendererTest, HelpDocumentsTheCsvAndTheReport)
    {
        const auto run = runRenderer ({"--help"});

        // A sample from each group and not the full list: columns of the CSV, fields of the report
        // and a few options. The whole CSV header is checked in RendererCsv.
        for (const auto* name : {"gain_reduction_db",
                                 "band_low_reduction_db",
                                 "input_rms_dbfs",
                                 "output_short_term_lufs",
                                 "integrated_lufs",
                                 "true_peak_dbtp",
                                 "seconds_above_6_db",
                                 "--match-loudness",
                                 "--out-dir",
                                 "--png-range"})
            EXPECT_TRUE (run.text.contains (name)) << name;
    }
} // namespace

namespace
{
    // Counts pixels whose red, green and blue differ from the wanted colour by less than 24 in
    // total. Smooth drawing blends the edges of a line with the background, so an exact match
    // would miss pixels that belong to it. Alpha plays no part.
    int pixelsNear (const juce::Image& image, juce::Colour colour)
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                count += std::abs (pixel.getRed() - colour.getRed()) + std::abs (pixel.getGreen() - colour.getGreen()) +
                                     std::abs (pixel.getBlue() - colour.getBlue()) <
                                 24
                             ? 1
                             : 0;
            }

        return count;
    }

    /** The plot draws, and its legend names, the band lines only in Selective mode; the low band
        is the only orange there is. */
    TEST_F (RendererTest, PlotShowsBandsOnlyInSelective)
    {
        writeAudio (input, sines (2, 48000, 0.9f));
        const juce::Colour orange (0xFFFF9F43);
        // Index 0 counts for Classic and index 1 for Selective, in step with the loop variable
        // below.
        int orangePixels[2] = {};

        for (int selective = 0; selective < 2; ++selective)
        {
            // Each mode writes a picture of its own, plot0.png and plot1.png, so the second count
            // cannot come from the first picture.
            const auto png = folder.getChildFile ("plot" + juce::String (selective) + ".png");
            const auto run = runRenderer ({"--png",
                                           png.getFullPathName(),
                                           input.getFullPathName(),
                                           output.getFullPathName(),
                                           "thr=-30",
                                           selective ? "mode=Selective" : "mode=Classic"});
            ASSERT_EQ (run.exitCode, 0) << run.text;
            orangePixels[selective] = pixelsNear (juce::ImageFileFormat::loadFrom (png), orange);
        }

        // Must be exactly 0, which works as long as nothing else in the plot uses a colour this
        // close to the orange. A new colour in the plot has to keep that distance.
        EXPECT_EQ (orangePixels[0], 0);
        EXPECT_GT (orangePixels[1], 20);
    }
} // namespace
