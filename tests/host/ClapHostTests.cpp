// The .clap as CLAP hosts drive it, through our own small host (ClapHost.h): what a validator
// checks of any CLAP plug-in, proved first on a third party's (Debian's ZamCompX2), then what
// this plug-in promises: its description, its stable parameter ids, sample-accurate parameter
// events, the state the VST3 and LV2 share, output equal to the VST3's, the CLAP thread rules,
// and its editor embedded in an X11 window.

#include "Clap/ClapParameterIds.h"
#include "ClapHost.h"
#include "PluginUnderTest.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <thread>

using clapthost::Instance;
using clapthost::Module;
using clapthost::ParamChange;

namespace
{
    // The demo clip has to be at this rate too: the comparison with the VST3 asserts it, because
    // nothing here resamples and both formats are prepared at this rate.
    constexpr double kRate = 48000.0;
    // Serves both as the block size of the renders and as the largest block promised to the
    // plug-in at activation, so a larger value passed to process would break that promise.
    constexpr uint32_t kBlock = 512;
    constexpr const char* kThirdPartyClap = "/usr/lib/clap/ZamCompX2.clap";

    std::string ourClap()
    {
        // A non-empty variable replaces the compiled-in path with a bundle under that directory's
        // CLAP folder. An empty one counts as unset, so clearing the variable in a script falls
        // back to QM_CLAP_FILE instead of looking under the root directory.
        if (auto* other = std::getenv ("QM_PLUGIN_ARTEFACTS"); other != nullptr && *other != 0)
            return std::string (other) + "/CLAP/QM Bus Compressor.clap";

        return QM_CLAP_FILE;
    }

    Module& moduleAt (const std::string& path) { return clapthost::loadModule (path); }

    // Registered during static initialisation, before any test runs. GoogleTest takes ownership of
    // the environment, deletes it itself and tears it down after the last test, so nothing here
    // may delete it. The pointer exists just because a call at namespace scope needs a variable to
    // initialise.
    const auto* const unloadModules = ::testing::AddGlobalTestEnvironment (new clapthost::UnloadModules);

    Module& ourModule() { return moduleAt (ourClap()); }

    clap_id idOf (const char* stringId) { return ClapParameterIds::idOf (stringId); }

    // The default argument is evaluated at each call, so instances do not share a host or its
    // record of violations, timers and rescans. A test that needs a different host sets it up
    // first and moves it in, because the instance is created with it. Failures are recorded with
    // EXPECT since ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<Instance> newInstance (std::unique_ptr<clapthost::Host> host = std::make_unique<clapthost::Host>())
    {
        auto& module = ourModule();
        EXPECT_TRUE (module.isLoaded()) << module.error();
        auto instance = std::make_unique<Instance> (module, QM_CLAP_ID, std::move (host));
        EXPECT_TRUE (instance->isValid());
        return instance;
    }

    /** Each setting's text, as a user types it, turned into a value by the plug-in itself. */
    std::vector<ParamChange> changesFor (const Instance& instance,
                                         const std::vector<std::pair<const char*, const char*>>& settings,
                                         uint32_t sample = 0)
    {
        std::vector<ParamChange> changes;

        for (const auto& [id, text] : settings)
        {
            // If the plug-in refuses the text, the test is marked as failed but the change is
            // still added with whatever value holds, normally 0.0, so the list keeps one entry per
            // setting.
            double value = 0.0;
            EXPECT_TRUE (instance.textToValue (idOf (id), text, value)) << id << " = " << text;
            // All the settings share one sample position. It counts from the start of whatever the
            // list is later given to, so the default of 0 applies them before the first sample.
            changes.push_back ({idOf (id), sample, value});
        }

        return changes;
    }

    using Planar = std::vector<std::vector<float>>;

    Planar planarOf (const juce::AudioBuffer<float>& audio)
    {
        // A deep copy: tests process the result in place and still have the original buffer to
        // compare with.
        Planar planar ((size_t) audio.getNumChannels());

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            planar[(size_t) ch].assign (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples());

        return planar;
    }

    // Calls with the same length must give the same samples. FlushSetsParametersWhenNotProcessing
    // makes the signal a second time to prove that the settings changed something, and that check
    // would mean nothing if the signal varied between calls.
    Planar programme (uint32_t samples) { return planarOf (qmhost::makeProgramme (2, (int) samples, kRate)); }

    /** The first sample where the two differ, or -1. */
    long firstDifference (const Planar& a, const Planar& b)
    {
        // Samples are the outer loop, so the result is the earliest difference in any channel
        // rather than the first one in channel 0. The bytes are compared, not the numbers: 0.0 and
        // -0.0 differ, while two NaNs with the same bits are equal. The first argument needs at
        // least one channel and sets the extent, so the second must be at least as large.
        for (size_t i = 0; i < a.front().size(); ++i)
            for (size_t ch = 0; ch < a.size(); ++ch)
                if (std::memcmp (&a[ch][i], &b[ch][i], sizeof (float)) != 0)
                    return (long) i;

        return -1;
    }

    bool allFinite (const Planar& audio)
    {
        for (const auto& channel : audio)
            for (const auto s : channel)
                if (! std::isfinite (s))
                    return false;

        return true;
    }

    //==============================================================================
    /** A plug-in a validator checks: ours, or the third party's that proves the harness. */
    struct PluginCase
    {
        // Becomes the last part of the test's name, so it must be unique among the cases and use
        // just letters, digits and underscores.
        const char* name;
        // A function rather than a string, so the path is worked out when a test runs and not
        // during static initialisation. A lambda without captures converts to this pointer type.
        std::string (*path)();
    };

    // GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be
    // printed as the raw bytes of the struct's two pointers.
    void PrintTo (const PluginCase& c, std::ostream* os) { *os << c.name; }

    const PluginCase pluginCases[] = {
        {"ZamCompX2", [] { return std::string (kThirdPartyClap); }},
        {"QMBusCompressor", ourClap},
    };

    class ClapValidator : public ::testing::TestWithParam<PluginCase>
    {
    protected:
        Module& module() { return moduleAt (GetParam().path()); }

        // The id of the first plug-in in the bundle, or an empty string if the module did not load
        // or describes nothing. In that case create goes on with the empty id and its own
        // expectations report the failure.
        std::string pluginId()
        {
            auto& m = module();
            const auto* descriptor = m.isLoaded() ? m.factory->get_plugin_descriptor (m.factory, 0) : nullptr;
            return descriptor != nullptr ? descriptor->id : "";
        }

