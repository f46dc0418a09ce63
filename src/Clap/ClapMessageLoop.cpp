// JUCE's own plug-in wrappers' pieces for a message loop a host drives on Linux; they need the
// framework's native declarations, so these come before any framework header.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Clap/ClapMessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <algorithm>

namespace qmclap
{
    namespace
    {
        // The editor's meters repaint at 30 Hz; a 60 Hz tick keeps them and the mouse smooth.
        constexpr uint32_t kTimerPeriodMs = 16;

        template <typename Extension>
        const Extension* hostExtension (const clap_host_t& host, const char* id)
        {
            return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id))
                                                 : nullptr;
        }
    } // namespace

    struct MessageLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
    {
        explicit Impl (MessageLoop& ownerIn) : owner (ownerIn)
        {
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        }

        ~Impl() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

        void fdCallbacksChanged() override
        {
            if (owner.wantsFds)
                owner.registerFds();
        }

        MessageLoop& owner;
        // Stops JUCE's background message thread and makes this thread the message thread while
        // any instance holds it; the last one to let go starts the background thread again.
        juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> hostDriven;
    };

    MessageLoop::MessageLoop (const clap_host_t& hostIn) : host (hostIn)
    {
        timers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
        fds = hostExtension<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT);

        if (timers == nullptr || timers->register_timer == nullptr || timers->unregister_timer == nullptr)
            return;

        clap_id id = CLAP_INVALID_ID;

        if (! timers->register_timer (&host, kTimerPeriodMs, &id))
            return;

        timerId = id;
        impl = std::make_unique<Impl> (*this);
    }

    MessageLoop::~MessageLoop()
    {
        unregisterFds();

        if (isHostDriven())
            timers->unregister_timer (&host, timerId);

        // Messages posted on the way down (an editor's last repaint, a listener's update) are
        // delivered while this thread is still the message thread.
        if (impl != nullptr)
            impl->hostDriven->processPendingEvents();
    }

    void MessageLoop::onTimer (clap_id id)
    {
        if (impl != nullptr && id == timerId)
            impl->hostDriven->processPendingEvents();
    }

    void MessageLoop::onFd (int fd)
    {
        if (impl != nullptr && std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
        {
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        }
    }

    void MessageLoop::registerFds()
    {
        if (impl == nullptr || fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr)
            return;

        unregisterFds();
        wantsFds = true;

        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fds->register_fd (&host, fd, CLAP_POSIX_FD_READ))
                registeredFds.push_back (fd);
    }

    void MessageLoop::unregisterFds()
    {
        for (const auto fd : registeredFds)
            fds->unregister_fd (&host, fd);

        registeredFds.clear();
    }
} // namespace qmclap
