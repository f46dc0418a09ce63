// Drives the built qm_render tool as a child process on small files written here.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr double kLsb24 = 1.0 / 8388608.0;

    struct RunResult
    {
        int exitCode = -1;
        juce::String text; // stdout or stderr, as asked for
    };

    /** Runs the renderer, capturing stdout (errors go nowhere) or stderr only. */
    RunResult runRenderer (const juce::StringArray& args, bool captureStdErr = false)
    {
        juce::StringArray command{juce::String (QM_TEST_BINARY_DIR "/tools/qm_render")};
        command.addArray (args);

        juce::ChildProcess process;
        RunResult run;

        if (! process.start (command, captureStdErr ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
            return run;

        run.text = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    /** A sine per channel, at a different frequency on each so swapped channels show. */
    juce::AudioBuffer<float> sines (int numChannels, int numSamples, float amplitude)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel,
                                  i,
                                  amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 *
                                                                (channel + 1) * i / kSampleRate));

        return buffer;
    }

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
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), kSampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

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

        audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        audio.sampleRate = reader->sampleRate;
        audio.bitsPerSample = reader->bitsPerSample;
        audio.isFloat = reader->usesFloatingPointData;
        return audio;
    }

    /** Over samples [start, end) of every channel. */
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int end)
    {
        float largest = 0.0f;

        for (int channel = 0; channel < a.getNumChannels(); ++channel)
            for (int i = start; i < end; ++i)
                largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));

        return largest;
    }

    juce::MemoryBlock contents (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    /** The text after "Label:" on the summary line that has it. */
    juce::String summaryField (const juce::String& summary, const juce::String& label)
    {
        for (const auto& line : juce::StringArray::fromLines (summary))
            if (line.trimStart().startsWith (label + ":"))
                return line.fromFirstOccurrenceOf (label + ":", false, false).trim();

        return {};
    }

    /** Each test gets its own folder with a quiet stereo WAV in it. */
    class RendererTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // CTest runs cases in parallel processes, so the name must be unique across them.
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("qm_render_tests_" + juce::Uuid().toDashedString());
            ASSERT_FALSE (folder.exists());
            ASSERT_TRUE (folder.createDirectory());
            input = folder.getChildFile ("in.wav");
            output = folder.getChildFile ("out.wav");
            writeAudio (input, sines (2, 4800, 0.1f));
        }

        void TearDown() override { folder.deleteRecursively(); }

        juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        juce::StringArray namesInFolder() const
        {
            juce::StringArray names; // hidden ones too: a temporary must not survive either

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getFileName());

            names.sort (false);
            return names;
        }

        juce::File folder, input, output;
    };

    //==============================================================================
    struct ErrorCase
    {
        const char* name;
        std::vector<const char*> args; // "{in}", "{out}" and "{dir}" are filled in
        const char* expected;          // part of the message
    };

    void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.name; }

    class RendererErrors : public RendererTest, public ::testing::WithParamInterface<ErrorCase>
    {
    protected:
        void SetUp() override
        {
            RendererTest::SetUp();
            folder.getChildFile ("text.wav").replaceWithText ("not audio at all\n");
            writeAudio (folder.getChildFile ("three.wav"), sines (3, 480, 0.1f));
            ASSERT_TRUE (input.createSymbolicLink (folder.getChildFile ("link.wav"), true));
        }

        juce::StringArray arguments() const
        {
            juce::StringArray args;

            for (auto* arg : GetParam().args)
                args.add (juce::String (arg)
                              .replace ("{in}", input.getFullPathName())
                              .replace ("{out}", output.getFullPathName())
                              .replace ("{dir}", folder.getFullPathName()));

            return args;
        }

        void expectCleanFailure (const juce::StringArray& before)
        {
            const auto run = runRenderer (arguments(), true);

            EXPECT_NE (run.exitCode, 0);
            EXPECT_TRUE (run.text.startsWith ("qm_render: error: ")) << run.text;
            EXPECT_TRUE (run.text.endsWithChar ('\n')) << run.text;
            EXPECT_EQ (run.text.trimEnd().indexOfChar ('\n'), -1) << "more than one line: " << run.text;
            EXPECT_TRUE (run.text.contains (GetParam().expected)) << run.text;
            EXPECT_EQ (namesInFolder(), before) << "files appeared or vanished";
        }
    };

    TEST_P (RendererErrors, FailWithOneLineAndCreateNoOutput)
    {
        const auto before = namesInFolder();
        expectCleanFailure (before);
        EXPECT_FALSE (output.exists());
    }

    TEST_P (RendererErrors, LeaveAnExistingOutputUntouched)
    {
        ASSERT_TRUE (output.replaceWithText ("previous render"));
        const auto inputBefore = contents (input);
        const auto before = namesInFolder();

        expectCleanFailure (before);
        EXPECT_EQ (output.loadFileAsString(), "previous render");
        EXPECT_EQ (contents (input), inputBefore);
    }

    const ErrorCase errorCases[] = {
        {"MissingInput", {"{dir}/missing.wav", "{out}"}, "does not exist"},
        {"InputIsAFolder", {"{dir}", "{out}"}, "is a folder"},
        {"NotAudio", {"{dir}/text.wav", "{out}"}, "not a WAV or AIFF file"},
        {"ThreeChannels", {"{dir}/three.wav", "{out}"}, "only mono and stereo"},
        {"UnknownParameter", {"{in}", "{out}", "gain=3"}, "unknown parameter 'gain'"},
        {"ParameterIdsAreCaseSensitive", {"{in}", "{out}", "Thr=-20"}, "unknown parameter 'Thr'"},
        {"FloatAboveRange", {"{in}", "{out}", "thr=5"}, "outside its range"},
        {"FloatBelowRange", {"{in}", "{out}", "att=0.05"}, "outside its range"},
        {"NotANumber", {"{in}", "{out}", "thr=loud"}, "is not a number"},
        {"NumberWithUnit", {"{in}", "{out}", "thr=-20dB"}, "is not a number"},
        {"NaN", {"{in}", "{out}", "mix=nan"}, "is not a number"},
        {"EmptyValue", {"{in}", "{out}", "thr="}, "has no value"},
        {"UnknownChoiceText", {"{in}", "{out}", "mode=Loud"}, "unknown choice 'Loud'"},
        {"ChoiceIndexOutOfRange", {"{in}", "{out}", "ratio=3"}, "out of range"},
        {"NegativeChoiceIndex", {"{in}", "{out}", "ratio=-1"}, "unknown choice"},
        {"BadLaterParameter", {"{in}", "{out}", "thr=-20", "mode=Selective", "bypass=Off"}, "unknown choice 'Off'"},
        {"ZeroBlockSize", {"-b", "0", "{in}", "{out}"}, "bad block size"},
        {"TextBlockSize", {"--block-size", "many", "{in}", "{out}"}, "bad block size"},
        {"HugeBlockSize", {"--block-size=100000", "{in}", "{out}"}, "bad block size"},
        {"MissingOptionValue", {"{in}", "{out}", "-b"}, "needs a value"},
        {"BadFormat", {"-f", "16", "{in}", "{out}"}, "bad output format"},
        {"UnknownOption", {"--louder", "{in}", "{out}"}, "unknown option '--louder'"},
        {"MissingOutput", {"{in}"}, "missing output file"},
        {"ExtraArgument", {"{in}", "{out}", "{dir}/more.wav"}, "unexpected argument"},
        {"OutputIsInput", {"{in}", "{in}"}, "is the input file"},
        {"OutputIsInputSpeltDifferently", {"{in}", "{dir}/./sub/../in.wav"}, "is the input file"},
        {"OutputIsInputThroughLink", {"{in}", "{dir}/link.wav"}, "is the input file"},
        {"CsvIsInput", {"--csv", "{in}", "{in}", "{out}"}, "is the input file"},
        {"PlotIsOutput", {"--png", "{dir}/x.png", "--csv", "{dir}/x.png", "{in}", "{out}"}, "is also the CSV file"},
        {"OutputNotWav", {"{in}", "{dir}/out.aiff"}, "must be a .wav file"},
        {"OutputFolderMissing", {"{in}", "{dir}/nowhere/out.wav"}, "does not exist"},
        {"BadPlotSize", {"--png", "{dir}/plot.png", "--png-size", "50x20", "{in}", "{out}"}, "bad PNG size"},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererErrors,
                              ::testing::ValuesIn (errorCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });

    //==============================================================================
    struct SettingCase
    {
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
        juce::StringArray args{input.getFullPathName(), output.getFullPathName()};

        for (auto* assignment : GetParam().assignments)
            args.add (assignment);

        const auto run = runRenderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.text;
        auto settings = juce::StringArray::fromTokens (summaryField (run.text, "Settings"), ",", "");
        settings.trim();
        EXPECT_TRUE (settings.contains (GetParam().expected)) << run.text;
    }

    const SettingCase settingCases[] = {
        {{}, "ratio=4:1"}, // defaults stand when nothing is given
        {{}, "mode=Classic"},
        {{"ratio=2"}, "ratio=10:1"},
        {{"ratio=10:1"}, "ratio=10:1"},
        {{"ratio=0"}, "ratio=2:1"},
        {{"ratio=2:1"}, "ratio=2:1"},
        {{"mode=Selective"}, "mode=Selective"},
        {{"mode=vari-mu"}, "mode=Vari-Mu"},
        {{"mode=2"}, "mode=Vari-Mu"},
        {{"bypass=Bypass"}, "bypass=Bypass"},
        {{"auto=0"}, "auto=Off"},
        {{"thr=-20"}, "thr=-20.0 dB"},
        {{"thr=-40"}, "thr=-40.0 dB"},
        {{"thr=0"}, "thr=0.0 dB"},
        {{"att=3.5"}, "att=3.5 ms"},
        {{"rel=1.2"}, "rel=1.20 s"},
        {{"schpf=120"}, "schpf=120 Hz"},
        {{"makeup=6.5"}, "makeup=6.5 dB"},
        {{"mix=50"}, "mix=50.0 %"},
        {{"thr=-10", "thr=-30"}, "thr=-30.0 dB"}, // the last setting wins
    };

    INSTANTIATE_TEST_SUITE_P (Table, RendererSettings, ::testing::ValuesIn (settingCases));

    TEST_F (RendererTest, ChoiceByIndexAndByTextRenderTheSame)
    {
        const auto byText = folder.getChildFile ("text.wav");
        ASSERT_EQ (runRenderer ({input.getFullPathName(), output.getFullPathName(), "thr=-30", "ratio=2"}).exitCode, 0);
        ASSERT_EQ (runRenderer ({input.getFullPathName(), byText.getFullPathName(), "thr=-30", "ratio=10:1"}).exitCode,
                   0);
        EXPECT_EQ (contents (output), contents (byText));
    }

    //==============================================================================
    struct FormatCase
    {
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
        const auto original = sines (param.numChannels, 3001, 0.25f);
        writeAudio (source, original);

        const auto run = runRenderer ({"-f", param.format, source.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto rendered = readAudio (output);
        EXPECT_EQ (rendered.buffer.getNumChannels(), param.numChannels);
        EXPECT_EQ (rendered.buffer.getNumSamples(), original.getNumSamples());
        EXPECT_EQ (rendered.sampleRate, kSampleRate);
        EXPECT_EQ (rendered.bitsPerSample, param.expectedBits);
        EXPECT_EQ (rendered.isFloat, param.expectedFloat);
        EXPECT_TRUE (summaryField (run.text, "Audio").contains (param.numChannels == 1 ? "mono" : "stereo"))
            << run.text;
    }

    const FormatCase formatCases[] = {
        {"mono.wav", 1, "24", 24, false},
        {"stereo.wav", 2, "24", 24, false},
        {"mono.aiff", 1, "float", 32, true},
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
        std::vector<const char*> args;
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

        const auto inputAudio = readAudio (input);
        const auto rendered = readAudio (output);
        ASSERT_EQ (rendered.buffer.getNumChannels(), param.numChannels);
        ASSERT_EQ (rendered.buffer.getNumSamples(), original.getNumSamples());
        EXPECT_LE (largestDifference (rendered.buffer, inputAudio.buffer, 0, original.getNumSamples()),
                   param.tolerance);
    }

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
        writeAudio (input, sines (2, 48000, 0.5f)); // -6.02 dBFS peak, -9.03 dBFS RMS
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName(), "mix=0"});
        ASSERT_EQ (run.exitCode, 0) << run.text;

        for (const auto* label : {"Input", "Output"})
        {
            const auto levels = summaryField (run.text, label);
            EXPECT_NEAR (levels.fromFirstOccurrenceOf ("peak", false, false).getDoubleValue(), -6.02, 0.01) << levels;
            EXPECT_NEAR (levels.fromFirstOccurrenceOf ("RMS", false, false).getDoubleValue(), -9.03, 0.01) << levels;
        }

        const auto reduction = summaryField (run.text, "Gain reduction");
        EXPECT_TRUE (reduction.startsWith ("max ")) << run.text;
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
        const auto hard =
            runRenderer ({input.getFullPathName(), squashed.getFullPathName(), "thr=-20", "ratio=10:1", "att=1"});
        ASSERT_EQ (gentle.exitCode, 0) << gentle.text;
        ASSERT_EQ (hard.exitCode, 0) << hard.text;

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
        EXPECT_LT (readAudio (squashed).buffer.getMagnitude (0, 24000), 0.5f);
    }

    /** Bypassed from the start, the render is the input itself from the first sample on: there
        is no compressed sound to fade from. */
    TEST_F (RendererTest, BypassPassesTheInputFromTheFirstSample)
    {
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
        EXPECT_EQ (largestDifference (rendered, source, 0, rendered.getNumSamples()), 0.0f);
    }

    TEST_F (RendererTest, SilenceReportsMinusInfinity)
    {
        juce::AudioBuffer<float> silence (1, 1000);
        silence.clear();
        writeAudio (input, silence);
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_TRUE (summaryField (run.text, "Input").contains ("peak -inf dBFS")) << run.text;
    }

    TEST_F (RendererTest, SuccessReplacesAnExistingOutputAndLeavesNoTemporaries)
    {
        ASSERT_TRUE (output.replaceWithText ("previous render"));
        const auto run = runRenderer ({input.getFullPathName(), output.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_EQ (readAudio (output).buffer.getNumSamples(), 4800);
        EXPECT_EQ (namesInFolder(), juce::StringArray ({"in.wav", "out.wav"}));
    }

    TEST_F (RendererTest, RelativePathsAreTakenFromTheWorkingFolder)
    {
        const auto previous = juce::File::getCurrentWorkingDirectory();
        ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
        const auto run = runRenderer ({"in.wav", "relative.wav"});
        previous.setAsCurrentWorkingDirectory();

        ASSERT_EQ (run.exitCode, 0) << run.text;
        EXPECT_TRUE (folder.getChildFile ("relative.wav").existsAsFile());
    }

    TEST_F (RendererTest, HelpListsEveryParameter)
    {
        const auto run = runRenderer ({"--help"});
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_TRUE (run.text.startsWith ("Usage: qm_render")) << run.text;

        for (const auto* id : {"bypass", "thr", "ratio", "att", "rel", "auto", "schpf", "makeup", "mix", "mode"})
            EXPECT_TRUE (run.text.contains ("\n  " + juce::String (id) + " ")) << id;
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

        auto lines = juce::StringArray::fromLines (csv.loadFileAsString().trimEnd());
        ASSERT_FALSE (lines.isEmpty());
        EXPECT_EQ (lines[0], "time_s,gain_reduction_db,band_low_db,band_mid_db,band_high_db");
        lines.remove (0);

        const auto expectedBlocks = (numSamples + blockSize - 1) / blockSize;
        ASSERT_EQ (lines.size(), expectedBlocks);
        EXPECT_TRUE (summaryField (run.text, "Audio")
                         .contains (juce::String (expectedBlocks) + " blocks of " + juce::String (blockSize)))
            << run.text;

        for (int row = 0; row < lines.size(); ++row)
        {
            const auto cells = juce::StringArray::fromTokens (lines[row], ",", "");
            ASSERT_EQ (cells.size(), 5) << lines[row];
            EXPECT_NEAR (cells[0].getDoubleValue(), row * blockSize / kSampleRate, 1.0e-6) << lines[row];

            for (int column = 1; column < 5; ++column)
                EXPECT_GE (cells[column].getDoubleValue(), 0.0) << lines[row];
        }
    }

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

        for (auto* arg : GetParam().sizeArgs)
            args.add (arg);

        const auto run = runRenderer (args);
        ASSERT_EQ (run.exitCode, 0) << run.text;

        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), GetParam().width);
        EXPECT_EQ (image.getHeight(), GetParam().height);
    }

    const PlotCase plotCases[] = {
        {{}, 1200, 400},
        {{"--png-size", "640x240"}, 640, 240},
        {{"--png-size=200x100"}, 200, 100},
    };

    INSTANTIATE_TEST_SUITE_P (Table, RendererPlot, ::testing::ValuesIn (plotCases));
} // namespace
