// The built VST3 and LV2 binaries timed as a host runs them: loaded through JUCE's plug-in hosting
// into this one process, beside a pass-through LV2 (the host's own cost per block) and, when
// their Debian packages are installed, other open-source compressors as LV2. Every plug-in
// processes the same 60 s of stereo program material at 48 kHz block by block; the table gives ns
// per stereo sample, the ratio to SC4 and the fixed cost per block.

#include "../../bench/DrumVoices.h"
#include "../../bench/MedianReporter.h"
#include "Parameters/ParameterModel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace ID = ParameterModel::ID;

namespace
{
    constexpr double kRate = 48000.0;
    constexpr int kMaterialSeconds = 60;
    const std::vector<int> kBlockSizes{32, 64, 128, 512, 1024};
    const std::vector<int> kMultibandBlockSizes{32, 64, 512, 1024};

    /** 60 s of drums, bass and a chord in four sections that differ in level and notes,
        deterministic. */
    juce::AudioBuffer<float> makeMaterial()
    {
        const int length = static_cast<int> (kRate) * kMaterialSeconds;
        juce::AudioBuffer<float> audio (2, length);
        DrumVoices drums;

        constexpr double twoPi = DrumVoices::twoPi;
        const double bassNotes[4][4] = {{55.0, 55.0, 65.41, 49.0},
                                        {41.2, 49.0, 55.0, 61.74},
                                        {65.41, 55.0, 49.0, 43.65},
                                        {55.0, 73.42, 65.41, 49.0}};
        const double sectionGain[4] = {1.0, 0.7, 1.25, 0.85};
        const double chord[3] = {220.0, 277.18, 329.63};

        for (int i = 0; i < length; ++i)
        {
            const double t = i / kRate;
            const int section = static_cast<int> (t / 15.0) % 4;
            const auto [kick, snare, hat] = drums.at (t);
            const double bass = 0.35 * std::sin (twoPi * bassNotes[section][static_cast<int> (t * 2.0) % 4] * t);
            double pad = 0.0;

            for (auto f : chord)
                pad += 0.04 * std::sin (twoPi * f * (1.0 + 0.25 * section) * t);

            const double g = 0.5 * sectionGain[section];
            audio.setSample (0, i, static_cast<float> (g * (0.55 * kick + 0.3 * snare + 0.08 * hat + bass + pad)));
            audio.setSample (
                1, i, static_cast<float> (g * (0.55 * kick + 0.25 * snare + 0.1 * hat + 0.95 * bass + 0.8 * pad)));
        }

        return audio;
    }

    const juce::AudioBuffer<float>& material()
    {
        static const auto m = makeMaterial();
        return m;
    }

    /** One plug-in under test: how to find it and what to set. */
    struct Subject
    {
        std::string name;
        juce::String format; // "VST3" or "LV2"
        juce::String location;
        std::vector<std::pair<juce::String, juce::String>> settings; // parameter id, plain value as text
        bool multiband = false;
        bool reference = false; // the SC4 row the ratios are taken to
    };

    std::vector<Subject> subjects()
    {
        const juce::String vst3 = QM_VST3_BUNDLE, ours = QM_LV2_URI;
        const std::vector<std::pair<juce::String, juce::String>> common{{ID::threshold, "-24"}, {ID::ratio, "4:1"}};

        auto withMode = [&common] (const char* mode)
        {
            auto s = common;
            s.push_back ({ID::mode, mode});
            return s;
        };

        std::vector<Subject> list;

        for (const auto& [character, multiband] :
             std::vector<std::pair<const char*, bool>>{{"Classic", false}, {"Vari-Mu", false}, {"Selective", true}})
        {
            list.push_back (
                {std::string ("ours ") + character + " VST3", "VST3", vst3, withMode (character), multiband});
            list.push_back ({std::string ("ours ") + character + " LV2", "LV2", ours, withMode (character), multiband});
        }

        // Another build's VST3 beside this one's (two LV2 bundles cannot share a URI in one
        // host), for before-and-after figures from the same run.
        if (const auto* other = std::getenv ("QM_BASELINE_ARTEFACTS"); other != nullptr && *other != 0)
        {
            const auto bundle = juce::File (other).getChildFile ("VST3/QM Bus Compressor.vst3").getFullPathName();

            for (const auto& [character, multiband] :
                 std::vector<std::pair<const char*, bool>>{{"Classic", false}, {"Vari-Mu", false}, {"Selective", true}})
                list.push_back (
                    {std::string ("baseline ") + character + " VST3", "VST3", bundle, withMode (character), multiband});
        }

        list.push_back ({"pass-through LV2", "LV2", QM_PASS_THROUGH_URI, {}});
        list.push_back ({"SWH SC4 LV2",
                         "LV2",
                         "http://plugin.org.uk/swh-plugins/sc4",
                         {{"threshold", "-24"}, {"ratio", "4"}, {"attack", "10"}, {"release", "100"}},
                         false,
                         true});
        list.push_back ({"x42 darc stereo LV2",
                         "LV2",
                         "http://gareus.org/oss/lv2/darc#stereo",
                         {{"threshold", "-30"}, {"Ratio", "0.5"}, {"attack", "0.01"}, {"release", "0.1"}}});

        Subject zam{"ZaMultiCompX2 LV2", "LV2", "urn:zamaudio:ZaMultiCompX2", {}, true};

        for (const auto* band : {"1", "2", "3"})
            for (const auto& [id, value] : std::vector<std::pair<juce::String, juce::String>>{
                     {"thr", "-24"}, {"rat", "4"}, {"kn", "6"}, {"toggle", "1"}})
                zam.settings.push_back ({id + band, value});

        list.push_back (zam);
        return list;
    }

