// Loads the installed VST3, LV2 and CLAP plug-ins the way a host finds them: by searching its
// plug-in folders, not by a path into the build. Run by the install and package tests after they have
// installed or unpacked the plug-ins.
//
//   QM_EXPECT_UNDER  the folder the plug-ins were installed under (a home, a prefix, an unpacked
//                    package); the one found must lie there
//   QM_VST3_PATH     VST3 folders to search (default: the host's own, ~/.vst3, /usr/lib/vst3, ...)
//   QM_TEST_LV2_PATH LV2 folders to search; the test main hands it to the LV2 host as LV2_PATH,
//                    which LV2 hosts read (the user install gives ~/.lv2, its default folder)
//   QM_VST3_PRESETS  the folder the VST3 factory presets were installed in
//   QM_CLAP_PATH     CLAP folders to search (default: CLAP_PATH, then ~/.clap and /usr/lib/clap,
//                    where CLAP hosts look)

#include "host/ClapHost.h"
#include "host/FormatTest.h"
#include "host/PluginUnderTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

using qmhost::Format;
using qmhost::formatFor;

namespace
{
    juce::String environment (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String (value) : juce::String();
    }

    juce::FileSearchPath searchPathFor (Format format)
    {
        const auto fromEnvironment = environment (format == Format::vst3 ? "QM_VST3_PATH" : "LV2_PATH");

        if (fromEnvironment.isNotEmpty())
            return juce::FileSearchPath (fromEnvironment.replaceCharacter (':', ';'));

        return formatFor (format).getDefaultLocationsToSearch();
    }

    /** The bundles within the host's reach that hold our plug-in, found by reading the folders as
        a host does: VST3 bundles by name, LV2 bundles by the plug-in URI in their manifest.
    */
    juce::Array<juce::File> bundlesInSearchPath (Format format)
    {
        juce::Array<juce::File> found;
        auto path = searchPathFor (format);

        // JUCE's LV2 host loads its default folders as well as the ones it is given.
        if (format == Format::lv2)
            path.addPath (formatFor (format).getDefaultLocationsToSearch());

        path.removeRedundantPaths();

        for (int i = 0; i < path.getNumPaths(); ++i)
        {
            // A File expands a leading "~" from HOME, as hosts do with their default folders.
            for (const auto& bundle : path[i].findChildFiles (juce::File::findDirectories, false))
            {
                // An LV2 bundle of ours declares the plug-in; the presets bundle beside it only
                // names it as what its presets apply to.
                const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
                const auto ours = format == Format::vst3
                                      ? bundle.getFileName() == "QM Bus Compressor.vst3"
                                      : manifest.contains (QM_LV2_URI) && manifest.contains ("lv2:Plugin");

                if (ours)
                    found.add (bundle);
            }
        }

        return found;
    }

    /** What the host's scan of its search path finds under our name. Hosts scan once and keep
        the result; so does this, since every LV2 search reloads lilv's whole world.
    */
    const std::vector<juce::PluginDescription>& scan (Format format)
    {
        static std::map<Format, std::vector<juce::PluginDescription>> scanned;

        if (const auto it = scanned.find (format); it != scanned.end())
            return it->second;

        auto& pluginFormat = formatFor (format);
        auto& found = scanned[format];

        for (const auto& identifier : pluginFormat.searchPathsForPlugins (searchPathFor (format), true, false))
        {
            // Only ours is opened: a full scan would load every other plug-in on the machine too.
            const auto ours =
                format == Format::vst3 ? identifier.endsWith ("/QM Bus Compressor.vst3") : identifier == QM_LV2_URI;

            if (! ours)
                continue;

            juce::OwnedArray<juce::PluginDescription> types;
            pluginFormat.findAllTypesForFile (types, identifier);

            for (auto* type : types)
                if (type->name == "QM Bus Compressor")
                    found.push_back (*type);
        }

        return found;
    }

    /** The version an LV2 host reads from the bundle's data: the doap:revision of the release. */
    juce::String lv2Revision (const juce::File& bundle)
    {
        for (const auto& ttl : bundle.findChildFiles (juce::File::findFiles, false, "*.ttl"))
        {
            const auto text = ttl.loadFileAsString();
            const auto at = text.indexOf ("doap:revision");

            if (at >= 0)
                return text.substring (at)
                    .fromFirstOccurrenceOf ("\"", false, false)
                    .upToFirstOccurrenceOf ("\"", false, false);
        }

        return {};
    }

    double rms (const juce::AudioBuffer<float>& audio)
    {
        double sum = 0.0;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);

