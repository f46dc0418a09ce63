// Hosts stop and start a plug-in each in their own way: a VST3 host through setProcessing and
// setActive, an LV2 host through deactivate and activate, a CLAP host through stop and start
// processing, reset, or deactivate and activate, any host by preparing again for a new block
// size or sample rate. After every one of them the plug-in must sound exactly like a new
// instance with the same settings, and while bypassed it must pass its input unchanged from the
// first sample on.

#include "Clap/ClapParameterIds.h"
#include "ClapHost.h"
#include "PluginInterfaces.h"
#include "PluginUnderTest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <map>

using qmhost::Format;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512;

    //==============================================================================
    /** The settings of one run: a character with a threshold low enough to compress the test
        programme hard, makeup and mix away from their defaults, bypass off or on. */
    struct Setting
    {
        const char* mode;
        bool bypass;

        std::vector<std::pair<const char*, const char*>> values() const
        {
            return {{ID::mode, mode},
                    {ID::threshold, "-30"},
                    {ID::ratio, "4:1"},
                    {ID::attack, "3"},
                    {ID::scHpf, "60"},
                    {ID::makeup, "4"},
                    {ID::mix, "80"},
                    {ID::bypass, bypass ? "Bypass" : "Active"}};
        }

        std::string name() const { return std::string (mode) + (bypass ? ", bypassed" : ""); }
    };

    std::vector<Setting> allSettings()
    {
        std::vector<Setting> settings;

        for (const auto* mode : {"Classic", "Selective", "Vari-Mu"})
            for (bool bypass : {false, true})
                settings.push_back ({mode, bypass});

        return settings;
    }

    /** Loud programme, so that the compressor has a history worth forgetting. */
    juce::AudioBuffer<float> programme (int samples)
    {
        auto audio = qmhost::makeProgramme (2, samples, kRate);
        audio.applyGain (1.4f);
        return audio;
    }

    //==============================================================================
    /** A plug-in instance as a host holds it; a restart is done to it between two renders. */
    class Session
    {
    public:
        virtual ~Session() = default;
        virtual bool isValid() const = 0;
        virtual void render (juce::AudioBuffer<float>& audio, int blockSize) = 0;
    };

    /** An instance through JUCE's hosting code, set up as a host adding the plug-in does:
        prepared, then given the settings, which reach it with the first block. */
    class HostedSession final : public Session
    {
    public:
        HostedSession (Format format, const Setting& setting, double rate, int blockSize)
        {
            juce::String error;
            plugin = qmhost::instantiate (format, rate, blockSize, error);

            if (plugin == nullptr)
            {
                ADD_FAILURE() << error;
                return;
            }

            plugin->prepareToPlay (rate, blockSize);

            for (const auto& [id, text] : setting.values())
                EXPECT_TRUE (qmhost::setParameterText (*plugin, id, text)) << id;
        }

        ~HostedSession() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();
        }

        bool isValid() const override { return plugin != nullptr; }

        void render (juce::AudioBuffer<float>& audio, int blockSize) override
        {
            qmhost::processInBlocks (*plugin, audio, blockSize);
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    //==============================================================================
    /** The LV2 binary driven through the plain LV2 C interface, as a host without JUCE does:
        instantiated, its state restored, activated, run, deactivated and activated again.
        JUCE's LV2 host never activates an instance twice, so it cannot show this. */
    class Lv2Session final : public Session
    {
    public:
        Lv2Session (const Setting& setting, double rate, int maxBlock)
        {
            const auto bundle = qmhost::bundleOf (Format::lv2);
            const auto binaries = bundle.findChildFiles (juce::File::findFiles, false, "*.so");

            if (binaries.size() == 1)
                library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW);

            if (library == nullptr)
            {
                ADD_FAILURE() << "cannot load the LV2 binary in " << bundle.getFullPathName();
                return;
            }

            const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));

            for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
                if (std::strcmp (descriptor->URI, QM_LV2_URI) == 0)
                    break;

            if (descriptor == nullptr)
            {
                ADD_FAILURE() << "no " << QM_LV2_URI << " in the LV2 binary";
                return;
            }

            blockLength = maxBlock;
            const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE,
                                                   0,
                                                   map (LV2_BUF_SIZE__maxBlockLength),
                                                   sizeof (int32_t),
                                                   map (LV2_ATOM__Int),
                                                   &blockLength},
                                                  {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
            std::copy (std::begin (options), std::end (options), std::begin (optionList));

            handle = descriptor->instantiate (descriptor, rate, bundle.getFullPathName().toRawUTF8(), features);

            if (handle == nullptr)
            {
                ADD_FAILURE() << "the LV2 plug-in refused to instantiate";
                return;
            }

            restore (setting);
            connectControlPorts();
            descriptor->activate (handle);
        }

        ~Lv2Session() override
        {
            if (handle != nullptr)
            {
                descriptor->deactivate (handle);
                descriptor->cleanup (handle);
            }

            if (library != nullptr)
                dlclose (library);
        }

        bool isValid() const override { return handle != nullptr; }

        void render (juce::AudioBuffer<float>& audio, int blockSize) override
        {
            juce::AudioBuffer<float> input (audio);

            for (int start = 0; start < audio.getNumSamples(); start += blockSize)
            {
                const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);

                // Separate input and output buffers, as LV2 hosts usually hand them over.
                for (uint32_t ch = 0; ch < 2; ++ch)
                {
                    descriptor->connect_port (handle, kAudioIn + ch, input.getWritePointer ((int) ch, start));
                    descriptor->connect_port (handle, kAudioOut + ch, audio.getWritePointer ((int) ch, start));
                }

                resetAtomPorts();
                descriptor->run (handle, (uint32_t) length);
            }
        }

        void restartByActivation()
        {
            descriptor->deactivate (handle);
            descriptor->activate (handle);
        }

    private:
        // The wrapper's port order: audio inputs, audio outputs, then its fixed ports.
        static constexpr uint32_t kAudioIn = 0, kAudioOut = 2, kEventsIn = 4, kEventsOut = 5, kLatency = 6,
                                  kFreeWheeling = 7, kEnabled = 8;

        LV2_URID map (const char* uri)
        {
            const auto [it, added] = urids.emplace (uri, (LV2_URID) urids.size() + 1);
            juce::ignoreUnused (added);
            return it->second;
        }

        /** The state a host saved and now hands back: the plug-in's own blob, base64 text. */
        void restore (const Setting& setting)
        {
            juce::XmlElement xml ("QMBusComp");

            for (const auto& [id, text] : setting.values())
            {
                auto* param = xml.createNewChildElement ("PARAM");
                param->setAttribute ("id", id);
                param->setAttribute ("value", plainValueOf (id, text));
            }

            juce::MemoryBlock blob;
            juce::AudioProcessor::copyXmlToBinary (xml, blob);
            stateText = blob.toBase64Encoding().toStdString();

            const auto* state =
                static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
            ASSERT_NE (state, nullptr);
            EXPECT_EQ (state->restore (handle, retrieve, this, 0, features), LV2_STATE_SUCCESS);
        }

        static float plainValueOf (const juce::String& id, const juce::String& text)
        {
            if (id == ID::mode)
                return (float) juce::StringArray{"Classic", "Selective", "Vari-Mu"}.indexOf (text);

            if (id == ID::ratio)
                return (float) juce::StringArray{"2:1", "4:1", "10:1"}.indexOf (text);

            if (id == ID::bypass)
                return text == "Bypass" ? 1.0f : 0.0f;

            return text.getFloatValue();
        }

        static const void* retrieve (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& session = *static_cast<Lv2Session*> (self);

            if (key != session.map (QM_LV2_URI ":StateString"))
                return nullptr;

            *size = session.stateText.size() + 1;
            *type = session.map (LV2_ATOM__String);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return session.stateText.c_str();
        }

        void connectControlPorts()
        {
            descriptor->connect_port (handle, kEventsIn, eventsIn);
            descriptor->connect_port (handle, kEventsOut, eventsOut);
            descriptor->connect_port (handle, kLatency, &latency);
            descriptor->connect_port (handle, kFreeWheeling, &freeWheeling);
            descriptor->connect_port (handle, kEnabled, &enabled);
        }

        void resetAtomPorts()
        {
            // An empty input sequence, and the whole output buffer offered for the plug-in's events.
            auto* in = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn);
            in->atom.type = map (LV2_ATOM__Sequence);
            in->atom.size = sizeof (LV2_Atom_Sequence_Body);
            in->body = {};

            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut);
            out->atom.type = map (LV2_ATOM__Chunk);
            out->atom.size = sizeof (eventsOut) - sizeof (LV2_Atom);
        }

        static LV2_URID mapFunction (LV2_URID_Map_Handle self, const char* uri)
        {
            return static_cast<Lv2Session*> (self)->map (uri);
        }

        std::map<std::string, LV2_URID> urids;
        LV2_URID_Map uridMap{this, mapFunction};
        int32_t blockLength = 0;
        LV2_Options_Option optionList[2]{};
        const LV2_Feature mapFeature{LV2_URID__map, &uridMap};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, optionList};
        const LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        const LV2_Feature* features[4]{&mapFeature, &optionsFeature, &boundedFeature, nullptr};

        void* library = nullptr;
        const LV2_Descriptor* descriptor = nullptr;
        LV2_Handle handle = nullptr;
        std::string stateText;

        alignas (8) uint8_t eventsIn[4096]{};
        alignas (8) uint8_t eventsOut[8192]{};
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    };

    //==============================================================================
    /** The .clap driven by our own CLAP host: activated for the rate and block size, processing
        started, and the settings sent as parameter events with the first block, as a host adding
        the plug-in sends them. */
    class ClapSession final : public Session
    {
    public:
        ClapSession (const Setting& setting, double rate, int maxBlock)
        {
            auto& module = clapthost::loadModule (QM_CLAP_FILE);
            EXPECT_TRUE (module.isLoaded()) << module.error();

            instance = std::make_unique<clapthost::Instance> (module, QM_CLAP_ID);

            if (! instance->isValid() || ! instance->activate (rate, (uint32_t) maxBlock))
            {
                ADD_FAILURE() << "the CLAP plug-in did not create or activate";
                return;
            }

            for (const auto& [id, text] : setting.values())
            {
                double value = 0.0;
                EXPECT_TRUE (instance->textToValue (ClapParameterIds::idOf (id), text, value)) << id;
                pending.push_back ({ClapParameterIds::idOf (id), 0, value});
            }
        }

        bool isValid() const override { return instance != nullptr && instance->isActive(); }

        void render (juce::AudioBuffer<float>& audio, int blockSize) override
        {
            std::vector<std::vector<float>> planar ((size_t) audio.getNumChannels());

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                planar[(size_t) ch].assign (audio.getReadPointer (ch),
                                            audio.getReadPointer (ch) + audio.getNumSamples());

            EXPECT_TRUE (instance->render (planar, (uint32_t) blockSize, pending));
            pending.clear();

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.copyFrom (ch, 0, planar[(size_t) ch].data(), audio.getNumSamples());
        }

        std::unique_ptr<clapthost::Instance> instance;

    private:
        std::vector<clapthost::ParamChange> pending;
    };

    const auto* const unloadModules = ::testing::AddGlobalTestEnvironment (new clapthost::UnloadModules);

    clapthost::Instance& clapInstance (Session& session) { return *static_cast<ClapSession&> (session).instance; }

    /** A CLAP host's deactivate and activate, for the given rate and largest block. */
    std::function<void (Session&)> reactivateFor (double rate, uint32_t maxBlock)
    {
        return [rate, maxBlock] (Session& s)
        {
            auto& instance = clapInstance (s);
            instance.deactivate();
            ASSERT_TRUE (instance.activate (rate, maxBlock));
        };
    }

    //==============================================================================
    /** The raw VST3 interfaces behind an instance of JUCE's VST3 host. */
    Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
    {
        struct Visitor final : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        };

        Visitor visitor;
        plugin.getExtensions (visitor);
        return visitor.component;
    }

    void setProcessing (juce::AudioPluginInstance& plugin, bool processing)
    {
        void* obj = nullptr;
        auto* component = componentOf (plugin);
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IAudioProcessor_iid, &obj), Steinberg::kResultOk);
        auto* processor = static_cast<Steinberg::Vst::IAudioProcessor*> (obj);
        processor->setProcessing (processing ? 1 : 0);
        processor->release();
    }

    //==============================================================================
    /** How a case's instances are hosted. */
    enum class Driver
    {
        juceHost, // JUCE's hosting, in the case's format
        rawLv2,   // the plain LV2 interface, for what JUCE's LV2 host cannot do
        clap      // our own CLAP host
    };

    /** One way of stopping and starting, and what the plug-in runs at after it. */
    struct LifecycleCase
    {
        const char* name;
        Format format;
        double rateAfter;
        int blockAfter;
        Driver driver;
        std::function<void (Session&)> restart;
    };

    void PrintTo (const LifecycleCase& c, std::ostream* os) { *os << c.name; }

    juce::AudioPluginInstance& hostedPlugin (Session& session) { return *static_cast<HostedSession&> (session).plugin; }

    // Restarts any host makes through JUCE's hosting, in either format.
    void prepareForBlocksOf128 (Session& s) { hostedPlugin (s).prepareToPlay (kRate, 128); }

    void prepareFor44100 (Session& s) { hostedPlugin (s).prepareToPlay (44100.0, kBlock); }

    void releaseThenPrepare (Session& s)
    {
        hostedPlugin (s).releaseResources();
        hostedPlugin (s).prepareToPlay (kRate, kBlock);
    }

    const LifecycleCase lifecycleCases[] = {
        {"VST3 setProcessing off and on",
         Format::vst3,
         kRate,
         kBlock,
         Driver::juceHost,
         [] (Session& s)
         {
             setProcessing (hostedPlugin (s), false);
             setProcessing (hostedPlugin (s), true);
         }},
        {"VST3 setActive off and on",
         Format::vst3,
         kRate,
         kBlock,
         Driver::juceHost,
         [] (Session& s)
         {
             auto& plugin = hostedPlugin (s);
             setProcessing (plugin, false);
             componentOf (plugin)->setActive (0);
             componentOf (plugin)->setActive (1);
             setProcessing (plugin, true);
         }},
        {"VST3 new block size", Format::vst3, kRate, 128, Driver::juceHost, prepareForBlocksOf128},
        {"VST3 new sample rate", Format::vst3, 44100.0, kBlock, Driver::juceHost, prepareFor44100},
        {"VST3 releaseResources then prepare", Format::vst3, kRate, kBlock, Driver::juceHost, releaseThenPrepare},
        {"LV2 deactivate and activate",
         Format::lv2,
         kRate,
         kBlock,
         Driver::rawLv2,
         [] (Session& s) { static_cast<Lv2Session&> (s).restartByActivation(); }},
        // JUCE's LV2 host makes a new instance for every prepare and hands it the saved state,
        // as REAPER does: these check that the state carries the settings and nothing else.
        {"LV2 new block size", Format::lv2, kRate, 128, Driver::juceHost, prepareForBlocksOf128},
        {"LV2 new sample rate", Format::lv2, 44100.0, kBlock, Driver::juceHost, prepareFor44100},
        {"LV2 releaseResources then prepare", Format::lv2, kRate, kBlock, Driver::juceHost, releaseThenPrepare},
        {"CLAP stop and start processing",
         Format::vst3,
         kRate,
         kBlock,
         Driver::clap,
         [] (Session& s)
         {
             clapInstance (s).stopProcessing();
             ASSERT_TRUE (clapInstance (s).startProcessing());
         }},
        {"CLAP reset", Format::vst3, kRate, kBlock, Driver::clap, [] (Session& s) { clapInstance (s).reset(); }},
        {"CLAP deactivate and activate", Format::vst3, kRate, kBlock, Driver::clap, reactivateFor (kRate, kBlock)},
        {"CLAP new block size", Format::vst3, kRate, 128, Driver::clap, reactivateFor (kRate, 128)},
        {"CLAP new sample rate", Format::vst3, 44100.0, kBlock, Driver::clap, reactivateFor (44100.0, kBlock)},
    };

    std::unique_ptr<Session> openSession (const LifecycleCase& c, const Setting& setting, double rate, int blockSize)
    {
        if (c.driver == Driver::rawLv2)
            return std::make_unique<Lv2Session> (setting, rate, blockSize);

        if (c.driver == Driver::clap)
            return std::make_unique<ClapSession> (setting, rate, blockSize);

        return std::make_unique<HostedSession> (c.format, setting, rate, blockSize);
    }

    /** The first sample where the two differ, or -1. */
    int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            for (int ch = 0; ch < a.getNumChannels(); ++ch)
                if (std::memcmp (a.getReadPointer (ch, i), b.getReadPointer (ch, i), sizeof (float)) != 0)
                    return i;

        return -1;
    }

    class Lifecycle : public ::testing::TestWithParam<LifecycleCase>
    {
    };
} // namespace

