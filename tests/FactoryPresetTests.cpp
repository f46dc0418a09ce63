/*
 * Checks factory presets from their text form to their effect on audio. Preset text is parsed into
 * id and value pairs, these are applied to a processor, and the parameters are then read back
 * through its apvts to confirm that they arrived. The parser tests build their sources from one
 * complete preset and change a line at a time, so the expected line numbers depend on that
 * preset's layout. The remaining tests take the shared built-in list and compare it with lookup by
 * name, saved state, the popup menu and a table in the manual. The audio test needs QM_DEMO_CLIP
 * and QM_MANUAL to name readable files when it runs.
 */
#include "Parameters/ParameterModel.h"
#include "Presets/FactoryPresetMenu.h"
#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

namespace ID = ParameterModel::ID;
using ParameterModel::rawValue;

namespace
{
    /** The source with the line of the same key replaced by this one. */
    juce::String withLine (const juce::String& source, const juce::String& replacement)
    {
        auto lines = juce::StringArray::fromLines (source);
        // The key is the trimmed text before the first equals sign, so "threshold = -7.5" replaces
        // whichever line sets threshold, whatever its value. The value part plays no role in the
        // match.
        const auto key = replacement.upToFirstOccurrenceOf ("=", false, false).trim();

        // Heading, blank and comment lines without an equals sign are passed over. Every line with
        // the key is replaced, and a key that occurs nowhere leaves the source as it was, so a
        // misspelt replacement would go unnoticed here.
        for (auto& line : lines)
            if (line.containsChar ('=') && line.upToFirstOccurrenceOf ("=", false, false).trim() == key)
                line = replacement;

        return lines.joinIntoString ("\n");
    }

    /** A setting line of a preset source: "id = value". */
    juce::String setting (const char* id, const juce::String& value) { return juce::String (id) + " = " + value; }

    /** A parameter as the parser's messages quote it. */
    juce::String quoted (const char* id) { return "'" + juce::String (id) + "'"; }

    /** A preset that gives every parameter once, with room to change one line. */
    juce::String validPreset (const juce::String& name = "Test Preset", const juce::String& replaceLine = {})
    {
        juce::StringArray lines{"[" + name + "]",
                                "description = For tests.",
                                setting (ID::bypass, "Active"),
                                setting (ID::threshold, "-20 dB"),
                                setting (ID::ratio, "4:1"),
                                setting (ID::attack, "10 ms"),
                                setting (ID::release, "0.3 s"),
                                setting (ID::autoRelease, "Off"),
                                setting (ID::scHpf, "80 Hz"),
                                setting (ID::makeup, "2.5 dB"),
                                setting (ID::mix, "40 %"),
                                setting (ID::mode, "Vari-Mu")};

        // The closing newline lets a caller append another preset or a stray line directly,
        // without running it into the mode line.
        const auto text = lines.joinIntoString ("\n") + "\n";
        return replaceLine.isEmpty() ? text : withLine (text, replaceLine) + "\n";
    }

    // One faulty source and the error it must cause. The message is matched as a substring, so a
    // case gives only the part that identifies the fault and, where there is one, its line.
    struct BadSourceCase
    {
        // Shown by SCOPED_TRACE, so a failure in the loop tells which case it came from.
        const char* what;
        juce::String source;
        juce::String messagePart;
    };

    // Drops each line that begins with the key followed by " =", the exact spacing written by
    // setting() and by the description line. Including the equals sign keeps a key from also
    // removing a longer id that merely starts with it.
    juce::String withoutLine (const juce::String& source, const juce::String& key)
    {
        juce::StringArray kept;

        for (const auto& line : juce::StringArray::fromLines (source))
            if (! line.startsWith (key + " ="))
                kept.add (line);

        return kept.joinIntoString ("\n");
    }
} // namespace

