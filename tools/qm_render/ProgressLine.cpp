/*
 * Draws a bar on stdout that rewrites its own line: update() redraws it, while finish(), the
 * destructor and clearForMessage() wipe it. The drawn flag ties them together, so an absent bar is
 * not erased, and it changes under Console::lock().
 */
#include "ProgressLine.h"

#include "Console.h"

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace
{
    constexpr double kQuietMs = 500.0;
    constexpr double kRedrawMs = 100.0;
    constexpr int kBarWidth = 40;

    // Stdout and stderr share the terminal: a message must not land on the bar's line.
    std::atomic<ProgressLine*> shown{nullptr};
} // namespace

ProgressLine::ProgressLine (juce::String text) :
    label (std::move (text)), enabled (isatty (STDOUT_FILENO) != 0), startMs (juce::Time::getMillisecondCounterHiRes())
{
}

ProgressLine::~ProgressLine()
{
    finish();
    ProgressLine* self = this;
    // Clears the pointer only while it still names this bar; a newer bar that has drawn since
    // stays registered for clearForMessage().
    shown.compare_exchange_strong (self, nullptr);
}

void ProgressLine::update (double fractionDone, const juce::String& detail)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (now - startMs < kQuietMs || now - lastDrawMs < kRedrawMs)
        return;

    lastDrawMs = now;
    const std::lock_guard<std::mutex> lock (Console::lock());
    drawn = true;
    shown = this;

    const auto fraction = juce::jlimit (0.0, 1.0, fractionDone);
    // A fraction of 0.3 gives 12 marks and 28 spaces, so the bar keeps its 40 columns; the clamp
    // above keeps both counts from going negative.
    const auto filled = juce::roundToInt (fraction * kBarWidth);
    std::printf ("\r\033[K  %s [%s%s] %3d %% %s",
                 label.toRawUTF8(),
                 juce::String::repeatedString ("#", filled).toRawUTF8(),
                 juce::String::repeatedString (" ", kBarWidth - filled).toRawUTF8(),
                 juce::roundToInt (fraction * 100.0),
                 detail.toRawUTF8());
    std::fflush (stdout);
}

void ProgressLine::clearForMessage()
{
    if (auto* line = shown.load(); line != nullptr && line->drawn)
    {
        std::printf ("\r\033[K");
        std::fflush (stdout);
        line->drawn = false;
    }
}

void ProgressLine::finish()
{
    const std::lock_guard<std::mutex> lock (Console::lock());

    if (! drawn)
        return;

    std::printf ("\r\033[K");
    std::fflush (stdout);
    drawn = false;
}