        std::unique_ptr<Instance> create()
        {
            auto& m = module();
            EXPECT_TRUE (m.isLoaded()) << m.error();
            auto instance = std::make_unique<Instance> (m, pluginId().c_str());
            EXPECT_TRUE (instance->isValid()) << GetParam().name << " did not create and init";
            return instance;
        }

        /** Values across a parameter's range: every step of a stepped one (up to 16), five otherwise. */
        static std::vector<double> valuesAcross (const clap_param_info_t& info)
        {
            std::vector<double> values;

            // The limit is on the width of the range, not on the number of steps: 0 to 2 gives the
            // three values 0, 1 and 2, and 0 to 16 would give 17. Counting up in ones from the
            // minimum relies on steps that are one apart.
            if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0 && info.max_value - info.min_value <= 16)
            {
                for (auto v = info.min_value; v <= info.max_value; v += 1.0)
                    values.push_back (v);

                return values;
            }

            // Both ends are included, since clamping and formatting are most likely to go wrong
            // there. A range of 0 to 10 gives 0, 1, 3.7, 8 and 10.
            for (const auto f : {0.0, 0.1, 0.37, 0.8, 1.0})
                values.push_back (info.min_value + f * (info.max_value - info.min_value));

            return values;
        }
    };
} // namespace

//==============================================================================
TEST_P (ClapValidator, FactoryDescribesEachPlugin)
{
    auto& m = module();
    ASSERT_TRUE (m.isLoaded()) << m.error();
    ASSERT_GE (m.factory->get_plugin_count (m.factory), 1u);
    // Indices run from 0 to count - 1, so the count itself is the first one that must give null.
    EXPECT_EQ (m.factory->get_plugin_descriptor (m.factory, m.factory->get_plugin_count (m.factory)), nullptr);

    const auto* d = m.factory->get_plugin_descriptor (m.factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_TRUE (d->id != nullptr && *d->id != 0);
    EXPECT_TRUE (d->name != nullptr && *d->name != 0);
    ASSERT_NE (d->features, nullptr);
    // The feature list ends with a null pointer, so a null first entry is an empty list. The list
    // pointer itself is asserted just before, because this line reads through it.
    EXPECT_NE (d->features[0], nullptr) << "no features";
}

TEST_P (ClapValidator, AudioPortsHaveAMainStereoOrMonoPair)
{
    auto instance = create();
    const auto* ports = instance->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    for (const bool isInput : {true, false})
    {
        ASSERT_GE (ports->count (instance->plugin, isInput), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE (ports->get (instance->plugin, 0, isInput, &info));
        EXPECT_TRUE ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0);
        EXPECT_TRUE (info.channel_count == 1 || info.channel_count == 2) << info.channel_count;
        // The index equal to the count is one past the last port and must be refused, in both
        // directions.
        EXPECT_FALSE (ports->get (instance->plugin, ports->count (instance->plugin, isInput), isInput, &info));
    }
}

TEST_P (ClapValidator, ParameterInfoIsConsistent)
{
    auto instance = create();
    ASSERT_GT (instance->paramCount(), 0u);
    std::set<clap_id> ids;

    for (uint32_t i = 0; i < instance->paramCount(); ++i)
    {
        clap_param_info_t info{};
        ASSERT_TRUE (instance->paramInfo (i, info));
        SCOPED_TRACE (info.name);
        EXPECT_NE (info.id, CLAP_INVALID_ID);
        // The set's insert reports false when the id is already there. Hosts address parameters by
        // id and not by index, so two with one id could not be told apart.
        EXPECT_TRUE (ids.insert (info.id).second) << "id used twice";
        EXPECT_LE (info.min_value, info.default_value);
        EXPECT_LE (info.default_value, info.max_value);
        // Strictly less, where the default may touch either end: a parameter whose ends coincide
        // could not be moved, and would divide by zero when a host scales it to 0 to 1.
        EXPECT_LT (info.min_value, info.max_value);

        double value = 0.0;
        ASSERT_TRUE (instance->paramValue (info.id, value));
        // Compared exactly: both numbers come from the plug-in, so one that keeps its values as
        // floats must report the default from the same float.
        EXPECT_EQ (value, info.default_value) << "a new instance is not at its default";
    }
}

// A value shown as text and typed back gives a value that shows as the same text, for every
// step of a stepped parameter and across the range of the others.
TEST_P (ClapValidator, ValueAndTextRoundTrip)
{
    auto instance = create();

    for (uint32_t i = 0; i < instance->paramCount(); ++i)
    {
        clap_param_info_t info{};
        ASSERT_TRUE (instance->paramInfo (i, info));

        for (const auto value : valuesAcross (info))
        {
            SCOPED_TRACE (std::string (info.name) + " at " + std::to_string (value));
            std::string text, again;
            double back = 0.0;
            // The texts are compared, not the numbers, because a display may round. If 3.14 shows
            // as 3.1, it comes back as 3.1: a different number, but it must show as 3.1 again, or
            // a value would drift each time a user confirmed it unchanged.
            ASSERT_TRUE (instance->valueToText (info.id, value, text));
            EXPECT_FALSE (text.empty());
            ASSERT_TRUE (instance->textToValue (info.id, text, back)) << "refused its own text '" << text << "'";
            // Within the range, to the precision of a float (plug-ins often keep values in one).
            const auto slack = 1.0e-6 * (info.max_value - info.min_value);
            // The slack grows with the range: a parameter 40 wide may come back up to 0.00004
            // outside it.
            EXPECT_GE (back, info.min_value - slack);
            EXPECT_LE (back, info.max_value + slack);
            ASSERT_TRUE (instance->valueToText (info.id, back, again));
            EXPECT_EQ (again, text);

            if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
            {
                // A step has no rounding to hide behind, so here the number itself must survive
                // the trip through text.
                EXPECT_EQ (back, value);
            }
        }
    }
}

// Saved, loaded into a new instance and saved again, the state comes back byte for byte, whether
// the host's streams move it in one go or a byte at a time.
TEST_P (ClapValidator, StateIsReproducible)
{
    auto first = create();

    // State is an optional CLAP extension, so a plug-in without it is skipped rather than failed.
    if (first->extension<clap_plugin_state_t> (CLAP_EXT_STATE) == nullptr)
        GTEST_SKIP() << GetParam().name << " keeps no state of its own (no " << CLAP_EXT_STATE << " extension)";

    // A fixed seed gives the same values on every run. The values just have to be away from the
    // defaults, so that a load that did nothing would show.
    std::mt19937 random (7);
    std::vector<ParamChange> changes;

    for (const auto id : first->paramIds())
    {
        clap_param_info_t info{};

        // The ids come without their ranges, so the parameter is looked up by id. Each call fills
        // info, and the break leaves it holding the match for the lines below.
        for (uint32_t i = 0; i < first->paramCount(); ++i)
            if (first->paramInfo (i, info) && info.id == id)
                break;

        const auto f = std::uniform_real_distribution<double> (0.0, 1.0) (random);
        auto value = info.min_value + f * (info.max_value - info.min_value);

        // A stepped parameter takes whole values, so the random position is rounded to the nearest
        // step: 1.4 becomes 1.
        if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
            value = std::round (value);

        changes.push_back ({id, 0, value});
    }

    // The instance was never activated, so the changes go in through flush and must reach the
    // saved state without any audio being processed.
    first->flush (changes);

    std::vector<uint8_t> saved, savedBytewise, resaved;
    ASSERT_TRUE (first->saveState (saved));
    // The 1 limits how much the stream takes per call. A plug-in that wrote once and ignored the
    // returned count would save a single byte here, so the comparison shows that it keeps writing
    // until everything is out.
    ASSERT_TRUE (first->saveState (savedBytewise, 1));
    EXPECT_EQ (saved, savedBytewise);

    auto second = create();
    // Loading a byte at a time tests the reading side in the same way: a short read is not the end
    // of the stream.
    ASSERT_TRUE (second->loadState (saved, 1));
    ASSERT_TRUE (second->saveState (resaved));
    EXPECT_EQ (resaved, saved);

    // The equal blobs do not prove this on their own. A parameter left out of the state would
    // leave both blobs the same, while the second instance still had its default.
    for (const auto id : first->paramIds())
    {
        double a = 0.0, b = 0.0;
        ASSERT_TRUE (first->paramValue (id, a) && second->paramValue (id, b));
        EXPECT_EQ (a, b) << "parameter " << id;
    }
}

// Parameter changes at random samples of random blocks, in place, on an audio thread of its own:
// the output stays finite and the plug-in keeps to the thread rules.
TEST_P (ClapValidator, ProcessesWithRandomParameters)
{
    // Seeded afresh on each run so that different runs try different combinations. The trace
    // prints the seed with any failure, and putting that number here repeats the run.
    const auto seed = (unsigned) std::random_device{}();
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);

    auto instance = create();
    ASSERT_TRUE (instance->activate (kRate, kBlock));

    // Read here on the main thread, before the audio thread starts, because parameter info belongs
    // to the main thread.
    std::vector<clap_param_info_t> infos (instance->paramCount());
    for (uint32_t i = 0; i < infos.size(); ++i)
        ASSERT_TRUE (instance->paramInfo (i, infos[i]));

    // One second, which is 93.75 blocks of 512, so the length does not divide evenly into blocks.
    auto audio = programme ((uint32_t) kRate);
    std::vector<ParamChange> changes;

    // The changes are appended in the order they are drawn, not in order of sample, and several
    // may hit the same parameter or even the same sample. Render gets them like that.
    for (int n = 0; n < 200; ++n)
    {
        const auto& info = infos[std::uniform_int_distribution<size_t> (0, infos.size() - 1) (random)];
        auto value = std::uniform_real_distribution<double> (info.min_value, info.max_value) (random);

        if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0)
            value = std::round (value);

        changes.push_back (
            {info.id, std::uniform_int_distribution<uint32_t> (0, (uint32_t) kRate - 1) (random), value});
    }

    // The lambda uses EXPECT because a failed ASSERT would return from the lambda alone and let
    // the test run on. The join is needed before audio is read or the instance deactivated, since
    // the thread works on both by reference.
    std::thread audioThread ([&] { EXPECT_TRUE (instance->render (audio, kBlock, changes)); });
    audioThread.join();

    EXPECT_TRUE (allFinite (audio));
    instance->deactivate();
    // Checked after deactivate so that a violation during that call counts too. The message, with
    // its front(), is evaluated just when the check fails, which means there is a first entry to
    // read.
    EXPECT_TRUE (instance->host->violations().empty()) << instance->host->violations().front();
}

