#pragma once

#include "Clap/ClapHeaders.h"

namespace qmclap
{
    /** One instance of the plug-in as a CLAP host sees it: the clap_plugin_t the host calls, over
        the same juce::AudioProcessor (and editor) the VST3 and LV2 wrap. */
    namespace Plugin
    {
        /** A new instance for this host; the host calls init() next, then destroy() at the end. */
        const clap_plugin_t* create (const clap_host_t& host);
    } // namespace Plugin
} // namespace qmclap