TEST (FactoryPresetSource, ReadsNamesDescriptionCharacterAndPlainValues)
{
    BusCompProcessor processor;
    std::vector<FactoryPreset> presets;
    // The second preset changes only the threshold and gives it no unit, so both ways of writing a
    // number go through a single parse. The leading comment and blank line must not count as
    // settings.
    const auto source =
        "# a comment\n\n" + validPreset ("First") + validPreset ("Second", setting (ID::threshold, "-7.5"));

    ASSERT_TRUE (FactoryPresets::parse (source, processor, presets).wasOk());
    ASSERT_EQ (presets.size(), 2u);
    EXPECT_EQ (presets[0].name, "First");
    EXPECT_EQ (presets[0].description, "For tests.");
    EXPECT_EQ (presets[0].character, "Vari-Mu");

    // Choices and switches are held as plain numbers. A choice becomes its index from zero: the
    // ratios run 2:1, 4:1, 10:1, so 4:1 is 1, and Vari-Mu is 2. Active and Off both become 0.
    const std::map<juce::String, float> expected{{ID::bypass, 0.0f},
                                                 {ID::threshold, -20.0f},
                                                 {ID::ratio, 1.0f},
                                                 {ID::attack, 10.0f},
                                                 {ID::release, 0.3f},
                                                 {ID::autoRelease, 0.0f},
                                                 {ID::scHpf, 80.0f},
                                                 {ID::makeup, 2.5f},
                                                 {ID::mix, 40.0f},
                                                 {ID::mode, 2.0f}};
    // The loop below walks only what the preset holds, so it could not notice a missing parameter.
    // Comparing the sizes first closes that gap.
    ASSERT_EQ (presets[0].settings.size(), expected.size());

    // An id that is not in the table makes at() throw, which also fails the test.
    for (const auto& setting : presets[0].settings)
        EXPECT_FLOAT_EQ (setting.value, expected.at (setting.id)) << setting.id;

    // A number without its unit is in the parameter's own unit.
    for (const auto& setting : presets[1].settings)
    {
        if (setting.id == ID::threshold)
        {
            EXPECT_FLOAT_EQ (setting.value, -7.5f);
        }
    }
}

TEST (FactoryPresetSource, RefusesEveryFaultWithItsLine)
{
    const BadSourceCase cases[] = {
        {"a parameter left out", withoutLine (validPreset(), ID::scHpf), "does not give " + juce::String (ID::scHpf)},
        {"no description", withoutLine (validPreset(), "description"), "has no description"},
        {"below the range",
         validPreset ("Test Preset", setting (ID::threshold, "-41 dB")),
         "line 4: " + quoted (ID::threshold) + " = -41 dB is outside"},
        {"above the range",
         validPreset ("Test Preset", setting (ID::mix, "100.5 %")),
         "line 11: " + quoted (ID::mix) + " = 100.5 % is outside"},
        {"off the step",
         validPreset ("Test Preset", setting (ID::release, "0.305 s")),
         "line 7: " + quoted (ID::release) + " = 0.305 s is not on its step"},
        {"another unit",
         validPreset ("Test Preset", setting (ID::attack, "10 s")),
         "line 6: " + quoted (ID::attack) + " is in ms, not s"},
        {"not a number", validPreset ("Test Preset", setting (ID::makeup, "loud")), "line 10: 'loud' is not a number"},
        {"an unknown choice",
         validPreset ("Test Preset", setting (ID::ratio, "3:1")),
         "line 5: " + quoted (ID::ratio) + " = 3:1 is none of 2:1, 4:1, 10:1"},
        {"an unknown id", validPreset() + "knee = 6 dB\n", "line 13: 'knee' is neither"},
        {"a parameter twice",
         validPreset() + setting (ID::threshold, "-10 dB") + "\n",
         "line 13: " + quoted (ID::threshold) + " is given twice"},
        {"a description twice", validPreset() + "description = Again.\n", "line 13: a second description"},
        {"a setting before any name",
         setting (ID::threshold, "-10 dB") + "\n" + validPreset(),
         "line 1: a setting before the first [name]"},
        {"the same name in another case", validPreset ("Glue") + validPreset ("GLUE"), "line 13: a second preset"},
        {"a name that is no file name", validPreset ("Glue/Punch"), "line 1: 'Glue/Punch' cannot be"},
        {"an unclosed name", "[Glue\n" + validPreset(), "line 1: a preset name ends with ]"},
        {"a line that is no setting", validPreset() + "just words\n", "line 13: expected [name] or id = value"},
        {"an empty value",
         validPreset ("Test Preset", juce::String (ID::threshold) + " ="),
         "line 4: " + quoted (ID::threshold) + " has no value"},
        {"no preset at all", "# nothing\n", "no preset in the source"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BusCompProcessor processor;
        // The list starts with an entry so that the last check means something: a failed parse
        // must empty the caller's list, not leave old or half-read presets in it.
        std::vector<FactoryPreset> presets{FactoryPreset{"left over", {}, {}, {}}};
        const auto result = FactoryPresets::parse (c.source, processor, presets);

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.messagePart)) << result.getErrorMessage();
        EXPECT_TRUE (presets.empty());
    }
}

