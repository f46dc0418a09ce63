#include "ParameterAssignment.h"

#include <cmath>
#include <cstdlib>

namespace
{
    juce::String idOf (const juce::AudioProcessorParameter& parameter)
    {
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
            return withId->paramID;

        return {};
    }

    /** The whole text must be a finite number: "3.5", "-20", "1e1"; not "20dB", "nan" or "". */
    bool parseNumber (const juce::String& text, double& result)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty())
            return false;

        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        result = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() && std::isfinite (result);
    }

    juce::String formatNumber (float value)
    {
        return juce::String (value, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    }

    juce::String rangeText (const juce::RangedAudioParameter& parameter)
    {
        const auto range = parameter.getNormalisableRange();
        auto text = formatNumber (range.start) + " to " + formatNumber (range.end);

        if (parameter.getLabel().isNotEmpty())
            text << " " << parameter.getLabel();

        return text;
    }

    juce::String choicesText (const juce::AudioParameterChoice& choice)
    {
        juce::StringArray items;

        for (int i = 0; i < choice.choices.size(); ++i)
            items.add (juce::String (i) + ": " + choice.choices[i]);

        return items.joinIntoString (", ");
    }

    juce::Result choiceIndex (const juce::AudioParameterChoice& choice, const juce::String& text, int& index)
    {
        // An exact choice text wins over an index, so a future choice named like a number stays reachable.
        index = choice.choices.indexOf (text.trim(), true);

        if (index >= 0)
            return juce::Result::ok();

        const auto trimmed = text.trim();

        if (trimmed.isNotEmpty() && trimmed.length() <= 9 && trimmed.containsOnly ("0123456789"))
        {
            index = trimmed.getIntValue();

            if (index < choice.choices.size())
                return juce::Result::ok();

            return juce::Result::fail ("choice index " + trimmed + " for '" + choice.paramID + "' is out of range (" +
                                       choicesText (choice) + ")");
        }

        return juce::Result::fail ("unknown choice '" + text + "' for '" + choice.paramID + "' (expected " +
                                   choicesText (choice) + ")");
    }
} // namespace

juce::Result ParameterAssignment::apply (juce::AudioProcessorValueTreeState& state, const juce::String& assignment)
{
    if (! assignment.containsChar ('='))
        return juce::Result::fail ("bad parameter setting '" + assignment + "': expected id=value");

    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false);
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
    auto* parameter = state.getParameter (id);

    if (parameter == nullptr)
    {
        juce::StringArray ids;

        for (auto* p : state.processor.getParameters())
            ids.add (idOf (*p));

        return juce::Result::fail ("unknown parameter '" + id + "' (known: " + ids.joinIntoString (", ") + ")");
    }

    if (text.trim().isEmpty())
        return juce::Result::fail ("parameter '" + id + "' has no value");

    float value = 0.0f;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
    {
        int index = 0;

        if (auto result = choiceIndex (*choice, text, index); result.failed())
            return result;

        value = (float) index;
    }
    else
    {
        double number = 0.0;

        if (! parseNumber (text, number))
            return juce::Result::fail ("value '" + text + "' for '" + id + "' is not a number");

        const auto range = parameter->getNormalisableRange();

        if (number < (double) range.start || number > (double) range.end)
            return juce::Result::fail ("value " + text.trim() + " for '" + id + "' is outside its range " +
                                       rangeText (*parameter));

        value = (float) number;
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    return juce::Result::ok();
}

juce::String ParameterAssignment::describeCurrent (juce::AudioProcessor& processor)
{
    juce::StringArray items;

    for (auto* parameter : processor.getParameters())
    {
        auto item = idOf (*parameter) + "=" + parameter->getCurrentValueAsText();

        if (parameter->getLabel().isNotEmpty())
            item << " " << parameter->getLabel();

        items.add (item);
    }

    return items.joinIntoString (", ");
}

juce::String ParameterAssignment::describeAccepted (juce::AudioProcessor& processor)
{
    juce::String text;

    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);

        if (parameter == nullptr)
            continue;

        juce::String accepted;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            accepted = choicesText (*choice);
        else
            accepted = rangeText (*parameter);

        auto defaultText = parameter->getText (parameter->getDefaultValue(), 1024);

        if (parameter->getLabel().isNotEmpty())
            defaultText << " " << parameter->getLabel();

        text << "  " << parameter->paramID.paddedRight (' ', 8) << parameter->getName (64).paddedRight (' ', 14)
             << accepted << " (default " << defaultText << ")\n";
    }

    return text;
}
