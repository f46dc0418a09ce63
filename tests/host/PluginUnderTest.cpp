/*
 * Drives the built plug-in from the host's side: finds its VST3 or LV2 bundle, scans it, creates
 * instances, sets parameters and runs audio through them. Creation goes from the bundle folder to
 * a scanned description to an instance, all through one pair of format objects that live for the
 * whole run. The first successful scan of each format is also kept, so later instances skip the
 * search. The remaining functions work on an instance the caller owns, or make, read and compare
 * the audio buffers used with it.
 */
#include "PluginUnderTest.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <map>

namespace qmhost
{

    juce::AudioPluginFormat& formatFor (Format format)
    {
        // One of each for the whole run: the LV2 format keeps a lilv world with the bundle loaded.
        static juce::VST3PluginFormat vst3;
        // Both objects are built on the first call, whichever format is asked for, so LV2_PATH has
        // to be set before then.
        static juce::LV2PluginFormat lv2;

        if (format == Format::vst3)
            return vst3;

        return lv2;
    }

    namespace
    {
        bool isVst3 (juce::AudioPluginInstance& plugin)
        {
            return plugin.getPluginDescription().pluginFormatName == "VST3";
        }
    } // namespace

    std::string formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

    juce::File bundleOf (Format format)
    {
        // QM_PLUGIN_ARTEFACTS points the tests at another build's artefacts folder (the one holding
        // VST3/ and LV2/), e.g. a release build made elsewhere.
        if (auto* other = std::getenv ("QM_PLUGIN_ARTEFACTS"); other != nullptr && *other != 0)
            return juce::File (other).getChildFile (format == Format::vst3 ? "VST3/QM Bus Compressor.vst3"
                                                                           : "LV2/QM Bus Compressor.lv2");

        // Without the override, or with it set to an empty string, the paths fixed at build time
        // apply.
        return juce::File (format == Format::vst3 ? QM_VST3_BUNDLE : QM_LV2_BUNDLE);
    }

    std::unique_ptr<juce::PluginDescription> describe (Format format, juce::String& error)
    {
        auto& pluginFormat = formatFor (format);
        const auto bundle = bundleOf (format);

        if (! bundle.isDirectory())
        {
            error = "no bundle at " + bundle.getFullPathName();
            return nullptr;
        }

        // Hosts scan once and then create instances from what the scan found. Each LV2 search
        // reloads the whole lilv world, which warns about the reloaded bundle and leaks lilv's
        // plug-in classes every time, so the first description is kept for the run.
        static std::map<Format, juce::PluginDescription> scanned;

        // A hit returns a copy of the first result even if the bundle path has changed since.
        // Failed scans are not kept, so the next call tries again.
        if (const auto it = scanned.find (format); it != scanned.end())
            return std::make_unique<juce::PluginDescription> (it->second);

        juce::OwnedArray<juce::PluginDescription> found;

        if (format == Format::vst3)
        {
            pluginFormat.findAllTypesForFile (found, bundle.getFullPathName());
        }
        else
        {
            // LV2 hosts search folders of bundles and then know plug-ins by URI. The format has
            // already searched LV2_PATH, which the test main points at the bundle's folder;
            // searching again would reload the bundle.
            pluginFormat.findAllTypesForFile (found, QM_LV2_URI);

            // Reached when the format's own search did not turn up the plug-in: search the folder
            // that holds the bundle, then ask for the URI again.
            if (found.isEmpty())
            {
                const auto uris = pluginFormat.searchPathsForPlugins (
                    juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);

                if (uris.contains (QM_LV2_URI))
                    pluginFormat.findAllTypesForFile (found, QM_LV2_URI);
            }
        }

        if (found.isEmpty())
        {
            error = juce::String (formatName (format)) + " scan found nothing in " + bundle.getFullPathName();
            return nullptr;
        }

        // Both the cache and the caller get copies, because the array deletes its descriptions on
        // return and a caller may alter its own.
        scanned[format] = *found.getFirst();
        return std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    std::unique_ptr<juce::AudioPluginInstance>
    instantiate (Format format, double sampleRate, int blockSize, juce::String& error)
    {
        auto description = describe (format, error);

        if (description == nullptr)
            return nullptr;

        return formatFor (format).createInstanceFromDescription (*description, sampleRate, blockSize, error);
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
    {
        // JUCE's VST3 wrapper turns each text id into a number, so the hosted parameter's ID is
        // that number as text. LV2 keeps the text.
        const auto wanted =
            isVst3 (plugin) ? juce::String (juce::VST3ClientExtensions::convertJuceParameterId (id)) : id;

        for (auto* param : plugin.getParameters())
        {
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            {
                // The colon keeps one id from matching the tail of another: "mix" matches
                // "...:mix" but not "...:premix".
                const auto hostedId = hosted->getParameterID();

                // LV2 hosts see the parameter's full IRI, the plug-in URI followed by ":" and the id.
                if (hostedId == wanted || hostedId.endsWith (":" + wanted))
                    return param;
            }
        }

        return nullptr;
    }

    bool setParameterText (juce::AudioPluginInstance& plugin, const juce::String& id, const juce::String& text)
    {
        auto* param = findParameter (plugin, id);

        if (param == nullptr)
            return false;

        // The text is turned into the normalised 0 to 1 value that hosts exchange. The true below
        // says only that the parameter exists, not that the text made sense to it.
        param->setValueNotifyingHost (param->getValueForText (text));
        return true;
    }

    void processInBlocks (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize)
    {
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, audio.getNumSamples() - start);
            // The block points into the caller's memory, so the output replaces the input without
            // copying. blockSize must be above zero for the loop to advance. The last block may be
            // shorter: 4800 samples in blocks of 512 make nine full ones and one of 192.
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
            plugin.processBlock (block, midi);
            // Any events the plug-in wrote must not come back as input to the next block.
            midi.clear();
        }
    }

