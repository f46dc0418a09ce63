// Validator-style abuse of the built plug-in through the host path: odd rates and block sizes,
// restarts, automation and state traffic while audio runs, random values and damaged state.
// Every loop is bounded by count; every random test prints its seed.

#include "FormatTest.h"
#include "PluginUnderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

using qmhost::Format;

namespace
{
    class PluginAbuse : public qmhost::FormatTest
    {
    };

    juce::int64 seedFor (const char* testName)
    {
        // A fresh seed per run widens coverage; QM_TEST_SEED reproduces a failure.
        if (auto* fixed = std::getenv ("QM_TEST_SEED"))
            return juce::String (fixed).getLargeIntValue();

        return juce::Time::currentTimeMillis() ^ (juce::int64) juce::String (testName).hashCode64();
    }

    // The seed goes out at once, so that it is known even when the process dies, and again
    // with every failure.
#define QM_SEEDED(seed)                                                                                                \
    std::cout << "[   SEED   ] " << (seed) << " (rerun with QM_TEST_SEED=" << (seed) << ")" << std::endl;              \
    SCOPED_TRACE ("seed " + std::to_string (seed) + " (rerun with QM_TEST_SEED=" + std::to_string (seed) + ")")

    /** Fills a block with finite programme material, now and then at full scale or silent. */
    void fillBlock (juce::AudioBuffer<float>& block, juce::Random& random)
    {
        const auto kind = random.nextInt (6);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto* data = block.getWritePointer (ch);

            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                switch (kind)
                {
                    case 0:
                        data[i] = 0.0f;
                        break;
                    case 1:
                        data[i] = (i & 1) != 0 ? 1.0f : -1.0f;
                        break;
                    case 2:
                        data[i] = 1.0e-38f;
                        break; // denormal territory
                    default:
                        data[i] = (random.nextFloat() * 2.0f - 1.0f) * 0.9f;
                        break;
                }
            }
        }
    }

    /** The number of samples that are NaN or infinite. */
    int countNonFinite (const juce::AudioBuffer<float>& block)
    {
        int bad = 0;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                bad += std::isfinite (block.getSample (ch, i)) ? 0 : 1;

        return bad;
    }

    void setRandomParameters (juce::AudioPluginInstance& plugin, juce::Random& random)
    {
        for (const auto* id : qmhost::kParameterIds)
            if (auto* param = qmhost::findParameter (plugin, id))
                param->setValueNotifyingHost (random.nextFloat());
    }

    /** Where each parameter's plain values may lie: floats on their interval, choices by name. */
    struct ParameterGrid
    {
        const char* id;
        float minimum, maximum, interval;
        const char* choices; // "|"-separated, empty for floats
    };

    const ParameterGrid parameterGrids[] = {
        {ID::bypass, 0.0f, 0.0f, 0.0f, "Active|Bypass"},
        {ID::threshold, -40.0f, 0.0f, 0.1f, ""},
        {ID::ratio, 0.0f, 0.0f, 0.0f, "2:1|4:1|10:1"},
        {ID::attack, 0.1f, 30.0f, 0.1f, ""},
        {ID::release, 0.1f, 1.2f, 0.01f, ""},
        {ID::autoRelease, 0.0f, 0.0f, 0.0f, "Off|On"},
        {ID::scHpf, 20.0f, 200.0f, 1.0f, ""},
        {ID::makeup, 0.0f, 20.0f, 0.1f, ""},
        {ID::mix, 0.0f, 100.0f, 0.1f, ""},
        {ID::mode, 0.0f, 0.0f, 0.0f, "Classic|Selective|Vari-Mu"},
    };

    /** Sets every parameter, by its text, to a random value the plug-in can hold exactly, so
        that the host's value and the plug-in's agree; the ends of each range come up often. */
    void setRandomLegalParameters (juce::AudioPluginInstance& plugin, juce::Random& random)
    {
        for (const auto& grid : parameterGrids)
        {
            juce::String text;

            if (*grid.choices != 0)
            {
                const auto names = juce::StringArray::fromTokens (grid.choices, "|", {});
                text = names[random.nextInt (names.size())];
            }
            else
            {
                const auto steps = juce::roundToInt ((grid.maximum - grid.minimum) / grid.interval);
                const auto pick = random.nextInt (4);
                const auto step = pick == 0 ? 0 : pick == 1 ? steps : random.nextInt (steps + 1);
                text = juce::String (grid.minimum + (float) step * grid.interval, 3);
            }

            EXPECT_TRUE (qmhost::setParameterText (plugin, grid.id, text)) << grid.id;
        }
    }

    std::vector<float> parameterValues (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> values;

        for (const auto* id : qmhost::kParameterIds)
            if (auto* param = qmhost::findParameter (plugin, id))
                values.push_back (param->getValue());

        return values;
    }

    bool setLayout (juce::AudioPluginInstance& plugin, int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return plugin.setBusesLayout (layout);
    }

    /** Processes blockCount blocks of random size up to maxBlock; returns the non-finite samples seen. */
    int processRandomBlocks (
        juce::AudioPluginInstance& plugin, int channels, int maxBlock, int blockCount, juce::Random& random)
    {
        juce::AudioBuffer<float> buffer (channels, maxBlock);
        juce::MidiBuffer midi;
        int bad = 0;

        for (int b = 0; b < blockCount; ++b)
        {
            const auto size = 1 + random.nextInt (maxBlock);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, 0, size);
            fillBlock (block, random);
            plugin.processBlock (block, midi);
            bad += countNonFinite (block);
        }

        return bad;
    }
} // namespace

