#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

/** Points the user's settings folders at a fresh temporary home for its lifetime, so tests
    never read or write the real window-size file.
*/
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const auto* home = std::getenv ("HOME"))
            savedHome = home;

        if (const auto* config = std::getenv ("XDG_CONFIG_HOME"))
            savedConfig = config;

        // The process id keeps test processes that CTest runs side by side apart.
        static int counter = 0;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("qm-home-" + juce::String ((int) ::getpid()) + "-" + juce::String (++counter) +
                                    "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~TemporaryHome()
    {
        restore ("HOME", savedHome);
        restore ("XDG_CONFIG_HOME", savedConfig);

        // Undo any permission games before cleaning up.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
            ::chmod (f.getFullPathName().toRawUTF8(), 0700);

        folder.deleteRecursively();
    }

    juce::File folder;

private:
    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    std::optional<std::string> savedHome, savedConfig;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
