/*
 * Checks a compressor plug-in's processor through the calls a host makes: parameters, bus layouts,
 * fixed answers, metering and above all the saved state. State tests frame XML as a binary blob,
 * pass it to setStateInformation and read plain values back through the parameter tree, often
 * saving again to see that a second instance agrees. The starting values are picked so that a
 * restored, clamped or ignored value can be told from a default one. Two tests exercise the
 * framework's number and base64 readers directly, because the restore path depends on them. Tests
 * build their own processors and share only constants and helpers, so they can run in any order.
 */
#include "Parameters/ParameterModel.h"
#include "Processor/BusCompProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace ID = ParameterModel::ID;
using ParameterModel::rawValue;
using ParameterModel::setRawValue;

// The saved-project contract, written out: it must not read the parameter model it checks.
TEST (ProcessorParameters, TheTenParametersKeepTheirIdsOrderNamesAndRanges)
{
    struct Case
    {
        const char* id;
        const char* name;
        // Choice rows fill the four range columns with zeros, which are never compared; only float
        // rows use them.
        float start, end, interval, skew, defaultValue; // choices: the default index
        const char* label;
        // An empty list marks a float parameter and selects the branch taken in the loop below.
        std::vector<const char*> choices;
    };

    const Case cases[] = {
        {"bypass", "Bypass", 0, 0, 0, 0, 0.0f, "", {"Active", "Bypass"}},
        {"thr", "Threshold", -40.0f, 0.0f, 0.1f, 2.0f, 0.0f, "dB", {}},
        {"ratio", "Ratio", 0, 0, 0, 0, 1.0f, "", {"2:1", "4:1", "10:1"}},
        {"att", "Attack", 0.1f, 30.0f, 0.1f, 0.4f, 10.0f, "ms", {}},
        {"rel", "Release", 0.1f, 1.2f, 0.01f, 0.6f, 0.3f, "s", {}},
        {"auto", "Auto Release", 0, 0, 0, 0, 1.0f, "", {"Off", "On"}},
        {"schpf", "SC HPF", 20.0f, 200.0f, 1.0f, 0.5f, 20.0f, "Hz", {}},
        {"makeup", "Makeup", 0.0f, 20.0f, 0.1f, 1.0f, 0.0f, "dB", {}},
        {"mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f, "%", {}},
        {"mode", "Mode", 0, 0, 0, 0, 0.0f, "", {"Classic", "Selective", "Vari-Mu"}},
    };

    BusCompProcessor p;
    const auto& params = p.getParameters();
    // Has to stop the test on a mismatch: the loop indexes the table by parameter position, so an
    // extra parameter would read past its end.
    ASSERT_EQ (params.size(), (int) std::size (cases));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (testing::Message() << "index " << i << ", " << c.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (c.id));
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), juce::String (c.name));
        EXPECT_EQ (ranged->getLabel(), juce::String (c.label));
        // The raw value is in plain units, or the index for a choice, so one column serves both
        // kinds: "ratio" expects 1.0, which is "4:1".
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue (c.id)->load(), c.defaultValue);

        if (c.choices.empty())
        {
            auto* param = dynamic_cast<juce::AudioParameterFloat*> (ranged);
            ASSERT_NE (param, nullptr);

            const auto& range = param->getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, c.start);
            EXPECT_FLOAT_EQ (range.end, c.end);
            EXPECT_FLOAT_EQ (range.interval, c.interval);
            EXPECT_FLOAT_EQ (range.skew, c.skew);
            EXPECT_FALSE (range.symmetricSkew);
            // getDefaultValue is normalised to 0..1, so it is converted back to plain units before
            // comparing. This checks the declared default, while the raw value above is the one a
            // new instance starts with.
            EXPECT_FLOAT_EQ (param->convertFrom0to1 (ranged->getDefaultValue()), c.defaultValue);
            continue;
        }

        auto* param = dynamic_cast<juce::AudioParameterChoice*> (ranged);
        ASSERT_NE (param, nullptr);
        ASSERT_EQ (param->choices.size(), (int) c.choices.size());

        for (size_t k = 0; k < c.choices.size(); ++k)
        {
            EXPECT_EQ (param->choices[(int) k], juce::String (c.choices[k]));
            // getText takes a normalised value, so the index is converted first: with three
            // choices, index 1 becomes 0.5 and must print the second name.
            EXPECT_EQ (ranged->getText (param->convertTo0to1 ((float) k), 100), juce::String (c.choices[k]));
        }

        EXPECT_EQ (param->getIndex(), (int) c.defaultValue);
    }
}

