/*
 * Turns SIGINT, SIGTERM and SIGHUP into a number that can be polled. install() gives all three one
 * handler, which stores the signal's number in an atomic; signal() reads it without clearing it,
 * so a request stays in force, and a later signal replaces the number.
 */
#include "Interruption.h"

#include <atomic>
#include <csignal>

namespace
{
    std::atomic<int> received{0};
    static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

    void record (int number) { received.store (number); }
} // namespace

void Interruption::install()
{
    // The word struct is needed here, as sigaction also names the function called below.
    struct sigaction action
    {
    };
    action.sa_handler = record;
    sigemptyset (&action.sa_mask);
    // Reads and writes carry on after the handler; the render loop notices the request itself.
    action.sa_flags = SA_RESTART;

    for (auto number : {SIGINT, SIGTERM, SIGHUP})
        sigaction (number, &action, nullptr);
}

int Interruption::signal() noexcept { return received.load(); }

juce::String Interruption::name (int number)
{
    switch (number)
    {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + juce::String (number);
    }
}
