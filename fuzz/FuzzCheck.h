#pragma once

// What a fuzz target holds the code to beyond "no sanitizer report": a broken promise is a
// finding like a crash, so it aborts with the reason and libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define QM_FUZZ_CHECK(condition, ...)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition))                                                                                             \
        {                                                                                                              \
            std::fprintf (stderr, "\nFUZZ CHECK FAILED at %s:%d: %s\n  ", __FILE__, __LINE__, #condition);             \
            std::fprintf (stderr, __VA_ARGS__);                                                                        \
            std::fprintf (stderr, "\n");                                                                               \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