TEST (ProcessorParameters, FloatTextsFollowTheInterval)
{
    BusCompProcessor p;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // The number of decimals comes from the interval: 0.1 gives one, 0.01 gives two and 1 gives
    // none. Release at 0.3 must therefore keep its trailing zero as "0.30".
    const Case cases[] = {
        {ID::threshold, -12.34f, "-12.3"},
        {ID::release, 0.3f, "0.30"},
        {ID::scHpf, 87.0f, "87"},
        {ID::mix, 55.55f, "55.6"},
    };

    for (const auto& c : cases)
    {
        // The value takes the same route as in a host: plain to normalised, then normalised to
        // text, so rounding in either step shows up here.
        auto* param = p.apvts.getParameter (c.id);
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 100), juce::String (c.text)) << c.id;
    }
}

// A host's generic view hands typed text to getValueForText and sets what comes back. The
// framework read "nan" as a NaN, which no range clamps, so the parameter itself became NaN.
TEST (ProcessorParameters, TypedTextNeverGivesAValueOutsideTheRange)
{
    BusCompProcessor p;

    for (const auto& model : ParameterModel::parameters)
    {
        auto* parameter = p.apvts.getParameter (model.id);

        // The list mixes spellings of NaN, infinities, a number too large for a float, a word and
        // an empty text. Choices go through it too, so text that matches no choice must still give
        // a usable value.
        for (const auto* text : {"nan", "NaN", "-nan", "nan dB", "inf", "-inf", "1e40", "abc", ""})
        {
            SCOPED_TRACE (std::string (model.id) + " \"" + text + "\"");
            const auto value = parameter->getValueForText (text);
            ASSERT_TRUE (std::isfinite (value));
            EXPECT_GE (value, 0.0f);
            EXPECT_LE (value, 1.0f);

            // The returned value is also applied, since a normalised value in 0..1 must still land
            // inside the plain range. For a choice, the model's start and end have to bound the
            // index.
            parameter->setValueNotifyingHost (value);
            const auto raw = rawValue (p.apvts, model.id);
            EXPECT_TRUE (std::isfinite (raw) && raw >= model.start && raw <= model.end) << raw;
        }
    }
}

// The framework counted a written exponent in an int, so a long one overflowed it and text
// meaning an infinity read as 0 or 1: typed into a host's view, it set the parameter to that.
TEST (ProcessorParameters, TypedLongExponentsReachTheEndsOfTheRange)
{
    BusCompProcessor p;

    for (const auto& model : ParameterModel::parameters)
    {
        if (model.isChoice)
            continue;

        auto* parameter = p.apvts.getParameter (model.id);

        // The expected side is a short text with the same meaning, so no range ends are repeated
        // here. 4294967296 is 2^32, which wraps to 0 in 32 bits: "1e4294967296" would then read as
        // 1 rather than as an infinity. Likewise "5e-4294967297" would wrap to an exponent of -1
        // and read as 0.5 instead of 0.
        const struct
        {
            const char* text;
            const char* sameAs;
        } cases[] = {
            {"1e4294967296", "1e400"},
            {"21e4040034040", "1e400"},
            {"-1e4294967296", "-1e400"},
            {"5e-4294967297", "0"},
        };

        for (const auto& c : cases)
            EXPECT_EQ (parameter->getValueForText (c.text), parameter->getValueForText (c.sameAs))
                << model.id << " \"" << c.text << "\"";
    }
}

// What the framework's number reader (behind every getDoubleValue and getFloatValue) gives for
// exponents and integer parts longer than a double reaches.
TEST (FrameworkText, LongExponentsAndLongNumbersReadAsTheirValue)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const auto thousandZeros = juce::String::repeatedString ("0", 1000);

    // Exponents sit at and beyond the 32-bit limits: 2147483648 is 2^31, one more than a signed
    // int holds. The row with a thousand zeros and "e-1000" must give 1, so the digits may not be
    // turned into an infinity before the exponent is applied. The last two rows guard ordinary
    // numbers.
    const struct
    {
        juce::String text;
        double expected;
    } cases[] = {
        {"21e4040034040", inf},
        {"1e4294967296", inf},
        {"5e2147483648", inf},
        {"-1e4294967297", -inf},
        {"1e-4294967296", 0.0},
        {"1e99999999999999999999999999", inf},
        {"1e-99999999999999999999999999", 0.0},
        {"1" + thousandZeros, inf},
        {"-1" + thousandZeros, -inf},
        {"1" + thousandZeros + "e-1000", 1.0},
        {"12.5e1", 125.0},
        {"-2.5e-3", -0.0025},
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.text.getDoubleValue(), c.expected) << c.text.substring (0, 40);
}

