#pragma once

#include <juce_core/juce_core.h>

/** What the Standalone was asked to do by its arguments, decided before any window or audio
    device is touched, so that --help and --version work on a machine without a display.
*/
struct StandaloneCommandLine
{
    enum class Action
    {
        run,
        showHelp,
        showVersion,
        fail
    };

    Action action = Action::run;

    /** For fail: the one line that says what was wrong. */
    juce::String error;

    static StandaloneCommandLine parse (const juce::StringArray& arguments);

    /** The program's name on the command line, as installed. */
    static constexpr const char* kProgramName = "qm-bus-compressor";

    static juce::String helpText();
    static juce::String versionLine();

    /** The line printed when no display can be opened; display is the DISPLAY value, maybe empty. */
    static juce::String noDisplayLine (const juce::String& display);
};