INSTANTIATE_TEST_SUITE_P (Formats, PluginAbuse, ::testing::ValuesIn (qmhost::kAllFormats), qmhost::formatTestName);

//==============================================================================
TEST_P (PluginAbuse, SampleRatesBlockSizesAndChannelCounts)
{
    const auto seed = seedFor ("SampleRatesBlockSizesAndChannelCounts");
    QM_SEEDED (seed);
    juce::Random random (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const double rates[] = {8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const int maxBlocks[] = {1, 7, 64, 1000, 8192};

    // LV2's ports are fixed at the stereo pair.
    for (const auto channels : isVst3() ? std::vector<int>{2, 1} : std::vector<int>{2})
    {
        plugin->releaseResources();
        ASSERT_TRUE (setLayout (*plugin, channels)) << channels;

        for (const auto rate : rates)
        {
            for (const auto maxBlock : maxBlocks)
            {
                SCOPED_TRACE (juce::String (channels) + " ch, " + juce::String (rate) + " Hz, blocks up to " +
                              juce::String (maxBlock));
                plugin->setRateAndBufferSizeDetails (rate, maxBlock);
                plugin->prepareToPlay (rate, maxBlock);
                setRandomParameters (*plugin, random);

                // Fewer of the long blocks so the whole matrix stays within seconds.
                const auto blocks = maxBlock >= 1000 ? 6 : 40;
                EXPECT_EQ (processRandomBlocks (*plugin, channels, maxBlock, blocks, random), 0);
                EXPECT_EQ (plugin->getLatencySamples(), 0);
                plugin->releaseResources();
            }
        }
    }
}

TEST_P (PluginAbuse, RepeatedPrepareAndRelease)
{
    const auto seed = seedFor ("RepeatedPrepareAndRelease");
    QM_SEEDED (seed);
    juce::Random random (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const double rates[] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0};

    for (int cycle = 0; cycle < 60; ++cycle)
    {
        SCOPED_TRACE (cycle);
        const auto rate = rates[random.nextInt (juce::numElementsInArray (rates))];
        const auto maxBlock = 1 + random.nextInt (4096);

        // Hosts sometimes prepare twice in a row, or release without a prepare.
        plugin->prepareToPlay (rate, maxBlock);

        if (random.nextBool())
            plugin->prepareToPlay (rate, maxBlock);

        EXPECT_EQ (processRandomBlocks (*plugin, 2, maxBlock, 3, random), 0);
        plugin->releaseResources();

        if (random.nextInt (4) == 0)
            plugin->releaseResources();
    }
}

TEST_P (PluginAbuse, AutomationFromAnotherThreadWhileProcessing)
{
    const auto seed = seedFor ("AutomationFromAnotherThreadWhileProcessing");
    QM_SEEDED (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    std::atomic<bool> audioDone{false};
    std::atomic<int> nonFinite{0};

    std::thread audio (
        [&]
        {
            juce::Random random (seed);
            nonFinite += processRandomBlocks (*plugin, 2, 256, 1500, random);
            audioDone = true;
        });

    std::thread automation (
        [&]
        {
            juce::Random random (seed + 1);

            for (int i = 0; i < 20000 && ! audioDone; ++i)
            {
                auto* param = qmhost::findParameter (
                    *plugin, qmhost::kParameterIds[(size_t) random.nextInt ((int) qmhost::kParameterIds.size())]);

                if (param != nullptr)
                    param->setValueNotifyingHost (random.nextFloat());
            }
        });

    audio.join();
    automation.join();
    EXPECT_EQ (nonFinite.load(), 0);
    plugin->releaseResources();
}

// The host's state calls run on the message thread (this one) while its audio thread
// processes, as in a real host: that thread holds the instance's callback lock around each
// block, as JUCE's own players do and as JUCE's LV2 host relies on when it restores a state.
// Through LV2, parameter changes reach the plug-in with the next block and restored values
// come back to the host the same way, so each step waits for blocks to pass.
TEST_P (PluginAbuse, StateSaveAndRestoreWhileProcessing)
{
    const auto seed = seedFor ("StateSaveAndRestoreWhileProcessing");
    QM_SEEDED (seed);
    juce::Random random (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 128);

    std::atomic<bool> stop{false};
    std::atomic<int> nonFinite{0}, blocksDone{0};

    std::thread audio (
        [&]
        {
            juce::Random audioRandom (seed + 2);

            // Bounded by count; the message thread normally stops it long before.
            for (int i = 0; i < 100000 && ! stop; ++i)
            {
                {
                    const juce::ScopedLock lock (plugin->getCallbackLock());
                    nonFinite += processRandomBlocks (*plugin, 2, 128, 1, audioRandom);
                }

                ++blocksDone;

                // Paced like a device callback, which leaves the lock free between blocks.
                juce::Thread::sleep (1);
            }
        });

    // A failed assertion leaves the test early; the audio thread must still end first.
    const juce::ScopeGuard joinAudio{[&]
                                     {
                                         stop = true;

                                         if (audio.joinable())
                                             audio.join();
                                     }};

    /** Waits until two more blocks have started and finished: the first may have begun
        before the change. False if the audio thread has run out of blocks. */
    const auto waitForBlocks = [&]
    {
        const auto target = blocksDone.load() + 2;

        for (int naps = 0; naps < 10000 && blocksDone.load() < target; ++naps)
            juce::Thread::sleep (1);

        return blocksDone.load() >= target;
    };

    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        setRandomLegalParameters (*plugin, random);
        ASSERT_TRUE (waitForBlocks());
        const auto before = parameterValues (*plugin);
        ASSERT_EQ (before.size(), std::size (qmhost::kParameterIds));

        juce::MemoryBlock state;
        plugin->getStateInformation (state);

        setRandomLegalParameters (*plugin, random);
        ASSERT_TRUE (waitForBlocks());

        plugin->setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (waitForBlocks());

        const auto after = parameterValues (*plugin);
        ASSERT_EQ (after.size(), before.size());

        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR (after[i], before[i], 1.0e-4f) << qmhost::kParameterIds[i];

        // The plug-in itself holds the restored values, not only the host's view of them.
        juce::MemoryBlock again;
        plugin->getStateInformation (again);
        EXPECT_TRUE (again == state) << "the state saved after the restore differs from the one restored";
    }

    stop = true;
    audio.join();
    EXPECT_EQ (nonFinite.load(), 0);
    plugin->releaseResources();
}

// Users open and close the window while the song plays: the editor's timers read the meters and
// its controls move parameters on the message thread while the audio thread processes. JUCE's
// LV2 host needs a display for its editors, so the VST3 stands for both.
TEST (PluginAbuseVst3, EditorOpensAndClosesWhileProcessing)
{
    juce::String error;
    auto plugin = qmhost::instantiate (Format::vst3, 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (qmhost::setParameterText (*plugin, ID::threshold, "-30"));

    std::atomic<bool> stop{false};
    std::atomic<int> nonFinite{0};
    std::thread audio;

    // Paced like a device callback; bounded by count, though the test normally stops it first.
    const auto startAudio = [&] (int seed)
    {
        stop = false;
        audio = std::thread (
            [&, seed]
            {
                juce::Random random (seed);

                for (int i = 0; i < 100000 && ! stop; ++i)
                {
                    nonFinite += processRandomBlocks (*plugin, 2, 256, 1, random);
                    juce::Thread::sleep (1);
                }
            });
    };

    const auto stopAudio = [&]
    {
        stop = true;

        if (audio.joinable())
            audio.join();
    };

    // A failed assertion leaves the test early; the audio thread must still end first.
    const juce::ScopeGuard joinAudio{stopAudio};
    startAudio (7);

    for (int round = 0; round < 6; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // Long enough for several ticks of every editor timer.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (150);

        // Once, the host changes the sample rate while the window is open.
        if (round == 3)
        {
            stopAudio();
            plugin->prepareToPlay (44100.0, 256);
            startAudio (8);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
        }

        ASSERT_TRUE (qmhost::setParameterText (*plugin, ID::mode, round % 2 == 0 ? "Selective" : "Vari-Mu"));
        editor.reset();
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
    }

    stopAudio();
    EXPECT_EQ (nonFinite.load(), 0);
    plugin->releaseResources();
}

TEST_P (PluginAbuse, RandomParameterValuesKeepOutputFinite)
{
    const auto seed = seedFor ("RandomParameterValuesKeepOutputFinite");
    QM_SEEDED (seed);
    juce::Random random (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (44100.0, 512);

    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE (round);

        // Extremes as often as values in between.
        for (const auto* id : qmhost::kParameterIds)
        {
            auto* param = qmhost::findParameter (*plugin, id);
            ASSERT_NE (param, nullptr) << id;
            const auto pick = random.nextInt (3);
            param->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
        }

        EXPECT_EQ (processRandomBlocks (*plugin, 2, 512, 2, random), 0);
    }

    plugin->releaseResources();
}

namespace
{
    /** The plug-in's own bytes inside a state that JUCE's host saved, and the way back.
        VST3: an XML wrapper whose "IComponent" child holds the component's bytes in base64.
        LV2: a Turtle text whose "StateString" property holds them in JUCE's base64 form. */
    class PluginStateParts
    {
    public:
        PluginStateParts (Format formatIn, const juce::MemoryBlock& saved) : format (formatIn)
        {
            if (format == Format::vst3)
            {
                wrapper = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

                if (wrapper != nullptr)
                    if (auto* child = wrapper->getChildByName ("IComponent"))
                        pluginBytes.fromBase64Encoding (child->getAllSubText());
            }
            else
            {
                turtle = saved.toString();
                const auto key = turtle.indexOf (":StateString>");
                payloadStart = key < 0 ? -1 : turtle.indexOfChar (key, '"') + 1;
                payloadEnd = payloadStart <= 0 ? -1 : turtle.indexOfChar (payloadStart, '"');

                if (payloadEnd > payloadStart)
                    pluginBytes.fromBase64Encoding (turtle.substring (payloadStart, payloadEnd));
            }
        }

        const juce::MemoryBlock& plugin() const { return pluginBytes; }

        /** The host's state with the plug-in's bytes replaced. */
        juce::MemoryBlock with (const juce::MemoryBlock& bytes) const
        {
            juce::MemoryBlock blob;

            if (format == Format::vst3)
            {
                auto damaged = *wrapper;
                damaged.getChildByName ("IComponent")->deleteAllTextElements();
                damaged.getChildByName ("IComponent")->addTextElement (bytes.toBase64Encoding());
                juce::AudioProcessor::copyXmlToBinary (damaged, blob);
            }
            else
            {
                const auto text =
                    turtle.substring (0, payloadStart) + bytes.toBase64Encoding() + turtle.substring (payloadEnd);
                blob.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            }

            return blob;
        }

    private:
        Format format;
        std::unique_ptr<juce::XmlElement> wrapper;
        juce::String turtle;
        int payloadStart = -1, payloadEnd = -1;
        juce::MemoryBlock pluginBytes;
    };

    /** The VST3 wrapper of the framework appends its own data to the plug-in's bytes and ends
        them with a 64-bit length of that data and the text "JUCEPrivateData". */
    constexpr size_t kPrivateTrailer = 8 + 15;

    /** The length the wrapper's trailer gives its data; nothing when the bytes end in no trailer. */
    std::optional<juce::uint64> privateLength (const juce::MemoryBlock& component)
    {
        const auto size = component.getSize();

        if (size < kPrivateTrailer || std::memcmp (component.begin() + size - 15, "JUCEPrivateData", 15) != 0)
            return std::nullopt;

        juce::uint64 length = 0;
        std::memcpy (&length, component.begin() + size - kPrivateTrailer, sizeof (length));
        return juce::ByteOrder::swapIfBigEndian (length);
    }

    /** True when the component's bytes end in the wrapper's trailer with a length that does
        not fit in them (with the 8 bytes the wrapper puts before its data): the case the
        wrapper's setStateInformation does not survive, see the table test below. */
    bool hasUnfittingPrivateLength (const juce::MemoryBlock& component)
    {
        const auto length = privateLength (component);
        const auto size = component.getSize();
        return length.has_value() && (size < kPrivateTrailer + 8 || *length > size - kPrivateTrailer - 8);
    }

    void expectAllInRange (juce::AudioPluginInstance& plugin)
    {
        for (const auto* id : qmhost::kParameterIds)
        {
            const auto value = qmhost::findParameter (plugin, id)->getValue();
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << id << " = " << value;
        }
    }
} // namespace

namespace
{
    /** Marks the bytes of each "count." ahead of a base64 text in a framework host's state. */
    std::vector<bool> base64ByteCounts (const juce::MemoryBlock& state)
    {
        std::vector<bool> marked (state.getSize());
        const auto* bytes = static_cast<const char*> (state.getData());

        for (size_t i = 0; i < state.getSize(); ++i)
        {
            if (bytes[i] != '>')
                continue;

            auto end = i + 1;
            while (end < state.getSize() && juce::CharacterFunctions::isDigit (bytes[end]))
                ++end;

            if (end > i + 1 && end < state.getSize() && bytes[end] == '.')
                std::fill (marked.begin() + (std::ptrdiff_t) i + 1, marked.begin() + (std::ptrdiff_t) end + 1, true);
        }

        return marked;
    }
} // namespace

TEST_P (PluginAbuse, DamagedStateIsSurvivedAndGoodStateStillRestores)
{
    const auto seed = seedFor ("DamagedStateIsSurvivedAndGoodStateStillRestores");
    QM_SEEDED (seed);
    juce::Random random (seed);

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);

    setRandomLegalParameters (*plugin, random);
    EXPECT_EQ (processRandomBlocks (*plugin, 2, 256, 1, random), 0); // LV2 delivers them now
    const auto goodValues = parameterValues (*plugin);
    juce::MemoryBlock good;
    plugin->getStateInformation (good);

    // The plug-in's own bytes sit base64-coded inside the host's state; damaging those reaches
    // the plug-in instead of stopping at the host. Damage to the host's own wrapper is tried
    // for VST3 only: LV2's wrapper is Turtle text that the host library parses, and that
    // library (lilv) dereferences null on some damaged texts, which says nothing about us.
    const PluginStateParts parts (GetParam(), good);
    const auto& inner = parts.plugin();
    ASSERT_GT (inner.getSize(), kPrivateTrailer);

    int skipped = 0;

    for (int round = 0; round < 400; ++round)
    {
        SCOPED_TRACE (round);
        juce::MemoryBlock blob;
        const auto kind = random.nextInt (4);
        const auto damageHost = isVst3() && kind <= 1;

        if (damageHost && kind == 0)
        {
            // Pure noise of random length.
            blob.setSize ((size_t) random.nextInt (600));

            for (size_t i = 0; i < blob.getSize(); ++i)
                blob[i] = (char) random.nextInt (256);
        }
        else
        {
            blob = damageHost ? good : inner;

            if (random.nextBool())
                blob.setSize ((size_t) random.nextInt ((int) blob.getSize() + 1));

            // The plug-in's own bytes get any value (it checks them itself). The host's wrapper
            // is parsed by the framework's hosting code, which is this test's host and not what
            // is under test, and which does not survive two kinds of damage: a multi-byte UTF-8
            // lead byte at the end of its XML text (read past the text), and a byte count ahead
            // of a base64 text that is negative or overflows (allocated as a huge size). So the
            // wrapper gets ASCII flips outside those byte counts.
            const auto kept = damageHost ? base64ByteCounts (blob) : std::vector<bool> (blob.getSize());

            for (int flips = 1 + random.nextInt (8); --flips >= 0 && blob.getSize() > 0;)
            {
                const auto at = (size_t) random.nextInt ((int) blob.getSize());

                if (! kept[at])
                    blob[at] = (char) random.nextInt (damageHost ? 128 : 256);
            }

            if (! damageHost)
                blob = parts.with (blob);
        }

        // A damaged length in the VST3 wrapper's trailer is the table test below, as the
        // framework's wrapper does not survive it; such a blob is counted and skipped here.
        if (isVst3() && hasUnfittingPrivateLength (PluginStateParts (Format::vst3, blob).plugin()))
        {
            ++skipped;
            continue;
        }

        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (processRandomBlocks (*plugin, 2, 256, 2, random), 0);
        expectAllInRange (*plugin);
    }

    // Few enough that the plug-in's own parsing is what the rounds exercise.
    EXPECT_LT (skipped, 40);

    plugin->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (processRandomBlocks (*plugin, 2, 256, 1, random), 0); // LV2 reports them now
    const auto restored = parameterValues (*plugin);
    ASSERT_EQ (restored.size(), goodValues.size());

    for (size_t i = 0; i < goodValues.size(); ++i)
        EXPECT_NEAR (restored[i], goodValues[i], 1.0e-4f) << qmhost::kParameterIds[i];

    plugin->releaseResources();
}

namespace
{
    /** Restores a VST3 state whose component bytes (the plug-in's and the wrapper's) the given
        function damages. 0 when the parameters are left as they were; 2: no instance, 3: nothing
        to damage, 4: parameters changed. */
    template <typename Damage>
    int restoreWithDamagedComponent (Damage&& damage)
    {
        juce::String error;
        auto plugin = qmhost::instantiate (Format::vst3, 48000.0, 256, error);

        if (plugin == nullptr)
            return 2;

        qmhost::setParameterText (*plugin, ID::threshold, "-25");
        qmhost::setParameterText (*plugin, ID::mode, "Vari-Mu");
        const auto before = parameterValues (*plugin);

        juce::MemoryBlock good;
        plugin->getStateInformation (good);
        const PluginStateParts parts (Format::vst3, good);
        auto component = parts.plugin();

        if (component.getSize() <= kPrivateTrailer || ! damage (component))
            return 3;

        const auto damaged = parts.with (component);
        plugin->setStateInformation (damaged.getData(), (int) damaged.getSize());
        const auto after = parameterValues (*plugin);

        for (size_t i = 0; i < before.size(); ++i)
            if (std::abs (after[i] - before[i]) > 1.0e-4f)
                return 4;

        return 0;
    }

    /** The wrapper's length field holds the given value, or the component's size plus one. */
    int restoreWithDamagedPrivateLength (bool justPastTheBlob, juce::uint64 length)
    {
        return restoreWithDamagedComponent (
            [&] (juce::MemoryBlock& component)
            {
                if (justPastTheBlob)
                    length = (juce::uint64) component.getSize() + 1;

                const auto littleEndian = juce::ByteOrder::swapIfBigEndian (length);
                component.copyFrom (
                    &littleEndian, (int) (component.getSize() - kPrivateTrailer), sizeof (littleEndian));
                return true;
            });
    }

    /** The wrapper's data is replaced by the given bytes, with a length that fits them. */
    int restoreWithPrivateData (const std::vector<juce::uint8>& privateData)
    {
        return restoreWithDamagedComponent (
            [&] (juce::MemoryBlock& component)
            {
                const auto length = privateLength (component);

                if (! length.has_value() || hasUnfittingPrivateLength (component))
                    return false;

                juce::MemoryBlock damaged (component.getData(), component.getSize() - kPrivateTrailer - *length);
                damaged.append (privateData.data(), privateData.size());
                const auto newLength = juce::ByteOrder::swapIfBigEndian ((juce::uint64) privateData.size());
                damaged.append (&newLength, sizeof (newLength));
                damaged.append ("JUCEPrivateData", 15);
                component = damaged;
                return true;
            });
    }
} // namespace

// Saved states whose XML text holds a broken UTF-8 sequence: the framework's XML parser steps
// over a sequence by its lead byte without looking for the end of the text, so one near the
// end makes it read past the buffer (an address sanitizer build reports it). The plug-in
// ignores such text, as it ignores any malformed state.
TEST_P (PluginAbuse, StateTextWithBrokenUtf8IsIgnored)
{
    struct Case
    {
        const char* what;
        std::string xml;
    };

    const auto start = std::string ("<QMBusComp><PARAM id=\"") + ID::threshold + "\" value=\"-25\"/>";
    const Case cases[] = {
        {"two-byte lead at the end of the text", start + "\xC3"},
        {"three-byte lead at the end of the text", start + "\xE2"},
        {"four-byte lead at the end of the text", start + "\xF0"},
        {"four-byte lead after a whole document", start + "</QMBusComp>\xF0"},
        {"lead byte without continuation inside", start + "\xE2\x41\x41</QMBusComp>"},
    };

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 64);

    juce::MemoryBlock good;
    plugin->getStateInformation (good);
    const PluginStateParts parts (GetParam(), good);
    ASSERT_GT (parts.plugin().getSize(), 0u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = parameterValues (*plugin);

        // The blob as copyXmlToBinary lays it out: magic, text length, text, a 0 byte.
        const auto textLength = (juce::uint32) c.xml.size();
        juce::MemoryOutputStream blob;
        blob.writeInt (0x21324356);
        blob.writeInt ((int) textLength);
        blob.write (c.xml.data(), textLength);
        blob.writeByte (0);

        const auto state = parts.with (blob.getMemoryBlock());
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        juce::Random random (1);
        EXPECT_EQ (processRandomBlocks (*plugin, 2, 64, 1, random), 0);

        const auto after = parameterValues (*plugin);
        ASSERT_EQ (after.size(), before.size());

        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_NEAR (after[i], before[i], 1.0e-6f) << qmhost::kParameterIds[i];
    }

    // The same text without the broken sequence is taken.
    const auto fine = juce::String (start) + "</QMBusComp>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (fine), blob);
    const auto state = parts.with (blob);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    juce::Random random (1);
    EXPECT_EQ (processRandomBlocks (*plugin, 2, 64, 1, random), 0);
    EXPECT_EQ (qmhost::findParameter (*plugin, ID::threshold)->getCurrentValueAsText().getFloatValue(), -25.0f);

    plugin->releaseResources();
}

// A project whose VST3 chunk has a damaged length field in the framework's private trailer.
// Each case runs in a child process, so that a crash fails the case and not the whole run.
//
// Known fault, in the framework's VST3 wrapper that our binary carries
// (juce_audio_plugin_client_VST3.cpp, JuceVST3Component::setStateInformation): the length is
// subtracted from the blob size unchecked, and the wrapper reads its private data, and then
// the plug-in's, at an address far outside the blob. The cases fail until the wrapper checks
// the length against the size.
TEST (PluginAbuseVst3, DamagedPrivateDataLengthLeavesTheStateUntouched)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* what;
        bool justPastTheBlob; // the component blob's size plus one, else the length below
        juce::uint64 length;
    };

    const Case cases[] = {
        {"one more than the blob", true, 0},
        {"all bits set", false, std::numeric_limits<juce::uint64>::max()},
        {"top bit only", false, juce::uint64 (1) << 63},
        {"just past 2 GB", false, juce::uint64 (0x80000001)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        EXPECT_EXIT (std::_Exit (restoreWithDamagedPrivateLength (c.justPastTheBlob, c.length)),
                     ::testing::ExitedWithCode (0),
                     "")
            << "exit 2: no instance, 3: no trailer found, 4: parameters changed; a signal: the crash";
    }
}