// The framework sized a block by the length written before a base64 text's dot, whatever the
// text held: a damaged state (an LV2 session's property, a "base64:" attribute in a saved state)
// made it allocate gigabytes, or throw on a negative length. A length past the text now gives
// what the text holds, as a damaged LV2 preset whose data is all there still restores.
TEST (FrameworkText, Base64LengthIsCutToWhatItsTextHolds)
{
    juce::MemoryBlock original;
    // Appends the first byte of i, which is its low byte on a little-endian machine, so the block
    // holds 0 to 99. Differing bytes make a shifted or lost one visible.
    for (int i = 0; i < 100; ++i)
        original.append (&i, 1);

    const auto encoded = original.toBase64Encoding();
    const auto data = encoded.fromFirstOccurrenceOf (".", false, false);

    const struct
    {
        juce::String text;
        bool accepted;
        // For a refused text this is 7, the size the block has before the call; no accepted row
        // expects 7, so the two outcomes can't be confused.
        size_t size;
    } cases[] = {
        {encoded, true, original.getSize()},
        {"0.", true, 0},
        {"3.AAAA", true, 3},
        {"3.A", true, 0},
        {"100000000.AAAA", true, 3},
        {"-1.AAAA", false, 7},
        {"4294967295.AAAA", false, 7},
        {"404333333333333333333.VMjLgrX", false, 7},
        {"no dot", false, 7},
    };

    for (const auto& c : cases)
    {
        juce::MemoryBlock block (7, true);
        EXPECT_EQ (block.fromBase64Encoding (c.text), c.accepted) << c.text;
        EXPECT_EQ (block.getSize(), c.size) << c.text;
    }

    // Both texts must decode to the same content, not just the same size. 100 bytes need 134
    // characters, whose 804 bits hold exactly 100 whole bytes, so cutting the false length adds no
    // stray byte at the end.
    for (const auto& text : {encoded, "100000000." + data})
    {
        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (text));
        EXPECT_EQ (decoded, original) << text.substring (0, 20);
    }
}

TEST (ProcessorBuses, DefaultBusesAreStereoInputAndOutput)
{
    BusCompProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
}

TEST (ProcessorBuses, OnlyEqualMonoOrStereoLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // Matching input and output is not enough: equal LCR, quadraphonic, 5.1 and disabled pairs are
    // refused as well.
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::disabled(), Set::disabled(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };

    BusCompProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // A layout with no input bus at all differs from one whose input bus is disabled, and the
    // check must cope with the empty list.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noInput));

    // The checks above only ask; this one applies a layout, and the channel count shows that the
    // processor really switched from its stereo default.
    EXPECT_TRUE (p.setBusesLayout ({{Set::mono()}, {Set::mono()}}));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
}

TEST (ProcessorIdentity, FixedAnswers)
{
    BusCompProcessor p;
    // Latency and tail are read after preparing, when a processor has had its chance to report
    // them.
    p.prepareToPlay (44100.0, 512);

    EXPECT_EQ (p.getName(), juce::String ("QM Bus Compressor"));
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    // Index 3 is beyond the single program. Selecting it and renaming program 0 must both leave
    // the answers as they were.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (p.getProgramName (0).isEmpty());

    // The bypass parameter is an ordinary one, not the host's bypass.
    EXPECT_EQ (p.getBypassParameter(), nullptr);
}

TEST (ProcessorIdentity, PublishedMetersStartAtZero)
{
    BusCompProcessor p;
    EXPECT_EQ (p.gainReductionDb.load(), 0.0f);
    for (auto& band : p.bandGainReductionDb)
        EXPECT_EQ (band.load(), 0.0f);

    // Compares addresses, not values: these members must point at the very atomics the tree
    // updates, or code reading them would miss later parameter changes.
    EXPECT_EQ (p.thresholdParam, p.apvts.getRawParameterValue (ID::threshold));
    EXPECT_EQ (p.modeParam, p.apvts.getRawParameterValue (ID::mode));
    EXPECT_EQ (p.bypassParam, p.apvts.getRawParameterValue (ID::bypass));
    EXPECT_EQ (p.autoReleaseParam, p.apvts.getRawParameterValue (ID::autoRelease));
}

