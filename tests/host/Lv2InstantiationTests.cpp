// The built LV2 plug-in driven through lilv with the features and options real hosts pass, in the
// forms they pass them (Audacity 3.2's 8-byte block lengths typed atom:Int among them), and the
// parameter values it tells a host that shows them in a generic window.

#include "Lv2World.h"

#include <gtest/gtest.h>

#include "qm/ForeignHeaderWarnings.h"

// LV2's atom utilities also trip GCC's parentheses warning.
QM_BEGIN_FOREIGN_HEADERS
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
QM_END_FOREIGN_HEADERS

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
    using qmhost::Lv2World;

    /** The host's URI-to-number table. */
    class UridTable
    {
    public:
        LV2_URID map (const char* uri)
        {
            for (size_t i = 0; i < uris.size(); ++i)
                if (uris[i] == uri)
                    return (LV2_URID) (i + 1);

            uris.emplace_back (uri);
            return (LV2_URID) uris.size();
        }

        const char* unmap (LV2_URID urid) const
        {
            return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
        }

        LV2_URID_Map mapFeature{
            this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); }};
        LV2_URID_Unmap unmapFeature{
            this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridTable*> (h)->unmap (urid); }};

    private:
        std::vector<std::string> uris;
    };

    /** One option as a host lays it out: its value's bytes, its size and type as given. */
    struct OptionValue
    {
        const char* key;
        const char* type;
        std::vector<unsigned char> bytes;
    };

    template <typename T>
    OptionValue option (const char* key, const char* type, T value)
    {
        std::vector<unsigned char> bytes (sizeof (T));
        std::memcpy (bytes.data(), &value, sizeof (T));
        return {key, type, std::move (bytes)};
    }

    /** The options Audacity 3.2.4 passes: block lengths and sequence size kept in a size_t (8
        bytes) but typed atom:Int, the update and sample rates as 4-byte floats. */
    std::vector<OptionValue> audacityOptions (size_t blockLength, float sampleRate)
    {
        return {option (LV2_BUF_SIZE__minBlockLength, LV2_ATOM__Int, size_t{1}),
                option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, blockLength),
                option (LV2_BUF_SIZE__sequenceSize, LV2_ATOM__Int, size_t{8192}),
                option (LV2_UI__updateRate, LV2_ATOM__Float, 30.0f),
                option (LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, sampleRate)};
    }

    constexpr double kSampleRate = 48000.0;
    constexpr uint32_t kSequenceBytes = 16384;

    /** A plug-in instance made through lilv, with its audio, control and atom ports connected
        the way a host connects them. */
    class RawInstance
    {
    public:
        RawInstance (Lv2World& lv2,
                     UridTable& uridsIn,
                     const std::vector<OptionValue>& optionValues,
                     bool withOptions = true) :
            urids (uridsIn)
        {
            for (const auto& value : optionValues)
                options.push_back ({LV2_OPTIONS_INSTANCE,
                                    0,
                                    urids.map (value.key),
                                    (uint32_t) value.bytes.size(),
                                    urids.map (value.type),
                                    value.bytes.data()});

            options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

            mapFeature = {LV2_URID__map, &urids.mapFeature};
            unmapFeature = {LV2_URID__unmap, &urids.unmapFeature};
            boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
            optionsFeature = {LV2_OPTIONS__options, options.data()};
            features = {&mapFeature, &unmapFeature, &boundedFeature};

            if (withOptions)
                features.push_back (&optionsFeature);

            features.push_back (nullptr);

            instance = lilv_plugin_instantiate (lv2.plugin, kSampleRate, features.data());

            if (instance != nullptr)
                connectPorts (lv2);
        }

        ~RawInstance()
        {
            if (instance == nullptr)
                return;

            if (active)
                lilv_instance_deactivate (instance);

            lilv_instance_free (instance);
        }

        RawInstance (const RawInstance&) = delete;
        RawInstance& operator= (const RawInstance&) = delete;

        bool valid() const { return instance != nullptr; }
        LilvInstance* get() const { return instance; }

        void activate()
        {
            lilv_instance_activate (instance);
            active = true;
        }

        /** Queues a patch:Set of one parameter (its value in its unit) for the next run. */
        void queueSet (const char* parameterId, float value)
        {
            LV2_Atom_Forge_Frame frame;
            beginMessage (frame, LV2_PATCH__Set);
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (parameterUri (parameterId).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            endMessage (frame);
        }

        /** Queues a patch:Get, for one parameter or (nullptr) for all, for the next run. */
        void queueGet (const char* parameterId)
        {
            LV2_Atom_Forge_Frame frame;
            beginMessage (frame, LV2_PATCH__Get);

            if (parameterId != nullptr)
            {
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map (parameterUri (parameterId).c_str()));
            }

            endMessage (frame);
        }

        /** Processes one block of the given audio, in place; returns the parameter values the
            plug-in sent in its patch:Set messages, by parameter id. */
        std::map<std::string, float> run (std::vector<std::vector<float>>& channels, uint32_t from, uint32_t length)
        {
            for (size_t c = 0; c < audioIns.size(); ++c)
                lilv_instance_connect_port (instance, audioIns[c], channels[c].data() + from);

            for (size_t c = 0; c < audioOuts.size(); ++c)
                lilv_instance_connect_port (instance, audioOuts[c], channels[c].data() + from);

            auto* notify = reinterpret_cast<LV2_Atom_Sequence*> (notifyBuffer.data());
            notify->atom.size = kSequenceBytes - sizeof (LV2_Atom);
            notify->atom.type = 0;

            lilv_instance_run (instance, length);

            startControlSequence();
            return valuesSentIn (*notify);
        }

        /** Runs the whole programme through in blocks of the given length. */
        void runAll (std::vector<std::vector<float>>& channels, uint32_t blockLength)
        {
            const auto total = (uint32_t) channels[0].size();

            for (uint32_t start = 0; start < total; start += blockLength)
                run (channels, start, std::min (blockLength, total - start));
        }

        std::string parameterUri (const char* id) const { return std::string (QM_LV2_URI) + ":" + id; }

        /** Sets the value of the control port with this symbol, as a host that knows only ports
            does; false when the plug-in has no such port. */
        bool setPort (const std::string& symbol, float value)
        {
            const auto found = portsBySymbol.find (symbol);

            if (found == portsBySymbol.end())
                return false;

            controlValues[found->second] = value;
            return true;
        }

    private:
        void connectPorts (Lv2World& lv2)
        {
            const auto numPorts = lilv_plugin_get_num_ports (lv2.plugin);
            controlValues.resize (numPorts, 0.0f);
            std::vector<float> minimums (numPorts), maximums (numPorts), defaults (numPorts);
            lilv_plugin_get_port_ranges_float (lv2.plugin, minimums.data(), maximums.data(), defaults.data());

            const auto audio = lv2.uri (LV2_CORE__AudioPort);
            const auto control = lv2.uri (LV2_CORE__ControlPort);
            const auto atom = lv2.uri (LV2_ATOM__AtomPort);
            const auto input = lv2.uri (LV2_CORE__InputPort);

            controlBuffer.assign (kSequenceBytes, 0);
            notifyBuffer.assign (kSequenceBytes, 0);

            for (uint32_t i = 0; i < numPorts; ++i)
            {
                const auto* port = lilv_plugin_get_port_by_index (lv2.plugin, i);
                const auto isInput = lilv_port_is_a (lv2.plugin, port, input.get());

                if (lilv_port_is_a (lv2.plugin, port, audio.get()))
                {
                    (isInput ? audioIns : audioOuts).push_back (i);
                }
                else if (lilv_port_is_a (lv2.plugin, port, control.get()))
                {
                    portsBySymbol[lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, port))] = i;
                    controlValues[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];
                    lilv_instance_connect_port (instance, i, &controlValues[i]);
                }
                else if (lilv_port_is_a (lv2.plugin, port, atom.get()))
                {
                    lilv_instance_connect_port (instance, i, isInput ? controlBuffer.data() : notifyBuffer.data());
                }
            }

            lv2_atom_forge_init (&forge, &urids.mapFeature);
            startControlSequence();
        }

        void startControlSequence()
        {
            lv2_atom_forge_set_buffer (&forge, controlBuffer.data(), controlBuffer.size());
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
        }

        // The forge keeps the frame's address until it is popped: the frame stays where the caller made it.
        void beginMessage (LV2_Atom_Forge_Frame& frame, const char* type)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &frame, 0, urids.map (type));
        }

        void endMessage (LV2_Atom_Forge_Frame& frame) { lv2_atom_forge_pop (&forge, &frame); }

        std::map<std::string, float> valuesSentIn (const LV2_Atom_Sequence& sequence)
        {
            std::map<std::string, float> values;
            const auto prefix = std::string (QM_LV2_URI) + ":";

            for (auto* event = lv2_atom_sequence_begin (&sequence.body);
                 ! lv2_atom_sequence_is_end (&sequence.body, sequence.atom.size, event);
                 event = lv2_atom_sequence_next (event))
            {
                if (event->body.type != urids.map (LV2_ATOM__Object))
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                if (object->body.otype != urids.map (LV2_PATCH__Set))
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (
                    object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);

                if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID) ||
                    value->type != urids.map (LV2_ATOM__Float))
                    continue;

                const std::string uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

                if (uri.rfind (prefix, 0) == 0)
                    values[uri.substr (prefix.size())] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            }

            return values;
        }

        UridTable& urids;
        std::vector<LV2_Options_Option> options;
        LV2_Feature mapFeature{}, unmapFeature{}, boundedFeature{}, optionsFeature{};
        std::vector<const LV2_Feature*> features;
        LilvInstance* instance = nullptr;
        bool active = false;

        std::vector<uint32_t> audioIns, audioOuts;
        std::vector<float> controlValues;
        std::map<std::string, uint32_t> portsBySymbol;
        std::vector<uint8_t> controlBuffer, notifyBuffer;
        LV2_Atom_Forge forge{};
        LV2_Atom_Forge_Frame sequenceFrame{};
    };

    /** Two seconds of the test programme, compressed hard enough that every setting tells. */
    std::vector<std::vector<float>> programme()
    {
        const auto buffer = qmhost::makeProgramme (2, (int) kSampleRate * 2, kSampleRate);
        std::vector<std::vector<float>> channels (2);

        for (int c = 0; c < 2; ++c)
            channels[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

        return channels;
    }

    /** The programme through a new instance made with these options, at a threshold of -24 dB. */
    std::vector<std::vector<float>>
    render (const std::vector<OptionValue>& options, uint32_t blockLength, bool withOptions = true)
    {
        Lv2World lv2;
        UridTable urids;
        RawInstance plugin (lv2, urids, options, withOptions);

        if (! plugin.valid())
            return {};

        plugin.activate();
        plugin.queueSet (ID::threshold, -24.0f);
        auto channels = programme();
        plugin.runAll (channels, blockLength);
        return channels;
    }

    float largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
    {
        float largest = 0.0f;

        for (size_t c = 0; c < a.size(); ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                largest = std::max (largest, std::abs (a[c][i] - b[c][i]));

        return largest;
    }

    /** The reference: the options in the form the LV2 specification shows them, 4-byte atom:Int. */
    const std::vector<std::vector<float>>& referenceRender()
    {
        static const auto reference =
            render ({option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int32_t{512})}, 512);
        return reference;
    }

    //==============================================================================
    struct BlockLengthCase
    {
        const char* name;
        std::vector<OptionValue> options;
        bool withOptionsFeature;
    };

    class BlockLengthOptions : public testing::TestWithParam<BlockLengthCase>
    {
    };

    std::string caseName (const testing::TestParamInfo<BlockLengthCase>& info) { return info.param.name; }
} // namespace

