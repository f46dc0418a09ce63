// The Standalone's command line, decided before any window or audio device exists.

#include "Entry/StandaloneCommandLine.h"

#include <gtest/gtest.h>

namespace
{
    using Action = StandaloneCommandLine::Action;

    struct Case
    {
        std::vector<const char*> arguments;
        Action action;
        const char* errorMentions; // fail only
    };

    // Help outranks version in either order, but only help excuses an unknown argument:
    // "--version" with "--bogus" fails, while "--help" with "--bogus" still shows help.
    const Case cases[] = {
        {{}, Action::run, ""},
        {{""}, Action::run, ""}, // a launcher's empty field code
        {{"--help"}, Action::showHelp, ""},
        {{"-h"}, Action::showHelp, ""},
        {{"--version"}, Action::showVersion, ""},
        {{"--version", "--help"}, Action::showHelp, ""},
        {{"--help", "--bogus"}, Action::showHelp, ""}, // help wins once asked for
        {{"--version", "--bogus"}, Action::fail, "'--bogus'"},
        {{"--bogus"}, Action::fail, "'--bogus'"},
        {{"-v"}, Action::fail, "'-v'"},
        {{"song.wav"}, Action::fail, "'song.wav'"},
    };

    // TEST_P needs a named fixture to hang the table on; it holds no state, so rows can't affect
    // each other.
    class CommandLine : public ::testing::TestWithParam<Case>
    {
    };
} // namespace

TEST_P (CommandLine, DecidesTheAction)
{
    juce::StringArray arguments;
    // The row with no arguments skips this loop, so parse is also tried on an empty array.
    for (auto* a : GetParam().arguments)
        arguments.add (a);

    const auto parsed = StandaloneCommandLine::parse (arguments);
    EXPECT_EQ (parsed.action, GetParam().action) << arguments.joinIntoString (" ");

    if (GetParam().action == Action::fail)
    {
        EXPECT_TRUE (parsed.error.startsWith ("qm-bus-compressor: ")) << parsed.error;
        // The expected text includes the single quotes, so for "-v" the message must hold '-v'
        // quoted, not just the letters.
        EXPECT_TRUE (parsed.error.contains (GetParam().errorMentions)) << parsed.error;
        EXPECT_FALSE (parsed.error.containsChar ('\n'));
    }
    else
    {
        EXPECT_TRUE (parsed.error.isEmpty());
    }
}

// Each row becomes its own test, so a row added to the table runs without further changes.
INSTANTIATE_TEST_SUITE_P (Arguments, CommandLine, ::testing::ValuesIn (cases));

TEST (StandaloneText, VersionAndHelpNameTheProjectVersion)
{
    // The two literals are joined at compile time, so QM_VERSION_STRING has to expand to a string
    // literal.
    EXPECT_EQ (StandaloneCommandLine::versionLine(), "QM Bus Compressor " QM_VERSION_STRING);
    EXPECT_TRUE (StandaloneCommandLine::helpText().startsWith ("Usage: qm-bus-compressor [--help] [--version]\n"));
    EXPECT_TRUE (StandaloneCommandLine::helpText().contains (QM_VERSION_STRING));
}

TEST (StandaloneText, NoDisplayIsOneLineThatSaysWhy)
{
    // A default-constructed argument stands for a DISPLAY that isn't set; ":7" below is one that
    // is set but can't be opened.
    const auto unset = StandaloneCommandLine::noDisplayLine ({});
    EXPECT_TRUE (unset.startsWith ("qm-bus-compressor: no display: DISPLAY is not set")) << unset;

    const auto unreachable = StandaloneCommandLine::noDisplayLine (":7");
    EXPECT_TRUE (unreachable.contains ("cannot open the X display ':7'")) << unreachable;

    for (const auto& line : {unset, unreachable})
    {
        EXPECT_FALSE (line.containsChar ('\n'));
        EXPECT_TRUE (line.contains ("VST3 or LV2 plug-in in a host"));
    }
}