        return std::sqrt (sum / (audio.getNumChannels() * audio.getNumSamples()));
    }

    class InstalledPlugin : public ::testing::TestWithParam<Format>
    {
    protected:
        void SetUp() override
        {
            expectedRoot = juce::File (environment ("QM_EXPECT_UNDER"));
            ASSERT_TRUE (expectedRoot.isDirectory()) << "QM_EXPECT_UNDER must name the install folder";

            // The check is only sound when exactly one copy is in reach: otherwise the host may
            // load another one, e.g. a system-wide install on this machine.
            const auto bundles = bundlesInSearchPath (GetParam());
            ASSERT_EQ (bundles.size(), 1) << "copies in the search path: " << bundles.size() << " ("
                                          << searchPathFor (GetParam()).toString() << ")";
            bundle = bundles.getFirst();
            ASSERT_TRUE (bundle.isAChildOf (expectedRoot)) << bundle.getFullPathName();
        }

        juce::File expectedRoot, bundle;
    };
} // namespace

TEST_P (InstalledPlugin, HostFindsItOnceAndReadsTheProjectVersion)
{
    const auto& found = scan (GetParam());
    ASSERT_EQ (found.size(), 1u);

    const auto& description = found.front();
    EXPECT_EQ (description.manufacturerName, "Quillmoor Audio");

    if (GetParam() == Format::vst3)
    {
        EXPECT_TRUE (juce::File (description.fileOrIdentifier).isAChildOf (expectedRoot))
            << description.fileOrIdentifier;
        EXPECT_EQ (description.version, QM_VERSION_STRING);
    }
    else
    {
        EXPECT_EQ (description.fileOrIdentifier, QM_LV2_URI);
        EXPECT_EQ (lv2Revision (bundle), QM_VERSION_STRING);
    }
}

TEST_P (InstalledPlugin, CompressesAudioAndBypassesToTheDryInput)
{
    const auto& found = scan (GetParam());
    ASSERT_EQ (found.size(), 1u);

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::String error;
    auto plugin = formatFor (GetParam()).createInstanceFromDescription (found.front(), rate, block, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    plugin->prepareToPlay (rate, block);

    ASSERT_TRUE (qmhost::setParameterText (*plugin, ID::threshold, "-30"));
    ASSERT_TRUE (qmhost::setParameterText (*plugin, ID::ratio, "10:1"));

    const auto input = qmhost::makeProgramme (2, (int) rate, rate);
    auto compressed = input;
    qmhost::processInBlocks (*plugin, compressed, block);

    // A programme peaking near 0 dBFS with the threshold at -30 dB and 10:1 loses well over 6 dB.
    ASSERT_GT (rms (compressed), 0.0);
    EXPECT_LT (juce::Decibels::gainToDecibels (rms (compressed) / rms (input)), -6.0);

    // Bypassed, the output fades to the dry input within a few tens of milliseconds.
    ASSERT_TRUE (qmhost::setParameterText (*plugin, ID::bypass, "Bypass"));
    auto bypassed = input;
    qmhost::processInBlocks (*plugin, bypassed, block);

    const int settled = (int) (0.5 * rate);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = settled; i < input.getNumSamples(); i += 97)
            ASSERT_NEAR (bypassed.getSample (ch, i), input.getSample (ch, i), 1.0e-3f) << "channel " << ch << ", " << i;

    plugin->releaseResources();
}