//==============================================================================
namespace
{
    juce::MemoryBlock saveState (BusCompProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Gives the ten parameters values that differ from their defaults, such as -23.4 against 0 for
    // the threshold. A restore that resets or skips one of them is then visible.
    void setNonDefaults (BusCompProcessor& p)
    {
        setRawValue (p.apvts, ID::bypass, 1.0f);
        setRawValue (p.apvts, ID::threshold, -23.4f);
        setRawValue (p.apvts, ID::ratio, 2.0f);
        setRawValue (p.apvts, ID::attack, 3.5f);
        setRawValue (p.apvts, ID::release, 0.85f);
        setRawValue (p.apvts, ID::autoRelease, 0.0f);
        setRawValue (p.apvts, ID::scHpf, 120.0f);
        setRawValue (p.apvts, ID::makeup, 4.5f);
        setRawValue (p.apvts, ID::mix, 62.5f);
        setRawValue (p.apvts, ID::mode, 2.0f);
    }

    // Collects plain values in the processor's parameter order, so two results can be compared
    // index by index, even between instances.
    std::vector<float> allRawValues (BusCompProcessor& p)
    {
        std::vector<float> values;
        // The cast is needed because the base parameter type has no ID. The pointer from toRawUTF8
        // belongs to a temporary string that lives until the end of the push_back statement, so it
        // must not be kept.
        for (auto* param : p.getParameters())
            values.push_back (
                rawValue (p.apvts, dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID().toRawUTF8()));
        return values;
    }

    // Frames text as the processor saves it: four marker bytes, a four-byte length, the text and a
    // zero byte, nine bytes more than the text itself. The length is passed separately so that
    // tests can state a false one. Callers give it with or without the closing zero, and both must
    // load.
    juce::MemoryBlock blobWithXml (const juce::String& xml, int lengthField)
    {
        juce::MemoryOutputStream out;
        // writeInt stores the low byte first, so the blob begins with 0x56 0x43 0x32 0x21, which
        // reads as "VC2!".
        out.writeInt (0x21324356);
        out.writeInt (lengthField);
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    const juce::String validXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QMBusComp><PARAM id=\"" +
                                  juce::String (ID::threshold) + "\" value=\"-30.0\"/></QMBusComp>";

    /** Restores a state holding these elements, as a host hands it over. */
    void restoreElements (BusCompProcessor& p, const juce::String& elements)
    {
        const auto xml = "<QMBusComp>" + elements + "</QMBusComp>";
        // The added 1 counts the closing zero that blobWithXml writes.
        const auto blob = blobWithXml (xml, (int) xml.getNumBytesAsUTF8() + 1);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    /** What p saves restores the same values in another instance. */
    void expectSavedStateRestoresTheSame (BusCompProcessor& p)
    {
        // The new instance starts from defaults, so a parameter left out of the saved state shows
        // up unless its value happens to be the default. The comparison is exact, with no
        // tolerance.
        BusCompProcessor other;
        const auto saved = saveState (p);
        other.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (allRawValues (other), allRawValues (p));
    }
} // namespace

TEST (ProcessorState, BlobHasTheBinaryXmlLayout)
{
    BusCompProcessor p;
    auto blob = saveState (p);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());

    // Guards the code below: the header is read by index, and the unsigned size minus 9 would wrap
    // around for a smaller blob.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);

    // Puts the length together from its bytes, low byte first, so the check does not depend on the
    // byte order of the machine running it.
    const auto length =
        (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The 9 is 8 header bytes plus the closing zero, so a saved length excludes that zero.
    EXPECT_EQ (length, blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<QMBusComp>"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("QMBusComp"));
    // All ten are present although nothing has been changed since construction, so parameters
    // still at their defaults are saved too.
    EXPECT_EQ (xml->getNumChildElements(), 10);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), juce::String ("PARAM"));
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }
    EXPECT_EQ (xml->getChildByAttribute ("id", ID::threshold)->getDoubleAttribute ("value"), 0.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", ID::ratio)->getDoubleAttribute ("value"), 1.0);
}

TEST (ProcessorState, SavingReplacesWhatTheBlockHeld)
{
    BusCompProcessor p;
    // Starts larger than a saved state, so leftovers past the new data would make the two blocks
    // differ.
    juce::MemoryBlock block (100000, true);
    p.getStateInformation (block);
    EXPECT_EQ (block, saveState (p));
}

TEST (ProcessorState, PlainHostReadsTheBlob)
{
    BusCompProcessor p;
    setNonDefaults (p);
    auto blob = saveState (p);

    // Reads with the framework's own static function, so the blob stays usable for code that knows
    // only the standard layout.
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("QMBusComp"));
    // The tolerance is for -23.4, which a float cannot hold exactly. The mode is a small whole
    // number and is compared exactly.
    EXPECT_NEAR (xml->getChildByAttribute ("id", ID::threshold)->getDoubleAttribute ("value"), -23.4, 1e-4);
    EXPECT_EQ (xml->getChildByAttribute ("id", ID::mode)->getDoubleAttribute ("value"), 2.0);
}

TEST (ProcessorState, SaveChangeRestoreBringsBackAllTen)
{
    BusCompProcessor p;
    setNonDefaults (p);
    const auto saved = allRawValues (p);
    auto blob = saveState (p);

    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (dynamic_cast<juce::RangedAudioParameter*> (param)->getDefaultValue());
    // Makes sure the reset took effect; otherwise the restore below could pass without doing
    // anything.
    ASSERT_NE (allRawValues (p), saved);

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto restored = allRawValues (p);
    ASSERT_EQ (restored.size(), saved.size());
    // Allows a few units of float rounding, since the values have been through text. The second
    // instance further down must match exactly, as it reads the same text in the same way.
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_FLOAT_EQ (restored[i], saved[i]) << "parameter " << i;

    // A second instance restores the same values from the same blob.
    BusCompProcessor other;
    other.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (allRawValues (other), restored);
}

TEST (ProcessorState, RootDifferingOnlyInCaseIsAccepted)
{
    BusCompProcessor p;
    // The root is all lower case. The text is 54 bytes, or 55 with its zero, so the stated 60 also
    // runs past the data and has to be cut.
    auto blob =
        blobWithXml ("<qmbuscomp><PARAM id=\"" + juce::String (ID::threshold) + "\" value=\"-30.0\"/></qmbuscomp>", 60);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), -30.0f);
}

