/*
 * Translates between "id=value" texts and parameter values. parse() checks the texts against the
 * ParameterModel table and needs no processor; its values then go to warningsFor(), which looks
 * for settings that will not do what they seem to, and to applyAll(), which sets them. In the
 * other direction currentSettings() reads a processor's parameters back as text, and the describe
 * functions build their lines from that or from the model. Errors come back as a juce::Result
 * whose message can be shown to the user.
 */
#include "ParameterAssignment.h"

#include "Presets/FactoryPresets.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{
    using Parameter = ParameterModel::Parameter;
    namespace ID = ParameterModel::ID;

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
        // Kept in a variable because end points into it until the unit has been copied out.
        const auto utf8 = text.trim().toStdString();

        if (utf8.empty())
            return false;

        char* end = nullptr;
        number = std::strtod (utf8.c_str(), &end);

        // strtod() leaves end at the start when it finds no number. It also accepts "inf" and
        // "nan" and overflows to infinity on input such as 1e999; the finite test turns those
        // away. "-18 dB" gives -18 and "dB".
        if (end == utf8.c_str() || ! std::isfinite (number))
            return false;

        unit = juce::String::fromUTF8 (end).trim();
        return true;
    }

    juce::String formatNumber (double value, int decimals) { return juce::String (value, decimals); }

    juce::String rangeText (const Parameter& parameter)
    {
        const auto decimals = ParameterModel::decimalPlaces (parameter.interval);
        auto text = formatNumber (parameter.start, decimals) + " to " + formatNumber (parameter.end, decimals);

        if (juce::String (parameter.unit).isNotEmpty())
            text << " " << parameter.unit;

        return text;
    }

    // Compares the characters of the ids; comparing two char pointers would only compare
    // addresses.
    bool isRatio (const Parameter& choice) { return std::string_view (choice.id) == ID::ratio; }

    juce::StringArray choicesOf (const Parameter& choice)
    {
        juce::StringArray choices;

        for (int i = 0; i < choice.numChoices; ++i)
            choices.add (choice.choices[(size_t) i]);

        return choices;
    }

    juce::String choicesText (const Parameter& choice)
    {
        const auto choices = choicesOf (choice);
        juce::StringArray items;

        // Ratio choices are listed without an index, because choiceIndex() reads a bare number
        // there as the ratio.
        for (int i = 0; i < choices.size(); ++i)
            items.add (isRatio (choice) ? choices[i] : juce::String (i) + ": " + choices[i]);

        auto text = items.joinIntoString (", ");

        // Removing ":1" shows the short form that is accepted too, so 4:1 is also offered as 4.
        if (isRatio (choice))
            text << " (or " << choices.joinIntoString (", ").replace (":1", "") << ")";
        else if (choices.size() == 2)
            text << " (or off, on)";

        return text;
    }

    // Tries the choice's name first, then for a ratio the bare number, and for other choices the
    // on/off words before the index. index may have been written even when the result is a
    // failure, so use it only after ok.
    juce::Result choiceIndex (const Parameter& choice, const juce::String& text, int& index)
    {
        const auto choices = choicesOf (choice);
        const auto wanted = normalised (text);

        for (int i = 0; i < choices.size(); ++i)
        {
            if (normalised (choices[i]) == wanted)
            {
                index = i;
                return juce::Result::ok();
            }
        }

        if (isRatio (choice))
        {
            // A bare number is the ratio itself, never an index: ratio=2 must not mean 10:1.
            index = choices.indexOf (wanted + ":1");

            if (index >= 0)
                return juce::Result::ok();
        }
        else
        {
            if (choices.size() == 2)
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

            // Nine digits at most keep the number within an int, whose limit has ten digits;
            // without this a long number could wrap round to a valid index.
            if (wanted.isNotEmpty() && wanted.length() <= 9 && wanted.containsOnly ("0123456789"))
            {
                index = wanted.getIntValue();

                if (index < choices.size())
                    return juce::Result::ok();

                return juce::Result::fail ("choice index " + wanted + " for '" + choice.id + "' is out of range (" +
                                           choicesText (choice) + ")");
            }
        }

        return juce::Result::fail ("unknown choice '" + text.trim() + "' for '" + choice.id + "' (expected " +
                                   choicesText (choice) + ")");
    }

    /** How many of the parameter's own unit one of the written unit is, or 0 for a unit it does not take. */
    double unitFactor (const juce::String& label, const juce::String& written)
    {
        // A value without a unit is taken to be in the parameter's own.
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
    juce::Result numberValue (const Parameter& parameter, const juce::String& text, double& value, juce::String& unit)
    {
        const juce::String id (parameter.id);
        double number = 0.0;

        if (! splitNumber (text, number, unit))
            return juce::Result::fail ("value '" + text + "' for '" + id + "' is not a number");

        const juce::String label (parameter.unit);
        const auto factor = unitFactor (label, unit);

        // The exact comparison is fine here: 0 is the literal that unitFactor() returns for a unit
        // it does not take, not a computed value.
        if (factor == 0.0)
            return juce::Result::fail ("value '" + text.trim() + "' for '" + id + "' has an unknown unit '" + unit +
                                       "'" + (label.isNotEmpty() ? " (expected " + label + ")" : juce::String()));

        // Dividing by 1000 rather than multiplying by 0.001 keeps 100 ms exactly 0.1 s.
        value = factor < 1.0 ? number / (1.0 / factor) : number * factor;

        // Compared in the parameter's own decimals (plus a margin for binary fractions), so every
        // value the printed range names is accepted at both ends: 0.1 ms, 0.10 s, 1.2 s.
        const auto scale = std::pow (10.0, ParameterModel::decimalPlaces (parameter.interval) + 3);
        // For one decimal the scale is 10000. A limit of 0.1 stored as a float is not quite the
        // double 0.1, yet both round to 1000 and match, while 0.0999 gives 999 and is still told
        // apart.
        const auto scaled = std::round (value * scale);

        if (scaled < std::round ((double) parameter.start * scale) ||
            scaled > std::round ((double) parameter.end * scale))
            return juce::Result::fail ("value " + text.trim() + " for '" + id + "' is outside its range " +
                                       rangeText (parameter));

        return juce::Result::ok();
    }

    const Parameter* findParameter (const juce::String& name)
    {
        // The display name works as well as the id, both compared after normalising; the first
        // match in the table wins.
        const auto wanted = normalised (name);

        for (const auto& parameter : ParameterModel::parameters)
            if (normalised (parameter.id) == wanted || normalised (parameter.name) == wanted)
                return &parameter;

        return nullptr;
    }

    // Finds the live parameter of a processor, as opposed to its entry in the model; null when the
    // processor has none with that id.
    juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const char* id)
    {
        for (auto* base : processor.getParameters())
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);
                parameter != nullptr && parameter->paramID == id)
                return parameter;

        return nullptr;
    }
} // namespace

