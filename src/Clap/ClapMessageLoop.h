#pragma once

#include "Clap/ClapHeaders.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace qmclap
{
    /** Runs JUCE's message loop on the host's main thread, from the host's timer and, where the
        host offers it, from its poll loop on JUCE's file descriptors.

        CLAP calls a plug-in's main-thread functions on the host's GUI thread, so that thread is
        made JUCE's message thread for as long as the instance lives: the editor, its attachments
        and the state calls then all run on the one thread JUCE expects. A host without timer
        support cannot drive the loop; JUCE's own background message thread keeps running then,
        and the instance offers no editor.
    */
    class MessageLoop final
    {
    public:
        /** Call on the main thread; host extensions are read here. */
        explicit MessageLoop (const clap_host_t& host);
        ~MessageLoop();

        /** True when the host drives JUCE's messages (it offered timer support). */
        bool isHostDriven() const noexcept { return timerId != CLAP_INVALID_ID; }

        void onTimer (clap_id id);
        void onFd (int fd);

        /** Hands JUCE's current file descriptors to the host's poll loop; called when the editor
            opens, since that is when the X11 connection joins them. */
        void registerFds();

    private:
        struct Impl;

        void unregisterFds();

        const clap_host_t& host;
        const clap_host_timer_support_t* timers = nullptr;
        const clap_host_posix_fd_support_t* fds = nullptr;
        clap_id timerId = CLAP_INVALID_ID;
        std::vector<int> registeredFds;
        bool wantsFds = false;
        std::unique_ptr<Impl> impl;

        JUCE_DECLARE_NON_COPYABLE (MessageLoop)
    };
} // namespace qmclap
