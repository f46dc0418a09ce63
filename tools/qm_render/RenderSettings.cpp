/*
 * Turns the arguments of one run into settings to render from, and stops at the first problem
 * found. parse() sorts the arguments into options, file names and id=value settings, then uses the
 * presence of an output folder to decide how the file names are divided into inputs and output.
 * The id=value texts stay unread until readParameters() puts them into the shared request.
 * requestFor() copies that request for one file, so a copy made before readParameters() lacks the
 * parameters. Problems come back as a failed juce::Result, while notes and warnings gather in
 * lists and stop nothing.
 */
#include "RenderSettings.h"

#include "Console.h"
#include "MeterLog.h"
#include "Presets/FactoryPresets.h"
#include "Processor/BusCompProcessor.h"
#include "RenderReport.h"

#include <filesystem>
#include <iterator>

namespace
{
    /** Plain decimal digits only, so "12abc", "-3" and "1e3" are refused rather than cut short. */
    bool parsePositiveInteger (const juce::String& text, int& result)
    {
        // Nine digits is the limit because 999999999 still fits an int, so the conversion below
        // cannot overflow. Text refused here leaves result untouched.
        if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
            return false;

        // Zero passes the digit test and is stored before it is refused, so a caller must not use
        // result after a false return.
        result = text.getIntValue();
        return result > 0;
    }

