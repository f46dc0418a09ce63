#pragma once

#include "SoundFile.h"

#include <juce_core/juce_core.h>

/** What one qm_render run is asked to do, as read from its command line. */
struct RenderSettings
{
    static constexpr int kDefaultBlockSize = 512;
    static constexpr int kMaxBlockSize = 65536;
    // The smallest plot whose title, labels and legends still read at their size.
    static constexpr int kMinPngWidth = 480;
    static constexpr int kMinPngHeight = 240;

    juce::StringArray inputs; // one, or several for a batch
    juce::File output;        // a single render's output
    juce::File outDir;        // a batch's output folder
    juce::String suffix;      // added to a batch output's name
    juce::String outFormat = "wav";
    int jobs = 0; // 0: one per core
    juce::File csv;
    juce::File png;
    juce::File report;
    int blockSize = kDefaultBlockSize;
    SampleFormat format = SampleFormat::int24;
    int pngWidth = 1200;
    int pngHeight = 500;
    float pngRangeDb = 20.0f;
    bool matchLoudness = false;
    juce::StringArray parameterAssignments; // "id=value", applied in order
    juce::String preset;                    // a factory preset's name, set before the assignments
    bool listPresets = false;
    bool showHelp = false;
    bool showVersion = false;
    juce::StringArray notes; // about how an option was understood, said once before rendering

    bool isBatch() const { return outDir != juce::File(); }

    /** Reads the arguments (without the program name); the result names the first problem. */
    static juce::Result parse (const juce::StringArray& args, RenderSettings& settings);

    /** The text of --help, without the parameter list. */
    static juce::String usage();

    /** Checks a single render's file names: an output WAV, AIFF or FLAC in an existing folder, and no output that is
       the input or another output (compared after resolving links). */
    juce::Result checkPaths() const;

    /** The same file after resolving links and dots, for comparing names. */
    static juce::String resolvedPath (const juce::File& file);
};
