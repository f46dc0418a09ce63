// Renders the whole plug-in window, as a host shows it, to PNG at each window scale.
//
// The processor is fed a loud drum-and-bass-like signal first so the meters show reduction.
// Window sizes are read from and written to a throw-away settings folder, never the user's.

#include "Parameters/ParameterModel.h"
#include "Processor/BusCompEditor.h"
#include "Processor/BusCompProcessor.h"
#include "qm/ScaledEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdlib>
#include <iostream>

// Feeds the processor about two seconds of synthetic drums and bass, then opens its editor three
// times and saves each window as a PNG. The processor lives through all three passes, so each
// picture shows the state that one feed left behind. The window size passes between steps through
// the settings folder: a click on the size button in one window decides how the next one opens.
// The environment therefore has to be redirected before JUCE and the processor start, and the
// parameters set before the signal is fed.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    // Searches depth first, testing the root itself before its children, and returns the first
    // component that has type T and passes accept, or null if there is none. Callers must check
    // for null.
    template <typename T>
    T* findChild (
        juce::Component& root, std::function<bool (T&)> accept = [] (T&) { return true; })
    {
        if (auto* found = dynamic_cast<T*> (&root); found != nullptr && accept (*found))
            return found;

        for (auto* child : root.getChildren())
            if (auto* found = findChild<T> (*child, accept))
                return found;

        return nullptr;
    }

    /** A second of kick, bass and hats, loud enough to be compressed well past the threshold. */
    void feedDemoSignal (juce::AudioProcessor& p)
    {
        constexpr double rate = 48000.0;
        constexpr int block = 512;
        p.setPlayConfigDetails (2, 2, rate, block);
        p.prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        // The fixed seed gives the same hat noise on each run.
        juce::Random noise (7);
        double t = 0.0;

        // Whole blocks only: 48000 * 2 / 512 gives 187 blocks, or 95744 samples, just under two
        // seconds.
        for (int n = 0; n < (int) rate * 2 / block; ++n)
        {
            // The time t runs on across blocks, so the waveforms have no jump at a block edge.
            for (int i = 0; i < block; ++i, t += 1.0 / rate)
            {
                const auto beat = std::fmod (t, 0.5);
                // Each half second the kick restarts, its frequency factor falling from 140
                // towards 50 while the level decays.
                const auto kick = std::exp (-beat * 18.0) * std::sin (juce::MathConstants<double>::twoPi *
                                                                      (50.0 + 90.0 * std::exp (-beat * 40.0)) * beat);
                const auto bass = 0.45 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t);
                const auto hat = 0.15 * std::exp (-std::fmod (t, 0.125) * 60.0) * (noise.nextFloat() * 2.0 - 1.0);
                // The three parts can add up to at most 1.4, which a float buffer holds without
                // clipping.
                const auto s = (float) (0.8 * kick + bass + hat);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s * 0.95f);
            }
            p.processBlock (buffer, midi);
        }
    }
} // namespace

int main (int argc, char** argv)
{
    juce::String folderName ("snapshots");
    bool folderGiven = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "-h" || argument == "--help")
        {
            std::cout << "Usage: qm_snapshot [FOLDER]\n\n"
                         "Renders the plug-in window, as a host shows it, to window-100.png, window-85.png\n"
                         "and window-75.png in FOLDER (default: snapshots, created if missing).\n\n"
                         "Options:\n"
                         "  -V, --version  print the version\n"
                         "  -h, --help     show this text\n";
            return 0;
        }

        if (argument == "-V" || argument == "--version")
        {
            std::cout << "qm_snapshot " << QM_VERSION_STRING << std::endl;
            return 0;
        }

        // A folder whose name starts with a dash is still reachable as ./-name.
        if (argument.startsWith ("-"))
        {
            std::cerr << "qm_snapshot: error: unknown option '" << argument << "' (see --help)" << std::endl;
            return 1;
        }

        if (folderGiven)
        {
            std::cerr << "qm_snapshot: error: unexpected argument '" << argument << "' (see --help)" << std::endl;
            return 1;
        }

        folderName = argument;
        folderGiven = true;
    }

    // An absolute path is taken as it is; a relative one starts from the working directory.
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile (folderName);
    if (! outDir.createDirectory())
    {
        std::cerr << "qm_snapshot: cannot create " << outDir.getFullPathName() << std::endl;
        return 1;
    }

    // Keep the window-size file away from the user's own settings.
    const auto settings = juce::File::createTempFile ("qm-snapshot-home");
    // createTempFile only picks an unused name, so the folder still has to be made.
    settings.createDirectory();
    setenv ("HOME", settings.getFullPathName().toRawUTF8(), 1);
    // On Linux this variable would take precedence over HOME when JUCE looks up the settings
    // folder.
    unsetenv ("XDG_CONFIG_HOME");

    // Declared before the processor, so it is destroyed after it and JUCE outlives everything that
    // uses it.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());

    // A cast to a reference throws on a processor of another type instead of giving null.
    auto& state = dynamic_cast<BusCompProcessor&> (*processor).apvts;
    ParameterModel::setRawValue (state, ParameterModel::ID::threshold, -24.0f);
    ParameterModel::setRawValue (state, ParameterModel::ID::mode, (float) ParameterReading::Mode::selective);
    feedDemoSignal (*processor);

    int result = 0;
    const char* const names[] = {"window-100.png", "window-85.png", "window-75.png"};

    for (int step = 0; step < 3; ++step)
    {
        // A fresh window per step, because the size stored by the previous click is picked up when
        // a window opens.
        std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditor());

        // No message loop runs here, so timers never fire and the ticks are made by hand.
        if (auto* grid = findChild<qm::Editor> (*window))
            for (int tick = 0; tick < 12; ++tick)
                grid->timerCallback();

        if (auto* needle = findChild<NeedleMeter> (*window))
            for (int tick = 0; tick < 12; ++tick)
                needle->timerCallback();

        const auto image = window->createComponentSnapshot (window->getLocalBounds());
        const auto file = outDir.getChildFile (names[step]);
        // FileOutputStream appends to an existing file, so an old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (image, out))
        {
            std::cerr << "qm_snapshot: cannot write " << file.getFullPathName() << std::endl;
            result = 1;
            // Leaves the loop instead of returning, so the settings folder is still deleted below.
            break;
        }

        std::cout << file.getFullPathName() << "  " << window->getWidth() << " x " << window->getHeight() << std::endl;

        // The size button cycles 100 %, 85 %, 75 % and remembers the choice for the next window.
        auto isSizeButton = [] (juce::TextButton& b) { return b.getButtonText().endsWithChar ('%'); };
        if (auto* button = findChild<juce::TextButton> (*window, isSizeButton))
            button->onClick();
    }

    settings.deleteRecursively();
    return result;
}