    // Tells thr=-20 from a path by the part before the first '='. That part must be a plain
    // identifier, so ./take=2.wav and dir/take=2.wav count as files because of their '.' or '/'.
    bool looksLikeAssignment (const juce::String& argument)
    {
        // Greater than zero rules out both no '=' at all (-1) and an empty name as in "=5".
        const auto equals = argument.indexOfChar ('=');
        return equals > 0 && argument.substring (0, equals).containsOnly (
                                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    using Console::quoted;

    // Gives the form in which two names are compared. weakly_canonical() resolves the part of the
    // path that exists and only tidies the rest, so it also works for an output that has not been
    // written yet.
    std::filesystem::path resolved (const juce::File& file)
    {
        // Passing an error code keeps weakly_canonical() from throwing on a file system error,
        // such as a folder that cannot be read.
        std::error_code error;
        const std::filesystem::path path (file.getFullPathName().toStdString());
        auto result = std::filesystem::weakly_canonical (path, error);
        // After an error the result is no usable path, and two such results would compare equal.
        // The fallback still removes dots by text alone, but follows no links.
        return error ? path.lexically_normal() : result;
    }
} // namespace

juce::File RenderSettings::fileFromArgument (const juce::String& argument)
{
    // getChildFile() returns an absolute argument as it is, so only relative names are joined to
    // the working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

juce::Result RenderSettings::checkFolderOf (const juce::File& file, const char* what)
{
    // Tested before the parent, since an existing folder also has an existing parent and would
    // otherwise pass.
    if (file.isDirectory())
        return juce::Result::fail (juce::String (what) + " " + quoted (file) + " is a folder");

    if (! file.getParentDirectory().isDirectory())
        return juce::Result::fail (juce::String ("folder of the ") + what + " " + quoted (file.getParentDirectory()) +
                                   " does not exist");

    return juce::Result::ok();
}

// Fills settings as it reads, so after a failure they are partly changed and should not be
// rendered from. Checks that depend on several options wait until the loop has ended, which lets
// options come in any order.
juce::Result RenderSettings::parse (const juce::StringArray& args, RenderSettings& settings)
{
    auto& request = settings.request;

    // The three requests for information are looked for before anything else, so they work without
    // file names and beside a bad option. They return with inputs still empty, so the caller has
    // to test the flags before it uses a file. Help wins over version, and version over the preset
    // list.
    if (args.contains ("-h") || args.contains ("--help"))
    {
        settings.showHelp = true;
        return juce::Result::ok();
    }

    if (args.contains ("-V") || args.contains ("--version"))
    {
        settings.showVersion = true;
        return juce::Result::ok();
    }

    if (args.contains ("--list-presets"))
    {
        settings.listPresets = true;
        return juce::Result::ok();
    }

    // File names are held back here because their meaning depends on --out-dir, which may come
    // after them.
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto argument = args[i];

        // A lone "-" is taken as a file name, not as an option.
        if (! argument.startsWith ("-") || argument == "-")
        {
            // take=2.wav is a file when there is one of that name; a setting otherwise.
            if (looksLikeAssignment (argument) && ! fileFromArgument (argument).exists())
                settings.parameterAssignments.add (argument);
            else
                positional.add (argument);

            continue;
        }

        // Options take their value either as the next argument or after '=' (--csv=meters.csv).
        juce::String value;
        // Kept apart from value because "--suffix=" does give a value, an empty one.
        bool hasValue = false;

        // Only long options are split at '='. "-b=256" stays whole and ends as an unknown option.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            // The value has to be read before argument is cut down to the bare name. Splitting at
            // the first '=' leaves later ones in the value: --suffix=a=b gives "a=b".
            value = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
            hasValue = true;
        }

        // Prefers the value after '=' and otherwise consumes the next argument. Returns false only
        // when nothing follows; an empty value still counts as given, so options that cannot use
        // one test for it themselves.
        auto takeValue = [&]() -> bool
        {
            if (hasValue)
                return true;

            if (i + 1 >= args.size())
                return false;

            // Advancing the loop's own index keeps the value from being read again as an argument.
            // It is taken even when it starts with '-', which is what makes "--suffix -TEXT" work.
            value = args[++i];
            return true;
        };

        auto needsValue = [&] { return juce::Result::fail ("option " + argument + " needs a value"); };

        if (argument == "-b" || argument == "--block-size")
        {
            if (! takeValue())
                return needsValue();

            // The limit is inclusive: 65536 passes and 65537 fails. The parser has already refused
            // zero.
            if (! parsePositiveInteger (value, request.blockSize) || request.blockSize > kMaxBlockSize)
                return juce::Result::fail ("bad block size '" + value + "': expected a whole number from 1 to " +
                                           juce::String (kMaxBlockSize));
        }
        else if (argument == "-f" || argument == "--format")
        {
            if (! takeValue())
                return needsValue();

            if (value == "16")
                request.format = SampleFormat::int16;
            else if (value == "24")
                request.format = SampleFormat::int24;
            else if (value == "float" || value == "32")
                request.format = SampleFormat::float32;
            else
                return juce::Result::fail ("bad output format '" + value + "': expected 16, 24 or float");

            // There is no 32-bit integer output: say what 32 means rather than choose silently.
            if (value == "32")
                settings.notes.add ("-f 32 writes 32-bit float samples (-f float); integer output is 16 or 24 bits");
        }
        else if (argument == "--csv" || argument == "--png" || argument == "--report")
        {
            // An empty name would resolve to the working directory itself, so it is refused here.
            // The conditional below selects the field to assign to: the CSV and plot belong to the
            // request, the report to the run as a whole.
            if (! takeValue() || value.isEmpty())
                return juce::Result::fail ("option " + argument + " needs a file name");

            (argument == "--csv"   ? request.csv
             : argument == "--png" ? request.png
                                   : settings.report) = fileFromArgument (value);
        }
        else if (argument == "--png-size")
        {
            if (! takeValue())
                return needsValue();

            // 1200x500 splits into "1200" and "500", with x in either case. Without an x the width
            // takes the whole text and the height is empty, which the number parser then refuses.
            const auto width = value.upToFirstOccurrenceOf ("x", false, true);
            const auto height = value.fromFirstOccurrenceOf ("x", false, true);

            if (! parsePositiveInteger (width, request.pngWidth) ||
                ! parsePositiveInteger (height, request.pngHeight) || request.pngWidth < kMinPngWidth ||
                request.pngWidth > 8000 || request.pngHeight < kMinPngHeight || request.pngHeight > 4000)
                return juce::Result::fail ("bad PNG size '" + value + "': expected WIDTHxHEIGHT, " +
                                           juce::String (kMinPngWidth) + " to 8000 by " + juce::String (kMinPngHeight) +
                                           " to 4000 pixels");
        }
        else if (argument == "--png-range")
        {
            if (! takeValue())
                return needsValue();

            // "20" and "-20" both mean a reduction axis from 0 to 20 dB.
            const auto text = value.trim().trimCharactersAtStart ("-").upToFirstOccurrenceOf ("dB", false, true);
            int db = 0;

            // "-20 dB" has become "20 " by now, and the second trim removes the space that stood
            // before the unit.
            if (! parsePositiveInteger (text.trim(), db) || db < 1 || db > 60)
                return juce::Result::fail ("bad plot range '" + value + "': expected whole dB from 1 to 60");

            request.pngRangeDb = (float) db;
        }
        else if (argument == "--match-loudness")
        {
            // Without this, --match-loudness=off would turn the matching on.
            if (hasValue)
                return juce::Result::fail ("option --match-loudness takes no value");

            request.matchLoudness = true;
        }
        else if (argument == "-o" || argument == "--out-dir")
        {
            if (! takeValue() || value.isEmpty())
                return juce::Result::fail ("option " + argument + " needs a folder name");

            // Setting this is what makes the run a batch, since isBatch() tests nothing else.
            settings.outDir = fileFromArgument (value);
        }
        else if (argument == "--suffix")
        {
            if (! takeValue())
                return needsValue();

            // The suffix becomes part of a file name, so a separator of either kind would move the
            // output to another folder.
            if (value.containsAnyOf ("/\\"))
                return juce::Result::fail ("bad suffix '" + value + "': it must not name a folder");

            settings.suffix = value;
        }
        else if (argument == "--out-format")
        {
            if (! takeValue())
                return needsValue();

            // ".FLAC" becomes "flac", and "AIF" becomes "aiff" below, so later code has just three
            // spellings to compare with.
            settings.outFormat = value.toLowerCase().trimCharactersAtStart (".");

            if (settings.outFormat == "aif")
                settings.outFormat = "aiff";

            if (settings.outFormat != "wav" && settings.outFormat != "aiff" && settings.outFormat != "flac")
                return juce::Result::fail ("bad output format '" + value + "': expected wav, aiff or flac");
        }
        else if (argument == "--preset")
        {
            // Only blank names are caught here. Whether the preset exists has to be settled before
            // readParameters() is called.
            if (! takeValue() || value.trim().isEmpty())
                return juce::Result::fail ("option --preset needs a preset name (see --list-presets)");

            request.preset = value.trim();
        }
        else if (argument == "-j" || argument == "--jobs")
        {
            if (! takeValue())
                return needsValue();

            // Zero cannot be given, so it stays free to mean one per core, and a value above zero
            // shows that the option was used.
            if (! parsePositiveInteger (value, settings.jobs) || settings.jobs > 256)
                return juce::Result::fail ("bad number of jobs '" + value + "': expected a whole number from 1 to 256");
        }
        else
        {
            return juce::Result::fail ("unknown option '" + argument + "' (see --help)");
        }
    }

    // take=2.wav that is no file was read as a setting; say so where it leaves a file missing.
    juce::String fileLikeSetting;

    // Prepares a hint that is shown only if a file turns out to be missing. With "take=2.wav
    // out.wav" and no such file, out.wav is the sole file name, so the run fails for want of an
    // output and the hint explains why. Only the first matching setting is quoted.
    for (const auto& assignment : settings.parameterAssignments)
        if (fileLikeSetting.isEmpty() && assignment.fromFirstOccurrenceOf ("=", false, false).containsAnyOf ("./"))
            fileLikeSetting = " ('" + assignment + "' is no file here, so it was read as a setting; name a file " +
                              "with '=' in it as ./" + assignment + ")";

    if (positional.isEmpty())
        return juce::Result::fail ("missing input file (see --help)" + fileLikeSetting);

    // In a batch every file name is an input, the last one included.
    if (settings.isBatch())
    {
        if (request.csv != juce::File() || request.png != juce::File())
            return juce::Result::fail ("--csv and --png name one file and work for a single render only; "
                                       "a batch writes its figures with --report");

        // Tested after the loop because --format and --out-format may come in either order.
        if (settings.outFormat == "flac" && request.format == SampleFormat::float32)
            return juce::Result::fail ("--out-format flac holds integer samples only; use --format 24 or 16, or "
                                       "--out-format wav or aiff for float");

        for (const auto& argument : positional)
            settings.inputs.add (fileFromArgument (argument));

        return juce::Result::ok();
    }

    // Refused rather than ignored, so that a forgotten --out-dir is noticed.
    if (settings.jobs > 0 || settings.suffix.isNotEmpty())
        return juce::Result::fail ("--jobs and --suffix are for a batch with --out-dir (see --help)");

    if (positional.size() < 2)
        return juce::Result::fail ("missing output file (see --help)" + fileLikeSetting);

    // Index 2 is the first name beyond the input and the output.
    if (positional.size() > 2)
        return juce::Result::fail ("unexpected argument '" + positional[2] +
                                   "' (several inputs need --out-dir; see --help)");

    settings.inputs.add (fileFromArgument (positional[0]));
    settings.output = fileFromArgument (positional[1]);
    return juce::Result::ok();
}

juce::String RenderSettings::resolvedPath (const juce::File& file) { return juce::String (resolved (file).string()); }

// Reads the first input, so call it only after parse() has succeeded for a single render. It
// changes nothing on disk.
juce::Result RenderSettings::checkPaths() const
{
    // The input itself is checked when it is opened, where every error names it the same way.
    const auto& input = inputs.getReference (0);
    const auto& csv = request.csv;
    const auto& png = request.png;

    // Only the success of the lookup matters here; the container it finds is dropped.
    if (SoundFileWriter::Container container; ! SoundFileWriter::containerFor (output, container))
        return juce::Result::fail ("output " + quoted (output) + " must be a .wav, .aiff or .flac file");

    if (png != juce::File() && ! png.hasFileExtension ("png"))
        return juce::Result::fail ("plot " + quoted (png) + " must be a .png file");

    struct Target
    {
        const juce::File& file;
        const char* what;
    };

    // The order decides the wording of a clash, as a later entry is reported as being also the
    // earlier one. The entries refer to the members and copy nothing.
    const Target targets[] = {{output, "output"}, {csv, "CSV file"}, {png, "plot"}, {report, "report"}};
    const auto inputPath = resolved (input);

    for (size_t i = 0; i < std::size (targets); ++i)
    {
        const auto& target = targets[i];

        // An empty file means the option was not given. Skipping it also keeps two absent files
        // from counting as the same one.
        if (target.file == juce::File())
            continue;

        if (auto folder = checkFolderOf (target.file, target.what); folder.failed())
            return folder;

        const auto targetPath = resolved (target.file);

        // Finishing the render would replace its own source, even when the two names differ only
        // by a link.
        if (targetPath == inputPath)
            return juce::Result::fail (juce::String (target.what) + " " + quoted (target.file) +
                                       " is the input file; choose another name");

        // Looking only at earlier entries compares each pair once. With --csv out.csv --report
        // out.csv the clash is found at i = 3, j = 1, and the report is named as also being the
        // CSV file.
        for (size_t j = 0; j < i; ++j)
            if (targets[j].file != juce::File() && resolved (targets[j].file) == targetPath)
                return juce::Result::fail (juce::String (target.what) + " " + quoted (target.file) + " is also the " +
                                           targets[j].what);
    }

    return juce::Result::ok();
}

juce::Result RenderSettings::readParameters()
{
    if (auto parsed = ParameterAssignment::parse (parameterAssignments, request.parameters); parsed.failed())
        return parsed;

    // The preset is passed along with the assignments, so the warnings can take its values into
    // account.
    request.parameterWarnings =
        ParameterAssignment::warningsFor (request.parameters, FactoryPresets::find (request.preset));
    // Replaces whatever the list held before. The makeup warnings below are added to this copy
    // alone and do not reach the request.
    warnings = request.parameterWarnings;

    // Works on the texts as given, so the warning quotes the user's own spelling. The name before
    // '=' is compared with the makeup id without regard to case.
    if (request.matchLoudness)
        for (const auto& assignment : parameterAssignments)
            if (assignment.upToFirstOccurrenceOf ("=", false, false).equalsIgnoreCase (ParameterModel::ID::makeup))
                warnings.add (assignment + " is replaced: --match-loudness sets the makeup itself");

    return juce::Result::ok();
}

// Works on a copy, so one set of settings can serve many files and a change to one request does
// not reach another.
RenderRequest RenderSettings::requestFor (const juce::File& input, const juce::File& outputFile) const
{
    auto forFile = request;
    forFile.input = input;
    forFile.output = outputFile;
    return forFile;
}

// The limits and defaults in the text are typed out, so a change to kMaxBlockSize, the PNG sizes
// or a default has to be repeated here. The CSV columns, JSON fields and parameters are appended
// from the code that describes them.
juce::String RenderSettings::help()
{
    // Created only so that the parameter list can be described from a real processor.
    BusCompProcessor processor;
    return juce::String (R"(Usage: qm_render [options] INPUT OUTPUT [id=value ...]
       qm_render [options] --out-dir DIR INPUT... [id=value ...]

Renders audio files offline through QM Bus Compressor and prints a summary:
sample peak and RMS, integrated loudness (LUFS), loudness range (LU) and true
peak (dBTP) of input and output, gain reduction, and the time taken.

INPUT is a mono or stereo file in any format libsndfile reads (WAV, AIFF,
FLAC, Ogg Vorbis, Opus, MP3 and more); the render runs at its sample rate.
OUTPUT is WAV, AIFF or FLAC, chosen by its extension (.wav, .aif/.aiff,
.flac). It is written through a temporary file beside it and moved into place
only when the whole render succeeds, so a failed run leaves nothing behind and
an existing file untouched. Integer output that would exceed full scale is
clipped, counted and reported; nothing clips silently.

Parameters are set by id (or name) in their own units, in any case, once each:
thr=-20 att=3.5 rel=0.25; units may follow the value: thr=-20dB att=30ms
rel=300ms mix=50% schpf=80Hz. Choices take their text in any case and
spelling (mode=varimu, auto=off, bypass=on); a bare number for the ratio
is the ratio itself (ratio=2 is 2:1). Settings that do nothing (rel while
auto=On) and a mix at or below 1 % (mix=0.5 is 0.5 %, not half) are warned
about on stderr.

Options:
      --preset NAME      start from a factory preset (its name in any case);
                         id=value settings on the command line still override it
      --list-presets     print every factory preset's name, character and
                         description, and exit
  -b, --block-size N     samples per processBlock call, 1 to 65536 (default 512)
  -f, --format FORMAT    output samples: 24 (24-bit integer, default), 16
                         (16-bit with TPDF dither) or float (32-bit float;
                         WAV and AIFF only)
      --match-loudness   set the makeup so the output's integrated loudness
                         equals the input's (0 to 20 dB; the summary says when
                         that range stops it), for comparing at equal loudness
      --csv FILE         write the meters and levels of every block as CSV
      --png FILE         plot gain reduction and short-term loudness as PNG
      --png-size WxH     size of that image in pixels, 480x240 to 8000x4000
                         (default 1200x500)
      --png-range DB     the reduction axis runs from 0 to DB dB (default 20),
                         the same for every plot so they compare side by side
      --report FILE      write the results as JSON for scripts (see below)
  -o, --out-dir DIR      batch: render every INPUT into DIR, named after it
      --suffix TEXT      batch: added to each output name (mix.flac ->
                         mix-TEXT.wav with --suffix -TEXT); default none
      --out-format EXT   batch: wav (default), aiff or flac
  -j, --jobs N           batch: files rendered at once (default: one per core)
  -V, --version          print the version
  -h, --help             show this text and the parameters

A batch renders its files in parallel, each with its own processor; a file
that fails is reported and the others go on. It refuses two outputs with the
same name and an output that would replace an input, and prints a table of
every file at the end.

Exit status: 0 when every file rendered, 1 when any failed or the command line
is wrong (a one-line message on stderr for each problem), 2 for an unknown
preset name (the message lists the valid ones). SIGINT (Ctrl-C), SIGTERM and
SIGHUP stop the render, remove every temporary file, keep the files already
finished and exit with 128 + the signal (130 for Ctrl-C).

CSV columns (one row per block):
)") + MeterLog::describeColumns() +
           "\nJSON report:\n" + RenderReport::describeFormat() + "\nParameters (id, name, values, default):\n" +
           ParameterAssignment::describeAccepted (processor);
}
