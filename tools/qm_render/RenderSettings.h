#pragma once

#include <juce_core/juce_core.h>

/** What one qm_render run is asked to do, as read from its command line. */
struct RenderSettings
{
    enum class SampleFormat
    {
        int24,
        float32
    };

    static constexpr int kDefaultBlockSize = 512;
    static constexpr int kMaxBlockSize = 65536;

    juce::File input;
    juce::File output;
    juce::File csv;
    juce::File png;
    int blockSize = kDefaultBlockSize;
    SampleFormat format = SampleFormat::int24;
    int pngWidth = 1200;
    int pngHeight = 400;
    juce::StringArray parameterAssignments; // "id=value", applied in order
    bool showHelp = false;

    /** Reads the arguments (without the program name); the result names the first problem. */
    static juce::Result parse (const juce::StringArray& args, RenderSettings& settings);

    /** The text of --help, without the parameter list. */
    static juce::String usage();

    /** Checks the file names: an existing input, a .wav output in an existing folder, and no
        output that is the input or another output (compared after resolving links). */
    juce::Result checkPaths() const;
};
