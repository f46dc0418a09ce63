// The built LV2 plug-in's state interface, as a host restores a saved session or a preset: the
// host's retrieve callback hands over each property with a type, a size and flags, all taken from
// the session file, so all of them are fuzzed here. Loaded through its lv2_descriptor like any
// LV2 host does, with no JUCE on this side.
//
// Input: one byte of flags (the state property's type, whether a program property comes too and
// with which type, whether the text ends in a 0), the program index if present, then the value.
// Whatever is restored, the plug-in must store a state again, and that state must restore to
// the same parameter values.

#include "FuzzCheck.h"

// System headers (not ours), so our warnings stay off for them.
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

    /** The bytes of a base64 text, as the plug-in's state string carries its saved state. */
    std::string fromBase64 (const std::vector<char>& text)
    {
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string bytes;
        uint32_t bits = 0;
        int count = 0;

        for (const auto c : text)
        {
            const auto index = alphabet.find (c);

            if (c == 0 || index == std::string::npos)
                continue;

            bits = (bits << 6) | (uint32_t) index;
            count += 6;

            if (count >= 8)
            {
                count -= 8;
                bytes.push_back ((char) ((bits >> count) & 0xff));
            }
        }

        return bytes;
    }

    /** Each PARAM's id and value in a saved state's XML, as the plug-in writes them. */
    std::map<std::string, std::string> parametersIn (const std::string& xml)
    {
        std::map<std::string, std::string> values;
        const std::string idMark = "<PARAM id=\"", valueMark = "\" value=\"";

        for (auto at = xml.find (idMark); at != std::string::npos; at = xml.find (idMark, at + 1))
        {
            const auto idStart = at + idMark.size();
            const auto idEnd = xml.find (valueMark, idStart);
            const auto valueEnd = idEnd == std::string::npos ? idEnd : xml.find ('"', idEnd + valueMark.size());

            if (valueEnd != std::string::npos)
                values[xml.substr (idStart, idEnd - idStart)] =
                    xml.substr (idEnd + valueMark.size(), valueEnd - idEnd - valueMark.size());
        }

        return values;
    }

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

    // What it stores now restores to itself: every parameter the two stored states both hold has
    // the same value. (The framework adds parameters to its saved state from its own message
    // thread, at its own time, so the texts themselves may differ.)
    auto stored = plugin.store();
    const auto& property = stateOf (plugin, stored);
    QM_FUZZ_CHECK (property.type == types[0], "the stored state is not a string");
    const auto first = parametersIn (fromBase64 (property.value));
    plugin.restore (stored);
    const auto second = parametersIn (fromBase64 (stateOf (plugin, plugin.store()).value));

    for (const auto& [id, value] : first)
        if (const auto again = second.find (id); again != second.end())
        {
            // Compared as numbers: the framework may write a value back in its own decimals.
            const auto a = std::strtod (value.c_str(), nullptr), b = std::strtod (again->second.c_str(), nullptr);
            QM_FUZZ_CHECK (std::abs (a - b) <= 1.0e-6 * std::max (1.0, std::abs (a)),
                           "%s stored as %s restores as %s",
                           id.c_str(),
                           value.c_str(),
                           again->second.c_str());
        }

    return 0;
}
