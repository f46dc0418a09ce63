// The built VST3 and LV2 binaries, loaded through JUCE's hosting code as a host would.

#include "../TemporaryHome.h"
#include "FormatTest.h"
#include "PluginUnderTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using qmhost::Format;

namespace
{
    class PluginFormat : public qmhost::FormatTest
    {
    };

    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    struct ParameterCase
    {
        const char* id;
        const char* name;
        bool isChoice;
        float plainDefault;
        const char* defaultText; // the plug-in's own text; choices: the choice name
        const char* unit;
        float minimum, maximum;
        const char* choices; // "|"-separated, empty for floats
    };

    const ParameterCase parameterCases[] = {
        {ID::bypass, "Bypass", true, 0.0f, "Active", "", 0.0f, 1.0f, "Active|Bypass"},
        {ID::threshold, "Threshold", false, 0.0f, "0.0", "dB", -40.0f, 0.0f, ""},
        {ID::ratio, "Ratio", true, 1.0f, "4:1", "", 0.0f, 2.0f, "2:1|4:1|10:1"},
        {ID::attack, "Attack", false, 10.0f, "10.0", "ms", 0.1f, 30.0f, ""},
        {ID::release, "Release", false, 0.3f, "0.30", "s", 0.1f, 1.2f, ""},
        {ID::autoRelease, "Auto Release", true, 1.0f, "On", "", 0.0f, 1.0f, "Off|On"},
        {ID::scHpf, "SC HPF", false, 20.0f, "20", "Hz", 20.0f, 200.0f, ""},
        {ID::makeup, "Makeup", false, 0.0f, "0.0", "dB", 0.0f, 20.0f, ""},
        {ID::mix, "Mix", false, 100.0f, "100.0", "%", 0.0f, 100.0f, ""},
        {ID::mode, "Mode", true, 0.0f, "Classic", "", 0.0f, 2.0f, "Classic|Selective|Vari-Mu"},
    };

    /** A setting written as text, the value the plug-in should then show. */
    struct TextCase
    {
        const char* id;
        const char* input;
        float plainExpected; // choices: the index
        const char* vst3Text;
    };

    const TextCase textCases[] = {
        {ID::bypass, "Bypass", 1.0f, "Bypass"},
        {ID::threshold, "-20", -20.0f, "-20.0"},
        {ID::ratio, "10:1", 2.0f, "10:1"},
        {ID::ratio, "2:1", 0.0f, "2:1"},
        {ID::attack, "0.1", 0.1f, "0.1"},
        {ID::release, "1.2", 1.2f, "1.20"},
        {ID::autoRelease, "Off", 0.0f, "Off"},
        {ID::scHpf, "120", 120.0f, "120"},
        {ID::makeup, "6.5", 6.5f, "6.5"},
        {ID::mix, "37.5", 37.5f, "37.5"},
        {ID::mode, "Vari-Mu", 2.0f, "Vari-Mu"},
        {ID::mode, "Selective", 1.0f, "Selective"},
    };

    const ParameterCase& caseFor (const char* id)
    {
        for (const auto& c : parameterCases)
            if (juce::String (c.id) == id)
                return c;

        std::abort();
    }

    /** The plain value a hosted parameter shows, read back from its text. */
    float plainValueShown (juce::AudioProcessorParameter& param, const ParameterCase& c)
    {
        const auto text = param.getCurrentValueAsText();

        if (! c.isChoice)
            return text.getFloatValue();

        const auto all = juce::StringArray::fromTokens (c.choices, "|", "");
        return (float) all.indexOf (text);
    }

