// The built VST3 module driven through the raw VST3 interfaces, the way a host without JUCE
// sees it: the Presonus gain-reduction and context-info extensions of the edit controller.

#include "PluginInterfaces.h"
#include "PluginUnderTest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

// Host-side COM classes here have no virtual destructor, as the interfaces demand.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

namespace
{
    using namespace Steinberg;

    // TUID is an array type, so as a parameter it arrives as a pointer and a plain == would
    // compare addresses. The bytes are compared instead, with the length taken from the type
    // itself; sizeof (a) would give the size of a pointer.
    bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

    //==============================================================================
    /** The module stays loaded for the whole run, as hosts keep theirs. */
    IPluginFactory* pluginFactory()
    {
        // The lambda runs on the first call and its result is kept, a null included. A failed load
        // is therefore not retried, and later callers get the same null.
        static IPluginFactory* factory = []() -> IPluginFactory*
        {
            // The search is recursive because the bundle keeps its binary in a subfolder of
            // Contents named after the architecture. The first .so found is the one loaded.
            const auto binaries = qmhost::bundleOf (qmhost::Format::vst3)
                                      .getChildFile ("Contents")
                                      .findChildFiles (juce::File::findFiles, true, "*.so");

            if (binaries.isEmpty())
                return nullptr;

            // RTLD_NOW resolves undefined functions at load time, so a module with a missing
            // symbol fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out
            // of the lookup for libraries loaded later.
            auto* handle = dlopen (binaries.getFirst().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

            if (handle == nullptr)
                return nullptr;

            using Entry = bool (*) (void*);

            // The module's entry function must run before the factory is fetched, and it takes the
            // dlopen handle as its argument. A module without the symbol is accepted; one whose
            // entry returns false counts as not loaded.
            if (auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry")))
                if (! entry (handle))
                    return nullptr;

            using GetFactory = IPluginFactory*(PLUGIN_API*) ();
            auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
            // The static keeps this pointer for the whole run, so callers use it without releasing
            // it.
            return getFactory != nullptr ? getFactory() : nullptr;
        }();

        return factory;
    }

    // A non-null result carries a reference that the caller must release. Interface and iid are
    // independent arguments and have to name the same interface, because the cast from void*
    // checks nothing. A null object gives null, so callers can pass on the result of an earlier
    // failed query.
    template <typename Interface>
    Interface* queryOf (FUnknown* object, const TUID iid)
    {
        void* result = nullptr;

        if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }

    //==============================================================================
    /** One parameter change at the start of a block. */
    class SinglePointQueue final : public Vst::IParamValueQueue
    {
    public:
        SinglePointQueue (Vst::ParamID idIn, Vst::ParamValue valueIn) : id (idIn), value (valueIn) {}

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }

        // There is one point, index 0, at sample offset 0, so the value applies from the first
        // sample of the block. Another index is refused and leaves both output arguments
        // untouched.
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v) override
        {
            if (index != 0)
                return kInvalidArgument;

            sampleOffset = 0;
            v = value;
            return kResultOk;
        }

        // The queue is input for the plug-in, so points offered to it are turned down.
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

        tresult PLUGIN_API queryInterface (const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }

        // The count is a constant because the queue lives by value in ParameterChanges' vector; a
        // release by the plug-in must not delete it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    class ParameterChanges final : public Vst::IParameterChanges
    {
    public:
        // Adds a queue without looking for an earlier one with the same id, so setting an id twice
        // hands the plug-in two queues. Growing the vector can move its elements, which makes
        // pointers from getParameterData stale: fill the object before passing it to process.
        void set (Vst::ParamID id, Vst::ParamValue value) { queues.emplace_back (id, value); }
        void clear() { queues.clear(); }

        int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            // Covers a negative index as well as one equal to or past the size; both give null.
            return juce::isPositiveAndBelow (index, (int32) queues.size()) ? &queues[(size_t) index] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        tresult PLUGIN_API queryInterface (const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        std::vector<SinglePointQueue> queues;
    };

    //==============================================================================
    /** A host's context-info provider; the plug-in may call it from its own message thread. */
    class ContextProvider final : public Presonus::IContextInfoProvider
    {
    public:
        // The id is what getContextInfoString reports for the ID key, so two providers with
        // different ids stand for two mixer channels.
        explicit ContextProvider (juce::String idIn) : id (std::move (idIn)) {}

        // Atomic because the plug-in may call from its message thread while the test thread reads
        // the counts. The reference count starts at 0, not at the usual 1 for the creator, so its
        // value is exactly the number of references others hold.
        std::atomic<int> idQueries{0}, nameQueries{0}, references{0}, releases{0};

        // Answers the index key with a fixed channel number; for other keys value is left as it
        // was.
        tresult PLUGIN_API getContextInfoValue (int32& value, FIDString key) override
        {
            if (std::strcmp (key, Presonus::ContextInfo::kIndex) != 0)
                return kResultFalse;

            value = 4;
            return kResultOk;
        }

        // Truncates to fit: maxCharCount includes the terminator. With the id "channel-1" and room
        // for 8 characters, the seven letters of "channel" are copied and the zero goes to
        // string[7].
        tresult PLUGIN_API getContextInfoString (Vst::TChar* string, int32 maxCharCount, FIDString key) override
        {
            const auto isId = std::strcmp (key, Presonus::ContextInfo::kID) == 0;
            const auto isName = std::strcmp (key, Presonus::ContextInfo::kName) == 0;

            if (! isId && ! isName)
                return kResultFalse;

            // The conditional yields a reference to one of the two atomics, so the increment lands
            // on the counter that belongs to the key. Unknown keys have already returned and are
            // not counted.
            ++(isId ? idQueries : nameQueries);
            const auto text = isId ? id : juce::String ("Mix Bus");

            int i = 0;
            for (; i < text.length() && i < maxCharCount - 1; ++i)
                string[i] = (Vst::TChar) text[i];

            // The loop leaves i at the text length or at maxCharCount - 1, whichever is smaller,
            // so the terminator needs no slot beyond those the caller announced.
            string[i] = 0;
            return kResultOk;
        }

        // Follows the COM rule that a successful query hands out a reference: addRef comes first,
        // and the caller has to release. This is what makes the count visible to the tests when
        // the plug-in gets the provider through the handler.
        tresult PLUGIN_API queryInterface (const TUID targetIid, void** obj) override
        {
            if (sameIid (targetIid, Presonus::IContextInfoProvider_iid) || sameIid (targetIid, FUnknown_iid))
            {
                addRef();
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return (uint32) ++references; }

        // Releases are tallied apart from the balance, since a balance of 0 alone cannot tell a
        // reference that was given back from one that was never taken. Reaching 0 deletes nothing,
        // as the tests keep the provider on their stack.
        uint32 PLUGIN_API release() override
        {
            ++releases;
            return (uint32) --references;
        }

    private:
        juce::String id;
    };

    /** The host's component handler, extended with the context-info provider. */
    class ComponentHandler final : public Vst::IComponentHandler
    {
    public:
        // The provider is borrowed and must outlive the handler. Null stands for a host that has
        // no context information to offer.
        explicit ComponentHandler (ContextProvider* providerIn) : provider (providerIn) {}

        std::atomic<int> providerQueries{0};

        // Edits and restart requests are accepted and dropped; the tests look only at what the
        // handler is queried for.
        tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
        tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

        tresult PLUGIN_API queryInterface (const TUID targetIid, void** obj) override
        {
            // The provider is a separate object from the handler, so the query is passed on to it
            // and the reference is counted there. Without a provider the branch falls through to
            // the refusal at the end.
            if (sameIid (targetIid, Presonus::IContextInfoProvider_iid))
            {
                // Counted before the null check, so a query that ends in a refusal counts too.
                // HandlerWithoutProviderIsAskedOnce relies on that.
                ++providerQueries;

                if (provider != nullptr)
                    return provider->queryInterface (targetIid, obj);
            }
            else if (sameIid (targetIid, Vst::IComponentHandler_iid) || sameIid (targetIid, FUnknown_iid))
            {
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // Constant, because the test owns the handler; the count that matters to the tests is the
        // provider's.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        ContextProvider* provider;
    };

    //==============================================================================
    /** A component and its edit controller, wired up the way a host does. */
    class Vst3Plugin
    {
    public:
        // Any failed step returns early and leaves the remaining pointers null. A constructor has
        // no result to hand back, so tests ask isValid() before doing anything else.
        explicit Vst3Plugin (ComponentHandler* handler)
        {
            auto* factory = pluginFactory();

            if (factory == nullptr)
                return;

            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info{};

                // The factory can list other classes, such as the edit controller, beside the
                // effect. The category picks out the audio component.
                if (factory->getClassInfo (i, &info) == kResultOk &&
                    std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    void* obj = nullptr;

                    if (factory->createInstance (info.cid, Vst::IComponent_iid, &obj) == kResultOk)
                        component = static_cast<Vst::IComponent*> (obj);
                }
            }

            // The component has to be initialised before it is asked for its controller class. The
            // null argument means that no host context is supplied.
            if (component == nullptr || component->initialize (nullptr) != kResultOk)
                return;

            TUID controllerCid{};
            void* obj = nullptr;

            // The controller's class id comes from the component, not from the factory's list, so
            // the two are sure to belong together.
            if (component->getControllerClassId (controllerCid) != kResultOk ||
                factory->createInstance (controllerCid, Vst::IEditController_iid, &obj) != kResultOk)
                return;

            controller = static_cast<Vst::IEditController*> (obj);
            // Initialised before addController, which sets the handler and connects the
            // controller; both need a controller that is already set up.
            controller->initialize (nullptr);
            addController (controller, handler);
            // This is a further interface of the component, not a new instance. The query adds a
            // reference of its own, which the destructor gives back separately.
            processor = queryOf<Vst::IAudioProcessor> (component, Vst::IAudioProcessor_iid);
        }

        // Teardown runs from the outside in. Controllers are disconnected while the component
        // still exists, because disconnect queries the component for its connection point; the
        // component is terminated and released last.
        ~Vst3Plugin()
        {
            if (processor != nullptr)
                processor->release();

            // The list also holds controllers that addSecondController has replaced, so those are
            // terminated and released here as well. For them disconnect runs a second time, and
            // its results are ignored.
            for (auto* c : controllers)
            {
                disconnect (c);
                c->terminate();
                c->release();
            }

            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        // The other methods dereference these pointers without checking, so a test must stop when
        // this is false.
        bool isValid() const { return component != nullptr && controller != nullptr && processor != nullptr; }

        /** Another edit controller for the same component, as after a host recreates its controller. */
        Vst::IEditController* addSecondController (ComponentHandler* handler)
        {
            void* obj = nullptr;
            TUID controllerCid{};
            component->getControllerClassId (controllerCid);

            if (pluginFactory()->createInstance (controllerCid, Vst::IEditController_iid, &obj) != kResultOk)
                return nullptr;

            auto* second = static_cast<Vst::IEditController*> (obj);
            second->initialize (nullptr);
            // The member still names the old controller here; addController overwrites it.
            // Disconnecting first means the component is not connected to two controllers at once.
            // The old one stays alive in the list until the destructor.
            disconnect (controller);
            addController (second, handler);
            return second;
        }

        /** Prepares the plug-in for stereo processing in the order hosts use: bus arrangement
            and bus activation while inactive, then setup, activation and processing state.
            The wrapper leaves every audio bus inactive until the host activates it: without
            that it hands the plug-in silence and never writes the host's outputs. */
        bool activate (double sampleRate, int maxBlock)
        {
            // The interface takes arrays of arrangements. With one bus each way, the address of a
            // single value serves as both the input and the output array.
            Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;

            if (processor->setBusArrangements (&stereo, 1, &stereo, 1) != kResultTrue ||
                component->activateBus (Vst::kAudio, Vst::kInput, 0, true) != kResultTrue ||
                component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) != kResultTrue)
                return false;

            // The fields are, in order, processing mode, sample format, largest block and sample
            // rate. Blocks passed to process later must not be longer than maxBlock.
            Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate};

            // The short circuit keeps the order: the component is made active only once the rate
            // and block size have been accepted.
            if (processor->setupProcessing (setup) != kResultTrue || component->setActive (true) != kResultOk)
                return false;

            // setProcessing is optional for plug-ins; any answer but a failure will do.
            return processor->setProcessing (true) != kResultFalse;
        }

        // Undoes activate in reverse: processing stops before the component goes inactive. The
        // buses keep their activation.
        void deactivate()
        {
            processor->setProcessing (false);
            component->setActive (false);
        }

        /** Processes one stereo block from input into output, in separate buffers as hosts
            usually hand them over. */
        tresult process (juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, ParameterChanges* changes)
        {
            // The VST3 structs want mutable pointer arrays; JUCE hands out const ones.
            return process (const_cast<float**> (input.getArrayOfWritePointers()),
                            input.getNumChannels(),
                            const_cast<float**> (output.getArrayOfWritePointers()),
                            output.getNumChannels(),
                            input.getNumSamples(),
                            changes);
        }

        // Takes raw channel pointers so that a test can decide how input and output memory relate,
        // which two AudioBuffer objects would not let it do as freely.
        tresult process (
            float** input, int numInputs, float** output, int numOutputs, int numSamples, ParameterChanges* changes)
        {
            // Zero initialisation matters for the silence flags: a set bit would tell the plug-in
            // that a channel is silent although it carries signal.
            Vst::AudioBusBuffers in{}, out{};
            in.numChannels = numInputs;
            out.numChannels = numOutputs;
            in.channelBuffers32 = input;
            out.channelBuffers32 = output;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &in;
            data.outputs = &out;
            // Null means that no parameter moves in this block, and the plug-in keeps its earlier
            // values.
            data.inputParameterChanges = changes;
            return processor->process (data);
        }

        Vst::IComponent* component = nullptr;
        // The controller in current use. Its reference is held through the controllers list, so it
        // is not released through this member.
        Vst::IEditController* controller = nullptr;
        Vst::IAudioProcessor* processor = nullptr;

    private:
        void addController (Vst::IEditController* c, ComponentHandler* handler)
        {
            // The handler comes first: the wrapper hands it to the plug-in when the two connect.
            if (handler != nullptr)
                c->setComponentHandler (handler);

            // Both queries add a reference that is needed only for the connect calls, hence the
            // releases below. Either result may be null, so each one is checked on its own before
            // its release.
            auto* componentPoint = queryOf<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
            auto* controllerPoint = queryOf<Vst::IConnectionPoint> (c, Vst::IConnectionPoint_iid);

            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                // Connected in both directions because a connection point knows just the peer it
                // was told about; with one call missing, messages could flow one way only.
                controllerPoint->connect (componentPoint);
                componentPoint->connect (controllerPoint);
            }

            if (componentPoint != nullptr)
                componentPoint->release();

            if (controllerPoint != nullptr)
                controllerPoint->release();

            // Stored even when no connection was made, since terminate and release are due either
            // way.
            controllers.push_back (c);
            controller = c;
        }

        void disconnect (Vst::IEditController* c)
        {
            auto* componentPoint = queryOf<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
            auto* controllerPoint = queryOf<Vst::IConnectionPoint> (c, Vst::IConnectionPoint_iid);

            // Mirrors addController: both directions are undone, and the references taken by the
            // two queries are given back afterwards.
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                controllerPoint->disconnect (componentPoint);
                componentPoint->disconnect (controllerPoint);
            }

            if (componentPoint != nullptr)
                componentPoint->release();

            if (controllerPoint != nullptr)
                controllerPoint->release();
        }

        std::vector<Vst::IEditController*> controllers;
    };

    /** A host's stream over a saved state that hands over at most chunk bytes per read, as
        IBStream allows, and tells its size (ISizeableStream), as most hosts' streams do. */
    class ChunkedStateStream final : public IBStream, public ISizeableStream
    {
    public:
        // The bytes are copied, so the stream does not depend on the caller's block. A chunk must
        // be at least 1, or reading would make no progress.
        ChunkedStateStream (const juce::MemoryBlock& bytesIn, int32 chunkIn) : bytes (bytesIn), chunk (chunkIn) {}

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            // The smaller of request and chunk, limited to what is left. With 100 bytes, position
            // 98, a request for 64 and a chunk of 7, the smaller is 7 and the limit cuts it to 2;
            // at the end the count is 0.
            const auto count =
                (int32) juce::jlimit<int64> (0, (int64) bytes.getSize() - position, juce::jmin (numBytes, chunk));
            std::memcpy (buffer, juce::addBytesToPointer (bytes.getData(), position), (size_t) count);
            position += count;

            // The count is how the caller learns of a short read, because the result is kResultOk
            // even when fewer bytes than asked, or none, were delivered. IBStream lets callers
            // pass null here.
            if (numBytesRead != nullptr)
                *numBytesRead = count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void*, int32, int32*) override { return kResultFalse; }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // The mode picks the base and pos is added to it: from the end of a 100-byte state,
            // pos -10 gives 90. The result is not clamped to the state's bounds.
            position = (mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.getSize()) + pos;

            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            *pos = position;
            return kResultTrue;
        }

