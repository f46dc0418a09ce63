// The built LV2 bundle's description read through lilv, the library LV2 hosts (Ardour, Carla,
// Qtractor, jalv) use: what they list the plug-in as, the units and choices they show for its
// parameters, and who they say made it.

#include "Lv2World.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{
    using qmhost::Lv2World;

    // Both prefixes end in '#', so a term's full URI is this text with its name added, as the
    // tests below build it.
    constexpr auto kLv2Core = "http://lv2plug.in/ns/lv2core#";
    constexpr auto kUnits = "http://lv2plug.in/ns/extensions/units#";

    // A null node becomes empty text, so an absent value fails its comparison instead of being
    // dereferenced. The text is copied, so the node may be freed once this returns.
    std::string asString (const LilvNode* node) { return node != nullptr ? lilv_node_as_string (node) : ""; }

    /** The parameters the plug-in offers hosts, by label. */
    std::map<std::string, std::string> parametersByLabel (const Lv2World& lv2)
    {
        // Labels are the keys: two parameters with the same label would leave one entry, and those
        // without a label share the empty key, so either fault lowers the map's size.
        std::map<std::string, std::string> result;
        const auto writable = lv2.objects (lilv_plugin_get_uri (lv2.plugin), "http://lv2plug.in/ns/ext/patch#writable");

        LILV_FOREACH (nodes, i, writable.get())
        {
            const auto* parameter = lilv_nodes_get (writable.get(), i);
            // The URI is kept as a string because the node belongs to the collection, which is
            // gone when the function returns.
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
    // Stops here when the bundle isn't found, since the calls below need a plug-in.
    ASSERT_NE (lv2.plugin, nullptr) << "cannot find " << QM_LV2_URI;

    const auto* pluginClass = lilv_plugin_get_class (lv2.plugin);
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_EQ (asString (lilv_plugin_class_get_uri (pluginClass)), std::string (kLv2Core) + "CompressorPlugin");
    // The parent and label come from the LV2 specification's own class data, which lilv looks up
    // by the class the plug-in declares.
    EXPECT_EQ (asString (lilv_plugin_class_get_parent_uri (pluginClass)), std::string (kLv2Core) + "DynamicsPlugin");
    EXPECT_EQ (asString (lilv_plugin_class_get_label (pluginClass)), "Compressor Plugin");
}

TEST (Lv2Description, MakerVersionAndLicenceAreReal)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    using Node = Lv2World::Node;
    // lilv gives these three nodes to the caller to free. Each Node lasts until the end of its
    // statement, long enough for asString to copy the text.
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_name (lv2.plugin)).get()), "Quillmoor Audio");
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_homepage (lv2.plugin)).get()),
               "https://quillmoor.audio/plugins/qm-bus-compressor");
    EXPECT_EQ (asString (Node (lilv_plugin_get_author_email (lv2.plugin)).get()), "mailto:packages@quillmoor.audio");

    const auto* subject = lilv_plugin_get_uri (lv2.plugin);
    // firstString gives an optional, and an empty one equals no string, so a missing licence fails
    // too.
    EXPECT_EQ (lv2.firstString (subject, "http://usefulinc.com/ns/doap#license"),
               "https://spdx.org/licenses/AGPL-3.0-only");

    const auto releases = lv2.objects (subject, "http://usefulinc.com/ns/doap#release");
    // With more than one release, which comes first would decide the version check; with none,
    // there would be no node to query.
    ASSERT_EQ (lilv_nodes_size (releases.get()), 1u);
    EXPECT_EQ (lv2.firstString (lilv_nodes_get_first (releases.get()), "http://usefulinc.com/ns/doap#revision"),
               QM_VERSION_STRING);

    // An empty <> is read as the address of the file it stands in: no URI may point into the bundle
    // but the binary and the description files themselves.
    for (const auto* file : {"manifest.ttl", "dsp.ttl", "ui.ttl"})
    {
        SCOPED_TRACE (file);
        const auto text = qmhost::bundleOf (qmhost::Format::lv2).getChildFile (file).loadFileAsString();
        // A file that can't be read loads as empty text, which would pass the next check without
        // testing anything.
        EXPECT_TRUE (text.isNotEmpty());
        EXPECT_FALSE (text.contains ("<>"));
    }
}

TEST (Lv2Description, ParametersCarryTheirUnits)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const auto parameters = parametersByLabel (lv2);
    // With the lookup of ten distinct labels below, this size also rules out a parameter the table
    // doesn't list.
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
        // The map holds text, so the URI is made a node again to serve as the subject of the
        // query.
        const auto parameter = lv2.uri (parameters.at (label));
        const auto found = lv2.firstString (parameter.get(), std::string (kUnits) + "unit");
        // A missing unit reads as empty text, so Ratio fails if it gains any unit, while Threshold
        // needs the units prefix followed by "db".
        EXPECT_EQ (found.value_or (""), unit.empty() ? "" : std::string (kUnits) + unit);
    }
}

TEST (Lv2Description, ChoicesListTheirScalePoints)
{
    Lv2World lv2;
    ASSERT_NE (lv2.plugin, nullptr);

    const auto parameters = parametersByLabel (lv2);

    // Threshold stands for the continuous parameters: its empty map demands that no scale points
    // are listed.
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
            // Whole and decimal numbers both convert to float; a value that isn't numeric reads as
            // NaN, which equals nothing and so fails the comparison below.
            read[lv2.firstString (point, "http://www.w3.org/2000/01/rdf-schema#label").value_or ("")] =
                lilv_node_as_float (lilv_nodes_get_first (value.get()));
        }

        // Comparing whole maps catches missing, extra and misnumbered choices, whatever order lilv
        // returns them in. Exact equality is fine, as small whole numbers such as 2 for "10:1"
        // have exact floats.
        EXPECT_EQ (read, points);

        // Port properties belong to ports: on a parameter the validator rejects them.
        EXPECT_EQ (lilv_nodes_size (lv2.objects (parameter.get(), std::string (kLv2Core) + "portProperty").get()), 0u);
    }
}