TEST (FactoryPresetSource, RangeEndsAndChoicesInAnyCaseAreAccepted)
{
    BusCompProcessor processor;
    std::vector<FactoryPreset> presets;
    auto source = validPreset();

    // Each pass edits the result of the one before, so all eight changes end up in one source.
    // Numbers sit on the ends of their ranges, while "hz", "vari-mu" and "ON" differ from the
    // usual spelling only in case.
    for (const auto& line : {setting (ID::threshold, "-40 dB"),
                             setting (ID::attack, "0.1 ms"),
                             setting (ID::release, "1.2 s"),
                             setting (ID::scHpf, "200 hz"),
                             setting (ID::mix, "0 %"),
                             setting (ID::mode, "vari-mu"),
                             setting (ID::ratio, "10:1"),
                             setting (ID::autoRelease, "ON")})
        source = withLine (source, line);

    const auto result = FactoryPresets::parse (source, processor, presets);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ (presets.size(), 1u);

    // Reading the values back from the processor, not from the parsed settings, also shows that
    // range ends survive being applied.
    presets[0].applyTo (processor);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::threshold), -40.0f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::attack), 0.1f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::release), 1.2f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::scHpf), 200.0f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::mix), 0.0f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::mode), 2.0f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::ratio), 2.0f);
    EXPECT_FLOAT_EQ (rawValue (processor.apvts, ID::autoRelease), 1.0f);
}

//==============================================================================
TEST (FactoryPresets, BuiltInSetCoversEveryCharacterWithUsableDescriptions)
{
    const auto& presets = FactoryPresets::builtIn();
    ASSERT_GE (presets.size(), 12u);

    std::map<juce::String, int> perCharacter;

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        ++perCharacter[preset.character];
        // Ten is the number of parameters, the same ten that validPreset() writes. A new parameter
        // changes this count.
        EXPECT_EQ (preset.settings.size(), 10u);

        // Each description says the level it assumes and what to turn first.
        EXPECT_TRUE (preset.description.contains ("dBFS") || preset.description.contains ("LUFS"));
        EXPECT_TRUE (preset.description.contains ("Turn "));

        // Compares addresses, not contents: a lookup in capitals must return the very entry of the
        // built-in list. Two names that differ only in case would break this for the later or the
        // earlier one.
        EXPECT_EQ (FactoryPresets::find (preset.name.toUpperCase()), &preset);
    }

    // Indexing the map creates a zero for a character that no preset has, so the check fails with
    // that character's name.
    for (const auto* character : {"Classic", "Selective", "Vari-Mu"})
        EXPECT_GE (perCharacter[character], 3) << character;

    EXPECT_EQ (FactoryPresets::find ("no such preset"), nullptr);
    EXPECT_TRUE (FactoryPresets::namesList().startsWith (presets.front().name + ", "));
}