        tresult PLUGIN_API getStreamSize (int64& size) override
        {
            size = (int64) bytes.getSize();
            return kResultTrue;
        }

        tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

        // The class has two interface bases at different addresses, so the pointer must be cast to
        // the requested one before it becomes a void*. FUnknown is answered through IBStream,
        // which gives the object one consistent identity.
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (sameIid (iid, IBStream_iid) || sameIid (iid, FUnknown_iid))
                *obj = static_cast<IBStream*> (this);
            else if (sameIid (iid, ISizeableStream_iid))
                *obj = static_cast<ISizeableStream*> (this);
            else
                *obj = nullptr;

            return *obj != nullptr ? kResultOk : kNoInterface;
        }

        // The stream lives on the test's stack, so the plug-in's references do not govern its
        // lifetime.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

    private:
        juce::MemoryBlock bytes;
        int32 chunk;
        int64 position = 0;
    };

    // JUCE's wrapper derives its numeric VST3 ids from the parameters' string ids. Using the same
    // conversion lets the tests address a parameter by its string id without hard-coded numbers.
    Vst::ParamID vst3IdOf (const char* id)
    {
        return (Vst::ParamID) juce::VST3ClientExtensions::convertJuceParameterId (id);
    }

    struct LoudRun
    {
        // NaN compares false with everything, so if the reduction could not be read, both the
        // "below -1 dB" and the "exactly 0" expectations fail instead of passing on a default.
        double reportedDb = std::numeric_limits<double>::quiet_NaN();
        float inputPeak = 0.0f, outputPeak = 0.0f; // of the last block
    };

    /** Runs loud audio through the plug-in with the given bypass value and a low threshold. */
    LoudRun runLoudAudio (Vst3Plugin& plugin, double bypassNormalised)
    {
        ParameterChanges changes;
        // Values are normalised to 0..1, as VST3 demands, so 0.0 is the bottom of a parameter's
        // range and 1.0 its top.
        changes.set (vst3IdOf (ID::threshold), 0.0); // -40 dB
        changes.set (vst3IdOf (ID::ratio), 1.0);     // 10:1
        changes.set (vst3IdOf (ID::attack), 0.0);    // fastest attack
        changes.set (vst3IdOf (ID::bypass), bypassNormalised);

        LoudRun run;
        // Asked of the controller, the side that reports to hosts. When it is missing the run ends
        // without audio, and the peaks stay at 0.
        auto* gr = queryOf<Presonus::IGainReductionInfo> (plugin.controller, Presonus::IGainReductionInfo_iid);

        if (gr == nullptr)
            return run;

        juce::AudioBuffer<float> input (2, 512), output (2, 512);

        // 40 blocks of 512 make 20480 samples, about 0.43 s at 48 kHz, which leaves the compressor
        // time to settle before the last block is measured.
        for (int block = 0; block < 40; ++block)
        {
            // Adding block * 512 keeps the sine continuous across blocks, and ch shifts the second
            // channel by one radian. A period is about 126 samples, so a block holds some four
            // periods and its peak comes close to 0.9.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.setSample (ch, i, 0.9f * (float) std::sin (0.05 * (i + block * 512) + ch));

            // Cleared for every block, so output left over from the previous one cannot pass for
            // freshly written samples.
            output.clear();
            // The changes go out with the first block only; the plug-in has to keep the values for
            // the rest of the run.
            EXPECT_EQ (plugin.process (input, output, block == 0 ? &changes : nullptr), kResultOk);
        }

        // Read after the last block, so the value and the two peaks below describe the same
        // stretch of audio.
        run.reportedDb = gr->getGainReductionValueInDb();
        run.inputPeak = input.getMagnitude (0, input.getNumSamples());
        run.outputPeak = output.getMagnitude (0, output.getNumSamples());
        gr->release();
        return run;
    }
} // namespace