//==============================================================================
// Every form of block length hosts give must instantiate, and sound exactly like the reference.
TEST_P (BlockLengthOptions, InstantiatesAndSoundsLikeTheReference)
{
    const auto& reference = referenceRender();
    ASSERT_FALSE (reference.empty()) << "the reference options were refused";

    const auto dry = programme();
    ASSERT_GT (largestDifference (reference, dry), 0.05f) << "the reference render is not compressed";

    const auto output = render (GetParam().options, 512, GetParam().withOptionsFeature);
    ASSERT_FALSE (output.empty()) << "lilv_plugin_instantiate returned no instance";
    EXPECT_EQ (largestDifference (output, reference), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Lv2Instantiation,
    BlockLengthOptions,
    testing::Values (
        BlockLengthCase{"Audacity_size_t_typed_Int", audacityOptions (512, (float) kSampleRate), true},
        BlockLengthCase{"Int_of_4_bytes", {option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int32_t{512})}, true},
        BlockLengthCase{"Long", {option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Long, int64_t{512})}, true},
        BlockLengthCase{
            "Only_a_nominal_length", {option (LV2_BUF_SIZE__nominalBlockLength, LV2_ATOM__Int, int32_t{512})}, true},
        BlockLengthCase{"No_block_length", {option (LV2_PARAMETERS__sampleRate, LV2_ATOM__Float, 48000.0f)}, true},
        BlockLengthCase{
            "Unreadable_maximum", {option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int16_t{512})}, true},
        BlockLengthCase{"Zero_maximum", {option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int32_t{0})}, true},
        BlockLengthCase{"No_options_feature", {}, false}),
    caseName);