TEST (FactoryPresets, EachLoadsExactlyItsValuesWhateverCameBefore)
{
    const auto& presets = FactoryPresets::builtIn();
    ASSERT_FALSE (presets.empty());

    // Every preset on a processor that holds the previous preset's values, and on a fresh one.
    BusCompProcessor reused;

    // The reused processor must have everything the previous preset left overwritten, while the
    // fresh one starts from the defaults. Both have to arrive at the same values.
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        BusCompProcessor fresh;

        for (auto* processor : {&reused, &fresh})
        {
            preset.applyTo (*processor);

            for (const auto& setting : preset.settings)
                EXPECT_NEAR (rawValue (processor->apvts, setting.id.toRawUTF8()), setting.value, 1.0e-5f) << setting.id;
        }

        // The saved state carries them to another instance.
        juce::MemoryBlock state;
        // The state comes from the fresh processor, which has loaded this preset and no other, so
        // the restored values can have no other source.
        fresh.getStateInformation (state);
        BusCompProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());

        for (const auto& setting : preset.settings)
            EXPECT_NEAR (rawValue (restored.apvts, setting.id.toRawUTF8()), setting.value, 1.0e-5f) << setting.id;
    }
}

TEST (FactoryPresets, MatchingNamesTheLoadedPresetUntilAValueChanges)
{
    BusCompProcessor processor;
    EXPECT_EQ (FactoryPresets::matching (processor), nullptr) << "the defaults are no preset";

    for (const auto& preset : FactoryPresets::builtIn())
    {
        SCOPED_TRACE (preset.name);
        preset.applyTo (processor);
        // Also requires that no two built-in presets share the same values, since a match on an
        // earlier twin would return a different address.
        EXPECT_EQ (FactoryPresets::matching (processor), &preset);

        // One step of the threshold away, it is no longer that preset.
        auto* threshold = processor.apvts.getParameter (ID::threshold);
        // This value is normalised to 0 to 1, whereas plain is in dB. Keeping the normalised form
        // lets the threshold be put back exactly, without a second conversion.
        const auto kept = threshold->getValue();
        const auto plain = threshold->convertFrom0to1 (kept);
        // The step goes down unless the threshold is near the bottom of its range, where it could
        // be clamped back to the same value. From -20 dB it moves to -20.1, and from -40 dB to
        // -39.9.
        threshold->setValueNotifyingHost (threshold->convertTo0to1 (plain > -39.0f ? plain - 0.1f : plain + 0.1f));
        EXPECT_EQ (FactoryPresets::matching (processor), nullptr);
        threshold->setValueNotifyingHost (kept);
        EXPECT_EQ (FactoryPresets::matching (processor), &preset);
    }
}

//==============================================================================
namespace
{
    // Both figures are in dB, with a larger number meaning more reduction. Starting from zero, the
    // largest never goes negative.
    struct Reduction
    {
        double average = 0.0, largest = 0.0;
    };

    /** The gain reduction a preset gives on the demo clip, measured as the renderer measures
        it: blocks of 512, the meter after each block, the average weighted by samples. */
    Reduction reductionOnDemoClip (const FactoryPreset& preset)
    {
        juce::WavAudioFormat wav;
        // Passing true makes the format delete the stream if it cannot open it; otherwise the
        // reader owns the stream and frees it.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::FileInputStream (juce::File (QM_DEMO_CLIP)), true));

        // An unreadable clip gives zeros instead of a crash. These then miss the lower bound of
        // every preset whose bound is above 0.0.
        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> clip ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&clip, 0, clip.getNumSamples(), 0, true, true);

        BusCompProcessor processor;
        preset.applyTo (processor);
        processor.prepareToPlay (reader->sampleRate, 512);

