#pragma once

// A small CLAP host of our own: it loads a .clap module as a host application does (dlopen,
// clap_entry, the plug-in factory), gives each instance the host extensions a DAW offers (thread
// check, timers, file descriptors, parameters, GUI, state, latency) and records every call the
// plug-in makes on a thread the CLAP rules forbid. Plain C++ on the CLAP headers, so the same
// harness drives our plug-in and any other.

#include "Clap/ClapHeaders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clapthost
{
    /** A loaded module: the library and its entry, initialised once, deinitialised on the way out. */
    class Module
    {
    public:
        explicit Module (const std::string& path);
        ~Module();

        bool isLoaded() const noexcept { return factory != nullptr; }
        const std::string& error() const noexcept { return problem; }

        const clap_plugin_entry_t* entry = nullptr;
        const clap_plugin_factory_t* factory = nullptr;

    private:
        void* library = nullptr;
        bool initialised = false;
        std::string problem;

        Module (const Module&) = delete;
        Module& operator= (const Module&) = delete;
    };

    /** The module at this path, loaded once and kept, as a host keeps the modules it scanned. */
    Module& loadModule (const std::string& path);

    /** Unloads every module loadModule loaded. Test programs do it before they exit (see
        UnloadModules): a module's own static objects are destroyed at exit before anything
        created before it was loaded, so a clap_entry.deinit made that late may find them gone. */
    void unloadModules();

    /** A test environment whose tear-down unloads the modules; register it in a test program. */
    struct UnloadModules : ::testing::Environment
    {
        void TearDown() override { unloadModules(); }
    };

    /** One parameter change for the plug-in, at a sample of the rendered stream. */
    struct ParamChange
    {
        clap_id id;
        uint32_t sample;
        double value;
    };

    /** An event the plug-in sent the host. */
    struct OutEvent
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    /** The host side of one instance. */
    class Host
    {
    public:
        Host();

        const clap_host_t* get() const noexcept { return &host; }

        /** Marks the calling thread as the audio thread while it lives. */
        struct AudioThread
        {
            AudioThread();
            ~AudioThread();
        };

        bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread; }
        static bool isAudioThread() noexcept;

        /** Calls on_timer for every registered timer, as a host's GUI loop does. */
        void runTimers (const clap_plugin_t& plugin);

        /** Waits up to timeoutMs for a registered file descriptor to be readable; calls on_fd for
            each one that is. */
        void pollFds (const clap_plugin_t& plugin, int timeoutMs);

        std::vector<std::string> violations() const;

        bool offerTimers = true, offerFds = true, offerThreadCheck = true;

        std::atomic<int> paramRescans{0}, flushRequests{0}, resizeRequests{0}, callbacksRequested{0};
        std::atomic<uint32_t> requestedWidth{0}, requestedHeight{0};
        std::map<clap_id, uint32_t> timers;
        std::set<int> fds;

    private:
        void violation (const std::string& what);
        void expectMainThread (const char* call);
        static Host& self (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }
        static const void* extension (const clap_host_t* h, const char* id);

        clap_host_t host{};
        std::thread::id mainThread;
        clap_id nextTimer = 1;
        mutable std::mutex lock;
        std::vector<std::string> problems;
    };

    /** An instance created and initialised through the module's factory, with helpers that make
        each call as a host makes it. Destroying it deactivates and destroys the plug-in. */
    class Instance
    {
    public:
        Instance (Module& module, const char* pluginId, std::unique_ptr<Host> host = std::make_unique<Host>());
        ~Instance();

        bool isValid() const noexcept { return plugin != nullptr; }

        template <typename Extension>
        const Extension* extension (const char* id) const
        {
            return static_cast<const Extension*> (plugin->get_extension (plugin, id));
        }

        bool activate (double rate, uint32_t maxFrames);
        void deactivate();
        bool isActive() const noexcept { return active; }

        /** start_processing, stop_processing and reset, each made on the audio thread. */
        bool startProcessing();
        void stopProcessing();
        void reset();

        /** Processes one block on the audio thread; in may equal out (in place). Event times are
            sample offsets in the block. */
        clap_process_status process (float* const* in,
                                     float* const* out,
                                     uint32_t channels,
                                     uint32_t frames,
                                     const std::vector<ParamChange>& events = {},
                                     std::vector<OutEvent>* sent = nullptr);

        /** Processes a whole planar buffer in place in blocks, each change in the block where its
            sample falls. Starts processing first if it is not running. */
        bool render (std::vector<std::vector<float>>& audio,
                     uint32_t blockSize,
                     const std::vector<ParamChange>& changes = {});

        /** params.flush, made on the main thread when inactive and on the audio thread when active. */
        void flush (const std::vector<ParamChange>& events, std::vector<OutEvent>* sent = nullptr);

        uint32_t paramCount() const;
        bool paramInfo (uint32_t index, clap_param_info_t& info) const;
        bool paramValue (clap_id id, double& value) const;
        bool valueToText (clap_id id, double value, std::string& text) const;
        bool textToValue (clap_id id, const std::string& text, double& value) const;
        /** The parameter ids, in the plug-in's order. */
        std::vector<clap_id> paramIds() const;
        /** The id of the parameter with this name, or CLAP_INVALID_ID. */
        clap_id paramNamed (const std::string& name) const;

        /** The state as the plug-in writes it, through a stream that takes at most chunk bytes a call. */
        bool saveState (std::vector<uint8_t>& bytes, size_t chunk = 1 << 20) const;
        bool loadState (const std::vector<uint8_t>& bytes, size_t chunk = 1 << 20) const;

        std::unique_ptr<Host> host;
        const clap_plugin_t* plugin = nullptr;

    private:
        bool active = false, processing = false;
        int64_t steadyTime = 0;
    };
} // namespace clapthost
