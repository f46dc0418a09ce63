// The generated factory presets, loaded into the built plug-ins the way hosts load them: VST3
// preset files through the SDK's preset reader, LV2 presets through lilv's preset state.

#include "PluginUnderTest.h"
#include "qm_presets/Vst3PresetFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

using qmhost::Format;

namespace
{
    /** A preset as its source file writes it, read here apart from the plug-in's own reader. */
    struct SourcePreset
    {
        juce::String name;
        std::map<juce::String, juce::String> values; // id -> value as written, unit and all
    };

    std::vector<SourcePreset> readSource()
    {
        std::vector<SourcePreset> presets;

        for (const auto& raw : juce::StringArray::fromLines (juce::File (QM_PRESET_SOURCE).loadFileAsString()))
        {
            const auto line = raw.trim();

            if (line.startsWithChar ('['))
                presets.push_back ({line.substring (1, line.length() - 1), {}});
            else if (! presets.empty() && line.containsChar ('=') && ! line.startsWithChar ('#') &&
                     ! line.startsWith ("description"))
                presets.back().values[line.upToFirstOccurrenceOf ("=", false, false).trim()] =
                    line.fromFirstOccurrenceOf ("=", false, false).trim();
        }

        return presets;
    }

    bool isChoice (const juce::String& id)
    {
        return id == ID::bypass || id == ID::ratio || id == ID::autoRelease || id == ID::mode;
    }

    /** Checks that the hosted parameters show the values the source writes: numbers to within a
        thousandth of their shown text, choices by name. */
    void expectValues (juce::AudioPluginInstance& plugin, const std::map<juce::String, juce::String>& values)
    {
        ASSERT_EQ (values.size(), 10u);

        for (const auto& [id, written] : values)
        {
            auto* parameter = qmhost::findParameter (plugin, id);
            ASSERT_NE (parameter, nullptr) << id;
            const auto shown = parameter->getCurrentValueAsText();

            if (isChoice (id))
                EXPECT_TRUE (shown.equalsIgnoreCase (written)) << id << ": shows " << shown << ", source " << written;
            else
                EXPECT_NEAR (shown.getDoubleValue(), written.getDoubleValue(), 1.0e-3)
                    << id << ": shows " << shown << ", source " << written;
        }
    }

    juce::File vst3PresetFile (const juce::String& name)
    {
        return juce::File (QM_VST3_PRESETS_DIR).getChildFile (name + ".vstpreset");
    }

    juce::MemoryBlock contents (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (Format format)
    {
        juce::String error;
        auto plugin = qmhost::instantiate (format, 48000.0, 512, error);
        EXPECT_NE (plugin, nullptr) << error;

        if (plugin != nullptr)
            plugin->prepareToPlay (48000.0, 512);

        return plugin;
    }

    /** Restored values reach JUCE's LV2 host with the next block; VST3 hands them over at once. */
    void runOneBlock (juce::AudioPluginInstance& plugin)
    {
        juce::AudioBuffer<float> silence (2, 64);
        silence.clear();
        juce::MidiBuffer midi;
        plugin.processBlock (silence, midi);
    }

    bool loadVst3Preset (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bytes)
    {
        const auto loaded = qmhost::loadVst3PresetFile (plugin, bytes);
        runOneBlock (plugin);
        return loaded;
    }
} // namespace

//==============================================================================
TEST (FactoryPresetFiles, OneVst3FilePerSourcePresetAndNothingElse)
{
    const auto presets = readSource();
    ASSERT_GE (presets.size(), 12u);

    juce::StringArray expected, found;

    for (const auto& preset : presets)
        expected.add (preset.name + ".vstpreset");

    for (const auto& file : juce::File (QM_VST3_PRESETS_DIR).findChildFiles (juce::File::findFiles, false))
        found.add (file.getFileName());

    expected.sort (false);
    found.sort (false);
    EXPECT_EQ (found, expected);

    // The header: "VST3", format version 1, then the component's class ID in 32 hex digits.
    const auto bytes = contents (vst3PresetFile (presets.front().name));
    ASSERT_GT (bytes.getSize(), 48u);
    const auto* data = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (juce::String::fromUTF8 (data, 4), "VST3");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (data + 4), 1u);
    EXPECT_TRUE (juce::String::fromUTF8 (data + 8, 32).containsOnly ("0123456789ABCDEF"));
}

