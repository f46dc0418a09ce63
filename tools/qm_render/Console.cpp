/*
 * Writes each message whole under one mutex, so that lines from several threads do not mix with
 * each other or the progress bar.
 */
#include "Console.h"

#include "ProgressLine.h"

std::mutex& Console::lock()
{
    static std::mutex mutex;
    return mutex;
}

void Console::print (std::FILE* stream, const char* kind, const juce::String& message)
{
    // Batch workers report as they finish, while others may be opening files.
    const std::lock_guard<std::mutex> guard (lock());
    ProgressLine::clearForMessage();
    // Carriage returns and newlines each become a space, which keeps a message with line breaks on
    // one line.
    std::fprintf (stream, "qm_render: %s%s\n", kind, message.replaceCharacters ("\r\n", "  ").toRawUTF8());
    std::fflush (stream);
}

int Console::error (const juce::String& message)
{
    print (stderr, "error: ", message);
    return 1;
}

void Console::warning (const juce::String& message) { print (stderr, "warning: ", message); }

void Console::note (const juce::String& message) { print (stderr, "note: ", message); }

juce::String Console::quoted (const juce::File& file) { return "'" + file.getFullPathName() + "'"; }
