// qm_presets: turns the factory presets' source into the VST3 preset files and the LV2 presets
// bundle. Every state it writes is the real processor's own, saved after the preset's values
// were set on its parameters.
//
// Usage: qm_presets SOURCE VST3_FOLDER LV2_BUNDLE

#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "qm_presets/Lv2PresetBundle.h"
#include "qm_presets/Vst3PresetFile.h"

#include <cmath>
#include <cstdio>

namespace
{
    int fail (const juce::String& message)
    {
        std::fprintf (stderr, "qm_presets: %s\n", message.toRawUTF8());
        return 1;
    }

    /** The processor's saved state with the preset's values, after checking that its parameters
        hold exactly those values. */
    juce::Result stateOf (const FactoryPreset& preset, juce::MemoryBlock& state)
    {
        BusCompProcessor processor;
        preset.applyTo (processor);

        for (const auto& setting : preset.settings)
        {
            auto* parameter = processor.apvts.getParameter (setting.id);
            const auto held = parameter->convertFrom0to1 (parameter->getValue());

            if (std::abs (held - setting.value) > 1.0e-5f * std::max (1.0f, std::abs (setting.value)))
                return juce::Result::fail ("'" + preset.name + "': " + setting.id + " holds " + juce::String (held) +
                                           " instead of " + juce::String (setting.value));
        }

        processor.getStateInformation (state);
        return juce::Result::ok();
    }

    juce::String metaInfo (const FactoryPreset& preset)
    {
        juce::XmlElement info ("MetaInfo");

        for (const auto& [id, value] : {std::pair{"MediaType", juce::String ("VstPreset")},
                                        std::pair{"PlugInName", juce::String (JucePlugin_Name)},
                                        std::pair{"PlugInCategory", juce::String (JucePlugin_Vst3Category)},
                                        std::pair{"Name", preset.name}})
        {
            auto* attribute = info.createNewChildElement ("Attr");
            attribute->setAttribute ("id", id);
            attribute->setAttribute ("value", value);
            attribute->setAttribute ("type", "string");
            attribute->setAttribute ("flags", "writeProtected");
        }

        return info.toString();
    }

    /** Replaces the folder's .vstpreset files, so a renamed preset leaves no old file behind. */
    juce::Result writeVst3Presets (const std::vector<FactoryPreset>& presets,
                                   const std::vector<juce::MemoryBlock>& states,
                                   const juce::File& folder)
    {
        if (! folder.createDirectory())
            return juce::Result::fail ("cannot create " + folder.getFullPathName());

        for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
            old.deleteFile();

        const auto classId = juce::VST3ClientExtensions::convertJucePluginId (
            JucePlugin_ManufacturerCode, JucePlugin_PluginCode, juce::VST3ClientExtensions::InterfaceType::component);
        const auto classIdText = Vst3PresetFile::classIdText (classId.data());

        for (size_t i = 0; i < presets.size(); ++i)
        {
            const auto file = folder.getChildFile (presets[i].name + ".vstpreset");
            const auto bytes = Vst3PresetFile::create (classIdText, states[i], metaInfo (presets[i]));

            if (! file.replaceWithData (bytes.getData(), bytes.getSize()))
                return juce::Result::fail ("cannot write " + file.getFullPathName());
        }

        return juce::Result::ok();
    }

    juce::Result writeLv2Bundle (const std::vector<FactoryPreset>& presets,
                                 const std::vector<juce::MemoryBlock>& states,
                                 const juce::File& bundle)
    {
        Lv2PresetBundle lv2 (JucePlugin_LV2URI);

        // JUCE's LV2 wrapper saves and restores the plug-in's state under this property, as
        // text in JUCE's base-64 form of the state blob.
        lv2.setStateProperty (juce::String (JucePlugin_LV2URI) + ":StateString");

        // The plug-in's control port for each parameter has the parameter's identifier as its
        // symbol; hosts that keep only port values (Audacity) load these.
        for (size_t i = 0; i < presets.size(); ++i)
        {
            std::vector<Lv2PresetBundle::PortValue> ports;

            for (const auto& setting : presets[i].settings)
                ports.push_back ({setting.id, setting.value});

            lv2.add (presets[i].name, presets[i].description, states[i].toBase64Encoding(), std::move (ports));
        }

        return lv2.writeTo (bundle);
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (argc != 4)
        return fail ("usage: qm_presets SOURCE VST3_FOLDER LV2_BUNDLE");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto source = cwd.getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! source.existsAsFile())
        return fail ("no preset source at " + source.getFullPathName());

    std::vector<FactoryPreset> presets;

    {
        BusCompProcessor processor;

        if (auto parsed = FactoryPresets::parse (source.loadFileAsString(), processor, presets); parsed.failed())
            return fail (source.getFileName() + ": " + parsed.getErrorMessage());
    }

    std::vector<juce::MemoryBlock> states (presets.size());

    for (size_t i = 0; i < presets.size(); ++i)
        if (auto made = stateOf (presets[i], states[i]); made.failed())
            return fail (made.getErrorMessage());

    if (auto written = writeVst3Presets (presets, states, cwd.getChildFile (juce::String::fromUTF8 (argv[2])));
        written.failed())
        return fail (written.getErrorMessage());

    if (auto written = writeLv2Bundle (presets, states, cwd.getChildFile (juce::String::fromUTF8 (argv[3])));
        written.failed())
        return fail (written.getErrorMessage());

    return 0;
}