TEST (FactoryPresetFiles, EveryVst3PresetLoadsItsSourceValues)
{
    const auto presets = readSource();
    ASSERT_FALSE (presets.empty());

    // One instance through all presets in turn, so a value a preset failed to set would show
    // the previous preset's, and a fresh instance for each, from the defaults.
    auto reused = load (Format::vst3);
    ASSERT_NE (reused, nullptr);

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        const auto bytes = contents (vst3PresetFile (preset.name));
        ASSERT_GT (bytes.getSize(), 0u);

        auto fresh = load (Format::vst3);
        ASSERT_NE (fresh, nullptr);

        for (auto* plugin : {reused.get(), fresh.get()})
        {
            ASSERT_TRUE (loadVst3Preset (*plugin, bytes));
            expectValues (*plugin, preset.values);
        }
    }
}

TEST (FactoryPresetFiles, EveryLv2PresetLoadsItsSourceValuesThroughLilv)
{
    const auto presets = readSource();
    auto plugin = load (Format::lv2);
    ASSERT_NE (plugin, nullptr);

    // JUCE's LV2 host lists the presets lilv finds for the plug-in as its programs, and loads one
    // with lilv_state_new_from_world and lilv_state_restore.
    ASSERT_EQ (plugin->getNumPrograms(), (int) presets.size());
    std::map<juce::String, int> programOf;

    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        programOf[plugin->getProgramName (i)] = i;

    // Twice through, so every preset is loaded over another one.
    for (int round = 0; round < 2; ++round)
    {
        for (const auto& preset : presets)
        {
            SCOPED_TRACE (preset.name);
            const auto found = programOf.find (preset.name);
            ASSERT_NE (found, programOf.end()) << "no LV2 preset labelled " << preset.name;

            plugin->setCurrentProgram (found->second);
            runOneBlock (*plugin);
            expectValues (*plugin, preset.values);
        }
    }
}

//==============================================================================
namespace
{
    /** A plug-in state as the processor writes it, with the given "PARAM" values. */
    juce::MemoryBlock stateWith (const std::map<juce::String, juce::String>& values)
    {
        juce::XmlElement root ("QMBusComp");

        for (const auto& [id, value] : values)
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }

        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (root, state);
        return state;
    }

    juce::String classIdOf (const juce::MemoryBlock& presetFile)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (presetFile.getData()) + 8, 32);
    }

    /** Where the component state starts in a generated file: right after the 48-byte header. */
    constexpr size_t kComponentStateOffset = 48;

    enum class Outcome
    {
        unchanged, // the plug-in keeps the values it had
        loaded,    // what is intact loads: the preset's own values
        clamped    // the plug-in holds the nearest values inside the ranges
    };

    struct DamagedCase
    {
        const char* what;
        std::function<juce::MemoryBlock (const juce::MemoryBlock& good)> make;
        Outcome outcome;
    };
} // namespace

