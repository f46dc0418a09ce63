/*
 * Reads preset text into FactoryPreset values, checked line by line against a processor's
 * parameters, then applies them or compares them with a processor's present state. readLines hands
 * each value to readNumber or readChoice, and finish closes a preset once the next heading or the
 * end of the text is reached. The built-in list is parsed on first use and stays constant
 * afterwards, so the pointers that find and matching return into it remain valid while the program
 * runs.
 */
#include "FactoryPresets.h"

#include "BinaryData.h"
#include "Processor/BusCompProcessor.h"

#include <cmath>
#include <cstdlib>

namespace
{
    // Parameters that are not ranged have no paramID to compare and are passed over. The processor
    // keeps ownership of the result, which is null for an unknown id.
    juce::RangedAudioParameter* parameterWithId (juce::AudioProcessor& processor, const juce::String& id)
    {
        for (auto* base : processor.getParameters())
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base))
                if (parameter->paramID == id)
                    return parameter;

        return nullptr;
    }

    /** A float parameter's value: a number, then nothing or the parameter's unit. */
    juce::Result readNumber (const juce::RangedAudioParameter& parameter, const juce::String& text, float& value)
    {
        // This copy must outlive end, which points into its buffer. For "-12 dB" strtod reads -12
        // and leaves " dB", which is trimmed to the unit below.
        const auto utf8 = text.toStdString();
        char* end = nullptr;
        const auto number = std::strtod (utf8.c_str(), &end);

        // An unmoved end means no number was read; the finite test is needed because strtod also
        // accepts "inf" and "nan".
        if (end == utf8.c_str() || ! std::isfinite (number))
            return juce::Result::fail ("'" + text + "' is not a number");

        const auto unit = juce::String::fromUTF8 (end).trim();

        if (unit.isNotEmpty() && ! unit.equalsIgnoreCase (parameter.getLabel()))
            return juce::Result::fail ("'" + parameter.paramID + "' is in " + parameter.getLabel() + ", not " + unit);

        const auto& range = parameter.getNormalisableRange();
        // A ten-thousandth of a step absorbs the float bounds: 0.1f is slightly more than 0.1 as a
        // double, so without the margin a written "0.1" would fall below a range starting at 0.1f.
        const auto margin = 1.0e-4 * (double) range.interval;

        if (number < (double) range.start - margin || number > (double) range.end + margin)
            return juce::Result::fail ("'" + parameter.paramID + "' = " + text + " is outside " +
                                       juce::String (range.start) + " to " + juce::String (range.end));

        // Off the step the host would show, and a preset would store, another value than written.
        const auto steps = (number - (double) range.start) / (double) range.interval;

        // With a start and step of 0.1, the value 10 is 99 steps up and passes, while 10.05 is
        // 99.5 steps up and fails.
        if (std::abs (steps - std::round (steps)) > 1.0e-4)
            return juce::Result::fail ("'" + parameter.paramID + "' = " + text + " is not on its step of " +
                                       juce::String (range.interval));

        value = (float) number;
        return juce::Result::ok();
    }

    juce::Result readChoice (const juce::AudioParameterChoice& parameter, const juce::String& text, float& value)
    {
        // The whole text must match a choice, and its position becomes the value: among "2:1",
        // "4:1" and "10:1", "10:1" gives 2, while a bare "10" is refused.
        for (int i = 0; i < parameter.choices.size(); ++i)
        {
            if (parameter.choices[i].equalsIgnoreCase (text))
            {
                value = (float) i;
                return juce::Result::ok();
            }
        }

        return juce::Result::fail ("'" + parameter.paramID + "' = " + text + " is none of " +
                                   parameter.choices.joinIntoString (", "));
    }

    juce::Result checkName (const juce::String& name, const std::vector<FactoryPreset>& earlier)
    {
        // Names become file names of the VST3 presets.
        if (name.isEmpty() || name.startsWithChar ('.') || name.containsAnyOf ("/\\:*?\"<>|") || name != name.trim())
            return juce::Result::fail ("'" + name + "' cannot be a preset and file name");

        // Case is ignored here as it is in find(), which would otherwise never reach the second of
        // two names differing only in case.
        for (const auto& preset : earlier)
            if (preset.name.equalsIgnoreCase (name))
                return juce::Result::fail ("a second preset named '" + name + "'");

        return juce::Result::ok();
    }

    /** The preset's parameters that its source left out; empty when it gives all. */
    juce::StringArray missingSettings (const FactoryPreset& preset, juce::AudioProcessor& processor)
    {
        juce::StringArray missing;

        for (auto* base : processor.getParameters())
        {
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base))
            {
                const auto given = std::any_of (preset.settings.begin(),
                                                preset.settings.end(),
                                                [&] (const auto& s) { return s.id == parameter->paramID; });

                if (! given)
                    missing.add (parameter->paramID);
            }
        }

        return missing;
    }

    // Runs once a preset's last line has been read, since only then can a missing setting be told
    // from one still to come.
    juce::Result finish (FactoryPreset& preset, juce::AudioProcessor& processor)
    {
        if (preset.description.isEmpty())
            return juce::Result::fail ("preset '" + preset.name + "' has no description");

        if (const auto missing = missingSettings (preset, processor); ! missing.isEmpty())
            return juce::Result::fail ("preset '" + preset.name + "' does not give " + missing.joinIntoString (", "));

        // The stored mode value is an index that readChoice took from this same list, so it is in
        // range for the lookup of the text.
        for (const auto& setting : preset.settings)
            if (setting.id == ParameterModel::ID::mode)
                if (auto* mode = dynamic_cast<juce::AudioParameterChoice*> (
                        parameterWithId (processor, ParameterModel::ID::mode)))
                    preset.character = mode->choices[juce::roundToInt (setting.value)];

        return juce::Result::ok();
    }

    juce::Result readLines (const juce::String& text, juce::AudioProcessor& processor, std::vector<FactoryPreset>& out)
    {
        const auto lines = juce::StringArray::fromLines (text);

        for (int index = 0; index < lines.size(); ++index)
        {
            const auto line = lines[index].trim();
            const auto where = "line " + juce::String (index + 1) + ": ";
            auto problem = juce::Result::ok();

            // A '#' counts only at the start of a line; after a value it is part of that value.
            if (line.isEmpty() || line.startsWithChar ('#'))
                continue;

            if (line.startsWithChar ('['))
            {
                // The previous preset is closed before the new one is added, so a setting it lacks
                // is reported with the line number of the following heading.
                if (! out.empty() && (problem = finish (out.back(), processor)).failed())
                    return juce::Result::fail (where + problem.getErrorMessage());

                // The name is not trimmed, so "[ Drums ]" keeps its spaces and is refused by
                // checkName.
                const auto name =
                    line.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false);

                if (! line.endsWithChar (']'))
                    return juce::Result::fail (where + "a preset name ends with ]");

                if ((problem = checkName (name, out)).failed())
                    return juce::Result::fail (where + problem.getErrorMessage());

                out.push_back ({name, {}, {}, {}});
                continue;
            }

            if (! line.containsChar ('='))
                return juce::Result::fail (where + "expected [name] or id = value");

            if (out.empty())
                return juce::Result::fail (where + "a setting before the first [name]");

            // Fetched afresh for each line, because push_back may move the presets and leave an
            // older reference dangling.
            auto& preset = out.back();
            const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
            // The split is at the first '=', so a description may contain more of them.
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

            if (value.isEmpty())
                return juce::Result::fail (where + "'" + key + "' has no value");

            if (key == "description")
            {
                if (preset.description.isNotEmpty())
                    return juce::Result::fail (where + "a second description for '" + preset.name + "'");

                preset.description = value;
                continue;
            }

            auto* parameter = parameterWithId (processor, key);

            if (parameter == nullptr)
                return juce::Result::fail (where + "'" + key + "' is neither description nor a parameter id");

            for (const auto& earlier : preset.settings)
                if (earlier.id == key)
                    return juce::Result::fail (where + "'" + key + "' is given twice in '" + preset.name + "'");

            float plain = 0.0f;

            // Choices have to be singled out first, as they are ranged parameters too: readNumber
            // would take "4:1" as 4 with the unit ":1".
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
                problem = readChoice (*choice, value, plain);
            else
                problem = readNumber (*parameter, value, plain);

            if (problem.failed())
                return juce::Result::fail (where + problem.getErrorMessage());

            preset.settings.push_back ({key, plain});
        }

        // Text holding only blank lines and '#' lines gets this far without a preset, and
        // out.back() below needs one.
        if (out.empty())
            return juce::Result::fail ("no preset in the source");

        // No heading follows the last preset, so it is closed here.
        if (auto problem = finish (out.back(), processor); problem.failed())
            return juce::Result::fail ("at the end: " + problem.getErrorMessage());

        return juce::Result::ok();
    }
} // namespace