        Reduction reduction;
        juce::MidiBuffer midi;

        for (int start = 0; start < clip.getNumSamples(); start += 512)
        {
            const auto length = std::min (512, clip.getNumSamples() - start);
            // This buffer refers to the clip's own memory from start onward, so nothing is copied
            // and processBlock overwrites the clip in place. Each sample is processed once, and
            // the last block may be shorter than 512.
            juce::AudioBuffer<float> block (clip.getArrayOfWritePointers(), clip.getNumChannels(), start, length);
            processor.processBlock (block, midi);
            const auto db = (double) processor.gainReductionDb.load();
            // Weighting by length keeps a short last block from counting as much as a full one.
            // For 1000 samples with readings of 2 dB and 4 dB, the blocks are 512 and 488 long,
            // giving 1.024 + 1.952 = 2.976 and not 3.
            reduction.average += db * length / clip.getNumSamples();
            reduction.largest = std::max (reduction.largest, db);
        }

        return reduction;
    }

    /** The manual's preset table: name -> the reduction it quotes on the demo clip. */
    std::map<juce::String, Reduction> manualTable()
    {
        std::map<juce::String, Reduction> table;

        for (const auto& line : juce::StringArray::fromLines (juce::File (QM_MANUAL).loadFileAsString()))
        {
            // The bars at both ends of a row give an empty first and last cell, so a table of four
            // columns splits into six cells, with the name in cell 1 and the reductions in cell 4.
            const auto cells = juce::StringArray::fromTokens (line, "|", "");

            // The lookup by name filters out heading rows, separator rows and other tables of the
            // same width. A cell such as "1.5 / 3.2" is split at the slash into average 1.5 and
            // largest 3.2.
            if (cells.size() == 6 && FactoryPresets::find (cells[1]) != nullptr)
                table[cells[1].trim()] = {cells[4].upToFirstOccurrenceOf ("/", false, false).getDoubleValue(),
                                          cells[4].fromFirstOccurrenceOf ("/", false, false).getDoubleValue()};
        }

        return table;
    }
} // namespace

// Each preset does on the demo clip what its name and description promise, and what the manual's
// table says it does. Renders the clip once per preset, about 0.1 s each.
TEST (FactoryPresets, ReductionOnTheDemoClipSuitsTheNameAndMatchesTheManual)
{
    // The limits for one preset, in dB. The average has to stay within a band, while the largest
    // reduction has only a ceiling.
    struct Expected
    {
        const char* name;
        double lowestAverage, highestAverage, highestPeak;
    };

    // Average reduction over the clip (drums and bass peaking at -1 dBFS) and the largest.
    const Expected expected[] = {
        {"Mix Bus Glue", 1.0, 2.5, 4.0},
        {"Drum Bus Punch", 2.5, 5.0, 10.0},
        {"Parallel Drum Smash", 10.0, 20.0, 30.0},
        {"Vocal Group Leveller", 3.0, 6.0, 10.0},
        {"Master Peak Catcher", 0.0, 1.5, 3.0},
        {"Low-End Tamer", 2.0, 4.5, 8.0},
        {"Selective Mix Balance", 1.0, 3.0, 5.0},
        {"Harsh Bus Smoother", 2.0, 5.0, 8.0},
        {"Pad and Keys Evener", 2.0, 6.0, 8.0},
        {"Vari-Mu Master Leveller", 1.0, 3.5, 4.0},
        {"Vari-Mu Vocal Warmth", 3.0, 6.0, 9.0},
        {"Vari-Mu Parallel Thickener", 6.0, 11.0, 14.0},
        {"Vari-Mu Bus Cohesion", 2.0, 5.0, 8.0},
    };

    const auto manual = manualTable();
    // An unreadable manual yields an empty table and stops here. Together with the next check and
    // the lookups in the loop, this means that a new preset needs both a row in the manual and a
    // row above.
    ASSERT_EQ (manual.size(), FactoryPresets::builtIn().size()) << "the manual's table lists every preset once";
    ASSERT_EQ (std::size (expected), FactoryPresets::builtIn().size());

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        const auto* preset = FactoryPresets::find (e.name);
        ASSERT_NE (preset, nullptr);

        const auto measured = reductionOnDemoClip (*preset);
        EXPECT_GE (measured.average, e.lowestAverage);
        EXPECT_LE (measured.average, e.highestAverage);
        EXPECT_LE (measured.largest, e.highestPeak);

        // The manual rounds to a tenth of a dB.
        const auto quoted = manual.find (e.name);
        ASSERT_NE (quoted, manual.end()) << "not in the manual's table";
        // Rounding to a tenth shifts a figure by at most 0.05, as when 1.25 is printed as 1.3. The
        // extra 0.001 leaves room for floating-point error at that limit.
        EXPECT_NEAR (measured.average, quoted->second.average, 0.051);
        EXPECT_NEAR (measured.largest, quoted->second.largest, 0.051);
    }
}

