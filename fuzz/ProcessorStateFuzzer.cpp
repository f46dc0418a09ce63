// A saved state as a host hands it back from a project file: setStateInformation, then a block
// of audio, then the state saved again must restore the same values in another instance.
//
// An input that starts with the framing copyXmlToBinary writes ("VC2!" and a length) is handed
// over as it is, so the framing itself is fuzzed; any other input is taken as the XML text and
// framed correctly around it, so the mutations reach the parser and the values.

#include "ProcessorChecks.h"

#include <cstring>

namespace
{
    struct Fixture
    {
        Fixture()
        {
            for (auto* p : {&restored, &copy})
                p->prepareToPlay (48000.0, kBlockSize);
        }

        static constexpr int kBlockSize = 256;

        juce::ScopedJuceInitialiser_GUI juce;
        BusCompProcessor restored, copy;
        juce::AudioBuffer<float> buffer{2, kBlockSize};
    };

    juce::MemoryBlock framedState (const uint8_t* data, size_t size)
    {
        juce::MemoryBlock block;

        if (size >= 4 && std::memcmp (data, "VC2!", 4) == 0)
        {
            block.append (data, size);
            return block;
        }

        const auto length = (juce::uint32) size + 1;
        block.append ("VC2!", 4);
        block.append (&length, 4);
        block.append (data, size);
        block.append ("", 1);
        return block;
    }

    /** Moves every parameter of the copy away from the restored value, so a value the saved
        state leaves out cannot pass for one it restored. */
    void moveAway (BusCompProcessor& copy, BusCompProcessor& from)
    {
        for (const auto* id : ParameterModel::ids)
        {
            auto* parameter = copy.apvts.getParameter (id);
            parameter->setValueNotifyingHost (from.apvts.getParameter (id)->getValue() < 0.5f ? 1.0f : 0.0f);
        }
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& restored = fixture.restored;
    auto& copy = fixture.copy;
    auto& buffer = fixture.buffer;

    const auto state = framedState (data, size);
    restored.setStateInformation (state.getData(), (int) state.getSize());
    qmfuzz::checkParametersInRange (restored);
    qmfuzz::checkProcessedBlock (restored, buffer);

    juce::MemoryBlock saved;
    restored.getStateInformation (saved);
    QM_FUZZ_CHECK (saved.getSize() > 8, "the state saved after a restore is %d bytes", (int) saved.getSize());

    moveAway (copy, restored);
    copy.setStateInformation (saved.getData(), (int) saved.getSize());

    // The same values, to a float's rounding: a value the framework takes from a state is stored
    // as it comes back from its normalised form, which can differ from the default in the last bit.
    for (const auto& p : ParameterModel::parameters)
    {
        const auto expected = ParameterModel::rawValue (restored.apvts, p.id);
        const auto got = ParameterModel::rawValue (copy.apvts, p.id);
        QM_FUZZ_CHECK (std::abs (expected - got) <= 1.0e-6f * (p.end - p.start),
                       "%s restored as %.9g from a state saved with %.9g",
                       p.id,
                       (double) got,
                       (double) expected);
    }

    return 0;
}