void FactoryPreset::applyTo (juce::AudioProcessor& processor) const
{
    for (const auto& setting : settings)
    {
        // A setting whose id the processor lacks is skipped, and the rest are still applied.
        if (auto* parameter = parameterWithId (processor, setting.id))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.value));
            parameter->endChangeGesture();
        }
    }
}

juce::Result
FactoryPresets::parse (const juce::String& text, juce::AudioProcessor& processor, std::vector<FactoryPreset>& presets)
{
    std::vector<FactoryPreset> read;
    auto result = readLines (text, processor, read);
    // Reading into a local list makes the outcome all or nothing: on failure presets is emptied,
    // whatever it held before or however many were read.
    presets = result.wasOk() ? std::move (read) : std::vector<FactoryPreset>{};
    return result;
}

const std::vector<FactoryPreset>& FactoryPresets::builtIn()
{
    static const auto presets = []
    {
        // This processor only supplies the parameters to check against. The presets keep ids and
        // plain values, not pointers to its parameters, so it can be destroyed when the lambda
        // returns. Its constructor must not call builtIn(), which would re-enter this
        // initialisation.
        BusCompProcessor processor;
        std::vector<FactoryPreset> read;
        const auto result =
            parse (juce::String::fromUTF8 (BinaryData::factorypresets_txt, BinaryData::factorypresets_txtSize),
                   processor,
                   read);

        // The build's generator reads the same source and stops the build on any fault.
        jassertquiet (result.wasOk());
        // After a failed parse this list is empty, so a build without assertions carries on with
        // no presets.
        return read;
    }();

    return presets;
}

const FactoryPreset* FactoryPresets::find (const juce::String& name)
{
    for (const auto& preset : builtIn())
        if (preset.name.equalsIgnoreCase (name.trim()))
            return &preset;

    return nullptr;
}

const FactoryPreset* FactoryPresets::matching (juce::AudioProcessor& processor)
{
    const auto holds = [&processor] (const FactoryPreset& preset)
    {
        for (const auto& setting : preset.settings)
        {
            // Both sides are compared on the normalised 0 to 1 scale, so the tolerance is a
            // fraction of the parameter's travel and not an amount in dB or ms.
            const auto* parameter = parameterWithId (processor, setting.id);

            // Values on a step are stored exactly; the tolerance only absorbs float rounding.
            if (parameter == nullptr ||
                std::abs (parameter->getValue() - parameter->convertTo0to1 (setting.value)) > 1.0e-5f)
                return false;
        }

        return true;
    };

    // If two presets hold the same values, the earlier one in the source is returned.
    for (const auto& preset : builtIn())
        if (holds (preset))
            return &preset;

    return nullptr;
}

juce::String FactoryPresets::namesList()
{
    juce::StringArray names;

    for (const auto& preset : builtIn())
        names.add (preset.name);

    return names.joinIntoString (", ");
}
