#pragma once

#include "qm/ForeignHeaderWarnings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

// The Presonus extension interfaces derive from Steinberg::FUnknown, so a class implementing
// them needs their full declarations. These two headers bring only pluginterfaces' headers
// (funknown.h, vsttypes.h); no VST3 SDK source is compiled here.
QM_BEGIN_FOREIGN_HEADERS
#include <pluginterfaces/base/funknown.h>

// The Presonus headers need the interfaces above first.
#include <juce_audio_processors/format_types/pslextensions/ipslcontextinfo.h>
#include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
QM_END_FOREIGN_HEADERS

namespace qm
{

    // The Steinberg interfaces have no virtual destructor by design (COM lifetime rules); this
    // object is never deleted through them.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

    /** Reports the processor's gain reduction to VST3 hosts with the Presonus extension, and keeps
        the host's channel identity while the host offers context information.

        Lives as long as its processor; the host's reference counting does not own it.
    */
    class GainReductionInfo : public juce::VST3ClientExtensions,
                              public Presonus::IGainReductionInfo,
                              public Presonus::IContextInfoHandler,
                              private juce::Timer
    {
    public:
        /** source gives the current gain reduction in dB (0 or positive); it may be empty. */
        explicit GainReductionInfo (std::function<float()> source);
        ~GainReductionInfo() override;

        //==============================================================================
        int32_t queryIEditController (const Steinberg::TUID targetIid, void** obj) override;
        void setIComponentHandler (Steinberg::FUnknown* handler) override;

        void PLUGIN_API notifyContextInfoChange() override;
        double PLUGIN_API getGainReductionValueInDb() override;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;

        //==============================================================================
        /** Reads the channel identity and name from the host's provider, if any. */
        void refreshChannel();

        /** Hash of the host's channel identity, never 0 while known; 0 without one. */
        int getChannelKey() const noexcept { return channelKey.load(); }

        /** The host's channel name, copied under the lock. */
        juce::String getChannelName() const;

        using juce::Timer::getTimerInterval;
        using juce::Timer::isTimerRunning;

        static constexpr int kPollIntervalMs = 1000;

    private:
        void timerCallback() override;

        /** Answers the two Presonus interfaces; null for anything else. */
        void* findPresonusInterface (const Steinberg::TUID targetIid) noexcept;

        std::atomic<int> channelKey{0};
        std::function<float()> grSource;
        Presonus::IContextInfoProvider* contextInfo = nullptr;
        juce::SpinLock nameLock;
        juce::String channelName;

        // Guards contextInfo: the timer polls on the message thread while the host may replace
        // or drop the provider from its own thread.
        juce::CriticalSection providerLock;

        JUCE_DECLARE_NON_COPYABLE (GainReductionInfo)
    };

    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

} // namespace qm
