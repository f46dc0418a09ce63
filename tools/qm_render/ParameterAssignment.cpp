#include "ParameterAssignment.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
    juce::String idOf (const juce::AudioProcessorParameter& parameter)
    {
        if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
            return withId->paramID;

        return {};
    }

    /** Lower case without spaces, dashes or underscores, so "Vari-Mu", "vari_mu" and "varimu" meet. */
    juce::String normalised (const juce::String& text) { return text.toLowerCase().removeCharacters (" -_\t"); }

    /** The number at the start of the text and what follows it (the unit), both trimmed. */
    bool splitNumber (const juce::String& text, double& number, juce::String& unit)
    {
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return false;

        char* end = nullptr;
        number = std::strtod (utf8.c_str(), &end);

        if (end == utf8.c_str() || ! std::isfinite (number))
            return false;

        unit = juce::String::fromUTF8 (end).trim();
        return true;
    }

    juce::String formatNumber (double value, int decimals) { return juce::String (value, decimals); }

    juce::String rangeText (const juce::RangedAudioParameter& parameter)
    {
        const auto range = parameter.getNormalisableRange();
        const auto decimals = ParameterAssignment::decimalPlaces (parameter);
        auto text = formatNumber (range.start, decimals) + " to " + formatNumber (range.end, decimals);

        if (parameter.getLabel().isNotEmpty())
            text << " " << parameter.getLabel();

        return text;
    }

    bool isRatio (const juce::AudioParameterChoice& choice) { return choice.paramID == "ratio"; }

    juce::String choicesText (const juce::AudioParameterChoice& choice)
    {
        juce::StringArray items;

        for (int i = 0; i < choice.choices.size(); ++i)
            items.add (isRatio (choice) ? choice.choices[i] : juce::String (i) + ": " + choice.choices[i]);

        auto text = items.joinIntoString (", ");

        if (isRatio (choice))
            text << " (or " << choice.choices.joinIntoString (", ").replace (":1", "") << ")";
        else if (choice.choices.size() == 2)
            text << " (or off, on)";

        return text;
    }

    juce::Result choiceIndex (const juce::AudioParameterChoice& choice, const juce::String& text, int& index)
    {
        const auto wanted = normalised (text);

        for (int i = 0; i < choice.choices.size(); ++i)
        {
            if (normalised (choice.choices[i]) == wanted)
            {
                index = i;
                return juce::Result::ok();
            }
        }

        if (isRatio (choice))
        {
            // A bare number is the ratio itself, never an index: ratio=2 must not mean 10:1.
            index = choice.choices.indexOf (wanted + ":1");

            if (index >= 0)
                return juce::Result::ok();
        }
        else
        {
            if (choice.choices.size() == 2)
            {
                if (wanted == "on" || wanted == "yes" || wanted == "true")
                {
                    index = 1;
                    return juce::Result::ok();
                }

                if (wanted == "off" || wanted == "no" || wanted == "false")
                {
                    index = 0;
                    return juce::Result::ok();
                }
            }

            if (wanted.isNotEmpty() && wanted.length() <= 9 && wanted.containsOnly ("0123456789"))
            {
                index = wanted.getIntValue();

                if (index < choice.choices.size())
                    return juce::Result::ok();

                return juce::Result::fail ("choice index " + wanted + " for '" + choice.paramID +
                                           "' is out of range (" + choicesText (choice) + ")");
            }
        }

        return juce::Result::fail ("unknown choice '" + text.trim() + "' for '" + choice.paramID + "' (expected " +
                                   choicesText (choice) + ")");
    }

    /** How many of the parameter's own unit one of the written unit is, or 0 for a unit it does not take. */
    double unitFactor (const juce::String& label, const juce::String& written)
    {
        if (written.isEmpty() || written.equalsIgnoreCase (label))
            return 1.0;

        if (label == "s" && written.equalsIgnoreCase ("ms"))
            return 0.001;

        if (label == "ms" && written.equalsIgnoreCase ("s"))
            return 1000.0;

        if (label == "Hz" && written.equalsIgnoreCase ("kHz"))
            return 1000.0;

        return 0.0;
    }

    /** The text's number in the parameter's unit, checked against the range as --help prints it. */
    juce::Result numberValue (const juce::RangedAudioParameter& parameter,
                              const juce::String& text,
                              double& value,
                              juce::String& unit)
    {
        const auto& id = parameter.paramID;
        double number = 0.0;

        if (! splitNumber (text, number, unit))
            return juce::Result::fail ("value '" + text + "' for '" + id + "' is not a number");

        const auto label = parameter.getLabel();
        const auto factor = unitFactor (label, unit);

        if (factor == 0.0)
            return juce::Result::fail ("value '" + text.trim() + "' for '" + id + "' has an unknown unit '" + unit +
                                       "'" + (label.isNotEmpty() ? " (expected " + label + ")" : juce::String()));

        // Dividing by 1000 rather than multiplying by 0.001 keeps 100 ms exactly 0.1 s.
        value = factor < 1.0 ? number / (1.0 / factor) : number * factor;

        // Compared in the parameter's own decimals (plus a margin for binary fractions), so every
        // value the printed range names is accepted at both ends: 0.1 ms, 0.10 s, 1.2 s.
        const auto range = parameter.getNormalisableRange();
        const auto scale = std::pow (10.0, ParameterAssignment::decimalPlaces (parameter) + 3);
        const auto scaled = std::round (value * scale);

        if (scaled < std::round ((double) range.start * scale) || scaled > std::round ((double) range.end * scale))
            return juce::Result::fail ("value " + text.trim() + " for '" + id + "' is outside its range " +
                                       rangeText (parameter));

        return juce::Result::ok();
    }

    juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        const auto wanted = normalised (name);

        for (auto* base : processor.getParameters())
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base))
                if (normalised (parameter->paramID) == wanted || normalised (parameter->getName (64)) == wanted)
                    return parameter;

        return nullptr;
    }

    struct Change
    {
        juce::RangedAudioParameter* parameter;
        float value;
        juce::String text;
        juce::String unit;
    };
} // namespace

