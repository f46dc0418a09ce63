// The built LV2 bundle's description read through lilv, the library LV2 hosts (Ardour, Carla,
// Qtractor, jalv) use: what they list the plug-in as, the units and choices they show for its
// parameters, and who they say made it.

#include "PluginUnderTest.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{
    constexpr auto kLv2Core = "http://lv2plug.in/ns/lv2core#";
    constexpr auto kUnits = "http://lv2plug.in/ns/extensions/units#";

    /** A lilv world holding the LV2 core vocabulary and the built bundle, nothing else. */
    class Lv2World
    {
    public:
        Lv2World()
        {
            // Only the LV2 core vocabulary (which tells lilv the plug-in classes and what they
            // derive from) and the built bundle, whatever else the machine has installed.
            searchPath.createDirectory();
            const auto core = juce::File ("/usr/lib/lv2/core.lv2");
            const auto bundle = qmhost::bundleOf (qmhost::Format::lv2);
            core.createSymbolicLink (searchPath.getChildFile ("core.lv2"), true);
            bundle.createSymbolicLink (searchPath.getChildFile (bundle.getFileName()), true);

            Node path (lilv_new_string (world.get(), searchPath.getFullPathName().toRawUTF8()));
            lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, path.get());
            lilv_world_load_all (world.get());

            Node uri (lilv_new_uri (world.get(), QM_LV2_URI));
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());

            // Loads dsp.ttl, so the parameter descriptions can be asked for directly.
            if (plugin != nullptr)
                lilv_world_load_resource (world.get(), uri.get());
        }

        ~Lv2World()
        {
            world.reset();
            searchPath.deleteRecursively();
        }

        struct NodeFree
        {
            void operator() (LilvNode* n) const { lilv_node_free (n); }
        };

        struct NodesFree
        {
            void operator() (LilvNodes* n) const { lilv_nodes_free (n); }
        };

        using Node = std::unique_ptr<LilvNode, NodeFree>;
        using Nodes = std::unique_ptr<LilvNodes, NodesFree>;

        Node uri (const std::string& text) const { return Node (lilv_new_uri (world.get(), text.c_str())); }

        /** Every object of subject and predicate. */
        Nodes objects (const LilvNode* subject, const std::string& predicate) const
        {
            return Nodes (lilv_world_find_nodes (world.get(), subject, uri (predicate).get(), nullptr));
        }

        std::optional<std::string> firstString (const LilvNode* subject, const std::string& predicate) const
        {
            const auto found = objects (subject, predicate);

            if (found == nullptr || lilv_nodes_size (found.get()) == 0)
                return std::nullopt;

            return std::string (lilv_node_as_string (lilv_nodes_get_first (found.get())));
        }

        LilvWorld* get() const { return world.get(); }

        const LilvPlugin* plugin = nullptr;

    private:
        const juce::File searchPath =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qm-lv2-path-", "");

        struct WorldFree
        {
            void operator() (LilvWorld* w) const { lilv_world_free (w); }
        };

        std::unique_ptr<LilvWorld, WorldFree> world{lilv_world_new()};
    };

    std::string asString (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }

    /** The parameters the plug-in offers hosts, by label. */
    std::map<std::string, std::string> parametersByLabel (const Lv2World& lv2)
    {
        std::map<std::string, std::string> result;
        const auto writable = lv2.objects (lilv_plugin_get_uri (lv2.plugin), "http://lv2plug.in/ns/ext/patch#writable");

        LILV_FOREACH (nodes, i, writable.get())
        {
            const auto* parameter = lilv_nodes_get (writable.get(), i);
            result[lv2.firstString (parameter, "http://www.w3.org/2000/01/rdf-schema#label").value_or ("")] =
                asString (parameter);
        }

        return result;
    }
} // namespace

//==============================================================================
TEST (Lv2Description, ListedAsACompressorUnderDynamics)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr) << "cannot find " << QM_LV2_URI;

    const auto* pluginClass = lilv_plugin_get_class (lv2.plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_EQ (asString (lilv_plugin_class_get_uri (pluginClass)), std::string (kLv2Core) + "CompressorPlugin");
    EXPECT_EQ (asString (lilv_plugin_class_get_parent_uri (pluginClass)), std::string (kLv2Core) + "DynamicsPlugin");
    EXPECT_EQ (asString (lilv_plugin_class_get_label (pluginClass)), "Compressor Plugin");
}