TEST_P (PluginAbuse, ManyInstancesComeAndGo)
{
    const auto seed = seedFor ("ManyInstancesComeAndGo");
    QM_SEEDED (seed);
    juce::Random random (seed);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> alive;

    for (int i = 0; i < 24; ++i)
    {
        auto plugin = load (44100.0, 256);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (44100.0, 256);
        EXPECT_EQ (processRandomBlocks (*plugin, 2, 256, 2, random), 0);
        alive.push_back (std::move (plugin));

        // Destroy a random one now and then, in an order unlike creation.
        if (alive.size() > 3 && random.nextBool())
            alive.erase (alive.begin() + random.nextInt ((int) alive.size()));
    }
}

// The wrapper keeps its own data (the bypass) as a framework value tree after the plug-in's
// bytes. A damaged project can hold any counts there: none may size an allocation or a loop
// beyond the bytes present (an array of 2^31 elements would fill the memory and a child count
// as large overflows the storage size).
TEST (PluginAbuseVst3, DamagedCountsInTheWrapperDataAreSurvived)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    const std::vector<juce::uint8> type = {
        'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a', 0};
    const std::vector<juce::uint8> hugeCount = {4, 0xff, 0xff, 0xff, 0x7f};              // 2^31 - 1, compressed
    const std::vector<juce::uint8> bypassName = {1, 1, 'B', 'y', 'p', 'a', 's', 's', 0}; // one property

    struct Case
    {
        const char* what;
        std::vector<std::vector<juce::uint8>> parts;
    };

    const Case cases[] = {
        {"children", {type, {0}, hugeCount}},
        {"properties", {type, hugeCount}},
        {"array elements", {type, bypassName, {1, 6, 7}, hugeCount}},
        {"binary bytes", {type, bypassName, hugeCount, {8, 1, 2, 3}}},
        {"string bytes", {type, bypassName, hugeCount, {5, 'o', 'n'}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<juce::uint8> privateData;

        for (const auto& part : c.parts)
            privateData.insert (privateData.end(), part.begin(), part.end());

        EXPECT_EXIT (std::_Exit (restoreWithPrivateData (privateData)), ::testing::ExitedWithCode (0), "")
            << "exit 2: no instance, 3: no trailer found, 4: parameters changed; a signal: the crash";
    }
}
