#pragma once

#include "Clap/ClapHeaders.h"

/** The module's CLAP entry points. The exported clap_entry symbol lives in the .clap module
    alone (Clap/export), so the other formats built from this library do not carry it. */
namespace qmclap
{
    bool entryInit (const char* pluginPath);
    void entryDeinit();
    const void* entryGetFactory (const char* factoryId);

    /** The one plug-in this module holds. */
    const clap_plugin_descriptor_t& descriptor();
} // namespace qmclap