TEST (Lv2Description, MakerVersionAndLicenceAreReal)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    using Node = Lv2World::Node;
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_name (lv2.plugin)).get()), "Quillmoor Audio");
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_homepage (lv2.plugin)).get()),
               "https://quillmoor.audio/plugins/qm-bus-compressor");
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_email (lv2.plugin)).get()), "mailto:packages@quillmoor.audio");

    const auto* subject = lilv_plugin_get_uri (lv2.plugin);
    EXPECT_EQ (lv2.firstString (subject, "http://usefulinc.com/ns/doap#license"),
               "https://spdx.org/licenses/AGPL-3.0-only");

    const auto releases = lv2.objects (subject, "http://usefulinc.com/ns/doap#release");
    ASSERT_EQ (lilv_nodes_size (releases.get()), 1u);
    EXPECT_EQ (lv2.firstString (lilv_nodes_get_first (releases.get()), "http://usefulinc.com/ns/doap#revision"),
               QM_VERSION_STRING);

    // An empty <> is read as the address of the file it stands in: no URI may point into the bundle
    // but the binary and the description files themselves.
    for (const auto* file : {"manifest.ttl", "dsp.ttl", "ui.ttl"})
    {
        SCOPED_TRACE (file);
        const auto text = qmhost::bundleOf (qmhost::Format::lv2).getChildFile (file).loadFileAsString();
        EXPECT_TRUE (text.isNotEmpty());
        EXPECT_FALSE (text.contains ("<>"));
    }
}

TEST (Lv2Description, ParametersCarryTheirUnits)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const auto parameters = parametersByLabel (lv2);
    ASSERT_EQ (parameters.size(), 10u);

    // The choices have no unit; every number does.
    const std::map<std::string, std::string> expected{
        {"Bypass", ""},
        {"Threshold", "db"},
        {"Ratio", ""},
        {"Attack", "ms"},
        {"Release", "s"},
        {"Auto Release", ""},
        {"SC HPF", "hz"},
        {"Makeup", "db"},
        {"Mix", "pc"},
        {"Mode", ""},
    };

    for (const auto& [label, unit] : expected)
    {
        SCOPED_TRACE (label);
        ASSERT_EQ (parameters.count (label), 1u);
        const auto parameter = lv2.uri (parameters.at (label));
        const auto found = lv2.firstString (parameter.get(), std::string (kUnits) + "unit");
        EXPECT_EQ (found.value_or (""), unit.empty() ? "" : std::string (kUnits) + unit);
    }
}

TEST (Lv2Description, ChoicesListTheirScalePoints)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const auto parameters = parametersByLabel (lv2);

    const std::map<std::string, std::map<std::string, float>> expected{
        {"Bypass", {{"Active", 0.0f}, {"Bypass", 1.0f}}},
        {"Ratio", {{"2:1", 0.0f}, {"4:1", 1.0f}, {"10:1", 2.0f}}},
        {"Auto Release", {{"Off", 0.0f}, {"On", 1.0f}}},
        {"Mode", {{"Classic", 0.0f}, {"Selective", 1.0f}, {"Vari-Mu", 2.0f}}},
        {"Threshold", {}},
    };

    for (const auto& [label, points] : expected)
    {
        SCOPED_TRACE (label);
        ASSERT_EQ (parameters.count (label), 1u);
        const auto parameter = lv2.uri (parameters.at (label));
        const auto found = lv2.objects (parameter.get(), std::string (kLv2Core) + "scalePoint");

        std::map<std::string, float> read;

        LILV_FOREACH (nodes, i, found.get())
        {
            const auto* point = lilv_nodes_get (found.get(), i);
            const auto value = lv2.objects (point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            read[lv2.firstString (point, "http://www.w3.org/2000/01/rdf-schema#label").value_or ("")] =
                lilv_node_as_float (lilv_nodes_get_first (value.get()));
        }

        EXPECT_EQ (read, points);

        // Port properties belong to ports: on a parameter the validator rejects them.
        EXPECT_EQ (lilv_nodes_size (lv2.objects (parameter.get(), std::string (kLv2Core) + "portProperty").get()), 0u);
    }
}