// The factory presets are installed where hosts look for them: LV2 hosts find every preset of the
// source beside the plug-in, VST3 hosts read the files from the preset folder. One of each loads.
TEST_P (InstalledPlugin, FactoryPresetsAreWhereHostsLookAndLoad)
{
    const auto& found = scan (GetParam());
    ASSERT_EQ (found.size(), 1u);

    juce::StringArray names;

    for (const auto& line : juce::StringArray::fromLines (juce::File (QM_PRESET_SOURCE).loadFileAsString()))
        if (line.startsWithChar ('[') && line.endsWithChar (']'))
            names.add (line.substring (1, line.length() - 1));

    ASSERT_GE (names.size(), 12);

    juce::String error;
    auto plugin = formatFor (GetParam()).createInstanceFromDescription (found.front(), 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 256);

    if (GetParam() == Format::vst3)
    {
        const juce::File folder (environment ("QM_VST3_PRESETS"));
        ASSERT_TRUE (folder.isAChildOf (expectedRoot)) << "QM_VST3_PRESETS must name the installed preset folder";

        for (const auto& name : names)
            EXPECT_TRUE (folder.getChildFile (name + ".vstpreset").existsAsFile()) << name;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.getChildFile (names[names.size() - 1] + ".vstpreset").loadFileAsData (bytes));
        ASSERT_TRUE (qmhost::loadVst3PresetFile (*plugin, bytes));
    }
    else
    {
        juce::StringArray programs;

        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            programs.add (plugin->getProgramName (i));

        programs.sort (false);
        auto expected = names;
        expected.sort (false);
        ASSERT_EQ (programs, expected);

        plugin->setCurrentProgram (plugin->getNumPrograms() - 1);
    }

    // Every factory preset moves the threshold off its default of 0 dB.
    juce::AudioBuffer<float> silence (2, 256);
    juce::MidiBuffer midi;
    silence.clear();
    plugin->processBlock (silence, midi);
    auto* threshold = qmhost::findParameter (*plugin, ID::threshold);
    ASSERT_NE (threshold, nullptr);
    EXPECT_LT (threshold->getCurrentValueAsText().getFloatValue(), -1.0f) << threshold->getCurrentValueAsText();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, InstalledPlugin, ::testing::ValuesIn (qmhost::kAllFormats), qmhost::formatTestName);

//==============================================================================
namespace
{
    /** The folders a CLAP host searches, recursively, for files named *.clap. */
    juce::StringArray clapSearchPath()
    {
        auto folders = juce::StringArray::fromTokens (environment ("QM_CLAP_PATH"), ":", "");

        if (folders.isEmpty())
        {
            folders = juce::StringArray::fromTokens (environment ("CLAP_PATH"), ":", "");
            folders.add ("~/.clap");
            folders.add ("/usr/lib/clap");
        }

        folders.removeEmptyStrings();
        return folders;
    }

    /** Our module wherever the search reaches; only ours is opened, by its name. */
    juce::Array<juce::File> clapModulesInSearchPath()
    {
        juce::Array<juce::File> found;

        for (const auto& folder : clapSearchPath())
            for (const auto& file : juce::File (folder).findChildFiles (juce::File::findFiles, true, "*.clap"))
                if (file.getFileName() == "QM Bus Compressor.clap")
                    found.addIfNotAlreadyThere (file);

        return found;
    }
} // namespace

TEST (InstalledClap, HostFindsItOnceAndItCompresses)
{
    const juce::File expectedRoot (environment ("QM_EXPECT_UNDER"));
    ASSERT_TRUE (expectedRoot.isDirectory()) << "QM_EXPECT_UNDER must name the install folder";

    const auto modules = clapModulesInSearchPath();
    ASSERT_EQ (modules.size(), 1) << "copies in the search path: " << modules.size() << " ("
                                  << clapSearchPath().joinIntoString (":") << ")";
    ASSERT_TRUE (modules[0].isAChildOf (expectedRoot)) << modules[0].getFullPathName();

    clapthost::Module module (modules[0].getFullPathName().toStdString());
    ASSERT_TRUE (module.isLoaded()) << module.error();
    const auto* descriptor = module.factory->get_plugin_descriptor (module.factory, 0);
    ASSERT_NE (descriptor, nullptr);
    EXPECT_STREQ (descriptor->name, "QM Bus Compressor");
    EXPECT_STREQ (descriptor->version, QM_VERSION_STRING);

    clapthost::Instance instance (module, descriptor->id);
    ASSERT_TRUE (instance.isValid());
    ASSERT_TRUE (instance.activate (48000.0, 256));

    std::vector<clapthost::ParamChange> settings;
    for (const auto& [name, text] : {std::pair{"Threshold", "-30"}, std::pair{"Ratio", "10:1"}})
    {
        double value = 0.0;
        const auto id = instance.paramNamed (name);
        ASSERT_TRUE (instance.textToValue (id, text, value)) << name;
        settings.push_back ({id, 0, value});
    }

    const auto input = qmhost::makeProgramme (2, 48000, 48000.0);
    std::vector<std::vector<float>> audio;
    for (int ch = 0; ch < 2; ++ch)
        audio.emplace_back (input.getReadPointer (ch), input.getReadPointer (ch) + input.getNumSamples());

    ASSERT_TRUE (instance.render (audio, 256, settings));

    juce::AudioBuffer<float> compressed (2, input.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        compressed.copyFrom (ch, 0, audio[(size_t) ch].data(), input.getNumSamples());

    ASSERT_GT (rms (compressed), 0.0);
    EXPECT_LT (juce::Decibels::gainToDecibels (rms (compressed) / rms (input)), -6.0);
}