//==============================================================================
TEST (Vst3Direct, ModuleExportsAFactoryWithTheEffect)
{
    auto* factory = pluginFactory();
    // Must be an ASSERT: the lines below dereference the factory.
    ASSERT_NE (factory, nullptr) << "cannot load " << qmhost::bundleOf (qmhost::Format::vst3).getFullPathName();

    PFactoryInfo factoryInfo{};
    ASSERT_EQ (factory->getFactoryInfo (&factoryInfo), kResultOk);
    EXPECT_STREQ (factoryInfo.vendor, "Quillmoor Audio");

    // Without this flag the loop would also pass for a factory that lists no effect at all.
    bool foundEffect = false;

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info{};
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);

        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            foundEffect = true;
            EXPECT_STREQ (info.name, "QM Bus Compressor");
        }
    }

    EXPECT_TRUE (foundEffect);

    // Hosts show the maker's homepage and contact from here and from the module's information file.
    EXPECT_STREQ (factoryInfo.url, "https://quillmoor.audio/plugins/qm-bus-compressor");
    EXPECT_STREQ (factoryInfo.email, "packages@quillmoor.audio");

    // The file is JSON5 (trailing commas), which JUCE's JSON reader refuses: its lines are read.
    const auto moduleInfo =
        qmhost::bundleOf (qmhost::Format::vst3).getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    // A plain text match, so it depends on the file's spacing of exactly one blank after the
    // colon. The expected value comes from the factory, which ties the two sources together.
    EXPECT_TRUE (moduleInfo.contains ("\"URL\": \"" + juce::String (factoryInfo.url) + "\""));
    EXPECT_TRUE (moduleInfo.contains ("\"E-Mail\": \"" + juce::String (factoryInfo.email) + "\""));
}

