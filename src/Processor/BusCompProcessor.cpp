#include "BusCompProcessor.h"

#include "ScopedFlushToZero.h"
#include "qm/Utf8Text.h"

#include <charconv>
#include <optional>
#include <set>
#include <vector>

namespace
{
    constexpr auto kStateType = "QMBusComp";

    // The first four bytes of a saved state, "VC2!", as copyXmlToBinary writes them.
    constexpr juce::uint32 kStateMagic = 0x21324356;

    /** The number a saved value holds, whatever the locale; nothing when it is not a finite number. */
    std::optional<double> readFiniteNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();
        auto value = 0.0;
        const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);

        if (error != std::errc() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    /** The number a user typed into a host's view of a parameter, as the framework reads it, but
        never a NaN: the framework reads "nan" as one, and the range cannot clamp it. Text that is
        no number reads as 0, as in the framework; an infinity is clamped to the range's end. */
    float valueOfText (const juce::String& text)
    {
        const auto value = text.getFloatValue();
        return std::isnan (value) ? 0.0f : value;
    }

    /** Leaves a parameter's element each attribute once, the first, and no "base64:" spelling of
        its id or value.
        XML allows an attribute once, but the framework keeps every copy: the element's getters
        and the tree made from it read the first, the tree saved again keeps the last. It also
        reads "base64:value" as a second "value", a block of bytes that reads as the number 0.
        An element with more attributes than a saved parameter ever has keeps its id and value
        alone, so the work stays in proportion to the text (finding a repeat is quadratic). */
    void keepOneOfEachAttribute (juce::XmlElement& element)
    {
        constexpr int kMostAttributes = 16;
        const auto count = element.getNumAttributes();
        std::vector<std::pair<juce::String, juce::String>> kept;

        if (count > kMostAttributes)
        {
            for (const auto* name : {"id", "value"})
                if (element.hasAttribute (name))
                    kept.emplace_back (name, element.getStringAttribute (name));
        }
        else
        {
            std::set<juce::String> names;

            for (int i = 0; i < count; ++i)
            {
                const auto name = element.getAttributeName (i);
                const auto respelt = name == "base64:id" || name == "base64:value";

                if (! respelt && names.insert (name).second)
                    kept.emplace_back (name, element.getAttributeValue (i));
            }
        }

        if (kept.size() < (size_t) count)
        {
            element.removeAllAttributes();

            for (const auto& [name, value] : kept)
                element.setAttribute (name, value);
        }
    }

    /** The framework's parameter for one entry of the parameter model. */
    std::unique_ptr<juce::RangedAudioParameter> createParameter (const ParameterModel::Parameter& p)
    {
        const juce::ParameterID id{p.id, 1};

        if (p.isChoice)
        {
            juce::StringArray choices;
            for (int i = 0; i < p.numChoices; ++i)
                choices.add (p.choices[(size_t) i]);

            return std::make_unique<juce::AudioParameterChoice> (id, p.name, choices, (int) p.defaultValue);
        }

        return std::make_unique<juce::AudioParameterFloat> (
            id,
            p.name,
            juce::NormalisableRange<float> (p.start, p.end, p.interval, p.skew),
            p.defaultValue,
            juce::AudioParameterFloatAttributes().withLabel (p.unit).withValueFromStringFunction (&valueOfText));
    }
} // namespace

//==============================================================================
BusCompProcessor::BusCompProcessor() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, nullptr, kStateType, layout())
{
    namespace ID = ParameterModel::ID;
    thresholdParam = apvts.getRawParameterValue (ID::threshold);
    ratioParam = apvts.getRawParameterValue (ID::ratio);
    attackParam = apvts.getRawParameterValue (ID::attack);
    releaseParam = apvts.getRawParameterValue (ID::release);
    autoReleaseParam = apvts.getRawParameterValue (ID::autoRelease);
    scHpfParam = apvts.getRawParameterValue (ID::scHpf);
    makeupParam = apvts.getRawParameterValue (ID::makeup);
    mixParam = apvts.getRawParameterValue (ID::mix);
    bypassParam = apvts.getRawParameterValue (ID::bypass);
    modeParam = apvts.getRawParameterValue (ID::mode);

    gainReductionDb.store (0.0f);
    for (auto& band : bandGainReductionDb)
        band.store (0.0f);
}

BusCompProcessor::~BusCompProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout BusCompProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout params;

    for (const auto& p : ParameterModel::parameters)
        params.add (createParameter (p));

    return params;
}

//==============================================================================
const juce::String BusCompProcessor::getName() const { return "QM Bus Compressor"; }

void BusCompProcessor::prepareToPlay (double newSampleRate, int)
{
    prepareSignalPath (newSampleRate);
    setLatencySamples (0);
}

void BusCompProcessor::releaseResources() {}

// Hosts call this when they stop processing (a VST3 host's setProcessing (false), on a transport
// stop, say): the next start must not carry the envelopes of what played before.
void BusCompProcessor::reset() { prepareSignalPath (signalPath.getSampleRate()); }