//==============================================================================
TEST (FactoryPresetMenu, ListsThePresetsByNameUnderTheirCharacter)
{
    const auto& presets = FactoryPresets::builtIn();
    const auto menu = FactoryPresetMenu::create();

    std::vector<juce::String> names;
    juce::StringArray headings;
    juce::String lastHeading;

    // The iterator visits headings and items in display order, so the heading seen last is the one
    // an item stands under.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSectionHeader)
        {
            headings.add (item.text);
            lastHeading = item.text;
            continue;
        }

        // An id below the first preset id turns into a huge unsigned number, so the single upper
        // bound check rejects ids on either side of the range before they are used as an index.
        const auto index = (size_t) (item.itemID - FactoryPresetMenu::kFirstItemId);
        ASSERT_LT (index, presets.size());
        EXPECT_EQ (item.text, presets[index].name);
        EXPECT_EQ (lastHeading, presets[index].character);
        names.push_back (item.text);
    }

    ASSERT_EQ (names.size(), presets.size());

    // Menu order must equal list order. As the headings may each appear only once, the built-in
    // list itself has to be grouped by character: Classic, then Selective, then Vari-Mu.
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_EQ (names[i], presets[i].name);

    EXPECT_EQ (headings, juce::StringArray ({"Classic", "Selective", "Vari-Mu"}));
}

TEST (FactoryPresetMenu, LoadsTheChosenPresetAndLeavesOtherResults)
{
    const auto& presets = FactoryPresets::builtIn();
    ASSERT_GE (presets.size(), 2u);
    BusCompProcessor processor;

    const auto& chosen = presets[1];
    // The second preset is used because its offset is not zero; a handler that ignored the offset
    // and loaded the first entry would fail the comparison below.
    ASSERT_TRUE (FactoryPresetMenu::handleResult (FactoryPresetMenu::kFirstItemId + 1, processor));

    for (const auto& setting : chosen.settings)
        EXPECT_NEAR (rawValue (processor.apvts, setting.id.toRawUTF8()), setting.value, 1.0e-5f) << setting.id;

    // The window's own items (1 to 4), dismissal and ids past the list change nothing.
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    // Besides the window's own ids, this tries the numbers just outside the preset range on both
    // sides. With 13 presets, the last valid id is kFirstItemId + 12 and kFirstItemId + 13 must be
    // refused.
    for (const auto result :
         {0, 1, 4, FactoryPresetMenu::kFirstItemId - 1, FactoryPresetMenu::kFirstItemId + (int) presets.size()})
    {
        EXPECT_FALSE (FactoryPresetMenu::handleResult (result, processor)) << result;
        juce::MemoryBlock after;
        processor.getStateInformation (after);
        // Comparing the whole saved state catches a change to any value it stores, not just to the
        // parameters of the chosen preset.
        EXPECT_EQ (after, before) << result;
    }
}
