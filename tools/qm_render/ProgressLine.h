#pragma once

#include <juce_core/juce_core.h>

/** A one-line progress bar on a terminal, for renders long enough to wait for.

    Silent when stdout is not a terminal (pipes, logs, tests) and during the first half second,
    so short renders print nothing extra. */
class ProgressLine
{
public:
    explicit ProgressLine (juce::String label = "rendering");
    ~ProgressLine();

    /** fraction: 0 to 1 of the whole work; detail follows the percentage ("3 of 8 files"). */
    void update (double fraction, const juce::String& detail = {});

    /** Removes the bar, leaving the cursor at the start of an empty line. */
    void finish();

    /** Removes the bar being shown, if any, so a message on stderr gets a line of its own; the next
        update draws it again. Call with Console::lock() held, as every message is. */
    static void clearForMessage();

private:
    const juce::String label;
    const bool enabled;
    const double startMs;
    double lastDrawMs = 0.0;
    bool drawn = false;
};