// A host that sends longer blocks than the maximum it gave (or than a default, having given
// none) has them processed in pieces, the same as if it had sent the pieces itself.
TEST (Lv2Instantiation, LongerBlocksThanPreparedAreProcessedInPieces)
{
    const auto& reference = referenceRender();
    ASSERT_FALSE (reference.empty());

    const auto inPieces = render ({option (LV2_BUF_SIZE__maxBlockLength, LV2_ATOM__Int, int32_t{64})}, 512);
    ASSERT_FALSE (inPieces.empty());
    EXPECT_EQ (largestDifference (inPieces, reference), 0.0f);

    // 4096 is what the plug-in prepares for without a maximum; 3 pieces of 4096 and one of 1024.
    const auto defaultPieces = render ({}, 13312, false);
    ASSERT_FALSE (defaultPieces.empty());

    const auto inHostBlocks = render ({}, 4096, false);
    ASSERT_FALSE (inHostBlocks.empty());
    EXPECT_EQ (largestDifference (defaultPieces, inHostBlocks), 0.0f);
}

//==============================================================================
namespace
{
    /** Each parameter's default, in the unit the plug-in sends (a choice's index). */
    std::map<std::string, float> defaults()
    {
        std::map<std::string, float> result;

        for (const auto& parameter : ParameterModel::parameters)
            result[parameter.id] = parameter.defaultValue;

        return result;
    }

