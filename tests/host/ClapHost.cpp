/*
 * Loads CLAP modules and drives their plug-ins as a host does, noting calls made on the wrong
 * thread. A Module opens the library and obtains its factory; an Instance creates one plug-in from
 * that factory with its own Host, whose callbacks find their way back through host_data. Audio,
 * parameter and state calls then go through Instance, which wraps event vectors and byte buffers
 * in the callback structs CLAP expects. A plug-in must be activated before it processes, and torn
 * down in the reverse order. Which thread counts as the audio thread is a per-thread flag that
 * Instance raises around individual calls, so a single-threaded test can play both roles.
 */
#include "ClapHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

namespace clapthost
{
    namespace
    {
        // One flag per thread: marking a thread as audio leaves other threads' answers unchanged.
        thread_local bool onAudioThread = false;

        /** The events of one block, as the CLAP input list hands them over. */
        struct InputList
        {
            // Turns each change into a full CLAP event, then sorts stably by time: changes at
            // samples 64, 0, 64 arrive as 0, 64, 64, and the two at 64 keep the caller's order, so
            // the later one wins if the plug-in applies them in turn.
            explicit InputList (const std::vector<ParamChange>& changes)
            {
                for (const auto& c : changes)
                {
                    clap_event_param_value_t e{};
                    e.header = {sizeof (e), c.sample, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                    e.param_id = c.id;
                    // With no cookie the plug-in has to find the parameter by param_id.
                    e.cookie = nullptr;
                    // In CLAP, -1 is the wildcard for note, port, channel and key, so the change
                    // addresses the parameter as a whole and not a single voice.
                    e.note_id = -1;
                    e.port_index = -1;
                    e.channel = -1;
                    e.key = -1;
                    e.value = c.value;
                    events.push_back (e);
                }

                // A host hands events sorted by time.
                std::stable_sort (events.begin(),
                                  events.end(),
                                  [] (const auto& a, const auto& b) { return a.header.time < b.header.time; });

                // The callbacks reach the events through this address, so the object must stay
                // where it was built, and alive, until the plug-in call returns.
                list.ctx = this;
                list.size = [] (const clap_input_events_t* l)
                { return (uint32_t) static_cast<InputList*> (l->ctx)->events.size(); };
                // The pointer handed out lies inside the events vector, which is complete by now;
                // growing it later could move the events away. An index past the end gives null.
                list.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
                {
                    auto& self = *static_cast<InputList*> (l->ctx);
                    return i < self.events.size() ? &self.events[i].header : nullptr;
                };
            }

            std::vector<clap_event_param_value_t> events;
            clap_input_events_t list{};
        };

        // Collects what the plug-in sends during process or flush. The caller owns the vector and
        // may pass null to ignore the events.
        struct OutputList
        {
            explicit OutputList (std::vector<OutEvent>* sentIn) : sent (sentIn)
            {
                list.ctx = this;
                list.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* header)
                {
                    auto* target = static_cast<OutputList*> (l->ctx)->sent;

                    // Answers true even when nothing is stored: false would tell the plug-in that
                    // the list is full.
                    if (target == nullptr || header == nullptr)
                        return true;

                    // The header's type decides which struct the pointer really refers to, so it
                    // is tested before the cast. Event types other than the three handled here are
                    // accepted and dropped.
                    if (header->type == CLAP_EVENT_PARAM_VALUE)
                    {
                        const auto& e = *reinterpret_cast<const clap_event_param_value_t*> (header);
                        target->push_back ({header->type, e.param_id, e.value});
                    }
                    else if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ||
                             header->type == CLAP_EVENT_PARAM_GESTURE_END)
                    {
                        const auto& e = *reinterpret_cast<const clap_event_param_gesture_t*> (header);
                        // A gesture carries no value, so 0.0 only fills the field.
                        target->push_back ({header->type, e.param_id, 0.0});
                    }

                    return true;
                };
            }

