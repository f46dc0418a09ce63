/*
 * Turns the program's arguments into a single action and supplies the texts that go with it. The
 * parser only fills a result: it prints nothing and opens nothing, so acting on the action and
 * printing the error line are left to the caller. The text functions keep no state and can be
 * called in any order.
 */
#include "StandaloneCommandLine.h"

StandaloneCommandLine StandaloneCommandLine::parse (const juce::StringArray& arguments)
{
    StandaloneCommandLine result;

    for (const auto& argument : arguments)
    {
        // Desktop launchers may pass empty arguments for field codes they had nothing for.
        if (argument.isEmpty())
            continue;

        if (argument == "--help" || argument == "-h")
        {
            result.action = Action::showHelp;
            return result;
        }

        // The scan goes on after --version, so a later argument can still override it: "--version
        // --help" shows the help and "--version foo" fails, while "--help foo" shows the help
        // because that branch returns at once.
        if (argument == "--version")
        {
            result.action = Action::showVersion;
        }
        else
        {
            result.action = Action::fail;
            result.error = juce::String (kProgramName) + ": unknown argument '" + argument + "' (try --help)";
            return result;
        }
    }

    // With no arguments, or only empty ones, the action is still its default, run.
    return result;
}

juce::String StandaloneCommandLine::helpText()
{
    return juce::String ("Usage: ") + kProgramName +
           " [--help] [--version]\n"
           "\n"
           "QM Bus Compressor " QM_VERSION_STRING " as a program of its own: it opens the compressor's\n"
           "window and runs live audio from the sound card's input to its output. Choose the\n"
           "audio device (ALSA or JACK), its inputs and the buffer size under Options in the\n"
           "window's title bar. In a DAW, load the VST3 or LV2 plug-in instead.\n"
           "\n"
           "  --help      show this text and exit\n"
           "  --version   print the version and exit\n"
           "\n"
           "It needs a graphical session (an X display, or XWayland under Wayland).\n";
}

juce::String StandaloneCommandLine::versionLine() { return "QM Bus Compressor " QM_VERSION_STRING; }

juce::String StandaloneCommandLine::noDisplayLine (const juce::String& display)
{
    const auto where = display.isEmpty() ? juce::String ("no display: DISPLAY is not set")
                                         : "cannot open the X display '" + display + "'";

    return juce::String (kProgramName) + ": " + where +
           "; start it from a desktop session, or load the VST3 or LV2 plug-in in a host";
}