TEST (ProcessorState, LengthPastTheEndIsCutToTheData)
{
    BusCompProcessor p;
    auto blob = blobWithXml (validXml, 100000);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), -30.0f);
}

// A processing instruction before an element's text made the framework's XML parser loop for
// ever, so a damaged project froze the host while loading. The restore runs in a child process
// with an alarm, so the old fault fails here in seconds instead of hanging the suite.
TEST (ProcessorState, ProcessingInstructionInsideTheStateDoesNotHang)
{
    // In this style the child starts the test program afresh instead of going on from a fork, so
    // it doesn't inherit the state of threads running in the parent.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    for (const auto* xml : {"<QMBusComp><?pi?>text<PARAM id=\"thr\" value=\"-30.0\"/></QMBusComp>",
                            "<QMBusComp><PARAM id=\"thr\" value=\"-30.0\"/><?xml version=\"1.0\"?>0</QMBusComp>",
                            "<QMBusComp><PARAM id=\"thr\" value=\"-30.0\"/>x<?unterminated</QMBusComp>"})
    {
        SCOPED_TRACE (xml);
        const auto blob = blobWithXml (xml, (int) std::strlen (xml) + 1);
        // The unterminated case has a complete PARAM before the break, so it shows that the part
        // already read is not applied: the threshold must stay at its default 0.
        const auto completes = std::strstr (xml, "unterminated") == nullptr;

        // Only exit code 0 passes. If the restore doesn't return, the alarm's signal ends the
        // child after 10 seconds, which is not a normal exit. _Exit leaves at once, without
        // running destructors, so only the restore is judged.
        EXPECT_EXIT (
            {
                alarm (10);
                BusCompProcessor p;
                p.setStateInformation (blob.getData(), (int) blob.getSize());
                // A whole state restores; a cut one changes nothing, as any malformed blob.
                std::_Exit (rawValue (p.apvts, ID::threshold) == (completes ? -30.0f : 0.0f) ? 0 : 1);
            },
            ::testing::ExitedWithCode (0),
            "");
    }
}

// A state that names only some parameters leaves the others where they are, and the state saved
// next names all ten: the framework left them out until they changed, so a project saved right
// after loading an older one lost them in another instance.
TEST (ProcessorState, ParametersMissingFromAStateKeepTheirValuesAndAreSavedAgain)
{
    BusCompProcessor p;
    // Bypass at 1 and mix at 40 differ from their defaults of 0 and 100, so a restore that reset
    // missing parameters would be caught.
    setRawValue (p.apvts, ID::bypass, 1.0f);
    setRawValue (p.apvts, ID::mix, 40.0f);

    const auto blob =
        blobWithXml ("<QMBusComp><PARAM id=\"" + juce::String (ID::threshold) + "\" value=\"-30.0\"/></QMBusComp>", 60);
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), -30.0f);
    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::bypass), 1.0f);
    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::mix), 40.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    BusCompProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto* id : ParameterModel::ids)
        EXPECT_FLOAT_EQ (rawValue (other.apvts, id), rawValue (p.apvts, id)) << id;
}

