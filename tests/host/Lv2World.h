#pragma once

#include "PluginUnderTest.h"

#include <lilv/lilv.h>

#include <memory>
#include <optional>
#include <string>

namespace qmhost
{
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
} // namespace qmhost
