/*
 * Drives qm::GainReductionInfo from the host's side. One group of tests reads the gain reduction
 * it reports from a source function, another queries its COM interfaces, and the rest hand it a
 * fake component handler. From that handler the object fetches a fake context-info provider, reads
 * the channel's id, name and index, and turns them into a key and a name. The fakes count queries
 * and references, so the tests can also check when the provider is read, held and released.
 */
#include "qm/GainReductionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

// Host-side COM fakes have no virtual destructor, as the interfaces demand.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")

namespace
{
    //==============================================================================
    /** A host's context-info provider whose answers each test chooses; counts what it is asked. */
    class FakeProvider final : public Presonus::IContextInfoProvider
    {
    public:
        // An unset value makes the query fail, while an empty string is a successful answer with
        // no text. The tests need both, as an empty id must lead to the index just as a failed one
        // does.
        std::optional<juce::String> idText, nameText;
        std::optional<Steinberg::int32> indexValue;

        int idQueries = 0, nameQueries = 0, indexQueries = 0;
        // Two separate tallies rather than one live count, so a test can see both that a reference
        // was taken and that it was given back.
        int addRefs = 0, releases = 0;
        Steinberg::int32 lastMaxCharCount = 0;

        // Counts a query for the index even when it then fails, and leaves the caller's value
        // untouched on failure.
        Steinberg::tresult PLUGIN_API getContextInfoValue (Steinberg::int32& value, Steinberg::FIDString id) override
        {
            if (std::strcmp (id, Presonus::ContextInfo::kIndex) != 0)
                return Steinberg::kResultFalse;

            ++indexQueries;

            if (! indexValue.has_value())
                return Steinberg::kResultFalse;

            value = *indexValue;
            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API getContextInfoString (Steinberg::Vst::TChar* string,
                                                            Steinberg::int32 maxCharCount,
                                                            Steinberg::FIDString id) override
        {
            // Recorded before the id is looked at, so it holds the limit passed by the latest
            // string query of whatever kind.
            lastMaxCharCount = maxCharCount;
            const std::optional<juce::String>* answer = nullptr;

            if (std::strcmp (id, Presonus::ContextInfo::kID) == 0)
            {
                ++idQueries;
                answer = &idText;
            }
            else if (std::strcmp (id, Presonus::ContextInfo::kName) == 0)
            {
                ++nameQueries;
                answer = &nameText;
            }

            if (answer == nullptr || ! answer->has_value())
                return Steinberg::kResultFalse;

            // Lengths are in UTF-16 units, so a character outside the basic plane counts as two.
            // sizeInBytes() includes the terminating null, which the - 1 takes off.
            const auto utf16 = (*answer)->toUTF16();
            const auto units =
                juce::jmin ((int) (utf16.sizeInBytes() / sizeof (Steinberg::Vst::TChar)) - 1, (int) maxCharCount);

            for (int i = 0; i < units; ++i)
                string[i] = static_cast<Steinberg::Vst::TChar> (utf16.getAddress()[i]);

            // Text that fills the limit gets no terminator: 400 units against a limit of 159
            // writes 159 units and no null, so the reader has to end the string itself.
            if (units < maxCharCount)
                string[units] = 0;

            return Steinberg::kResultOk;
        }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++addRefs; }
        // Only counts and never deletes, since the tests keep their providers on the stack. The
        // returned number is the tally of releases, not the references left.
        Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) ++releases; }
    };

    /** A host's component handler that may or may not offer the provider. */
    class FakeHandler final : public Steinberg::FUnknown
    {
    public:
        explicit FakeHandler (FakeProvider* p) : provider (p) {}

        int providerQueries = 0;

        // Counts requests for the provider even when there is none to give, so a test can tell
        // "asked and refused" from "never asked".
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID targetIid, void** obj) override
        {
            if (std::memcmp (targetIid, Presonus::IContextInfoProvider_iid, sizeof (Steinberg::TUID)) == 0)
            {
                ++providerQueries;

                if (provider != nullptr)
                {
                    // By COM rules the reference is taken before the pointer is handed out, and
                    // the receiver owes one release() for it.
                    provider->addRef();
                    *obj = provider;
                    return Steinberg::kResultOk;
                }
            }

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

    private:
        // Not owned, and null for a handler that offers no provider; the test must keep the
        // provider alive as long as the handler can be queried.
        FakeProvider* provider;
    };

    // The key expected for an identity text: its hash, with 0 moved to 1 because 0 stands for "no
    // channel known". The text must be ASCII, as juce::String's plain char constructor expects;
    // the non-ASCII case below goes through CharPointer_UTF8 instead.
    int keyOf (const char* text)
    {
        const auto hash = juce::String (text).hashCode();
        return hash == 0 ? 1 : hash;
    }
} // namespace

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