    struct Setting
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> values;
    };

    const Setting renderSettings[] = {
        {"defaults", {}},
        {"classic hard",
         {{ID::threshold, "-30"},
          {ID::ratio, "10:1"},
          {ID::attack, "0.5"},
          {ID::release, "0.12"},
          {ID::autoRelease, "Off"},
          {ID::scHpf, "90"},
          {ID::makeup, "6"},
          {ID::mix, "80"}}},
        {"selective", {{ID::mode, "Selective"}, {ID::threshold, "-24"}, {ID::ratio, "4:1"}, {ID::attack, "3"}}},
        {"vari-mu", {{ID::mode, "Vari-Mu"}, {ID::threshold, "-18"}, {ID::ratio, "2:1"}, {ID::mix, "50"}}},
        {"bypassed", {{ID::bypass, "Bypass"}, {ID::threshold, "-40"}, {ID::makeup, "12"}}},
    };

    enum class SetWhen
    {
        afterPrepare,
        beforePrepare
    };

    juce::AudioBuffer<float> renderThrough (
        Format format, const Setting& setting, int blockSize, juce::String& error, SetWhen when = SetWhen::afterPrepare)
    {
        auto plugin = qmhost::instantiate (format, 48000.0, blockSize, error);

        if (plugin == nullptr)
            return {};

        // JUCE's LV2 host builds a new plug-in instance in prepareToPlay and loses settings made
        // before it. Settings made after it reach the plug-in with the first block, so its
        // smoothers and the bypass fade start from the defaults.
        if (when == SetWhen::afterPrepare)
            plugin->prepareToPlay (48000.0, blockSize);

        for (const auto& [id, text] : setting.values)
            if (! qmhost::setParameterText (*plugin, id, text))
                error << "no parameter " << id << "; ";

        if (when == SetWhen::beforePrepare)
        {
            // The VST3 host passes the settings on with the next block; one empty block
            // delivers them before the plug-in is prepared again with them in place.
            plugin->prepareToPlay (48000.0, blockSize);
            juce::AudioBuffer<float> empty (2, 0);
            juce::MidiBuffer midi;
            plugin->processBlock (empty, midi);
            plugin->releaseResources();
            plugin->prepareToPlay (48000.0, blockSize);
        }
        auto audio = qmhost::makeProgramme (2, 48000, 48000.0);
        qmhost::processInBlocks (*plugin, audio, blockSize);
        plugin->releaseResources();
        return audio;
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (Formats, PluginFormat, ::testing::ValuesIn (qmhost::kAllFormats), qmhost::formatTestName);

//==============================================================================
TEST_P (PluginFormat, ScanFindsThePluginWithItsIdentity)
{
    juce::String error;
    auto description = qmhost::describe (GetParam(), error);
    ASSERT_NE (description, nullptr) << error;

    EXPECT_EQ (description->name, "QM Bus Compressor");
    EXPECT_EQ (description->pluginFormatName, juce::String (qmhost::formatName (GetParam())));
    EXPECT_FALSE (description->isInstrument);

    // A VST3 scan leaves the channel counts to the instance; LV2 reads them from the bundle.
    if (! isVst3())
    {
        EXPECT_EQ (description->fileOrIdentifier, QM_LV2_URI);
        EXPECT_EQ (description->numInputChannels, 2);
        EXPECT_EQ (description->numOutputChannels, 2);
    }
}

// The plug-in has one unnamed program, its own state: hosts must not list it as a preset (LV2
// hosts would show a blank entry in their preset menu).
TEST_P (PluginFormat, OffersNoPresetToChoose)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_TRUE (plugin->getProgramName (i).isNotEmpty()) << "a blank preset at " << i;

    if (! isVst3())
    {
        const auto manifest = qmhost::bundleOf (Format::lv2).getChildFile ("manifest.ttl").loadFileAsString();
        ASSERT_TRUE (manifest.contains (QM_LV2_URI)) << manifest;
        EXPECT_FALSE (manifest.contains ("pset:Preset")) << manifest;
    }
}

TEST_P (PluginFormat, InstanceReportsNameBusesAndZeroLatency)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "QM Bus Compressor");
    EXPECT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());

    plugin->prepareToPlay (44100.0, 256);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    plugin->releaseResources();
}

TEST_P (PluginFormat, AcceptsEqualMonoOrStereoLayoutsOnly)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Set in, out;
        bool accepted;
    };

    // LV2 fixes the port layout in the bundle's description: only the default stereo pair.
    const Case cases[] = {
        {"stereo/stereo", Set::stereo(), Set::stereo(), true},
        {"mono/mono", Set::mono(), Set::mono(), isVst3()},
        {"mono/stereo", Set::mono(), Set::stereo(), false},
        {"stereo/mono", Set::stereo(), Set::mono(), false},
        {"quad/quad", Set::quadraphonic(), Set::quadraphonic(), false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted);
    }
}