TEST (FactoryPresetFiles, DamagedOrOutOfRangeVst3PresetsLeaveThePluginWorking)
{
    const auto presets = readSource();
    ASSERT_GE (presets.size(), 2u);
    const auto& before = presets.front();
    const auto good = contents (vst3PresetFile (presets.back().name));
    ASSERT_GT (good.getSize(), kComponentStateOffset + 16);

    const auto truncated = [] (size_t size)
    {
        return [size] (const juce::MemoryBlock& bytes)
        { return juce::MemoryBlock (bytes.getData(), std::min (size, bytes.getSize())); };
    };

    const auto withComponentState = [] (const juce::MemoryBlock& state)
    {
        return [state] (const juce::MemoryBlock& bytes)
        { return Vst3PresetFile::create (classIdOf (bytes), state, "<MetaInfo/>"); };
    };

    std::map<juce::String, juce::String> outOfRange{{ID::bypass, "3"},
                                                    {ID::threshold, "-100"},
                                                    {ID::ratio, "7"},
                                                    {ID::attack, "-3"},
                                                    {ID::release, "60"},
                                                    {ID::autoRelease, "-1"},
                                                    {ID::scHpf, "5000"},
                                                    {ID::makeup, "99"},
                                                    {ID::mix, "500"},
                                                    {ID::mode, "-2"}};
    const std::map<juce::String, juce::String> clamped{{ID::bypass, "Bypass"},
                                                       {ID::threshold, "-40"},
                                                       {ID::ratio, "10:1"},
                                                       {ID::attack, "0.1"},
                                                       {ID::release, "1.2"},
                                                       {ID::autoRelease, "Off"},
                                                       {ID::scHpf, "200"},
                                                       {ID::makeup, "20"},
                                                       {ID::mix, "100"},
                                                       {ID::mode, "Classic"}};
    auto notNumbers = outOfRange;

    for (auto& [id, value] : notNumbers)
        value = id == ID::threshold ? "nan" : "1e999999999";

    const DamagedCase cases[] = {
        {"empty", truncated (0), Outcome::unchanged},
        {"cut inside the header", truncated (30), Outcome::unchanged},
        {"cut inside the component state", truncated (kComponentStateOffset + 40), Outcome::unchanged},
        // The list ends with two entries of 20 bytes: the component state's, then the meta
        // information's. Cut inside the first, nothing is known; cut inside the second, the
        // component state is still whole and loads.
        {"cut inside the chunk list", truncated (good.getSize() - 30), Outcome::unchanged},
        {"cut before the end of the chunk list", truncated (good.getSize() - 1), Outcome::loaded},
        {"another plug-in's class",
         [] (const juce::MemoryBlock& bytes)
         {
             auto copy = bytes;
             static_cast<char*> (copy.getData())[8] ^= 0x01;
             return copy;
         },
         Outcome::unchanged},
        {"chunk list offset past the end",
         [] (const juce::MemoryBlock& bytes)
         {
             auto copy = bytes;
             const auto past = juce::ByteOrder::swapIfBigEndian ((juce::int64) copy.getSize() + 1000);
             copy.copyFrom (&past, 40, sizeof (past));
             return copy;
         },
         Outcome::unchanged},
        {"component state overwritten with noise",
         [] (const juce::MemoryBlock& bytes)
         {
             auto copy = bytes;
             juce::Random random (25);

             for (size_t i = kComponentStateOffset; i < kComponentStateOffset + 64; ++i)
                 static_cast<char*> (copy.getData())[i] = (char) random.nextInt (256);

             return copy;
         },
         Outcome::unchanged},
        {"state text broken in the middle of a value",
         [] (const juce::MemoryBlock& bytes)
         {
             auto copy = bytes;
             auto* data = static_cast<char*> (copy.getData());
             const char key[] = "value=";
             auto* at = std::search (data, data + copy.getSize(), key, key + 6);
             std::memset (at, 0xff, 12);
             return copy;
         },
         Outcome::unchanged},
        {"values that are not numbers", withComponentState (stateWith (notNumbers)), Outcome::unchanged},
        {"every value outside its range", withComponentState (stateWith (outOfRange)), Outcome::clamped},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto plugin = load (Format::vst3);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (loadVst3Preset (*plugin, contents (vst3PresetFile (before.name))));

        loadVst3Preset (*plugin, c.make (good));
        expectValues (*plugin,
                      c.outcome == Outcome::unchanged ? before.values
                      : c.outcome == Outcome::loaded  ? presets.back().values
                                                      : clamped);

        // And it still processes: finite output from a loud programme.
        auto audio = qmhost::makeProgramme (2, 4800, 48000.0);
        qmhost::processInBlocks (*plugin, audio, 512);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (audio.getSample (ch, i))) << ch << ":" << i;
    }
}