// Each TEST_P above runs once per case, under a name such as
// Plugins/ClapValidator.StateIsReproducible/ followed by the case's name. A plug-in added to
// pluginCases gets the whole set without further code.
INSTANTIATE_TEST_SUITE_P (Plugins,
                          ClapValidator,
                          ::testing::ValuesIn (pluginCases),
                          [] (const ::testing::TestParamInfo<PluginCase>& param)
                          { return std::string (param.param.name); });

//==============================================================================
TEST (ClapPlugin, DescriptorNamesTheProduct)
{
    auto& m = ourModule();
    ASSERT_TRUE (m.isLoaded()) << m.error();
    EXPECT_EQ (m.factory->get_plugin_count (m.factory), 1u);

    const auto* d = m.factory->get_plugin_descriptor (m.factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_STREQ (d->id, "com.quillmoor.qmbuscompressor");
    EXPECT_STREQ (d->name, "QM Bus Compressor");
    EXPECT_STREQ (d->vendor, "Quillmoor Audio");
    EXPECT_STREQ (d->url, "https://quillmoor.audio/plugins/qm-bus-compressor");
    EXPECT_STREQ (d->version, QM_VERSION_STRING);

    std::set<std::string> features;
    // The array carries no length and ends at a null pointer. Collecting it in a set makes the
    // comparison below independent of order, though a missing or additional feature still fails.
    for (auto** f = d->features; *f != nullptr; ++f)
        features.insert (*f);

    EXPECT_EQ (features, (std::set<std::string>{"audio-effect", "compressor", "stereo", "mono"}));
}

// What a host may get wrong: an unknown plug-in id, a parameter index or id that is not there.
TEST (ClapPlugin, RefusesWhatIsNotThere)
{
    auto& m = ourModule();
    ASSERT_TRUE (m.isLoaded()) << m.error();
    // The factory is called directly with a bare host here, since these calls are meant to give no
    // plug-in to wrap in an Instance. Null and unknown ids must both come back as null rather than
    // crash.
    clapthost::Host host;
    EXPECT_EQ (m.factory->create_plugin (m.factory, host.get(), "no.such.plugin"), nullptr);
    EXPECT_EQ (m.factory->create_plugin (m.factory, host.get(), nullptr), nullptr);
    EXPECT_EQ (m.entry->get_factory ("clap.no-such-factory"), nullptr);

    auto instance = newInstance();
    clap_param_info_t info{};
    double value = 0.0;
    std::string text;
    // The count is the first index past the end. The calls after it use CLAP_INVALID_ID, which
    // ParameterInfoIsConsistent shows no parameter has.
    EXPECT_FALSE (instance->paramInfo (instance->paramCount(), info));
    EXPECT_FALSE (instance->paramValue (CLAP_INVALID_ID, value));
    EXPECT_FALSE (instance->valueToText (CLAP_INVALID_ID, 0.0, text));
    EXPECT_FALSE (instance->textToValue (CLAP_INVALID_ID, "0", value));
    EXPECT_EQ (instance->plugin->get_extension (instance->plugin, "clap.no-such-extension"), nullptr);
}

TEST (ClapPlugin, OneStereoPortEachWayInPlaceWithoutLatency)
{
    auto instance = newInstance();
    const auto* ports = instance->extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    for (const bool isInput : {true, false})
    {
        EXPECT_EQ (ports->count (instance->plugin, isInput), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE (ports->get (instance->plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        // The field names the port in the other direction that may share this one's buffer.
        // Comparing it with the port's own id means that the input and output are expected to go
        // by the same id, which lets a host process in place.
        EXPECT_EQ (info.in_place_pair, info.id);
    }

    const auto* latency = instance->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    // CLAP lets a host ask for the latency of an active plug-in, since it may depend on the sample
    // rate, so activation has to come first.
    ASSERT_TRUE (instance->activate (kRate, kBlock));
    EXPECT_EQ (latency->get (instance->plugin), 0u);
}

// The ids are what CLAP hosts store in projects and automation lanes: written out here, so a
// change to how they are made fails this test before it loses any user's automation.
TEST (ClapPlugin, ParametersKeepTheirIdsRangesAndFlags)
{
    struct Expected
    {
        const char* stringId;
        clap_id id;
        bool stepped, bypass;
    };

    // The order counts as well: entry i is compared with the plug-in's parameter at index i. A
    // parameter added to the plug-in needs a row at its own position, and the ids in the existing
    // rows must stay as they are.
    const Expected expected[] = {
        {"bypass", 0x5dcb1cad, true, true},
        {"thr", 0xa30e9759, false, false},
        {"ratio", 0xc1121e84, true, false},
        {"att", 0x2b619bb4, false, false},
        {"rel", 0x48f48d74, false, false},
        {"auto", 0x923fa396, true, false},
        {"schpf", 0x4493959f, false, false},
        {"makeup", 0x9da7cefa, false, false},
        {"mix", 0xd78f5b61, false, false},
        {"mode", 0xec6ee012, true, false},
    };

    auto instance = newInstance();
    // Asserted, not just expected, so the loop below never asks for an index the plug-in does not
    // have.
    ASSERT_EQ (instance->paramCount(), std::size (expected));

    for (uint32_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        // Name, range and default come from the shared model, so they may be changed there without
        // touching this test. The ids and flags are literals on purpose and do not follow such a
        // change.
        const auto& model = ParameterModel::get (e.stringId);
        SCOPED_TRACE (e.stringId);

        clap_param_info_t info{};
        ASSERT_TRUE (instance->paramInfo (i, info));
        EXPECT_EQ (info.id, e.id);
        EXPECT_STREQ (info.name, model.name);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.stepped);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, e.bypass);
        EXPECT_TRUE ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0);
        EXPECT_EQ (info.min_value, model.start);
        EXPECT_EQ (info.max_value, model.end);
        // The model keeps its default as a float and CLAP reports a double, so the value is
        // narrowed and compared to within a few units in the last place. The range ends above must
        // match exactly.
        EXPECT_FLOAT_EQ ((float) info.default_value, model.defaultValue);
    }
}

TEST (ClapPlugin, TextsAreTheEditorsWithTheirUnits)
{
    struct Case
    {
        const char* id;
        double value;
        const char* text;
    };

    // For a parameter with named choices the value is the position in its list, counted from 0:
    // ratio 2 is the third choice, 10:1, and mode 2 is Vari-Mu. The others are plain numbers shown
    // with their unit and a fixed number of decimals.
    const Case cases[] = {
        {"thr", -12.0, "-12.0 dB"},
        {"ratio", 2.0, "10:1"},
        {"bypass", 1.0, "Bypass"},
        {"mode", 2.0, "Vari-Mu"},
        {"rel", 0.3, "0.30 s"},
        {"schpf", 60.0, "60 Hz"},
    };

    auto instance = newInstance();

    for (const auto& c : cases)
    {
        std::string text;
        ASSERT_TRUE (instance->valueToText (idOf (c.id), c.value, text));
        EXPECT_EQ (text, c.text);
    }

    // Text with no usable number or choice must be refused, not read as 0: a bare unit, an empty
    // string, a word, or a ratio that is not among the choices. A readable number outside the
    // range is another matter and is tested last.
    const std::pair<const char*, const char*> refused[] = {
        {"thr", "loud"}, {"thr", ""}, {"ratio", "3:1"}, {"mode", "Modern"}, {"makeup", "dB"}};

    for (const auto& [id, text] : refused)
    {
        double value = 0.0;
        EXPECT_FALSE (instance->textToValue (idOf (id), text, value)) << id << " took '" << text << "'";
    }

    double value = 0.0;
    ASSERT_TRUE (instance->textToValue (idOf ("thr"), "-60", value));
    EXPECT_EQ (value, -40.0) << "a typed value past the range is clamped to it";
}

//==============================================================================
// An event inside a block lands on its own sample: the output is that of two blocks split
// there with the change between them, and differs from the unchanged output from that sample on.
TEST (ClapPlugin, ParameterEventsLandOnTheirSample)
{
    // The edges of the block and a place inside it. An event at 0 leaves nothing before it, and
    // one at 511 leaves a single sample after it.
    for (const uint32_t at : {0u, 1u, 200u, 511u})
    {
        SCOPED_TRACE ("event at sample " + std::to_string (at));

        // A compressor's output depends on what it has heard before, so all three get the same
        // settings and the same warm-up. After that, the way the last block is delivered is the
        // one thing in which they differ.
        auto evented = newInstance(), split = newInstance(), unchanged = newInstance();
        for (auto* i : {evented.get(), split.get(), unchanged.get()})
            ASSERT_TRUE (i->activate (kRate, kBlock) && i->startProcessing());

        // Four blocks to settle, then the block with the event: a signal that is not silent at
        // any of the event's samples.
        const auto settings = changesFor (*evented, {{"thr", "-30"}, {"mode", "Classic"}});
        // The signal has 2560 samples: 0 to 2047 warm the instances up, and 2048 to 2559 are the
        // block under test.
        auto whole = programme (5 * kBlock);
        Planar warmUp (2), input (2);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            warmUp[ch].assign (whole[ch].begin(), whole[ch].begin() + 4 * kBlock);
            input[ch].assign (whole[ch].begin() + 4 * kBlock, whole[ch].end());
            // A gain change on a sample of exactly zero leaves it zero, so the first difference
            // would be found later than the event and the test would fail for no good reason.
            ASSERT_NE (input[ch][at], 0.0f);
        }

        Planar a = warmUp, b = warmUp, c = warmUp;
        evented->render (a, kBlock, settings);
        split->render (b, kBlock, settings);
        unchanged->render (c, kBlock, settings);

        Planar withEvent = input, twoParts = input, without = input;
        // Makeup is used because it acts directly on the output level. The value must differ from
        // the setting in force, or the outputs with and without the event would be the same.
        const ParamChange makeup{idOf ("makeup"), at, 6.0};

        std::vector<float*> ch{withEvent[0].data(), withEvent[1].data()};
        ASSERT_EQ (evented->process (ch.data(), ch.data(), 2, kBlock, {makeup}), CLAP_PROCESS_CONTINUE);

        std::vector<float*> head{twoParts[0].data(), twoParts[1].data()};
        // The second part starts at the event's sample within the same buffers, so the two halves
        // end up side by side and compare directly with the whole block.
        std::vector<float*> tail{twoParts[0].data() + at, twoParts[1].data() + at};
        if (at > 0)
            split->process (head.data(), head.data(), 2, at, {});
        // Event times count from the start of the block they come with. For an event at 200, the
        // first part has 200 samples and this one 312, with the change at its sample 0.
        split->process (tail.data(), tail.data(), 2, kBlock - at, {{makeup.id, 0, makeup.value}});

        std::vector<float*> plain{without[0].data(), without[1].data()};
        unchanged->process (plain.data(), plain.data(), 2, kBlock, {});

        // Both checks are needed. The first would also pass if the change were ignored everywhere.
        // The second pins the start to the exact sample, so a change rounded to a block or a
        // sub-block fails, as does one that is first heard a sample late.
        EXPECT_EQ (firstDifference (withEvent, twoParts), -1);
        EXPECT_EQ (firstDifference (withEvent, without), (long) at);
    }
}