int ParameterAssignment::decimalPlaces (const juce::RangedAudioParameter& parameter)
{
    const auto interval = (double) parameter.getNormalisableRange().interval;

    if (interval <= 0.0)
        return 2;

    return juce::jlimit (0, 6, (int) std::ceil (-std::log10 (interval) - 1.0e-4));
}

juce::Result ParameterAssignment::applyAll (juce::AudioProcessorValueTreeState& state,
                                            const juce::StringArray& assignments,
                                            juce::StringArray& warnings)
{
    std::vector<Change> changes;
    std::map<juce::String, juce::String> given; // id -> the assignment that set it

    for (const auto& assignment : assignments)
    {
        if (! assignment.containsChar ('='))
            return juce::Result::fail ("bad parameter setting '" + assignment + "': expected id=value");

        const auto name = assignment.upToFirstOccurrenceOf ("=", false, false);
        const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = findParameter (state.processor, name);

        if (parameter == nullptr)
        {
            juce::StringArray ids;

            for (auto* p : state.processor.getParameters())
                ids.add (idOf (*p));

            // take=2.wav reads as a setting when no such file exists; say how to name a file instead.
            const auto fileHint =
                text.containsAnyOf ("./") ? "; for a file of that name write ./" + assignment : juce::String();
            return juce::Result::fail ("unknown parameter '" + name + "' (known: " + ids.joinIntoString (", ") + ")" +
                                       fileHint);
        }

        const auto& id = parameter->paramID;

        if (auto previous = given.find (id); previous != given.end())
            return juce::Result::fail ("parameter '" + id + "' is given twice (" + previous->second + " and " +
                                       assignment + "); give it once");

        given[id] = assignment;

        if (text.trim().isEmpty())
            return juce::Result::fail ("parameter '" + id + "' has no value");

        Change change{parameter, 0.0f, text.trim(), {}};

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            int index = 0;

            if (auto result = choiceIndex (*choice, text, index); result.failed())
                return result;

            change.value = (float) index;
        }
        else
        {
            double value = 0.0;

            if (auto result = numberValue (*parameter, text, value, change.unit); result.failed())
                return result;

            change.value = (float) value;
        }

        changes.push_back (change);
    }

    for (const auto& change : changes)
        change.parameter->setValueNotifyingHost (change.parameter->convertTo0to1 (change.value));

    for (const auto& change : changes)
    {
        const auto& id = change.parameter->paramID;

        if (id == "rel")
            if (auto* autoRelease = state.getParameter ("auto");
                autoRelease != nullptr && autoRelease->getValue() > 0.5f)
                warnings.add ("rel has no effect while auto=On (set auto=Off to use it)");

        if (id == "mix" && change.unit.isEmpty() && change.value > 0.0f && change.value <= 1.0f)
            warnings.add ("mix=" + change.text + " is " + change.text + " %, almost dry; for a fraction write mix=" +
                          juce::String (change.value * 100.0f, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") +
                          " (or mix=" + change.text + "% to keep it)");
    }

    return juce::Result::ok();
}

juce::String ParameterAssignment::describeCurrent (juce::AudioProcessor& processor)
{
    const auto* autoRelease = findParameter (processor, "auto");
    const auto releaseIsAuto = autoRelease != nullptr && autoRelease->getValue() > 0.5f;
    juce::StringArray items;

    for (auto* parameter : processor.getParameters())
    {
        const auto id = idOf (*parameter);

        if (id == "rel" && releaseIsAuto)
        {
            items.add ("rel=auto");
            continue;
        }

        auto item = id + "=" + parameter->getCurrentValueAsText();

        if (parameter->getLabel().isNotEmpty())
            item << " " << parameter->getLabel();

        items.add (item);
    }

    return items.joinIntoString (", ");
}

juce::String ParameterAssignment::describeBriefly (juce::AudioProcessor& processor)
{
    auto text = [&] (const char* id)
    {
        auto* parameter = findParameter (processor, id);

        if (parameter == nullptr)
            return juce::String();

        auto value = parameter->getCurrentValueAsText();

        if (parameter->getLabel().isNotEmpty())
            value << " " << parameter->getLabel();

        return value;
    };

    const auto* autoRelease = findParameter (processor, "auto");
    const auto* bypass = findParameter (processor, "bypass");
    const auto release =
        autoRelease != nullptr && autoRelease->getValue() > 0.5f ? juce::String ("auto") : text ("rel");

    juce::String brief;
    brief << text ("mode") << ", thr " << text ("thr") << ", " << text ("ratio") << ", att " << text ("att") << ", rel "
          << release << ", makeup " << text ("makeup") << ", mix " << text ("mix");

    if (bypass != nullptr && bypass->getValue() > 0.5f)
        brief << ", bypassed";

    return brief;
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