//==============================================================================
TEST (GainReductionValue, ReportsNegativeDbAboveTheDisplayFloor)
{
    struct Case
    {
        const char* what;
        std::function<float()> source;
        double expected;
    };

    // The expected values are widened from the same float, because 3.2f as a double is not 3.2 and
    // the comparison is exact. The floor itself counts as no reduction: 0.05f gives 0, 0.051f is
    // reported. An empty std::function must give 0 too, where calling it would throw.
    const Case cases[] = {
        {"3.2 dB, widened from float", [] { return 3.2f; }, -static_cast<double> (3.2f)},
        {"20 dB", [] { return 20.0f; }, -20.0},
        {"exactly the 0.05 floor", [] { return 0.05f; }, 0.0},
        {"just above the floor", [] { return 0.051f; }, -static_cast<double> (0.051f)},
        {"no reduction", [] { return 0.0f; }, 0.0},
        {"empty source", {}, 0.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        qm::GainReductionInfo info (c.source);
        const auto value = info.getGainReductionValueInDb();
        EXPECT_EQ (value, c.expected);
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit needs its own check; negating a
        // reduction of 0 would produce it.
        EXPECT_FALSE (std::signbit (value) && value == 0.0) << "negative zero";
    }
}

TEST (GainReductionValue, FollowsTheSourceOnEveryCall)
{
    float current = 0.0f;
    qm::GainReductionInfo info ([&current] { return current; });

    // The 0.01 after 6 shows that a value under the floor gives 0 again and does not leave the
    // previous reading standing.
    for (auto v : {0.0f, 6.0f, 0.01f, 12.5f})
    {
        current = v;
        EXPECT_EQ (info.getGainReductionValueInDb(), v > 0.05f ? -static_cast<double> (v) : 0.0) << v;
    }
}

//==============================================================================
TEST (GainReductionInterfaces, QueryTableAnswersOnlyThePresonusParts)
{
    qm::GainReductionInfo info ({});
    // The two interfaces are separate base subobjects at different addresses. Casting to each
    // before going to void* yields the exact pointer a query must return; were they equal, the
    // table could not tell a right answer from a wrong one.
    void* const grPart = static_cast<Presonus::IGainReductionInfo*> (&info);
    void* const handlerPart = static_cast<Presonus::IContextInfoHandler*> (&info);
    ASSERT_NE (grPart, handlerPart);

    Steinberg::TUID unknownIid{};
    std::memset (unknownIid, 0x5a, sizeof (unknownIid));

    struct Case
    {
        const char* what;
        const char* iid;
        void* viaEditController;
        void* viaQueryInterface;
    };

    // FUnknown is where the two entry points differ: queryIEditController() turns it down, while
    // queryInterface() answers with the gain-reduction part, although both bases derive from it.
    const Case cases[] = {
        {"IGainReductionInfo", Presonus::IGainReductionInfo_iid, grPart, grPart},
        {"IContextInfoHandler", Presonus::IContextInfoHandler_iid, handlerPart, handlerPart},
        {"FUnknown", Steinberg::FUnknown_iid, nullptr, grPart},
        {"IContextInfoProvider (host side only)", Presonus::IContextInfoProvider_iid, nullptr, nullptr},
        {"unknown", unknownIid, nullptr, nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Starts non-null, so finding nullptr after a refused query proves that the call cleared
        // the pointer. It is set again before the second query for the same reason.
        void* obj = &info;
        const auto editResult = info.queryIEditController (c.iid, &obj);
        EXPECT_EQ (obj, c.viaEditController);
        EXPECT_EQ (editResult, c.viaEditController != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface);

        obj = &info;
        const auto queryResult = info.queryInterface (c.iid, &obj);
        EXPECT_EQ (obj, c.viaQueryInterface);
        EXPECT_EQ (queryResult, c.viaQueryInterface != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface);
    }
}

TEST (GainReductionInterfaces, PartsReachTheSameObject)
{
    qm::GainReductionInfo info ([] { return 7.0f; });

    void* obj = nullptr;
    ASSERT_EQ (info.queryInterface (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kResultOk);
    EXPECT_EQ (static_cast<Presonus::IGainReductionInfo*> (obj)->getGainReductionValueInDb(), -7.0);

    // Through the handler part the host reaches the gain-reduction part again.
    ASSERT_EQ (info.queryInterface (Presonus::IContextInfoHandler_iid, &obj), Steinberg::kResultOk);
    // A void* carries no type, so it must be cast back to the very interface that was asked for;
    // casting to the other one would use the wrong subobject.
    auto* handlerPart = static_cast<Presonus::IContextInfoHandler*> (obj);
    void* again = nullptr;
    ASSERT_EQ (handlerPart->queryInterface (Presonus::IGainReductionInfo_iid, &again), Steinberg::kResultOk);
    EXPECT_EQ (static_cast<Presonus::IGainReductionInfo*> (again)->getGainReductionValueInDb(), -7.0);
}

// The object's life is not governed by its count: here it sits on the stack, and a release() that
// deleted it would be fatal. The last call makes three releases against two addRefs, and the
// answer is still 1000.
TEST (GainReductionInterfaces, ReferenceCountIsFixed)
{
    qm::GainReductionInfo info ({});
    Presonus::IGainReductionInfo& gr = info;
    Presonus::IContextInfoHandler& handler = info;

    EXPECT_EQ (gr.addRef(), 1000u);
    EXPECT_EQ (gr.release(), 1000u);
    EXPECT_EQ (handler.addRef(), 1000u);
    EXPECT_EQ (handler.release(), 1000u);
    EXPECT_EQ (gr.release(), 1000u);
}

TEST (GainReductionInterfaces, NullResultPointerIsRefused)
{
    qm::GainReductionInfo info ({});
    EXPECT_NE (info.queryIEditController (Presonus::IGainReductionInfo_iid, nullptr), Steinberg::kResultOk);
    EXPECT_NE (info.queryInterface (Steinberg::FUnknown_iid, nullptr), Steinberg::kResultOk);
}

//==============================================================================
TEST (GainReductionChannel, KeyFromTheProviderAnswers)
{
    struct Case
    {
        const char* what;
        std::optional<juce::String> id, name;
        std::optional<Steinberg::int32> index;
        int expectedKey;
        const char* expectedName;
        // The index is a fallback, asked for only when the id query fails or returns empty text.
        bool asksIndex;
    };

    // A usable id is hashed as it is; otherwise an index of 0 or more is hashed as "#" and the
    // number, so index 3 gives the hash of "#3". With neither, the key is 0. The name takes no
    // part in the key: "Lost" is still reported beside a key of 0. The first row also offers an
    // index, to show that it is left alone when the id answers.
    const Case cases[] = {
        {"id answered", juce::String ("track-7"), juce::String ("Drums"), 3, keyOf ("track-7"), "Drums", false},
        {"id fails, index 3", std::nullopt, juce::String ("Bus A"), 3, keyOf ("#3"), "Bus A", true},
        {"empty id, index 0", juce::String(), std::nullopt, 0, keyOf ("#0"), "", true},
        {"id and index fail", std::nullopt, juce::String ("Lost"), std::nullopt, 0, "Lost", true},
        {"id fails, negative index", std::nullopt, std::nullopt, -1, 0, "", true},
        {"non-ASCII id and name",
         juce::String (juce::CharPointer_UTF8 ("Spur \xc3\xa4 \xf0\x9f\x8e\xb8")),
         juce::String (juce::CharPointer_UTF8 ("Gitarre \xf0\x9f\x8e\xb8")),
         std::nullopt,
         juce::String (juce::CharPointer_UTF8 ("Spur \xc3\xa4 \xf0\x9f\x8e\xb8")).hashCode(),
         "Gitarre \xf0\x9f\x8e\xb8",
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeProvider provider;
        provider.idText = c.id;
        provider.nameText = c.name;
        provider.indexValue = c.index;
        FakeHandler handler (&provider);

        qm::GainReductionInfo info ({});
        // The provider is fetched and read within this call, so the counts and results can be
        // checked at once without running the timer.
        info.setIComponentHandler (&handler);

        EXPECT_EQ (handler.providerQueries, 1);
        EXPECT_EQ (provider.idQueries, 1);
        EXPECT_EQ (provider.nameQueries, 1);
        EXPECT_EQ (provider.indexQueries, c.asksIndex ? 1 : 0);
        EXPECT_EQ (provider.lastMaxCharCount, 159);
        EXPECT_EQ (info.getChannelKey(), c.expectedKey);
        // The expected name holds UTF-8 bytes in the last row, so it has to be decoded explicitly
        // to compare equal.
        EXPECT_EQ (info.getChannelName(), juce::String (juce::CharPointer_UTF8 (c.expectedName)));
    }
}

TEST (GainReductionChannel, HashOfZeroBecomesOne)
{
    // An identity whose hash is 0 must still read as "known".
    const juce::String zeroHashText ("BhkCKhfK");
    // Guards the premise: should juce::String hash differently, the test stops here instead of
    // passing without reaching the zero case.
    ASSERT_EQ (zeroHashText.hashCode(), 0);

    FakeProvider provider;
    provider.idText = zeroHashText;
    FakeHandler handler (&provider);
    qm::GainReductionInfo info ({});
    info.setIComponentHandler (&handler);

    EXPECT_EQ (info.getChannelKey(), 1);
}

TEST (GainReductionChannel, OverlongHostTextIsCutNotOverrun)
{
    // The fake cuts both texts at the 159 units it is allowed and adds no terminator, so a reader
    // relying on one would run on past the text.
    FakeProvider provider;
    provider.idText = juce::String::repeatedString ("x", 400);
    provider.nameText = juce::String::repeatedString ("n", 400);
    FakeHandler handler (&provider);

    qm::GainReductionInfo info ({});
    info.setIComponentHandler (&handler);

    EXPECT_EQ (info.getChannelName(), juce::String::repeatedString ("n", 159));
    // The key comes from the cut id, so two ids that share their first 159 units would get the
    // same key.
    EXPECT_EQ (info.getChannelKey(), keyOf (juce::String::repeatedString ("x", 159).toRawUTF8()));
}

TEST (GainReductionChannel, HandlerWithoutProviderStaysIdle)
{
    FakeHandler handler (nullptr);
    qm::GainReductionInfo info ({});

    info.setIComponentHandler (&handler);

    EXPECT_EQ (handler.providerQueries, 1);
    EXPECT_FALSE (info.isTimerRunning());
    EXPECT_EQ (info.getChannelKey(), 0);
    EXPECT_TRUE (info.getChannelName().isEmpty());

    // With no provider held, a notification has nothing to read and must leave the key at 0.
    info.notifyContextInfoChange();
    EXPECT_EQ (info.getChannelKey(), 0);
}

TEST (GainReductionChannel, NotifyRereadsTheProvider)
{
    FakeProvider provider;
    provider.idText = juce::String ("first");
    provider.nameText = juce::String ("One");
    FakeHandler handler (&provider);
    qm::GainReductionInfo info ({});
    info.setIComponentHandler (&handler);
    ASSERT_EQ (info.getChannelKey(), keyOf ("first"));

    provider.idText = juce::String ("second");
    // A name query that now fails must clear the old name; keeping "One" would pair it with the
    // second channel's key.
    provider.nameText.reset();
    info.notifyContextInfoChange();

    // One read came from setIComponentHandler() and one from the notification.
    EXPECT_EQ (provider.idQueries, 2);
    EXPECT_EQ (info.getChannelKey(), keyOf ("second"));
    EXPECT_TRUE (info.getChannelName().isEmpty());
}

//==============================================================================
TEST (GainReductionLifetime, ProviderReleasedWhenReplacedAndOnDestruction)
{
    // Declared outside the inner block so that they outlive the object under test: its destructor
    // still calls release() on the held provider, and the counts are read after that.
    FakeProvider first, second;
    first.idText = juce::String ("a");
    second.idText = juce::String ("b");
    FakeHandler firstHandler (&first), secondHandler (&second), bareHandler (nullptr);

    {
        qm::GainReductionInfo info ({});

        info.setIComponentHandler (&firstHandler);
        EXPECT_EQ (first.addRefs, 1);
        EXPECT_EQ (first.releases, 0);

        info.setIComponentHandler (&secondHandler);
        EXPECT_EQ (first.releases, 1);
        EXPECT_EQ (second.releases, 0);
        EXPECT_EQ (info.getChannelKey(), keyOf ("b"));

        // A handler without a provider drops the old one but keeps the last known key.
        info.setIComponentHandler (&bareHandler);
        EXPECT_EQ (second.releases, 1);
        EXPECT_EQ (info.getChannelKey(), keyOf ("b"));

        // Taking the second provider again leaves it with two references taken and one returned.
        // The missing release has to come from the destructor at the end of this block.
        info.setIComponentHandler (&secondHandler);
        EXPECT_EQ (second.addRefs, 2);
    }

    EXPECT_EQ (first.releases, first.addRefs);
    EXPECT_EQ (second.releases, second.addRefs);
}

TEST (GainReductionLifetime, TimerRunsOnlyWhileAProviderIsHeld)
{
    FakeProvider provider;
    FakeHandler withProvider (&provider), withoutProvider (nullptr);
    qm::GainReductionInfo info ({});

    struct Step
    {
        const char* what;
        Steinberg::FUnknown* handler;
        bool running;
    };

    // The steps run in order on one object, each starting from the state the last one left.
    // Offering the same provider twice must keep the timer going, and both a handler without a
    // provider and a null handler must stop it.
    const Step steps[] = {
        {"provider offered", &withProvider, true},
        {"provider offered again", &withProvider, true},
        {"handler without provider", &withoutProvider, false},
        {"provider back", &withProvider, true},
        {"null handler", nullptr, false},
    };

    EXPECT_FALSE (info.isTimerRunning());

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        info.setIComponentHandler (s.handler);
        EXPECT_EQ (info.isTimerRunning(), s.running);

        // A stopped juce::Timer reports an interval of 0, so the interval is compared only while
        // it runs.
        if (s.running)
        {
            EXPECT_EQ (info.getTimerInterval(), qm::GainReductionInfo::kPollIntervalMs);
        }
    }

    EXPECT_EQ (qm::GainReductionInfo::kPollIntervalMs, 1000);
    // The null handler in the last step has already given up the provider, so the counts balance
    // while the object is still alive.
    EXPECT_EQ (provider.releases, provider.addRefs);
}

TEST (GainReductionLifetime, TimerPollsTheProvider)
{
    FakeProvider provider;
    provider.idText = juce::String ("polled");
    FakeHandler handler (&provider);
    qm::GainReductionInfo info ({});
    info.setIComponentHandler (&handler);
    ASSERT_EQ (provider.idQueries, 1);

    // The tests' main thread is JUCE's message thread; run it past two poll periods.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (2600);

    // The first read came with the handler, so this asks for at least one poll. About two fit into
    // 2600 ms at 1000 ms each; expecting fewer leaves room for a late timer.
    EXPECT_GE (provider.idQueries, 2);
    // A poll reads the id and the name together, so neither count may run ahead of the other.
    EXPECT_EQ (provider.idQueries, provider.nameQueries);
}