// The host sets parameters through flush while it is not processing: inactive on the main
// thread, active on the audio thread. The values hold and the processing uses them.
TEST (ClapPlugin, FlushSetsParametersWhenNotProcessing)
{
    auto inactive = newInstance();
    inactive->flush (changesFor (*inactive, {{"thr", "-24"}, {"ratio", "10:1"}}));

    double value = 0.0;
    ASSERT_TRUE (inactive->paramValue (idOf ("thr"), value));
    EXPECT_DOUBLE_EQ (value, -24.0);
    ASSERT_TRUE (inactive->paramValue (idOf ("ratio"), value));
    EXPECT_EQ (value, 2.0);

    // Both are active, but neither has started processing when one of them is flushed. The other
    // gets the same settings as events at sample 0 of its first block.
    auto activeFlushed = newInstance(), processed = newInstance();
    ASSERT_TRUE (activeFlushed->activate (kRate, kBlock) && processed->activate (kRate, kBlock));
    activeFlushed->flush (changesFor (*activeFlushed, {{"thr", "-24"}, {"ratio", "10:1"}}));

    auto a = programme (8 * kBlock), b = a;
    activeFlushed->render (a, kBlock);
    processed->render (b, kBlock, changesFor (*processed, {{"thr", "-24"}, {"ratio", "10:1"}}));
    // Bit-for-bit equality means that the flushed values are in force from the first sample, with
    // no trace of the defaults before them.
    EXPECT_EQ (firstDifference (a, b), -1);
    EXPECT_NE (firstDifference (a, programme (8 * kBlock)), -1) << "the settings did nothing";
    EXPECT_TRUE (activeFlushed->host->violations().empty());
}

