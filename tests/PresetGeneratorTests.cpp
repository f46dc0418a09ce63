// qm_presets, the build's preset generator, run as the build runs it on small sources written here.

#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "TestInItsOwnFolder.h"

#include <gtest/gtest.h>

namespace
{
    const juce::String kSource = R"(# Two presets for the generator's tests.
[Glue & Punch, Tight]
description = A "quoted" word, a back\slash and 100 % mix.
bypass = Active
thr = -12.5 dB
ratio = 2:1
att = 25 ms
rel = 0.45 s
auto = Off
schpf = 90 Hz
makeup = 3.5 dB
mix = 100 %
mode = Selective

[Second]
description = Another.
bypass = Active
thr = -30 dB
ratio = 10:1
att = 0.5 ms
rel = 1.1 s
auto = On
schpf = 20 Hz
makeup = 12 dB
mix = 35 %
mode = Vari-Mu
)";

    struct Chunk
    {
        juce::String id;
        juce::MemoryBlock data;
    };

    /** The chunks a .vstpreset's list names, read as the VST3 documentation lays the file out. */
    std::vector<Chunk> chunksOf (const juce::MemoryBlock& file, juce::String& classId)
    {
        std::vector<Chunk> chunks;
        juce::MemoryInputStream in (file, false);
        // One byte longer than the id, so the text ends in a zero.
        char id[5] = {};

        // The header is 48 bytes: the 4-byte id, a version, 32 characters of class id and the
        // 64-bit position of the list. A wrong id or version gives an empty result, which the
        // caller's count check catches.
        if (in.read (id, 4) != 4 || juce::String (id) != "VST3" || in.readInt() != 1)
            return chunks;

        char classText[33] = {};
        in.read (classText, 32);
        classId = classText;
        in.setPosition (in.readInt64());

        if (in.read (id, 4) != 4 || juce::String (id) != "List")
            return chunks;

        // Each entry takes 20 bytes: id, offset and size. The exhausted check ends the loop when
        // the count promises more than the file holds.
        for (auto count = in.readInt(); count > 0 && ! in.isExhausted(); --count)
        {
            in.read (id, 4);
            const auto offset = (size_t) in.readInt64();
            const auto size = (size_t) in.readInt64();

            // A chunk that reaches past the end voids the whole list.
            if (offset + size > file.getSize())
                return {};

            chunks.push_back ({id, juce::MemoryBlock (static_cast<const char*> (file.getData()) + offset, size)});
        }

        return chunks;
    }

    class PresetGenerator : public TestInItsOwnFolder<>
    {
    protected:
        void SetUp() override
        {
            // A fatal failure in the base SetUp only leaves that function; the macro stops this
            // one too, before folder is used.
            ASSERT_NO_FATAL_FAILURE (TestInItsOwnFolder::SetUp());
            source = folder.getChildFile ("presets.txt");
            // The output folders are named but not created, so a test can tell whether the tool
            // wrote anything.
            vst3 = folder.getChildFile ("VST3");
            lv2 = folder.getChildFile ("Presets.lv2");
        }

        /** Runs the generator; its exit code, with stderr in errors. */
        int generate (const juce::String& text, juce::String& errors)
        {
            source.replaceWithText (text);
            juce::ChildProcess process;

            // The array passes each path as one argument, spaces included. Only stderr is
            // captured, and -1 marks a tool that did not start, apart from the 0 and 1 the tests
            // expect of it.
            if (! process.start (juce::StringArray{QM_TEST_BINARY_DIR "/tools/qm_presets",
                                                   source.getFullPathName(),
                                                   vst3.getFullPathName(),
                                                   lv2.getFullPathName()},
                                 juce::ChildProcess::wantStdErr))
                return -1;

            // Reads until the tool closes its output and only then waits: a full pipe could
            // otherwise block the tool.
            errors = process.readAllProcessOutput();
            process.waitForProcessToFinish (60000);
            return (int) process.getExitCode();
        }

        juce::File source, vst3, lv2;
    };
} // namespace

