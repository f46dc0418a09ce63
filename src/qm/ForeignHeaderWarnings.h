#pragma once

#include <juce_core/juce_core.h>

/** Wraps includes of the VST3 SDK's and LV2's headers, which are not our code and do not keep to
    the warnings our own code treats as errors. */
#define QM_BEGIN_FOREIGN_HEADERS                                                                                       \
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wconversion",                                                               \
                                         "-Wsign-conversion",                                                          \
                                         "-Wshadow",                                                                   \
                                         "-Wextra",                                                                    \
                                         "-Wnon-virtual-dtor",                                                         \
                                         "-Wunused-parameter",                                                         \
                                         "-Wextra-semi",                                                               \
                                         "-Wzero-as-null-pointer-constant")

#define QM_END_FOREIGN_HEADERS JUCE_END_IGNORE_WARNINGS_GCC_LIKE