//==============================================================================
/** The VST3 under JUCE's hosting with the same settings, for the comparisons with it. */
std::unique_ptr<juce::AudioPluginInstance> vst3With (const std::vector<std::pair<const char*, const char*>>& settings)
{
    juce::String error;
    // On failure this records the plug-in's error and returns null, so callers have to assert the
    // result before using it. An empty settings list gives an instance at its defaults, which the
    // state test uses as a blank target.
    auto vst3 = qmhost::instantiate (qmhost::Format::vst3, kRate, (int) kBlock, error);

    if (vst3 == nullptr)
    {
        ADD_FAILURE() << error;
        return nullptr;
    }

    vst3->prepareToPlay (kRate, (int) kBlock);

    for (const auto& [id, text] : settings)
        EXPECT_TRUE (qmhost::setParameterText (*vst3, id, text)) << id;

    return vst3;
}

// The demo clip through both formats in each character, compressing hard: equal sample for sample.
TEST (ClapPlugin, OutputEqualsTheVst3sOnTheDemoClip)
{
    juce::WavAudioFormat wav;
    // The reader owns the stream once it is created, and the true makes JUCE delete the stream if
    // the file is not a readable WAV. The stream needs no deletion here in either case.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (QM_DEMO_CLIP)), true));
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> clip ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&clip, 0, clip.getNumSamples(), 0, true, true);
    ASSERT_EQ (reader->sampleRate, kRate);

    for (const auto* mode : {"Classic", "Selective", "Vari-Mu"})
    {
        SCOPED_TRACE (mode);
        // The texts go to both formats, and each turns them into values itself, so a difference in
        // parsing would show up in the audio as well.
        const std::vector<std::pair<const char*, const char*>> settings{{ID::mode, mode},
                                                                        {ID::threshold, "-28"},
                                                                        {ID::ratio, "4:1"},
                                                                        {ID::attack, "3"},
                                                                        {ID::release, "0.2"},
                                                                        {ID::autoRelease, "Off"},
                                                                        {ID::scHpf, "90"},
                                                                        {ID::makeup, "5"},
                                                                        {ID::mix, "85"}};

        auto vst3 = vst3With (settings);
        ASSERT_NE (vst3, nullptr);
        // Processing happens in place, so each format works on its own copy and the clip stays
        // unchanged for the next mode and for the last check.
        auto fromVst3 = clip;
        qmhost::processInBlocks (*vst3, fromVst3, (int) kBlock);

        auto clap = newInstance();
        ASSERT_TRUE (clap->activate (kRate, kBlock));
        auto fromClap = planarOf (clip);
        // The CLAP gets its settings as events at sample 0, while the VST3 had them set before its
        // first block. Equal output therefore also shows that neither way lets old values into the
        // start.
        ASSERT_TRUE (clap->render (fromClap, kBlock, changesFor (*clap, settings)));

        EXPECT_EQ (firstDifference (fromClap, planarOf (fromVst3)), -1);
        EXPECT_NE (firstDifference (fromClap, planarOf (clip)), -1) << "the compressor did nothing";
        vst3->releaseResources();
    }
}