// XML allows an attribute once per element; the framework's parser keeps every copy, its tree
// reads the first and saves the last, and it reads "base64:value" as a second value. The checks
// on a restored value read the first, so the repeat or respelling went past them and the state
// saved next restored differently.
TEST (ProcessorState, RepeatedAttributesAreReadOnceAndSavedAsRead)
{
    // More attributes than any saved parameter has: the repeats are still dropped.
    const auto manyRepeats = "<PARAM id=\"thr\" value=\"-30\"" + juce::String::repeatedString (" value=\"-20\"", 40) +
                             juce::String::repeatedString (" id=\"mix\"", 40) + "/>";

    struct Case
    {
        juce::String parameters;
        // Expected plain values; -12 and 40 are what the loop sets beforehand, so they mean "left
        // alone".
        float threshold, mix;
    };
    // The first copy decides even when it is unusable: "nan" followed by "-30" leaves the
    // threshold at -12. With two ids the first one names the target, so 70 goes to mix. A
    // "base64:value" on its own is no value, and next to a plain one it is passed over.
    const Case cases[] = {
        {manyRepeats, -30.0f, 40.0f},
        {"<PARAM id=\"thr\" value=\"-30\" value=\"-20\"/>", -30.0f, 40.0f},
        {"<PARAM id=\"thr\" value=\"-30\" value=\"nan\"/>", -30.0f, 40.0f},
        {"<PARAM id=\"thr\" value=\"nan\" value=\"-30\"/>", -12.0f, 40.0f},
        {"<PARAM id=\"thr\" value=\"-30\" value=\"1e99999999999\"/>", -30.0f, 40.0f},
        {"<PARAM id=\"mix\" id=\"thr\" value=\"70\"/>", -12.0f, 70.0f},
        {"<PARAM id=\"thr\" base64:value=\"4.AAAAAA\"/>", -12.0f, 40.0f},
        {"<PARAM id=\"thr\" base64:value=\"4.AAAAAA\" value=\"-30\"/>", -30.0f, 40.0f},
        {"<PARAM base64:id=\"3.bWl4\" id=\"thr\" value=\"-30\"/>", -30.0f, 40.0f},
    };

    for (const auto& c : cases)
    {
        // Shortened because the first row repeats attributes 80 times.
        SCOPED_TRACE (c.parameters.substring (0, 80));
        BusCompProcessor p;
        setRawValue (p.apvts, ID::threshold, -12.0f);
        setRawValue (p.apvts, ID::mix, 40.0f);

        restoreElements (p, c.parameters);
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), c.threshold);
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::mix), c.mix);
        // The other half of the rule: what was read here must also be what another instance reads
        // from the next save.
        expectSavedStateRestoresTheSame (p);
    }
}

// The framework takes every element directly inside the state as a parameter's, by its id,
// whatever its tag, and the last one naming a parameter wins; the checks on a restored value
// read only PARAM elements, so another tag carried a NaN past them. Parameters are saved as
// PARAM elements, so only those are read.
TEST (ProcessorState, OnlyParamElementsSetParameters)
{
    struct Case
    {
        const char* parameters;
        float threshold;
    };
    // The tag has to match in case as well, so "param" is passed over, although the root element
    // is accepted in another case. Position doesn't matter: a foreign tag neither overrides an
    // earlier PARAM nor blocks a later one.
    const Case cases[] = {
        {"<PARAM id=\"thr\" value=\"-30\"/><X id=\"thr\" value=\"nan\"/>", -30.0f},
        {"<PARAM id=\"thr\" value=\"-30\"/><param id=\"thr\" value=\"-20\"/>", -30.0f},
        {"<X id=\"thr\" value=\"nan\"/>", -12.0f},
        {"<X id=\"thr\" value=\"-30\"/>", -12.0f},
        {"<X id=\"thr\" value=\"-30\"/><PARAM id=\"thr\" value=\"-20\"/>", -20.0f},
        {"<X id=\"other\" value=\"nan\"/><PARAM id=\"thr\" value=\"-20\"/>", -20.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameters);
        BusCompProcessor p;
        setRawValue (p.apvts, ID::threshold, -12.0f);

        restoreElements (p, c.parameters);
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), c.threshold);
        expectSavedStateRestoresTheSame (p);
    }
}

