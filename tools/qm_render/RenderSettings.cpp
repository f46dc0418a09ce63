#include "RenderSettings.h"

#include <filesystem>
#include <iterator>

namespace
{
    juce::File fileFromArgument (const juce::String& argument)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
    }

    /** Plain decimal digits only, so "12abc", "-3" and "1e3" are refused rather than cut short. */
    bool parsePositiveInteger (const juce::String& text, int& result)
    {
        if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
            return false;

        result = text.getIntValue();
        return result > 0;
    }

    bool looksLikeAssignment (const juce::String& argument)
    {
        const auto equals = argument.indexOfChar ('=');
        return equals > 0 && argument.substring (0, equals).containsOnly (
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    juce::String quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }

    std::filesystem::path resolved (const juce::File& file)
    {
        std::error_code error;
        const std::filesystem::path path (file.getFullPathName().toStdString());
        auto result = std::filesystem::weakly_canonical (path, error);
        return error ? path.lexically_normal() : result;
    }

    juce::Result checkOutputFolder (const juce::File& file, const char* what)
    {
        if (file.isDirectory())
            return juce::Result::fail (juce::String (what) + " " + quoted (file) + " is a folder");

        if (! file.getParentDirectory().isDirectory())
            return juce::Result::fail (juce::String ("folder of the ") + what + " " +
                                       quoted (file.getParentDirectory()) + " does not exist");

        return juce::Result::ok();
    }
} // namespace

juce::Result RenderSettings::parse (const juce::StringArray& args, RenderSettings& settings)
{
    if (args.contains ("-h") || args.contains ("--help"))
    {
        settings.showHelp = true;
        return juce::Result::ok();
    }

    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto argument = args[i];

        if (! argument.startsWith ("-") || argument == "-")
        {
            if (looksLikeAssignment (argument))
                settings.parameterAssignments.add (argument);
            else
                positional.add (argument);

            continue;
        }

        // Options take their value either as the next argument or after '=' (--csv=meters.csv).
        juce::String value;
        bool hasValue = false;

        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;

            if (i + 1 >= args.size())
                return false;

            value = args[++i];
            return true;
        };

        if (argument == "-b" || argument == "--block-size")
        {
            if (! takeValue())
                return juce::Result::fail ("option " + argument + " needs a value");

            if (! parsePositiveInteger (value, settings.blockSize) || settings.blockSize > kMaxBlockSize)
                return juce::Result::fail ("bad block size '" + value + "': expected a whole number from 1 to " +
                                           juce::String (kMaxBlockSize));
        }
        else if (argument == "-f" || argument == "--format")
        {
            if (! takeValue())
                return juce::Result::fail ("option " + argument + " needs a value");

            if (value == "24")
                settings.format = SampleFormat::int24;
            else if (value == "float" || value == "32")
                settings.format = SampleFormat::float32;
            else
                return juce::Result::fail ("bad output format '" + value + "': expected 24 or float");
        }
        else if (argument == "--csv" || argument == "--png")
        {
            if (! takeValue() || value.isEmpty())
                return juce::Result::fail ("option " + argument + " needs a file name");

            (argument == "--csv" ? settings.csv : settings.png) = fileFromArgument (value);
        }
        else if (argument == "--png-size")
        {
            if (! takeValue())
                return juce::Result::fail ("option " + argument + " needs a value");

            const auto width = value.upToFirstOccurrenceOf ("x", false, true);
            const auto height = value.fromFirstOccurrenceOf ("x", false, true);

            if (! parsePositiveInteger (width, settings.pngWidth) ||
                ! parsePositiveInteger (height, settings.pngHeight) || settings.pngWidth < 200 ||
                settings.pngWidth > 8000 || settings.pngHeight < 100 || settings.pngHeight > 4000)
                return juce::Result::fail ("bad PNG size '" + value +
                                           "': expected WIDTHxHEIGHT, 200 to 8000 by 100 to 4000 pixels");
        }
        else
        {
            return juce::Result::fail ("unknown option '" + argument + "' (see --help)");
        }
    }

    if (positional.isEmpty())
        return juce::Result::fail ("missing input file (see --help)");

    if (positional.size() < 2)
        return juce::Result::fail ("missing output file (see --help)");

    if (positional.size() > 2)
        return juce::Result::fail ("unexpected argument '" + positional[2] + "' (see --help)");

    settings.input = fileFromArgument (positional[0]);
    settings.output = fileFromArgument (positional[1]);
    return juce::Result::ok();
}

juce::Result RenderSettings::checkPaths() const
{
    if (input.isDirectory())
        return juce::Result::fail ("input " + quoted (input) + " is a folder, not an audio file");

    if (! input.existsAsFile())
        return juce::Result::fail ("input file " + quoted (input) + " does not exist");

    if (! output.hasFileExtension ("wav"))
        return juce::Result::fail ("output " + quoted (output) + " must be a .wav file");

    if (png != juce::File() && ! png.hasFileExtension ("png"))
        return juce::Result::fail ("plot " + quoted (png) + " must be a .png file");

    struct Target
    {
        const juce::File& file;
        const char* what;
    };

    const Target targets[] = {{output, "output"}, {csv, "CSV file"}, {png, "plot"}};
    const auto inputPath = resolved (input);

    for (size_t i = 0; i < std::size (targets); ++i)
    {
        const auto& target = targets[i];

        if (target.file == juce::File())
            continue;

        if (auto folder = checkOutputFolder (target.file, target.what); folder.failed())
            return folder;

        const auto targetPath = resolved (target.file);

        if (targetPath == inputPath)
            return juce::Result::fail (juce::String (target.what) + " " + quoted (target.file) +
                                       " is the input file; choose another name");

        for (size_t j = 0; j < i; ++j)
            if (targets[j].file != juce::File() && resolved (targets[j].file) == targetPath)
                return juce::Result::fail (juce::String (target.what) + " " + quoted (target.file) + " is also the " +
                                           targets[j].what);
    }

    return juce::Result::ok();
}

juce::String RenderSettings::usage()
{
    return R"(Usage: qm_render [options] INPUT OUTPUT.wav [id=value ...]

Renders an audio file offline through QM Bus Compressor and prints a summary:
input and output peak and RMS, maximum and average gain reduction, time taken.

INPUT is a mono or stereo WAV or AIFF file; the render runs at its sample rate.
OUTPUT is written as WAV only when the whole render succeeds, through a
temporary file beside it, so a failed run leaves an existing file untouched.

Parameters are set by id in their own units: thr=-20 att=3.5 rel=0.25.
Choices take their text or their index from 0: ratio=10:1 and ratio=2 are
the same; mode=Selective; bypass=Bypass.

Options:
  -b, --block-size N     samples per processBlock call, 1 to 65536 (default 512)
  -f, --format FORMAT    output samples: 24 (24-bit integer, default) or float
                         (32-bit float)
      --csv FILE         write the meters of every block as CSV: start time in
                         seconds, gain reduction and the three band meters in dB
      --png FILE         draw the gain reduction over time as a PNG image
      --png-size WxH     size of that image in pixels (default 1200x400)
  -h, --help             show this text and the parameters

Exit status: 0 on success, 1 on any error (a one-line message on stderr).
)";
}