    juce::AudioBuffer<float> makeProgramme (int channels, int samples, double sampleRate)
    {
        juce::AudioBuffer<float> audio (channels, samples);

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* data = audio.getWritePointer (ch);

            for (int i = 0; i < samples; ++i)
            {
                const auto t = (double) i / sampleRate;
                // Each quarter second is loud for 0.12 s and then drops to a fifth: at 48000 Hz,
                // about 5760 loud samples and 6240 quiet ones. The tones' weights add up to 0.9,
                // so the peak stays below full scale. The low tone is 110 Hz on channel 0 and 130
                // Hz on channel 1.
                const auto burst = std::fmod (t, 0.25) < 0.12 ? 1.0 : 0.2;
                const auto tone = 0.6 * std::sin (juce::MathConstants<double>::twoPi * (110.0 + 20.0 * ch) * t) +
                                  0.3 * std::sin (juce::MathConstants<double>::twoPi * 2500.0 * t);
                data[i] = static_cast<float> (burst * tone);
            }
        }

        return audio;
    }

    bool loadVst3PresetFile (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& file)
    {
        // The plug-in calls back the visitor function for its own format. An LV2 instance never
        // reaches visitVST3Client, so loaded stays false.
        struct Loader final : juce::ExtensionsVisitor
        {
            explicit Loader (const juce::MemoryBlock& bytes) : contents (bytes) {}

            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (contents); }

            const juce::MemoryBlock& contents;
            bool loaded = false;
        };

        Loader loader (file);
        plugin.getExtensions (loader);
        return loader.loaded;
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Infinity exceeds every finite tolerance, so a mismatch in shape cannot pass for a match.
        // Two empty buffers of the same shape give 0.
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();

        float largest = 0.0f;

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

        return largest;
    }

    juce::AudioBuffer<float> readAudioFile (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // No reader means the file could not be opened or none of the registered formats
        // recognised it.
        if (reader == nullptr)
            return {};

        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

} // namespace qmhost