// A "base64:" attribute anywhere in a state is decoded by the framework as it builds its tree;
// one whose length is beyond its text made it allocate that much, or throw on a negative one.
TEST (ProcessorState, Base64AttributeClaimingMoreThanItHoldsIsSurvived)
{
    // A negative length, one too large for an int and one that fits but far exceeds the three
    // bytes that "AAAA" holds.
    for (const auto* length : {"-1", "4294967295", "20000000"})
    {
        SCOPED_TRACE (length);
        BusCompProcessor p;
        const auto xml = juce::String ("<QMBusComp extra=\"1\" base64:note=\"") + length +
                         ".AAAA\"><PARAM id=\"thr\" value=\"-30\"/></QMBusComp>";
        const auto blob = blobWithXml (xml, (int) xml.getNumBytesAsUTF8() + 1);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // The damaged attribute must not cost the rest of the state, so the threshold is still
        // restored.
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), -30.0f);
        // Keeps a claimed 20000000 bytes from being carried into the next saved project.
        EXPECT_LT (saveState (p).getSize(), 10000u);
    }
}

// A hexadecimal character reference cut off by the end of the text made the framework's XML
// parser step over the text's terminating zero and read on past the buffer (seen by the address
// sanitizer; otherwise it reads whatever lies beyond). A cut state changes nothing.
TEST (ProcessorState, CharacterReferenceCutOffAtTheEndIsNotReadPast)
{
    for (const auto* xml : {"<QMBusComp>&#x",
                            "<QMBusComp><PARAM id=\"thr\" value=\"-30\"/>&#x2",
                            "<QMBusComp><PARAM id=\"thr\" value=\"-30&#x",
                            "<QMBusComp><PARAM id=\"thr\" value=\"&#x2d;30\"/>&#X"})
    {
        SCOPED_TRACE (xml);
        BusCompProcessor p;
        setNonDefaults (p);
        const auto before = allRawValues (p);

        // The text's own length, without the zero the framing usually ends with.
        const auto length = (int) std::strlen (xml);
        // Framed by hand because blobWithXml would add a zero byte. Here the data ends right after
        // the cut reference, so nothing in it stops a reader that goes too far.
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (length);
        out.write (xml, (size_t) length);
        p.setStateInformation (out.getData(), (int) out.getDataSize());
        EXPECT_EQ (allRawValues (p), before);
    }
}

TEST (ProcessorState, MalformedBlobsChangeNothing)
{
    // A blob that would load. The marker and 8-byte cases are made from it, so each is wrong in
    // one respect only.
    auto good = blobWithXml (validXml, (int) validXml.getNumBytesAsUTF8());

    auto reversedMagic = good;
    std::reverse (static_cast<char*> (reversedMagic.getData()), static_cast<char*> (reversedMagic.getData()) + 4);

    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    struct Case
    {
        const char* what;
        juce::MemoryBlock blob;
    };
    // The 8-byte case has a full header but no text. The zero and negative lengths stand before
    // valid XML, so it is the length that must be refused. The foreign root states its true 58
    // bytes and is refused by its name alone.
    std::vector<Case> cases = {
        {"empty", {}},
        {"exactly 8 bytes", juce::MemoryBlock (good.getData(), 8)},
        {"reversed magic", reversedMagic},
        {"wrong magic", wrongMagic},
        {"zero length", blobWithXml (validXml, 0)},
        {"negative length", blobWithXml (validXml, -5)},
        {"not XML", blobWithXml ("this is not xml at all", 22)},
        {"foreign root",
         blobWithXml ("<OtherPlugin><PARAM id=\"" + juce::String (ID::threshold) + "\" value=\"-30.0\"/></OtherPlugin>",
                      58)},
        {"truncated XML", blobWithXml ("<QMBusComp><PARAM id=\"" + juce::String (ID::threshold) + "\" val", 31)},
    };

    for (const auto& c : cases)
    {
        // A new instance for each case, so a change caused by one blob can't affect the next.
        BusCompProcessor p;
        setNonDefaults (p);
        const auto before = allRawValues (p);
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (allRawValues (p), before) << c.what;
    }

    BusCompProcessor p;
    // A null pointer with size 0 must be harmless; the threshold stays at its default.
    p.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), 0.0f);
}

