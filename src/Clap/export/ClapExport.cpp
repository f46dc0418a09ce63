// The symbol a CLAP host looks up in the module; everything behind it is in the shared library.

#include "Clap/ClapEntry.h"

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{
    CLAP_VERSION_INIT, qmclap::entryInit, qmclap::entryDeinit, qmclap::entryGetFactory};
