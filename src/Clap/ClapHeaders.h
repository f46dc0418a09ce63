#pragma once

// The CLAP 1.1 interface, from the headers Debian ships with its plug-in framework sources, and
// the one extension this wrapper needs that those headers lack. Not our code, so our warnings are
// off for it.

#include "qm/ForeignHeaderWarnings.h"

QM_BEGIN_FOREIGN_HEADERS
#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>
#include <clap/plugin-features.h>
#include <clap/plugin.h>
#include <clap/process.h>
#include <clap/stream.h>
QM_END_FOREIGN_HEADERS

#if __has_include(<clap/ext/posix-fd-support.h>)
QM_BEGIN_FOREIGN_HEADERS
#include <clap/ext/posix-fd-support.h>
QM_END_FOREIGN_HEADERS
#else

// The POSIX file-descriptor extension as the CLAP 1.1 specification publishes it: a plug-in hooks
// its sockets (here the X11 connection and JUCE's message queue) into the host's main-thread
// poll loop, so its editor answers input as soon as it arrives rather than on the next timer.
static constexpr const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

extern "C"
{
    enum
    {
        CLAP_POSIX_FD_READ = 1 << 0,
        CLAP_POSIX_FD_WRITE = 1 << 1,
        CLAP_POSIX_FD_ERROR = 1 << 2,
    };

    typedef uint32_t clap_posix_fd_flags_t;

    typedef struct clap_plugin_posix_fd_support
    {
        // [main-thread]
        void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
    } clap_plugin_posix_fd_support_t;

    typedef struct clap_host_posix_fd_support
    {
        // [main-thread]
        bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        // [main-thread]
        bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        // [main-thread]
        bool (*unregister_fd) (const clap_host_t* host, int fd);
    } clap_host_posix_fd_support_t;
}
#endif
