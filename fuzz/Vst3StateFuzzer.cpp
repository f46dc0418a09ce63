// The built VST3 module's state entry, as a host reaches it when it opens a project: the
// component's setState with the project's bytes, then the edit controller's setComponentState,
// through the module's own factory and the raw VST3 interfaces (no JUCE on this side).
//
// The first byte says how the host's stream behaves (IBStream allows each of these): the whole
// state in one read or a few bytes per read, with or without a stream size. The rest is the
// state. However the stream hands the bytes over, the plug-in must end with the same parameter
// values, and every one a normalised value.

#include "FuzzCheck.h"

// The VST3 SDK comes in as a system include folder, so our warnings stay off for it.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

// Host-side COM classes have no virtual destructor, as the interfaces demand.
#pragma clang diagnostic ignored "-Wnon-virtual-dtor"

namespace
{
    using namespace Steinberg;

    bool sameIid (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

    /** A host's stream over bytes in memory; reads hand over at most chunk bytes at a time. */
    class MemoryStream final : public IBStream, public ISizeableStream
    {
    public:
        MemoryStream (std::vector<char> bytesIn, int32 chunkIn, bool sizeableIn) :
            bytes (std::move (bytesIn)), chunk (chunkIn), sizeable (sizeableIn)
        {
        }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto available = (int64) bytes.size() - position;
            const auto count =
                (int32) std::clamp<int64> (std::min<int64> (numBytes, chunk), 0, std::max<int64> (available, 0));

            if (count > 0)
                std::memcpy (buffer, bytes.data() + position, (size_t) count);

            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;

            return kResultOk;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            bytes.resize ((size_t) std::max<int64> ((int64) bytes.size(), position + numBytes));
            std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
            position += numBytes;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) bytes.size();

            if (base + pos < 0)
                return kResultFalse;

            position = base + pos;

            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos != nullptr)
                *pos = position;

            return kResultTrue;
        }

        tresult PLUGIN_API getStreamSize (int64& size) override
        {
            size = (int64) bytes.size();
            return kResultTrue;
        }

        tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (sameIid (iid, IBStream_iid) || sameIid (iid, FUnknown_iid))
            {
                *obj = static_cast<IBStream*> (this);
                return kResultOk;
            }

            if (sizeable && sameIid (iid, ISizeableStream_iid))
            {
                *obj = static_cast<ISizeableStream*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // Lives on the fuzzer's stack; the plug-in's references do not own it.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        const std::vector<char>& data() const { return bytes; }

    private:
        std::vector<char> bytes;
        int64 position = 0;
        int32 chunk;
        bool sizeable;
    };

    template <typename Interface>
    Interface* queryOf (FUnknown* object, const TUID iid)
    {
        void* result = nullptr;
        return object != nullptr && object->queryInterface (iid, &result) == kResultOk
                   ? static_cast<Interface*> (result)
                   : nullptr;
    }

    /** The module, loaded once as a host keeps it, with one component and its controller. */
    struct Plugin
    {
        Plugin()
        {
            std::filesystem::path binary;

            for (const auto& entry : std::filesystem::recursive_directory_iterator (QM_VST3_BUNDLE))
                if (entry.path().extension() == ".so")
                    binary = entry.path();

            auto* handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
            QM_FUZZ_CHECK (handle != nullptr, "cannot load %s: %s", binary.c_str(), dlerror());

            if (auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry")))
                QM_FUZZ_CHECK (entry (handle), "ModuleEntry failed");

            auto getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
            QM_FUZZ_CHECK (getFactory != nullptr, "no GetPluginFactory");
            factory = getFactory();

            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info{};
                void* obj = nullptr;

                if (factory->getClassInfo (i, &info) == kResultOk &&
                    std::strcmp (info.category, kVstAudioEffectClass) == 0 &&
                    factory->createInstance (info.cid, Vst::IComponent_iid, &obj) == kResultOk)
                    component = static_cast<Vst::IComponent*> (obj);
            }

            QM_FUZZ_CHECK (component != nullptr && component->initialize (nullptr) == kResultOk, "no component");

            TUID controllerCid{};
            void* obj = nullptr;
            QM_FUZZ_CHECK (component->getControllerClassId (controllerCid) == kResultOk &&
                               factory->createInstance (controllerCid, Vst::IEditController_iid, &obj) == kResultOk,
                           "no edit controller");
            controller = static_cast<Vst::IEditController*> (obj);
            controller->initialize (nullptr);

            auto* componentPoint = queryOf<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
            auto* controllerPoint = queryOf<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                controllerPoint->connect (componentPoint);
                componentPoint->connect (controllerPoint);
            }

            initial = saved();
        }

        /** Back to the state of a new instance, so a state that is not taken cannot pass for one that is. */
        void restoreInitial()
        {
            MemoryStream stream (initial, 1 << 30, true);
            restore (stream);
        }

        /** Restores a state as a host does: the component, then the controller from the same bytes. */
        void restore (MemoryStream& stream)
        {
            component->setState (&stream);
            stream.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&stream);
        }

        /** What the controller shows for every parameter. The saved state is not compared: the
            framework writes parameters into it from its own message thread, at its own time. */
        std::vector<double> parameters()
        {
            std::vector<double> values;

            for (int32 i = 0; i < controller->getParameterCount(); ++i)
            {
                Vst::ParameterInfo info{};
                controller->getParameterInfo (i, info);
                values.push_back (controller->getParamNormalized (info.id));
            }

            return values;
        }

        std::vector<char> saved()
        {
            MemoryStream out ({}, 1 << 30, true);
            component->getState (&out);
            return out.data();
        }

        IPluginFactory* factory = nullptr; // kept, as hosts keep it while the module is loaded
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        std::vector<char> initial;
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Plugin plugin;

    if (size == 0)
        return 0;

    static constexpr int32 kChunks[] = {1 << 30, 1, 7, 64, 4096};
    const int32 chunk = kChunks[(data[0] & 0x7f) % std::size (kChunks)];
    const auto sizeable = (data[0] & 0x80) == 0;
    const std::vector<char> state (data + 1, data + size);

    // The same bytes in one read of a stream with a size, as most hosts hand them over.
    MemoryStream whole (state, 1 << 30, true);
    plugin.restoreInitial();
    plugin.restore (whole);
    const auto expected = plugin.parameters();

    MemoryStream stream (state, chunk, sizeable);
    plugin.restoreInitial();
    plugin.restore (stream);
    const auto got = plugin.parameters();

    for (size_t i = 0; i < got.size(); ++i)
    {
        QM_FUZZ_CHECK (std::isfinite (got[i]) && got[i] >= 0.0 && got[i] <= 1.0,
                       "parameter %d reads %g normalised",
                       (int) i,
                       got[i]);
        QM_FUZZ_CHECK (got[i] == expected[i],
                       "restored from a stream of %d-byte reads (%s a size), parameter %d is %g, from one read %g",
                       (int) chunk,
                       sizeable ? "with" : "without",
                       (int) i,
                       got[i],
                       expected[i]);
    }

    return 0;
}