juce::Result ParameterAssignment::parse (const juce::StringArray& assignments, std::vector<Value>& values)
{
    // Results are collected here and moved to the caller only at the end, so a failure anywhere
    // leaves values as it was.
    std::vector<Value> read;
    std::map<juce::String, juce::String> given; // id -> the assignment that set it

    for (const auto& assignment : assignments)
    {
        if (! assignment.containsChar ('='))
            return juce::Result::fail ("bad parameter setting '" + assignment + "': expected id=value");

        // Split at the first "=": any further ones belong to the value.
        const auto name = assignment.upToFirstOccurrenceOf ("=", false, false);
        const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
        const auto* parameter = findParameter (name);

        if (parameter == nullptr)
        {
            juce::StringArray ids;

            for (const auto& p : ParameterModel::parameters)
                ids.add (p.id);

            // take=2.wav reads as a setting when no such file exists; say how to name a file instead.
            const auto fileHint =
                text.containsAnyOf ("./") ? "; for a file of that name write ./" + assignment : juce::String();
            return juce::Result::fail ("unknown parameter '" + name + "' (known: " + ids.joinIntoString (", ") + ")" +
                                       fileHint);
        }

        const juce::String id (parameter->id);

        // Looked up by the parameter's id and not by what was typed, so giving it once by id and
        // once by display name also counts as twice.
        if (auto previous = given.find (id); previous != given.end())
            return juce::Result::fail ("parameter '" + id + "' is given twice (" + previous->second + " and " +
                                       assignment + "); give it once");

        given[id] = assignment;

        if (text.trim().isEmpty())
            return juce::Result::fail ("parameter '" + id + "' has no value");

        Value value{parameter->id, 0.0f, text.trim(), {}};

        if (parameter->isChoice)
        {
            int index = 0;

            if (auto result = choiceIndex (*parameter, text, index); result.failed())
                return result;

            value.raw = (float) index;
        }
        else
        {
            double number = 0.0;

            // The unit is kept as written, empty if there was none; warningsFor() relies on this
            // to tell mix=0.5 from mix=0.5%.
            if (auto result = numberValue (*parameter, text, number, value.unit); result.failed())
                return result;

            value.raw = (float) number;
        }

        read.push_back (value);
    }

    values = std::move (read);
    return juce::Result::ok();
}