TEST_P (PluginFormat, TenParametersWithIdsNamesDefaultsAndTexts)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    int previousIndex = -1;

    for (const auto* id : qmhost::kParameterIds)
    {
        const auto& c = caseFor (id);
        SCOPED_TRACE (c.id);
        auto* param = qmhost::findParameter (*plugin, c.id);
        ASSERT_NE (param, nullptr);

        // VST3 keeps the plug-in's order; JUCE's LV2 host lists parameters sorted by IRI.
        if (isVst3())
        {
            EXPECT_GT (param->getParameterIndex(), previousIndex);
            previousIndex = param->getParameterIndex();
        }

        EXPECT_EQ (param->getName (100), juce::String (c.name));
        EXPECT_EQ (param->getValue(), param->getDefaultValue());
        EXPECT_NEAR (plainValueShown (*param, c), c.plainDefault, 1.0e-4f);

        if (isVst3())
        {
            EXPECT_EQ (param->getCurrentValueAsText(), juce::String (c.defaultText));
            EXPECT_EQ (param->getLabel(), juce::String (c.unit));
            const auto lowest = param->getText (0.0f, 100);

            if (c.isChoice)
            {
                EXPECT_EQ (lowest, juce::StringArray::fromTokens (c.choices, "|", "")[0]);
            }
            else
            {
                EXPECT_EQ (lowest.getFloatValue(), c.minimum);
            }
        }
        else if (c.isChoice)
        {
            EXPECT_EQ (param->getCurrentValueAsText(), juce::String (c.defaultText));
        }
    }

    // Anything beyond the ten is the host-side bypass that the format wrapper adds on its own.
    const auto extra = plugin->getParameters().size() - 10;
    EXPECT_GE (extra, 0);
    EXPECT_LE (extra, 1);
}

TEST_P (PluginFormat, TextsSetAndShowPlainValues)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const auto& t : textCases)
    {
        SCOPED_TRACE (juce::String (t.id) + " <- " + t.input);
        ASSERT_TRUE (qmhost::setParameterText (*plugin, t.id, t.input));
        auto* param = qmhost::findParameter (*plugin, t.id);
        EXPECT_NEAR (plainValueShown (*param, caseFor (t.id)), t.plainExpected, 1.0e-4f);

        if (isVst3())
        {
            EXPECT_EQ (param->getCurrentValueAsText(), juce::String (t.vst3Text));
        }
    }
}

//==============================================================================
TEST_P (PluginFormat, StateSavedByOneInstanceRestoresInAnother)
{
    // Hosts save and restore running instances. Through JUCE's LV2 host a parameter change
    // travels to the plug-in as an event with the next block, and a restored value comes back
    // to the host the same way; until a block has run, the plug-in saves its previous values
    // and the host shows its previous ones. VST3 hands both over at once.
    auto source = load();
    auto target = load();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);

    source->prepareToPlay (48000.0, 64);
    target->prepareToPlay (48000.0, 64);

    const auto runOneBlock = [] (juce::AudioPluginInstance& plugin)
    {
        juce::AudioBuffer<float> silence (2, 64);
        silence.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (silence, midi);
    };

    for (const auto& t : textCases)
        ASSERT_TRUE (qmhost::setParameterText (*source, t.id, t.input)) << t.id;

    runOneBlock (*source);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    // The target's defaults differ from the source in every parameter the cases set.
    target->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*target);

    for (const auto* id : qmhost::kParameterIds)
    {
        SCOPED_TRACE (id);
        auto* expected = qmhost::findParameter (*source, id);
        auto* restored = qmhost::findParameter (*target, id);
        ASSERT_NE (restored, nullptr);
        EXPECT_NEAR (restored->getValue(), expected->getValue(), 1.0e-6f);
        EXPECT_EQ (restored->getCurrentValueAsText(), expected->getCurrentValueAsText());

        // Not the defaults: the value the last case for this parameter set.
        const TextCase* last = nullptr;

        for (const auto& t : textCases)
            if (juce::String (t.id) == id)
                last = &t;

        ASSERT_NE (last, nullptr);
        EXPECT_NEAR (plainValueShown (*restored, caseFor (id)), last->plainExpected, 1.0e-4f);
    }

    // The restored instance saves what it was given.
    juce::MemoryBlock again;
    target->getStateInformation (again);
    auto check = load();
    ASSERT_NE (check, nullptr);
    check->prepareToPlay (48000.0, 64);
    check->setStateInformation (again.getData(), (int) again.getSize());
    runOneBlock (*check);

    for (const auto* id : qmhost::kParameterIds)
        EXPECT_EQ (qmhost::findParameter (*check, id)->getCurrentValueAsText(),
                   qmhost::findParameter (*source, id)->getCurrentValueAsText())
            << id;
}

