// JUCE's own plug-in wrappers' background message thread, for hosts that do not drive one.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
// Both switches are read by the framework's headers, so they have to be defined before the first
// of them is included, and that includes the ones pulled in through the wrapper's own headers
// below.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "Clap/ClapPlugin.h"

#include "Clap/ClapEntry.h"
#include "Clap/ClapMessageLoop.h"
#include "Clap/ClapParameterIds.h"
#include "Processor/ScopedFlushToZero.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

// The processor, as the other formats make it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace qmclap
{
    namespace
    {
        // Set while the wrapper itself changes a parameter (a host event, a state load), so the
        // change is not sent back to the host as if the user had made it.
        thread_local bool changingForHost = false;

        // Marks a stretch of code whose parameter changes come from the host. The flag is per
        // thread, so a host event on the audio thread does not swallow an edit made at the same
        // moment on the main thread. The destructor clears the flag instead of restoring it, so
        // these scopes must not be nested.
        struct ChangingForHost
        {
            ChangingForHost() { changingForHost = true; }
            ~ChangingForHost() { changingForHost = false; }
        };

        // Gives null both when the host has no lookup function and when the lookup finds nothing.
        // Callers also test the function pointers inside the result before using them.
        template <typename Extension>
        const Extension* hostExtension (const clap_host_t& host, const char* id)
        {
            return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id))
                                                 : nullptr;
        }

        // Copies as much of the text as fits and terminates it. With a capacity of 4, the text
        // Ratio has length min(5, 3) = 3 and becomes Rat plus the zero byte. A capacity of 0
        // returns early, since capacity - 1 would wrap round to a huge number.
        void copyString (char* destination, size_t capacity, const juce::String& text)
        {
            if (capacity == 0)
                return;

            const auto* utf8 = text.toRawUTF8();
            const auto length = juce::jmin (std::strlen (utf8), capacity - 1);
            std::memcpy (destination, utf8, length);
            destination[length] = 0;
        }

        /** A change the user made in the editor, on its way to the host. */
        struct OutgoingEvent
        {
            uint16_t type; // CLAP_EVENT_PARAM_VALUE or a gesture
            // The position in the processor's own parameter list, which is also the position in
            // the instance's parameters vector.
            int index;
            // The value in the parameter's own units. Gesture events carry 0 here, and push() does
            // not read it for them.
            double plain;
        };

        /** The window the host embeds: it holds the editor and takes the size of the editor as
            drawn, its host scale applied, and tells the host when that changes. */
        class EditorHolder final : public juce::Component
        {
        public:
            // The editor is borrowed: the instance deletes it, after taking it out of this holder.
            // The first fit() runs while onResize is still empty, so building the holder does not
            // ask the host for a new size.
            explicit EditorHolder (juce::AudioProcessorEditor& editorIn) : editor (editorIn)
            {
                setOpaque (true);
                addAndMakeVisible (editor);
                fit();
            }

            // Runs when the editor changes its own size or its scale transform, and so carries
            // either change on to the holder.
            void childBoundsChanged (juce::Component*) override { fit(); }

            void resized() override
            {
                if (onResize != nullptr)
                    onResize();
            }

            // Called after the holder's size has really changed; setSize() with the present size
            // does not reach resized(). It is left empty during construction and cleared before
            // the editor is torn down.
            std::function<void()> onResize;

        private:
            void fit()
            {
                // The editor's bounds are mapped into this component's coordinates, which applies
                // its scale: an editor of 400 by 300 at a scale of 1.5 gives a holder of 600 by
                // 450. The minimum of 1 keeps an editor without a size from producing an empty
                // window.
                const auto area = getLocalArea (&editor, editor.getLocalBounds());
                setSize (juce::jmax (1, area.getRight()), juce::jmax (1, area.getBottom()));
            }

            juce::AudioProcessorEditor& editor;
        };

        /** The host's view of one of our parameters. */
        struct HostedParameter
        {
            // Points into the static parameter table, which gives the range, unit and choice
            // names.
            const ParameterModel::Parameter* model = nullptr;
            // Owned by the processor, so it is valid only as long as the processor is.
            juce::RangedAudioParameter* parameter = nullptr;
            clap_id id = CLAP_INVALID_ID;
        };
    } // namespace

    //==============================================================================
    class Instance final : private juce::AudioProcessorListener
    {
    public:
        // Fills in the C function table the host calls through. The lambdas capture nothing, as
        // plain function pointers require, and find their instance again through plugin_data. No
        // processor exists yet after this; init() makes it. The host is kept by reference and has
        // to outlive the instance.
        explicit Instance (const clap_host_t& hostIn) : host (hostIn)
        {
            plugin.desc = &descriptor();
            plugin.plugin_data = this;
            plugin.init = [] (const clap_plugin_t* p) { return self (p).init(); };
            // The instance deletes itself here, which also frees the clap_plugin_t the host holds,
            // since that is one of its members.
            plugin.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
            plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
            { return self (p).activate (rate, minFrames, maxFrames); };
            plugin.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
            plugin.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
            plugin.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
            plugin.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
            plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
            { return self (p).process (*process); };
            plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).extension (id); };
            plugin.on_main_thread = [] (const clap_plugin_t*) {};
        }

        // The processor is null when init() did not get as far as making one. Otherwise the editor
        // goes first, because it refers to the processor, then the listener, so that nothing is
        // queued during teardown. Resources are released here if the host destroys the plug-in
        // without deactivating it.
        ~Instance() override
        {
            if (processor != nullptr)
            {
                destroyGui();
                processor->removeListener (this);

                if (active)
                    processor->releaseResources();
            }
        }

        const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

    private:
        static Instance& self (const clap_plugin_t* p) { return *static_cast<Instance*> (p->plugin_data); }

        //==============================================================================
        // Threads, as the host tells them. A host without thread-check is trusted.
        bool onMainThread() const
        {
            // The host is asked only if it offers both the extension and this function; otherwise
            // the answer is yes, so that its calls are not refused.
            return threadCheck == nullptr || threadCheck->is_main_thread == nullptr ||
                   threadCheck->is_main_thread (&host);
        }

        bool onAudioThread() const
        {
            return threadCheck == nullptr || threadCheck->is_audio_thread == nullptr ||
                   threadCheck->is_audio_thread (&host);
        }

        //==============================================================================
        bool init()
        {
            // A second init() is refused, since it would replace the processor that the parameter
            // list and the editor point into.
            if (processor != nullptr)
                return false;

            // Host extensions are looked up here and not in the constructor, because CLAP lets a
            // plug-in query the host only from init() on. The thread check has to come first, as
            // onMainThread() below relies on it.
            threadCheck = hostExtension<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK);
            hostParams = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS);
            hostGui = hostExtension<clap_host_gui_t> (host, CLAP_EXT_GUI);

            if (! onMainThread())
                return false;

            // Made before the processor, so that this thread is already JUCE's message thread,
            // where the host supports timers, when the processor and its parameters are
            // constructed. The member order also makes it outlive the processor.
            messageLoop = std::make_unique<MessageLoop> (host);

            // The processor's base class picks this type up while it is being constructed. JUCE
            // has no wrapper type for CLAP, so the processor is made with the undefined one.
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
            processor.reset (createPluginFilter());
            juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

            if (processor == nullptr)
                return false;

            // Pairs the processor's parameters with their entries in the model, in the processor's
            // order. Listener callbacks report an index in that order, and findByIndex() uses it
            // directly on this vector.
            for (auto* p : processor->getParameters())
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                const auto* model =
                    ranged != nullptr ? ParameterModel::find (ranged->getParameterID().toStdString()) : nullptr;

                // A parameter that is not ranged or not in the model is left out here, which makes
                // the count below differ and init() fail, so a shifted index cannot reach the
                // host.
                if (model == nullptr)
                    continue;

                parameters.push_back ({model, ranged, ClapParameterIds::idOf (model->id)});
            }

            // Every parameter the host sees is one of the model's, at the processor's own index.
            if (parameters.size() != (size_t) processor->getParameters().size())
                return false;

            // Added last, when the parameter list is complete, because the callbacks look their
            // index up in it.
            processor->addListener (this);
            return true;
        }

        bool activate (double rate, uint32_t, uint32_t maxFrames)
        {
            // A second activation without a deactivate() between is refused, as are a rate of zero
            // or below and an empty block size. The host's minimum block size is not used.
            if (! onMainThread() || active || rate <= 0.0 || maxFrames == 0)
                return false;

            // The host counts frames unsigned and JUCE in int, so the size is capped at the
            // largest int before the cast; a larger value would turn negative.
            const auto maxBlock = (int) juce::jmin (maxFrames, (uint32_t) std::numeric_limits<int>::max());
            // Comes before prepareToPlay() so that the processor's own getters for rate and block
            // size already give the new values while it prepares.
            processor->setRateAndBufferSizeDetails (rate, maxBlock);
            processor->prepareToPlay (rate, maxBlock);
            active = true;
            return true;
        }

        void deactivate()
        {
            // Without the active test, a repeated call would release the resources twice.
            if (! onMainThread() || ! active)
                return;

            processor->releaseResources();
            active = false;
        }

        bool startProcessing() { return active && onAudioThread(); }

        // The next start must sound like a new instance, not carry on the envelopes of what
        // played before the host paused.
        void stopProcessing()
        {
            if (active && onAudioThread())
                processor->reset();
        }

        void reset()
        {
            if (active && onAudioThread())
                processor->reset();
        }

        //==============================================================================
        // Parameter events split the block: the processor reads its parameters once per block,
        // so each event's sample is where the next part of the block starts. The block is then
        // processed exactly as two blocks with the change between them would be.
        clap_process_status process (const clap_process_t& p)
        {
            if (! active || ! onAudioThread())
                return CLAP_PROCESS_ERROR;

            // Once for the whole block, so the parts an event splits it into need not switch the
            // floating-point mode each.
            const ScopedFlushToZero flushToZero;
            // Editor changes go out before the host's events for this block are applied. A block
            // refused above leaves them queued for a later call.
            sendOutgoingEvents (p.out_events);

            // The pointers stay null and the count 0 when there is no audio to work on; the loop
            // below still steps through the block, so parameter events are applied all the same.
            float* channels[2]{};
            const auto numChannels = connectAudio (p, channels);
            const auto frames = p.frames_count;
            const auto* events = p.in_events;
            const auto numEvents = events != nullptr && events->size != nullptr ? events->size (events) : 0u;

            // position is the first frame not yet processed and next the first event not yet
            // applied. Neither moves backwards. With 128 frames and events at 0 and 64, the first
            // event is applied, frames 0 to 63 are processed, the second is applied, and then
            // frames 64 to 127 are processed.
            uint32_t position = 0, next = 0;

            while (position < frames)
            {
                for (; next < numEvents; ++next)
                {
                    const auto* header = events->get (events, next);

                    // Only an event later than position stops this loop. One that is due, or timed
                    // earlier than its predecessor, is applied at once. The span that follows
                    // therefore ends after position, which guarantees that the outer loop
                    // advances.
                    if (header != nullptr && header->time > position)
                        break;

                    applyEvent (header);
                }

                auto end = frames;

                // The span ends at the next event, whatever its kind, or at the block's end if
                // that comes sooner. An event that is not a parameter value splits the block too,
                // and applyEvent() then ignores it.
                if (next < numEvents)
                    if (const auto* header = events->get (events, next); header != nullptr)
                        end = juce::jmin (frames, header->time);

                processSpan (channels, numChannels, position, end - position);
                position = end;
            }

            // Events timed at or past the block's end (or a block of no frames) still count.
            for (; next < numEvents; ++next)
                applyEvent (events->get (events, next));

            return CLAP_PROCESS_CONTINUE;
        }

        /** Points the output at the input when the host did not process in place, and returns
            how many channels there are to process: one or two. */
        static int connectAudio (const clap_process_t& p, float* (&channels)[2])
        {
            // A missing port, or an output without 32-bit buffers, means there is nothing to
            // process.
            if (p.audio_inputs_count == 0 || p.audio_outputs_count == 0 || p.audio_outputs[0].data32 == nullptr)
                return 0;

            const auto& in = p.audio_inputs[0];
            const auto& out = p.audio_outputs[0];
            const auto count = (int) juce::jmin (2u, out.channel_count);

            for (int ch = 0; ch < count; ++ch)
            {
                channels[ch] = out.data32[ch];
                // An input with fewer channels than the output gives null here, and the missing
                // channel is cleared. A mono input on a stereo output therefore plays on the first
                // channel and leaves the second silent; it is not duplicated.
                const auto* source = in.data32 != nullptr && (uint32_t) ch < in.channel_count ? in.data32[ch] : nullptr;

                if (source == nullptr)
                    juce::FloatVectorOperations::clear (channels[ch], (int) p.frames_count);
                else if (source != channels[ch])
                    std::memcpy (channels[ch], source, sizeof (float) * p.frames_count);
            }

            // Channels past the second are left silent, as the other formats leave them.
            for (uint32_t ch = 2; ch < out.channel_count; ++ch)
                if (out.data32[ch] != nullptr)
                    juce::FloatVectorOperations::clear (out.data32[ch], (int) p.frames_count);

            return count;
        }

        void processSpan (float* const* channels, int numChannels, uint32_t start, uint32_t length)
        {
            if (numChannels == 0 || length == 0)
                return;

            // The buffer refers to the host's output memory from frame start onwards, so
            // processBlock() writes straight into it and no samples are copied. A span from 64
            // with length 64 covers frames 64 to 127.
            juce::AudioBuffer<float> span (channels, numChannels, (int) start, (int) length);
            // The processor's interface asks for a MIDI buffer; the wrapper puts no events into
            // this one.
            processor->processBlock (span, midi);
        }

        void applyEvent (const clap_event_header_t* header)
        {
            // The space is tested along with the type because type numbers have a meaning only
            // within their own event space.
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
                header->type != CLAP_EVENT_PARAM_VALUE)
                return;

            // The header is the first member of the event struct, so once the type is known, a
            // pointer to the header is also a pointer to the whole event.
            const auto& event = *reinterpret_cast<const clap_event_param_value_t*> (header);

            if (const auto* hosted = find (event.param_id))
                setFromHost (*hosted, event.value);
        }

        // The host sends values in the parameter's own units, while JUCE stores them from 0 to 1.
        // The conversion also clamps and snaps to the parameter's range, so a value outside it
        // lands on the nearest end.
        void setFromHost (const HostedParameter& hosted, double plain)
        {
            if (! std::isfinite (plain))
                return;

            const auto normalised = hosted.parameter->convertTo0to1 ((float) plain);

            // Hosts may repeat a value that is already set. Leaving here spares the listeners a
            // notification that changes nothing.
            if (juce::approximatelyEqual (hosted.parameter->getValue(), normalised))
                return;

            // The call below reaches audioProcessorParameterChanged() on this same thread before
            // it returns. The flag makes that callback leave early, while the parameter's other
            // listeners, such as the editor's controls, still hear of the change.
            const ChangingForHost scope;
            hosted.parameter->setValueNotifyingHost (normalised);
        }

        void flush (const clap_input_events_t* in, const clap_output_events_t* out)
        {
            // CLAP calls this on the audio thread while the plug-in is active and on the main
            // thread otherwise, so the thread expected depends on active.
            if (active ? ! onAudioThread() : ! onMainThread())
                return;

            const auto numEvents = in != nullptr && in->size != nullptr ? in->size (in) : 0u;

            // Event times are ignored here, as there is no audio to place them in; the events are
            // applied in the order given.
            for (uint32_t i = 0; i < numEvents; ++i)
                applyEvent (in->get (in, i));

            sendOutgoingEvents (out);
        }

        //==============================================================================
        // Changes made in the editor go to the host through process() or flush().
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
        {
            // The change came from the host or from a state load, so sending it back would echo
            // it.
            if (changingForHost)
                return;

            // JUCE reports the value from 0 to 1 and CLAP expects it in the parameter's units: in
            // a linear range from -60 to 0, for example, 0.5 is queued as -30.
            if (const auto* hosted = findByIndex (index))
                queue ({CLAP_EVENT_PARAM_VALUE, index, hosted->parameter->convertFrom0to1 (newValue)});
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            queue ({CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0});
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            queue ({CLAP_EVENT_PARAM_GESTURE_END, index, 0.0});
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void queue (const OutgoingEvent& event)
        {
            // The index is checked before it is stored, which is why push() can use it without a
            // check of its own.
            if (findByIndex (event.index) == nullptr)
                return;

            // Reserves one slot of the ring. When the ring is full, blockSize1 is 0 and the new
            // event is dropped; the ones already waiting are kept.
            const auto scope = outgoing.write (1);

            if (scope.blockSize1 > 0)
                outgoingEvents[(size_t) scope.startIndex1] = event;

            // The host schedules a process() or flush() to collect it; not from the audio thread,
            // which collects them itself.
            if (hostParams != nullptr && hostParams->request_flush != nullptr && ! isAudioThreadNow())
                hostParams->request_flush (&host);
        }

        // Unlike onAudioThread(), this answers no when the host offers no thread check. Guessing
        // yes would suppress the flush request, and an edit could then wait in the queue while the
        // host is not processing.
        bool isAudioThreadNow() const
        {
            return threadCheck != nullptr && threadCheck->is_audio_thread != nullptr &&
                   threadCheck->is_audio_thread (&host);
        }

        void sendOutgoingEvents (const clap_output_events_t* out)
        {
            // Takes the events that are ready at this moment; one queued during the loop waits for
            // the next call.
            const auto ready = outgoing.getNumReady();
            const auto scope = outgoing.read (ready);

            // With nowhere to send them, the events taken are let go: the read scope frees their
            // slots when it ends.
            if (out == nullptr || out->try_push == nullptr)
                return;

            // Goes through the slots in the order they were written, across the ring's end if
            // needed: five events starting at slot 254 come from 254, 255, 0, 1 and 2. A gesture's
            // begin, its values and its end thus reach the host in that order.
            scope.forEach ([this, out] (int slot) { push (*out, outgoingEvents[(size_t) slot]); });
        }

        void push (const clap_output_events_t& out, const OutgoingEvent& event)
        {
            const auto& hosted = parameters[(size_t) event.index];

            if (event.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t value{};
                // The fields are size, time, space, type and flags. Time 0 places the change at
                // the start of the block, since the queue does not record when an edit was made.
                value.header = {sizeof (value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
                value.param_id = hosted.id;
                value.cookie = nullptr;
                // In CLAP, -1 in this and the three fields below is a wildcard: the change is for
                // the parameter as a whole, not for one note, port, channel or key.
                value.note_id = -1;
                value.port_index = -1;
                value.channel = -1;
                value.key = -1;
                value.value = event.plain;
                out.try_push (&out, &value.header);
                return;
            }

            // Begin and end use the same struct and differ only in the type passed through from
            // the queue.
            clap_event_param_gesture_t gesture{};
            gesture.header = {sizeof (gesture), 0, CLAP_CORE_EVENT_SPACE_ID, event.type, 0};
            gesture.param_id = hosted.id;
            out.try_push (&out, &gesture.header);
        }

        //==============================================================================
        const HostedParameter* find (clap_id id) const
        {
            // The list is complete after init() and does not change later, so both the audio and
            // the main thread can search it without a lock, and the pointer returned stays valid
            // for the life of the instance.
            for (const auto& hosted : parameters)
                if (hosted.id == id)
                    return &hosted;

            return nullptr;
        }

        const HostedParameter* findByIndex (int index) const
        {
            return index >= 0 && (size_t) index < parameters.size() ? &parameters[(size_t) index] : nullptr;
        }

        uint32_t paramCount() const { return onMainThread() ? (uint32_t) parameters.size() : 0u; }

        // The host asks by position here and by id elsewhere, so the id filled in below is what
        // ties the two together.
        bool paramInfo (uint32_t index, clap_param_info_t& info) const
        {
            if (! onMainThread() || index >= parameters.size())
                return false;

            const auto& hosted = parameters[index];
            const auto& model = *hosted.model;
            info = {};
            info.id = hosted.id;
            info.flags = CLAP_PARAM_IS_AUTOMATABLE;

            // A choice's plain value is its index, so the host should move it in whole steps.
            if (model.isChoice)
                info.flags |= CLAP_PARAM_IS_STEPPED;

            // Lets the host tie its own bypass button to this parameter.
            if (std::strcmp (model.id, ParameterModel::ID::bypass) == 0)
                info.flags |= CLAP_PARAM_IS_BYPASS;

            info.cookie = nullptr;
            copyString (info.name, sizeof (info.name), hosted.parameter->getName (CLAP_NAME_SIZE - 1));
            // An empty module path puts the parameter at the top level of the host's list instead
            // of in a group.
            copyString (info.module, sizeof (info.module), {});
            // The default as the parameter holds it (a float, through its range), so that a new
            // instance reads exactly its default.
            const auto& p = *hosted.parameter;
            info.min_value = model.start;
            info.max_value = model.end;
            info.default_value = p.convertFrom0to1 (p.getDefaultValue());
            return true;
        }

        bool paramValue (clap_id id, double& value) const
        {
            const auto* hosted = find (id);

            if (! onMainThread() || hosted == nullptr)
                return false;

            // The host sees plain units here, the same scale as the minimum, maximum and default
            // in paramInfo().
            value = hosted->parameter->convertFrom0to1 (hosted->parameter->getValue());
            return true;
        }

        /** The value as the editor and the other formats show it, with its unit. */
        static juce::String textOf (const HostedParameter& hosted, double plain)
        {
            // Going through the 0 to 1 form clamps and snaps the value first, so the text shows
            // what the parameter would hold if it were set to it, not the raw number passed in.
            const auto& p = *hosted.parameter;
            auto text = p.getText (p.convertTo0to1 ((float) plain), 0);
            const auto unit = juce::String (hosted.model->unit);
            return unit.isEmpty() ? text : text + " " + unit;
        }

        bool valueToText (clap_id id, double value, char* display, uint32_t size) const
        {
            const auto* hosted = find (id);

            if (! onMainThread() || hosted == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
                return false;

            copyString (display, size, textOf (*hosted, value));
            return true;
        }

        /** A choice's name, or a number with or without its unit; anything else is refused. */
        bool textToValue (clap_id id, const char* display, double& value) const
        {
            const auto* hosted = find (id);

            if (! onMainThread() || hosted == nullptr || display == nullptr)
                return false;

            const auto text = juce::String::fromUTF8 (display).trim();
            const auto& model = *hosted->model;

            // A choice is matched by its full name, ignoring case, and its value is its index: the
            // first choice gives 0, the second 1.
            if (model.isChoice)
            {
                for (int i = 0; i < model.numChoices; ++i)
                {
                    if (text.equalsIgnoreCase (model.choices[(size_t) i]))
                    {
                        value = i;
                        return true;
                    }
                }

                return false;
            }

            auto number = text;
            const auto unit = juce::String (model.unit);

            // If the unit is dB, both -12.5 dB and -12.5dB become -12.5 here. Text without the
            // unit passes unchanged.
            if (unit.isNotEmpty() && number.endsWithIgnoreCase (unit))
                number = number.dropLastCharacters (unit.length()).trimEnd();

            // getDoubleValue() reads what it can from the front and gives 0 for text without a
            // number, so other characters have to be refused first. If the unit is Hz, 2 kHz is
            // left as 2 k after the step above and is refused instead of being read as 2. The
            // second test catches a lone sign or exponent letter.
            if (! number.containsOnly ("0123456789.-+eE") || ! number.containsAnyOf ("0123456789"))
                return false;

            const auto parsed = number.getDoubleValue();

            if (! std::isfinite (parsed))
                return false;

            // Through the range and back, so the host receives a value the parameter can hold:
            // out-of-range numbers come back as the nearest end.
            const auto& p = *hosted->parameter;
            value = p.convertFrom0to1 (p.convertTo0to1 ((float) parsed));
            return true;
        }

        //==============================================================================
        // The same blob the VST3 and LV2 save, so a project can move between formats.
        bool saveState (const clap_ostream_t* stream)
        {
            if (! onMainThread() || stream == nullptr || stream->write == nullptr)
                return false;

            juce::MemoryBlock blob;
            processor->getStateInformation (blob);

            const auto* bytes = static_cast<const char*> (blob.getData());
            uint64_t written = 0;

            // A host may take fewer bytes than it is offered, so the rest is offered again from
            // where it stopped. If it takes 4096 at a time, a blob of 10000 bytes goes out in
            // three writes, with written at 4096, 8192 and 10000. A result of 0 counts as failure,
            // as repeating it might not end.
            while (written < blob.getSize())
            {
                const auto result = stream->write (stream, bytes + written, blob.getSize() - written);

                if (result <= 0)
                    return false;

                written += (uint64_t) result;
            }

            return true;
        }

        bool loadState (const clap_istream_t* stream)
        {
            if (! onMainThread() || stream == nullptr || stream->read == nullptr)
                return false;

            // A state larger than this was not written by us; reading stops there.
            constexpr uint64_t kMaxStateBytes = 1 << 20;
            juce::MemoryBlock blob;
            char chunk[4096];

            // Collects the whole stream before any of it is applied, so a read error or an
            // oversized state leaves the parameters as they were. A read may return less than a
            // full chunk; a result of 0 marks the end.
            for (;;)
            {
                const auto result = stream->read (stream, chunk, sizeof (chunk));

                if (result < 0)
                    return false;

                if (result == 0)
                    break;

                blob.append (chunk, (size_t) result);

                // Tested after each chunk, so the blob can pass the limit by at most one chunk
                // before reading stops. A state of exactly 1048576 bytes is accepted. The limit
                // also makes the cast to int below lossless.
                if (blob.getSize() > kMaxStateBytes)
                    return false;
            }

            {
                // Parameter changes made on this thread while the state is applied are not queued
                // one by one; the rescan after this block tells the host to read the values again.
                const ChangingForHost scope;
                processor->setStateInformation (blob.getData(), (int) blob.getSize());
            }

            if (hostParams != nullptr && hostParams->rescan != nullptr)
                hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES);

            return true;
        }

        //==============================================================================
        // The editor, embedded in the host's X11 window.
        static bool isEmbeddedX11 (const char* api, bool isFloating)
        {
            return ! isFloating && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0;
        }

        // What the editor can do, whoever asks: hosts ask once, often from a scanning process
        // that offers no timers, and remember the answer.
        static bool guiSupported (const char* api, bool isFloating) { return isEmbeddedX11 (api, isFloating); }

        // The editor needs the host to drive JUCE's message loop; without its timers there is
        // none to open.
        bool createGui (const char* api, bool isFloating)
        {
            if (! onMainThread() || editor != nullptr || ! guiSupported (api, isFloating) || messageLoop == nullptr ||
                ! messageLoop->isHostDriven())
                return false;

            // The processor remembers this editor as its active one, but deleting it is up to the
            // instance, in destroyGui().
            editor = processor->createEditorIfNeeded();

            if (editor == nullptr)
                return false;

            // The scale is set before the holder is built, so the holder's first size is already
            // the scaled one. The resize callback follows the holder for the same reason: the host
            // learns the first size by asking for it, not through a request made during creation.
            editor->setScaleFactor ((float) guiScale);
            holder = std::make_unique<EditorHolder> (*editor);
            holder->onResize = [this] { requestHostResize(); };
            return true;
        }

        void destroyGui()
        {
            if (editor == nullptr)
                return;

            // The order matters. The callback is cleared first so that teardown sends no resize
            // request. The editor then leaves its parent, and the processor is told to forget it
            // before it is deleted. The holder goes last, as it keeps a reference to the editor.
            holder->onResize = nullptr;
            holder->removeChildComponent (editor);
            processor->editorBeingDeleted (editor);
            delete editor;
            editor = nullptr;
            holder.reset();
        }

        bool setGuiScale (double scale)
        {
            if (! onMainThread() || ! std::isfinite (scale) || scale <= 0.0)
                return false;

            // Kept even when no editor is open, and used by createGui() for the next one.
            guiScale = scale;

            if (editor != nullptr)
                editor->setScaleFactor ((float) scale);

            return true;
        }

        bool getGuiSize (uint32_t* width, uint32_t* height) const
        {
            if (! onMainThread() || holder == nullptr || width == nullptr || height == nullptr)
                return false;

            *width = (uint32_t) holder->getWidth();
            *height = (uint32_t) holder->getHeight();
            return true;
        }

        // The window's size is the editor's own choice (its three sizes, from its strip), so the
        // host may only set the size it already has.
        bool setGuiSize (uint32_t width, uint32_t height) const
        {
            // Accepting the present size and refusing others tells the host whether the window
            // will match what it asked for.
            return onMainThread() && holder != nullptr && (uint32_t) holder->getWidth() == width &&
                   (uint32_t) holder->getHeight() == height;
        }

        bool setGuiParent (const clap_window_t* window)
        {
            // CLAP passes the parent as an X11 window number, in which 0 means no window.
            if (! onMainThread() || holder == nullptr || window == nullptr || window->api == nullptr ||
                std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0)
                return false;

            // Creates the holder's native window as a child of the host's. JUCE takes the parent
            // as a pointer, so the window number is carried in one.
            holder->addToDesktop (0, reinterpret_cast<void*> (window->x11));
            holder->setVisible (true);
            // Comes after the native window exists, so that the descriptors opened for it are
            // among those handed to the host.
            messageLoop->registerFds();
            return true;
        }

        bool showGui (bool shown)
        {
            if (! onMainThread() || holder == nullptr)
                return false;

            holder->setVisible (shown);
            return true;
        }

        // The editor changed its own size (its 100, 85 and 75 % sizes): the host is asked to follow.
        void requestHostResize()
        {
            // This is a request the host may decline; its result is not used, and the holder keeps
            // its new size either way.
            if (holder != nullptr && hostGui != nullptr && hostGui->request_resize != nullptr)
                hostGui->request_resize (&host, (uint32_t) holder->getWidth(), (uint32_t) holder->getHeight());
        }

        //==============================================================================
        const void* extension (const char* id) const
        {
            if (id == nullptr)
                return nullptr;

            // The tables in this function are static and shared between instances, so their
            // functions hold no state and find the instance through the plug-in pointer. This one
            // describes one stereo port in each direction.
            static const clap_plugin_audio_ports_t audioPorts{
                [] (const clap_plugin_t*, bool) -> uint32_t { return 1; },
                [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
                {
                    if (index != 0 || info == nullptr || ! self (p).onMainThread())
                        return false;

                    *info = {};
                    info->id = 0;
                    copyString (info->name, sizeof (info->name), isInput ? "Input" : "Output");
                    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
                    info->channel_count = 2;
                    info->port_type = CLAP_PORT_STEREO;
                    // Names the port in the other direction that may share its buffers with this
                    // one. connectAudio() copes with shared and with separate buffers.
                    info->in_place_pair = 0;
                    return true;
                }};

            static const clap_plugin_latency_t latency{[] (const clap_plugin_t* p) {
                // A negative latency would become a huge number as an unsigned value, so it is
                // raised to 0 first.
                return (uint32_t) juce::jmax (0, self (p).processor->getLatencySamples());
            }};

            // These adapters check the pointers the host wants filled in before turning them into
            // references; thread and range checks are left to the methods they call.
            static const clap_plugin_params_t params{
                [] (const clap_plugin_t* p) { return self (p).paramCount(); },
                [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
                { return info != nullptr && self (p).paramInfo (index, *info); },
                [] (const clap_plugin_t* p, clap_id param, double* value)
                { return value != nullptr && self (p).paramValue (param, *value); },
                [] (const clap_plugin_t* p, clap_id param, double value, char* display, uint32_t size)
                { return self (p).valueToText (param, value, display, size); },
                [] (const clap_plugin_t* p, clap_id param, const char* display, double* value)
                { return value != nullptr && self (p).textToValue (param, display, *value); },
                [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
                { self (p).flush (in, out); }};

            static const clap_plugin_state_t state{
                [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return self (p).saveState (stream); },
                [] (const clap_plugin_t* p, const clap_istream_t* stream) { return self (p).loadState (stream); }};

            static const clap_plugin_gui_t gui{
                [] (const clap_plugin_t*, const char* api, bool isFloating) { return guiSupported (api, isFloating); },
                [] (const clap_plugin_t*, const char** api, bool* isFloating)
                {
                    if (api == nullptr || isFloating == nullptr)
                        return false;

                    *api = CLAP_WINDOW_API_X11;
                    *isFloating = false;
                    return true;
                },
                [] (const clap_plugin_t* p, const char* api, bool isFloating)
                { return self (p).createGui (api, isFloating); },
                [] (const clap_plugin_t* p)
                {
                    // The thread is checked here and not inside destroyGui(), because the
                    // destructor calls that too and must take the editor down regardless.
                    if (self (p).onMainThread())
                        self (p).destroyGui();
                },
                [] (const clap_plugin_t* p, double scale) { return self (p).setGuiScale (scale); },
                [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
                { return self (p).getGuiSize (width, height); },
                [] (const clap_plugin_t*) { return false; },
                [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
                [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
                [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
                { return self (p).setGuiSize (width, height); },
                [] (const clap_plugin_t* p, const clap_window_t* window) { return self (p).setGuiParent (window); },
                [] (const clap_plugin_t*, const clap_window_t*) { return false; },
                [] (const clap_plugin_t*, const char*) {},
                [] (const clap_plugin_t* p) { return self (p).showGui (true); },
                [] (const clap_plugin_t* p) { return self (p).showGui (false); }};

            static const clap_plugin_timer_support_t timer{[] (const clap_plugin_t* p, clap_id timerId)
                                                           {
                                                               if (self (p).onMainThread())
                                                                   self (p).messageLoop->onTimer (timerId);
                                                           }};

            static const clap_plugin_posix_fd_support_t fd{
                [] (const clap_plugin_t* p, int descriptor, clap_posix_fd_flags_t)
                {
                    if (self (p).onMainThread())
                        self (p).messageLoop->onFd (descriptor);
                }};

            // The host passes its own copy of the name, so the characters have to be compared, not
            // the pointers.
            const std::string_view name (id);

            if (name == CLAP_EXT_AUDIO_PORTS)
                return &audioPorts;
            if (name == CLAP_EXT_LATENCY)
                return &latency;
            if (name == CLAP_EXT_PARAMS)
                return &params;
            if (name == CLAP_EXT_STATE)
                return &state;
            if (name == CLAP_EXT_GUI)
                return &gui;
            if (name == CLAP_EXT_TIMER_SUPPORT)
                return &timer;
            if (name == CLAP_EXT_POSIX_FD_SUPPORT)
                return &fd;

            // Null tells the host that the extension is not supported.
            return nullptr;
        }

        //==============================================================================
        // Kept in this order: JUCE is set up before, and shut down after, everything that uses it.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        // Shared between the instances in the process. It runs JUCE's messages on a thread of its
        // own until a MessageLoop driven by a host takes over.
        juce::SharedResourcePointer<juce::detail::MessageThread> backgroundMessageThread;

        const clap_host_t& host;
        const clap_host_thread_check_t* threadCheck = nullptr;
        const clap_host_params_t* hostParams = nullptr;
        const clap_host_gui_t* hostGui = nullptr;
        clap_plugin_t plugin{};

        // Declared before the processor and so destroyed after it: messages the processor posts on
        // its way down can still be delivered by the loop's destructor.
        std::unique_ptr<MessageLoop> messageLoop;
        std::unique_ptr<juce::AudioProcessor> processor;
        std::vector<HostedParameter> parameters;
        juce::MidiBuffer midi;
        // True between activate() and deactivate(). It also decides which thread flush() expects.
        bool active = false;

        // A plain pointer, but owned here: destroyGui() deletes it. It is set and cleared together
        // with holder, so outside those two steps both are present or neither is.
        juce::AudioProcessorEditor* editor = nullptr;
        std::unique_ptr<EditorHolder> holder;
        double guiScale = 1.0;

        // AbstractFifo keeps one slot free to tell full from empty, so 255 events can wait at
        // once.
        static constexpr int kOutgoingCapacity = 256;
        // Tracks positions only; the events themselves are in the array below, which has to have
        // the same size. The storage is fixed, so neither queueing nor sending allocates memory.
        juce::AbstractFifo outgoing{kOutgoingCapacity};
        std::array<OutgoingEvent, kOutgoingCapacity> outgoingEvents{};

        JUCE_DECLARE_NON_COPYABLE (Instance)
    };

    //==============================================================================
    const clap_plugin_t* Plugin::create (const clap_host_t& host) { return (new Instance (host))->clapPlugin(); }
} // namespace qmclap
