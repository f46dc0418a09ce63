// What a host passes when a user types into its generic view of a parameter: the text goes to
// the parameter's getValueForText, and what comes back is set as the normalised value.
//
// The first byte picks one of the ten parameters; the rest is the text, each byte one character
// (so any byte string is a text, and non-ASCII characters come up too).

#include "ProcessorChecks.h"

#include <vector>

namespace
{
    struct Fixture
    {
        juce::ScopedJuceInitialiser_GUI juce;
        BusCompProcessor processor;
    };

    juce::String textOf (const uint8_t* data, size_t size)
    {
        std::vector<juce::juce_wchar> characters (data, data + size);
        characters.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    if (size == 0)
        return 0;

    const auto& model = ParameterModel::parameters[data[0] % ParameterModel::parameters.size()];
    auto* parameter = fixture.processor.apvts.getParameter (model.id);
    const auto text = textOf (data + 1, size - 1);

    const auto value = parameter->getValueForText (text);
    QM_FUZZ_CHECK (std::isfinite (value) && value >= 0.0f && value <= 1.0f,
                   "%s reads \"%s\" as %g normalised",
                   model.id,
                   text.toRawUTF8(),
                   (double) value);

    parameter->setValueNotifyingHost (value);
    qmfuzz::checkParametersInRange (fixture.processor);

    // What the view shows for the value it took must read back as the same value.
    const auto shown = parameter->getText (parameter->getValue(), 1024);
    const auto raw = ParameterModel::rawValue (fixture.processor.apvts, model.id);
    parameter->setValueNotifyingHost (parameter->getValueForText (shown));
    const auto again = ParameterModel::rawValue (fixture.processor.apvts, model.id);
    QM_FUZZ_CHECK (std::abs (again - raw) <= 1.0e-4f * std::max (1.0f, std::abs (raw)),
                   "%s shows %g as \"%s\", which reads back as %g",
                   model.id,
                   (double) raw,
                   shown.toRawUTF8(),
                   (double) again);

    return 0;
}
