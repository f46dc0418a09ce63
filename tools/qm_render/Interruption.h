#pragma once

#include <juce_core/juce_core.h>

/** SIGINT, SIGTERM and SIGHUP ask the render to stop instead of killing it, so every temporary
    file is removed on the way out and the finished outputs stay. The handler only records the
    signal; renders look at it between blocks. */
namespace Interruption
{
    /** Installs the handlers; call once, before any render starts. */
    void install();

    /** The signal that asked to stop, or 0. */
    int signal() noexcept;

    inline bool requested() noexcept { return signal() != 0; }

    /** "SIGINT", "SIGTERM" or "SIGHUP". */
    juce::String name (int signal);

    /** The conventional exit status after a signal: 128 + its number. */
    inline int exitStatus (int signal) noexcept { return 128 + signal; }
} // namespace Interruption
