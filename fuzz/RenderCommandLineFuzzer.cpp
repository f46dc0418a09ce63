// qm_render's command line as main() reads it: the options, the id=value settings and the preset,
// up to the point where files would be opened. One argument per line of the input.
//
// What is accepted must be usable: every value read is finite, and set on a processor (after
// the preset, as a render does) leaves every parameter inside its range.

#include "Presets/FactoryPresets.h"
#include "ProcessorChecks.h"
#include "qm/Utf8Text.h"
#include "qm_render/RenderSettings.h"

#include <string>

namespace
{
    struct Fixture
    {
        Fixture()
        {
            // Relative names resolve inside a folder of the run's own, never the user's files.
            folder.createDirectory();
            folder.setAsCurrentWorkingDirectory();
        }

        juce::ScopedJuceInitialiser_GUI juce;
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("qm-fuzz-command-line-" + juce::String ((int) getpid()));
        BusCompProcessor processor;
    };

    /** Each line an argument, as the shell would hand it over: text without its terminating 0. */
    juce::StringArray argumentsOf (const uint8_t* data, size_t size)
    {
        juce::StringArray args;
        std::string current;

        for (size_t i = 0; i <= size && args.size() < 64; ++i)
        {
            if (i == size || data[i] == '\n')
            {
                // As main() reads argv: 0-terminated, so an argument ends at its first 0.
                args.add (qm::textFromOutside (current.c_str()));
                current.clear();
            }
            else
            {
                current.push_back ((char) data[i]);
            }
        }

        return args;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    RenderSettings settings;

    if (RenderSettings::parse (argumentsOf (data, size), settings).failed())
        return 0;

    if (settings.showHelp || settings.showVersion || settings.listPresets)
        return 0;

    const auto& request = settings.request;
    const auto* preset = FactoryPresets::find (request.preset);

    if (request.preset.isNotEmpty() && preset == nullptr)
        return 0;

    QM_FUZZ_CHECK (request.blockSize >= 1 && request.blockSize <= RenderSettings::kMaxBlockSize,
                   "block size %d accepted",
                   request.blockSize);
    QM_FUZZ_CHECK (request.pngWidth >= RenderSettings::kMinPngWidth && request.pngWidth <= 8000 &&
                       request.pngHeight >= RenderSettings::kMinPngHeight && request.pngHeight <= 4000,
                   "a %dx%d plot accepted",
                   request.pngWidth,
                   request.pngHeight);
    QM_FUZZ_CHECK (request.pngRangeDb >= 1.0f && request.pngRangeDb <= 60.0f,
                   "a plot range of %g dB accepted",
                   (double) request.pngRangeDb);

    if (settings.readParameters().failed())
        return 0;

    for (const auto& value : settings.request.parameters)
        QM_FUZZ_CHECK (
            std::isfinite (value.raw), "%s=%s read as %g", value.id, value.text.toRawUTF8(), (double) value.raw);

    // Checked the way a render checks them; the result only says whether it would go ahead.
    if (! settings.isBatch())
        settings.checkPaths();

    if (preset != nullptr)
        preset->applyTo (fixture.processor);

    ParameterAssignment::applyAll (fixture.processor.apvts, settings.request.parameters);
    qmfuzz::checkParametersInRange (fixture.processor);
    ParameterAssignment::describe (ParameterAssignment::currentSettings (fixture.processor));
    return 0;
}