    struct StateFree
    {
        void operator() (LilvState* s) const { lilv_state_free (s); }
    };

    using StatePtr = std::unique_ptr<LilvState, StateFree>;

    /** The state a new instance saves once these values are set, as a host saves it in a project. */
    StatePtr savedStateWith (Lv2World& lv2, UridTable& urids, const std::map<std::string, float>& values)
    {
        RawInstance source (lv2, urids, audacityOptions (256, (float) kSampleRate));

        if (! source.valid())
            return {};

        source.activate();

        for (const auto& [id, value] : values)
            source.queueSet (id.c_str(), value);

        auto audio = programme();
        source.run (audio, 0, 256);

        return StatePtr (lilv_state_new_from_instance (lv2.plugin,
                                                       source.get(),
                                                       &urids.mapFeature,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                       nullptr));
    }

    void expectValues (const std::map<std::string, float>& sent, const std::map<std::string, float>& expected)
    {
        EXPECT_EQ (sent.size(), expected.size());

        for (const auto& [id, value] : expected)
        {
            const auto found = sent.find (id);

            if (found == sent.end())
                ADD_FAILURE() << id << " was not sent";
            else
                EXPECT_NEAR (found->second, value, 1.0e-4f) << id;
        }
    }
} // namespace

// A host that shows the parameters learns their values from what the plug-in sends: all of them
// at the start, all of them when it asks, and only changes in between.
TEST (Lv2ParameterAnnouncements, AllValuesAtTheStartAndOnRequest)
{
    Lv2World lv2;
    UridTable urids;
    RawInstance plugin (lv2, urids, audacityOptions (256, (float) kSampleRate));
    ASSERT_TRUE (plugin.valid());
    plugin.activate();

    auto audio = programme();
    expectValues (plugin.run (audio, 0, 256), defaults());

    EXPECT_TRUE (plugin.run (audio, 256, 256).empty()) << "values are sent again with nothing changed";

    plugin.queueSet (ID::threshold, -16.0f);
    const auto afterSet = plugin.run (audio, 512, 256);
    EXPECT_EQ (afterSet.count (ID::threshold), 0u) << "a value the host set itself is echoed back";

    plugin.queueGet (nullptr);
    auto expected = defaults();
    expected[ID::threshold] = -16.0f;
    expectValues (plugin.run (audio, 768, 256), expected);

    plugin.queueGet (ID::release);
    expectValues (plugin.run (audio, 1024, 256), {{ID::release, ParameterModel::get (ID::release).defaultValue}});
}