// preset may be null when none was chosen. values should be what parse() returned, with text and
// unit filled in.
juce::StringArray ParameterAssignment::warningsFor (const std::vector<Value>& values, const FactoryPreset* preset)
{
    // Auto release as it ends up: the default, then the preset's, then the command line's.
    auto rawAutoRelease = ParameterModel::get (ID::autoRelease).defaultValue;

    if (preset != nullptr)
        for (const auto& setting : preset->settings)
            if (setting.id == ID::autoRelease)
                rawAutoRelease = setting.value;

    for (const auto& value : values)
        if (std::string_view (value.id) == ID::autoRelease)
            rawAutoRelease = value.raw;

    juce::StringArray warnings;
    const juce::String release (ID::release), autoRelease (ID::autoRelease), mix (ID::mix);

    // Only settings from the command line can cause a warning; the preset merely influences
    // whether auto release is on.
    for (const auto& value : values)
    {
        if (release == value.id && ParameterModel::releaseIsInert (rawAutoRelease))
            warnings.add (release + " has no effect while " + autoRelease + "=On (set " + autoRelease +
                          "=Off to use it)");

        // mix=0.5 means half a percent, though a fraction may have been meant, so the message
        // offers mix=50. An explicit unit shows intent and silences it, and 0 is not questioned.
        // The zeros and the point are trimmed in two steps: 50.0 becomes "50." and then "50",
        // keeping the zero before the point.
        if (mix == value.id && value.unit.isEmpty() && value.raw > 0.0f && value.raw <= 1.0f)
            warnings.add (mix + "=" + value.text + " is " + value.text + " %, almost dry; for a fraction write " + mix +
                          "=" +
                          juce::String (value.raw * 100.0f, 1).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") +
                          " (or " + mix + "=" + value.text + "% to keep it)");
    }

    return warnings;
}

// Parameters not listed keep their present value. A preset must therefore be loaded before this
// call, or it would overwrite the command line's settings.
void ParameterAssignment::applyAll (juce::AudioProcessorValueTreeState& state, const std::vector<Value>& values)
{
    for (const auto& value : values)
        ParameterModel::setRawValue (state, value.id, value.raw);
}

std::vector<ParameterAssignment::Setting> ParameterAssignment::currentSettings (juce::AudioProcessor& processor)
{
    const auto* autoRelease = findParameter (processor, ID::autoRelease);
    // getValue() is normalised to 0 to 1, where off and on are 0 and 1 just as in raw form, so the
    // test used by warningsFor() on raw values serves here too.
    const auto releaseIsAuto = autoRelease != nullptr && ParameterModel::releaseIsInert (autoRelease->getValue());
    std::vector<Setting> settings;

    for (auto* parameter : processor.getParameters())
    {
        const auto id = idOf (*parameter);

        if (id == ID::release && releaseIsAuto)
        {
            // The release time has no effect in this state, so showing its number would mislead.
            settings.emplace_back (id, "auto");
            continue;
        }

        // The text comes without the unit, which is added from the label where there is one.
        auto value = parameter->getCurrentValueAsText();

        if (parameter->getLabel().isNotEmpty())
            value << " " << parameter->getLabel();

        settings.emplace_back (id, value);
    }

    return settings;
}

juce::String ParameterAssignment::describe (const std::vector<Setting>& settings)
{
    juce::StringArray items;

    for (const auto& [id, value] : settings)
        items.add (id + "=" + value);

    return items.joinIntoString (", ");
}

juce::String ParameterAssignment::describeBriefly (juce::AudioProcessor& processor)
{
    const auto settings = currentSettings (processor);

    // An id the processor does not have gives an empty text, so the line still forms with a blank
    // in that place.
    auto text = [&] (const char* id)
    {
        for (const auto& [settingId, value] : settings)
            if (settingId == id)
                return value;

        return juce::String();
    };

    const auto* bypass = findParameter (processor, ID::bypass);

    juce::String brief;
    brief << text (ID::mode) << ", thr " << text (ID::threshold) << ", " << text (ID::ratio) << ", att "
          << text (ID::attack) << ", rel " << text (ID::release) << ", makeup " << text (ID::makeup) << ", mix "
          << text (ID::mix);

    // Read from the parameter itself, so the test does not depend on how its on state is worded.
    if (bypass != nullptr && ParameterReading::isOn (bypass->getValue()))
        brief << ", bypassed";

    return brief;
}

juce::String ParameterAssignment::describeAccepted (juce::AudioProcessor& processor)
{
    juce::String text;

    for (auto* base : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto* model = parameter != nullptr ? ParameterModel::find (parameter->paramID.toStdString()) : nullptr;

        // Ranges and choices come from the model, so a parameter without an entry there has
        // nothing to list and is left out.
        if (model == nullptr)
            continue;

        const auto accepted = model->isChoice ? choicesText (*model) : rangeText (*model);
        // getText() expects a normalised value, which is what getDefaultValue() returns; 1024 is
        // just a generous limit on the text's length.
        auto defaultText = parameter->getText (parameter->getDefaultValue(), 1024);

        if (parameter->getLabel().isNotEmpty())
            defaultText << " " << parameter->getLabel();

        text << "  " << parameter->paramID.paddedRight (' ', 8) << parameter->getName (64).paddedRight (' ', 14)
             << accepted << " (default " << defaultText << ")\n";
    }

    return text;
}
