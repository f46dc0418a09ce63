/*
 * Leads a host from the loaded module to a plug-in instance. entryGetFactory hands out one
 * constant factory, whose functions describe the single plug-in and create instances through
 * Plugin::create. The descriptor, feature list and factory are constant data, so entryInit and
 * entryDeinit have nothing to set up or release. Instances point at the same descriptor through
 * descriptor().
 */
#include "Clap/ClapEntry.h"

#include "Clap/ClapPlugin.h"

#include <cstring>

namespace qmclap
{
    namespace
    {
        // The null entry ends the list, which carries no count of its own.
        const char* const kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                         CLAP_PLUGIN_FEATURE_COMPRESSOR,
                                         CLAP_PLUGIN_FEATURE_STEREO,
                                         CLAP_PLUGIN_FEATURE_MONO,
                                         nullptr};

        const clap_plugin_descriptor_t kDescriptor{
            CLAP_VERSION_INIT,
            QM_CLAP_ID,
            JucePlugin_Name,
            JucePlugin_Manufacturer,
            JucePlugin_ManufacturerWebsite,
            "",
            JucePlugin_ManufacturerWebsite,
            QM_VERSION_STRING,
            "Stereo bus compressor with three characters: Classic, Selective and Vari-Mu",
            const_cast<const char**> (kFeatures),
        };

        uint32_t pluginCount (const clap_plugin_factory_t*) { return 1; }

        const clap_plugin_descriptor_t* pluginDescriptor (const clap_plugin_factory_t*, uint32_t index)
        {
            return index == 0 ? &kDescriptor : nullptr;
        }

        const clap_plugin_t* createPlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
        {
            // The host pointer is tested before its version is read. An id other than the
            // descriptor's or an incompatible CLAP version yields null, and no instance is built.
            if (host == nullptr || id == nullptr || std::strcmp (id, kDescriptor.id) != 0 ||
                ! clap_version_is_compatible (host->clap_version))
                return nullptr;

            return Plugin::create (*host);
        }

        const clap_plugin_factory_t kFactory{pluginCount, pluginDescriptor, createPlugin};
    } // namespace

    bool entryInit (const char*) { return true; }

    void entryDeinit() {}

    const void* entryGetFactory (const char* factoryId)
    {
        return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
    }

    const clap_plugin_descriptor_t& descriptor() { return kDescriptor; }
} // namespace qmclap