    //==============================================================================
    /** The two formats and what their scans found, kept for the run as a host keeps them. */
    class Host
    {
    public:
        Host()
        {
            // The format has loaded the system's folders (where the other compressors are) on
            // construction; our own bundles are added in one search.
            juce::FileSearchPath lv2Path;
            lv2Path.add (juce::File (QM_LV2_BUNDLE).getParentDirectory());
            lv2Path.add (juce::File (QM_PASS_THROUGH_BUNDLE).getParentDirectory());

            lv2Uris = lv2.searchPathsForPlugins (lv2Path, true, false);
        }

        std::unique_ptr<juce::AudioPluginInstance> load (const Subject& s, int blockSize, juce::String& error)
        {
            juce::OwnedArray<juce::PluginDescription> found;

            if (s.format == "VST3")
            {
                vst3.findAllTypesForFile (found, s.location);
            }
            else if (lv2Uris.contains (s.location))
            {
                lv2.findAllTypesForFile (found, s.location);
            }

            if (found.isEmpty())
            {
                error = "absent";
                return nullptr;
            }

            auto& format = s.format == "VST3" ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
            auto plugin = format.createInstanceFromDescription (*found.getFirst(), kRate, blockSize, error);

            if (plugin == nullptr)
                return nullptr;

            // Set after preparing: JUCE's LV2 host instantiates the plug-in afresh there.
            plugin->setPlayConfigDetails (2, 2, kRate, blockSize);
            plugin->prepareToPlay (kRate, blockSize);

            for (const auto& [id, text] : s.settings)
            {
                auto* param = find (*plugin, id);

                if (param == nullptr)
                {
                    error = "no parameter " + id;
                    return nullptr;
                }

                param->setValueNotifyingHost (param->getValueForText (text));
            }

            return plugin;
        }

        /** A parameter by its id: VST3 hosts see our ids hashed, LV2 hosts the full IRI of a
            plug-in parameter or the symbol of a control port. */
        static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& id)
        {
            const bool isVst3 = plugin.getPluginDescription().pluginFormatName == "VST3";
            const auto wanted = isVst3 ? juce::String (juce::VST3ClientExtensions::convertJuceParameterId (id)) : id;

            for (auto* param : plugin.getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                    if (const auto hostedId = hosted->getParameterID();
                        hostedId == wanted || hostedId.endsWith (":" + wanted))
                        return param;

            return nullptr;
        }

    private:
        juce::VST3PluginFormat vst3;
        juce::LV2PluginFormat lv2;
        juce::StringArray lv2Uris;
    };

    //==============================================================================
    /** A loaded plug-in streaming the material in blocks of one size. */
    struct Stream
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        int position = 0;

        Stream (std::unique_ptr<juce::AudioPluginInstance> p, int blockSize) :
            plugin (std::move (p)), block (2, blockSize)
        {
        }