TEST (ProcessorState, FuzzedBlobsNeverCrashOrLeaveNonFiniteValues)
{
    // The seed comes from the clock, so runs differ. The trace prints it on failure, and putting
    // that number here repeats the run.
    const auto seed = (juce::int64) juce::Time::currentTimeMillis();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    juce::Random random (seed);

    BusCompProcessor source;
    setNonDefaults (source);
    const auto good = saveState (source);

    // One instance takes the whole series, so values left by one blob are the starting point for
    // the next.
    BusCompProcessor p;
    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        juce::MemoryBlock blob;
        // One blob in three is random bytes, 1000 of the 3000; the others are damaged copies of a
        // real state, which get much further into the reader.
        if (iteration % 3 == 0)
        {
            blob.setSize ((size_t) random.nextInt (300));
            random.fillBitsRandomly (blob.getData(), blob.getSize());
            // About half of the random blobs that are long enough get the right marker, so they
            // aren't all turned away at the first check.
            if (blob.getSize() >= 4 && random.nextBool())
                blob.copyFrom ("VC2!", 0, 4);
        }
        else
        {
            blob = good;
            auto* bytes = static_cast<char*> (blob.getData());
            // One to eight writes, which may hit the same byte twice or put back the value it had.
            const int mutations = 1 + random.nextInt (8);
            for (int m = 0; m < mutations; ++m)
                bytes[random.nextInt ((int) blob.getSize())] = (char) random.nextInt (256);
            // One damaged copy in four is also cut. nextInt excludes its upper bound, so the added
            // 1 lets the length range from 0 to the full size.
            if (random.nextInt (4) == 0)
                blob.setSize ((size_t) random.nextInt ((int) blob.getSize() + 1));
        }

        p.setStateInformation (blob.getData(), (int) blob.getSize());

        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            const auto value = rawValue (p.apvts, ranged->getParameterID().toRawUTF8());
            // Finiteness is checked first so that a NaN is reported as such and not as a range
            // error. The asserts stop at the first bad iteration, which the message names.
            ASSERT_TRUE (std::isfinite (value)) << ranged->getParameterID() << " iteration " << iteration;
            ASSERT_GE (value, ranged->getNormalisableRange().start) << ranged->getParameterID();
            ASSERT_LE (value, ranged->getNormalisableRange().end) << ranged->getParameterID();
        }
    }
}

TEST (ProcessorState, ValuesOutsideTheRangeAreClampedAndNonFiniteOnesIgnored)
{
    struct Case
    {
        const char* value;
        float expectedThreshold;
    };
    // Finite numbers are clamped: -500 becomes -40 and 25 becomes 0. Infinities are ignored rather
    // than clamped, and so is "1e999", which is too large for a double. "level" is not read as 0,
    // and spaces around a number are allowed.
    const Case cases[] = {
        {"-30.0", -30.0f},
        {"-500", -40.0f},
        {"25", 0.0f},
        {"nan", -12.0f},
        {"inf", -12.0f},
        {"-inf", -12.0f},
        {"1e999", -12.0f},
        {"1e99999999999", -12.0f},
        {"level", -12.0f},
        {"  -31.5 ", -31.5f},
    };

    for (const auto& c : cases)
    {
        BusCompProcessor p;
        // -12 is neither the default nor an end of the range, so an ignored value can be told from
        // a reset or a clamped one.
        setRawValue (p.apvts, ID::threshold, -12.0f);
        const juce::String xml = juce::String ("<QMBusComp><PARAM id=\"") + ID::threshold + "\" value=\"" + c.value +
                                 "\"/><PARAM id=\"" + ID::mix + "\" value=\"40\"/></QMBusComp>";
        auto blob = blobWithXml (xml, (int) xml.getNumBytesAsUTF8());
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::threshold), c.expectedThreshold) << c.value;
        // Mix follows the threshold in the same state and must arrive whatever came before it: one
        // bad value does not discard the rest.
        EXPECT_FLOAT_EQ (rawValue (p.apvts, ID::mix), 40.0f) << c.value;
    }
}

TEST (ProcessorIdentity, HostExtensionReportsReductionUnlessBypassed)
{
    BusCompProcessor p;
    // The extension is found by casting the object the processor gives for VST3, so that object
    // must also implement the gain reduction interface.
    auto* info = dynamic_cast<qm::GainReductionInfo*> (p.getVST3ClientExtensions());
    ASSERT_NE (info, nullptr);

    p.gainReductionDb.store (3.2f);
    // The meter holds a positive amount and the host gets it negated. The expected value starts
    // from the float 3.2f, because widening it to double does not give exactly 3.2.
    EXPECT_DOUBLE_EQ (info->getGainReductionValueInDb(), -(double) 3.2f);

    setRawValue (p.apvts, ID::bypass, 1.0f);
    // The meter still holds 3.2 here, so the zero comes from the bypass parameter and not from the
    // stored value.
    EXPECT_EQ (info->getGainReductionValueInDb(), 0.0);

    setRawValue (p.apvts, ID::bypass, 0.0f);
    // With bypass off again, a reduction as small as 0.05 dB is still reported as 0. The test
    // fixes only this point, not where the cut-off lies.
    p.gainReductionDb.store (0.05f);
    EXPECT_EQ (info->getGainReductionValueInDb(), 0.0);
}
