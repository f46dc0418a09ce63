// The LV2 presets through the system's lilv, as LV2 hosts (Ardour, Carla, jalv) use it: every preset
// of the plug-in is found, lilv_state_new_from_world reads it and lilv_state_restore hands it to
// a fresh instance of the built plug-in. The instance then saves exactly the state the preset
// carries: it took every value.

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    /** The host's URI map, as simple as a host's can be. */
    class UriMap
    {
    public:
        LV2_URID map (const char* uri)
        {
            const auto found = ids.find (uri);

            if (found != ids.end())
                return found->second;

            uris.emplace_back (uri);
            return ids[uri] = (LV2_URID) uris.size();
        }

        const char* unmap (LV2_URID id) const { return id > 0 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

        LV2_URID_Map mapFeature{
            this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UriMap*> (h)->map (uri); }};
        LV2_URID_Unmap unmapFeature{
            this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UriMap*> (h)->unmap (id); }};

    private:
        std::map<std::string, LV2_URID> ids;
        std::vector<std::string> uris;
    };

    /** What a host offers the plug-in: URI map, options with the largest block, bounded blocks. */
    struct HostFeatures
    {
        explicit HostFeatures (UriMap& uriMap)
        {
            options[0] = {LV2_OPTIONS_INSTANCE,
                          0,
                          uriMap.map (LV2_BUF_SIZE__maxBlockLength),
                          sizeof (int32_t),
                          uriMap.map (LV2_ATOM__Int),
                          &maxBlock};
            options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
            features = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};
            mapFeature.data = &uriMap.mapFeature;
            unmapFeature.data = &uriMap.unmapFeature;
        }

        int32_t maxBlock = 512;
        LV2_Options_Option options[2];
        LV2_Feature mapFeature{LV2_URID__map, nullptr};
        LV2_Feature unmapFeature{LV2_URID__unmap, nullptr};
        LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
        LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
        std::vector<const LV2_Feature*> features;
    };

    /** The plug-in's saved state, captured from its state interface: property URI -> text. */
    std::map<std::string, std::string>
    savedState (LilvInstance* instance, UriMap& uriMap, const LV2_Feature* const* features)
    {
        std::map<std::string, std::string> saved;
        const auto* state =
            static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

        if (state == nullptr)
            return saved;

        struct Sink
        {
            UriMap& uriMap;
            std::map<std::string, std::string>& saved;
        } sink{uriMap, saved};

        state->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
            {
                auto& s = *static_cast<Sink*> (handle);
                s.saved[s.uriMap.unmap (key)] =
                    std::string (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
                return LV2_STATE_SUCCESS;
            },
            &sink,
            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
            features);
        return saved;
    }

    /** The names in the preset source, in its order. */
    std::vector<std::string> sourceNames()
    {
        std::vector<std::string> names;
        std::ifstream source (QM_PRESET_SOURCE);

        for (std::string line; std::getline (source, line);)
            if (line.size() > 2 && line.front() == '[' && line.back() == ']')
                names.push_back (line.substr (1, line.size() - 2));

        return names;
    }

    struct WorldDeleter
    {
        void operator() (LilvWorld* world) const { lilv_world_free (world); }
    };
} // namespace

TEST (Lv2PresetState, EveryPresetRestoresThroughLilvIntoThePlugin)
{
    // Only the build's folder, with the plug-in's bundle and the presets bundle beside it, so
    // the verdict does not depend on what the machine has installed.
    setenv ("LV2_PATH", QM_LV2_FOLDER, 1);
    std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());
    lilv_world_load_all (world.get());

    auto* pluginUri = lilv_new_uri (world.get(), QM_LV2_URI);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri);
    ASSERT_NE (plugin, nullptr) << "no plug-in " << QM_LV2_URI << " in LV2_PATH " << std::getenv ("LV2_PATH");

    UriMap uriMap;
    HostFeatures host (uriMap);
    auto* presetClass = lilv_new_uri (world.get(), LV2_PRESETS__Preset);
    auto* label = lilv_new_uri (world.get(), LILV_NS_RDFS "label");
    auto* stateProperty = lilv_new_uri (world.get(), LV2_STATE__state);
    const auto stateString = std::string (QM_LV2_URI) + ":StateString";
    auto* stateStringUri = lilv_new_uri (world.get(), stateString.c_str());
    auto* presets = lilv_plugin_get_related (plugin, presetClass);

    std::vector<std::string> labels;
    std::string previous;

    LILV_FOREACH (nodes, it, presets)
    {
        const auto* preset = lilv_nodes_get (presets, it);
        lilv_world_load_resource (world.get(), preset);

        auto* name = lilv_world_get (world.get(), preset, label, nullptr);
        ASSERT_NE (name, nullptr) << lilv_node_as_uri (preset);
        labels.emplace_back (lilv_node_as_string (name));
        SCOPED_TRACE (labels.back());
        lilv_node_free (name);

        // The state text the preset carries, as written in presets.ttl.
        auto* blank = lilv_world_get (world.get(), preset, stateProperty, nullptr);
        ASSERT_NE (blank, nullptr);
        auto* carried = lilv_world_get (world.get(), blank, stateStringUri, nullptr);
        ASSERT_NE (carried, nullptr);
        const std::string expected = lilv_node_as_string (carried);
        lilv_node_free (carried);
        lilv_node_free (blank);
        EXPECT_NE (expected, previous);
        previous = expected;

        auto* state = lilv_state_new_from_world (world.get(), &uriMap.mapFeature, preset);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (std::string (lilv_state_get_label (state)), labels.back());

        auto* instance = lilv_plugin_instantiate (plugin, 48000.0, host.features.data());
        ASSERT_NE (instance, nullptr);

        // A fresh instance saves its defaults, which no preset keeps.
        EXPECT_NE (savedState (instance, uriMap, host.features.data())[stateString], expected);

        lilv_state_restore (state, instance, nullptr, nullptr, 0, host.features.data());
        EXPECT_EQ (savedState (instance, uriMap, host.features.data())[stateString], expected);

        lilv_instance_free (instance);
        lilv_state_free (state);
    }

    // lilv lists them in its own order; the set is the source's.
    auto expectedLabels = sourceNames();
    std::sort (labels.begin(), labels.end());
    std::sort (expectedLabels.begin(), expectedLabels.end());
    EXPECT_GE (labels.size(), 12u);
    EXPECT_EQ (labels, expectedLabels);

    lilv_nodes_free (presets);
    for (auto* node : {pluginUri, presetClass, label, stateProperty, stateStringUri})
        lilv_node_free (node);
}

