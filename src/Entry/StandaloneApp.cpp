// The Standalone's application: JUCE's standalone window and audio holder, behind a command line
// that answers --help and --version without a window and stops with one line when there is no
// display, instead of running on without any window.

#include "Presets/FactoryPresetMenu.h"
#include "Presets/FactoryPresets.h"
#include "StandaloneCommandLine.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdlib>
#include <iostream>

namespace
{
    /** JUCE's standalone window, whose options menu also lists the factory presets. Its title
        names the factory preset the settings hold, until one of them is changed, and the choice
        to mute the input is written to the settings file as soon as it is made. */
    class PresetMenuWindow final : public juce::StandaloneFilterWindow,
                                   private juce::Timer,
                                   private juce::Value::Listener
    {
    public:
        PresetMenuWindow (const juce::String& title,
                          juce::Colour background,
                          std::unique_ptr<juce::StandalonePluginHolder> holder) :
            juce::StandaloneFilterWindow (title, background, std::move (holder)),
            appName (title)
        {
            muteInput.referTo (pluginHolder->getMuteInputValue());
            muteInput.addListener (this);
            showPreset();
            startTimer (250);
        }

        ~PresetMenuWindow() override { muteInput.removeListener (this); }

    private:
        // The options button's click: JUCE's own items with their ids, then the presets.
        void buttonClicked (juce::Button*) override
        {
            juce::PopupMenu menu;
            menu.addItem (1, TRANS ("Audio Settings..."));
            menu.addSeparator();
            menu.addItem (2, TRANS ("Save current state..."));
            menu.addItem (3, TRANS ("Load a saved state..."));
            menu.addSeparator();
            menu.addItem (4, TRANS ("Reset to default state"));
            menu.addSeparator();
            menu.addSubMenu ("Factory presets", FactoryPresetMenu::create (currentPreset()));

            menu.showMenuAsync (juce::PopupMenu::Options(),
                                juce::ModalCallbackFunction::forComponent (menuFinished, this));
        }

        static void menuFinished (int result, PresetMenuWindow* window)
        {
            if (window == nullptr || result == 0)
                return;

            if (auto* holder = window->getPluginHolder(); holder != nullptr && holder->processor != nullptr)
            {
                if (FactoryPresetMenu::handleResult (result, *holder->processor))
                {
                    window->showPreset();
                    return;
                }
            }

            window->handleMenuResult (result);
        }

        const FactoryPreset* currentPreset()
        {
            auto* processor = getAudioProcessor();
            return processor != nullptr ? FactoryPresets::matching (*processor) : nullptr;
        }

        void showPreset()
        {
            const auto* preset = currentPreset();
            const auto title = preset != nullptr ? appName + " - " + preset->name : appName;

            if (getName() != title)
                setName (title);
        }

        // Parameters change from the editor, a loaded state or a reset; a look four times a
        // second keeps the title true without listening to each of them.
        void timerCallback() override { showPreset(); }

        // JUCE writes the choice only when the program closes; a crash or a kill would forget it.
        void valueChanged (juce::Value&) override
        {
            pluginHolder->saveAudioDeviceState();

            if (auto* file = dynamic_cast<juce::PropertiesFile*> (pluginHolder->settings.get()))
                file->saveIfNeeded();
        }

        juce::String appName;
        juce::Value muteInput;
    };

    class StandaloneApp final : public juce::JUCEApplication
    {
    public:
        StandaloneApp()
        {
            // The same settings file as JUCE's own standalone application, so audio device
            // choices made with an earlier build are kept.
            juce::PropertiesFile::Options options;
            options.applicationName = "QM Bus Compressor";
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
            options.folderName = "~/.config";
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override { return "QM Bus Compressor"; }
        const juce::String getApplicationVersion() override { return QM_VERSION_STRING; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void anotherInstanceStarted (const juce::String&) override {}

        void initialise (const juce::String&) override
        {
            const auto commandLine = StandaloneCommandLine::parse (getCommandLineParameterArray());

            switch (commandLine.action)
            {
                case StandaloneCommandLine::Action::showHelp:
                    std::cout << StandaloneCommandLine::helpText() << std::flush;
                    stop (0);
                    return;

                case StandaloneCommandLine::Action::showVersion:
                    std::cout << StandaloneCommandLine::versionLine() << std::endl;
                    stop (0);
                    return;

                case StandaloneCommandLine::Action::fail:
                    std::cerr << commandLine.error << std::endl;
                    stop (2);
                    return;

                case StandaloneCommandLine::Action::run:
                    break;
            }

            // JUCE falls back to ":0.0" when DISPLAY is unset; a program started outside any
            // session must not find someone else's screen that way.
            const juce::String display (std::getenv ("DISPLAY"));

            if (display.isEmpty() || juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                std::cerr << StandaloneCommandLine::noDisplayLine (display) << std::endl;
                stop (1);
                return;
            }

            mainWindow = std::make_unique<PresetMenuWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false));
            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100,
                                             []
                                             {
                                                 if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                     app->systemRequestedQuit();
                                             });
            }
            else
            {
                quit();
            }
        }

    private:
        void stop (int exitCode)
        {
            setApplicationReturnValue (exitCode);
            quit();
        }

        juce::ApplicationProperties appProperties;
        std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    };
} // namespace

// JUCE's standalone wrapper calls this from its main() when the project brings its own application.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
