// qm_render: renders audio files offline through the bus compressor. See --help.

#include "Presets/FactoryPresets.h"
#include "qm/Utf8Text.h"
#include "qm_render/Console.h"
#include "qm_render/Interruption.h"
#include "qm_render/RenderCommands.h"
#include "qm_render/RenderSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    // Images and fonts for the plot need JUCE's GUI subsystem; it works without a display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Interruption::install();

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (qm::textFromOutside (argv[i]));

    RenderSettings settings;

    if (auto parsed = RenderSettings::parse (args, settings); parsed.failed())
        return Console::error (parsed.getErrorMessage());

    if (settings.showHelp)
    {
        std::fputs (RenderSettings::help().toRawUTF8(), stdout);
        return 0;
    }

    if (settings.showVersion)
    {
        std::printf ("qm_render %s\n", QM_VERSION_STRING);
        return 0;
    }

    for (const auto& text : settings.notes)
        Console::note (text);

    if (settings.listPresets)
    {
        std::fputs (RenderCommands::describePresets().toRawUTF8(), stdout);
        return 0;
    }

    if (settings.request.preset.isNotEmpty() && FactoryPresets::find (settings.request.preset) == nullptr)
    {
        Console::error ("unknown preset '" + settings.request.preset +
                        "'; the presets are: " + FactoryPresets::namesList());
        return 2;
    }

    // The settings are read once, before any file is touched, and their warnings said once.
    if (auto read = settings.readParameters(); read.failed())
        return Console::error (read.getErrorMessage());

    for (const auto& warning : settings.warnings)
        Console::warning (warning);

    return settings.isBatch() ? RenderCommands::renderBatch (settings) : RenderCommands::renderSingle (settings);
}