TEST (Vst3Direct, SingleProgramPublishesNoProgramList)
{
    Vst3Plugin plugin (nullptr);
    ASSERT_TRUE (plugin.isValid());

    auto* units = queryOf<Vst::IUnitInfo> (plugin.controller, Vst::IUnitInfo_iid);
    ASSERT_NE (units, nullptr);

    // One unnamed program is the plug-in's own state: no list, and no unit that points at one.
    EXPECT_EQ (units->getProgramListCount(), 0);

    // Unit 0 is the root unit, the one a plug-in without further units still has.
    Vst::UnitInfo root{};
    ASSERT_EQ (units->getUnitInfo (0, root), kResultTrue);
    EXPECT_EQ (root.programListId, Vst::kNoProgramListId);
    units->release();

    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (plugin.controller->getParameterInfo (i, info), kResultOk);
        // A program list would also show up as a parameter flagged for program changes, so the
        // absence is checked from this side too.
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsProgramChange, 0) << "parameter " << info.id;
    }
}

TEST (Vst3Direct, HostBypassTitleDiffersFromThePluginsBypass)
{
    Vst3Plugin plugin (nullptr);
    ASSERT_TRUE (plugin.isValid());

    // The same parameters are sorted by two criteria: the flag that tells a host which one is its
    // bypass, and the id of the plug-in's own parameter. A parameter that met both would land in
    // both lists.
    std::vector<juce::String> hostBypassTitles, ownBypassTitles;

    for (int32 i = 0; i < plugin.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (plugin.controller->getParameterInfo (i, info), kResultOk);
        const juce::String title (
            juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));

        if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            hostBypassTitles.push_back (title);

        if (info.id == vst3IdOf (ID::bypass))
            ownBypassTitles.push_back (title);
    }

    // Exactly one of each is required, and the front() calls below need lists that are not empty.
    ASSERT_EQ (hostBypassTitles.size(), 1u);
    ASSERT_EQ (ownBypassTitles.size(), 1u);
    EXPECT_EQ (hostBypassTitles.front(), "Host Bypass");
    EXPECT_EQ (ownBypassTitles.front(), "Bypass");
}

