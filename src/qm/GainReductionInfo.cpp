/*
 * Answers a VST3 host's queries for two Presonus interfaces, one reporting gain reduction and the
 * other receiving notice that channel context has changed. The component handler passed in by the
 * host is asked for a context provider, which is kept with its reference until it is replaced or
 * this object is destroyed. While a provider is held, a timer and the host's notifications both
 * lead to refreshChannel(), which publishes a channel key and name for other code to read. The
 * provider has its own lock, the name a separate spin lock, and the key is atomic.
 */
#include "GainReductionInfo.h"

#include <array>

namespace qm
{

    namespace
    {
        // Reductions this small read as none, so a host meter does not flicker on idle noise.
        constexpr float kDisplayFloorDb = 0.05f;

        // UTF-16 code units for the host's strings; the last one always stays the terminator.
        constexpr int kTextBufferSize = 160;

        // The reference a host hands out is never ours to delete; addRef/release only count.
        constexpr Steinberg::uint32 kFixedRefCount = 1000;

        bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) noexcept
        {
            return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0;
        }

        juce::String readContextString (Presonus::IContextInfoProvider& provider, Steinberg::FIDString id)
        {
            std::array<Steinberg::Vst::TChar, kTextBufferSize> buffer{};

            if (provider.getContextInfoString (buffer.data(), kTextBufferSize - 1, id) != Steinberg::kResultOk)
                return {};

            // A host may fill every code unit it was offered; the text ends at the last one at the latest.
            buffer.back() = 0;

            // The cast below only reinterprets the pointer, so both character types must have the
            // same width.
            static_assert (sizeof (Steinberg::Vst::TChar) == sizeof (juce::CharPointer_UTF16::CharType));
            return juce::String (
                juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (buffer.data())));
        }
    } // namespace

    //==============================================================================
    GainReductionInfo::GainReductionInfo (std::function<float()> source) : grSource (std::move (source)) {}

    GainReductionInfo::~GainReductionInfo()
    {
        // Taking the lock first lets a refresh in progress finish with the provider before it is
        // released.
        const juce::ScopedLock sl (providerLock);
        stopTimer();

        if (contextInfo != nullptr)
            contextInfo->release();

        contextInfo = nullptr;
    }

    //==============================================================================
    void* GainReductionInfo::findPresonusInterface (const Steinberg::TUID targetIid) noexcept
    {
        if (targetIid == nullptr)
            return nullptr;

        if (sameIid (targetIid, Presonus::IGainReductionInfo_iid))
            return static_cast<Presonus::IGainReductionInfo*> (this);

        if (sameIid (targetIid, Presonus::IContextInfoHandler_iid))
            return static_cast<Presonus::IContextInfoHandler*> (this);

        return nullptr;
    }

    int32_t GainReductionInfo::queryIEditController (const Steinberg::TUID targetIid, void** obj)
    {
        if (obj == nullptr)
            return Steinberg::kInvalidArgument;

        *obj = findPresonusInterface (targetIid);
        // On a miss *obj has already been set to null, so the caller never keeps a stale pointer.
        return *obj != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }

    Steinberg::tresult PLUGIN_API GainReductionInfo::queryInterface (const Steinberg::TUID targetIid, void** obj)
    {
        if (obj == nullptr)
            return Steinberg::kInvalidArgument;

        // Both Presonus bases derive from FUnknown, so a direct cast would be ambiguous; going
        // through IGainReductionInfo gives the same identity pointer each time.
        if (targetIid != nullptr && sameIid (targetIid, Steinberg::FUnknown_iid))
        {
            *obj = static_cast<Presonus::IGainReductionInfo*> (this);
            return Steinberg::kResultOk;
        }

        return queryIEditController (targetIid, obj);
    }

    Steinberg::uint32 PLUGIN_API GainReductionInfo::addRef() { return kFixedRefCount; }
    Steinberg::uint32 PLUGIN_API GainReductionInfo::release() { return kFixedRefCount; }

    //==============================================================================
    double PLUGIN_API GainReductionInfo::getGainReductionValueInDb()
    {
        // Calling an empty std::function would throw, so a missing source counts as no reduction.
        const auto reduction = grSource != nullptr ? grSource() : 0.0f;
        // The source's positive dB become negative for the host: 6.0 gives -6.0, while 0.03,
        // exactly the floor or a negative value gives 0.0.
        return reduction > kDisplayFloorDb ? -static_cast<double> (reduction) : 0.0;
    }

    void PLUGIN_API GainReductionInfo::notifyContextInfoChange() { refreshChannel(); }

    void GainReductionInfo::setIComponentHandler (Steinberg::FUnknown* handler)
    {
        const juce::ScopedLock sl (providerLock);

        if (contextInfo != nullptr)
            contextInfo->release();

        contextInfo = nullptr;

        if (handler != nullptr)
        {
            void* provider = nullptr;

            // A successful query hands over a reference, which is balanced by the release() above
            // or in the destructor.
            if (handler->queryInterface (Presonus::IContextInfoProvider_iid, &provider) == Steinberg::kResultOk)
                contextInfo = static_cast<Presonus::IContextInfoProvider*> (provider);
        }

        // refreshChannel() takes providerLock again; this works because juce::CriticalSection is
        // re-entrant. Replacing it with a non-recursive lock would deadlock here.
        refreshChannel();

        if (contextInfo != nullptr)
            startTimer (kPollIntervalMs);
        else
            stopTimer();
    }

    void GainReductionInfo::timerCallback() { refreshChannel(); }

    void GainReductionInfo::refreshChannel()
    {
        const juce::ScopedLock sl (providerLock);

        if (contextInfo == nullptr)
            return;

        auto identity = readContextString (*contextInfo, Presonus::ContextInfo::kID);
        auto name = readContextString (*contextInfo, Presonus::ContextInfo::kName);

        // Without an ID the channel index stands in: index 3 becomes "#3". If that fails too or is
        // negative, identity stays empty and the key becomes 0.
        if (identity.isEmpty())
        {
            Steinberg::int32 index = -1;

            if (contextInfo->getContextInfoValue (index, Presonus::ContextInfo::kIndex) == Steinberg::kResultOk &&
                index >= 0)
                identity = "#" + juce::String (index);
        }

        auto key = 0;

        if (identity.isNotEmpty())
        {
            key = identity.hashCode();

            // 0 is reserved for "no identity", so an identity that happens to hash to 0 is stored
            // as 1.
            if (key == 0)
                key = 1;
        }

        channelKey.store (key);

        const juce::SpinLock::ScopedLockType nameGuard (nameLock);
        // Swapping keeps the spin lock brief: the host calls are already done, and the old text
        // now in name is destroyed after nameGuard unlocks.
        channelName.swapWith (name);
    }

    juce::String GainReductionInfo::getChannelName() const
    {
        const juce::SpinLock::ScopedLockType nameGuard (nameLock);
        return channelName;
    }

} // namespace qm