/** The VST3 component's own state inside what JUCE's VST3 host saves for it. */
juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& vst3)
{
    juce::MemoryBlock hostState, component;
    vst3.getStateInformation (hostState);

    // If the data is not JUCE's XML or has no such element, the block stays empty, and the
    // caller's size check then fails. The text is in the encoding of JUCE's MemoryBlock, which is
    // not standard Base64, so it has to be decoded by the same class.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

/** Hands a component state to JUCE's VST3 host the way it saved one. */
void setVst3ComponentState (juce::AudioPluginInstance& vst3, const void* data, size_t size)
{
    // The reverse of vst3ComponentState, with the same element name and the same MemoryBlock
    // encoding. The component's state is the one child written.
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    vst3.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// A project moves between formats: the CLAP saves the plug-in's own blob, which the VST3 saves
// too (followed by its wrapper's few bytes of private data), and each loads the other's.
TEST (ClapPlugin, StateIsTheVst3sBlob)
{
    const std::vector<std::pair<const char*, const char*>> settings{{ID::mode, "Selective"},
                                                                    {ID::threshold, "-17.5"},
                                                                    {ID::ratio, "10:1"},
                                                                    {ID::makeup, "3.2"},
                                                                    {ID::bypass, "Bypass"}};

    auto vst3 = vst3With (settings);
    ASSERT_NE (vst3, nullptr);
    const auto vst3State = vst3ComponentState (*vst3);

    auto clap = newInstance();
    clap->flush (changesFor (*clap, settings));
    std::vector<uint8_t> clapState;
    ASSERT_TRUE (clap->saveState (clapState));

    // Strictly greater because the wrapper's bytes follow the plug-in's. It is an assertion
    // because the memcmp below reads as many bytes as the CLAP's state has, which must not run
    // past the VST3's.
    ASSERT_GT (vst3State.getSize(), clapState.size());
    EXPECT_EQ (std::memcmp (vst3State.getData(), clapState.data(), clapState.size()), 0)
        << "the CLAP's state is not the one the VST3 saves";
    // The mark is looked for in the last 15 bytes of the blob, so the VST3's state must end with
    // it exactly.
    const std::string_view privateDataMark ("JUCEPrivateData");
    EXPECT_EQ (
        std::string_view (static_cast<const char*> (vst3State.getData()) + vst3State.getSize() - privateDataMark.size(),
                          privateDataMark.size()),
        privateDataMark)
        << "the VST3 saves more than its wrapper's private data after the plug-in's";

    auto fromVst3 = newInstance();
    // The count is taken just before loading because the plug-in may have asked for a rescan while
    // it was being created. What matters is that it rises.
    const auto rescansBefore = fromVst3->host->paramRescans.load();
    const auto* bytes = static_cast<const uint8_t*> (vst3State.getData());
    // The whole VST3 blob is passed, including the wrapper's bytes at the end, so the CLAP has to
    // accept data after its own state without failing.
    ASSERT_TRUE (fromVst3->loadState ({bytes, bytes + vst3State.getSize()}));
    EXPECT_GT (fromVst3->host->paramRescans.load(), rescansBefore) << "the host was not told to read the values again";

    for (const auto& [id, text] : settings)
    {
        // The expected number comes from giving the setting's text to the same plug-in, so it is
        // rounded the same way and can be compared exactly.
        double loaded = 0.0, typed = 0.0;
        ASSERT_TRUE (fromVst3->paramValue (idOf (id), loaded));
        ASSERT_TRUE (fromVst3->textToValue (idOf (id), text, typed));
        EXPECT_EQ (loaded, typed) << id;
    }

    auto fromClap = vst3With ({});
    ASSERT_NE (fromClap, nullptr);
    setVst3ComponentState (*fromClap, clapState.data(), clapState.size());

    // This direction compares what the two VST3 instances display, the source of the settings
    // against the one that loaded the CLAP's state.
    for (const auto& [id, text] : settings)
        EXPECT_EQ (qmhost::findParameter (*fromClap, id)->getCurrentValueAsText(),
                   qmhost::findParameter (*vst3, id)->getCurrentValueAsText())
            << id;
}

// Loading a state is the host's own change: nothing is sent back to it as a user's edit.
TEST (ClapPlugin, LoadingStateSendsNoEventsBack)
{
    auto source = newInstance();
    source->flush (changesFor (*source, {{ID::threshold, "-33"}}));
    std::vector<uint8_t> state;
    ASSERT_TRUE (source->saveState (state));

    auto target = newInstance();
    ASSERT_TRUE (target->loadState (state));

    // A flush without changes gives the plug-in a chance to send whatever it has queued. An edit
    // caused by the load would either come out here or show as a request to the host for a flush,
    // so both are checked.
    std::vector<clapthost::OutEvent> sent;
    target->flush ({}, &sent);
    EXPECT_TRUE (sent.empty()) << sent.size() << " events";
    EXPECT_EQ (target->host->flushRequests.load(), 0);
}

//==============================================================================
// Main-thread calls made on another thread, and audio-thread calls made off the audio thread,
// are refused, not run; the plug-in's own calls to the host keep to their threads.
TEST (ClapPlugin, KeepsToTheThreadRules)
{
    auto instance = newInstance();
    std::vector<uint8_t> state;

    std::thread audioThread (
        [&]
        {
            // Marks this thread as the audio thread for the host while the object is in scope.
            // Without it, this would be a thread with no role, which is the case the second thread
            // below tests.
            const clapthost::Host::AudioThread audio;
            EXPECT_FALSE (instance->saveState (state)) << "saved its state on the audio thread";
            EXPECT_FALSE (instance->loadState (state)) << "loaded a state on the audio thread";
            // The plug-in's function is called directly, with 1 and kBlock as the smallest and
            // largest block.
            EXPECT_FALSE (instance->plugin->activate (instance->plugin, kRate, 1, kBlock))
                << "activated on the audio thread";
            // The count has no error value, so a refusal shows as zero parameters.
            EXPECT_EQ (instance->paramCount(), 0u) << "listed its parameters on the audio thread";
        });
    audioThread.join();

    std::thread other ([&] { EXPECT_FALSE (instance->plugin->activate (instance->plugin, kRate, 1, kBlock)); });
    other.join();

    ASSERT_TRUE (instance->activate (kRate, kBlock));
    auto audio = programme (kBlock);
    std::vector<float*> ch{audio[0].data(), audio[1].data()};
    auto* process = instance->plugin->process;
    clap_process_t p{};
    p.frames_count = kBlock;
    // The raw pointer is called from the test's own thread, which is the main thread for the host,
    // and must be refused although the plug-in is active. A few lines on, a block through
    // Instance::process is accepted from the same thread.
    EXPECT_EQ (process (instance->plugin, &p), CLAP_PROCESS_ERROR) << "processed off the audio thread";

    EXPECT_TRUE (instance->startProcessing());
    EXPECT_EQ (instance->process (ch.data(), ch.data(), 2, kBlock), CLAP_PROCESS_CONTINUE);
    instance->deactivate();
    // The save refused on the audio thread works again here, so the earlier refusals left the
    // instance usable.
    EXPECT_TRUE (instance->saveState (state));
    EXPECT_TRUE (instance->host->violations().empty()) << instance->host->violations().front();
}

// Separate input and output buffers give what processing in place gives, and a mono buffer is
// compressed as one channel.
TEST (ClapPlugin, ProcessesSeparateBuffersAndMono)
{
    auto inPlace = newInstance(), separate = newInstance(), mono = newInstance();
    for (auto* i : {inPlace.get(), separate.get(), mono.get()})
        ASSERT_TRUE (i->activate (kRate, kBlock) && i->startProcessing());

    const auto settings = changesFor (*inPlace, {{ID::threshold, "-30"}});
    const auto input = programme (kBlock);
    auto a = input, out = input;
    std::vector<float*> ca{a[0].data(), a[1].data()};
    ASSERT_EQ (inPlace->process (ca.data(), ca.data(), 2, kBlock, settings), CLAP_PROCESS_CONTINUE);

    auto in = input;
    std::vector<float*> ci{in[0].data(), in[1].data()}, co{out[0].data(), out[1].data()};
    // The output starts as a copy of the input just to get its size. It is cleared so that samples
    // the plug-in failed to write show as zeros and not as plausible audio.
    std::fill (out[0].begin(), out[0].end(), 0.0f);
    std::fill (out[1].begin(), out[1].end(), 0.0f);
    ASSERT_EQ (separate->process (ci.data(), co.data(), 2, kBlock, settings), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (firstDifference (a, out), -1);
    // The input was a separate buffer, so the plug-in must leave it as it was: a host may give the
    // same buffer to something else.
    EXPECT_EQ (firstDifference (in, input), -1) << "the input buffer was written to";

    Planar one{input[0]};
    // The port is declared as stereo, but this block brings one channel, so the plug-in has to go
    // by the channel count of the buffer and not read a second pointer.
    float* cm[] = {one[0].data()};
    ASSERT_EQ (mono->process (cm, cm, 1, kBlock, settings), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE (allFinite (one));
    EXPECT_NE (firstDifference (one, Planar{input[0]}), -1) << "the mono channel was not compressed";
}

//==============================================================================
/** An X11 window of the host's, for the editor to embed in. Like a GUI toolkit, the host reports
    X errors rather than letting Xlib end the process; the test counts them. */
class ParentWindow
{
public:
    // Without a display the constructor does nothing more and display stays null. The test checks
    // that before it uses the window.
    ParentWindow()
    {
        display = XOpenDisplay (nullptr);

        if (display != nullptr)
        {
            errors = 0;
            // Xlib has one error handler per process, so this one also catches errors on the
            // connection the editor opens for itself. It is a plain function pointer with no user
            // data, which is why the count is static. The old handler is kept for the destructor.
            previousHandler = XSetErrorHandler (
                [] (Display*, XErrorEvent*)
                {
                    ++errors;
                    return 0;
                });

            // Xvfb runs no window manager or toolkit: the atoms they make, which the editor's
            // toolkit looks up without making them, are made here as any desktop has them.
            for (const auto* name : {"WM_STATE",
                                     "WM_CHANGE_STATE",
                                     "WM_PROTOCOLS",
                                     "WM_DELETE_WINDOW",
                                     "WM_TAKE_FOCUS",
                                     "_NET_WM_STATE",
                                     "_NET_WM_STATE_HIDDEN",
                                     "_NET_WM_WINDOW_TYPE",
                                     "_NET_WM_WINDOW_TYPE_NORMAL",
                                     "_NET_ACTIVE_WINDOW",
                                     "_NET_WM_PID",
                                     "_NET_WM_USER_TIME",
                                     "_NET_WM_PING",
                                     "_XEMBED",
                                     "_XEMBED_INFO",
                                     "XdndAware"})
                XInternAtom (display, name, False);
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 700, 0, 0, 0);
            XMapWindow (display, window);
            // Xlib holds requests in a buffer, and the editor talks to the server over its own
            // connection. Without this round trip, it could look for the atoms or the window
            // before the server had them.
            XSync (display, False);
        }
    }

    ~ParentWindow()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
            // Restored last, so that errors from destroying the window or closing the connection
            // are still counted and do not end the process.
            XSetErrorHandler (previousHandler);
        }
    }

    static inline std::atomic<int> errors{0};

    /** The windows embedded in this one, with their sizes. */
    std::vector<std::pair<unsigned, unsigned>> children() const
    {
        XSync (display, False);
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        std::vector<std::pair<unsigned, unsigned>> sizes;

        // Lists direct children, so windows the editor nests inside its own are not counted. Xlib
        // allocates the list, which has to be released with XFree.
        if (XQueryTree (display, window, &root, &parent, &list, &count) != 0)
        {
            for (unsigned i = 0; i < count; ++i)
            {
                XWindowAttributes attributes{};
                XGetWindowAttributes (display, list[i], &attributes);
                sizes.emplace_back ((unsigned) attributes.width, (unsigned) attributes.height);
            }

            XFree (list);
        }

        return sizes;
    }

    Display* display = nullptr;
    Window window = 0;

private:
    XErrorHandler previousHandler = nullptr;
};

/** Runs the host's GUI loop for a while: its timers, and its poll on the plug-in's descriptors. */
void runHostLoop (Instance& instance, std::chrono::milliseconds duration)
{
    // A steady clock, so that a change of the system time cannot cut the loop short or keep it
    // going.
    const auto end = std::chrono::steady_clock::now() + duration;

    while (std::chrono::steady_clock::now() < end)
    {
        // Both calls run on the calling thread, which is the main thread in these tests and the
        // one on which CLAP expects timer and descriptor callbacks. While this loop is not
        // running, the editor gets none of them.
        instance.host->pollFds (*instance.plugin, 10);
        instance.host->runTimers (*instance.plugin);
    }
}

// Needs an X display: scripts/test runs it under Xvfb (ClapEditorUnderXvfb).
TEST (ClapEditor, EmbedsInTheHostsX11Window)
{
    // Declared before the instance so that it is destroyed after it: the editor's window is a
    // child of this one and must not lose its parent while the plug-in is alive.
    ParentWindow parent;

    if (parent.display == nullptr)
    {
        // With the variable set, a missing display is a failure. A run that is supposed to have
        // one could otherwise pass by skipping this test.
        if (std::getenv ("QM_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no X display";

        GTEST_SKIP() << "no X display; the ClapEditorUnderXvfb test runs this under Xvfb";
    }

    auto instance = newInstance();
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    const auto* plugin = instance->plugin;

    EXPECT_TRUE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, true)) << "floating windows are not offered";
    EXPECT_FALSE (gui->is_api_supported (plugin, CLAP_WINDOW_API_WAYLAND, false));

    // Both start with values that would fail the checks below, so a call that returned true
    // without filling them in would be noticed.
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui->set_scale (plugin, 1.0));
    EXPECT_FALSE (gui->can_resize (plugin));

    // The scale is set before the size is asked for, because the size depends on it. As the editor
    // cannot be resized, its own size is the one set_size may accept, and 40 pixels more must be
    // refused.
    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin, &width, &height));
    EXPECT_GT (width, 200u);
    EXPECT_GT (height, 150u);
    EXPECT_TRUE (gui->set_size (plugin, width, height));
    EXPECT_FALSE (gui->set_size (plugin, width + 40, height)) << "took a size it cannot show";

    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent.window;
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    ASSERT_TRUE (gui->show (plugin));
    // Showing the editor does not finish the work: its messages arrive through the host's timers
    // and descriptors, so the loop has to run before the window tree is examined.
    runHostLoop (*instance, std::chrono::milliseconds (400));

    EXPECT_FALSE (instance->host->timers.empty()) << "no timer drives the message loop";
    EXPECT_FALSE (instance->host->fds.empty()) << "the X11 connection was not handed to the host's poll loop";

    const auto children = parent.children();
    ASSERT_EQ (children.size(), 1u) << "the editor is not embedded in the host's window";
    // The child must be exactly as large as get_size said, since a host sizes its own window from
    // that answer.
    EXPECT_EQ (children.front(), std::make_pair ((unsigned) width, (unsigned) height));

    // A parameter the host changes reaches the open editor without trouble.
    instance->flush ({{idOf (ID::threshold), 0, -20.0}});
    // The flush above changes the parameter from the host's side, and the open editor reacts once
    // its message loop runs.
    runHostLoop (*instance, std::chrono::milliseconds (100));

    EXPECT_TRUE (gui->hide (plugin));
    gui->destroy (plugin);
    // The loop runs on after destroy so that leftover messages are handled and the window is gone
    // before the children are counted.
    runHostLoop (*instance, std::chrono::milliseconds (100));
    EXPECT_TRUE (parent.children().empty()) << "the editor's window outlived destroy";

    // The editor opens again after it was closed.
    ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
    // The same window description is used again, as the parent still exists. The child is counted
    // without a call to show, since embedding alone puts it in the window tree.
    ASSERT_TRUE (gui->set_parent (plugin, &window));
    runHostLoop (*instance, std::chrono::milliseconds (100));
    EXPECT_EQ (parent.children().size(), 1u);
    gui->destroy (plugin);

    EXPECT_TRUE (instance->host->violations().empty()) << instance->host->violations().front();
    EXPECT_EQ (ParentWindow::errors.load(), 0) << "X errors while the editor was open";
    // The instance owns the host, so this pointer stays valid after the plug-in is destroyed by
    // hand. That order is needed to look at the host's lists after the plug-in has cleaned up.
    auto* host = instance->host.get();
    instance->plugin->destroy (instance->plugin);
    // Set to null so that the instance no longer holds a pointer to the destroyed plug-in when it
    // goes out of scope.
    instance->plugin = nullptr;
    EXPECT_TRUE (host->timers.empty()) << "a timer outlived the instance";
    EXPECT_TRUE (host->fds.empty()) << "a file descriptor outlived the instance";
}

// A host that cannot drive the message loop gets no editor, rather than one nobody services; it
// is still told the editor's API, since hosts ask that once (Qtractor from its scanning process,
// which offers no timers) and remember the answer for every later instance.
TEST (ClapEditor, NeedsTheHostsTimersToOpen)
{
    auto host = std::make_unique<clapthost::Host>();
    // Set before the instance is created, because a plug-in may look up the host's extensions
    // while it initialises and keep what it found.
    host->offerTimers = false;
    auto instance = newInstance (std::move (host));
    const auto* gui = instance->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    EXPECT_TRUE (gui->is_api_supported (instance->plugin, CLAP_WINDOW_API_X11, false));
    // The refusal has to come from create, since the query just above says yes. No editor exists
    // afterwards, so there is none to destroy.
    EXPECT_FALSE (gui->create (instance->plugin, CLAP_WINDOW_API_X11, false));
}