TEST (Vst3Direct, EditControllerAnswersThePresonusInterfaces)
{
    Vst3Plugin plugin (nullptr);
    ASSERT_TRUE (plugin.isValid());

    struct Case
    {
        const char* what;
        const char* iid;
    };

    const Case cases[] = {
        {"IGainReductionInfo", Presonus::IGainReductionInfo_iid},
        {"IContextInfoHandler", Presonus::IContextInfoHandler_iid},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        void* obj = nullptr;
        EXPECT_EQ (plugin.controller->queryInterface (c.iid, &obj), kResultOk);
        EXPECT_NE (obj, nullptr);

        // A successful query left a reference behind. The concrete type is not needed to return
        // it, since both interfaces derive from FUnknown.
        if (obj != nullptr)
            static_cast<FUnknown*> (obj)->release();
    }

    // The audio side does not offer them: only the controller reports to the host's mixer.
    void* obj = nullptr;
    EXPECT_NE (plugin.component->queryInterface (Presonus::IGainReductionInfo_iid, &obj), kResultOk);
}

TEST (Vst3Direct, ReportsReductionWhileCompressingAndZeroWhileBypassed)
{
    struct Case
    {
        const char* what;
        double bypass;
        bool expectReduction;
    };

    const Case cases[] = {
        {"active", 0.0, true},
        {"bypassed", 1.0, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh instance for each case, so no parameter value or envelope carries over from the
        // active case to the bypassed one.
        Vst3Plugin plugin (nullptr);
        ASSERT_TRUE (plugin.isValid());
        ASSERT_TRUE (plugin.activate (48000.0, 512));

        const auto run = runLoudAudio (plugin, c.bypass);
        // Checks the test signal itself: a quiet input would make the expectations below
        // meaningless.
        ASSERT_GT (run.inputPeak, 0.85f);

        if (c.expectReduction)
        {
            // Reported, and heard: the output is turned down by more than a decibel too.
            EXPECT_LT (run.reportedDb, -1.0);
            // -1 dB is a factor of about 0.891, so with an input peak near 0.9 the output has to
            // stay below roughly 0.80.
            EXPECT_LT (run.outputPeak, run.inputPeak * juce::Decibels::decibelsToGain (-1.0f));
            // Silence would satisfy the upper limit as well, so it is ruled out here.
            EXPECT_GT (run.outputPeak, 0.0f);
        }
        else
        {
            // The dry signal passes and the host is told of no reduction at all.
            EXPECT_EQ (run.reportedDb, 0.0);
            EXPECT_NEAR (run.outputPeak, run.inputPeak, 1.0e-3f);
        }

        plugin.deactivate();
    }
}

// Hosts read the reduction for their mixer meters on a thread of their own while audio runs.
TEST (Vst3Direct, ReductionPolledFromAHostThreadWhileProcessing)
{
    Vst3Plugin plugin (nullptr);
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.activate (48000.0, 512));

    auto* gr = queryOf<Presonus::IGainReductionInfo> (plugin.controller, Presonus::IGainReductionInfo_iid);
    ASSERT_NE (gr, nullptr);

    std::atomic<bool> stop{false};
    // Written by the meter thread alone, so its separate load and store cannot lose an update; the
    // audio loop just reads it.
    std::atomic<double> deepest{0.0};

    std::thread meter (
        [&]
        {
            // Bounded by count (about ten seconds); the audio normally ends long before.
            for (int i = 0; i < 50000 && ! stop; ++i)
            {
                // Keeps the lowest value seen. Reduction is reported as negative decibels, so the
                // minimum is the strongest reduction.
                deepest = std::min (deepest.load(), gr->getGainReductionValueInDb());
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    // Audio runs, paced a little as a device would, until the meter thread has seen the
    // reduction (bounded by count).
    LoudRun run;

    // Repeated because the two threads are not synchronised: one run may finish before the meter
    // thread has been scheduled often enough to see the reduction.
    for (int round = 0; round < 200 && deepest.load() > -1.0; ++round)
    {
        run = runLoudAudio (plugin, 0.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // The thread is stopped and joined before the plug-in is deactivated and destroyed, because it
    // keeps calling into the controller until then.
    stop = true;
    meter.join();

    EXPECT_LT (run.reportedDb, -1.0);
    EXPECT_LT (deepest.load(), -1.0) << "the host thread never saw the reduction";
    plugin.deactivate();
}

// What some hosts hand over: a block of no samples (to pass parameter changes), and buses
// without buffers. Neither may crash or disturb the next real block.
TEST (Vst3Direct, EmptyBlocksAndMissingBuffersAreSurvived)
{
    Vst3Plugin plugin (nullptr);
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.activate (48000.0, 512));

    // Two channels of length zero: the bus is declared as stereo but there is nothing to read or
    // write.
    juce::AudioBuffer<float> none (2, 0);
    EXPECT_EQ (plugin.process (none, none, nullptr), kResultOk);

    Vst::AudioBusBuffers in{}, out{};
    // The buses claim two channels while their pointer arrays stay null, so the channel count
    // alone does not prove that there is memory behind it.
    in.numChannels = out.numChannels = 2;

    for (int numSamples : {0, 64})
    {
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in; // channelBuffers32 are null
        data.outputs = &out;
        // The result is not checked; a plug-in may refuse such a block, as long as it survives.
        plugin.processor->process (data);

        // The second variant has no buses at all, neither a count nor an array.
        data.numInputs = data.numOutputs = 0;
        data.inputs = data.outputs = nullptr;
        plugin.processor->process (data);
    }

    // Runs on the same instance without activating it again, so damage done by the odd blocks
    // would show in this real audio.
    const auto run = runLoudAudio (plugin, 0.0);
    EXPECT_LT (run.reportedDb, -1.0);
    EXPECT_GT (run.outputPeak, 0.0f);
    EXPECT_LT (run.outputPeak, run.inputPeak);
    plugin.deactivate();
}

// Hosts hand over their buffers in different ways: separate input and output, the same memory
// for both (in place), and, rarely, an input channel's memory as another channel's output. The
// output must be the same whichever they choose.
TEST (Vst3Direct, SeparateInPlaceAndCrossedBuffersGiveTheSameOutput)
{
    enum class Buffers
    {
        separate,
        inPlace,
        crossed,              // output 0 is input 1's memory, output 1 is input 0's
        outputsOverlapInputs, // each output starts a few samples into its own input
    };

    // 60 blocks of 64 are 3840 samples, 80 ms at 48 kHz. The offset is far smaller than a block,
    // so an output overlaps most of its own input.
    constexpr int kBlock = 64, kBlocks = 60, kOffset = 5;

    auto render = [] (Buffers buffers)
    {
        std::vector<float> result;
        Vst3Plugin plugin (nullptr);

        // An empty vector marks failure, since assertions cannot return from this lambda. The size
        // check and the comparisons below turn it into a test failure.
        if (! plugin.isValid() || ! plugin.activate (48000.0, kBlock))
            return std::vector<float>();

        ParameterChanges changes;
        changes.set (vst3IdOf (ID::threshold), 0.0); // -40 dB
        changes.set (vst3IdOf (ID::ratio), 0.5);     // strong reduction on the loud part
        // Channels 0 and 1 hold the inputs, 2 and 3 the separate outputs. The extra kOffset
        // samples give a shifted output room: it covers samples 5 to 68 of 69.
        juce::AudioBuffer<float> memory (4, kBlock + kOffset);

        for (int block = 0; block < kBlocks; ++block)
        {
            memory.clear();
            float* in[2] = {memory.getWritePointer (0), memory.getWritePointer (1)};
            float* out[2] = {memory.getWritePointer (2), memory.getWritePointer (3)};

            // The pointers are redirected into the input memory. When crossed, writing output 0
            // destroys input 1 before it may have been read; with the overlap, writing output
            // sample 0 overwrites input sample 5.
            if (buffers == Buffers::inPlace)
                out[0] = in[0], out[1] = in[1];
            else if (buffers == Buffers::crossed)
                out[0] = in[1], out[1] = in[0];
            else if (buffers == Buffers::outputsOverlapInputs)
                out[0] = in[0] + kOffset, out[1] = in[1] + kOffset;

            // The input is written anew for each block, after the clear, because the shared
            // layouts have overwritten it. It depends only on the position, so the layouts all get
            // the same signal. The amplitude is 0.2 up to block 20 and 0.9 from block 21, and
            // channel 1 runs at twice the frequency.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    in[ch][i] = (0.2f + 0.7f * (float) (block > kBlocks / 3)) *
                                (float) std::sin (0.03 * (i + block * kBlock) * (1 + ch));

            if (plugin.process (in, 2, out, 2, kBlock, block == 0 ? &changes : nullptr) != kResultOk)
                return std::vector<float>();

            // Collected before the next round clears the memory, channel 0 and then channel 1 for
            // each block.
            for (int ch = 0; ch < 2; ++ch)
                result.insert (result.end(), out[ch], out[ch] + kBlock);
        }

        plugin.deactivate();
        return result;
    };

    const auto separate = render (Buffers::separate);
    // Two channels of 60 blocks with 64 samples make 7680 values. This also catches a failed
    // render, and it guarantees that the last 2 * kBlock values exist for the peak below.
    ASSERT_EQ (separate.size(), (size_t) (2 * kBlock * kBlocks));

    // Compressed: the loud part comes out below its input peak of 0.9.
    const auto loudPeak = std::abs (*std::max_element (
        separate.end() - 2 * kBlock, separate.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    EXPECT_LT (loudPeak, 0.8f);
    EXPECT_GT (loudPeak, 0.01f);

    const std::pair<const char*, Buffers> others[] = {{"in place", Buffers::inPlace},
                                                      {"crossed", Buffers::crossed},
                                                      {"outputs overlap inputs", Buffers::outputsOverlapInputs}};

    for (const auto& [what, buffers] : others)
    {
        SCOPED_TRACE (what);
        // Compares sample by sample with no tolerance: the same code on the same input must give
        // identical floats, whatever the memory layout. A failed render is empty and differs as
        // well.
        EXPECT_EQ (render (buffers), separate);
    }
}

TEST (Vst3Direct, PollsTheHostsContextProviderAndReleasesIt)
{
    // Declared outside the inner scope so that providers and handlers outlive the plug-in; the
    // counts are read once more after it is gone.
    ContextProvider first ("channel-1"), second ("channel-2");
    ComponentHandler firstHandler (&first), secondHandler (&second);

    {
        Vst3Plugin plugin (&firstHandler);
        ASSERT_TRUE (plugin.isValid());

        // Checked straight after construction: connecting the controller is enough to make the
        // plug-in look for the provider and read both texts, before its timer has any part in it.
        EXPECT_EQ (firstHandler.providerQueries.load(), 1);
        EXPECT_EQ (first.idQueries.load(), 1);
        EXPECT_EQ (first.nameQueries.load(), 1);
        EXPECT_EQ (first.references.load(), 1) << "the plug-in holds one reference";

        // The plug-in's timer polls once a second from its own message thread.
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        // Waits for two polls beyond the first. At one a second that takes about two seconds, and
        // the deadline keeps a plug-in that does not poll from hanging the test.
        while (first.idQueries.load() < 3 && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (50);

        EXPECT_GE (first.idQueries.load(), 3);

        // A new controller with another handler replaces the provider.
        ASSERT_NE (plugin.addSecondController (&secondHandler), nullptr);
        // Together with the release count of 1 this shows that the first provider was let go
        // exactly once, although its controller object still exists.
        EXPECT_EQ (first.references.load(), 0);
        EXPECT_EQ (first.releases.load(), 1);
        EXPECT_EQ (second.references.load(), 1);
        // At least one and not exactly one, because the timer may already have polled the new
        // provider.
        EXPECT_GE (second.idQueries.load(), 1);
    }

    EXPECT_EQ (second.references.load(), 0) << "released when the plug-in goes";
    EXPECT_EQ (first.references.load(), 0);
}

TEST (Vst3Direct, HandlerWithoutProviderIsAskedOnce)
{
    ComponentHandler bare (nullptr);
    Vst3Plugin plugin (&bare);
    ASSERT_TRUE (plugin.isValid());
    // The refused query still counts, so 1 means that the plug-in asked and did not repeat the
    // question while it was being connected.
    EXPECT_EQ (bare.providerQueries.load(), 1);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// IBStream::read may hand over fewer bytes than asked; hosts that stream a project from disk in
// blocks do. The wrapper read each block over the first one, so the state was silently lost.
TEST (Vst3Direct, StateHandedOverAFewBytesPerReadIsRestored)
{
    const juce::String xml = R"(<QMBusComp><PARAM id="thr" value="-20.0"/><PARAM id="mode" value="2.0"/></QMBusComp>)";
    juce::MemoryBlock state;
    // Wraps the XML in JUCE's binary state format, the form getXmlFromBinary reads back, so the
    // state looks like one saved by a JUCE plug-in.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), state);

    // From one read that covers the whole state down to single bytes. 7 does not divide the usual
    // buffer sizes, so the reads end at uneven places.
    for (const int32 chunk : {1 << 20, 4096, 64, 7, 1})
    {
        SCOPED_TRACE ("reads of " + std::to_string (chunk) + " bytes");
        Vst3Plugin plugin (nullptr);
        ASSERT_TRUE (plugin.isValid());

        ChunkedStateStream stream (state, chunk);
        ASSERT_EQ (plugin.component->setState (&stream), kResultTrue);
        // setState has moved the position forward, and the controller must read the same state
        // from its beginning.
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        plugin.controller->setComponentState (&stream);

        // -20 dB on the threshold's skewed range, and the third mode.
        const auto& threshold = ParameterModel::get (ID::threshold);
        // The expected value is computed from the plug-in's own parameter model, so the test
        // follows the range and skew if they change. The normalised value of -20 dB is not simply
        // its linear share of the range.
        const juce::NormalisableRange<float> range (threshold.start, threshold.end, threshold.interval, threshold.skew);
        EXPECT_NEAR (
            plugin.controller->getParamNormalized (vst3IdOf (ID::threshold)), range.convertTo0to1 (-20.0f), 1.0e-6);
        // The stored mode value 2.0 is the top of its range, which is 1.0 when normalised. A state
        // that was not restored would leave the default in place.
        EXPECT_NEAR (plugin.controller->getParamNormalized (vst3IdOf (ID::mode)), 1.0, 1.0e-6);
    }
}
