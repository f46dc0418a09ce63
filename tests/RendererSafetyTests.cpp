// The renderer never destroys a file: signals, streamed and cut inputs, run on the built qm_render.

#include "Parameters/ParameterModel.h"
#include "SoundFileFixtures.h"
#include "TestInItsOwnFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The program has to declare this itself; it is handed to posix_spawn so that the renderer
// inherits the test's environment.
extern char** environ;

namespace
{
    constexpr auto kRender = QM_TEST_BINARY_DIR "/tools/qm_render";
    constexpr int kSampleRate = 48000;

    using namespace SoundFileFixtures;

    /** A stereo sine pair at 24 bits, loud enough for the compressor to work on. */
    std::vector<int> sineSamples (int frames, int seed = 0)
    {
        // Interleaved, two values per frame: 220 Hz in channel 0 and 440 Hz in channel 1.
        std::vector<int> samples ((size_t) frames * 2);
        juce::Random random (seed);

        for (int i = 0; i < frames; ++i)
            for (int channel = 0; channel < 2; ++channel)
            {
                // The peak is 0.5. A seed other than zero adds noise of up to 0.005 either way,
                // the same on each call with that seed; seed 0 leaves pure sines.
                const auto x =
                    0.5 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (channel + 1) * i / kSampleRate) +
                    (seed != 0 ? 0.01 * (random.nextDouble() - 0.5) : 0.0);
                // Rounds to a 24-bit value and moves it to the top of the int, which is how
                // libsndfile scales int samples. 0.5 becomes 4194304 and then 1073741824, well
                // inside the range. The low eight bits are zero, so nothing is lost in a 24-bit
                // file and a test can compare samples exactly.
                samples[(size_t) (2 * i + channel)] = (int) std::lround (x * 8388608.0) * 256;
            }