            std::vector<OutEvent>* sent;
            clap_output_events_t list{};
        };
    } // namespace

    //==============================================================================
    Module::Module (const std::string& path)
    {
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test.
        // RTLD_LOCAL keeps this module's symbols, clap_entry among them, from resolving references
        // in libraries loaded later.
        library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            problem = "cannot load " + path + ": " + dlerror();
            return;
        }

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));

        // The version is checked before any function of the entry is called, since an incompatible
        // entry could be laid out differently.
        if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version))
        {
            problem = "no compatible clap_entry in " + path;
            return;
        }

        if (! entry->init (path.c_str()))
        {
            problem = "clap_entry.init refused " + path;
            return;
        }

        // Set apart from factory: once init has succeeded, deinit is owed even if the module then
        // offers no factory.
        initialised = true;
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

        if (factory == nullptr)
            problem = "no plug-in factory in " + path;
    }

    Module::~Module()
    {
        // deinit is code inside the library, so it has to run before dlclose. A module whose init
        // refused is closed without deinit.
        if (initialised)
            entry->deinit();

        if (library != nullptr)
            dlclose (library);
    }

    namespace
    {
        std::map<std::string, std::unique_ptr<Module>>& loadedModules()
        {
            // Built on first use and shared by loadModule and unloadModules. The unique_ptr keeps
            // each Module at a fixed address while the map grows, so references already handed out
            // stay valid.
            static std::map<std::string, std::unique_ptr<Module>> modules;
            return modules;
        }
    } // namespace

    Module& loadModule (const std::string& path)
    {
        // operator[] adds a null entry for a new path. A module that failed to load is kept too,
        // so asking again returns the same object with its error and does not retry until
        // unloadModules has run.
        auto& module = loadedModules()[path];

        if (module == nullptr)
            module = std::make_unique<Module> (path);

        return *module;
    }

    // Ends every reference loadModule returned; instances must be destroyed first, as their code
    // lives in these libraries.
    void unloadModules() { loadedModules().clear(); }

    //==============================================================================
    Host::AudioThread::AudioThread() { onAudioThread = true; }
    // Clears the flag and does not restore an earlier value, so these scopes are meant to follow
    // one another, not to nest.
    Host::AudioThread::~AudioThread() { onAudioThread = false; }

    bool Host::isAudioThread() noexcept { return onAudioThread; }

    // Whichever thread constructs the Host becomes its main thread for good.
    Host::Host() : mainThread (std::this_thread::get_id())
    {
        host.clap_version = CLAP_VERSION;
        // The way back from C: each callback receives only the clap_host_t, and self() reads this
        // pointer to find the object.
        host.host_data = this;
        host.name = "QM test host";
        host.vendor = "Quillmoor Audio";
        host.url = "";
        host.version = "1.0";
        host.get_extension = extension;
        host.request_restart = [] (const clap_host_t*) {};
        host.request_process = [] (const clap_host_t*) {};
        // Only counted, so a test can see that the plug-in asked; nothing here calls
        // on_main_thread in response.
        host.request_callback = [] (const clap_host_t* h) { ++self (h).callbacksRequested; };
    }

    void Host::violation (const std::string& what)
    {
        // Plug-ins may call the host from several threads at once, so the list is guarded;
        // violations() returns a copy for the same reason.
        const std::lock_guard<std::mutex> guard (lock);
        problems.push_back (what);
    }

    std::vector<std::string> Host::violations() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return problems;
    }

    void Host::expectMainThread (const char* call)
    {
        if (! isMainThread())
            violation (std::string (call) + " called off the main thread");
    }

    const void* Host::extension (const clap_host_t* h, const char* id)
    {
        auto& me = self (h);

        // The tables are static because the plug-in may keep the pointer it gets. All hosts share
        // them, so the lambdas hold no state and look up their Host from the argument. The
        // main-thread answer compares thread ids alone: on the constructing thread, within an
        // AudioThread scope, both questions are answered with true.
        static const clap_host_thread_check_t threadCheck{[] (const clap_host_t* hh)
                                                          { return self (hh).isMainThread(); },
                                                          [] (const clap_host_t*) { return isAudioThread(); }};

        static const clap_host_timer_support_t timerSupport{
            [] (const clap_host_t* hh, uint32_t period, clap_id* timerId)
            {
                auto& target = self (hh);
                target.expectMainThread ("timer-support.register_timer");

                if (timerId == nullptr)
                    return false;

                *timerId = target.nextTimer++;
                // Ids count up from 1 and are not reused within a Host, so a stale id cannot match
                // a newer timer.
                target.timers[*timerId] = period;
                return true;
            },
            [] (const clap_host_t* hh, clap_id timerId)
            {
                auto& target = self (hh);
                target.expectMainThread ("timer-support.unregister_timer");
                // erase returns the number removed, so an id that is unknown or already
                // unregistered gives false.
                return target.timers.erase (timerId) == 1;
            }};

        static const clap_host_posix_fd_support_t fdSupport{
            [] (const clap_host_t* hh, int fd, clap_posix_fd_flags_t)
            {
                auto& target = self (hh);
                target.expectMainThread ("posix-fd-support.register_fd");
                // insert reports whether the descriptor was new; registering the same one twice
                // gives false the second time. The flags are not stored, as pollFds waits for
                // reading only.
                return target.fds.insert (fd).second;
            },
            [] (const clap_host_t* hh, int fd, clap_posix_fd_flags_t)
            {
                auto& target = self (hh);
                target.expectMainThread ("posix-fd-support.modify_fd");
                // With no flags kept there is nothing to change, so the answer only tells whether
                // the descriptor is registered.
                return target.fds.count (fd) == 1;
            },
            [] (const clap_host_t* hh, int fd)
            {
                auto& target = self (hh);
                target.expectMainThread ("posix-fd-support.unregister_fd");
                return target.fds.erase (fd) == 1;
            }};

        static const clap_host_params_t params{[] (const clap_host_t* hh, clap_param_rescan_flags)
                                               {
                                                   self (hh).expectMainThread ("params.rescan");
                                                   ++self (hh).paramRescans;
                                               },
                                               [] (const clap_host_t* hh, clap_id, clap_param_clear_flags)
                                               { self (hh).expectMainThread ("params.clear"); },
                                               [] (const clap_host_t* hh)
                                               {
                                                   // CLAP lets a flush be requested from any thread but
                                                   // the audio thread, hence this test in place of
                                                   // expectMainThread.
                                                   if (isAudioThread())
                                                       self (hh).violation (
                                                           "params.request_flush called on the audio thread");

                                                   ++self (hh).flushRequests;
                                               }};

        static const clap_host_gui_t gui{[] (const clap_host_t*) {},
                                         [] (const clap_host_t* hh, uint32_t width, uint32_t height)
                                         {
                                             // A resize may be requested from any thread, so there
                                             // is no thread check and the counters are atomics.
                                             // The request is accepted and recorded, but no window
                                             // is resized here.
                                             auto& target = self (hh);
                                             ++target.resizeRequests;
                                             target.requestedWidth = width;
                                             target.requestedHeight = height;
                                             return true;
                                         },
                                         [] (const clap_host_t*) { return true; },
                                         [] (const clap_host_t*) { return true; },
                                         [] (const clap_host_t*, bool) {}};

        static const clap_host_state_t state{[] (const clap_host_t* hh)
                                             { self (hh).expectMainThread ("state.mark_dirty"); }};

        static const clap_host_latency_t latency{[] (const clap_host_t* hh)
                                                 { self (hh).expectMainThread ("latency.changed"); }};

        if (id == nullptr)
            return nullptr;

        const std::string name (id);

        // Turning an offer flag off makes the host look like one without that extension, so a test
        // can exercise the plug-in's fallback.
        if (name == CLAP_EXT_THREAD_CHECK)
            return me.offerThreadCheck ? &threadCheck : nullptr;
        if (name == CLAP_EXT_TIMER_SUPPORT)
            return me.offerTimers ? &timerSupport : nullptr;
        if (name == CLAP_EXT_POSIX_FD_SUPPORT)
            return me.offerFds ? &fdSupport : nullptr;
        if (name == CLAP_EXT_PARAMS)
            return &params;
        if (name == CLAP_EXT_GUI)
            return &gui;
        if (name == CLAP_EXT_STATE)
            return &state;
        if (name == CLAP_EXT_LATENCY)
            return &latency;

        return nullptr;
    }

    void Host::runTimers (const clap_plugin_t& plugin)
    {
        const auto* support =
            static_cast<const clap_plugin_timer_support_t*> (plugin.get_extension (&plugin, CLAP_EXT_TIMER_SUPPORT));

        if (support == nullptr)
            return;

        // A copy: a timer callback may register or unregister timers.
        const auto current = timers;

        // Each timer fires once per call whatever its period, so a test advances timers by calling
        // this repeatedly instead of waiting.
        for (const auto& [id, period] : current)
            support->on_timer (&plugin, id);
    }

    void Host::pollFds (const clap_plugin_t& plugin, int timeoutMs)
    {
        const auto* support = static_cast<const clap_plugin_posix_fd_support_t*> (
            plugin.get_extension (&plugin, CLAP_EXT_POSIX_FD_SUPPORT));

        // With nothing registered it returns at once and does not sleep through the timeout.
        if (support == nullptr || fds.empty())
            return;

        std::vector<pollfd> polled;

        for (const auto fd : fds)
            polled.push_back ({fd, POLLIN, 0});

        // Zero means the timeout passed and a negative result means poll failed; neither leaves
        // anything to dispatch.
        if (poll (polled.data(), (nfds_t) polled.size(), timeoutMs) <= 0)
            return;

        // Walks the separate polled list, so on_fd may register or unregister descriptors without
        // disturbing the loop.
        for (const auto& p : polled)
            if ((p.revents & POLLIN) != 0)
                support->on_fd (&plugin, p.fd, CLAP_POSIX_FD_READ);
    }

    //==============================================================================
    Instance::Instance (Module& module, const char* pluginId, std::unique_ptr<Host> hostIn) : host (std::move (hostIn))
    {
        // Each early return leaves plugin null, which isValid() reports; the helpers that use
        // plugin need a valid instance.
        if (! module.isLoaded())
            return;

        const auto* created = module.factory->create_plugin (module.factory, host->get(), pluginId);

        if (created == nullptr)
            return;

        if (! created->init (created))
        {
            // CLAP requires destroy even after a failed init. plugin is still null here, so the
            // destructor will not destroy it a second time.
            created->destroy (created);
            return;
        }

        plugin = created;
    }

    Instance::~Instance()
    {
        if (plugin == nullptr)
            return;

        if (processing)
            stopProcessing();

        // CLAP's order is stop, deactivate, destroy. The host member is released only after this
        // body ends, so the plug-in can still call its host while it is being destroyed.
        deactivate();
        plugin->destroy (plugin);
    }

    bool Instance::activate (double rate, uint32_t maxFrames)
    {
        // Promises blocks of 1 to maxFrames frames; later process calls have to stay within that
        // range. A refusal leaves active false, and deactivate then does nothing.
        active = plugin->activate (plugin, rate, 1, maxFrames);
        return active;
    }

    void Instance::deactivate()
    {
        if (! active)
            return;

        // A plug-in may not be deactivated while it is processing, so processing is stopped first.
        if (processing)
            stopProcessing();

        plugin->deactivate (plugin);
        active = false;
    }

    bool Instance::startProcessing()
    {
        // The scope ends with the function, so the thread stops counting as audio as soon as the
        // call returns.
        const Host::AudioThread audio;
        processing = plugin->start_processing (plugin);
        return processing;
    }

    void Instance::stopProcessing()
    {
        const Host::AudioThread audio;
        plugin->stop_processing (plugin);
        processing = false;
    }

    void Instance::reset()
    {
        const Host::AudioThread audio;
        plugin->reset (plugin);
    }

    clap_process_status Instance::process (float* const* in,
                                           float* const* out,
                                           uint32_t channels,
                                           uint32_t frames,
                                           const std::vector<ParamChange>& events,
                                           std::vector<OutEvent>* sent)
    {
        InputList inputs (events);
        OutputList outputs (sent);

        // The main ports get the caller's buffers; every further port the plug-in declares (a
        // side chain, say) gets silence in, and somewhere to write out.
        std::vector<clap_audio_buffer_t> buffers[2];
        // spare owns the samples and spareChannels the pointer arrays; both must outlive the
        // process call. When the outer vectors grow they move the inner ones, whose storage stays
        // put, so pointers taken earlier remain valid.
        std::vector<std::vector<float>> spare;
        std::vector<std::vector<float*>> spareChannels;
        const auto* ports = extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);

        for (const bool isInput : {true, false})
        {
            auto& list = buffers[isInput ? 0 : 1];
            // Port 0 is pushed whether or not the plug-in has the audio-ports extension. CLAP's
            // field is a non-const float**, hence the cast; the null beside it says there are no
            // 64-bit buffers.
            list.push_back ({const_cast<float**> (isInput ? in : out), nullptr, channels, 0, 0});

            // Starts at 1 because port 0 is already in the list. A plug-in with a stereo main
            // input and a stereo side chain gets one extra buffer holding two zeroed channels.
            for (uint32_t index = 1; ports != nullptr && index < ports->count (plugin, isInput); ++index)
            {
                clap_audio_port_info_t info{};
                ports->get (plugin, index, isInput, &info);
                spareChannels.emplace_back();

                for (uint32_t ch = 0; ch < info.channel_count; ++ch)
                {
                    spare.emplace_back (frames, 0.0f);
                    spareChannels.back().push_back (spare.back().data());
                }

                list.push_back ({spareChannels.back().data(), nullptr, info.channel_count, 0, 0});
            }
        }

        clap_process_t p{};
        p.steady_time = steadyTime;
        p.frames_count = frames;
        p.transport = nullptr;
        p.audio_inputs = buffers[0].data();
        p.audio_outputs = buffers[1].data();
        p.audio_inputs_count = (uint32_t) buffers[0].size();
        p.audio_outputs_count = (uint32_t) buffers[1].size();
        p.in_events = &inputs.list;
        p.out_events = &outputs.list;

        // p already holds the old value, so this prepares the next call: three blocks of 512
        // frames report 0, 512 and 1024.
        steadyTime += frames;
        // Raised only now, after the port queries above, which CLAP allows on the main thread
        // only.
        const Host::AudioThread audio;
        return plugin->process (plugin, &p);
    }

    bool Instance::render (std::vector<std::vector<float>>& audio,
                           uint32_t blockSize,
                           const std::vector<ParamChange>& changes)
    {
        // The instance must be active by this point, because start_processing is not allowed
        // before activate.
        if (! processing && ! startProcessing())
            return false;

        // The first channel sets the length, so there must be at least one channel and the others
        // must be no shorter.
        const auto total = (uint32_t) audio.front().size();
        std::vector<float*> channels (audio.size());

        for (uint32_t start = 0; start < total; start += blockSize)
        {
            // The last block takes what remains: 1000 samples in blocks of 256 give 256, 256, 256
            // and 232.
            const auto length = std::min (blockSize, total - start);

            for (size_t ch = 0; ch < audio.size(); ++ch)
                channels[ch] = audio[ch].data() + start;

            std::vector<ParamChange> inBlock;

            // Stream positions become block offsets. With blocks of 256, a change at sample 300
            // falls in the block starting at 256 and is sent at offset 44. A change at or past the
            // end of the audio is not sent.
            for (const auto& c : changes)
                if (c.sample >= start && c.sample < start + length)
                    inBlock.push_back ({c.id, c.sample - start, c.value});

            // The same pointers serve as input and output, so the audio is replaced in place. Only
            // an error ends the run; a status such as sleep or tail does not. On an error, the
            // blocks already processed stay changed.
            if (process (channels.data(), channels.data(), (uint32_t) channels.size(), length, inBlock) ==
                CLAP_PROCESS_ERROR)
                return false;
        }

        return true;
    }

    void Instance::flush (const std::vector<ParamChange>& events, std::vector<OutEvent>* sent)
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        InputList inputs (events);
        OutputList outputs (sent);

        if (params == nullptr)
            return;

        // CLAP ties flush to the audio thread while the plug-in is active and to the main thread
        // otherwise, so the flag is raised in one branch only.
        if (active)
        {
            const Host::AudioThread audio;
            params->flush (plugin, &inputs.list, &outputs.list);
        }
        else
        {
            params->flush (plugin, &inputs.list, &outputs.list);
        }
    }

    uint32_t Instance::paramCount() const
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        // A plug-in without the params extension counts as having no parameters, which makes the
        // loops in paramIds and paramNamed end at once.
        return params != nullptr ? params->count (plugin) : 0;
    }

    bool Instance::paramInfo (uint32_t index, clap_param_info_t& info) const
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        return params != nullptr && params->get_info (plugin, index, &info);
    }

    bool Instance::paramValue (clap_id id, double& value) const
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        return params != nullptr && params->get_value (plugin, id, &value);
    }

    bool Instance::valueToText (clap_id id, double value, std::string& text) const
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        char display[CLAP_NAME_SIZE]{};

        if (params == nullptr || ! params->value_to_text (plugin, id, value, display, sizeof (display)))
            return false;

        // Reached only on success; after a failure the caller's text keeps its former content.
        text = display;
        return true;
    }

    bool Instance::textToValue (clap_id id, const std::string& text, double& value) const
    {
        const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        return params != nullptr && params->text_to_value (plugin, id, text.c_str(), &value);
    }

    std::vector<clap_id> Instance::paramIds() const
    {
        std::vector<clap_id> ids;
        clap_param_info_t info{};

        for (uint32_t i = 0; i < paramCount(); ++i)
            if (paramInfo (i, info))
                ids.push_back (info.id);

        return ids;
    }

    clap_id Instance::paramNamed (const std::string& name) const
    {
        clap_param_info_t info{};

        for (uint32_t i = 0; i < paramCount(); ++i)
            if (paramInfo (i, info) && name == info.name)
                return info.id;

        return CLAP_INVALID_ID;
    }

    namespace
    {
        // A stream that may take less than it is offered, to test that the plug-in repeats partial
        // writes. With chunk 3, a write of 8 bytes takes 3, then 3, then 2. ctx points at the
        // object itself, so it must not be copied.
        struct OutStream
        {
            std::vector<uint8_t>& bytes;
            size_t chunk;
            clap_ostream_t stream{this,
                                  [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
                                  {
                                      auto& self = *static_cast<OutStream*> (s->ctx);
                                      const auto n = std::min<uint64_t> (size, self.chunk);
                                      const auto* data = static_cast<const uint8_t*> (buffer);
                                      self.bytes.insert (self.bytes.end(), data, data + n);
                                      return (int64_t) n;
                                  }};
        };

        // The reading counterpart: position remembers how much has been handed out across calls.
        struct InStream
        {
            const std::vector<uint8_t>& bytes;
            size_t chunk;
            size_t position = 0;
            clap_istream_t stream{
                this,
                [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                {
                    auto& self = *static_cast<InStream*> (s->ctx);
                    // The smallest of the request, the chunk and what is left. Ten bytes with
                    // chunk 4 are read as 4, 4 and 2; the next read returns 0, which is how CLAP
                    // marks the end of the stream.
                    const auto n = std::min<uint64_t> (
                        {size, (uint64_t) self.chunk, (uint64_t) (self.bytes.size() - self.position)});
                    std::memcpy (buffer, self.bytes.data() + self.position, n);
                    self.position += n;
                    return (int64_t) n;
                }};
        };
    } // namespace

    bool Instance::saveState (std::vector<uint8_t>& bytes, size_t chunk) const
    {
        // Cleared first because the stream appends; without it, a reused vector would hold the old
        // state in front of the new one.
        bytes.clear();
        OutStream out{bytes, chunk};
        const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
        return state != nullptr && state->save (plugin, &out.stream);
    }

    bool Instance::loadState (const std::vector<uint8_t>& bytes, size_t chunk) const
    {
        // Each load gets a new stream and so reads from the first byte, which lets the same bytes
        // be loaded repeatedly.
        InStream in{bytes, chunk};
        const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
        return state != nullptr && state->load (plugin, &in.stream);
    }
} // namespace clapthost