//==============================================================================
// Editors are checked through VST3 only: JUCE's LV2 host embeds a plug-in UI through XEmbed,
// which crashes without an X display and fails under Xvfb, whatever the plug-in.
namespace
{
    std::unique_ptr<juce::AudioPluginInstance> loadVst3()
    {
        juce::String error;
        auto plugin = qmhost::instantiate (Format::vst3, 48000.0, 512, error);
        EXPECT_NE (plugin, nullptr) << error;
        return plugin;
    }
} // namespace

TEST (PluginEditor, OpensAndClosesCleanly)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_GT (editor->getWidth(), 0);
        EXPECT_GT (editor->getHeight(), 0);
        editor.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    }
}

// The compressor's own editor in its scaling window is 938 x 510 at 100 %.
TEST (PluginEditor, OpensAt938x510)
{
    // No saved window size: the plug-in reads it from the user's settings, which a test must
    // never touch.
    TemporaryHome home;

    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 938);
    EXPECT_EQ (editor->getHeight(), 510);
}

//==============================================================================
TEST (PluginRender, Vst3AndLv2RenderTheSameAudio)
{
    for (const auto& setting : renderSettings)
    {
        for (const auto blockSize : {32, 441, 512, 4096})
        {
            SCOPED_TRACE (juce::String (setting.what) + ", block " + juce::String (blockSize));
            juce::String error;
            const auto viaVst3 = renderThrough (Format::vst3, setting, blockSize, error);
            const auto viaLv2 = renderThrough (Format::lv2, setting, blockSize, error);
            ASSERT_TRUE (error.isEmpty()) << error;
            ASSERT_EQ (viaVst3.getNumSamples(), 48000);

            EXPECT_EQ (qmhost::largestDifference (viaVst3, viaLv2), 0.0f);
        }
    }
}

#ifdef QM_RENDER_TOOL
namespace
{
    bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

        if (writer == nullptr)
            return false;

        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    /** The in-process render: the offline renderer run as a child process. */
    juce::AudioBuffer<float>
    renderOffline (const juce::File& input, const Setting& setting, int blockSize, juce::String& error)
    {
        const auto output = input.getSiblingFile ("offline-" + juce::String (blockSize) + ".wav");
        juce::StringArray command{QM_RENDER_TOOL,
                                  "-b",
                                  juce::String (blockSize),
                                  "-f",
                                  "float",
                                  input.getFullPathName(),
                                  output.getFullPathName()};

        for (const auto& [id, text] : setting.values)
            command.add (juce::String (id) + "=" + text);

        juce::ChildProcess renderer;

        if (! renderer.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        {
            error = "cannot start " + command.joinIntoString (" ");
            return {};
        }

        const auto messages = renderer.readAllProcessOutput();

        if (! renderer.waitForProcessToFinish (60000) || renderer.getExitCode() != 0)
        {
            error = command.joinIntoString (" ") + " failed: " + messages;
            return {};
        }

        return qmhost::readAudioFile (output);
    }
} // namespace

TEST (PluginRender, FormatsMatchTheOfflineRenderer)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto input = folder.getFile().getChildFile ("programme.wav");
    ASSERT_TRUE (writeFloatWav (input, qmhost::makeProgramme (2, 48000, 48000.0), 48000.0));

    for (const auto& setting : renderSettings)
    {
        for (const auto blockSize : {64, 441, 2048})
        {
            SCOPED_TRACE (juce::String (setting.what) + ", block " + juce::String (blockSize));
            juce::String error;
            const auto reference = renderOffline (input, setting, blockSize, error);
            ASSERT_TRUE (error.isEmpty()) << error;

            // The renderer sets everything before preparing, which only the VST3 host can
            // match; LV2 follows through the format comparison above.
            const auto hosted = renderThrough (Format::vst3, setting, blockSize, error, SetWhen::beforePrepare);
            ASSERT_TRUE (error.isEmpty()) << error;
            EXPECT_EQ (qmhost::largestDifference (hosted, reference), 0.0f);
        }
    }

    folder.getFile().deleteRecursively();
}
#endif