TEST_P (Lifecycle, RestartSoundsLikeANewInstance)
{
    const auto& c = GetParam();

    for (const auto& setting : allSettings())
    {
        SCOPED_TRACE (setting.name());

        auto used = openSession (c, setting, kRate, kBlock);
        auto fresh = openSession (c, setting, c.rateAfter, c.blockAfter);
        ASSERT_TRUE (used->isValid() && fresh->isValid());

        auto before = programme (24000);
        used->render (before, kBlock);
        c.restart (*used);

        const auto input = programme (24000);
        auto afterRestart = input, fromNew = input;
        used->render (afterRestart, c.blockAfter);
        fresh->render (fromNew, c.blockAfter);

        EXPECT_EQ (firstDifference (afterRestart, fromNew), -1) << "differs from a new instance from this sample on";

        if (setting.bypass)
        {
            EXPECT_EQ (firstDifference (afterRestart, input), -1) << "bypassed, yet differs from the input here";
            EXPECT_EQ (firstDifference (fromNew, input), -1) << "a new bypassed instance differs from the input here";
        }
        else
        {
            EXPECT_NE (firstDifference (afterRestart, input), -1) << "the compressor did nothing";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (HostRestarts,
                          Lifecycle,
                          ::testing::ValuesIn (lifecycleCases),
                          [] (const ::testing::TestParamInfo<LifecycleCase>& param)
                          {
                              auto name = juce::String (param.param.name)
                                              .retainCharacters (
                                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                              return name.replaceCharacter (' ', '_').toStdString();
                          });
