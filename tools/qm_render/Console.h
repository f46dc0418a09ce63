#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <mutex>

/** The renderer's messages on stderr, one line each, from any thread. */
namespace Console
{
    /** Held by whoever writes to the terminal: messages, the progress bar, and the opening of a
        sound file, which silences stderr for a moment. */
    std::mutex& lock();

    /** "qm_render: <kind><message>" on one line; a progress bar being drawn makes way for it. */
    void print (std::FILE* stream, const char* kind, const juce::String& message);

    /** Prints the error and returns the exit status for it, 1. */
    int error (const juce::String& message);

    void warning (const juce::String& message);
    void note (const juce::String& message);

    /** The file's full path in single quotes, as every message names a file. */
    juce::String quoted (const juce::File& file);
} // namespace Console