TEST_F (PresetGenerator, WritesTheProcessorsOwnStateIntoBothFormats)
{
    juce::String errors;
    ASSERT_EQ (generate (kSource, errors), 0) << errors;

    // Serves only to parse the source; the values go into a new processor for each preset below.
    BusCompProcessor reader;
    std::vector<FactoryPreset> presets;
    ASSERT_TRUE (FactoryPresets::parse (kSource, reader, presets).wasOk());
    ASSERT_EQ (presets.size(), 2u);

    const auto presetsTtl = lv2.getChildFile ("presets.ttl").loadFileAsString();
    const auto manifestTtl = lv2.getChildFile ("manifest.ttl").loadFileAsString();

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);

        // The state a processor holding the preset's values saves, made here apart from the tool.
        BusCompProcessor processor;
        preset.applyTo (processor);
        juce::MemoryBlock expected;
        processor.getStateInformation (expected);

        juce::MemoryBlock file;
        ASSERT_TRUE (vst3.getChildFile (preset.name + ".vstpreset").loadFileAsData (file));
        juce::String classId;
        const auto chunks = chunksOf (file, classId);
        ASSERT_EQ (chunks.size(), 2u);
        EXPECT_EQ (classId.length(), 32);
        EXPECT_EQ (chunks[0].id, "Comp");
        EXPECT_EQ (chunks[0].data, expected);
        EXPECT_EQ (chunks[1].id, "Info");

        const auto info = juce::parseXML (chunks[1].data.toString());
        ASSERT_NE (info, nullptr);
        juce::StringPairArray attributes;

        for (auto* attr : info->getChildWithTagNameIterator ("Attr"))
            attributes.set (attr->getStringAttribute ("id"), attr->getStringAttribute ("value"));

        EXPECT_EQ (attributes["MediaType"], "VstPreset");
        EXPECT_EQ (attributes["PlugInName"], "QM Bus Compressor");
        EXPECT_EQ (attributes["Name"], preset.name);

        // LV2: the same state in JUCE's text form, with the name and description as Turtle strings.
        const auto label = "rdfs:label \"" + preset.name + "\"";
        // The quotes belong to the search, so the whole literal must match and not just part of a
        // longer one.
        EXPECT_TRUE (presetsTtl.contains ("\"" + expected.toBase64Encoding() + "\"")) << presetsTtl;
        EXPECT_TRUE (presetsTtl.contains (label)) << presetsTtl;
        EXPECT_TRUE (manifestTtl.contains (label)) << manifestTtl;
    }

    EXPECT_TRUE (presetsTtl.contains (R"(rdfs:comment "A \"quoted\" word, a back\\slash and 100 % mix." ;)"))
        << presetsTtl;
    // The name becomes the link's fragment in lower case, with the ampersand, the comma and the
    // blanks around them each time reduced to a single hyphen.
    EXPECT_TRUE (manifestTtl.contains ("<https://quillmoor.audio/plugins/qm-bus-compressor/presets#glue-punch-tight>"))
        << manifestTtl;
}

TEST_F (PresetGenerator, ReplacesTheFilesOfRenamedPresets)
{
    juce::String errors;
    ASSERT_EQ (generate (kSource, errors), 0) << errors;
    ASSERT_TRUE (vst3.getChildFile ("Second.vstpreset").existsAsFile());

    // A foreign file in the folder is no preset and stays.
    vst3.getChildFile ("notes.txt").replaceWithText ("mine");
    ASSERT_EQ (generate (kSource.replace ("[Second]", "[Renamed]"), errors), 0) << errors;

    juce::StringArray names;

    for (const auto& file : vst3.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());

    // Sorted with regard to case, so capitals come first and notes.txt ends the list.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({"Glue & Punch, Tight.vstpreset", "Renamed.vstpreset", "notes.txt"}));
    EXPECT_FALSE (lv2.getChildFile ("presets.ttl").loadFileAsString().contains ("Second"));
}

TEST_F (PresetGenerator, AFaultySourceStopsTheBuildWithItsLineAndWritesNothing)
{
    juce::String errors;
    // -50 dB lies below the lower limit of -40 dB. The first preset is valid, so the absent
    // folders show that the whole source is checked before anything is written.
    const auto status = generate (kSource.replace ("thr = -30 dB", "thr = -50 dB"), errors);

    EXPECT_EQ (status, 1);
    EXPECT_TRUE (errors.startsWith ("qm_presets: presets.txt: line 18: 'thr' = -50 dB is outside")) << errors;
    EXPECT_FALSE (vst3.exists());
    EXPECT_FALSE (lv2.exists());
}
