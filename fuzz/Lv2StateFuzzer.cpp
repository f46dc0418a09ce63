// The built LV2 plug-in's state interface, as a host restores a saved session or a preset: the
// host's retrieve callback hands over each property with a type, a size and flags, all taken from
// the session file, so all of them are fuzzed here. Loaded through its lv2_descriptor like any
// LV2 host does, with no JUCE on this side.
//
// Input: one byte of flags (the state property's type, whether a program property comes too and
// with which type, whether the text ends in a 0), the program index if present, then the value.
// Whatever is restored, the plug-in must store a state again, and that state must restore to
// itself.

#include "FuzzCheck.h"

// System headers (not ours), so our warnings stay off for them.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
    /** The host's URI map. */
    struct UridMap
    {
        static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
        {
            auto& ids = static_cast<UridMap*> (handle)->ids;
            return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
        }

        std::map<std::string, LV2_URID> ids;
        LV2_URID_Map feature{this, map};
        LV2_URID of (const char* uri) { return map (this, uri); }
    };

    /** One property as the host's saved session holds it. */
    struct Property
    {
        LV2_URID key = 0, type = 0;
        std::vector<char> value;
        uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    };

    /** The properties a restore reads and a store writes. */
    struct Session
    {
        std::vector<Property> properties;

        static const void*
        retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            for (const auto& p : static_cast<Session*> (handle)->properties)
                if (p.key == key)
                {
                    *size = p.value.size();
                    *type = p.type;
                    *flags = p.flags;
                    return p.value.data();
                }

            return nullptr;
        }

        static LV2_State_Status
        store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags)
        {
            const auto* bytes = static_cast<const char*> (value);
            static_cast<Session*> (handle)->properties.push_back ({key, type, {bytes, bytes + size}, flags});
            return LV2_STATE_SUCCESS;
        }
    };

    struct Plugin
    {
        Plugin()
        {
            std::filesystem::path binary;

            for (const auto& entry : std::filesystem::directory_iterator (QM_LV2_BUNDLE))
                if (entry.path().extension() == ".so")
                    binary = entry.path();

            auto* handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
            QM_FUZZ_CHECK (handle != nullptr, "cannot load %s: %s", binary.c_str(), dlerror());
            auto descriptorOf =
                reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (handle, "lv2_descriptor"));
            QM_FUZZ_CHECK (descriptorOf != nullptr, "no lv2_descriptor");
            descriptor = descriptorOf (0);

            const LV2_Feature* features[] = {&mapFeature, &boundedFeature, &optionsFeature, nullptr};
            instance = descriptor->instantiate (descriptor, 48000.0, QM_LV2_BUNDLE, features);
            QM_FUZZ_CHECK (instance != nullptr, "the plug-in did not instantiate");
            state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
            QM_FUZZ_CHECK (state != nullptr, "no state interface");

            stateKey = urids.of (QM_LV2_URI ":StateString");
            programKey = urids.of (QM_LV2_URI ":Program");
        }

        LV2_State_Status restore (Session& session)
        {
            return state->restore (instance, Session::retrieve, &session, 0, nullptr);
        }

        Session store()
        {
            Session session;
            QM_FUZZ_CHECK (state->save (instance, Session::store, &session, 0, nullptr) == LV2_STATE_SUCCESS,
                           "the plug-in cannot store its state");
            return session;
        }

        UridMap urids;
        int32_t maxBlock = 512;
        LV2_Options_Option options[2]{{LV2_OPTIONS_INSTANCE,
                                       0,
                                       urids.of (LV2_BUF_SIZE__maxBlockLength),
                                       sizeof (int32_t),
                                       urids.of (LV2_ATOM__Int),
                                       &maxBlock},
                                      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
        LV2_Feature mapFeature{LV2_URID__map, &urids.feature};
        LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        LV2_Feature optionsFeature{LV2_OPTIONS__options, options};

        const LV2_Descriptor* descriptor = nullptr;
        LV2_Handle instance = nullptr;
        const LV2_State_Interface* state = nullptr;
        LV2_URID stateKey = 0, programKey = 0;
    };

    const Property& stateOf (Plugin& plugin, const Session& session)
    {
        for (const auto& p : session.properties)
            if (p.key == plugin.stateKey)
                return p;

        QM_FUZZ_CHECK (false, "the stored state has no state property");
        return session.properties.front();
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Plugin plugin;

    if (size == 0)
        return 0;

    const auto flags = data[0];
    ++data;
    --size;

    const LV2_URID types[] = {plugin.urids.of (LV2_ATOM__String),
                              plugin.urids.of (LV2_ATOM__Chunk),
                              plugin.urids.of (LV2_ATOM__Int),
                              plugin.urids.of (LV2_ATOM__Path)};

    Session session;

    if ((flags & 0x04) != 0 && size >= 4)
    {
        // A program property, as a preset that names a program index holds it.
        Property program{plugin.programKey, types[(flags & 0x08) != 0 ? 2 : 0], {data, data + 4}};
        session.properties.push_back (program);
        data += 4;
        size -= 4;
    }

    Property text{plugin.stateKey, types[flags & 0x03], {data, data + size}};

    if ((flags & 0x10) == 0)
        text.value.push_back (0); // a string atom's size counts its terminating 0

    session.properties.push_back (text);
    plugin.restore (session);

    // What it stores now restores to itself.
    auto stored = plugin.store();
    const auto first = stateOf (plugin, stored).value;
    QM_FUZZ_CHECK (stateOf (plugin, stored).type == types[0], "the stored state is not a string");
    plugin.restore (stored);
    const auto second = stateOf (plugin, plugin.store()).value;
    QM_FUZZ_CHECK (
        first == second, "a stored state of %d bytes restores to one of %d", (int) first.size(), (int) second.size());
    return 0;
}
