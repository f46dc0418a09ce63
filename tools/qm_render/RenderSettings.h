#pragma once

#include "FileRender.h"

#include <juce_core/juce_core.h>

/** What one qm_render run is asked to do, as read from its command line. */
struct RenderSettings
{
    static constexpr int kMaxBlockSize = 65536;
    // The smallest plot whose title, labels and legends still read at their size.
    static constexpr int kMinPngWidth = 480;
    static constexpr int kMinPngHeight = 240;

    juce::Array<juce::File> inputs; // one, or several for a batch
    juce::File output;              // a single render's output
    juce::File outDir;              // a batch's output folder
    juce::String suffix;            // added to a batch output's name
    juce::String outFormat = "wav";
    int jobs = 0; // 0: one per core
    juce::File report;
    RenderRequest request;                  // how every file is rendered; its input and output are set per file
    juce::StringArray parameterAssignments; // "id=value" as given, read by readParameters()
    bool listPresets = false;
    bool showHelp = false;
    bool showVersion = false;
    juce::StringArray notes;    // about how an option was understood, said once before rendering
    juce::StringArray warnings; // about the settings, said once before rendering

    bool isBatch() const { return outDir != juce::File(); }

    /** Reads the arguments (without the program name); the result names the first problem. The
        id=value settings are only collected: readParameters() reads them. */
    static juce::Result parse (const juce::StringArray& args, RenderSettings& settings);

    /** Reads the id=value settings into the request, and the warnings about them; the result names
        the first invalid one. Call once the preset's name is known to be valid. */
    juce::Result readParameters();

    /** The request for one file: these settings with its input and output. */
    RenderRequest requestFor (const juce::File& input, const juce::File& outputFile) const;

    /** The text of --help, with the parameter list. */
    static juce::String help();

    /** Checks a single render's file names: an output WAV, AIFF or FLAC in an existing folder, and no output that is
       the input or another output (compared after resolving links). */
    juce::Result checkPaths() const;

    /** Checks that a file can be written where it is named: not a folder, in a folder that exists. what names
        the file in the message ("report"). */
    static juce::Result checkFolderOf (const juce::File& file, const char* what);

    /** The same file after resolving links and dots, for comparing names. */
    static juce::String resolvedPath (const juce::File& file);

    /** A file named on the command line, relative to the working directory. */
    static juce::File fileFromArgument (const juce::String& argument);
};