void BusCompProcessor::prepareSignalPath (double newSampleRate) noexcept
{
    signalPath.prepare (newSampleRate, readParameters());
}

void BusCompProcessor::resetMulti() { signalPath.resetMulti(); }

ParameterSnapshot BusCompProcessor::readParameters() const noexcept
{
    RawParameters raw;
    raw.bypass = bypassParam->load();
    raw.threshold = thresholdParam->load();
    raw.ratio = ratioParam->load();
    raw.attack = attackParam->load();
    raw.release = releaseParam->load();
    raw.autoRelease = autoReleaseParam->load();
    raw.scHpf = scHpfParam->load();
    raw.makeup = makeupParam->load();
    raw.mix = mixParam->load();
    raw.mode = modeParam->load();
    return raw.snapshot();
}

void BusCompProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const ScopedFlushToZero flushToZero;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto params = readParameters();

    float* channels[CompressorSignalPath::kMaxChannels]{};
    const auto processed = juce::jmin (numChannels, CompressorSignalPath::kMaxChannels);

    for (int ch = 0; ch < processed; ++ch)
        channels[ch] = buffer.getWritePointer (ch);

    signalPath.process (channels, processed, numSamples, params);

    for (int channel = 2; channel < numChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Meter values stand alone, so the stores need no ordering; a sequentially consistent store
    // is a locked instruction on x86, which in small blocks cost as much as a few samples.
    gainReductionDb.store (signalPath.getBlockGainReduction(), std::memory_order_relaxed);

    const auto& bands = signalPath.getBandStage();
    for (int meter = 0; meter < SelectiveBandStage::kNumMeters; ++meter)
        bandGainReductionDb[meter].store (bands.getMeter (meter), std::memory_order_relaxed);
}

double BusCompProcessor::getTailLengthSeconds() const { return 0.0; }
bool BusCompProcessor::acceptsMidi() const { return false; }
bool BusCompProcessor::producesMidi() const { return false; }

// createEditor() is defined beside the compressor editor, in BusCompEditor.cpp.
bool BusCompProcessor::hasEditor() const { return true; }

int BusCompProcessor::getNumPrograms() { return 1; }
int BusCompProcessor::getCurrentProgram() { return 0; }
void BusCompProcessor::setCurrentProgram (int) {}
const juce::String BusCompProcessor::getProgramName (int) { return {}; }
void BusCompProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void BusCompProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void BusCompProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's XML parser steps over a multi-byte UTF-8 sequence by its lead byte without
    // looking for the end of the text, so a damaged lead byte near the end makes it read past
    // the buffer (the framework's own UTF-8 check lets such sequences through).
    // Text that is not valid UTF-8 was not written by us and is ignored like any other
    // malformed blob. The checks before it are getXmlFromBinary's own.
    if (sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (data) == kStateMagic)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto* text = static_cast<const char*> (data) + 8;

        if (length > 0 && ! qm::isWholeUtf8 (text, juce::jmin (sizeInBytes - 8, length)))
            return;
    }

    // getXmlFromBinary refuses short blobs, a wrong magic and a non-positive length, and cuts
    // a length past the end to the bytes present.
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return;

    // The framework takes every element directly inside the state as a parameter's, by its id,
    // whatever its tag, and the last one wins. A parameter is saved as a PARAM element and the
    // checks below read those, so another element naming a parameter is damage: it loses its
    // attributes and names nothing (emptied rather than removed, which is linear).
    for (auto* child : xml->getChildIterator())
        if (child->getTagName() != "PARAM" && apvts.getParameter (child->getStringAttribute ("id")) != nullptr)
            child->removeAllAttributes();

    // A damaged project must not hand the signal path a NaN or an infinity: a value that is not
    // a finite number keeps the parameter where it is. The values are read here rather than by
    // the framework, which reads "nan" as a number, and written back in the form it reads safely.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        // The checks and the framework must read the same attribute.
        keepOneOfEachAttribute (*param);

        if (const auto value = readFiniteNumber (param->getStringAttribute ("value")))
            param->setAttribute ("value", *value);
        else if (auto* raw = apvts.getRawParameterValue (param->getStringAttribute ("id")))
            param->setAttribute ("value", raw->load());
    }

    // A parameter the state does not name (a project saved before it existed) keeps its value
    // too, and says so in the state: the framework leaves such a parameter out of the next saved
    // state until it changes, so that state would not restore it in another instance.
    for (const auto* id : ParameterModel::ids)
    {
        const auto named = [&]
        {
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == id)
                    return true;

            return false;
        }();

        if (! named)
        {
            auto* param = xml->createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", apvts.getRawParameterValue (id)->load());
        }
    }

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::VST3ClientExtensions* BusCompProcessor::getVST3ClientExtensions() { return &grInfo; }

bool BusCompProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}