//==============================================================================
namespace
{
    /** A presets bundle in a temporary folder, removed with it. */
    class TemporaryBundle
    {
    public:
        TemporaryBundle()
        {
            char pattern[] = "/tmp/qm-lv2-presets.XXXXXX";
            folder = mkdtemp (pattern) != nullptr ? pattern : "";
            bundle = folder + "/Damaged.lv2";
            mkdir (bundle.c_str(), 0755);
        }

        ~TemporaryBundle()
        {
            for (const auto* file : {"/manifest.ttl", "/presets.ttl"})
                std::remove ((bundle + file).c_str());

            rmdir (bundle.c_str());
            rmdir (folder.c_str());
        }

        /** Writes one preset per state text, <urn:qm:damaged:N>, applying to the plug-in. */
        void write (const std::vector<std::string>& stateTexts) const
        {
            std::ofstream manifest (bundle + "/manifest.ttl"), presets (bundle + "/presets.ttl");
            const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
            manifest << prefixes;
            presets << prefixes;

            for (size_t i = 0; i < stateTexts.size(); ++i)
            {
                const auto subject = "<urn:qm:damaged:" + std::to_string (i) + ">";
                manifest << subject
                         << " a pset:Preset ; lv2:appliesTo <" QM_LV2_URI "> ; rdfs:seeAlso <presets.ttl> .\n";
                presets << subject << " a pset:Preset ; rdfs:label \"damaged " << i << "\" ; state:state [ <" QM_LV2_URI
                        << ":StateString> \"" << stateTexts[i] << "\" ] .\n";
            }
        }

        std::string folder, bundle;
    };

    /** The state text the generated bundle carries for its first preset. */
    std::string firstGeneratedState()
    {
        std::ifstream ttl (std::string (QM_LV2_FOLDER) + "/QM Bus Compressor Presets.lv2/presets.ttl");
        const std::string key = ":StateString> \"";

        for (std::string line; std::getline (ttl, line);)
            if (const auto at = line.find (key); at != std::string::npos)
                return line.substr (at + key.size(), line.rfind ('"') - at - key.size());

        return {};
    }
} // namespace

// A damaged LV2 preset, restored by a host, leaves the plug-in with the values it had, or with the
// preset's own when all of its state is still there.
TEST (Lv2PresetState, DamagedPresetKeepsThePluginsValues)
{
    const auto good = firstGeneratedState();
    ASSERT_GT (good.size(), 40u);
    const auto dot = good.find ('.');
    ASSERT_NE (dot, std::string::npos);

    // Each damaged text, and whether what is left of it is still the whole state.
    const std::vector<std::pair<std::string, bool>> cases = {
        {good.substr (0, good.size() / 2), false},                                    // cut short
        {good.substr (0, dot + 1) + std::string (good.size() - dot - 1, '!'), false}, // no valid character
        {"", false},                                                                  // nothing
        {"99999" + good.substr (dot), true}, // a size past the data: the data is all there
    };
    std::vector<std::string> damaged;

    for (const auto& c : cases)
        damaged.push_back (c.first);

    TemporaryBundle temporary;
    temporary.write (damaged);
    setenv ("LV2_PATH", (std::string (QM_LV2_FOLDER) + ":" + temporary.folder).c_str(), 1);

    std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());
    lilv_world_load_all (world.get());
    auto* pluginUri = lilv_new_uri (world.get(), QM_LV2_URI);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri);
    ASSERT_NE (plugin, nullptr);

    UriMap uriMap;
    HostFeatures host (uriMap);
    const auto stateString = std::string (QM_LV2_URI) + ":StateString";

    for (size_t i = 0; i < damaged.size(); ++i)
    {
        SCOPED_TRACE ("damaged " + std::to_string (i));
        auto* uri = lilv_new_uri (world.get(), ("urn:qm:damaged:" + std::to_string (i)).c_str());
        lilv_world_load_resource (world.get(), uri);
        auto* state = lilv_state_new_from_world (world.get(), &uriMap.mapFeature, uri);
        ASSERT_NE (state, nullptr);

        auto* instance = lilv_plugin_instantiate (plugin, 48000.0, host.features.data());
        ASSERT_NE (instance, nullptr);
        const auto before = savedState (instance, uriMap, host.features.data())[stateString];

        lilv_state_restore (state, instance, nullptr, nullptr, 0, host.features.data());
        EXPECT_EQ (savedState (instance, uriMap, host.features.data())[stateString], cases[i].second ? good : before);

        lilv_instance_free (instance);
        lilv_state_free (state);
        lilv_node_free (uri);
    }

    lilv_node_free (pluginUri);
}