        void next()
        {
            const auto& m = material();
            const int n = block.getNumSamples();

            if (position + n > m.getNumSamples())
                position = 0;

            block.copyFrom (0, 0, m, 0, position, n);
            block.copyFrom (1, 0, m, 1, position, n);
            plugin->processBlock (block, midi);
            midi.clear();
            position += n;
        }
    };

    /** Output level less input level over the first 20 s, dB: what the plug-in does to the
        material. */
    double levelChangeDb (Stream& s)
    {
        const int blocks = 20 * static_cast<int> (kRate) / s.block.getNumSamples();
        double in = 0.0, out = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            const int start = s.position;
            s.next();

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < s.block.getNumSamples(); ++i)
                {
                    const double x = material().getSample (ch, start + i), y = s.block.getSample (ch, i);
                    in += x * x;
                    out += y * y;
                }
            }
        }

        s.position = 0;
        return 10.0 * std::log10 ((out + 1.0e-30) / (in + 1.0e-30));
    }

    /** Runs a fixed number of blocks, for instruction counts: `valgrind --tool=callgrind
        --collect-atstart=no --toggle-collect='*runBlocks*'` counts only what is done here. */
    __attribute__ ((noinline)) void runBlocks (Stream& s, int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            s.next();
    }

    std::string benchmarkName (const Subject& s, int blockSize)
    {
        return s.name + "/block:" + std::to_string (blockSize);
    }

    /** The processor's model name as the system reports it, since the figures depend on it. */
    std::string processorName()
    {
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/cpuinfo").loadFileAsString());

        for (const auto& line : lines)
            if (line.startsWith ("model name"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().toStdString();

        return juce::SystemStats::getCpuModel().toStdString();
    }

    void printTable (const std::vector<Subject>& list,
                     const std::map<std::string, std::string>& absent,
                     const std::map<std::string, double>& levelChange,
                     std::map<std::string, double>& results)
    {
        const Subject* reference = nullptr;
        for (const auto& s : list)
            if (s.reference)
                reference = &s;

        std::printf ("\nprocessor: %s\n", processorName().c_str());
        std::printf ("ns per stereo sample (medians); in brackets the ratio to SC4 at the same block size;\n"
                     "'per block' is the fixed cost per block from blocks 32 and 1024;\n"
                     "'level' is the output level less the input level over 20 s of the material\n\n");
        std::printf ("%-26s", "plug-in");
        for (int size : kBlockSizes)
            std::printf (" %16d", size);
        std::printf (" %12s %8s\n", "per block", "level");

        for (const auto& s : list)
        {
            if (levelChange.count (s.name) == 0 && absent.count (s.name) == 0)
                continue; // filtered out

            std::printf ("%-26s", s.name.c_str());

            if (const auto it = absent.find (s.name); it != absent.end())
            {
                std::printf (" %s\n", it->second.c_str());
                continue;
            }

            for (int size : kBlockSizes)
            {
                const auto value = results.find (benchmarkName (s, size));

                if (value == results.end())
                {
                    std::printf (" %16s", "");
                    continue;
                }

                const auto ref = reference != nullptr && absent.count (reference->name) == 0
                                     ? results[benchmarkName (*reference, size)]
                                     : 0.0;
                char cell[40];

                if (ref > 0.0)
                    std::snprintf (cell, sizeof (cell), "%.1f (%.2f)", value->second, value->second / ref);
                else
                    std::snprintf (cell, sizeof (cell), "%.1f", value->second);

                std::printf (" %16s", cell);
            }

            const int small = s.multiband ? kMultibandBlockSizes.front() : kBlockSizes.front();
            const int large = s.multiband ? kMultibandBlockSizes.back() : kBlockSizes.back();
            const auto tSmall = results[benchmarkName (s, small)], tLarge = results[benchmarkName (s, large)];

            if (tSmall > 0.0 && tLarge > 0.0)
                std::printf (" %9.0f ns", (tSmall - tLarge) / (1.0 / small - 1.0 / large));
            else
                std::printf (" %12s", "");

            std::printf (" %5.1f dB\n", levelChange.at (s.name));
        }
    }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Only the plug-ins a filter selects are loaded, so that one of them can be run alone (under
    // callgrind, say) without the others' set-up. --blocks=N runs N blocks of each instead of
    // timing them.
    std::regex selected (".*");
    int fixedBlocks = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a (argv[i]);

        if (a.rfind ("--benchmark_filter=", 0) == 0)
            selected = std::regex (a.substr (std::string ("--benchmark_filter=").size()));
        else if (a.rfind ("--blocks=", 0) == 0)
            fixedBlocks = std::stoi (a.substr (std::string ("--blocks=").size()));
    }

    // Three runs each: the table uses the medians.
    initialiseRepeatedRuns (argc, argv, 3);

    Host host;
    const auto list = subjects();
    std::map<std::string, std::string> absent;
    std::map<std::string, double> levelChange;
    std::vector<std::unique_ptr<Stream>> streams;

    for (const auto& s : list)
    {
        for (int size : s.multiband ? kMultibandBlockSizes : kBlockSizes)
        {
            if (! std::regex_search (benchmarkName (s, size), selected))
                continue;

            juce::String error;
            auto plugin = host.load (s, size, error);

            if (plugin == nullptr)
            {
                absent[s.name] = error.toStdString();
                break;
            }

            streams.push_back (std::make_unique<Stream> (std::move (plugin), size));
            auto* stream = streams.back().get();

            if (levelChange.count (s.name) == 0)
                levelChange[s.name] = levelChangeDb (*stream);

            benchmark::RegisterBenchmark (benchmarkName (s, size).c_str(),
                                          [stream, size] (benchmark::State& state)
                                          {
                                              for (auto _ : state)
                                                  stream->next();

                                              state.counters["ns_per_sample"] =
                                                  benchmark::Counter (static_cast<double> (size),
                                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
                                          })
                ->Unit (benchmark::kMicrosecond);
        }
    }

    if (fixedBlocks > 0)
    {
        for (auto& stream : streams)
            runBlocks (*stream, fixedBlocks);

        std::printf ("ran %d blocks of each of %d streams\n", fixedBlocks, static_cast<int> (streams.size()));
        streams.clear();
        return 0;
    }

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printTable (list, absent, levelChange, reporter.results);

    streams.clear();
    benchmark::Shutdown();
    return 0;
}