// A restored state (a host's project, or an LV2 preset) is shown whole, including the values
// that happen to equal what the instance had before.
TEST (Lv2ParameterAnnouncements, AllValuesAfterAStateIsRestored)
{
    Lv2World lv2;
    UridTable urids;
    auto audio = programme();

    auto expected = defaults();
    expected[ID::threshold] = -16.0f;
    expected[ID::scHpf] = 60.0f;
    expected[ID::mode] = 2.0f;

    const auto state = savedStateWith (lv2, urids, {{ID::threshold, -16.0f}, {ID::scHpf, 60.0f}, {ID::mode, 2.0f}});
    ASSERT_NE (state, nullptr);

    RawInstance plugin (lv2, urids, audacityOptions (256, (float) kSampleRate));
    ASSERT_TRUE (plugin.valid());
    plugin.activate();
    plugin.run (audio, 0, 256);

    lilv_state_restore (state.get(), plugin.get(), nullptr, nullptr, 0, nullptr);
    expectValues (plugin.run (audio, 256, 256), expected);
}

//==============================================================================
// Hosts that know only control ports (Audacity 3.2 keeps nothing else) set the parameters through
// a port each; a port counts when it changes, so one the host leaves alone overrides nothing.
TEST (Lv2ParameterPorts, APortSetsItsParameterWhenItChanges)
{
    Lv2World lv2;
    UridTable urids;
    RawInstance plugin (lv2, urids, audacityOptions (256, (float) kSampleRate));
    ASSERT_TRUE (plugin.valid());
    plugin.activate();
    auto audio = programme();
    plugin.run (audio, 0, 256);

    // Every parameter has a port, with the parameter's identifier as its symbol.
    for (const auto& parameter : ParameterModel::parameters)
        EXPECT_TRUE (plugin.setPort (parameter.id, parameter.defaultValue)) << parameter.id;

    EXPECT_TRUE (plugin.run (audio, 256, 256).empty()) << "ports at their defaults changed something";

    ASSERT_TRUE (plugin.setPort (ID::threshold, -20.0f));
    ASSERT_TRUE (plugin.setPort (ID::mode, 2.0f));
    const auto sent = plugin.run (audio, 512, 256);
    expectValues (sent, {{ID::threshold, -20.0f}, {ID::mode, 2.0f}});

    // A patch:Set later wins, and the unchanged port does not take it back.
    plugin.queueSet (ID::threshold, -16.0f);
    plugin.run (audio, 768, 256);
    plugin.run (audio, 1024, 256);
    plugin.queueGet (ID::threshold);
    expectValues (plugin.run (audio, 1280, 256), {{ID::threshold, -16.0f}});
}

// A host restores the ports' values together with the state: the restored state stands, and
// only a later change of a port counts.
TEST (Lv2ParameterPorts, PortsRestoredWithAStateDoNotOverrideIt)
{
    Lv2World lv2;
    UridTable urids;
    auto audio = programme();

    const auto state = savedStateWith (lv2, urids, {{ID::threshold, -16.0f}});
    ASSERT_NE (state, nullptr);

    RawInstance plugin (lv2, urids, audacityOptions (256, (float) kSampleRate));
    ASSERT_TRUE (plugin.valid());
    plugin.activate();
    plugin.run (audio, 0, 256);

    // A stale port value saved by the host beside the state.
    ASSERT_TRUE (plugin.setPort (ID::threshold, -30.0f));
    lilv_state_restore (state.get(), plugin.get(), nullptr, nullptr, 0, nullptr);
    plugin.run (audio, 256, 256);
    plugin.queueGet (ID::threshold);
    expectValues (plugin.run (audio, 512, 256), {{ID::threshold, -16.0f}});

    ASSERT_TRUE (plugin.setPort (ID::threshold, -25.0f));
    expectValues (plugin.run (audio, 768, 256), {{ID::threshold, -25.0f}});
}
