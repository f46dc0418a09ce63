/*
 * Collects presets in memory and turns them into the two Turtle files of an LV2 bundle. add()
 * stores entries, manifestTtl() and presetsTtl() each walk them in the order added, and writeTo()
 * saves both texts. The files refer to the same preset through presetUri(), so both must build the
 * URI there. The state property has to be set before presetsTtl() or writeTo() runs, because it is
 * written as a URI.
 */
#include "Lv2PresetBundle.h"

namespace
{
    constexpr auto kPrefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                               "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    /** A Turtle decimal literal (xsd:decimal, which hosts read as a float): always with a point. */
    juce::String decimal (float value)
    {
        // Text such as "4" would be a Turtle integer, so it becomes "4.0". Text with an exponent
        // stays as it is, since "1e-05.0" would not parse.
        auto text = juce::String (value);
        return text.containsAnyOf (".eE") ? text : text + ".0";
    }

    /** A Turtle string literal: quotes, backslashes and line breaks escaped. */
    juce::String literal (const juce::String& text)
    {
        // Backslashes go first; later, the ones added for quotes and line breaks would be doubled
        // too.
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n").replace ("\r", "\\r") +
               "\"";
    }
} // namespace

Lv2PresetBundle::Lv2PresetBundle (juce::String uri) : pluginUri (std::move (uri)) {}

void Lv2PresetBundle::add (const juce::String& name,
                           const juce::String& comment,
                           const juce::String& stateText,
                           std::vector<PortValue> portValues)
{
    entries.push_back ({name, comment, stateText, std::move (portValues)});
}

// Names must still differ once reduced to a slug, or two presets would share one URI. "Drum Bus
// (Fast)" becomes "drum-bus--fast-", then "drum-bus-fast". Letters outside ASCII turn into dashes
// as well.
juce::String Lv2PresetBundle::presetUri (const juce::String& name) const
{
    juce::String slug;

    for (auto c : name.toLowerCase())
        slug << (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128 ? juce::String::charToString (c) : "-");

    // One pass may leave pairs behind, as four dashes become two, so it repeats until none is
    // left.
    while (slug.contains ("--"))
        slug = slug.replace ("--", "-");

    return pluginUri + "/presets#" + slug.trimCharactersAtStart ("-").trimCharactersAtEnd ("-");
}

juce::String Lv2PresetBundle::manifestTtl() const
{
    // Hosts list presets from the manifests alone and read presets.ttl when one is chosen.
    juce::String ttl (kPrefixes);

    for (const auto& entry : entries)
        ttl << "\n<" << presetUri (entry.name) << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << pluginUri << "> ;\n"
            << "    rdfs:label " << literal (entry.name) << " ;\n"
            << "    rdfs:seeAlso <presets.ttl> .\n";

    return ttl;
}

juce::String Lv2PresetBundle::presetsTtl() const
{
    // The state property is the plug-in's own; described here, validators know it.
    juce::String ttl (kPrefixes);
    ttl << "\n<" << stateProperty << ">\n"
        << "    a rdf:Property ;\n"
        << "    rdfs:label \"state\" ;\n"
        << "    rdfs:comment \"The plug-in's whole saved state, as text.\" .\n";

    for (const auto& entry : entries)
    {
        ttl << "\n<" << presetUri (entry.name) << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << pluginUri << "> ;\n"
            << "    rdfs:label " << literal (entry.name) << " ;\n"
            << "    rdfs:comment " << literal (entry.comment) << " ;\n";

        // The first port opens the list and each later one closes the block before it; the last
        // block is closed after the loop. Without ports nothing is written, so no empty list
        // appears.
        for (const auto& [index, port] : juce::enumerate (entry.portValues))
            ttl << (index == 0 ? "    lv2:port [\n" : "    ] , [\n") << "        lv2:symbol " << literal (port.symbol)
                << " ;\n"
                << "        pset:value " << decimal (port.value) << "\n";

        if (! entry.portValues.empty())
            ttl << "    ] ;\n";

        ttl << "    state:state [\n"
            << "        <" << stateProperty << "> " << literal (entry.stateText) << "\n"
            << "    ] .\n";
    }

    return ttl;
}

juce::Result Lv2PresetBundle::writeTo (const juce::File& bundle) const
{
    if (! bundle.createDirectory())
        return juce::Result::fail ("cannot create " + bundle.getFullPathName());

    // Written as UTF-8 without a byte order mark and with plain line feeds. The name presets.ttl
    // must match the rdfs:seeAlso link in the manifest.
    for (const auto& [name, text] : {std::pair{"manifest.ttl", manifestTtl()}, std::pair{"presets.ttl", presetsTtl()}})
        if (! bundle.getChildFile (name).replaceWithText (text, false, false, "\n"))
            return juce::Result::fail ("cannot write " + bundle.getChildFile (name).getFullPathName());

    return juce::Result::ok();
}
