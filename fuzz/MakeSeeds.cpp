// Writes the seed inputs that come from the product itself: every factory preset's saved state,
// in the form each state target reads it, and each parameter's texts as its view shows them.
// scripts/fuzz --seed runs it; the fuzz targets' corpora start from (and keep) its output.
//
//   fuzz_seeds CORPUS_FOLDER

#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"

#include <cstdio>

namespace
{
    void write (const juce::File& corpus,
                const juce::String& target,
                const juce::String& name,
                const juce::MemoryBlock& data)
    {
        const auto folder = corpus.getChildFile (target);
        folder.createDirectory();
        folder.getChildFile ("seed-" + name).replaceWithData (data.getData(), data.getSize());
    }

    juce::MemoryBlock prefixed (juce::uint8 first, const void* data, size_t size)
    {
        juce::MemoryBlock block (&first, 1);
        block.append (data, size);
        return block;
    }

    juce::String fileNameOf (const juce::String& presetName)
    {
        return presetName.toLowerCase()
            .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -")
            .replaceCharacter (' ', '-');
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    BusCompProcessor processor;

    std::vector<std::pair<juce::String, const FactoryPreset*>> states{{"new-instance", nullptr}};
    for (const auto& preset : FactoryPresets::builtIn())
        states.emplace_back (fileNameOf (preset.name), &preset);

    for (const auto& [name, preset] : states)
    {
        if (preset != nullptr)
            preset->applyTo (processor);

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        // processor_state: the XML text, which the target frames itself.
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        write (corpus, "processor_state", name, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));

        // vst3_state: the stream in one read (flags 0), as hosts hand it over.
        write (corpus, "vst3_state", name, prefixed (0, state.getData(), state.getSize()));

        // lv2_state: a string property (flags 0) holding the base64 text the plug-in stores.
        const auto base64 = state.toBase64Encoding();
        write (corpus, "lv2_state", name, prefixed (0, base64.toRawUTF8(), base64.getNumBytesAsUTF8()));
    }

    // The framing itself, once: the state as it is, and read 7 bytes at a time without a size.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    write (corpus, "processor_state", "framed", state);
    write (corpus, "vst3_state", "framed-short-reads", prefixed (0x82, state.getData(), state.getSize()));

    // parameter_text: each parameter's shown texts at both ends and the default, with its unit.
    for (size_t i = 0; i < ParameterModel::parameters.size(); ++i)
    {
        auto* parameter = processor.apvts.getParameter (ParameterModel::parameters[i].id);

        for (const auto value : {0.0f, parameter->getDefaultValue(), 1.0f})
        {
            const auto shown = parameter->getText (value, 1024);

            for (const auto& text : {shown, shown + " " + parameter->getLabel()})
            {
                const auto name =
                    juce::String (ParameterModel::parameters[i].id) + "-" + juce::String::toHexString (text.hashCode());
                write (corpus,
                       "parameter_text",
                       name,
                       prefixed ((juce::uint8) i, text.toRawUTF8(), text.getNumBytesAsUTF8()));
            }
        }
    }

    // window_size: what the editor writes, and a hand-edited file.
    for (const auto* text : {"100", "85", "75", "  85\n", "75 %\n"})
        write (corpus,
               "window_size",
               juce::String::toHexString (juce::String (text).hashCode()),
               juce::MemoryBlock (text, std::strlen (text)));

    return 0;
}