        return samples;
    }

    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names; // hidden ones too: that is where temporaries live

        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory order is not defined, so the names are sorted to let tests compare whole
        // lists.
        names.sort (false);
        return names;
    }

    // Counts names that begin with a dot. The signal tests take such a file in the output folder
    // as the sign that a render is under way.
    int countHidden (const juce::File& folder)
    {
        int count = 0;

        for (const auto& name : namesIn (folder))
            count += name.startsWith (".") ? 1 : 0;

        return count;
    }

    // Polls every 10 ms and tests the condition before the clock, so it is evaluated at least once
    // even with a timeout of zero. The condition may have side effects: waitForExit reaps the
    // child inside it.
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }

    /** The renderer as a child whose id we know, so it can be sent a signal; its output goes to files. */
    class RendererProcess
    {
    public:
        RendererProcess (const juce::StringArray& args, const juce::File& stdOut, const juce::File& stdErr)
        {
            std::vector<std::string> strings{kRender};

            for (const auto& arg : args)
                strings.push_back (arg.toStdString());

            // Filled only after strings is complete: adding to strings can move its elements,
            // which would leave earlier pointers dangling. The strings must also outlive the
            // posix_spawn call.
            std::vector<char*> argv;

            for (auto& s : strings)
                argv.push_back (s.data());

            // posix_spawn finds the end of the arguments by this null.
            argv.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // The child opens its output files itself, before the renderer starts. They are
            // truncated, so text from an earlier run cannot be mistaken for this one's.
            posix_spawn_file_actions_addopen (
                &actions, STDOUT_FILENO, stdOut.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen (
                &actions, STDERR_FILENO, stdErr.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

            // A failed spawn sets the id to -1, which started() reports and the destructor checks
            // for.
            if (posix_spawn (&pid, kRender, &actions, nullptr, argv.data(), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&actions);
        }

        ~RendererProcess()
        {
            // A test that stops at a failed assertion leaves no running renderer and no zombie
            // behind. Once the child has been reaped its id may belong to another process, so it
            // must not be signalled any more; that is what exited guards.
            if (pid > 0 && ! exited)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }

        bool started() const { return pid > 0; }
        // Call this only after started() has returned true and before waitForExit has returned a
        // status: kill with -1 addresses every process the user may signal.
        bool signal (int number) const { return kill (pid, number) == 0; }

        /** The wait status once it has ended, or nothing after the timeout. */
        std::optional<int> waitForExit (int timeoutMs)
        {
            int status = 0;

            // With WNOHANG waitpid returns 0 while the child runs and its id once it has ended.
            // That call also reaps the child, so the status can be collected only once.
            if (! waitUntil ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs))
                return std::nullopt;

            exited = true;
            return status;
        }

    private:
        pid_t pid = -1;
        bool exited = false;
    };

    // The name serves twice: as the suffix of the test's name and as the text expected in the
    // renderer's message, so it must be spelled as the renderer prints it.
    struct SignalCase
    {
        const char* name;
        int number;
    };

    // Found by GoogleTest through argument-dependent lookup; without it a failure would show the
    // parameter as raw bytes.
    void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name; }

    /** Long inputs rendered one sample per block, so a render is surely running when the signal comes. */
    class RendererInterrupted : public TestInItsOwnFolder<::testing::TestWithParam<SignalCase>>
    {
    protected:
        void SetUp() override
        {
            // A fatal failure inside the base class only returns from that function, so it has to
            // be passed on here before folder is used.
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            // Kept apart from the inputs, the logs and the reports, so that its listing shows only
            // what the renderer itself put there.
            outDir = folder.getChildFile ("out");
            ASSERT_TRUE (outDir.createDirectory());
            stdOut = folder.getChildFile ("stdout.txt");
            stdErr = folder.getChildFile ("stderr.txt");
        }

        juce::File makeInput (const juce::String& name, int seconds)
        {
            const auto file = folder.getChildFile (name);
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one. 40 seconds make 1920000 frames.
            EXPECT_TRUE (writeSound (file, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, sineSamples (seconds * kSampleRate)));
            return file;
        }

        /** Sends the signal once ready() holds and returns how the renderer ended. */
        void interruptWhen (RendererProcess& process, const std::function<bool()>& ready)
        {
            ASSERT_TRUE (process.started());
            // A signal sent too early would reach the renderer before it has a temporary to
            // remove, and the test would prove nothing. The listing in the message shows how far
            // it got.
            ASSERT_TRUE (waitUntil (ready, 60000))
                << "the render never got under way: " << namesIn (outDir).joinIntoString (" ");
            ASSERT_TRUE (process.signal (GetParam().number));

            const auto status = process.waitForExit (60000);
            ASSERT_TRUE (status.has_value()) << "still running a minute after the signal";
            // The renderer has to catch the signal, tidy up and exit by itself. Death by the
            // signal would make WIFEXITED false.
            ASSERT_TRUE (WIFEXITED (*status)) << "ended by the signal itself, leaving its files as they were";
            // The shell's convention for a signal: 130 for SIGINT (2), 143 for SIGTERM (15) and
            // 129 for SIGHUP (1).
            EXPECT_EQ (WEXITSTATUS (*status), 128 + GetParam().number);
        }

        juce::File outDir, stdOut, stdErr;
    };

    TEST_P (RendererInterrupted, SingleRenderRemovesItsTemporary)
    {
        const auto input = makeInput ("long.wav", 40);
        const auto inputBefore = input.getSize();
        const auto report = folder.getChildFile ("report.json");
        // The meter file and the sound file both go to outDir, so the empty listing below covers
        // both. The report goes to the parent folder and is checked by itself.
        RendererProcess process ({"-b",
                                  "1",
                                  "--csv",
                                  outDir.getChildFile ("meters.csv").getFullPathName(),
                                  "--report",
                                  report.getFullPathName(),
                                  input.getFullPathName(),
                                  outDir.getChildFile ("out.wav").getFullPathName(),
                                  "thr=-20"},
                                 stdOut,
                                 stdErr);

        // One hidden file is enough here, since a single render is running.
        interruptWhen (process, [&] { return countHidden (outDir) > 0; });

        EXPECT_EQ (namesIn (outDir), juce::StringArray()) << "temporaries or a partial output are left";
        EXPECT_FALSE (report.exists());
        EXPECT_EQ (input.getSize(), inputBefore);
        const auto errors = stdErr.loadFileAsString();
        EXPECT_TRUE (errors.contains (juce::String ("interrupted by ") + GetParam().name)) << errors;
        EXPECT_TRUE (errors.contains ("long.wav was not finished")) << errors;
    }

    TEST_P (RendererInterrupted, BatchKeepsFinishedOutputsAndRemovesEveryTemporary)
    {
        const auto first = makeInput ("short.wav", 1);
        const auto second = makeInput ("long1.wav", 40);
        const auto third = makeInput ("long2.wav", 40);
        const auto report = folder.getChildFile ("batch.json");
        const auto finished = outDir.getChildFile ("short.wav");
        RendererProcess process ({"--out-dir",
                                  outDir.getFullPathName(),
                                  "-j",
                                  "2",
                                  "-b",
                                  "1",
                                  "--report",
                                  report.getFullPathName(),
                                  first.getFullPathName(),
                                  second.getFullPathName(),
                                  third.getFullPathName()},
                                 stdOut,
                                 stdErr);

        // Both jobs busy with a long file, the short one done: one temporary per running job.
        interruptWhen (process, [&] { return finished.existsAsFile() && countHidden (outDir) >= 2; });

        // Just the finished file may remain: no hidden names and no partial version of either long
        // file.
        EXPECT_EQ (namesIn (outDir), juce::StringArray ({"short.wav"}));
        // One second at 48000 frames in two channels is 96000 values, so the finished file is
        // still whole after the interruption.
        EXPECT_EQ (readSound (finished).samples.size(), (size_t) 2 * kSampleRate) << "the finished output was touched";
        EXPECT_FALSE (report.exists());

        const auto errors = stdErr.loadFileAsString();
        EXPECT_TRUE (errors.contains ("interrupted by " + juce::String (GetParam().name) + ": 1 of 3 files finished (" +
                                      finished.getFullPathName() + ")"))
            << errors;

        // Without trimEnd the closing newline could count as an extra, empty line. The five lines
        // are one ahead of the files, which is not checked, one per input in the order given, and
        // the summary.
        auto lines = juce::StringArray::fromLines (stdOut.loadFileAsString().trimEnd());
        ASSERT_EQ (lines.size(), 5) << stdOut.loadFileAsString();
        EXPECT_TRUE (lines[1].startsWith ("short.wav") && lines[1].contains (" ok ")) << lines[1];
        EXPECT_TRUE (lines[2].startsWith ("long1.wav") && lines[2].contains (" stopped ")) << lines[2];
        EXPECT_TRUE (lines[3].startsWith ("long2.wav") && lines[3].contains (" stopped ")) << lines[3];
        EXPECT_TRUE (lines[4].startsWith ("1 of 3 files rendered, 2 stopped")) << lines[4];
    }

    const SignalCase signalCases[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

    // GoogleTest builds each test's name from the text returned here, which may hold only letters,
    // digits and underscores.
    INSTANTIATE_TEST_SUITE_P (Signals,
                              RendererInterrupted,
                              ::testing::ValuesIn (signalCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace

//==============================================================================
namespace
{
    struct StreamedCase
    {
        const char* name;
        juce::uint32 riffSize, dataSize; // what the header is made to say
    };

    void PrintTo (const StreamedCase& c, std::ostream* os) { *os << c.name; }

    class RendererStreamedWav : public TestInItsOwnFolder<::testing::TestWithParam<StreamedCase>>
    {
    };

    /** Offset of the data chunk's size field in a RIFF WAVE file, or -1. */
    juce::int64 dataSizeOffset (const juce::MemoryBlock& wav)
    {
        const auto* bytes = static_cast<const char*> (wav.getData());

        // The first 12 bytes are "RIFF", the file size and "WAVE"; the chunks follow. The loop
        // condition makes sure that a chunk's eight header bytes lie inside the block before they
        // are read.
        for (size_t at = 12; at + 8 <= wav.getSize();)
        {
            // Copied rather than read through a cast pointer, because the position in the block
            // need not be aligned for a 32-bit read.
            juce::uint32 size = 0;
            std::memcpy (&size, bytes + at + 4, 4);

            if (std::memcmp (bytes + at, "data", 4) == 0)
                return (juce::int64) at + 4;

            // Steps over the id, the size and the body, plus the pad byte that RIFF adds after a
            // body of odd length. A 16-byte "fmt " chunk at 12 leads to 36; if "data" stands
            // there, the function returns 40.
            at += 8 + size + (size & 1u);
        }

        return -1;
    }

    /** A WAV whose writer streamed it to a pipe has no sizes in its header; every sample it holds
        is rendered (bit for bit at mix 0), with a note that says how it was read. */
    TEST_P (RendererStreamedWav, IsReadToTheEndOfTheFile)
    {
        constexpr int kFrames = 24000;
        const auto samples = sineSamples (kFrames, 3);
        const auto streamed = folder.getChildFile ("streamed.wav");
        // Written as an ordinary file first. Only the two size fields are overwritten afterwards,
        // so the samples and the file's length stay as they were.
        ASSERT_TRUE (writeSound (streamed, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, samples));

        juce::MemoryBlock wav;
        ASSERT_TRUE (streamed.loadFileAsData (wav));
        const auto sizeAt = dataSizeOffset (wav);
        // Has to stop the test: with -1 the copy below would overwrite bytes 3 to 6 of the header.
        ASSERT_GT (sizeAt, 0);
        // RIFF stores its sizes in little-endian order whatever the machine's own order is. The
        // RIFF size sits at offset 4, right after the four-letter id.
        const auto riff = juce::ByteOrder::swapIfBigEndian (GetParam().riffSize);
        const auto data = juce::ByteOrder::swapIfBigEndian (GetParam().dataSize);
        std::memcpy (static_cast<char*> (wav.getData()) + 4, &riff, 4);
        std::memcpy (static_cast<char*> (wav.getData()) + sizeAt, &data, 4);
        ASSERT_TRUE (streamed.replaceWithData (wav.getData(), wav.getSize()));

        const auto output = folder.getChildFile ("out.wav");
        const auto report = folder.getChildFile ("report.json");
        // The threshold of -30 asks for compression that mix=0 must keep out of the output
        // entirely, so the output can be compared with the input.
        RendererProcess process ({"--report",
                                  report.getFullPathName(),
                                  streamed.getFullPathName(),
                                  output.getFullPathName(),
                                  "mix=0",
                                  "thr=-30"},
                                 folder.getChildFile ("stdout.txt"),
                                 folder.getChildFile ("stderr.txt"));
        ASSERT_TRUE (process.started());
        const auto status = process.waitForExit (60000);
        ASSERT_TRUE (status.has_value());
        const auto errors = folder.getChildFile ("stderr.txt").loadFileAsString();
        ASSERT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << errors;

        const auto rendered = readSound (output).samples;
        // Catches a render cut short by the false size: 24000 frames must come back as 48000
        // values. It stops the test here because comparing contents would say nothing more.
        ASSERT_EQ (rendered.size(), samples.size());
        EXPECT_TRUE (rendered == samples) << "the samples differ from the input's";

        // Only the data size decides the wording, so the case with a RIFF size of zero still
        // expects 0xFFFFFFFF. The count in the note is frames per channel, 24000, not the 48000
        // values.
        const juce::String expectedNote = "qm_render: note: streamed.wav: a streamed WAV: its header gives " +
                                          juce::String (GetParam().dataSize == 0 ? "0" : "0xFFFFFFFF") +
                                          " as the length, so the audio is read to the end of the file (" +
                                          juce::String (kFrames) + " samples)";
        EXPECT_TRUE (errors.contains (expectedNote)) << errors;

        const auto json = juce::JSON::parse (report.loadFileAsString());
        EXPECT_TRUE (json["files"][0]["notes"][0].toString().startsWith ("a streamed WAV"))
            << report.loadFileAsString();
        // 24000 frames at 48000 Hz must be reported as 0.5 s, the real length and not one worked
        // out from the header.
        EXPECT_DOUBLE_EQ ((double) json["files"][0]["duration_s"], kFrames / (double) kSampleRate);
    }

    const StreamedCase streamedCases[] = {
        {"BothSizesAllOnes", 0xffffffffu, 0xffffffffu},
        {"BothSizesZero", 0u, 0u},
        {"RiffZeroDataAllOnes", 0u, 0xffffffffu},
    };

    INSTANTIATE_TEST_SUITE_P (Table,
                              RendererStreamedWav,
                              ::testing::ValuesIn (streamedCases),
                              [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace

//==============================================================================
// What the renderer says: messages that were wrong, missing or on the progress bar's line.
namespace
{
    struct Outcome
    {
        // Stays -1 when the renderer timed out or was killed by a signal. An exit status lies
        // between 0 and 255, so no expected code can match it by accident.
        int exitCode = -1;
        juce::String out, err;
    };

    class RendererSays : public TestInItsOwnFolder<>
    {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            input = folder.getChildFile ("in.wav");
            ASSERT_TRUE (writeSound (input, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, sineSamples (24000)));
        }

        /** Runs in the test's folder, so relative names are the folder's. */
        Outcome run (const juce::StringArray& args)
        {
            // The child takes over the working directory when it is spawned. It belongs to the
            // whole test process, so it is put back before anything is checked.
            const auto previous = juce::File::getCurrentWorkingDirectory();
            folder.setAsCurrentWorkingDirectory();
            RendererProcess process (args, folder.getChildFile (".out.txt"), folder.getChildFile (".err.txt"));
            Outcome result;
            const auto status = process.waitForExit (60000);
            previous.setAsCurrentWorkingDirectory();

            if (status.has_value() && WIFEXITED (*status))
                result.exitCode = WEXITSTATUS (*status);

            result.out = folder.getChildFile (".out.txt").loadFileAsString();
            result.err = folder.getChildFile (".err.txt").loadFileAsString();
            // The logs live in the test's folder under hidden names and are removed after reading,
            // so a test that calls run several times starts each one without them.
            folder.getChildFile (".out.txt").deleteFile();
            folder.getChildFile (".err.txt").deleteFile();
            return result;
        }

        juce::File input;
    };

    TEST_F (RendererSays, MatchingSilenceSaysSoInsteadOfNan)
    {
        // The loudness of silence is minus infinity, and the difference of two such values is not
        // a number. Half a second of zeros therefore has to take a path of its own, with the
        // makeup left at 0.0 dB.
        ASSERT_TRUE (writeSound (
            folder.getChildFile ("silent.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, std::vector<int> (2 * 24000, 0)));
        const auto result = run ({"--match-loudness", "silent.wav", "out.wav"});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_FALSE (result.out.containsIgnoreCase ("nan")) << result.out;
        EXPECT_TRUE (
            result.out.contains ("Loudness match: makeup 0.0 dB, nothing to match: the input or output is silent"))
            << result.out;
    }

    TEST_F (RendererSays, MatchingLoudnessWarnsThatItReplacesTheMakeupGiven)
    {
        // The two requests contradict each other, yet this is only a warning: the render goes on
        // and the exit code stays 0.
        const auto result = run ({"--match-loudness", "in.wav", "out.wav", "makeup=12", "thr=-20"});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (
            result.err.contains ("qm_render: warning: makeup=12 is replaced: --match-loudness sets the makeup itself"))
            << result.err;
    }

    /** A file whose name holds '=' is an input when it exists; when it does not, the error says how to
        name such a file. */
    TEST_F (RendererSays, AFileNamedLikeASettingIsAnInputWhenItExists)
    {
        ASSERT_TRUE (input.copyFileTo (folder.getChildFile ("take=2.wav")));
        const auto rendered = run ({"take=2.wav", "out.wav", "thr=-20"});
        EXPECT_EQ (rendered.exitCode, 0) << rendered.err;
        EXPECT_TRUE (rendered.out.startsWith ("Rendered take=2.wav -> ")) << rendered.out;

        // No such file exists, so the first argument counts as a setting. That leaves out.wav as
        // the only file name, hence the complaint about a missing output file.
        const auto missing = run ({"take=3.wav", "out.wav"});
        EXPECT_EQ (missing.exitCode, 1);
        EXPECT_TRUE (missing.err.contains ("missing output file")) << missing.err;
        EXPECT_TRUE (missing.err.contains ("'take=3.wav' is no file here, so it was read as a setting; name a file "
                                           "with '=' in it as ./take=3.wav"))
            << missing.err;

        // Both files are present this time, so the argument is judged as a setting and fails on
        // the part before the '='.
        const auto unknown = run ({"in.wav", "out.wav", "take=3.wav"});
        EXPECT_EQ (unknown.exitCode, 1);
        EXPECT_TRUE (unknown.err.contains ("unknown parameter 'take'")) << unknown.err;
        EXPECT_TRUE (unknown.err.contains ("for a file of that name write ./take=3.wav")) << unknown.err;
    }

    TEST_F (RendererSays, FormatThirtyTwoSaysItIsFloat)
    {
        const auto result = run ({"-f", "32", "in.wav", "out.wav"});
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (result.err.contains ("qm_render: note: -f 32 writes 32-bit float samples (-f float)"))
            << result.err;
        EXPECT_TRUE (result.out.contains ("written as 32-bit float WAV")) << result.out;
    }

    /** FLAC cannot hold float: one error before the batch starts, not one per file. */
    TEST_F (RendererSays, FloatFlacBatchIsRefusedOnceBeforeItStarts)
    {
        ASSERT_TRUE (folder.getChildFile ("out").createDirectory());
        ASSERT_TRUE (input.copyFileTo (folder.getChildFile ("second.wav")));
        // Two inputs, so that an error for each file would give two lines on stderr where the
        // check below accepts one.
        const auto result = run ({"--out-dir", "out", "--out-format", "flac", "-f", "float", "in.wav", "second.wav"});
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (juce::StringArray::fromLines (result.err.trimEnd()).size(), 1) << result.err;
        EXPECT_TRUE (result.err.startsWith ("qm_render: error: --out-format flac holds integer samples only"))
            << result.err;
        // An empty stdout and an empty folder show that the refusal came before the batch printed
        // or wrote anything.
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
        EXPECT_EQ (namesIn (folder.getChildFile ("out")), juce::StringArray());
    }

    /** Unknown is null: a file that failed to open has no format, channels, rate or duration yet.
        The release auto release sets is "auto", not the knob's value. */
    TEST_F (RendererSays, ReportGivesNullForUnknownAndAutoForAnAutomaticRelease)
    {
        // Plain text under a .wav name makes the open fail, while in.wav in the same batch renders
        // normally. The exit code is still 1, because one file failed.
        folder.getChildFile ("text.wav").replaceWithText ("not audio");
        ASSERT_TRUE (folder.getChildFile ("out").createDirectory());
        const auto result = run ({"--out-dir", "out", "--report", "report.json", "text.wav", "in.wav", "rel=0.5"});
        EXPECT_EQ (result.exitCode, 1);
        const auto json = juce::JSON::parse (folder.getChildFile ("report.json").loadFileAsString());
        // The report lists the files in the order of the command line, so index 0 is the one that
        // failed and index 1 is in.wav.
        const auto& failed = json["files"][0];

        for (const auto* field : {"input_format", "output_format", "channels", "sample_rate_hz", "duration_s"})
            EXPECT_TRUE (failed[field].isVoid()) << field << " is " << failed[field].toString();

        // rel=0.5 was given, but auto release was not switched off and takes precedence, so the
        // report must not show 0.5.
        EXPECT_EQ (json["files"][1]["settings"][ParameterModel::ID::release].toString(), "auto");
        EXPECT_EQ (json["files"][1]["channels"].toString(), "2");

        // The same release with auto=off: now the value itself is in force and is printed as "0.50
        // s".
        const auto manual = run ({"--report", "manual.json", "in.wav", "out.wav", "auto=off", "rel=0.5"});
        EXPECT_EQ (manual.exitCode, 0) << manual.err;
        const auto manualJson = juce::JSON::parse (folder.getChildFile ("manual.json").loadFileAsString());
        EXPECT_EQ (manualJson["files"][0]["settings"][ParameterModel::ID::release].toString(), "0.50 s");
    }

    /** On a terminal the progress bar and a message never share a line: the bar is cleared first. */
    TEST_F (RendererSays, AnErrorDoesNotLandOnTheProgressBarsLine)
    {
        if (! juce::File ("/usr/bin/script").existsAsFile())
            GTEST_SKIP() << "script(1) gives the renderer a terminal; util-linux is not installed";

        // Long enough that its render outlasts the bar's quiet first half second on a fast machine
        // (six seconds of audio rendered in under 0.4 s, so the bar never showed).
        ASSERT_TRUE (writeSound (
            folder.getChildFile ("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, sineSamples (60 * kSampleRate)));
        folder.getChildFile ("bad.wav").replaceWithText ("not audio");
        ASSERT_TRUE (folder.getChildFile ("out").createDirectory());

        // One job: the long file renders under the bar, then the bad one fails while it is shown.
        const auto command = juce::String (kRender) + " --out-dir out -j 1 -b 1 long.wav bad.wav";
        const auto result = run ({"--version"}); // the build is there
        ASSERT_EQ (result.exitCode, 0);

        // The command uses relative names, and this child is started without run(), so the
        // directory has to be switched here as well.
        const auto previous = juce::File::getCurrentWorkingDirectory();
        folder.setAsCurrentWorkingDirectory();
        juce::ChildProcess terminal;
        // script runs the command on a terminal of its own and passes on what appears there; its
        // recording goes to /dev/null. The command stays one argument because the list is not
        // split again at spaces.
        ASSERT_TRUE (terminal.start (juce::StringArray{"/usr/bin/script", "-qec", command, "/dev/null"}));
        // Reads until the child closes its output. Waiting for the exit first could hang, since a
        // child that fills the pipe stops until somebody reads it.
        const auto screen = terminal.readAllProcessOutput();
        terminal.waitForProcessToFinish (60000);
        previous.setAsCurrentWorkingDirectory();

        const auto at = screen.indexOf ("qm_render: error: bad.wav");
        // -1 means that the error never appeared, and 0 that nothing was drawn before it; either
        // way there would be nothing to compare.
        ASSERT_GT (at, 0) << screen;
        ASSERT_TRUE (screen.contains ("batch [")) << "no progress bar was drawn: " << screen;
        const auto before = screen.substring (0, at);
        // Either the cursor is already on a new line, or the bar was wiped just before: a carriage
        // return goes to the first column and ESC[K erases from there to the end of the line.
        EXPECT_TRUE (before.endsWith ("\n") || before.endsWith ("\r\033[K"))
            << "the error follows: " << before.getLastCharacters (80).replace ("\033", "ESC").replace ("\r", "CR");
    }
} // namespace
